# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034 # work and fail come from the script that sources this file,
# which also reads the variables set here
# Shared steps of the scripts that drive real windows under Xvfb (tests/*/*_xvfb.sh).
# Source it after setting "work" (a fresh temporary folder) and defining fail().
#
#   xvfb_start [SCREEN]          starts a private X server on a free display (default
#                                screen 1280x800x24), exports DISPLAY; xvfb_pid is its pid
#   xvfb_stop                    ends that server (for the cleanup trap)
#   xvfb_find_window PID REGEX [SECONDS]
#                                prints the first visible window whose name matches REGEX,
#                                waiting up to SECONDS (default 30); fails when PID ends
#                                first or time runs out
#   xvfb_find_window_of PID REGEX [SECONDS]
#                                the same among the windows of process PID only
#   xvfb_close_window WINDOW     asks a window to close as a window manager would
#                                (WM_DELETE_WINDOW; there is no window manager on Xvfb)
#   xvfb_wait_exit PID SECONDS   waits up to SECONDS for PID, a child of this shell, to end
#                                and leaves its exit status in xvfb_exit_status; fails
#                                when it still runs
#   xvfb_stop_process PID        ends PID, a child of this shell: SIGTERM, then SIGKILL
#                                after 5 s; nothing when it has ended already
#   xvfb_capture WINDOW FILE     writes the window's contents to FILE as a binary PPM
#   xvfb_private_exec PROGRAM [ARGS...]
#                                replaces the (sub)shell with PROGRAM on X11 with a home,
#                                data, config, cache and runtime folder of its own below
#                                $work and no session bus; start it in the background,
#                                "xvfb_private_exec prog args >log 2>&1 &", so that $! is
#                                the program's own pid
#   xvfb_stop_process PID        ends a process we started: TERM, then KILL after 5 s
#   xvfb_place_window WINDOW W H SECONDS
#                                moves the window to 0,0 in W x H and waits until it is
#                                there (there is no window manager to do it)
#   xvfb_capture WINDOW FILE     captures a window's contents into a binary PPM file
#   xvfb_capture_settled WINDOW FILE SECONDS
#                                waits until the window stops changing (a blinking text
#                                cursor does not count) and leaves the last capture in FILE
#   xvfb_save_shot WINDOW NAME DIR
#                                saves the window as DIR/NAME (PNG) for a person
#   xvfb_focus_window WINDOW SECONDS [WHAT]
#                                gives the window the keyboard focus (there is no window
#                                manager), with the pointer over it; fails after SECONDS,
#                                naming the window WHAT (default "window WINDOW")
#   xvfb_ppm_differing A B       prints how many pixels differ between two PPM files
#   xvfb_ppm_changed A B         prints "X Y W H", the band of lines that changed most
#                                from A to B (the row that became selected)
#   xvfb_exit_by_file_menu WINDOW PID SECONDS [MENU_SHOT]
#                                leaves the program through File > Exit of its main
#                                window and expects exit code 0; saves the screen with
#                                the open menu as MENU_SHOT when given

xvfb_pid=""
xvfb_common_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

