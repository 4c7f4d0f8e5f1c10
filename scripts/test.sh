#!/usr/bin/env bash
# The test command: installs what is missing, builds into build/, starts a throwaway MariaDB server
# and runs every test against it. Exits with ctest's exit code; the server is stopped whatever happens.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

server_dir=$(mktemp -d "${TMPDIR:-/tmp}/ec-mariadb.XXXXXX")
# Quiet on purpose: ctest's summary must stay the last lines printed.
trap 'bash scripts/mariadb.sh stop "$server_dir" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash scripts/mariadb.sh start "$server_dir"
# shellcheck disable=SC1091
source "$server_dir/server.env"

export QT_QPA_PLATFORM=offscreen
set +e
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
rc=$?
set -e
exit "$rc"
