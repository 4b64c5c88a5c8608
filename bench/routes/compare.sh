#!/usr/bin/env bash
# Times every conversion route with the Linux Release build and with the Windows build under Wine,
# on the 16 MB mixed corpus and on the kanji-heavy one, and prints both with their ratio (Linux
# speed over Wine speed; the goal is at most 1.5).
#
#     bash bench/routes/compare.sh [ROUNDS [ROUTE...]]
#
# The builds take turns, a round each (every route of one corpus, the median of three
# conversions), so that a busy spell of the shared machine falls on both; each figure is the
# median of ROUNDS rounds (default 5). Both are pinned to TARVEL_BENCH_CPU (default 3).
# TARVEL_WIN32_BUILD names another Windows build tree to set beside Linux (default build/win32).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5}
shift || true
cpu=${TARVEL_BENCH_CPU:-3}
win=${TARVEL_WIN32_BUILD:-$root/build/win32}
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target kconv_routes >/dev/null
if [[ -z ${TARVEL_WIN32_BUILD:-} ]]; then
  cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
fi
cmake --build "$win" --target kconv_routes >/dev/null
declare -A corpora=([mixed]=$root/build/routes-corpus [kanji]=$root/build/routes-corpus-kanji)
for mix in mixed kanji; do
  [[ -f ${corpora[$mix]}/corpus.utf8 ]] ||
    python3 "$root/scripts/gen_kconv_corpus.py" "${corpora[$mix]}" --size 16000000 --mix "$mix" >/dev/null
done
bash "$root/scripts/wine-session" start "$win" >/dev/null
trap 'bash "$root/scripts/wine-session" stop "$win"' EXIT
runs=$(mktemp -d)
trap 'bash "$root/scripts/wine-session" stop "$win"; rm -rf "$runs"' EXIT
for mix in mixed kanji; do
  for ((round = 0; round < rounds; ++round)); do
    taskset -c "$cpu" "$root/build/release/kconv_routes" "${corpora[$mix]}" 3 "$@" >>"$runs/$mix.linux"
    taskset -c "$cpu" "$win/wine/wine-run" "$win/kconv_routes.exe" "Z:${corpora[$mix]}" 3 "$@" >>"$runs/$mix.wine"
  done
done
for mix in mixed kanji; do
  echo "$mix corpus, medians of $rounds rounds, MB/s of input"
  echo "route        Linux MB/s   Wine MB/s   ratio"
  python3 - "$runs/$mix.linux" "$runs/$mix.wine" <<'PY'
import statistics, sys
def medians(name):
    speeds = {}
    for line in open(name):
        route, figure = line.split()
        speeds.setdefault(route, []).append(float(figure))
    return {route: statistics.median(figures) for route, figures in speeds.items()}
linux, wine = medians(sys.argv[1]), medians(sys.argv[2])
for route in linux:
    print("%-12s %10.1f %11.1f %7.2f" % (route, linux[route], wine[route], linux[route] / wine[route]))
PY
  echo
done
