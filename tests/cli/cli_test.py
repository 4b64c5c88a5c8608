#!/usr/bin/env python3
"""The tarvel program end to end: conversions of the shipped sample checked against Python's
codecs and, as a filter in a pipe, against iconv; detection of many files with their line ends;
--help and --version; and the exit status and message of each kind of failure.

    cli_test.py TARVEL_PROGRAM SOURCE_DIR [RUNNER]

RUNNER, when given, runs the program (the Windows build's tarvel.exe under Wine).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
RUNNER = []
SAMPLE = None


def run(*args, input=None):
    return subprocess.run([*RUNNER, PROGRAM, *args], capture_output=True, timeout=60, input=input)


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
                self.assertEqual(done.stdout + done.stderr, b"", "quiet on success")

    def test_jis_output_reads_back_as_the_same_text(self):
        out = self.path("out.jis")
        self.assertEqual(run("conv", "-t", "jis", SAMPLE, out).returncode, 0)
        back = self.path("back.utf8")
        done = run("conv", "-f", "jis", "-t", "utf8", out, back)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(back, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), self.text)

    def test_detect_names_each_code(self):
        for shown, codec in [("Shift_JIS", "cp932"), ("EUC-JP", "euc_jp"), ("UTF-16LE", "utf-16-le")]:
            with self.subTest(shown=shown):
                name = self.path("in." + codec)
                with open(name, "wb") as f:
                    f.write(self.text.encode(codec))
                done = run("detect", name)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.decode().strip(), "%s: %s (CRLF)" % (name, shown))

    def test_detect_takes_many_files_and_names_their_line_ends(self):
        cases = [("empty", b"", "ASCII"), ("lf", b"a\nb\n", "ASCII (LF)"), ("crlf", b"a\r\nb\r\n", "ASCII (CRLF)"),
                 ("cr", b"a\rb\r", "ASCII (CR)"), ("mixed", b"a\r\nb\n", "ASCII (MIXED NL)"),
                 ("none", b"one line", "ASCII"), ("one", b"x", "ASCII"),
                 ("sjis", "\u65e5\u672c\u8a9e\n".encode("cp932") * 20, "Shift_JIS (LF)"),
                 ("utf16", "\u65e5\u672c\r\n".encode("utf-16-le") * 20, "UTF-16LE (CRLF)")]
        names = []
        for name, data, _ in cases:
            names.append(self.path(name))
            with open(names[-1], "wb") as f:
                f.write(data)
        done = run("detect", *names)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode().splitlines(),
                         ["%s: %s" % (path, shown) for path, (_, _, shown) in zip(names, cases)])

    def test_detect_goes_on_after_a_missing_file(self):
        done = run("detect", self.path("missing"), SAMPLE)
        self.assertEqual(done.returncode, 3)
        self.assertIn(b"cannot open", done.stderr)
        self.assertIn(SAMPLE.encode() + b": Shift_JIS", done.stdout)

    def test_failures_say_why_and_exit_non_zero(self):
        missing = self.path("missing")
        done = run("conv", "-t", "euc", missing, self.path("out"))
        self.assertEqual(done.returncode, 3)
        self.assertIn(b"the input file cannot be opened", done.stderr)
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
                # A Windows program is handed its names, and prints them, as ANSI text.
                self.assertEqual(done.stdout.decode("cp932" if RUNNER else "utf-8"), "%s: Shift_JIS (CRLF)\n" % source)
                out = self.path("出力_" + name)
                done = run("conv", "-t", "utf8", source, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.text.encode("utf-8"))
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         sorted(p + n for p in ["in_", "出力_"] for n in ["日本語.txt", "ソース表.txt", "①髙.txt"]))

    def test_names_the_library_cannot_be_given_are_refused(self):
        if RUNNER:
            self.skipTest("under Wine the program is handed ANSI names, in which \\ separates folders")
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

    def test_the_output_failure_names_its_cause(self):
        copy = self.path("same.txt")
        with open(copy, "wb") as f:
            f.write(self.sjis)
        os.mkdir(self.path("folder"))
        link = self.path("link.txt")
        os.symlink(copy, link) if os.name == "posix" and not RUNNER else None
        cases = [
            (self.path("nosuch/out.txt"), 3, b"its folder does not exist", b"must not be the input"),
            (self.path("folder"), 3, b"it is a folder", b"must not be the input"),
            (copy, 1, b"must not be the input file", b"folder"),
        ]
        if os.path.lexists(link):
            cases.append((link, 1, b"must not be the input file", b"folder"))
        for out, status, said, unsaid in cases:
            with self.subTest(out=out):
                done = run("conv", "-t", "euc", copy, out)
                self.assertEqual(done.returncode, status)
                self.assertIn(said, done.stderr)
                self.assertNotIn(unsaid, done.stderr)

    def test_bad_usage_is_one_line_and_exits_two(self):
        out = self.path("x")
        for args in [(), ("conv", SAMPLE), ("conv", "-t", "latin1", SAMPLE, out), ("nosuch",),
                     ("conv", "-t", "euc", "-t", "utf8", SAMPLE, out), ("conv", "-t", "euc", SAMPLE, out, out),
                     ("conv", "-f", "sjis", "-t", "euc", "-f", "utf8", SAMPLE, out), ("conv", "-x", SAMPLE),
                     ("detect",)]:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
                self.assertIn(b"try 'tarvel", done.stderr)
                self.assertFalse(os.path.exists(out))
        self.assertIn(b"given twice", run("conv", "-t", "euc", "-t", "utf8", SAMPLE, out).stderr)

    def test_help_and_version(self):
        for args, said in [(("--help",), b"130"), (("conv", "--help"), b"--strict"),
                           (("detect", "--help"), b"nkf --guess"), (("fetch", "--help"), b"[curl -u]"),
                           (("--version",), b"conversion kernels: ")]:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(said, done.stdout)
        self.assertIn(b"TLS: ", run("--version").stdout)


class Filter(unittest.TestCase):
    """tarvel conv between standard input and standard output, as nkf and iconv are used."""

    def setUp(self):
        with open(SAMPLE, "rb") as f:
            self.sjis = f.read()
        self.text = self.sjis.decode("cp932")

    @unittest.skipIf(shutil.which("iconv") is None, "iconv is not installed")
    def test_a_pipe_matches_iconv_byte_for_byte(self):
        # iconv's names for the codes, in the letter cases people type them.
        cases = [("CP932", "UTF-8", "utf-8"), ("cp932", "utf-16le", "utf-16-le"), ("SHIFT_JIS", "UTF-8", "utf-8"),
                 ("UTF-8", "CP932", "cp932"), ("utf-8", "UTF-16LE", "utf-16-le"), ("UTF-16LE", "UTF-8", "utf-8"),
                 ("CP932", "EUC-JP", "euc_jp"), ("EUC-JP", "UTF-8", "utf-8")]
        for source, target, codec in cases:
            with self.subTest(source=source, target=target):
                given = self.text.encode({"CP932": "cp932", "SHIFT_JIS": "cp932", "UTF-8": "utf-8",
                                          "UTF-16LE": "utf-16-le", "EUC-JP": "euc_jp"}[source.upper()])
                oracle = subprocess.run(["iconv", "-f", source, "-t", target], input=given, capture_output=True)
                self.assertEqual(oracle.returncode, 0, oracle.stderr)
                done = run("conv", "-f", source, "-t", target, input=given)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, oracle.stdout)
                self.assertEqual(done.stdout, self.text.encode(codec))
                self.assertEqual(done.stderr, b"")

    def test_dash_names_the_standard_streams(self):
        done = run("conv", "-t", "utf8", "-", "-", input=self.sjis)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, self.text.encode("utf-8"))
        done = run("conv", "--to=EUC-JP", input=b"")
        self.assertEqual((done.returncode, done.stdout), (0, b""), "an empty input is an empty output")

    def test_strict_names_the_offset_of_the_first_damage(self):
        cases = [("utf8", b"abc\xe6\x97\xa5\xffdef", 6), ("UTF-8", b"ab\xc0\xafcd", 2),
                 ("UTF-8", b"ab\xed\xa0\x80", 2), ("sjis", b"abc\x88", 3), ("sjis", b"\x88\x9f\x80x", 2),
                 ("EUC-JP", b"a\xa4", 1), ("UTF-16LE", b"a\x00\x00\xdc", 2),
                 ("ISO-2022-JP", b"ab\x1b$Bxx\x1b(Bc\x1b$Z", 11)]
        for source, data, offset in cases:
            with self.subTest(source=source, data=data):
                done = run("conv", "--strict", "-f", source, "-t", "utf8", input=data)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(b"at byte offset %d" % offset, done.stderr)
                self.assertEqual(done.stdout, b"")
        done = run("conv", "--strict", "-t", "utf8", input=self.sjis)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The library's own ISO-2022-JP, half-width katakana as 8-bit bytes after ESC ( I, is whole.
        jis = run("conv", "-t", "jis", input="ｶﾀｶﾅと漢字".encode("cp932")).stdout
        done = run("conv", "--strict", "-f", "jis", "-t", "utf8", input=jis)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "ｶﾀｶﾅと漢字".encode("utf-8"))

    def test_a_closed_pipe_ends_quietly(self):
        if RUNNER:
            self.skipTest("under Wine a closed pipe reaches the program in Wine's own way")
        process = subprocess.Popen([PROGRAM, "conv", "-t", "utf8"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.close()
        _, err = process.communicate(self.sjis * 200, timeout=60)
        self.assertNotEqual(process.returncode, 0)
        self.assertIn(process.returncode, (1, -signal.SIGPIPE))
        self.assertEqual(err, b"")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    SAMPLE = os.path.join(sys.argv.pop(1), "samples", "sample.sjis")
    if len(sys.argv) > 1 and os.path.isfile(sys.argv[1]):
        RUNNER = [sys.argv.pop(1)]
    unittest.main()
