#!/usr/bin/env bash
# The demo command: installs what is missing, builds employee-client, starts a throwaway MariaDB server
# with 200 sample employees and runs the program against it. Ends when the window is closed, with the
# program's exit code; the server is stopped whatever happens.
# Without a display it runs the program on a private Xvfb, says so, saves a screenshot after 3 s into
# build/demo-screenshot.png, says where it is, and keeps running until Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
# shellcheck source=scripts/demo_common.sh
source scripts/demo_common.sh

build_program demo
work=$(mktemp -d "${TMPDIR:-/tmp}/ec-demo.XXXXXX")
trap cleanup EXIT
trap 'echo "demo: stopped by Ctrl+C"; exit 130' INT
trap 'exit 143' TERM

echo "demo: starting a throwaway MariaDB server with 200 sample rows"
start_demo_server "$work"
export DBACCESS_CONNECTION_DEFS=$work/DbConnectionDefs.ini
# Does not exist on purpose: the driver definition file is optional and the demo needs none.
export DBACCESS_DRIVER_DEFS=$work/DbDrivers.ini

# Qt wants a runtime directory of its own user; a root shell or a bare container often has none.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR=$work/xdg
fi

headless=0
shot=$root/build/demo-screenshot.png
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  headless=1
  echo "demo: no DISPLAY or WAYLAND_DISPLAY: running on a private Xvfb instead;" \
    "a screenshot of it goes to $shot after 3 s, and Ctrl+C stops the demo"
  rm -f "$shot"   # an old picture must not pass for this run's
  start_private_xvfb "$work" demo
  export QT_QPA_PLATFORM=xcb
fi

echo "demo: starting $program"
"$program" &
app_pid=$!

if ((headless)); then
  for ((i = 0; i < 30; i++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "demo: the program ended within 3 s; no screenshot"
  elif timeout 20 import -display "$DISPLAY" -window root "$shot"; then
    echo "demo: screenshot of the screen after 3 s: $shot"
    echo "demo: the program keeps running on the private Xvfb; press Ctrl+C to stop the demo"
  else
    echo "demo: could not take the screenshot; the program keeps running, press Ctrl+C to stop the demo"
  fi
fi
set +e
wait "$app_pid"
rc=$?
set -e
app_pid=""
echo "demo: employee-client ended with exit code $rc"
exit "$rc"
