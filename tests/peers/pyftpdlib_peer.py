"""pyftpdlib (Debian's python3-pyftpdlib) on a free loopback port: a user with a password and full
rights on a root of its own, and anonymous read-only logins on the same root."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
import ftp_tree  # noqa: E402

NAME = "pyftpdlib"
USER = "tester"
PASSWORD = "s3cret"
# The interpreter python3-pyftpdlib is installed for, whatever python3 runs this script.
SERVER_PYTHON = "/usr/bin/python3"


def serve(root, port, pasv):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, root, perm="elradfmwMT")
    authorizer.add_anonymous(root)
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = range(pasv, pasv + 20)
    handler.banner = "pyftpdlib test server ready."
    ThreadedFTPServer(("127.0.0.1", port), handler).serve_forever()


def start(state):
    folder = fixture.server_dir(state, NAME)
    root = os.path.join(folder, "root")
    shutil.rmtree(root, ignore_errors=True)
    ftp_tree.build(root)
    os.makedirs(os.path.join(root, "incoming"), exist_ok=True)
    port = fixture.free_port()
    pasv = fixture.free_port()
    process = fixture.spawn(state, NAME, [SERVER_PYTHON, os.path.abspath(__file__), "serve", root, str(port),
                                          str(pasv)])
    fixture.wait_for_port(port, process)
    fixture.write_env(state, NAME, {"PORT": port, "ROOT": root, "USER": USER, "PASSWORD": PASSWORD})


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        fixture.main(start, NAME)
