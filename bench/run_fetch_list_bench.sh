#!/usr/bin/env bash
# A list of small files (FILES of 1 to 8 KB, 1000 by default) from the tests' own nginx, started
# here by its fixture script: Tarvel's list job (tarvel fetch -i, that is D3evo -i), one job at a
# time and with --jobs 8, against wget -i (its defaults), curl -Z --parallel-max 8 and the
# benchmark's own minimal client on 8 threads (a blocking connection per file, as each job of a
# list makes one, the body into a fresh file renamed over the output; no log, no progress), side
# by side: RUNS runs of each, in a fresh random order every round, each run timed as a whole
# process by /usr/bin/time. Prints every run, the medians (wall, CPU, files a second) and the goals.
# TARVEL_BENCH_CPUS pins the server and the clients to those processors (taskset -c).
# TARVEL_BENCH_BEFORE=BUILD adds that build's tarvel (other code, built by hand) as the rivals
# before and before8, in the same rounds.
#   bench/run_fetch_list_bench.sh [RUNS] [FILES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
files=${2:-1000}
build=${TARVEL_BENCH_BUILD:-$root/build/release}
source "$root/bench/nginx_bench_common.sh"
bench_build tarvel_cli
bench_build minimal_list_client
pin=()
[ -n "${TARVEL_BENCH_CPUS:-}" ] && pin=(taskset -c "$TARVEL_BENCH_CPUS")

start_nginx list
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
    tarvel) figures=$(/usr/bin/time -f "%e %U %S" "${pin[@]}" "$build/tools/tarvel" fetch -t 10 -d "$out" -l "$state/job.log" -i "$list" 2>&1 >/dev/null) ;;
    tarvel8) figures=$(/usr/bin/time -f "%e %U %S" "${pin[@]}" "$build/tools/tarvel" fetch -t 10 -d "$out" -l "$state/job.log" --jobs 8 -i "$list" 2>&1 >/dev/null) ;;
    before) figures=$(/usr/bin/time -f "%e %U %S" "${pin[@]}" "$before/tools/tarvel" fetch -t 10 -d "$out" -l "$state/job.log" -i "$list" 2>&1 >/dev/null) ;;
    before8) figures=$(/usr/bin/time -f "%e %U %S" "${pin[@]}" "$before/tools/tarvel" fetch -t 10 -d "$out" -l "$state/job.log" --jobs 8 -i "$list" 2>&1 >/dev/null) ;;
    minimal8) figures=$(/usr/bin/time -f "%e %U %S" "${pin[@]}" "$build/bench/minimal_list_client" 8 "$list" "$out" 2>&1) ;;
    wget) figures=$(/usr/bin/time -f "%e %U %S" "${pin[@]}" wget -q -P "$out" -i "$list" 2>&1) ;;
    curl8)  # its parallel meter writes to standard error even when silent: the times go to a file
      /usr/bin/time -o "$state/time" -f "%e %U %S" "${pin[@]}" curl -s -Z --parallel-max 8 --output-dir "$out" \
        --remote-name-all $(cat "$list") 2>/dev/null
      figures=$(cat "$state/time") ;;
  esac
  diff -rq "$out" "$docroot/small" >/dev/null || { echo "$rival stored different files" >&2; exit 1; }
  awk -v r="$rival" '{ printf "%s %.2f %.2f\n", r, $1, $2 + $3 }' <<<"$figures"
}

rivals=(tarvel tarvel8 wget curl8 minimal8)
before=${TARVEL_BENCH_BEFORE:-}
[ -n "$before" ] && rivals+=(before before8)

echo "rival wall_s cpu_s"
run_rounds "$runs" "${rivals[@]}"

echo
echo "medians of $runs runs, $files files ($bytes bytes) over loopback:"
for rival in "${rivals[@]}"; do
  wall=$(median_of "$rival" 2)
  cpu=$(median_of "$rival" 3)
  printf "  %-8s wall %6.2f s   cpu %6.2f s   %8.0f files/s\n" "$rival" "$wall" "$cpu" \
    "$(awk -v n="$files" -v w="$wall" 'BEGIN { print (w > 0 ? n / w : 0) }')"
done
awk -v t="$(median_of tarvel 2)" -v t8="$(median_of tarvel8 2)" -v w="$(median_of wget 2)" -v c8="$(median_of curl8 2)" \
    -v m8="$(median_of minimal8 2)" 'BEGIN {
  printf "goals: tarvel/wget %.2f (<= 1.0)   tarvel8/curl8 %.2f (<= 1.0)   tarvel8/wget %.2f (<= 0.5)\n", t / w, t8 / c8, t8 / w
  printf "floor: minimal8/curl8 %.2f   tarvel8/minimal8 %.2f\n", m8 / c8, t8 / m8
}'
