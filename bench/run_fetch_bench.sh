#!/usr/bin/env bash
# Fetches one large file (1 GiB by default) from the tests' own nginx, started here by its fixture
# script, with D3evo, curl -o, wget -O and the floor, a minimal client of the benchmark's own (one
# connection, 1 MiB reads, written to the file), side by side: RUNS runs of each, the rivals
# interleaved in a fresh random order every round, each run timed as a whole process by
# /usr/bin/time (wall, user + system CPU, peak resident memory). Prints every run, the medians and
# the goals: at most 1.2 times the floor's time and 0.75 times curl's, under 16 MiB of memory.
# TARVEL_BENCH_CPUS pins every run to those processors (taskset -c), as a shared machine needs.
#   bench/run_fetch_bench.sh [RUNS] [MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
mib=${2:-1024}
build=${TARVEL_BENCH_BUILD:-$root/build/release}
source "$root/bench/nginx_bench_common.sh"
bench_build fetch_one
bench_build minimal_client
pin=()
[ -n "${TARVEL_BENCH_CPUS:-}" ] && pin=(taskset -c "$TARVEL_BENCH_CPUS")

start_nginx fetch
mkdir -p "$out"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$docroot/big.bin"
url=http://127.0.0.1:$port/big.bin

run_one() {  # rival -> one line "rival wall cpu rss_kb"
  local rival=$1 figures
  case $rival in
    tarvel) figures=$(/usr/bin/time -f "%e %U %S %M" "${pin[@]}" "$build/bench/fetch_one" "-d $out $url" 2>&1 >/dev/null) ;;
    minimal) figures=$(/usr/bin/time -f "%e %U %S %M" "${pin[@]}" "$build/bench/minimal_client" "$port" /big.bin "$out/big.bin" 2>&1) ;;
    curl) figures=$(/usr/bin/time -f "%e %U %S %M" "${pin[@]}" curl -s -o "$out/big.bin" "$url" 2>&1) ;;
    wget) figures=$(/usr/bin/time -f "%e %U %S %M" "${pin[@]}" wget -q -O "$out/big.bin" "$url" 2>&1) ;;
  esac
  cmp -s "$out/big.bin" "$docroot/big.bin" || { echo "$rival stored a different file" >&2; exit 1; }
  rm -f "$out/big.bin"
  awk -v r="$rival" '{ printf "%s %.2f %.2f %d\n", r, $1, $2 + $3, $4 }' <<<"$figures"
}

echo "rival wall_s cpu_s peak_rss_kb"
run_rounds "$runs" tarvel minimal curl wget

echo
echo "medians of $runs runs, $mib MiB over loopback:"
for rival in tarvel minimal curl wget; do
  wall=$(median_of "$rival" 2)
  cpu=$(median_of "$rival" 3)
  rss=$(median_of "$rival" 4)
  printf "  %-7s wall %6.2f s   cpu %6.2f s   peak rss %7.1f MiB\n" "$rival" "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
done
awk -v t="$(median_of tarvel 2)" -v m="$(median_of minimal 2)" -v c="$(median_of curl 2)" -v k="$(median_of tarvel 4)" 'BEGIN {
  printf "goals: tarvel/minimal %.2f (<= 1.2)   tarvel/curl %.2f (<= 0.75)   tarvel peak %.1f MiB (< 16)\n", t / m, t / c, k / 1024
}'
