#!/usr/bin/env bash
# FTP transfers of 256 MiB through YSocket beside curl, against the test fixture's vsftpd on
# loopback: downloads passive and active, and an upload. Wall time of each whole process (start,
# login, transfer, goodbye), the median of five runs with the rivals interleaved, and the peak
# resident memory of YSocket's process. The sides take turns in going first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/linux}
tool=$build/bench/ftp_transfer
[[ -x $tool ]] || { echo "build $tool first (cmake -DTARVEL_BENCH=ON)"; exit 1; }
state=$(mktemp -d /tmp/tarvel-ftp-bench-XXXXXX)
work=$(mktemp -d /tmp/tarvel-ftp-work-XXXXXX)
trap 'python3 "$root/tests/peers/vsftpd_peer.py" stop "$state"; rm -rf "$state" "$work"' EXIT
python3 "$root/tests/peers/vsftpd_peer.py" start "$state"
port=$(sed -n 's/^PORT=//p' "$state/vsftpd.env")
serverRoot=$(sed -n 's/^ROOT=//p' "$state/vsftpd.env")
head -c $((256 << 20)) /dev/urandom > "$serverRoot/pub/big.bin"
chmod 644 "$serverRoot/pub/big.bin"
cp "$serverRoot/pub/big.bin" "$work/up.bin"
url=ftp://127.0.0.1:$port

# Prints the wall seconds of one command; the command's own output is dropped.
wall() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN {printf "%.3f", ns / 1e9}'
}
median() { sort -g | awk '{v[NR]=$1} END {printf "%.3f", v[int((NR+1)/2)]}'; }

declare -A times
runs=5
# Runs one side's transfer and adds its time to its list.
run() {
  local key=$1
  shift
  times[$key]+="$(wall "$@")"$'\n'
}
for ((i = 0; i < runs; i++)); do
  # The side that goes first pays for the page cache the one before left dirty: take turns.
  sides=(ys curl)
  ((i % 2)) && sides=(curl ys)
  for side in "${sides[@]}"; do
    if [[ $side == ys ]]; then
      run ys_pasv "$tool" get "$port" pub/big.bin "$work/ys.bin" pasv
      run ys_port "$tool" get "$port" pub/big.bin "$work/ys.bin" port
      run ys_put "$tool" put "$port" "incoming/ys-$i.bin" "$work/up.bin" pasv
    else
      run curl_pasv curl -s --ftp-pasv -o "$work/curl.bin" "$url/pub/big.bin"
      run curl_port curl -s --ftp-port 127.0.0.1 -o "$work/curl.bin" "$url/pub/big.bin"
      run curl_put curl -s --ftp-pasv -T "$work/up.bin" "$url/incoming/curl-$i.bin"
    fi
  done
  rm -f "$serverRoot"/incoming/*.bin
done
cmp "$work/ys.bin" "$serverRoot/pub/big.bin"
cmp "$work/curl.bin" "$serverRoot/pub/big.bin"

peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
peak_get=$(peak "$tool" get "$port" pub/big.bin "$work/ys.bin" pasv)
peak_put=$(peak "$tool" put "$port" incoming/peak.bin "$work/up.bin" port)

printf '%-26s %10s %10s %8s\n' "256 MiB, median of $runs" "YSocket s" "curl s" "ratio"
for pair in "RETR passive:pasv" "RETR active:port" "STOR (SendFile / -T):put"; do
  name=${pair%%:*}; key=${pair##*:}
  ys=$(printf '%s' "${times[ys_$key]}" | median)
  cu=$(printf '%s' "${times[curl_$key]}" | median)
  printf '%-26s %10s %10s %8.2f\n' "$name" "$ys" "$cu" "$(awk -v a="$ys" -v b="$cu" 'BEGIN {print a / b}')"
done
echo "peak resident memory of YSocket's process: RETR ${peak_get} KiB, STOR ${peak_put} KiB"
