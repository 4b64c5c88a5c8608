#!/usr/bin/env python3
"""tarvel fetch end to end against the fixtures (nginx with its TLS port, tinyproxy, pyftpdlib) and
nginx's TLS fixture for certificate faults, and scripted servers for hostile or slow replies: long options, exit statuses per class and their
messages, standard output, outputs that are no regular files, Ctrl-C, the progress line on
terminals of two widths, proxies from the environment, redirects.

    fetch_cli_test.py TARVEL_PROGRAM PEERS_STATE_DIR [RUNNER]

RUNNER, when given, runs the program (the Windows build's tarvel.exe under Wine); what Wine's
console cannot show (a pseudo-terminal, POSIX signals, links and devices) is skipped there.
"""
import base64
import fcntl
import os
import pty
import select
import signal
import socket
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

PROGRAM = None
RUNNER = []
PEER = {}
PROXY = {}
FTP = {}
TLS = {}

# The environment without any proxy of the machine's, so that each test sets its own.
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}


def run(*args, cwd=None, env=None):
    return subprocess.run([*RUNNER, PROGRAM, *args], capture_output=True, timeout=60, cwd=cwd,
                          env=CLEAN_ENV if env is None else env)


def run_on_terminal(*args, columns=80, cwd=None, resize_to=None):
    """Runs the program with a terminal of the given width for its standard error; with resize_to,
    the terminal takes that width once the first output has arrived."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen([PROGRAM, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=follower, cwd=cwd, env=CLEAN_ENV)
    if resize_to is None:
        os.close(follower)
        follower = None
    output = b""
    while True:
        if resize_to is not None and output:
            fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, resize_to, 0, 0))
            resize_to = None
            os.close(follower)
            follower = None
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
    if follower is not None:
        os.close(follower)
    os.close(leader)
    return output, process.wait(timeout=30)


def url(path):
    return "http://127.0.0.1:%s%s" % (PEER["NGINX_PORT"], path)


def tls_url(path, host="localhost"):
    return "https://%s:%s%s" % (host, PEER["NGINX_TLS_PORT"], path)


def served(path):
    with open(os.path.join(PEER["NGINX_ROOT"], path.lstrip("/")), "rb") as f:
        return f.read()


class ScriptedServer:
    """Answers each connection with a fixed reply (sent in pieces with a pause between, when asked),
    keeping the last request it read; with tls, over TLS with the nginx fixture's certificate."""

    def __init__(self, reply, pieces=1, pause=0.0, tls=False):
        self.reply, self.pieces, self.pause = reply, pieces, pause
        self.request = b""
        self.stopping = False
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.context = None
        if tls:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            folder = os.path.dirname(PEER["NGINX_CA_FILE"])
            self.context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
                if self.context is not None:
                    connection = self.context.wrap_socket(connection, server_side=True)
            except (OSError, ssl.SSLError):
                if self.stopping or self.context is None:
                    return
                continue
            if self.stopping:
                connection.close()
                return
            with connection:
                self.answer(connection)

    def answer(self, connection):
        connection.settimeout(5)
        request = b""
        try:
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                request += chunk
            self.request = request
            step = max(1, len(self.reply) // self.pieces)
            for start in range(0, len(self.reply), step):
                if self.stopping:
                    return
                connection.sendall(self.reply[start:start + step])
                time.sleep(self.pause)
        except OSError:
            pass

    def url(self, path="/x", scheme="http"):
        return "%s://127.0.0.1:%d%s" % (scheme, self.port, path)

    def close(self):
        self.stopping = True
        try:  # wakes the accept, which a close alone does not
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=10)


OK_REPLY = b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"


class FolderTest(unittest.TestCase):
    def posix_only(self, reason):
        if RUNNER:
            self.skipTest("under Wine: " + reason)

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)


