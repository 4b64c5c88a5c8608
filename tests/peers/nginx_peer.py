"""nginx on a free loopback port with its own configuration, pid, temporary paths and document
root under STATE/nginx/, for the HTTP, fetch and TLS tests. The documents are made here:

  page.html            a small ASCII page
  index.html           the root's index; dir/index.html a folder's
  a b.html             a name with a blank
  sjis.html            a Shift_JIS page; its UTF-8 form is NGINX_SJIS_UTF8 (outside the root)
  large.bin            NGINX_LARGE_SIZE pseudo-random bytes
  private/secret.txt   behind Basic authentication (NGINX_AUTH_USER, NGINX_AUTH_PASSWORD)
  /moved               a 302 to /page.html

Its access log (NGINX_ACCESS_LOG) gives each request's connection number first, so that a test
can count the connections its jobs made.

A second server on NGINX_TLS_PORT serves the same root over TLS with a certificate for
127.0.0.1 and localhost, signed by the fixture's own authority NGINX_CA_FILE.
"""
import base64
import hashlib
import os
import random
import secrets
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402

NAME = "nginx"
LARGE_SIZE = 16 * 1024 * 1024
SJIS_TEXT = ("<html><head><title>日本語のページ</title></head><body>\n"
             "<p>これは Shift_JIS で書かれたページです。漢字、ひらがな、カタカナ、ｶﾀｶﾅ、①②③。</p>\n"
             "<p>表示、ソフト、能力、予定：二バイト目が 0x5C の文字。</p>\n"
             "</body></html>\n")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_documents(folder, root, user, password):
    write(os.path.join(root, "page.html"), b"<html><body>page</body></html>\n")
    write(os.path.join(root, "index.html"), b"<html><body>root index</body></html>\n")
    write(os.path.join(root, "dir", "index.html"), b"<html><body>dir index</body></html>\n")
    write(os.path.join(root, "a b.html"), b"<html><body>a blank in the name</body></html>\n")
    write(os.path.join(root, "sjis.html"), SJIS_TEXT.encode("cp932"))
    write(os.path.join(folder, "expected", "sjis.utf8"), SJIS_TEXT.encode("utf-8"))
    write(os.path.join(root, "private", "secret.txt"), b"the secret\n")
    write(os.path.join(root, "large.bin"), random.Random(20240102).randbytes(LARGE_SIZE))
    salt = secrets.token_bytes(8)
    digest = hashlib.sha1(password.encode() + salt).digest()
    write(os.path.join(folder, "htpasswd"),
          f"{user}:{{SSHA}}{base64.b64encode(digest + salt).decode()}\n".encode())


def make_certificates(folder):
    """A certificate authority of the fixture's own and a server certificate it signed."""
    tls = os.path.join(folder, "tls")
    os.makedirs(tls, exist_ok=True)
    ca_key, ca_cert = os.path.join(tls, "ca.key"), os.path.join(tls, "ca.pem")
    key, request, cert = (os.path.join(tls, n) for n in ("server.key", "server.csr", "server.pem"))
    extensions = os.path.join(tls, "server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
    steps = [
        ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
         "-subj", "/CN=Tarvel test authority", "-keyout", ca_key, "-out", ca_cert],
        ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request],
        ["x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
         "-extfile", extensions, "-out", cert],
    ]
    for step in steps:
        subprocess.run(["openssl", *step], check=True, capture_output=True)
    return ca_cert, cert, key


def write_config(folder, root, port, tls_port, cert, key):
    temp = os.path.join(folder, "temp")
    os.makedirs(temp, exist_ok=True)
    user = "user root;\n" if os.geteuid() == 0 else ""
    paths = "".join(f"  {kind}_temp_path {os.path.join(temp, kind)};\n"
                    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    config = f"""daemon off;
{user}worker_processes 2;
pid {os.path.join(folder, "nginx.pid")};
error_log {os.path.join(folder, "error.log")} info;
events {{ worker_connections 512; }}
http {{
  log_format connections '$connection $connection_requests $status "$request"';
  access_log {os.path.join(folder, "access.log")} connections;
{paths}  types {{ text/html html; text/plain txt; application/octet-stream bin; }}
  default_type application/octet-stream;
  sendfile on;
  root {root};
  server {{
    listen 127.0.0.1:{port};
    location = /moved {{ return 302 http://127.0.0.1:{port}/page.html; }}
    location /private/ {{ auth_basic "Tarvel"; auth_basic_user_file {os.path.join(folder, "htpasswd")}; }}
  }}
  server {{
    listen 127.0.0.1:{tls_port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /moved {{ return 302 https://127.0.0.1:{tls_port}/page.html; }}
    location /private/ {{ auth_basic "Tarvel"; auth_basic_user_file {os.path.join(folder, "htpasswd")}; }}
  }}
}}
"""
    path = os.path.join(folder, "nginx.conf")
    with open(path, "w") as f:
        f.write(config)
    return path


def start(state):
    state = os.path.abspath(state)
    folder = fixture.server_dir(state, NAME)
    root = os.path.join(folder, "root")
    user, password = "tarvel", secrets.token_hex(8)
    make_documents(folder, root, user, password)
    ca_cert, cert, key = make_certificates(folder)
    port, tls_port = fixture.free_port(), fixture.free_port()
    while tls_port == port:
        tls_port = fixture.free_port()
    config = write_config(folder, root, port, tls_port, cert, key)
    process = fixture.spawn(state, NAME, ["nginx", "-p", folder, "-e", os.path.join(folder, "error.log"),
                                          "-c", config])
    fixture.wait_for_port(port, process)
    fixture.wait_for_port(tls_port, process)
    fixture.write_env(state, NAME, {
        "NGINX_PORT": port, "NGINX_TLS_PORT": tls_port, "NGINX_ROOT": root, "NGINX_CA_FILE": ca_cert,
        "NGINX_AUTH_USER": user, "NGINX_AUTH_PASSWORD": password,
        "NGINX_SJIS_UTF8": os.path.join(folder, "expected", "sjis.utf8"), "NGINX_LARGE_SIZE": LARGE_SIZE,
        "NGINX_ACCESS_LOG": os.path.join(folder, "access.log"),
    })


if __name__ == "__main__":
    fixture.main(start, NAME)
