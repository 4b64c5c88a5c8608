"""tinyproxy on a free loopback port with its own configuration under STATE/tinyproxy/: Basic
credentials required (TINYPROXY_USER, TINYPROXY_PASSWORD), clients from 127.0.0.1 only, and no
ConnectPort line, so that CONNECT reaches any port (the TLS tests tunnel to nginx's TLS port).

A small origin server listens on 127.0.0.2 at the proxy's own port (TINYPROXY_ORIGIN_HOST),
serving origin.html: a URL that names that host and port, fetched through the proxy given
without a port, shows that the proxy was connected at the URL's port.
"""
import os
import secrets
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402

NAME = "tinyproxy"
ORIGIN = "tinyproxy-origin"
ORIGIN_HOST = "127.0.0.2"
ORIGIN_BODY = b"<html><body>origin behind the proxy</body></html>\n"


def write_config(folder, port, user, password):
    identity = "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""
    config = f"""{identity}Port {port}
Listen 127.0.0.1
Timeout 30
MaxClients 32
LogFile "{os.path.join(folder, "tinyproxy.log")}"
LogLevel Info
PidFile "{os.path.join(folder, "tinyproxy.pid")}"
Allow 127.0.0.1
BasicAuth {user} {password}
DisableViaHeader Yes
"""
    path = os.path.join(folder, "tinyproxy.conf")
    with open(path, "w") as f:
        f.write(config)
    return path


def start(state):
    state = os.path.abspath(state)
    folder = fixture.server_dir(state, NAME)
    os.chmod(folder, 0o777)  # the proxy writes its log and pid after giving up root
    user, password = "proxyuser", secrets.token_hex(8)
    port = fixture.free_port()
    config = write_config(folder, port, user, password)
    process = fixture.spawn(state, NAME, ["tinyproxy", "-d", "-c", config])
    fixture.wait_for_port(port, process)

    origin_root = os.path.join(fixture.server_dir(state, ORIGIN), "root")
    os.makedirs(origin_root, exist_ok=True)
    with open(os.path.join(origin_root, "origin.html"), "wb") as f:
        f.write(ORIGIN_BODY)
    origin = fixture.spawn(state, ORIGIN, [sys.executable, "-m", "http.server", "--bind", ORIGIN_HOST,
                                           "--directory", origin_root, str(port)])
    wait_for(ORIGIN_HOST, port, origin)
    fixture.write_env(state, NAME, {
        "TINYPROXY_PORT": port, "TINYPROXY_USER": user, "TINYPROXY_PASSWORD": password,
        "TINYPROXY_ORIGIN_HOST": ORIGIN_HOST, "TINYPROXY_ORIGIN_BODY": ORIGIN_BODY.decode().strip(),
    })


def wait_for(host, port, process, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"the origin server ended at once with status {process.returncode}")
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listens on {host}:{port} after {seconds} s")


if __name__ == "__main__":
    if len(sys.argv) == 3:
        fixture.stop(sys.argv[2], ORIGIN)
    fixture.main(start, NAME)
