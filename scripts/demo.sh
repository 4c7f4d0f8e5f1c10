#!/usr/bin/env bash
# The demo command: installs what is missing, builds employee-client, starts a throwaway MariaDB server
# with 200 sample employees and runs the program against it. Ends when the window is closed, with the
# program's exit code; the server is stopped whatever happens.
# Without a display it says so at once, runs the program on a private Xvfb with a window manager,
# saves a screenshot of the window into build/demo-screenshot.png, says where it is, and keeps
# running until Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
# shellcheck source=scripts/demo_common.sh
source scripts/demo_common.sh

headless=0
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  headless=1
  echo "demo: no DISPLAY or WAYLAND_DISPLAY: the demo runs on a private Xvfb until you press Ctrl+C"
fi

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

shot=$root/build/demo-screenshot.png
if ((headless)); then
  echo "demo: a screenshot of the window goes to $shot once it shows"
  rm -f "$shot"   # an old picture must not pass for this run's
  start_private_xvfb "$work" demo
  export QT_QPA_PLATFORM=xcb
fi

echo "demo: starting $program"
"$program" &
app_pid=$!

if ((headless)); then
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Online$' 2>/dev/null | head -n 1) || true
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "demo: the program ended before its window showed; no screenshot"
  elif [[ -z $window ]]; then
    echo "demo: no window titled Online within 30 s; no screenshot. Press Ctrl+C to stop the demo"
  else
    sleep 1   # the first paint of the grid
    if capture_framed "$window" "$shot"; then
      echo "demo: screenshot of the window: $shot"
      echo "demo: the program keeps running on the private Xvfb; press Ctrl+C to stop the demo"
    else
      echo "demo: could not take the screenshot; the program keeps running, press Ctrl+C to stop the demo"
    fi
  fi
fi
set +e
wait "$app_pid"
rc=$?
set -e
app_pid=""
echo "demo: employee-client ended with exit code $rc"
exit "$rc"
