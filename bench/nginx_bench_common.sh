# Sourced by the benchmarks that fetch from the tests' own nginx: the Release build, the server
# started by its fixture script under a fresh state folder, the rounds in random order, medians.
# The sourcing script sets root and build first and defines run_one RIVAL (one line of figures,
# the rival's name first).

# bench_build TARGET: configures the Release build and builds TARGET in it.
bench_build() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON -DTARVEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$1" >/dev/null
}

# start_nginx NAME: sets state, out, port and docroot; the server stops and the state goes on exit.
# With TARVEL_BENCH_CPUS the server runs on those processors too, as the clients do.
start_nginx() {
  state=$(mktemp -d "/tmp/tarvel-$1-bench-XXXXXX")
  out=$state/out
  trap 'python3 "$root/tests/peers/nginx_peer.py" stop "$state" || true; rm -rf "$state"' EXIT
  local server_pin=()
  [ -n "${TARVEL_BENCH_CPUS:-}" ] && server_pin=(taskset -c "$TARVEL_BENCH_CPUS")
  "${server_pin[@]}" python3 "$root/tests/peers/nginx_peer.py" start "$state"
  port=$(sed -n 's/^NGINX_PORT=//p' "$state/nginx.env")
  docroot=$(sed -n 's/^NGINX_ROOT=//p' "$state/nginx.env")
}

# run_rounds RUNS RIVAL...: every round runs each rival once, in a fresh random order, printing
# each run's line and keeping it in $state/results.
run_rounds() {
  local runs=$1 round rival
  shift
  results=$state/results
  for round in $(seq "$runs"); do
    for rival in $(printf "%s\n" "$@" | shuf); do
      run_one "$rival" | tee -a "$results"
    done
  done
}

# median_of RIVAL COLUMN: the median of that column over the rival's runs.
median_of() {
  awk -v r="$1" -v c="$2" '$1 == r { print $c }' "$results" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
