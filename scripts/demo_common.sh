# shellcheck shell=bash
# Sourced by demo.sh and screenshot.sh from the repository root, after they set root: building
# employee-client, the throwaway MariaDB server with 200 sample employees, a private Xvfb, and the
# cleanup their EXIT trap runs. NAME arguments are the callers' message prefix.

# What cleanup stops and removes; the callers set work once it exists and app_pid once the program runs.
work="" app_pid="" xvfb_pid="" wm_pid=""

build_program() {   # NAME; sets program, ends the script when there is none
  bash scripts/setup.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target employee-client -j"$(nproc)"
  program=${root:?}/build/src/app/employee-client
  [[ -x $program ]] || { echo "$1: $program was not built" >&2; exit 1; }
}

stop_pid() {   # TERM, a bounded wait, then KILL
  local pid=$1 i
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  stop_pid "$app_pid"
  stop_pid "$wm_pid"
  stop_pid "$xvfb_pid"
  bash scripts/mariadb.sh stop "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}

# WORK: the server lives in WORK/server, its EC_MYSQL_* facts are sourced into this shell and a
# connection definition file for it is written to WORK/DbConnectionDefs.ini.
start_demo_server() {
  local dir=$1
  bash scripts/mariadb.sh start "$dir/server" 200
  # shellcheck disable=SC1091
  source "$dir/server/server.env"
  cat >"$dir/DbConnectionDefs.ini" <<INI
[MySQL_Connection]
DriverID=MySQL
Server=$EC_MYSQL_HOST
Port=$EC_MYSQL_PORT
Database=$EC_MYSQL_DATABASE
User_Name=$EC_MYSQL_USER
Password=$EC_MYSQL_PASSWORD
INI
  chmod 600 "$dir/DbConnectionDefs.ini"   # it holds a password
}

# WORK NAME: sets xvfb_pid and exports DISPLAY; ends the script, with Xvfb's log, when no display comes.
start_private_xvfb() {
  local dir=$1 name=$2 i
  # A session of its own: Ctrl+C in the terminal reaches the program, and Xvfb goes only after it, in
  # cleanup, so the program does not see its display die first.
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do   # 10 s for Xvfb to report its display
    grep -q '^[0-9][0-9]*$' "$dir/xvfb.display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^[0-9][0-9]*$' "$dir/xvfb.display" 2>/dev/null; then
    cat "$dir/xvfb.log" >&2
    echo "$name: Xvfb did not start" >&2
    exit 1
  fi
  DISPLAY=:$(cat "$dir/xvfb.display")
  export DISPLAY
  # A window manager, so that the window has its frame and title bar (the caption is the status
  # line), as on a desktop. Ready once it has announced itself on the root window.
  setsid openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  wm_pid=$!
  for ((i = 0; i < 100; i++)); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/openbox.log" >&2
  echo "$name: the window manager (openbox) did not start" >&2
  exit 1
}

# WINDOW OUT: saves to OUT a picture of WINDOW with its window manager's frame (the top-level
# window above it under the root); false when it cannot.
capture_framed() {
  local window=$1 out=$2 frame=$1 parent root i
  root=$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
  for ((i = 0; i < 10; i++)); do
    parent=$(xwininfo -tree -id "$frame" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    [[ -z $parent || $parent == "$root" ]] && break
    frame=$parent
  done
  timeout 30 import -window "$frame" "$out"
}
