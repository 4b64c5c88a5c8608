"""The files both FTP servers of the tests serve: the same tree under each server's own root."""
import os

FILES = {
    "readme.txt": b"at the root\n",
    "pub/word.txt": b"one line without an end",
    "pub/a.txt": b"alpha\r\nfirst file\r\n",
    "pub/b.txt": b"bravo\n",
    "pub/c.bin": bytes(range(256)) * 64,
    "pub/empty.txt": b"",
    "pub/with blank.txt": b"a name with a blank",
    "pub/sjis.txt": "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\r\n".encode("cp932"),
    "pub/sub/inner.txt": b"inside a directory\n",
}


def build(root):
    for name, data in FILES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
    for folder, _, _ in os.walk(root):
        os.chmod(folder, 0o755)
