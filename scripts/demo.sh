#!/usr/bin/env bash
# The demo command: installs what is missing, builds employee-client, starts a throwaway MariaDB server
# with 200 sample employees and runs the program against it. Ends when the window is closed, with the
# program's exit code; the server is stopped whatever happens.
# Without a display it runs the program on a private Xvfb, saves a screenshot after 3 s into
# build/demo-screenshot.png and keeps running until interrupted (Ctrl+C).
# shellcheck disable=SC2317  # stop_pid and cleanup run from the EXIT trap, which shellcheck does not follow
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target employee-client -j"$(nproc)"
program=$root/build/src/app/employee-client
[[ -x $program ]] || { echo "demo: $program was not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ec-demo.XXXXXX")
app_pid="" xvfb_pid=""
stop_pid() {   # TERM, a bounded wait, then KILL
  local pid=$1 i
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  stop_pid "$app_pid"
  stop_pid "$xvfb_pid"
  bash scripts/mariadb.sh stop "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "demo: starting a throwaway MariaDB server with 200 sample rows"
bash scripts/mariadb.sh start "$work/server" 200
# shellcheck disable=SC1091
source "$work/server/server.env"

cat >"$work/DbConnectionDefs.ini" <<INI
[MySQL_Connection]
DriverID=MySQL
Server=$EC_MYSQL_HOST
Port=$EC_MYSQL_PORT
Database=$EC_MYSQL_DATABASE
User_Name=$EC_MYSQL_USER
Password=$EC_MYSQL_PASSWORD
INI
export DBACCESS_CONNECTION_DEFS=$work/DbConnectionDefs.ini
# Does not exist on purpose: the driver definition file is optional and the demo needs none.
export DBACCESS_DRIVER_DEFS=$work/DbDrivers.ini

# Qt wants a runtime directory of its own user; a root shell or a bare container often has none.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR=$work/xdg
fi

headless=0
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  headless=1
  echo "demo: no DISPLAY or WAYLAND_DISPLAY: running on a private Xvfb instead"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do   # 10 s for Xvfb to report its display
    grep -q '^[0-9][0-9]*$' "$work/xvfb.display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^[0-9][0-9]*$' "$work/xvfb.display" 2>/dev/null; then
    cat "$work/xvfb.log" >&2
    echo "demo: Xvfb did not start" >&2
    exit 1
  fi
  DISPLAY=:$(cat "$work/xvfb.display")
  export DISPLAY
  export QT_QPA_PLATFORM=xcb
fi

echo "demo: starting $program"
"$program" &
app_pid=$!

if ((headless)); then
  for ((i = 0; i < 30; i++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  shot=$root/build/demo-screenshot.png
  if kill -0 "$app_pid" 2>/dev/null && timeout 20 import -display "$DISPLAY" -window root "$shot"; then
    echo "demo: what the screen shows after 3 s is in $shot; the program keeps running until Ctrl+C"
  fi
fi
set +e
wait "$app_pid"
rc=$?
set -e
app_pid=""
echo "demo: employee-client ended with exit code $rc"
exit "$rc"
