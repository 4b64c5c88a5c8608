#!/usr/bin/env bash
# Generates the conversion benchmark's corpus (about 55 MB of Shift_JIS, once) and runs the
# benchmark from a Release build, three runs of each, summed up by their medians; extra arguments
# go to Google Benchmark (--benchmark_filter=..., --benchmark_repetitions=1 for a quick look).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVEL_BENCH_BUILD:-$root/build/release}
corpus=$build/kconv-corpus
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target kconv_bench
if [ ! -f "$corpus/corpus.jis7" ]; then
  python3 "$root/scripts/gen_kconv_corpus.py" "$corpus" --size 55000000
fi
TARVEL_KCONV_CORPUS=$corpus exec "$build/bench/kconv_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
