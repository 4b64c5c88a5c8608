"""A throw-away certificate authority for the TLS fixtures, made with the `openssl` program.

make_pki(folder) writes, once per folder (the fixtures share STATE/pki):
  ca.pem / ca.key              the trusted root (point SSL_CERT_FILE at ca.pem)
  server.pem / server.key      for localhost and 127.0.0.1, issued by the root
  other.pem / other.key        for other.invalid only, issued by the root
  expired.pem / expired.key    for localhost, issued by the root, valid only in 2020
  stranger-ca.pem, stranger.pem / stranger.key   for localhost, issued by a root nobody trusts
  my-store/tarvel-client.pem / .key               a client certificate issued by the root,
                               subject CN=Tarvel Test Client, O=Tarvel Fixtures
  client.pfx                   the same certificate and key as a PFX (password PFX_PASSWORD)
"""
import fcntl
import os
import subprocess

CLIENT_SUBJECT = "/O=Tarvel Fixtures/CN=Tarvel Test Client"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _root(folder, name, subject):
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
             "-subj", subject, "-keyout", f"{name}.key", "-out", f"{name}.pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def _leaf(folder, name, ca, subject, extensions, dates=None):
    with open(os.path.join(folder, f"{name}.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n" + extensions + "\n")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
             "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=folder)
    if dates is None:
        _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                 "-CAcreateserial", "-days", "30", "-sha256", "-extfile", f"{name}.ext",
                 "-out", f"{name}.pem", cwd=folder)
        return
    # `openssl ca` is the one command that takes a start date in the past.
    database = os.path.join(folder, f"{name}.db")
    open(database, "w").close()
    with open(os.path.join(folder, f"{name}.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=fixture\n[fixture]\n"
                f"database={database}\nnew_certs_dir={folder}\nserial={folder}/{name}.serial\n"
                "default_md=sha256\npolicy=anything\nunique_subject=no\n"
                "[anything]\ncommonName=supplied\norganizationName=optional\n")
    with open(os.path.join(folder, f"{name}.serial"), "w") as f:
        f.write("1000\n")
    _openssl("ca", "-batch", "-config", f"{name}.cnf", "-in", f"{name}.csr", "-cert", f"{ca}.pem",
             "-keyfile", f"{ca}.key", "-startdate", dates[0], "-enddate", dates[1],
             "-extfile", f"{name}.ext", "-notext", "-out", f"{name}.pem", cwd=folder)


def make_pki(folder):
    """Several fixtures share one authority; the first to come makes it, the others wait for it."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(folder, "done")):
            _make_all(folder)
        if not os.path.exists(os.path.join(folder, "client.pfx")):
            _make_pfx(folder)


# The PFX only carries the throw-away client key into the Windows store under test.
PFX_PASSWORD = "tarvel-fixture"


def _make_pfx(folder):
    """The client certificate and key as a PFX, for the "MY" store of the Windows build's prefix;
    in the algorithms every PKCS #12 reader takes."""
    _openssl("pkcs12", "-export", "-in", "client.pem", "-inkey", "client.key", "-name", "Tarvel Test Client",
             "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1",
             "-passout", "pass:" + PFX_PASSWORD, "-out", "client.pfx", cwd=folder)


def shared_folder(state):
    return os.path.join(state, "pki")


def _make_all(folder):
    server_ext = "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth"
    _root(folder, "ca", "/O=Tarvel Fixtures/CN=Tarvel Test Root")
    _leaf(folder, "server", "ca", "/O=Tarvel Fixtures/CN=localhost", server_ext)
    _leaf(folder, "other", "ca", "/O=Tarvel Fixtures/CN=other.invalid",
          "subjectAltName=DNS:other.invalid\nextendedKeyUsage=serverAuth")
    _leaf(folder, "expired", "ca", "/O=Tarvel Fixtures/CN=localhost", server_ext,
          dates=("20200101000000Z", "20201231000000Z"))
    _root(folder, "stranger-ca", "/O=Nobody Trusts/CN=Stranger Root")
    _leaf(folder, "stranger", "stranger-ca", "/O=Nobody Trusts/CN=localhost", server_ext)
    store = os.path.join(folder, "my-store")
    os.makedirs(store, exist_ok=True)
    _leaf(folder, "client", "ca", CLIENT_SUBJECT, "extendedKeyUsage=clientAuth")
    for suffix in ("pem", "key"):
        with open(os.path.join(folder, f"client.{suffix}"), "rb") as src, \
                open(os.path.join(store, f"tarvel-client.{suffix}"), "wb") as dst:
            dst.write(src.read())
    open(os.path.join(folder, "done"), "w").close()
