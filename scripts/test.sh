#!/usr/bin/env bash
# The test command: installs what is missing, builds into build/, starts a throwaway MariaDB server
# and runs every test against it. Exits with ctest's exit code; the server is stopped whatever happens.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

work=$(mktemp -d "${TMPDIR:-/tmp}/ec-test.XXXXXX")
# Quiet on purpose: ctest's summary must stay the last lines printed.
trap 'bash scripts/mariadb.sh stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Qt wants a runtime directory of the user's own (the build lists the Qt tests by running them);
# a root shell or CI often has none.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR=$work/xdg
fi
export QT_QPA_PLATFORM=offscreen

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

bash scripts/mariadb.sh start "$work/server"
# shellcheck disable=SC1091
source "$work/server/server.env"

set +e
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
rc=$?
set -e
exit "$rc"
