"""Checks the Wine session's desktop: its manager, explorer.exe, must be the session's own. One
that a test program started keeps that program's standard error open, and CTest then counts the
finished test as running until the desktop closes, which in a parallel run may be minutes.

    desktop_check.py WINEPREFIX
"""
import os
import sys


def desktop_managers(prefix):
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().split(b"\0")
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if command[0].lower().endswith(b"explorer.exe") and b"/desktop" in command and wanted in environment:
            yield pid


def held_outputs(pid):
    """The standard streams of the process that are pipes or sockets: someone's output."""
    held = []
    for fd in (0, 1, 2):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith(("pipe:", "socket:")):
            held.append(f"{fd} -> {target}")
    return held


def main():
    prefix = sys.argv[1]
    managers = list(desktop_managers(prefix))
    if not managers:
        print(f"no explorer.exe manages the desktop of {prefix}: the next window-using test starts one")
        return 1
    failed = 0
    for pid in managers:
        held = held_outputs(pid)
        if held:
            print(f"explorer.exe {pid} holds another program's output: {', '.join(held)}")
            failed = 1
        else:
            print(f"explorer.exe {pid} manages the desktop and holds no test's output")
    return failed


if __name__ == "__main__":
    sys.exit(main())
