"""`openssl s_server` instances, one per certificate case and TLS version, in STATE/tls_certs/.

Every certificate comes from the throw-away root of test_pki.py (or, for the unknown root, from a
root nobody trusts). Each server echoes what it receives into its own log, so a test sees whether
a request reached it. For each case the port is <CASE>_TLS12 and <CASE>_TLS13, the log
LOG_<CASE>_TLS12 and LOG_<CASE>_TLS13, and curl's verdict (curl on OpenSSL at its default
security level, trusting the same root) for each host name the case is tried with is
CURL_<CASE>_<TLS12|TLS13>_<host with every character but letters and digits as _>:
"accept" or "refuse".

Renegotiation (tls_renegotiate_server.c, built here): RENEGOTIATE_<CASE> is a TLS 1.2 server
that presents the GOOD certificate, takes a request, renegotiates with the certificate of CASE
(GOOD, EXPIRED, UNKNOWN_ROOT) and only then answers; its steps go to RENEGOTIATE_LOG_<CASE>, and
curl's verdict on the answer to CURL_RENEGOTIATE_<CASE>.

CLIENT_AUTH_EXPIRED is a TLS 1.2 server with the EXPIRED certificate that asks for a client
certificate; its log (LOG_CLIENT_AUTH_EXPIRED) shows any client certificate and alert it got.
"""
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
import test_pki  # noqa: E402

NAME = "tls_certs"
LOCAL = "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth"
CA_EXT = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign"

# case: (certificate, chain sent behind it or None, host names it is tried with)
CASES = {
    "GOOD": ("good", None, ["localhost", "localhost."]),
    "EXPIRED": ("expired", None, ["localhost"]),
    "NOT_YET_VALID": ("notyet", None, ["localhost"]),
    "OTHER_HOST": ("otherhost", None, ["localhost"]),
    "UNKNOWN_ROOT": ("stranger", None, ["localhost"]),
    "NO_INTERMEDIATE": ("byinter", None, ["localhost"]),
    "WITH_INTERMEDIATE": ("byinter", "inter", ["localhost"]),
    "WILDCARD": ("wildcard", None, ["www.wild.test", "wild.test", "a.b.wild.test"]),
    "PARTIAL_WILDCARD": ("partial", None, ["www.wild.test"]),
    "TOP_WILDCARD": ("topwild", None, ["wild.test"]),
    "CLIENT_AUTH_ONLY": ("clientonly", None, ["localhost"]),
    "RSA1024": ("rsa1024", None, ["localhost"]),
    "SHA1": ("sha1", None, ["localhost"]),
    "MD5": ("md5", None, ["localhost"]),
    "WEAK_INTERMEDIATE": ("byweak", "weakinter", ["localhost"]),
    "SHA1_INTERMEDIATE": ("bysha1inter", "sha1inter", ["localhost"]),
    "CN_ONLY": ("cnonly", None, ["localhost"]),
    "TWO_CN": ("twocn", None, ["localhost"]),
    "IP_ONLY_SAN": ("iponly", None, ["localhost"]),
}
VERSIONS = {"TLS12": "-tls1_2", "TLS13": "-tls1_3"}
RENEGOTIATIONS = ["GOOD", "EXPIRED", "UNKNOWN_ROOT"]


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def issue(folder, name, ca, subject, extensions, bits=2048, md="sha256", dates=None):
    """A certificate for a new RSA key of bits, signed by ca with md (dates: start, end)."""
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write(("" if "CA:TRUE" in extensions else "basicConstraints=CA:FALSE\n") + extensions + "\n")
    openssl(folder, "req", "-newkey", f"rsa:{bits}", "-nodes", "-subj", subject,
            "-keyout", name + ".key", "-out", name + ".csr")
    if dates is None:
        openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-CAcreateserial", "-days", "30", "-" + md, "-extfile", name + ".ext", "-out", name + ".pem")
        return
    config = os.path.join(folder, name + ".cnf")
    with open(config, "w") as f:
        f.write(f"[ca]\ndefault_ca=c\n[c]\ndatabase={folder}/{name}.db\nnew_certs_dir={folder}\n"
                f"serial={folder}/{name}.serial\ndefault_md={md}\npolicy=p\nunique_subject=no\n"
                "[p]\ncommonName=supplied\norganizationName=optional\n")
    open(os.path.join(folder, name + ".db"), "w").close()
    with open(os.path.join(folder, name + ".serial"), "w") as f:
        f.write("2000\n")
    openssl(folder, "ca", "-batch", "-config", config, "-in", name + ".csr", "-cert", ca + ".pem",
            "-keyfile", ca + ".key", "-startdate", dates[0], "-enddate", dates[1],
            "-extfile", name + ".ext", "-notext", "-out", name + ".pem")


