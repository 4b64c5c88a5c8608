#!/usr/bin/env bash
# A 1 GiB body over https:// (TLS 1.3) from the fixture's nginx, fetched by an https:// job and by
# curl, runs interleaved: wall time, CPU time (user + system) and peak memory of each fetching process.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON -DTARVEL_TESTS=OFF > /dev/null
cmake --build "$build" --target https_bench > /dev/null
state=$(mktemp -d /tmp/tarvel-https-bench-XXXXXX)
out=$(mktemp -d /tmp/tarvel-https-out-XXXXXX)
trap 'python3 "$root/tests/peers/nginx_tls_peer.py" stop "$state"; rm -rf "$state" "$out"' EXIT
NGINX_TLS_BIG_MIB=${MIB:-1024} python3 "$root/tests/peers/nginx_tls_peer.py" start "$state"
port=$(sed -n 's/^PORT=//p' "$state/nginx_tls.env")
ca="$state/pki/ca.pem"
export SSL_CERT_FILE="$ca"
python3 - "$build/bench/https_bench" "$port" "$ca" "$out" "${RUNS:-3}" <<'PY'
import os, random, statistics, subprocess, sys, time
bench, port, ca, out, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
url = f"localhost:{port}/big.bin"
rivals = {
    "tarvel": [bench, url, out],
    "curl": ["curl", "-s", "--tlsv1.3", "--cacert", ca, "-o", os.path.join(out, "curl.bin"), "https://" + url],
}
results = {name: [] for name in rivals}
order = [name for name in rivals for _ in range(runs)]
random.shuffle(order)
for name in order:
    start = time.monotonic()
    process = subprocess.Popen(rivals[name], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"{name} failed with status {status}")
    size = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out))
    for f in os.listdir(out):
        os.remove(os.path.join(out, f))
    results[name].append((wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, size))
print(f"{'fetcher':8} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'MiB/s':>8}  (median of {runs})")
for name, rows in results.items():
    wall = statistics.median(r[0] for r in rows)
    cpu = statistics.median(r[1] for r in rows)
    peak = max(r[2] for r in rows)
    size = rows[0][3]
    print(f"{name:8} {wall:8.3f} {cpu:8.3f} {peak:9.1f} {size / wall / 1048576:8.1f}")
PY
