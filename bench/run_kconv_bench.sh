#!/usr/bin/env bash
# Generates the conversion benchmark's two corpora (about 55 MB of Shift_JIS each, once: the mixed
# text and a kanji-heavy one with few ASCII runs) and runs the benchmark from a Release build on
# each, three runs of each, summed up by their medians; extra arguments go to Google Benchmark
# (--benchmark_filter=..., --benchmark_repetitions=1 for a quick look). TARVEL_BENCH_CPUS pins
# the runs to those processors (taskset -c), as a shared machine needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVEL_BENCH_BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target kconv_bench
pin=()
[ -n "${TARVEL_BENCH_CPUS:-}" ] && pin=(taskset -c "$TARVEL_BENCH_CPUS")
for mix in mixed kanji; do
  corpus=$build/kconv-corpus-$mix
  if [ ! -f "$corpus/corpus.jis7" ]; then
    python3 "$root/scripts/gen_kconv_corpus.py" "$corpus" --size 55000000 --mix "$mix"
  fi
  echo "== corpus: $mix"
  TARVEL_KCONV_CORPUS=$corpus "${pin[@]}" "$build/bench/kconv_bench" --benchmark_repetitions=3 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
done
