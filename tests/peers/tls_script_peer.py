"""Scripted TLS servers on free loopback ports that shape the bytes on the wire, in STATE/tls_script/.

Each port answers any request with RESPONSE (an HTTP/1.0 200 reply) and shapes its records:
  SPLIT_PORT     every record goes out in pieces of 40 bytes, a short pause after each
  COALESCE_PORT  the reply is written as records of 5 bytes, all sent in one go
  BUNDLE_PORT    TLS 1.2; BUNDLED is written right behind the server's Finished, in the same
                 send, before any request (then the reply follows the request as usual)
  MIDCLOSE_PORT  reads the client's hello, sends the first 60 bytes of its answer and closes
  SSL3_PORT      answers the client's hello with a hand-made SSL 3.0 ServerHello
  NOTIFY_END_PORT  a reply without Content-Length (UNSIZED), ended by close notify
  BARE_CLOSE_PORT  the same reply, ended by a TCP close without close notify
  CUT_RECORD_PORT  the same reply, then the first bytes of one more record, then a TCP close
  RESET_PORT     the same reply, then a reset
  STALL_PORT     the same reply, then nothing for 20 seconds
  DAMAGED_RECORD_PORT  the same reply, then one more record with a byte of its tag flipped, then
                 nothing until the client goes
  ENDLESS_PORT   a status line, then 256 KB of a header line that never ends, then 20 s of silence
Every connection appends what it received after the handshake, hex-encoded, one line per
connection, to the file RECEIVED_LOG ("<port key> <hex>"), so a test sees whether a request came;
after the reply, "<port key>_CLOSE" with "notify" when the client sent close notify, else "none", a
blank and the request line (all hex).
"""
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
import test_pki  # noqa: E402

NAME = "tls_script"
BODY = b"".join(b"record line %04d\n" % i for i in range(300))
RESPONSE = b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\nX-Shape: scripted\r\n\r\n" % len(BODY) + BODY
BUNDLED = b"bundled behind finished\n"
UNSIZED = b"HTTP/1.0 200 OK\r\nX-Shape: unsized\r\n\r\n" + BODY
ENDINGS = ("NOTIFY_END_PORT", "BARE_CLOSE_PORT", "CUT_RECORD_PORT", "RESET_PORT", "STALL_PORT", "DAMAGED_RECORD_PORT")
LOG_LOCK = threading.Lock()


def log_received(path, key, data):
    with LOG_LOCK, open(path, "a") as f:
        f.write(f"{key} {data.hex()}\n")


