"""Shared steps of the server fixtures: each real server the tests use has a script
tests/peers/<name>_peer.py with `start STATE_DIR` and `stop STATE_DIR`, built on these helpers.

A started server runs in its own session under `timeout`, so it ends by itself even when a run is
cut short; its pid, log and configuration stay in STATE_DIR/<name>/, and what the tests need to
know goes into STATE_DIR/<name>.env as KEY=VALUE lines (read by tests/support/peer_state.h).
"""
import os
import signal
import socket
import subprocess
import sys
import time

LIFETIME_SECONDS = 1500  # no server outlives a CI run


# The ports handed out by free_port(), each held by a bound socket until this script ends.
_held_ports = []


def free_port():
    """A loopback port that nothing uses now, held for the server this script starts on it.

    A port merely looked up and let go can be taken by another fixture's server or a client's
    connection (on a busy machine many start at once) before this server binds it. Held by a
    socket bound with SO_REUSEADDR that never listens, it is given to no other bind or connect,
    while the server, which reuses addresses as every one here does, can listen on it. The holder
    closes when the starting script ends, long after the server listens."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _held_ports.append(s)
    return s.getsockname()[1]


def server_dir(state, name):
    path = os.path.join(state, name)
    os.makedirs(path, exist_ok=True)
    return path


def spawn(state, name, argv, cwd=None):
    """Starts argv in its own session, bounded in time, its output in STATE/<name>/server.log."""
    folder = server_dir(state, name)
    log = open(os.path.join(folder, "server.log"), "ab")
    process = subprocess.Popen(
        ["timeout", "--kill-after=5", str(LIFETIME_SECONDS), *argv],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=cwd, start_new_session=True)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(process.pid))
    return process


def wait_for_port(port, process=None, seconds=15):
    """Returns once 127.0.0.1:port accepts; exits with a failure when the server died or took too long."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            sys.exit(f"the server ended at once with status {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listens on 127.0.0.1:{port} after {seconds} s")


def write_env(state, name, values):
    path = os.path.join(state, name + ".env")
    with open(path + ".new", "w") as f:
        for key, value in values.items():
            f.write(f"{key}={value}\n")
    os.replace(path + ".new", path)


def living_members(group):
    """The processes of a session group that still run. A member that has ended but waits to be
    reaped (the `timeout` wrapper, whose parent has long gone, until init collects it) counts as
    gone, so that a stop never waits on the reaper."""
    living = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        state, pgrp = fields[0], int(fields[2])
        if pgrp == group and state not in ("Z", "X"):
            living.append(int(entry))
    return living


def stop(state, name):
    """Ends the server's whole session; a server that is already gone is no failure."""
    try:
        with open(os.path.join(state, name, "pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 5
    while living_members(pid):
        if time.monotonic() > deadline:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return
        time.sleep(0.01)


def stop_all(state, name):
    """Ends every server of a fixture that runs several, all asked first so their waits overlap."""
    folder = os.path.join(state, name)
    if not os.path.isdir(folder):
        return
    entries = [entry for entry in os.listdir(folder) if os.path.exists(os.path.join(folder, entry, "pid"))]
    for entry in entries:
        try:
            with open(os.path.join(folder, entry, "pid")) as f:
                os.killpg(int(f.read()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
    for entry in entries:
        stop(state, f"{name}/{entry}")


def main(start, name):
    """Runs a peer script: `start STATE_DIR` calls start(state); `stop STATE_DIR` ends the server."""
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(f"usage: {sys.argv[0]} start|stop STATE_DIR")
    state = sys.argv[2]
    os.makedirs(state, exist_ok=True)
    stop(state, name)
    if sys.argv[1] == "start":
        start(state)
