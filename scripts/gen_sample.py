#!/usr/bin/env python3
"""Writes samples/sample.sjis: a short Japanese text in Shift_JIS with CR LF line ends,
holding kanji, hiragana, katakana, half-width katakana and ASCII, for trying `tarvel conv`.

    gen_sample.py [OUT_FILE]
"""
import os
import sys

LINES = [
    "Tarvel 文字コード変換の見本",
    "",
    "この文書は、シフトJISで書かれた短い見本です。",
    "漢字、ひらがな、カタカナ、ﾊﾝｶｸｶﾀｶﾅ、そして ASCII の文字を含みます。",
    "春は桜、夏は海、秋は紅葉、冬は雪。四季の移ろいを楽しみましょう。",
    "価格: 1,980円（税込）  電話: 03-1234-5678",
    "記号の例: ＃＄％＆  ○△□  ←↑→↓",
]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "samples", "sample.sjis")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(("\r\n".join(LINES) + "\r\n").encode("cp932"))


if __name__ == "__main__":
    main()
