#!/usr/bin/env bash
# Times every conversion route with the Linux Release build and with the Windows build under Wine,
# on one 16 MB corpus, and prints both with their ratio (Linux speed over Wine speed).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus=$root/build/routes-corpus
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target kconv_routes
cmake -S "$root" -B "$root/build/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build "$root/build/win32" --target kconv_routes
[ -f "$corpus/corpus.utf8" ] || python3 "$root/scripts/gen_kconv_corpus.py" "$corpus" --size 16000000 >/dev/null
bash "$root/scripts/wine-session" start "$root/build/win32" >/dev/null
trap 'bash "$root/scripts/wine-session" stop "$root/build/win32"' EXIT
linux=$("$root/build/release/kconv_routes" "$corpus" 5)
wine=$("$root/build/win32/wine/wine-run" "$root/build/win32/kconv_routes.exe" "Z:$corpus" 5)
echo "route        Linux MB/s   Wine MB/s   ratio"
paste <(echo "$linux") <(echo "$wine") | awk '{printf "%-12s %10.1f %11.1f %7.2f\n", $1, $2, $4, $2 / $4}'
