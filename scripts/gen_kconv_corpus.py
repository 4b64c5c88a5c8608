#!/usr/bin/env python3
"""Writes a mixed Japanese text in the five character codes Tarvel converts.

The text holds ASCII, hiragana, katakana, kanji and JIS X 0208 symbols whose meaning is the
same in Python's cp932 and euc_jp codecs, half-width katakana, and CR LF line ends, so that
every file is the same text and any pair of them is a conversion's expected result.

    gen_kconv_corpus.py OUT_DIR [--size BYTES] [--seed N] [--mix mixed|kanji]

writes corpus.txt (UTF-8, the reference text), corpus.sjis, corpus.euc, corpus.jis,
corpus.ucs2 (UTF-16LE, no mark) and corpus.utf8 into OUT_DIR. --size is the least size of
corpus.sjis. The JIS file returns to single-byte mode with ESC ( B and carries half-width
katakana after ESC ( I as their 8-bit bytes, the form the library reads; corpus.jis7 holds
them as 7-bit bytes, the form iconv (ISO-2022-JP-3) and nkf read. --mix kanji writes a text of
another kind: mostly kanji and kana in long lines, with few and short ASCII runs.
"""
import argparse
import os
import random

ESC = b"\x1b"


def common_jis_characters():
    """JIS X 0208 characters that cp932, euc_jp and iso2022_jp all give the same meaning."""
    rows = {}
    for row in range(1, 95):
        for cell in range(1, 95):
            euc = bytes([0xA0 + row, 0xA0 + cell])
            try:
                ch = euc.decode("euc_jp")
                sjis = ch.encode("cp932")
                jis = ch.encode("iso2022_jp")
            except UnicodeError:
                continue
            if len(ch) != 1 or len(sjis) != 2 or sjis.decode("cp932") != ch:
                continue
            if jis != ESC + b"$B" + bytes([0x20 + row, 0x20 + cell]) + ESC + b"(B":
                continue
            rows.setdefault(row, []).append(ch)
    return rows


# Weights of ASCII, hiragana, katakana, kanji, symbols and half-width katakana runs, and the
# most runs in a line.
MIXES = {
    "mixed": ((30, 25, 10, 22, 5, 8), 12),
    "kanji": ((2, 20, 6, 68, 3, 1), 40),
}


def character_pools(mix):
    rows = common_jis_characters()
    kanji = [c for r in range(16, 85) for c in rows.get(r, [])]
    symbols = [c for r in (1, 2, 3) for c in rows.get(r, [])]
    pools = [
        [chr(c) for c in range(0x20, 0x7F)],           # ASCII, backslash and tilde too
        rows.get(4, []),                              # hiragana
        rows.get(5, []),                              # katakana
        kanji,
        symbols,
        [chr(c) for c in range(0xFF61, 0xFFA0)],       # half-width katakana
    ]
    weights, runs = MIXES[mix]
    return list(weights), pools, runs


def make_text(size, seed, mix):
    rng = random.Random(seed)
    weights, pools, runs = character_pools(mix)
    block_lines = []
    block_size = 0
    # A few MB of distinct text, repeated when more is asked, keeps generation fast.
    block_target = min(size, 4 << 20)
    while block_size < block_target:
        # Runs of one kind of character, as in running text.
        line = ""
        for _ in range(rng.randint(0, runs)):
            pool = pools[rng.choices(range(len(pools)), weights=weights)[0]]
            line += "".join(rng.choice(pool) for _ in range(rng.randint(1, 8)))
        block_lines.append(line)
        block_size += len(line.encode("cp932")) + 2
    block = "\r\n".join(block_lines) + "\r\n"
    repeats = max(1, -(-size // len(block.encode("cp932"))))
    return block * repeats


def is_half_width_kana(ch):
    return 0xFF61 <= ord(ch) <= 0xFF9F


def encode_jis(text):
    """ISO-2022-JP with 8-bit half-width katakana after ESC ( I."""
    out = bytearray()
    mode = "ascii"
    for ch in text:
        if ord(ch) < 0x80:
            wanted, body = "ascii", ch.encode("ascii")
        elif is_half_width_kana(ch):
            wanted, body = "kana", ch.encode("cp932")
        else:
            wanted, body = "kanji", ch.encode("iso2022_jp")[3:5]
        if wanted != mode:
            out += {"ascii": ESC + b"(B", "kana": ESC + b"(I", "kanji": ESC + b"$B"}[wanted]
            mode = wanted
        out += body
    if mode != "ascii":
        out += ESC + b"(B"
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--size", type=int, default=256 * 1024)
    parser.add_argument("--seed", type=int, default=932)
    parser.add_argument("--mix", choices=sorted(MIXES), default="mixed")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    text = make_text(args.size, args.seed, args.mix)
    forms = {
        "txt": text.encode("utf-8"),
        "sjis": text.encode("cp932"),
        "euc": text.encode("euc_jp"),
        "jis": encode_jis(text),
        "jis7": text.encode("iso2022_jp_ext"),
        "ucs2": text.encode("utf-16-le"),
        "utf8": text.encode("utf-8"),
    }
    for suffix, data in forms.items():
        with open(os.path.join(args.out_dir, "corpus." + suffix), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
