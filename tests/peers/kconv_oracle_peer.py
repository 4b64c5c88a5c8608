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
    port = fixture.free_port()
    process = fixture.spawn(state, NAME, [sys.executable, os.path.abspath(__file__), "serve", str(port)])
    fixture.wait_for_port(port, process)
    fixture.write_env(state, NAME, {"DIR": NAME, "PORT": port})


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(int(sys.argv[2]))
    else:
        fixture.main(start, NAME)
