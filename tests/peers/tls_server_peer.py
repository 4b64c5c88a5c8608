"""TLS servers: `openssl s_server` instances on free loopback ports, with a throw-away CA.

Files in STATE_DIR/tls_server/ (their paths are in tls_server.env too):
  ca.pem                  the test CA (trust it with SSL_CERT_FILE); ca.key its key
  server.pem, server.key  for localhost and 127.0.0.1, issued by the CA
  expired.pem             the same names, valid only in 2020
  other-host.pem          for other.example only
  unknown-ca.pem          a second CA that nobody trusts; unknown-root.pem is issued by it
  client.pem, client.key  a client certificate "Tarvel Test Client", issued by the CA
  my-store/               a "MY" store folder (TARVEL_MY_STORE) holding the client pair

Servers (the .env key is the port):
  TLS13_PORT        TLS 1.3, -www (answers GET / with a status page, then close notify);
                    sends the CA with its certificate
  TLS12_PORT        TLS 1.2 only, ECDHE-ECDSA-AES128-GCM-SHA256, -www
  TLS10_PORT        TLS 1.0 only
  EXPIRED_PORT, OTHER_HOST_PORT, UNKNOWN_ROOT_PORT   -www with the certificate the name says
  CLIENT_AUTH_PORT  -www, requires a client certificate issued by the CA
  REV_PORT          -rev: echoes each line reversed; answers close notify with close notify
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402

NAME = "tls_server"

SERVER_EXT = """[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = {usage}
subjectAltName = {names}
"""

CA_CONFIG = """[ca]
default_ca = test_ca
[test_ca]
dir = {folder}
database = {folder}/index.txt
new_certs_dir = {folder}/issued
serial = {folder}/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
"""


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name, subject):
    openssl(folder, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "30", "-subj", "/CN=" + subject,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_request(folder, name, subject):
    openssl(folder, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + subject)


def write_ext(folder, name, usage, names):
    path = os.path.join(folder, name + ".ext")
    with open(path, "w") as f:
        f.write(SERVER_EXT.format(usage=usage, names=names))
    return path


def issue(folder, name, subject, ca, usage="serverAuth", names="DNS:localhost, IP:127.0.0.1"):
    make_request(folder, name, subject)
    ext = write_ext(folder, name, usage, names)
    openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-CAcreateserial", "-days", "30", "-sha256", "-extfile", ext, "-extensions", "leaf",
            "-out", name + ".pem")


def issue_expired(folder, name, ca):
    """`openssl x509` cannot date a certificate in the past; `openssl ca` can."""
    make_request(folder, name, "localhost")
    ext = write_ext(folder, name, "serverAuth", "DNS:localhost, IP:127.0.0.1")
    os.makedirs(os.path.join(folder, "issued"), exist_ok=True)
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("1000\n")
    config = os.path.join(folder, "ca.cnf")
    with open(config, "w") as f:
        f.write(CA_CONFIG.format(folder=folder))
    openssl(folder, "ca", "-batch", "-notext", "-config", config, "-cert", ca + ".pem", "-keyfile", ca + ".key",
            "-startdate", "20200101000000Z", "-enddate", "20201231000000Z", "-extfile", ext,
            "-extensions", "leaf", "-in", name + ".csr", "-out", name + ".pem")


def make_files(folder):
    make_ca(folder, "ca", "Tarvel Test CA")
    issue(folder, "server", "localhost", "ca")
    issue_expired(folder, "expired", "ca")
    issue(folder, "other-host", "other.example", "ca", names="DNS:other.example")
    make_ca(folder, "unknown-ca", "Tarvel Unknown CA")
    issue(folder, "unknown-root", "localhost", "unknown-ca")
    issue(folder, "client", "Tarvel Test Client", "ca", usage="clientAuth", names="DNS:client.example")
    store = os.path.join(folder, "my-store")
    os.makedirs(store, exist_ok=True)
    for part in ("client.pem", "client.key"):
        shutil.copy(os.path.join(folder, part), os.path.join(store, part))


def serve(state, folder, key, cert, *options):
    port = fixture.free_port()
    argv = ["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", cert + ".pem", "-key", cert + ".key",
            "-quiet", *options]
    process = fixture.spawn(state, f"{NAME}/{key.lower()}", argv, cwd=folder)
    return key, port, process


def start(state):
    folder = fixture.server_dir(state, NAME)
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    make_files(folder)
    servers = [
        serve(state, folder, "TLS13_PORT", "server", "-tls1_3", "-www", "-cert_chain", "ca.pem"),
        serve(state, folder, "TLS12_PORT", "server", "-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256", "-www"),
        serve(state, folder, "TLS10_PORT", "server", "-tls1", "-cipher", "DEFAULT@SECLEVEL=0", "-www"),
        serve(state, folder, "EXPIRED_PORT", "expired", "-www"),
        serve(state, folder, "OTHER_HOST_PORT", "other-host", "-www"),
        serve(state, folder, "UNKNOWN_ROOT_PORT", "unknown-root", "-www"),
        serve(state, folder, "CLIENT_AUTH_PORT", "server", "-Verify", "1", "-verifyCAfile", "ca.pem",
              "-verify_return_error", "-www"),
        serve(state, folder, "REV_PORT", "server", "-rev"),
    ]
    for _, port, process in servers:
        fixture.wait_for_port(port, process)
    values = {key: port for key, port, _ in servers}
    for key, file in (("CA_FILE", "ca.pem"), ("SERVER_CERT", "server.pem"), ("SERVER_KEY", "server.key"),
                      ("EXPIRED_CERT", "expired.pem"), ("OTHER_HOST_CERT", "other-host.pem"),
                      ("UNKNOWN_CA_FILE", "unknown-ca.pem"), ("UNKNOWN_ROOT_CERT", "unknown-root.pem"),
                      ("CLIENT_CERT", "client.pem"), ("CLIENT_KEY", "client.key"), ("MY_STORE", "my-store")):
        values[key] = os.path.join(folder, file)
    values["CLIENT_SUBJECT"] = "Tarvel Test Client"
    fixture.write_env(state, NAME, values)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] in ("start", "stop"):
        os.makedirs(sys.argv[2], exist_ok=True)
        fixture.stop_all(sys.argv[2], NAME)
    fixture.main(start, NAME)
