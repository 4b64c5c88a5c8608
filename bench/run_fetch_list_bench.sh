#!/usr/bin/env bash
# A list of small files (FILES of 1 to 8 KB, 1000 by default) from the tests' own nginx, started
# here by its fixture script: Tarvel's list job (tarvel fetch -i, that is D3evo -i) against
# wget -i, side by side: RUNS runs of each, in a fresh random order every round, each run timed as
# a whole process by /usr/bin/time. Prints every run and the medians (wall, CPU, files a second).
#   bench/run_fetch_list_bench.sh [RUNS] [FILES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
files=${2:-1000}
build=${TARVEL_BENCH_BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target tarvel_cli >/dev/null

state=$(mktemp -d /tmp/tarvel-list-bench-XXXXXX)
out=$state/out
cleanup() {
  python3 "$root/tests/peers/nginx_peer.py" stop "$state" || true
  rm -rf "$state"
}
trap cleanup EXIT
python3 "$root/tests/peers/nginx_peer.py" start "$state"
port=$(sed -n 's/^NGINX_PORT=//p' "$state/nginx.env")
docroot=$(sed -n 's/^NGINX_ROOT=//p' "$state/nginx.env")
mkdir -p "$docroot/small"
python3 - "$docroot/small" "$files" <<'MAKE'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261225)
for i in range(count):
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1024, 8192)))
MAKE
list=$state/list.txt
for ((i = 0; i < files; i++)); do printf 'http://127.0.0.1:%s/small/f%04d.bin\n' "$port" "$i"; done >"$list"
bytes=$(cat "$docroot"/small/*.bin | wc -c)

run_one() {  # rival -> one line "rival wall cpu"
  local rival=$1 figures
  rm -rf "$out" && mkdir -p "$out"
  case $rival in
    tarvel) figures=$(/usr/bin/time -f "%e %U %S" "$build/tools/tarvel" fetch -t 10 -d "$out" -l "$state/job.log" -i "$list" 2>&1 >/dev/null) ;;
    wget) figures=$(/usr/bin/time -f "%e %U %S" wget -q -P "$out" -i "$list" 2>&1) ;;
  esac
  diff -rq "$out" "$docroot/small" >/dev/null || { echo "$rival stored different files" >&2; exit 1; }
  awk -v r="$rival" '{ printf "%s %.2f %.2f\n", r, $1, $2 + $3 }' <<<"$figures"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

results=$state/results
echo "rival wall_s cpu_s"
for round in $(seq "$runs"); do
  for rival in $(printf "tarvel\nwget\n" | shuf); do
    run_one "$rival" | tee -a "$results"
  done
done

echo
echo "medians of $runs runs, $files files ($bytes bytes) over loopback:"
for rival in tarvel wget; do
  wall=$(awk -v r="$rival" '$1 == r { print $2 }' "$results" | median)
  cpu=$(awk -v r="$rival" '$1 == r { print $3 }' "$results" | median)
  printf "  %-7s wall %6.2f s   cpu %6.2f s   %8.0f files/s\n" "$rival" "$wall" "$cpu" \
    "$(awk -v n="$files" -v w="$wall" 'BEGIN { print (w > 0 ? n / w : 0) }')"
done
