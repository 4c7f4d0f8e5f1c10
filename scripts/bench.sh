#!/usr/bin/env bash
# The benchmark command: builds fetch_bench into build-bench/ (the project's RelWithDebInfo unless
# EC_BENCH_BUILD_TYPE says otherwise), starts a throwaway MariaDB server, runs the benchmark against it
# and stops the server whatever happens. Arguments go to the benchmark (e.g. --benchmark_filter=fetch_all).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
build_dir=${EC_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${EC_BENCH_BUILD_TYPE:-RelWithDebInfo}" \
  -DEC_BUILD_TESTS=OFF -DEC_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --target fetch_bench -j"$(nproc)"

server_dir=$(mktemp -d "${TMPDIR:-/tmp}/ec-bench-mariadb.XXXXXX")
trap 'bash scripts/mariadb.sh stop "$server_dir" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash scripts/mariadb.sh start "$server_dir"
# shellcheck disable=SC1091
source "$server_dir/server.env"

"$build_dir/bench/fetch_bench" "$@"
