#!/usr/bin/env python3
"""The tarvel program end to end: conversions of the shipped sample checked against Python's
codecs, detection, and the exit status and message of each kind of failure.

    cli_test.py TARVEL_PROGRAM SOURCE_DIR [RUNNER]

RUNNER, when given, runs the program (the Windows build's tarvel.exe under Wine).
"""
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
RUNNER = []
SAMPLE = None


def run(*args):
    return subprocess.run([*RUNNER, PROGRAM, *args], capture_output=True, timeout=60)


class Conversions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        with open(SAMPLE, "rb") as f:
            self.sjis = f.read()
        self.text = self.sjis.decode("cp932")

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_every_target_matches_the_oracle(self):
        for word, codec in [("utf8", "utf-8"), ("ucs2", "utf-16-le"), ("euc", "euc_jp"), ("sjis", "cp932")]:
            with self.subTest(word=word):
                out = self.path("out." + word)
                done = run("conv", "-t", word, SAMPLE, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    written = f.read()
                self.assertEqual(written, self.text.encode(codec))
                self.assertIn(b"%d bytes written" % len(written), done.stdout)

    def test_jis_output_reads_back_as_the_same_text(self):
        out = self.path("out.jis")
        self.assertEqual(run("conv", "-t", "jis", SAMPLE, out).returncode, 0)
        back = self.path("back.utf8")
        done = run("conv", "-f", "jis", "-t", "utf8", out, back)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(back, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), self.text)

    def test_detect_names_each_code(self):
        for word, codec in [("sjis", "cp932"), ("euc", "euc_jp"), ("ucs2", "utf-16-le")]:
            with self.subTest(word=word):
                name = self.path("in." + word)
                with open(name, "wb") as f:
                    f.write(self.text.encode(codec))
                done = run("detect", name)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.decode().strip(), "%s: %s" % (name, word))

    def test_failures_say_why_and_exit_non_zero(self):
        missing = self.path("missing")
        done = run("conv", "-t", "euc", missing, self.path("out"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot open the input file", done.stderr)
        self.assertFalse(os.path.exists(self.path("out")))

        copy = self.path("same.txt")
        with open(copy, "wb") as f:
            f.write(self.sjis)
        done = run("conv", "-t", "euc", copy, copy)
        self.assertEqual(done.returncode, 1)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), self.sjis)

    def test_japanese_file_names_reach_the_file_system_unchanged(self):
        # "ソ" and "表" take 0x5C as their second byte in code page 932.
        for name in ["日本語.txt", "ソース表.txt", "①髙.txt"]:
            with self.subTest(name=name):
                source = self.path("in_" + name)
                with open(source, "wb") as f:
                    f.write(self.sjis)
                done = run("detect", source)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.decode(), "%s: sjis\n" % source)
                out = self.path("出力_" + name)
                done = run("conv", "-t", "utf8", source, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.text.encode("utf-8"))
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         sorted(p + n for p in ["in_", "出力_"] for n in ["日本語.txt", "ソース表.txt", "①髙.txt"]))

    def test_names_the_library_cannot_be_given_are_refused(self):
        with open(self.path("a\\b.txt"), "wb") as f:
            f.write(self.sjis)
        cases = [
            (("detect", self.path("a\\b.txt")), b"folder separator"),
            (("conv", "-t", "euc", SAMPLE, self.path("a\\b.txt")), b"folder separator"),
            (("conv", "-t", "euc", SAMPLE, self.path("caf\u00e9\U0001F600.txt")), b"code page 932 cannot hold"),
            (("detect", os.fsencode(self.path("bad")) + b"\xff.txt"), b"not valid text"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 1)
                self.assertIn(reason, done.stderr)
        self.assertEqual(os.listdir(self.dir.name), ["a\\b.txt"])

    def test_bad_usage_exits_two(self):
        for args in [(), ("conv", SAMPLE), ("conv", "-t", "latin1", SAMPLE, "x"), ("nosuch",)]:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"usage", done.stderr)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    SAMPLE = os.path.join(sys.argv.pop(1), "samples", "sample.sjis")
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        RUNNER = [sys.argv.pop(1)]
    unittest.main()