def make_certificates(folder, pki):
    for part in ("ca.pem", "ca.key", "stranger.pem", "stranger.key"):
        with open(os.path.join(pki, part), "rb") as src, open(os.path.join(folder, part), "wb") as dst:
            dst.write(src.read())
    local = "/O=Tarvel Fixtures/CN=localhost"
    issue(folder, "good", "ca", local, LOCAL)
    issue(folder, "expired", "ca", local, LOCAL, dates=("20200101000000Z", "20201231000000Z"))
    issue(folder, "notyet", "ca", local, LOCAL, dates=("20990101000000Z", "20991231000000Z"))
    issue(folder, "otherhost", "ca", "/CN=other.invalid",
          "subjectAltName=DNS:other.invalid\nextendedKeyUsage=serverAuth")
    issue(folder, "inter", "ca", "/O=Tarvel Fixtures/CN=Tarvel Test Intermediate", CA_EXT)
    issue(folder, "byinter", "inter", local, LOCAL)
    issue(folder, "wildcard", "ca", "/CN=*.wild.test",
          "subjectAltName=DNS:*.wild.test\nextendedKeyUsage=serverAuth")
    issue(folder, "partial", "ca", "/CN=w*.wild.test",
          "subjectAltName=DNS:w*.wild.test\nextendedKeyUsage=serverAuth")
    issue(folder, "topwild", "ca", "/CN=*.test", "subjectAltName=DNS:*.test\nextendedKeyUsage=serverAuth")
    issue(folder, "clientonly", "ca", local, "subjectAltName=DNS:localhost\nextendedKeyUsage=clientAuth")
    issue(folder, "rsa1024", "ca", local, LOCAL, bits=1024)
    issue(folder, "sha1", "ca", local, LOCAL, md="sha1")
    issue(folder, "md5", "ca", local, LOCAL, md="md5")
    issue(folder, "weakinter", "ca", "/CN=Tarvel Weak Intermediate", CA_EXT, bits=1024)
    issue(folder, "byweak", "weakinter", local, LOCAL)
    issue(folder, "sha1inter", "ca", "/CN=Tarvel SHA-1 Intermediate", CA_EXT, md="sha1")
    issue(folder, "bysha1inter", "sha1inter", local, LOCAL)
    issue(folder, "cnonly", "ca", local, "extendedKeyUsage=serverAuth")
    issue(folder, "twocn", "ca", "/CN=localhost/CN=evil.example", "extendedKeyUsage=serverAuth")
    issue(folder, "iponly", "ca", local, "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth")


def serve(state, folder, key, certificate, chain, version):
    port = fixture.free_port()
    name = f"{key}_{version}"
    log = os.path.join(folder, name.lower() + ".log")
    options = ["-cert_chain", chain + ".pem"] if chain else []
    # Weak certificates must load into the server; judging them is the client's part.
    command = (f"sleep {fixture.LIFETIME_SECONDS} | exec openssl s_server -accept 127.0.0.1:{port} "
               f"-cert {certificate}.pem -key {certificate}.key {' '.join(options)} {VERSIONS[version]} "
               f"-cipher DEFAULT:@SECLEVEL=0 -quiet > {log} 2>&1")
    process = fixture.spawn(state, f"{NAME}/{name.lower()}", ["sh", "-c", command], cwd=folder)
    return name, port, log, process


def serve_client_auth(state, folder):
    """TLS 1.2 with the expired certificate, asking for a client certificate: its log shows whether
    one came (the verify lines name its subject) and the alert the client ended with."""
    port = fixture.free_port()
    log = os.path.join(folder, "client_auth_expired.log")
    command = (f"sleep {fixture.LIFETIME_SECONDS} | exec openssl s_server -accept 127.0.0.1:{port} "
               f"-cert expired.pem -key expired.key -tls1_2 -verify 1 -verifyCAfile ca.pem > {log} 2>&1")
    process = fixture.spawn(state, f"{NAME}/client_auth_expired", ["sh", "-c", command], cwd=folder)
    return port, log, process


def build_renegotiation_server(folder):
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls_renegotiate_server.c")
    program = os.path.join(folder, "tls_renegotiate_server")
    subprocess.run(["cc", "-O1", "-o", program, source, "-lssl", "-lcrypto"], check=True)
    return program


