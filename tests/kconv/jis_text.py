#!/usr/bin/env python3
"""Decodes the library's ISO-2022-JP (ESC ( J or ESC ( B single bytes, ESC $ B or ESC $ @
JIS X 0208 pairs, ESC ( I half-width katakana as 8-bit bytes) and writes the text as UTF-8.

    jis_text.py IN OUT
"""
import sys

SEQUENCES = {b"(J": "single", b"(B": "single", b"$B": "double", b"$@": "double", b"(I": "kana"}


def decode(data):
    out = []
    mode = "single"
    i = 0
    while i < len(data):
        if data[i] == 0x1B:
            mode = SEQUENCES[bytes(data[i + 1:i + 3])]  # an unknown sequence is an error here
            i += 3
        elif mode == "double":
            out.append((b"\x1b$B" + data[i:i + 2] + b"\x1b(B").decode("iso2022_jp"))
            i += 2
        elif mode == "kana":
            out.append(data[i:i + 1].decode("cp932"))
            i += 1
        else:
            out.append(chr(data[i]))
            i += 1
    return "".join(out)


def main():
    with open(sys.argv[1], "rb") as f:
        text = decode(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(text.encode("utf-8"))


if __name__ == "__main__":
    main()
