"""nginx with TLS on free loopback ports, its configuration, documents and logs in STATE/nginx_tls/.

Ports (all HTTP/1.x over TLS, certificates from the throw-away authority of test_pki.py):
  PORT           the fixture's server certificate for localhost, TLS 1.2 and 1.3
  VERIFY_PORT    the same, and a client certificate issued by the authority is required
  OTHER_PORT     a certificate for another host name
  EXPIRED_PORT   a certificate whose validity ended in 2020
  STRANGER_PORT  a certificate from a root nobody trusts
  OLD_PORT       TLS 1.0 only
Each port logs its requests ("request line|Host|TLS version|client subject|Proxy-Authorization") to
its own file, ACCESS_LOG_<PORT NAME>.
Documents: /hello.txt, /sjis.txt (Shift_JIS text), /lines.txt (many short lines), /big.bin (4 MiB).
Set NGINX_TLS_BIG_MIB to make /big.bin larger (the benchmark serves 1024 MiB).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
import test_pki  # noqa: E402

NAME = "nginx_tls"
BLOCKS = [
    # (key, certificate, protocols, extra directives)
    ("PORT", "server", "TLSv1.2 TLSv1.3", ""),
    ("VERIFY_PORT", "server", "TLSv1.2 TLSv1.3",
     "ssl_verify_client on; ssl_client_certificate {pki}/ca.pem;"),
    ("OTHER_PORT", "other", "TLSv1.2 TLSv1.3", ""),
    ("EXPIRED_PORT", "expired", "TLSv1.2 TLSv1.3", ""),
    ("STRANGER_PORT", "stranger", "TLSv1.2 TLSv1.3", ""),
    ("OLD_PORT", "server", "TLSv1", "ssl_ciphers DEFAULT:@SECLEVEL=0;"),
]


def write_documents(root):
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "hello.txt"), "wb") as f:
        f.write(b"hello over tls\r\n")
    with open(os.path.join(root, "sjis.txt"), "wb") as f:
        f.write("日本語のテキスト\r\n".encode("cp932") * 50)
    with open(os.path.join(root, "lines.txt"), "wb") as f:
        f.write(b"".join(b"line %05d\n" % i for i in range(20000)))
    mib = int(os.environ.get("NGINX_TLS_BIG_MIB", "4"))
    big = os.path.join(root, "big.bin")
    if not os.path.exists(big) or os.path.getsize(big) != mib << 20:
        block = bytes(range(256)) * 4096
        with open(big, "wb") as f:
            for _ in range(mib):
                f.write(block)


def server_block(key, port, folder, pki, certificate, protocols, extra):
    return f"""
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {pki}/{certificate}.pem;
        ssl_certificate_key {pki}/{certificate}.key;
        ssl_protocols {protocols};
        {extra.format(pki=pki)}
        access_log {folder}/access-{key.lower()}.log probe;
        root {folder}/docs;
    }}"""


def start(state):
    folder = fixture.server_dir(state, NAME)
    pki = test_pki.shared_folder(state)
    test_pki.make_pki(pki)
    write_documents(os.path.join(folder, "docs"))
    ports = {key: fixture.free_port() for key, *_ in BLOCKS}
    blocks = "".join(server_block(key, ports[key], folder, pki, cert, protocols, extra)
                     for key, cert, protocols, extra in BLOCKS)
    for key, *_ in BLOCKS:
        open(os.path.join(folder, f"access-{key.lower()}.log"), "w").close()
    config = os.path.join(folder, "nginx.conf")
    with open(config, "w") as f:
        f.write(f"""
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events {{ worker_connections 256; }}
http {{
    default_type application/octet-stream;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    log_format probe '$request|$http_host|$ssl_protocol|$ssl_client_s_dn|$http_proxy_authorization';
    sendfile on;
    keepalive_timeout 5;
    {blocks}
}}
""")
    argv = ["nginx", "-p", folder, "-c", config, "-e", os.path.join(folder, "error.log"),
            "-g", "daemon off; user root;" if os.geteuid() == 0 else "daemon off;"]
    process = fixture.spawn(state, NAME, argv)
    for port in ports.values():
        fixture.wait_for_port(port, process)
    values = {"HOST": "localhost", **{key: port for key, port in ports.items()},
              "CA_FILE": os.path.join(pki, "ca.pem"), "MY_STORE": os.path.join(pki, "my-store"),
              "CLIENT_SUBJECT": "Tarvel Test Client", "DOCS": os.path.join(folder, "docs"),
              "CLIENT_PFX": os.path.join(pki, "client.pfx"), "CLIENT_PFX_PASSWORD": test_pki.PFX_PASSWORD}
    for key, *_ in BLOCKS:
        values[f"ACCESS_LOG_{key}"] = os.path.join(folder, f"access-{key.lower()}.log")
    fixture.write_env(state, NAME, values)


if __name__ == "__main__":
    fixture.main(start, NAME)
