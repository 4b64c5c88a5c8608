#!/usr/bin/env python3
"""tarvel fetch end to end against the nginx fixture (and a scripted server for hostile replies):
exit statuses, the texts of failed jobs, the progress bar on a terminal only, file names.

    fetch_cli_test.py TARVEL_PROGRAM PEERS_STATE_DIR
"""
import os
import pty
import select
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

PROGRAM = None
PEER = {}


def run(*args):
    return subprocess.run([PROGRAM, *args], capture_output=True, timeout=60)


def run_on_terminal(*args):
    """Runs the program with a terminal for its standard error; its stderr bytes and status."""
    leader, follower = pty.openpty()
    process = subprocess.Popen([PROGRAM, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=follower)
    os.close(follower)
    output = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.close(leader)
    return output, process.wait(timeout=30)


def url(path):
    return "http://127.0.0.1:%s%s" % (PEER["NGINX_PORT"], path)


def served(path):
    with open(os.path.join(PEER["NGINX_ROOT"], path.lstrip("/")), "rb") as f:
        return f.read()


class ScriptedServer:
    """Answers one connection with a fixed reply, keeping the request it read, then closes."""

    def __init__(self, reply):
        self.reply = reply
        self.request = b""
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(5)
            try:
                while b"\r\n\r\n" not in self.request:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    self.request += chunk
                connection.sendall(self.reply)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        self.thread.join(timeout=10)


class Fetch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_a_fetched_file_and_a_quiet_success(self):
        done = run("fetch", "-t", "5", "-d", self.folder, url("/page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"", "no bar, no message when stderr is not a terminal")
        self.assertEqual(os.listdir(self.folder), ["page.html"], "the program's own job log is gone")
        with open(self.path("page.html"), "rb") as f:
            self.assertEqual(f.read(), served("/page.html"))

    def test_conversion_and_a_japanese_output_name(self):
        done = run("fetch", "-t", "5", "-d", self.folder, "-j", "utf8", "-o", "日本語.txt", url("/sjis.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("日本語.txt"), "rb") as f, open(PEER["NGINX_SJIS_UTF8"], "rb") as expected:
            self.assertEqual(f.read(), expected.read())

    def test_an_output_path_from_the_root(self):
        inner = self.path("inner")
        os.mkdir(inner)
        done = run("fetch", "-t", "5", "-d", self.folder, "-o", os.path.join(inner, "full.html"), url("/page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.isfile(os.path.join(inner, "full.html")))

    def test_failed_jobs_exit_1_with_their_result_text(self):
        cases = [
            ([url("/missing.html")], b"failed (-404): HTTP/1.1 404 Not Found"),
            (["http://127.0.0.1:1/x"], b"cannot connect"),
            (["-d", self.path("none"), url("/page.html")], b"download folder does not exist or is not a folder (-102)"),
            (["-l", self.path("none/job.log"), url("/page.html")], b"job log cannot be created (-106)"),
            (["http://127.0.0.1"], b"(-107)"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                if "-d" not in args:
                    args = ["-d", self.folder, *args]
                done = run("fetch", "-t", "5", *args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(text, done.stderr)
                self.assertEqual([n for n in os.listdir(self.folder) if n.endswith(".txt")], [],
                                 "the program's own job log is removed after a failure too")

    def test_a_list_reports_each_failed_job(self):
        with open(self.path("list.txt"), "w") as f:
            f.write("# jobs\n%s\n%s\n-o two.html %s\n" % (url("/page.html"), url("/gone.html"), url("/index.html")))
        log = self.path("job.log")
        done = run("fetch", "-t", "5", "-d", self.folder, "-l", log, "-i", self.path("list.txt"))
        self.assertEqual(done.returncode, 1, "a failed job fails the run")
        self.assertEqual(done.stderr.count(b"failed"), 1, done.stderr)
        self.assertIn(b"/gone.html failed (-404)", done.stderr)
        self.assertTrue(os.path.isfile(self.path("two.html")))
        with open(log, "rb") as f:
            self.assertEqual(f.read().count(b" end "), 3, "the user's own log is kept")

    def test_a_list_on_several_threads_fetches_every_job(self):
        names = ["n%02d.html" % i for i in range(12)]
        with open(self.path("list.txt"), "w") as f:
            f.writelines("-o %s %s\n" % (name, url("/page.html" if i % 2 else "/index.html"))
                         for i, name in enumerate(names))
        log = self.path("job.log")
        done = run("fetch", "-t", "5", "-d", self.folder, "-l", log, "--jobs", "4", "-i", self.path("list.txt"))
        self.assertEqual(done.returncode, 0, done.stderr)
        for i, name in enumerate(names):
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), served("/page.html" if i % 2 else "/index.html"), name)
        with open(log, "rb") as f:
            words = [line.split(b" ")[2] for line in f.read().split(b"\r\n") if line]
        self.assertEqual(words, [b"start", b"end"] * 12, "each job's lines together")

    def test_texts_from_a_server_are_escaped(self):
        server = ScriptedServer(b"HTTP/1.0 500 \x1b[2J\x1b]0;owned\x07 \x9b1m\r\n\r\n")
        try:
            done = run("fetch", "-t", "5", "-d", self.folder, "http://127.0.0.1:%d/x" % server.port)
        finally:
            server.close()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"\\x1B[2J\\x1B]0;owned\\x07", done.stderr)
        self.assertNotIn(b"\x1b", done.stderr)
        self.assertNotIn(b"\x07", done.stderr)
        self.assertNotIn(b"\x9b", done.stderr)

    def test_the_bar_only_on_a_terminal(self):
        output, status = run_on_terminal("fetch", "-t", "5", "-d", self.folder, url("/large.bin"))
        self.assertEqual(status, 0, output)
        self.assertIn(b"\rlarge.bin", output)
        self.assertIn(b"16.0 MB / 16.0 MB", output)
        self.assertIn(b"/s", output)
        # At most about ten redraws a second, and one more at the end.
        self.assertLess(output.count(b"\r"), 40)

    def test_usage_errors_exit_2(self):
        cases = [
            [],
            ["-q", "1", url("/page.html")],
            ["-t"],
            [url("/a"), url("/b")],
            ["-i", "list.txt", url("/a")],
            ["-d", "a folder", url("/a")],
            ["-u", 'an "agent"', url("/a")],
            ["-x", "X-A: 1\r\nX-B: 2", url("/a")],
            ["http://host/a b"],
            ["-o", "a\\b", url("/a")],
            ["-o", "\udcff", url("/a")],
            ["-u", "a" * 4100, url("/a")],
        ]
        for args in cases:
            with self.subTest(args=args):
                done = subprocess.run([PROGRAM, "fetch", *[a.encode("utf-8", "surrogateescape") for a in args]],
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(b"usage: tarvel fetch", done.stderr)

    def test_values_with_blanks_reach_the_server(self):
        server = ScriptedServer(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
        try:
            done = run("fetch", "-t", "5", "-d", self.folder, "-o", "out.txt", "-u", "My Agent 1.0",
                       "-x", "X-Test: a b", "-c", "k=v w", "http://127.0.0.1:%d/x" % server.port)
        finally:
            server.close()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"\r\nUser-Agent: My Agent 1.0\r\n", server.request)
        self.assertIn(b"\r\nX-Test: a b\r\n", server.request)
        self.assertIn(b"\r\nCookie: k=v w\r\n", server.request)
        with open(self.path("out.txt"), "rb") as f:
            self.assertEqual(f.read(), b"ok")

    def test_help(self):
        done = run("fetch", "--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"usage: tarvel fetch [OPTIONS] URL", done.stdout)
        self.assertIn(b"-i LIST", done.stdout)


def read_peer(state):
    with open(os.path.join(state, "nginx.env")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    PEER = read_peer(sys.argv.pop(1))
    unittest.main()
