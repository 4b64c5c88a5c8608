#!/usr/bin/env bash
# Times every conversion route with the Linux Release build and with the Windows build under Wine,
# on the 16 MB mixed corpus and on the kanji-heavy one, and prints both with their ratio (Linux
# speed over Wine speed; the goal is at most 1.5).
#
#     bash bench/routes/compare.sh [ROUNDS [ROUTE...]]
#
# The builds take turns route by route (one process each, the median of three conversions), so
# that a busy spell of the shared machine falls on both sides alike; each figure is the median of
# ROUNDS rounds (default 5). Both are pinned to TARVEL_BENCH_CPU (default 3).
# TARVEL_WIN32_BEFORE names another Windows build tree (an older tree's) to set beside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5}
shift || true
routes=("$@")
if ((${#routes[@]} == 0)); then
  for from in sjis euc jis ucs2 utf8; do
    for to in sjis euc jis ucs2 utf8; do [[ $from == "$to" ]] || routes+=("$from->$to"); done
  done
fi
cpu=${TARVEL_BENCH_CPU:-3}
linux=$root/build/release
win=$root/build/win32
cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$linux" --target kconv_routes >/dev/null
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build "$win" --target kconv_routes >/dev/null
declare -A corpora=([mixed]=$root/build/routes-corpus [kanji]=$root/build/routes-corpus-kanji)
for mix in mixed kanji; do
  [[ -f ${corpora[$mix]}/corpus.utf8 ]] ||
    python3 "$root/scripts/gen_kconv_corpus.py" "${corpora[$mix]}" --size 16000000 --mix "$mix" >/dev/null
done
runs=$(mktemp -d)
# A session already running (a test run's) is used and left running.
if [[ -r $win/wine/display ]]; then
  trap 'rm -rf "$runs"' EXIT
else
  bash "$root/scripts/wine-session" start "$win" >/dev/null
  trap 'bash "$root/scripts/wine-session" stop "$win"; rm -rf "$runs"' EXIT
fi
sides=(linux wine)
[[ -n ${TARVEL_WIN32_BEFORE:-} ]] && sides+=(before)
for mix in mixed kanji; do
  corpus=${corpora[$mix]}
  for ((round = 0; round < rounds; ++round)); do
    for route in "${routes[@]}"; do
      taskset -c "$cpu" "$linux/kconv_routes" "$corpus" 3 "$route" >>"$runs/$mix.linux"
      taskset -c "$cpu" "$win/wine/wine-run" "$win/kconv_routes.exe" "Z:$corpus" 3 "$route" >>"$runs/$mix.wine"
      if [[ -n ${TARVEL_WIN32_BEFORE:-} ]]; then
        taskset -c "$cpu" "$win/wine/wine-run" "$TARVEL_WIN32_BEFORE/kconv_routes.exe" "Z:$corpus" 3 "$route" \
          >>"$runs/$mix.before"
      fi
    done
  done
done
for mix in mixed kanji; do
  echo "$mix corpus: MB/s of input, medians of $rounds rounds; ratio = Linux / Wine"
  python3 - "$runs/$mix" "${sides[@]}" <<'PY'
import statistics, sys
def medians(name):
    speeds = {}
    for line in open(name):
        route, figure = line.split()
        speeds.setdefault(route, []).append(float(figure))
    return {route: statistics.median(figures) for route, figures in speeds.items()}
base, sides = sys.argv[1], sys.argv[2:]
figures = {side: medians(base + "." + side) for side in sides}
print("%-12s %8s" % ("route", "Linux") + "".join(" %8s %6s" % (side.capitalize(), "ratio") for side in sides[1:]))
for route, native in figures["linux"].items():
    print("%-12s %8.0f" % (route, native) +
          "".join(" %8.0f %6.2f" % (figures[side][route], native / figures[side][route]) for side in sides[1:]))
PY
  echo
done