class Wire:
    """A TLS server object over memory BIOs, so that the test decides how bytes leave."""

    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def feed(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("peer closed")
        self.incoming.write(data)

    def handshake(self, send):
        while True:
            try:
                self.tls.do_handshake()
                return
            except ssl.SSLWantReadError:
                send(self.outgoing.read())
                self.feed()

    def read_request(self, send):
        data = b""
        while b"\r\n\r\n" not in data:
            try:
                data += self.tls.read(65536)
            except ssl.SSLWantReadError:
                send(self.outgoing.read())
                self.feed()
            except ssl.SSLZeroReturnError:
                break
        return data


def send_all(sock, data):
    if data:
        sock.sendall(data)


def send_split(sock, data):
    for i in range(0, len(data), 40):
        sock.sendall(data[i:i + 40])
        time.sleep(0.002)


def serve_tls(conn, key, context, log):
    shape = send_split if key == "SPLIT_PORT" else send_all
    send = lambda data: shape(conn, data)  # noqa: E731
    wire = Wire(conn, context)
    wire.handshake(send)
    if key == "BUNDLE_PORT":
        wire.tls.write(BUNDLED)
    send(wire.outgoing.read())
    request = wire.read_request(send)
    log_received(log, key, request)
    if not request:
        return
    if key in ENDINGS:
        end_unsized(conn, wire, key)
        return
    if key == "ENDLESS_PORT":
        send_endless_line(conn, wire)
        return
    if key == "COALESCE_PORT":
        for i in range(0, len(RESPONSE), 5):
            wire.tls.write(RESPONSE[i:i + 5])
    else:
        wire.tls.write(RESPONSE)
    send(wire.outgoing.read())
    ending = b"notify" if client_closed_tls(wire, send) else b"none"
    # With the request line, so that a test finds its own connection's end among the others'.
    log_received(log, key + "_CLOSE", ending + b" " + request.split(b"\r\n", 1)[0])


def end_unsized(conn, wire, key):
    """A reply whose end only the end of the stream marks, ended in the way the port names."""
    wire.tls.write(UNSIZED)
    if key == "CUT_RECORD_PORT":
        wire.tls.write(b"the record that never ends")
        records = wire.outgoing.read()
        conn.sendall(records[:-10])
        return
    if key == "RESET_PORT":
        conn.sendall(wire.outgoing.read())
        time.sleep(0.5)  # a reset drops what the client has not read yet: let it read the reply first
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return
    if key == "STALL_PORT":
        conn.sendall(wire.outgoing.read())
        time.sleep(20)
        return
    if key == "DAMAGED_RECORD_PORT":
        conn.sendall(wire.outgoing.read())
        wire.tls.write(b"a record damaged on the way")
        record = bytearray(wire.outgoing.read())
        record[-1] ^= 0x01
        conn.sendall(bytes(record))
        # Held open, so that only the damage can end the body.
        while conn.recv(65536):
            pass
        return
    if key == "NOTIFY_END_PORT":
        try:
            wire.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
    conn.sendall(wire.outgoing.read())


def send_endless_line(conn, wire):
    """256 KB of a line, far past any cap, then silence: only a cap ends the read before the
    client's time-out."""
    wire.tls.write(b"HTTP/1.0 200 OK\r\nX-Endless: ")
    for _ in range(64):
        wire.tls.write(b"a" * 4096)
        conn.sendall(wire.outgoing.read())
    time.sleep(20)


def client_closed_tls(wire, send):
    """Whether the client ended the TLS connection with close notify before closing the socket."""
    while True:
        try:
            wire.tls.unwrap()
            return True
        except ssl.SSLWantReadError:
            send(wire.outgoing.read())
            try:
                wire.feed()
            except (ConnectionError, OSError):
                return False
        except ssl.SSLError:
            return False


def serve_midclose(conn, context):
    wire = Wire(conn, context)
    wire.feed()
    try:
        wire.tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    conn.sendall(wire.outgoing.read()[:60])


def serve_ssl3(conn, key, log):
    conn.recv(65536)
    hello = (b"\x03\x00" + bytes(range(32)) + b"\x00" + b"\x00\x2f" + b"\x00")
    handshake = b"\x02" + len(hello).to_bytes(3, "big") + hello
    conn.sendall(b"\x16\x03\x00" + len(handshake).to_bytes(2, "big") + handshake)
    conn.settimeout(2)
    received = b""
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            received += data
    except OSError:
        pass
    # Only alerts (content type 21) may come back: never a request.
    log_received(log, key, received)


def serve(listener, key, contexts, log):
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(10)

        def run(conn=conn):
            try:
                if key == "MIDCLOSE_PORT":
                    serve_midclose(conn, contexts["modern"])
                elif key == "SSL3_PORT":
                    serve_ssl3(conn, key, log)
                else:
                    context = contexts["tls12" if key == "BUNDLE_PORT" else "modern"]
                    serve_tls(conn, key, context, log)
            except (OSError, ssl.SSLError, ConnectionError):
                pass
            finally:
                conn.close()
        threading.Thread(target=run, daemon=True).start()


def make_context(pki, tls12_only):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
    if tls12_only:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context


def run_servers(folder, pki, keys):
    contexts = {"modern": make_context(pki, False), "tls12": make_context(pki, True)}
    log = os.path.join(folder, "received.log")
    threads = []
    for key, port in keys.items():
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(16)
        thread = threading.Thread(target=serve, args=(listener, key, contexts, log), daemon=True)
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()


KEYS = ["SPLIT_PORT", "COALESCE_PORT", "BUNDLE_PORT", "MIDCLOSE_PORT", "SSL3_PORT", "ENDLESS_PORT", *ENDINGS]


def start(state):
    folder = fixture.server_dir(state, NAME)
    pki = test_pki.shared_folder(state)
    test_pki.make_pki(pki)
    open(os.path.join(folder, "received.log"), "w").close()
    ports = {key: fixture.free_port() for key in KEYS}
    argv = [sys.executable, os.path.abspath(__file__), "serve", folder] + \
        [pki] + [f"{key}={port}" for key, port in ports.items()]
    process = fixture.spawn(state, NAME, argv)
    for port in ports.values():
        fixture.wait_for_port(port, process)
    fixture.write_env(state, NAME, {
        "HOST": "localhost", **ports, "CA_FILE": os.path.join(pki, "ca.pem"),
        "RECEIVED_LOG": os.path.join(folder, "received.log"),
        "BODY_SIZE": len(BODY), "UNSIZED_SIZE": len(UNSIZED), "BUNDLED": BUNDLED.decode().strip()})


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "serve":
        run_servers(sys.argv[2], sys.argv[3], {k: int(v) for k, v in (a.split("=") for a in sys.argv[4:])})
    else:
        fixture.main(start, NAME)
