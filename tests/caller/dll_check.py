"""Checks tarvel.dll as a Windows caller meets it: every entry point exported under its plain name
(the decorated Name@N aliases beside them), and no import of a compiler run-time DLL, so that the
DLL runs on a machine that has only the system's own DLLs.

usage: dll_check.py OBJDUMP tarvel.dll
"""
import re
import subprocess
import sys

# The entry points and the bytes of arguments each takes off the stack (__stdcall).
ENTRY_POINTS = {"Kconv": 12, "KconvFile": 16, "D3evo": 8, "W3getv": 8, "TarvelResultText": 4,
                "TarvelFileResultText": 4}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "oleaut32.dll", "wsock32.dll", "ws2_32.dll",
               "msvcrt.dll"}


def main():
    objdump, dll = sys.argv[1], sys.argv[2]
    report = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    table = report[report.index("[Ordinal/Name Pointer] Table"):]
    exported = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table, re.M))
    imported = {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", report, re.M)}
    failures = []
    for name, stack in ENTRY_POINTS.items():
        for form in (name, f"{name}@{stack}"):
            if form not in exported:
                failures.append(f"{form} is not exported")
    for name in sorted(imported - SYSTEM_DLLS):
        failures.append(f"imports {name}, which is no system DLL")
    print("exports:", " ".join(sorted(exported)))
    print("imports:", " ".join(sorted(imported)))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
