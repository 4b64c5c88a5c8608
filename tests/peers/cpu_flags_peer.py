"""Not a server: what the Linux kernel reports of the processor (/proc/cpuinfo), written once per
run, so that the processor-feature tests of both builds compare with the same independent report.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402

NAME = "cpu_flags"


def start(state):
    flags = set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
                break
    fixture.write_env(state, NAME, {"SSSE3": int("ssse3" in flags), "AVX2": int("avx2" in flags)})


if __name__ == "__main__":
    fixture.main(start, NAME)