xvfb_start() {
    local screen="${1:-1280x800x24}"
    # Xvfb picks the display number itself and writes it to the descriptor we give it,
    # so parallel runs never race for a number.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
        3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local _
    for _ in $(seq 1 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not report a display"
    DISPLAY=":$(head -n1 "$work/display" | tr -d '[:space:]')"
    export DISPLAY
}

xvfb_stop() {
    if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    xvfb_pid=""
}

xvfb_find_window() {
    xvfb_search_window "$1" "${3:-30}" "named '$2'" --name "$2"
}

xvfb_find_window_of() {
    xvfb_search_window "$1" "${3:-30}" "of process $1 named '$2'" --pid "$1" --name "$2"
}

# The first visible window that xdotool search finds with the given criteria, waiting up
# to SECONDS; fails, naming the window WHAT, when PID ends first or time runs out.
xvfb_search_window() {
    local pid="$1" seconds="$2" what="$3" found="" _
    shift 3
    for _ in $(seq 1 $((seconds * 10))); do
        found="$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1 || true)"
        [ -n "$found" ] && break
        kill -0 "$pid" 2>/dev/null || fail "process $pid ended before showing a window $what"
        sleep 0.1
    done
    [ -n "$found" ] || fail "no visible window $what within $seconds s"
    echo "$found"
}

xvfb_exit_status=""

xvfb_wait_exit() {
    local pid="$1" seconds="$2" _
    for _ in $(seq 1 $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "process $pid still runs after $seconds s"
    set +e
    wait "$pid"
    xvfb_exit_status=$?
    set -e
}

xvfb_private_exec() {
    mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
    chmod 700 "$work/runtime"
    HOME="$work/home" \
    XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    QT_QPA_PLATFORM=xcb \
        exec "$@"
}

xvfb_close_window() {
    python3 - "$1" <<'PY' || fail "could not send WM_DELETE_WINDOW to window $1"
import ctypes, ctypes.util, sys

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("cannot open display")
window = int(sys.argv[1])
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
if not xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit("XSendEvent failed")
xlib.XFlush(display)
xlib.XCloseDisplay(display)
PY
}

xvfb_stop_process() {
    local pid="$1" _
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

xvfb_place_window() {
    local window="$1" width="$2" height="$3" seconds="$4" _ X Y WIDTH HEIGHT SCREEN
    xdotool windowmove "$window" 0 0 windowsize "$window" "$width" "$height" ||
        fail "cannot place window $window"
    for _ in $(seq 1 $((seconds * 10))); do
        eval "$(xdotool getwindowgeometry --shell "$window")"
        [ "$X,$Y,$WIDTH,$HEIGHT" = "0,0,$width,$height" ] && return 0
        sleep 0.1
    done
    fail "window $window is at $X,$Y size ${WIDTH}x$HEIGHT, not where it was put"
}

xvfb_capture() {
    import -display "$DISPLAY" -window "$1" -depth 8 "ppm:$2" 2>/dev/null
}

xvfb_ppm() {
    python3 "$xvfb_common_dir/ppm_image.py" "$@"
}

xvfb_ppm_differing() {
    xvfb_ppm differing "$1" "$2"
}

xvfb_ppm_changed() {
    xvfb_ppm changed "$1" "$2"
}

xvfb_capture_settled() {
    local window="$1" out="$2" seconds="$3" _
    xvfb_capture "$window" "$out.prev" || fail "cannot capture window $window"
    for _ in $(seq 1 $((seconds * 2))); do
        sleep 0.5
        xvfb_capture "$window" "$out" || fail "cannot capture window $window"
        if [ "$(xvfb_ppm_differing "$out.prev" "$out")" -le 64 ]; then
            rm -f "$out.prev"
            return 0
        fi
        mv "$out" "$out.prev"
    done
    fail "window $window kept changing for $seconds s"
}

xvfb_focus_window() {
    local window="$1" seconds="$2" focused="" _ X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # The X server's pointer-root focus follows the pointer, so it stays over the window.
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 5))
    for _ in $(seq 1 $((seconds * 2))); do
        xdotool windowfocus "$window" 2>/dev/null || true
        sleep 0.5
        focused="$(xdotool getwindowfocus 2>/dev/null || true)"
        [ "$focused" = "$window" ] && return 0
    done
    fail "${3:-window $window} did not get the keyboard focus"
}

xvfb_save_shot() {
    mkdir -p "$3"
    import -display "$DISPLAY" -window "$1" "$3/$2" || fail "cannot save the screenshot $2"
    echo "screenshot: $3/$2"
}

xvfb_exit_by_file_menu() {
    local window="$1" pid="$2" seconds="$3" menu="" _ X Y WIDTH HEIGHT SCREEN
    # "File" is the first entry of the menu bar at the top left of the main window; in
    # the open menu, Up from no current entry goes to the last one, Exit.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --sync $((X + 20)) $((Y + 10)) click 1
    # The open menu is a window of its own (of the program's process); keys go to it
    # only once it is there.
    for _ in $(seq 1 $((seconds * 10))); do
        menu="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vx "$window" |
            head -n1 || true)"
        [ -n "$menu" ] && break
        sleep 0.1
    done
    [ -n "$menu" ] || fail "the File menu did not open within $seconds s"
    sleep 0.5
    if [ -n "${4:-}" ]; then
        import -display "$DISPLAY" -window root "$4" ||
            fail "cannot save the screenshot of the File menu"
    fi
    xdotool key Up
    sleep 0.3
    xdotool key Return
    xvfb_wait_exit "$pid" "$seconds"
    [ "$xvfb_exit_status" -eq 0 ] || fail "the program exited with $xvfb_exit_status"
}
