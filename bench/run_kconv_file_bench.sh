#!/usr/bin/env bash
# File to file: tarvel conv (KconvFile) on every route against cp of the same input file, RUNS
# runs of each, interleaved, each timed as a whole process by /usr/bin/time (wall time and peak
# resident memory), on the conversion benchmark's mixed corpus; then one route on an input of
# about 1 GB (the corpus repeated) for the peak memory at that size, converted with its code named
# and detected. Beside each route: the in-memory conversion's time of the same text (kconv_routes,
# median of RUNS), and what the file costs beyond it set against cp. Goals: within 1.5 times
# cp's time, under 16 MiB. TARVEL_BENCH_CPUS pins the runs (taskset -c).
#   bench/run_kconv_file_bench.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${TARVEL_BENCH_BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target tarvel_cli kconv_routes >/dev/null
corpus=$build/kconv-corpus-mixed
[ -f "$corpus/corpus.jis7" ] || python3 "$root/scripts/gen_kconv_corpus.py" "$corpus" --size 55000000 --mix mixed
pin=()
[ -n "${TARVEL_BENCH_CPUS:-}" ] && pin=(taskset -c "$TARVEL_BENCH_CPUS")
scratch=$(mktemp -d "/tmp/tarvel-file-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
codes=(sjis euc jis ucs2 utf8)

# timed WHAT COMMAND...: "seconds peak_kb" of one run (the wall time to the microsecond).
timed() {
  shift
  local start=$EPOCHREALTIME
  /usr/bin/time -o "$scratch/time" -f "%M" "${pin[@]}" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" -v k="$(cat "$scratch/time")" 'BEGIN { printf "%.4f %d\n", b - a, k }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

memory=$("${pin[@]}" "$build/kconv_routes" "$corpus" "$runs")
echo "route          tarvel_s    cp_s  ratio  peak_MiB  memory_s  beyond/cp  goals (<= 1.5, < 16)"
for from in "${codes[@]}"; do
  for to in "${codes[@]}"; do
    [ "$from" = "$to" ] && continue
    input=$corpus/corpus.$from
    : >"$scratch/tarvel"
    : >"$scratch/cp"
    for ((run = 0; run < runs; run++)); do
      for rival in $(printf "tarvel\ncp\n" | shuf); do
        rm -f "$scratch/out"
        if [ "$rival" = tarvel ]; then
          timed tarvel "$build/tools/tarvel" conv -f "$from" -t "$to" "$input" "$scratch/out" >>"$scratch/tarvel"
        else
          timed cp cp "$input" "$scratch/out" >>"$scratch/cp"
        fi
      done
    done
    t=$(awk '{ print $1 }' "$scratch/tarvel" | median)
    c=$(awk '{ print $1 }' "$scratch/cp" | median)
    k=$(awk '{ print $2 }' "$scratch/tarvel" | median)
    speed=$(awk -v r="$from->$to" '$1 == r { print $2 }' <<<"$memory")
    awk -v r="$from->$to" -v t="$t" -v c="$c" -v k="$k" -v s="$(stat -c %s "$input")" -v v="$speed" 'BEGIN {
      m = k / 1024; q = c > 0 ? t / c : 0; w = v > 0 ? s / v / 1e6 : 0; b = c > 0 ? (t - w) / c : 0
      printf "%-12s %9.3f %7.3f %6.2f %9.1f %9.3f %10.2f  %s\n", r, t, c, q, m, w, b, (q <= 1.5 && m < 16) ? "met" : "no"
    }'
  done
done

big=$scratch/big.sjis
for ((i = 0; i < 18; i++)); do cat "$corpus/corpus.sjis"; done >"$big"
read -r t k < <(timed tarvel "$build/tools/tarvel" conv -f sjis -t utf8 "$big" "$scratch/out")
rm -f "$scratch/out"
read -r d dk < <(timed tarvel "$build/tools/tarvel" conv -t utf8 "$big" "$scratch/out")
rm -f "$scratch/out"
read -r c _ < <(timed cp cp "$big" "$scratch/out")
awk -v s="$(stat -c %s "$big")" -v t="$t" -v c="$c" -v k="$k" -v d="$d" -v dk="$dk" 'BEGIN {
  printf "\n%.0f MB sjis->utf8: tarvel %.2f s, cp %.2f s (ratio %.2f), peak %.1f MiB (< 16)\n", s / 1e6, t, c, t / c, k / 1024
  printf "%.0f MB detected->utf8: tarvel %.2f s, peak %.1f MiB (< 16)\n", s / 1e6, d, dk / 1024
}'
