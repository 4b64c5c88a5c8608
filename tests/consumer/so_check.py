"""Checks libtarvel.so as a POSIX caller meets it: its soname carries the major version, its plain
(C) exports are the library's entry points and the OLE helpers under the prefix Tarvel, and no
unprefixed OLE name is exported, so the library never stands in for another library's
SysAllocString, VariantInit, ... in the same process.

usage: so_check.py READELF NM libtarvel.so MAJOR
"""
import re
import subprocess
import sys

ENTRY_POINTS = {"D3evo", "W3getv", "Kconv", "KconvFile", "KconvBytes", "KconvFree", "TarvelResultText",
                "TarvelFileResultText"}
OLE_HELPERS = {"SysAllocString", "SysAllocStringLen", "SysAllocStringByteLen", "SysFreeString", "SysStringLen",
               "SysStringByteLen", "VariantInit", "VariantClear", "SafeArrayCreate", "SafeArrayCreateVector",
               "SafeArrayDestroy", "SafeArrayGetDim", "SafeArrayGetElemsize", "SafeArrayGetVartype",
               "SafeArrayGetLBound", "SafeArrayGetUBound", "SafeArrayLock", "SafeArrayUnlock",
               "SafeArrayAccessData", "SafeArrayUnaccessData"}


def main():
    readelf, nm, library, major = sys.argv[1:5]
    dynamic = subprocess.run([readelf, "-d", library], check=True, capture_output=True, text=True).stdout
    soname = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]", dynamic)
    symbols = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True,
                             text=True).stdout.split("\n")
    # Plain names are the C exports; C++ members (YSocket, YCStr) are mangled (_Z...), and the
    # coverage build's section bounds (__start___sancov_..., __stop_...) are the linker's own.
    names = [line.split()[-1] for line in symbols if line.strip()]
    plain = {name for name in names if not name.startswith(("_Z", "__start___sancov", "__stop___sancov"))}
    expected = ENTRY_POINTS | {"Tarvel" + name for name in OLE_HELPERS}
    failures = []
    if soname is None or soname.group(1) != f"libtarvel.so.{major}":
        failures.append(f"soname is {soname.group(1) if soname else 'missing'}, not libtarvel.so.{major}")
    for name in sorted(expected - plain):
        failures.append(f"{name} is not exported")
    for name in sorted(plain - expected):
        failures.append(f"{name} is exported" + (", which another OLE library offers" if name in OLE_HELPERS else ""))
    print("plain exports:", " ".join(sorted(plain)))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