def serve_renegotiation(state, folder, program, case):
    port = fixture.free_port()
    log = os.path.join(folder, f"renegotiate_{case.lower()}.log")
    open(log, "w").close()
    certificate = CASES[case][0]
    argv = [program, str(port), "good.pem", "good.key", f"{certificate}.pem", f"{certificate}.key", log]
    process = fixture.spawn(state, f"{NAME}/renegotiate_{case.lower()}", argv, cwd=folder)
    return case, port, log, process


def curl_answer(folder, port):
    # The server answers, so curl ends by itself; the bound only stops a server that hangs.
    argv = ["curl", "-s", "-o", "/dev/null", "--max-time", "60", "--cacert", os.path.join(folder, "ca.pem"),
            f"https://localhost:{port}/curl"]
    return "accept" if subprocess.run(argv).returncode == 0 else "refuse"


def host_key(host):
    return re.sub(r"[^A-Za-z0-9]", "_", host)


def curl_verdict(folder, port, host, log):
    """curl, trusting the fixture's root: "accept" once its request reaches the server's echo (the
    server never answers, so curl would wait), "refuse" when curl ends without having sent it.
    Only these two tell the verdict: however slowly a busy machine runs curl, neither is a guess."""
    path = f"/curl-{host_key(host)}"
    argv = ["curl", "-s", "-o", "/dev/null", "--max-time", "60", "--cacert", os.path.join(folder, "ca.pem"),
            "--resolve", f"{host}:{port}:127.0.0.1", f"https://{host}:{port}{path}"]
    curl = subprocess.Popen(argv)
    try:
        while True:
            ended = curl.poll() is not None
            with open(log, "rb") as f:
                if f"GET {path} ".encode() in f.read():
                    return "accept"
            if ended:
                if curl.returncode == 28:
                    raise RuntimeError(f"curl neither sent its request to {host}:{port} nor refused the server in 60 s")
                return "refuse"
            time.sleep(0.02)
    finally:
        if curl.poll() is None:
            curl.kill()
        curl.wait()


def curl_verdicts(folder, servers):
    """curl's verdict for each case's host names. A server serves one connection at a time, so its
    host names are tried one after the other; the servers all at once."""
    verdicts = {}

    def try_hosts(name, port, log):
        case = name.rsplit("_", 1)[0]
        for host in CASES[case][2]:
            verdicts[f"CURL_{name}_{host_key(host)}"] = curl_verdict(folder, port, host, log)

    threads = [threading.Thread(target=try_hosts, args=(name, port, log)) for name, port, log, _ in servers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    missing = [f"{name} {host}" for name, _, _, _ in servers for host in CASES[name.rsplit("_", 1)[0]][2]
               if f"CURL_{name}_{host_key(host)}" not in verdicts]
    if missing:
        sys.exit(f"no verdict of curl for {', '.join(missing)}")
    return verdicts


def start(state):
    folder = fixture.server_dir(state, NAME)
    pki = test_pki.shared_folder(state)
    test_pki.make_pki(pki)
    if not os.path.exists(os.path.join(folder, "done")):
        make_certificates(folder, pki)
        open(os.path.join(folder, "done"), "w").close()
    servers = [serve(state, folder, key, certificate, chain, version)
               for key, (certificate, chain, _) in CASES.items() for version in VERSIONS]
    program = build_renegotiation_server(folder)
    renegotiations = [serve_renegotiation(state, folder, program, case) for case in RENEGOTIATIONS]
    client_auth = serve_client_auth(state, folder)
    for _, port, _, process in servers + renegotiations + [(None, *client_auth)]:
        fixture.wait_for_port(port, process)
    values = {"CA_FILE": os.path.join(folder, "ca.pem"), "CLIENT_AUTH_EXPIRED": client_auth[0],
              "LOG_CLIENT_AUTH_EXPIRED": client_auth[1]}
    for name, port, log, _ in servers:
        values[name] = port
        values["LOG_" + name] = log
    # curl's requests go into the logs too; the tests look for their own.
    values.update(curl_verdicts(folder, servers))
    for case, port, log, _ in renegotiations:
        values[f"RENEGOTIATE_{case}"] = port
        values[f"RENEGOTIATE_LOG_{case}"] = log
        values[f"CURL_RENEGOTIATE_{case}"] = curl_answer(folder, port)
    fixture.write_env(state, NAME, values)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] in ("start", "stop"):
        fixture.stop_all(sys.argv[2], NAME)  # a second start replaces the servers of the first
    fixture.main(start, NAME)
