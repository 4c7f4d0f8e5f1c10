#!/usr/bin/env bash
# Makes docs/screenshot.png: the main window of employee-client over the demo's data (a throwaway
# MariaDB server with 200 sample employees), on a private Xvfb whatever display the caller has, with
# an edit in progress: a name typed into the third row, not yet saved.
# A window manager (openbox) runs on the Xvfb, so the picture is the window with its frame and its
# title bar, whose caption is the status line: the 850 by 314 client area at 96 dpi and the frame.
# Exits 0 when the picture is made and the program ended cleanly after a close request.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
out=$root/docs/screenshot.png
# shellcheck source=scripts/demo_common.sh
source scripts/demo_common.sh

build_program screenshot
work=$(mktemp -d "${TMPDIR:-/tmp}/ec-screenshot.XXXXXX")
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
  echo "screenshot: $*" >&2
  [[ -s $work/program.log ]] && { echo "--- program output:" >&2; cat "$work/program.log" >&2; }
  exit 1
}

start_demo_server "$work"
start_private_xvfb "$work" screenshot
mkdir -m 700 "$work/xdg"

unset WAYLAND_DISPLAY
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/xdg \
  DBACCESS_CONNECTION_DEFS=$work/DbConnectionDefs.ini DBACCESS_DRIVER_DEFS=$work/DbDrivers.ini \
  "$program" >"$work/program.log" 2>&1 &
app_pid=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Online$' | head -n 1) || true
[[ -n $window ]] || fail "no window titled Online within 60 s"
sleep 1   # the first paint of the grid
# A click on the third row's Name (the grid stands at 183,8 of the window), then a name typed in.
xdotool mousemove --sync --window "$window" 300 72 click 1
sleep 0.3
xdotool type --delay 20 "Marie-Claire"
sleep 0.5
mkdir -p "$(dirname "$out")"
capture_framed "$window" "$out" || fail "import could not capture window $window with its frame"
echo "screenshot: wrote $out ($(identify -format '%wx%h' "$out" 2>/dev/null || echo '?'))"

# The edit is abandoned (Escape undoes the text, then the row), so the close asks nothing.
xdotool key --window "$window" Escape
xdotool key --window "$window" Escape
sleep 0.3

# A close request as a window manager's close box sends it (WM_DELETE_WINDOW): xdotool's windowclose
# would destroy the window under Qt's feet and leave the program running.
timeout 10 python3 - "$window" <<'PY' || fail "could not send the close request"
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1], 0)
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x11.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event))
x11.XSync(display, 0)
PY

for ((i = 0; i < 100; i++)); do   # 10 s for the program to end
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 10 s of the close request"
set +e
wait "$app_pid"
rc=$?
set -e
app_pid=""
((rc == 0)) || fail "the program ended with exit code $rc after the close request"
echo "screenshot: the program ended with exit code 0"