class Options(FolderTest):
    def test_a_quiet_success_saves_into_the_current_folder(self):
        done = run("fetch", "-t", "5", url("/page.html"), cwd=self.folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"", "no line, no message when stderr is not a terminal")
        self.assertEqual(os.listdir(self.folder), ["page.html"], "nothing of the program's is left")
        with open(self.path("page.html"), "rb") as f:
            self.assertEqual(f.read(), served("/page.html"))

    def test_each_long_option_reaches_the_request(self):
        credentials = base64.b64encode(b"me:pw").decode()
        cases = [
            (["--user-agent", "My Agent 1.0"], b"\r\nUser-Agent: My Agent 1.0\r\n"),
            (["--user-agent=Other/2"], b"\r\nUser-Agent: Other/2\r\n"),
            (["--header", "X-Test: a b"], b"\r\nX-Test: a b\r\n"),
            (["--cookie", "k=v w"], b"\r\nCookie: k=v w\r\n"),
            (["--user", "me:pw"], ("\r\nAuthorization: Basic %s\r\n" % credentials).encode()),
            (["--head-mode", "4"], b"HEAD /x HTTP/1.0\r\n"),
            (["--timeout", "7"], b"GET /x HTTP/1.0\r\n"),
            (["--cert-subject", "CN=nobody"], b"GET /x HTTP/1.0\r\n"),
        ]
        for args, sent in cases:
            with self.subTest(args=args):
                server = ScriptedServer(OK_REPLY)
                try:
                    done = run("fetch", "--output-dir", self.folder, "--output", "out.txt", *args, server.url())
                finally:
                    server.close()
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(sent, server.request)

    def test_long_options_of_the_proxy(self):
        server = ScriptedServer(OK_REPLY)
        try:
            done = run("fetch", "-d", self.folder, "-o", "p.txt", "--proxy", "127.0.0.1:%d" % server.port,
                       "--proxy-user", "pu:pp", "http://example.invalid/doc.txt")
        finally:
            server.close()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"GET http://example.invalid/doc.txt HTTP/1.0\r\n", server.request)
        self.assertIn(b"\r\nProxy-Authorization: Basic " + base64.b64encode(b"pu:pp") + b"\r\n", server.request)

    def test_long_options_of_files_and_lists(self):
        log = self.path("job.log")
        done = run("fetch", "--output-dir", self.folder, "--convert-to", "UTF-8", "--output", "u.txt", "--log", log,
                   "--quiet", url("/sjis.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("u.txt"), "rb") as f, open(PEER["NGINX_SJIS_UTF8"], "rb") as expected:
            self.assertEqual(f.read(), expected.read())
        with open(log, "rb") as f:
            self.assertEqual(f.read().count(b" end 1"), 1)
        with open(self.path("list.txt"), "w") as f:
            f.write("%s\n-o two.html %s\n" % (url("/page.html"), url("/index.html")))
        done = run("fetch", "--output-dir", self.folder, "--list", self.path("list.txt"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.isfile(self.path("two.html")))

    def test_long_options_of_ftp_and_a_wildcard_job_succeeds(self):
        base = "ftp://127.0.0.1:%s" % FTP["PORT"]
        login = "%s:%s" % (FTP["USER"], FTP["PASSWORD"])
        done = run("fetch", "-d", self.folder, "--ftp-login", login, "--passive", "--ascii", base + "/pub/b.txt")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"bravo\r\n", "type A: the text in its network form")
        done = run("fetch", "-d", self.folder, "-F", login, base + "/pub/*.txt")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.assertTrue({"a.txt", "b.txt", "word.txt", "sjis.txt"} <= set(os.listdir(self.folder)))

    def test_head_saves_the_header_as_the_output(self):
        done = run("fetch", "-d", self.folder, "--head", "-o", "-", url("/page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(b"HTTP/1.1 200 OK\r\n"), done.stdout)

    def test_help_names_the_curl_counterparts(self):
        done = run("fetch", "--help")
        self.assertEqual(done.returncode, 0)
        for text in [b"usage: tarvel fetch [OPTIONS] URL", b"--user-agent AGENT", b"[curl -A, wget -U]",
                     b"--user USER:PW", b"[curl -u]", b"--header LINE", b"[curl -H]", b"--location",
                     b"exit status:", b"130"]:
            self.assertIn(text, done.stdout)

    def test_usage_errors_are_one_line(self):
        cases = [
            ([], b"a URL or -i LIST is required"),
            (["-j", "foo", url("/a")], b"unknown code \"foo\""),
            (["-j", "latin1", url("/a")], b"unknown code"),
            (["-u", "user:secret", url("/a")], b"looks like USER:PASSWORD"),
            (["-A", "Mozilla/5.0", url("/a")], b"-A takes USER:PASSWORD here"),
            (["-x", "proxy.example:3128", url("/a")], b"the proxy is -p"),
            (["-t", "soon", url("/a")], b"number of seconds"),
            (["-h", url("/a")], b"-h takes a number"),
            (["-h"], b"-h lacks its value"),
            (["--nosuch", url("/a")], b"unknown option \"--nosuch\""),
            (["--no\x1b[2J\nsuch", url("/a")], b"unknown option \"--no\\x1B[2J\\x0Asuch\""),
            (["--quiet=1", url("/a")], b"takes no value"),
            (["-t"], b"-t lacks its value"),
            ([url("/a"), url("/b")], b"only one URL"),
            (["-i", "list.txt", url("/a")], b"exclude each other"),
            (["-d", "a folder", url("/a")], b"may not hold a blank"),
            (["-u", 'an "agent"', url("/a")], b"double quote"),
            (["-x", "X-A: 1\r\nX-B: 2", url("/a")], b"control character"),
            (["http://host/a b"], b"no blanks"),
            (["-o", "a\\b", url("/a")], b"folder separator"),
            (["-o", "\udcff", url("/a")], b"not valid text"),
            (["-u", "a" * 4100, url("/a")], b"longer than 4095"),
        ]
        if RUNNER:  # a Windows program is handed ANSI text, in which "\\" separates folders
            cases = [c for c in cases if c[0][:1] != ["-o"]]
        for args, said in cases:
            with self.subTest(args=args):
                done = subprocess.run([*RUNNER, PROGRAM, "fetch", *[a.encode("utf-8", "surrogateescape") for a in args]],
                                      capture_output=True, timeout=60, cwd=self.folder)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertIn(b"try 'tarvel fetch --help'", done.stderr)
                self.assertNotIn(b"\x1b", done.stderr)
                self.assertEqual(os.listdir(self.folder), [])

    def test_a_curl_users_login_is_not_sent_as_the_agent(self):
        server = ScriptedServer(OK_REPLY)
        try:
            done = run("fetch", "-d", self.folder, "-u", "alice:wonder", server.url())
        finally:
            server.close()
        self.assertEqual(done.returncode, 2)
        self.assertEqual(server.request, b"", "nothing went out")


class Failures(FolderTest):
    def test_each_class_has_its_exit_status_and_plain_words(self):
        wrong_login = "ftp://%s:nope@127.0.0.1:%s/pub/b.txt" % (FTP["USER"], FTP["PORT"])
        cases = [
            ("resolve", ["http://no-such-host.invalid/a.txt"], 4, b"could not resolve the host (-11001)"),
            ("connect", ["http://127.0.0.1:1/x"], 5, b"connection refused (-10061)"),
            # https:// fails as http:// does; a label longer than DNS allows sends no query anywhere.
            ("https resolve", ["https://%s.invalid/a.txt" % ("a" * 64)], 4, b"could not resolve the host (-11001)"),
            ("https connect", ["https://127.0.0.1:1/x"], 5, b"connection refused (-10061)"),
            ("tls untrusted", [tls_url("/index.html")], 6, b"TLS: certificate not trusted (-2146762487)"),
            ("tls spoken to plain", ["https://127.0.0.1:%s/index.html" % PEER["NGINX_PORT"]], 6, b"TLS: "),
            ("http status", [url("/missing.html")], 7, b"the server answered HTTP 404 Not Found (-404)"),
            ("redirect", [url("/moved")], 7, b"redirected to http://127.0.0.1:%s/page.html" % PEER["NGINX_PORT"].encode()),
            ("ftp login", [wrong_login], 8, b"FTP: the server refused the greeting or the login"),
            ("ftp file", ["ftp://%s:%s@127.0.0.1:%s/pub/none.txt" % (FTP["USER"], FTP["PASSWORD"], FTP["PORT"])],
             8, b"FTP: the server refused the file: 550"),
            ("local folder", ["-d", self.path("none"), url("/page.html")], 3,
             b"the download folder does not exist or is not a folder (-102)"),
            ("local log", ["-l", self.path("none/job.log"), url("/page.html")], 3, b"the job log cannot be created (-106)"),
            ("local list", ["-i", self.path("none.txt")], 3, b"cannot open the list file"),
            ("url", ["http://127.0.0.1"], 2, b"holds no \"/\" after its host (-107)"),
        ]
        for name, args, status, said in cases:
            with self.subTest(name):
                done = run("fetch", "-t", "5", *args, cwd=self.folder)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
                self.assertEqual(os.listdir(self.folder), [])

    def test_values_shared_by_two_causes_are_told_apart(self):
        cases = [
            (b"HTTP/1.0 100 Continue\r\n\r\n", 7, b"the server answered HTTP 100 Continue (-100)"),
            (b"HTTP/1.0\r\n\r\n", 1, b"malformed HTTP status line: HTTP/1.0 (-100)"),
            (b"HTTP/1.0 101 Switching Protocols\r\n\r\n", 7, b"the server answered HTTP 101 Switching Protocols (-101)"),
            (b"HTTP/1.0 104 Odd\r\n\r\n", 7, b"the server answered HTTP 104 Odd (-104)"),
        ]
        for reply, status, said in cases:
            with self.subTest(reply=reply):
                server = ScriptedServer(reply)
                try:
                    done = run("fetch", "-t", "5", "-d", self.folder, server.url())
                finally:
                    server.close()
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(said, done.stderr)

    def test_a_list_reports_each_failed_job_and_exits_with_the_first_class(self):
        with open(self.path("list.txt"), "w") as f:
            f.write("# jobs\n%s\n%s\n-o two.html %s\n" % (url("/page.html"), url("/gone.html"), url("/index.html")))
        log = self.path("job.log")
        done = run("fetch", "-t", "5", "-d", self.folder, "-l", log, "-i", self.path("list.txt"))
        self.assertEqual(done.returncode, 7, done.stderr)
        self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
        self.assertIn(b"/gone.html: the server answered HTTP 404 Not Found (-404)", done.stderr)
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

    def test_a_failed_job_on_several_threads_is_named_by_its_own_url(self):
        gone = ["/gone-%02d.html" % i for i in range(16)]
        with open(self.path("list.txt"), "w") as f:
            f.writelines("-o g%02d.html %s\n" % (i, url(path)) for i, path in enumerate(gone))
        done = run("fetch", "-t", "5", "-d", self.folder, "--jobs", "8", "-i", self.path("list.txt"))
        self.assertEqual(done.returncode, 7, done.stderr)
        for path in gone:
            said = ("%s: the server answered HTTP 404 Not Found (-404)" % url(path)).encode()
            self.assertEqual(done.stderr.count(said), 1, done.stderr)

    def test_texts_from_a_server_are_escaped(self):
        server = ScriptedServer(b"HTTP/1.0 500 \x1b[2J\x1b]0;owned\x07 \x9b1m\r\n\r\n")
        try:
            done = run("fetch", "-t", "5", "-d", self.folder, server.url())
        finally:
            server.close()
        self.assertEqual(done.returncode, 7, done.stderr)
        self.assertIn(b"\\x1B[2J\\x1B]0;owned\\x07", done.stderr)
        for byte in [b"\x1b", b"\x07", b"\x9b"]:
            self.assertNotIn(byte, done.stderr)


class TlsFailures(FolderTest):
    def test_each_certificate_fault_in_plain_words(self):
        self.posix_only("Schannel trusts the system's stores only")
        cases = [("OTHER_PORT", b"TLS: certificate for another host (-2146762481)"),
                 ("EXPIRED_PORT", b"TLS: certificate expired or not yet valid (-2146762495)"),
                 ("STRANGER_PORT", b"TLS: certificate not trusted (-2146762487)"),
                 ("OLD_PORT", b"TLS: the server speaks only protocol versions older than TLS 1.2 (-2146893054)")]
        for port, said in cases:
            with self.subTest(port):
                done = run("fetch", "-t", "5", "-d", self.folder, "--cacert", TLS["CA_FILE"],
                           "https://localhost:%s/hello.txt" % TLS[port])
                self.assertEqual(done.returncode, 6, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertEqual(os.listdir(self.folder), [])


class Outputs(FolderTest):
    def test_dash_writes_the_body_to_standard_output(self):
        done = run("fetch", "-o", "-", url("/large.bin"), cwd=self.folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, served("/large.bin"))
        self.assertEqual(os.listdir(self.folder), [], "the relayed file is gone")

    def test_a_failure_writes_nothing_to_standard_output(self):
        done = run("fetch", "-o", "-", url("/missing.html"), cwd=self.folder)
        self.assertEqual(done.returncode, 7)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_symbolic_link_is_followed_to_its_target(self):
        self.posix_only("Wine makes no POSIX symbolic links")
        target = self.path("target.html")
        with open(target, "wb") as f:
            f.write(b"old")
        os.symlink("target.html", self.path("link.html"))
        done = run("fetch", "-d", self.folder, "-o", "link.html", url("/page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.islink(self.path("link.html")), "the link stays a link")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), served("/page.html"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["link.html", "target.html"])

    def test_a_link_bearing_the_urls_name_is_followed(self):
        self.posix_only("Wine makes no POSIX symbolic links")
        os.mkdir(self.path("elsewhere"))
        os.symlink(os.path.join("elsewhere", "kept.html"), self.path("page.html"))
        done = run("fetch", "-d", self.folder, url("/page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.islink(self.path("page.html")))
        with open(self.path("elsewhere/kept.html"), "rb") as f:
            self.assertEqual(f.read(), served("/page.html"))

    def test_a_fifo_and_a_device_are_written_through(self):
        self.posix_only("no FIFO or /dev/null in a Windows program's file system")
        fifo = self.path("pipe")
        os.mkfifo(fifo)
        received = []

        def read_all():
            with open(fifo, "rb") as f:
                received.append(f.read())

        reader = threading.Thread(target=read_all, daemon=True)
        reader.start()
        done = run("fetch", "-d", self.folder, "-o", "pipe", url("/page.html"))
        reader.join(timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO is still a FIFO")
        self.assertEqual(received, [served("/page.html")])
        # Only a program that wrote through the FIFO is let near the machine's own /dev/null.
        done = run("fetch", "-d", self.folder, "-o", "/dev/null", url("/page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        self.assertEqual(os.listdir(self.folder), ["pipe"])

    def test_a_folder_is_refused(self):
        os.mkdir(self.path("sub"))
        done = run("fetch", "-d", self.folder, "-o", "sub", url("/page.html"))
        self.assertEqual(done.returncode, 3)
        self.assertIn(b"is a folder", done.stderr)
        self.assertEqual(os.listdir(self.folder), ["sub"])

    def test_cacert_trusts_an_authority_for_the_run(self):
        self.posix_only("Schannel trusts the system's stores only")
        done = run("fetch", "-d", self.folder, "--cacert", PEER["NGINX_CA_FILE"], tls_url("/index.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.listdir(self.folder), ["index.html"])
        done = run("fetch", "-d", self.folder, "--cacert", self.path("none.pem"), tls_url("/index.html"))
        self.assertEqual(done.returncode, 3)


class Redirects(FolderTest):
    def test_location_follows_and_keeps_the_first_name(self):
        log = self.path("job.log")
        done = run("fetch", "-d", self.folder, "-L", "-l", log, url("/moved"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.folder)), ["job.log", "moved"])
        with open(self.path("moved"), "rb") as f:
            self.assertEqual(f.read(), served("/page.html"))
        with open(log, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual([l.split(b" ")[2] for l in lines if l], [b"start", b"end", b"start", b"end"],
                         "each hop's report is kept")
        self.assertIn(b"end -302 http://", lines[1])

    def test_location_over_tls(self):
        self.posix_only("Schannel trusts the system's stores only")
        done = run("fetch", "-d", self.folder, "--location", "--cacert", PEER["NGINX_CA_FILE"],
                   tls_url("/moved", "127.0.0.1"))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("moved"), "rb") as f:
            self.assertEqual(f.read(), served("/page.html"))

    def test_never_from_https_to_http(self):
        self.posix_only("Schannel trusts the system's stores only")
        plain = ScriptedServer(OK_REPLY)
        secure = ScriptedServer(b"HTTP/1.0 302 Found\r\nLocation: %s\r\n\r\n" % plain.url().encode(), tls=True)
        try:
            done = run("fetch", "-d", self.folder, "-L", "--cacert", PEER["NGINX_CA_FILE"],
                       secure.url("/a.txt", "https"))
        finally:
            secure.close()
            plain.close()
        self.assertEqual(done.returncode, 7, done.stderr)
        self.assertIn(b"from https:// to http://", done.stderr)
        self.assertEqual(plain.request, b"")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_loop_ends_after_a_few_hops(self):
        server = ScriptedServer(b"HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n")
        try:
            done = run("fetch", "-d", self.folder, "-L", server.url())
        finally:
            server.close()
        self.assertEqual(done.returncode, 7)
        self.assertIn(b"more than 5 redirects", done.stderr)


class Interrupt(FolderTest):
    def test_ctrl_c_leaves_nothing_behind(self):
        self.posix_only("a POSIX signal does not reach a Windows program as Ctrl-C")
        body = b"x" * (256 * 1024)
        server = ScriptedServer(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body,
                                pieces=256, pause=0.02)
        try:
            process = subprocess.Popen([PROGRAM, "fetch", "-t", "10", server.url("/slow.bin")], cwd=self.folder,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=CLEAN_ENV)
            deadline = time.time() + 10
            while not os.listdir(self.folder) and time.time() < deadline:
                time.sleep(0.02)
            self.assertTrue(os.listdir(self.folder), "the download had begun")
            time.sleep(0.3)
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=20)
        finally:
            server.close()
        self.assertEqual(process.returncode, 130, err)
        self.assertIn(b"interrupted", err)
        self.assertEqual(os.listdir(self.folder), [], "no partial body, no temporary file, no log")


class Progress(FolderTest):
    def check_line(self, columns):
        self.posix_only("no pseudo-terminal is a Windows console")
        output, status = run_on_terminal("fetch", "-t", "5", url("/large.bin"), columns=columns, cwd=self.folder)
        self.assertEqual(status, 0, output)
        text = output.replace(b"\r\n", b"\n")
        pieces = [p for p in text.replace(b"\r", b"\n").split(b"\n") if p.strip()]
        self.assertTrue(pieces, output)
        for piece in pieces:
            self.assertLessEqual(len(piece), columns, piece)
        self.assertNotIn(b"\x1b", output, "no escapes: a console without them shows the same")
        self.assertEqual(text.count(b"\n"), 1, "only the summary line moves down")
        self.assertTrue(text.endswith(b"saved large.bin (16777216 bytes)\n"), text[-200:])
        return pieces

    def test_a_narrow_terminal(self):
        pieces = self.check_line(40)
        self.assertTrue(any(b"100%" in p for p in pieces), pieces)

    def test_a_wide_terminal_shows_the_bar(self):
        pieces = self.check_line(120)
        self.assertTrue(any(b"100%" in p and b"[" + b"=" * 10 in p for p in pieces), pieces)
        self.assertTrue(any(b"16.0 MB / 16.0 MB" in p for p in pieces), pieces)
        self.assertLess(len(pieces), 60, "at most about ten redraws a second")

    def test_a_resize_redraws_the_line_at_the_new_width(self):
        self.posix_only("no pseudo-terminal is a Windows console")
        body = b"z" * 400000
        server = ScriptedServer(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body,
                                pieces=40, pause=0.05)
        try:
            output, status = run_on_terminal("fetch", "-t", "5", server.url("/resized.bin"), columns=120,
                                             cwd=self.folder, resize_to=40)
        finally:
            server.close()
        self.assertEqual(status, 0, output)
        pieces = [p for p in output.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n") if p.strip()]
        self.assertGreater(max(len(p) for p in pieces), 40, "drawn at 120 columns first")
        self.assertLessEqual(len(pieces[-2]), 40, pieces[-2])
        self.assertIn(b"100%", pieces[-2])

    def test_a_length_unknown_shows_bytes_and_rate(self):
        self.posix_only("no pseudo-terminal is a Windows console")
        server = ScriptedServer(b"HTTP/1.0 200 OK\r\n\r\n" + b"y" * 200000, pieces=20, pause=0.02)
        try:
            output, status = run_on_terminal("fetch", "-t", "5", server.url("/open.bin"), columns=60,
                                             cwd=self.folder)
        finally:
            server.close()
        self.assertEqual(status, 0, output)
        self.assertIn(b"/s", output)
        self.assertNotIn(b"%", output)
        self.assertIn(b"saved open.bin (200000 bytes)", output)

    def test_ftp_does_not_take_the_first_block_for_the_total(self):
        self.posix_only("no pseudo-terminal is a Windows console")
        ftp = "ftp://%s:%s@127.0.0.1:%s/pub/c.bin" % (FTP["USER"], FTP["PASSWORD"], FTP["PORT"])
        output, status = run_on_terminal("fetch", "-t", "5", ftp, columns=80, cwd=self.folder)
        self.assertEqual(status, 0, output)
        self.assertNotIn(b"%", output)
        self.assertIn(b"saved c.bin (16384 bytes)", output)

    def test_quiet_says_nothing(self):
        self.posix_only("no pseudo-terminal is a Windows console")
        output, status = run_on_terminal("fetch", "-q", "-t", "5", url("/page.html"), cwd=self.folder)
        self.assertEqual(status, 0, output)
        self.assertEqual(output, b"")


class EnvironmentProxies(FolderTest):
    def proxy(self, password=None):
        return "http://%s:%s@127.0.0.1:%s/" % (PROXY["TINYPROXY_USER"], password or PROXY["TINYPROXY_PASSWORD"],
                                               PROXY["TINYPROXY_PORT"])

    def fetch(self, extra_env, *args):
        env = dict(CLEAN_ENV, **extra_env)
        return run("fetch", "-t", "5", "-d", self.folder, *args, env=env)

    def test_http_proxy_is_used(self):
        done = self.fetch({"http_proxy": self.proxy()}, url("/page.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        done = self.fetch({"http_proxy": self.proxy("wrong")}, url("/page.html"))
        self.assertEqual(done.returncode, 7, "the proxy refused the wrong password: it was asked")
        self.assertIn(b"HTTP 401", done.stderr)

    def test_which_variables_count(self):
        bad = self.proxy("wrong")
        cases = [
            ("upper-case HTTP_PROXY is not read for http://", {"HTTP_PROXY": bad}, [], 0),
            ("all_proxy is", {"all_proxy": bad}, [], 7),
            ("no_proxy names the host", {"http_proxy": bad, "no_proxy": "example.com, 127.0.0.1"}, [], 0),
            ("no_proxy star", {"http_proxy": bad, "NO_PROXY": "*"}, [], 0),
            ("no_proxy range", {"http_proxy": bad, "no_proxy": "10.0.0.0/8, 127.0.0.0/8"}, [], 0),
            ("no_proxy other range", {"http_proxy": bad, "no_proxy": "127.1.0.0/16"}, [], 7),
            ("no_proxy another host", {"http_proxy": bad, "no_proxy": "127.0.0.10,.example.org"}, [], 7),
            ("-p wins", {"http_proxy": "http://127.0.0.1:1/"},
             ["-p", "127.0.0.1:%s" % PROXY["TINYPROXY_PORT"],
              "-P", "%s:%s" % (PROXY["TINYPROXY_USER"], PROXY["TINYPROXY_PASSWORD"])], 0),
            ("https_proxy is not for http://", {"https_proxy": bad}, [], 0),
        ]
        if RUNNER:  # Windows reads environment names without regard to case
            cases = [c for c in cases if "HTTP_PROXY" not in c[1]]
        for name, env, args, status in cases:
            with self.subTest(name):
                done = self.fetch(env, *args, url("/page.html"))
                self.assertEqual(done.returncode, status, done.stderr)

    def test_https_proxy_tunnels(self):
        self.posix_only("Schannel trusts the system's stores only")
        done = self.fetch({"https_proxy": self.proxy()}, "--cacert", PEER["NGINX_CA_FILE"], tls_url("/index.html"))
        self.assertEqual(done.returncode, 0, done.stderr)
        done = self.fetch({"HTTPS_PROXY": "http://127.0.0.1:1"}, "--cacert", PEER["NGINX_CA_FILE"],
                          tls_url("/index.html"))
        self.assertEqual(done.returncode, 5, "the dead proxy was tried")

    def test_a_proxy_kind_the_library_cannot_speak_is_refused(self):
        done = self.fetch({"http_proxy": "socks5://127.0.0.1:1080"}, url("/page.html"))
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"not an http:// proxy", done.stderr)


def read_env(state, name):
    with open(os.path.join(state, name + ".env")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    state = sys.argv.pop(1)
    if len(sys.argv) > 1 and os.path.isfile(sys.argv[1]):
        RUNNER = [os.path.abspath(sys.argv.pop(1))]
    PEER = read_env(state, "nginx")
    PROXY = read_env(state, "tinyproxy")
    FTP = read_env(state, "pyftpdlib")
    TLS = read_env(state, "nginx_tls")
    unittest.main()
