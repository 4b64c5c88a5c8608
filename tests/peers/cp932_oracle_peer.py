"""Not a server: dumps Python's cp932 codec once per run for the code-page tests of both builds.

Every single byte, every pair led by a byte that is no character alone, every BMP unit that is not
a surrogate; -1 marks what the codec rejects. DUMP names the file relative to the state folder.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402

NAME = "cp932_oracle"


def dec(b):
    try:
        t = b.decode("cp932")
    except UnicodeDecodeError:
        return -1
    return ord(t) if len(t) == 1 else -1


def lines():
    for b in range(256):
        yield "S %d %d" % (b, dec(bytes([b])))
        if dec(bytes([b])) < 0:
            for t in range(256):
                yield "P %d %d" % (b << 8 | t, dec(bytes([b, t])))
    for u in range(65536):
        if 0xD800 <= u <= 0xDFFF:
            continue
        try:
            e = chr(u).encode("cp932")
            code = e[0] if len(e) == 1 else e[0] << 8 | e[1]
        except UnicodeEncodeError:
            code = -1
        yield "E %d %d" % (u, code)


def start(state):
    folder = fixture.server_dir(state, NAME)
    with open(os.path.join(folder, "oracle.txt"), "w") as f:
        f.write("\n".join(lines()) + "\n")
    fixture.write_env(state, NAME, {"DUMP": NAME + "/oracle.txt"})


if __name__ == "__main__":
    fixture.main(start, NAME)
