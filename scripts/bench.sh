#!/usr/bin/env bash
# The benchmark command: builds the program and the benchmarks into build-bench/ (the project's
# RelWithDebInfo unless EC_BENCH_BUILD_TYPE says otherwise), starts a throwaway MariaDB server, makes
# the benchmark tables (a million rows; BENCH_ROWS, or EC_BENCH_ROWS, to change it, e.g. 10000000),
# runs fetch_bench and then window_bench against it (EC_BENCH_ROUNDS interleaved rounds each,
# default 9) and stops the server by its pid whatever happens. On a busy machine, EC_BENCH_CPUS
# (a taskset list, e.g. 6-13) holds the benchmarks to those CPUs (window_bench runs the program and
# its references on the first half, Xvfb and its watching on the other) and EC_BENCH_SERVER_CPUS
# the server to its own; EC_BENCH_JOBS limits the build jobs. Arguments go to fetch_bench (e.g.
# --benchmark_filter=fetch_all).
# Exits 0 when every goal was met, 2 when one was not met or not run, 1 on an error.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
build_dir=${EC_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${EC_BENCH_BUILD_TYPE:-RelWithDebInfo}" \
  -DEC_BUILD_TESTS=OFF -DEC_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --target fetch_bench window_bench -j"${EC_BENCH_JOBS:-$(nproc)}"

work=$(mktemp -d "${TMPDIR:-/tmp}/ec-bench.XXXXXX")
trap 'bash scripts/mariadb.sh stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Qt wants a runtime directory of the user's own; a root shell often has none.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR=$work/xdg
fi
bash scripts/mariadb.sh start "$work/server"
# shellcheck disable=SC1091
source "$work/server/server.env"
if [[ -n ${EC_BENCH_SERVER_CPUS:-} ]]; then
  taskset -a -c -p "$EC_BENCH_SERVER_CPUS" "$EC_MYSQL_PID" >/dev/null
fi
pinned=()
[[ -z ${EC_BENCH_CPUS:-} ]] || pinned=(taskset -c "$EC_BENCH_CPUS")
export EC_BENCH_OUT=${EC_BENCH_OUT:-$PWD/$build_dir/bench-out}

status=0
"${pinned[@]}" "$build_dir/bench/fetch_bench" "$@" || status=$?
window=0
"${pinned[@]}" "$build_dir/bench/window_bench" || window=$?
((status != 0 && status != 2)) || ((window == 0)) || status=$window
exit "$status"
