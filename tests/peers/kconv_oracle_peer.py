"""The conversion oracle: Python's codecs, for the conversion tests of both builds.

`start` writes the generated corpus (scripts/gen_kconv_corpus.py) and the sample's expected forms
into STATE/kconv_oracle/, then serves on a loopback port the decoding of the library's ISO-2022-JP
into UTF-8 (tests/kconv/jis_text.py): a request is a 4-byte little-endian length and the bytes, the
reply the same framing of the text, or the length 0xFFFFFFFF when the bytes are no such text.
A test under Wine reaches it as well as a native one.
"""
import os
import socketserver
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "kconv"))
import fixture  # noqa: E402
import jis_text  # noqa: E402

NAME = "kconv_oracle"
CORPUS_SIZE = 700000


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        piece = stream.read(count - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


class Decoder(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            (length,) = struct.unpack("<I", read_exactly(self.rfile, 4))
            data = read_exactly(self.rfile, length)
        except EOFError:
            return
        try:
            reply = jis_text.decode(data).encode("utf-8")
            self.wfile.write(struct.pack("<I", len(reply)) + reply)
        except (KeyError, UnicodeError):
            self.wfile.write(struct.pack("<I", 0xFFFFFFFF))


# Damaged Unicode text and what Python's codecs make of it on each route: every invalid
# sequence one U+FFFD (RFC 3629 and Unicode's maximal parts), which the byte codes hold as '?',
# and the rest of the text converted. The Unicode forms' mark is no part of the byte codes.
UTF8_DAMAGE = [b"\x80", b"\xBF\xBF", b"\xE3", b"\xE3\x81", b"\xF0\x9F\x98", b"\xC0\xAF", b"\xE0\x80\xAF",
               b"\xED\xA0\x80", b"\xF4\x90\x80\x80", b"\xF8\x88\x80\x80\x80", b"\xFE", b"\xFF", b"\x00",
               b"\xEF\xBB\xBF"]
UTF16_DAMAGE = [b"\x3D\xD8", b"\x00\xDC", b"\x3D\xD8\x3D\xD8", b"\x00\xDC\x3D\xD8", b"\x00\x00",
                b"\xFF\xFE"]
BYTE_TARGETS = {1: "cp932", 2: "euc_jp", 3: "iso2022_jp"}


def encode_for(code, text):
    if code == 4:
        return text.encode("utf-16-le")
    if code == 5:
        return text.encode("utf-8")
    encoded = text.encode(BYTE_TARGETS[code], "replace")
    return encoded.replace(b"\x1b(B", b"\x1b(J") if code == 3 else encoded


def decode_from(code, data, to):
    mark = b"\xef\xbb\xbf" if code == 5 else b"\xff\xfe"
    if (to in BYTE_TARGETS or code == 4) and data.startswith(mark):
        data = data[len(mark):]
    return data.decode("utf-8" if code == 5 else "utf-16-le", "replace")


def damaged_cases(text):
    # No half-width katakana: Python's iso2022_jp has none, the library's dialect has them.
    text = "".join(ch for ch in text if not 0xFF61 <= ord(ch) <= 0xFF9F)[:60]
    cases = []
    for code, damage, plain in ((5, UTF8_DAMAGE, text.encode("utf-8")), (4, UTF16_DAMAGE, text.encode("utf-16-le"))):
        middle = len(plain) // 2 // 2 * 2
        while code == 5 and middle and (plain[middle] & 0xC0) == 0x80:
            middle -= 1
        for bad in damage:
            for data in (bad + plain, plain[:middle] + bad + plain[middle:], plain + bad):
                for to in (1, 2, 3, 4, 5):
                    if to != code:
                        cases.append((code, to, data, encode_for(to, decode_from(code, data, to))))
        if code == 4:
            cases.append((4, 5, plain + b"A", encode_for(5, decode_from(4, plain + b"A", 5))))
    return cases


def write_damaged(folder, text):
    with open(os.path.join(folder, "damaged.txt"), "w", encoding="ascii") as f:
        for code, to, data, expected in damaged_cases(text):
            f.write("%d %d %s %s\n" % (code, to, data.hex(), expected.hex()))


# Every JIS X 0212 character of EUC-JP (0x8F and two bytes) between ASCII, and its UTF-8 as
# Python's euc_jp codec reads it.
def write_jis_x0212(folder):
    euc, text = b"", ""
    for row in range(0xA1, 0xFF):
        for cell in range(0xA1, 0xFF):
            code = bytes([0x8F, row, cell])
            try:
                ch = code.decode("euc_jp")
            except UnicodeDecodeError:
                continue
            euc += code + b"and"
            text += ch + "and"
        euc += b"\r\n"
        text += "\r\n"
    with open(os.path.join(folder, "x0212.euc"), "wb") as f:
        f.write(euc)
    with open(os.path.join(folder, "x0212.utf8"), "wb") as f:
        f.write(text.encode("utf-8"))


def serve(port):
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    with socketserver.ThreadingTCPServer(("127.0.0.1", port), Decoder) as server:
        server.serve_forever()


def start(state):
    folder = fixture.server_dir(state, NAME)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "gen_kconv_corpus.py"), folder,
                    "--size", str(CORPUS_SIZE)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "gen_sample.py"),
                    os.path.join(folder, "sample.sjis")], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(ROOT, "samples", "sample.sjis"), "rb") as f:
        shipped = f.read()
    with open(os.path.join(folder, "sample.utf8"), "wb") as f:
        f.write(shipped.decode("cp932").encode("utf-8"))
    with open(os.path.join(folder, "corpus.txt"), "rb") as f:
        write_damaged(folder, f.read(4000).decode("utf-8", "ignore"))
    write_jis_x0212(folder)
    port = fixture.free_port()
    process = fixture.spawn(state, NAME, [sys.executable, os.path.abspath(__file__), "serve", str(port)])
    fixture.wait_for_port(port, process)
    fixture.write_env(state, NAME, {"DIR": NAME, "PORT": port})


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(int(sys.argv[2]))
    else:
        fixture.main(start, NAME)
