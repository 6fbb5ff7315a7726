#!/usr/bin/env bash
# Start-up of the real program over large address books: from starting qor-viewer on
# a private Xvfb to its main window being shown (mapped and viewable), for books of
# 200 000 and 50 000 connections (or the sizes given), several runs each, sizes
# alternated. The books are the ones bench_main_window generates (10 000 connections
# in the folder "Big", which opens first, the rest over 200 folders), written by the
# program's own book writer with every field, as a user's book is after the first
# exit (a book with a few fields per record reads several times faster than any real
# one); each run gets a fresh home and data folder of its own, as the window tests do.
#
# Run by hand from a Release build:
#   bench/bench_start_xvfb.sh BUILD_DIR [runs] [sizes...]
#   e.g. taskset -c 2,3 bench/bench_start_xvfb.sh build-bench 5 200000 50000
# The window is not polled for: a watcher, listening on the display before the program
# starts, takes the time when the X server maps a top-level window named "QOR Viewer...".
# Looking with a process per look (xdotool) costs a process start each time, which on
# some machines is 100 ms: that was both the figure's resolution and load on the very
# cores being measured.
set -euo pipefail

build_dir="$(cd "${1:?name the Release build directory}" && pwd)"
runs="${2:-5}"
shift $(($# >= 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200000 50000)
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
viewer="$build_dir/qor-viewer"
writer="$build_dir/bench/bench_main_window"

unset QT_QPA_PLATFORM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in Xvfb python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$viewer" ] || fail "$viewer does not exist"
[ -x "$writer" ] || fail "$writer does not exist"

work="$(mktemp -d)"
source "$source_dir/tests/xvfb_common.sh"
viewer_pid=""
watcher_pid=""
cleanup() {
    [ -z "$watcher_pid" ] || kill "$watcher_pid" 2>/dev/null || true
    [ -z "$viewer_pid" ] || xvfb_stop_process "$viewer_pid"
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

xvfb_start 1280x800x24

# One book per size, written once and copied into each run's fresh data folder.
for size in "${sizes[@]}"; do
    QT_QPA_PLATFORM=offscreen "$writer" --write-book "$size" "$work/book-$size" ||
        fail "could not write the book of $size connections"
done

# Microseconds since the epoch, without starting a process.
now_us() {
    local now="$EPOCHREALTIME"
    echo $((${now%.*} * 1000000 + 10#${now#*.}))
}

# The watcher: prints "ready" once it listens to the display, then "SECONDS WINDOW" (wall
# clock, microseconds since the epoch) when a top-level window whose name matches the
# pattern is mapped (viewable: the root is), and ends. Names set after the map count too.
watch_for_window() {
    python3 -u - "$1" <<'PY'
import ctypes, ctypes.util, re, select, sys, time

pattern = re.compile(sys.argv[1])
xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]

CreateNotify, UnmapNotify, MapNotify, PropertyNotify = 16, 18, 19, 28
SubstructureNotifyMask, PropertyChangeMask = 1 << 19, 1 << 22

class XAnyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]

class XEvent(ctypes.Union):
    _fields_ = [("any", XAnyEvent), ("pad", ctypes.c_long * 24)]

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("no display")
root = xlib.XDefaultRootWindow(display)
names = [xlib.XInternAtom(display, b"_NET_WM_NAME", 0), 39]  # 39: WM_NAME

def name_of(window):
    for atom in names:
        kind, format_ = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if xlib.XGetWindowProperty(display, window, atom, 0, 256, 0, 0, ctypes.byref(kind),
                                   ctypes.byref(format_), ctypes.byref(count),
                                   ctypes.byref(after), ctypes.byref(data)) != 0:
            continue
        text = ctypes.string_at(data, count.value) if data and format_.value == 8 else b""
        if data:
            xlib.XFree(data)
        if text:
            return text.decode("utf-8", "replace")
    return ""

xlib.XSelectInput(display, root, SubstructureNotifyMask)
xlib.XSync(display, 0)
print("ready")
mapped = set()
event = XEvent()
while True:
    if not xlib.XPending(display):
        select.select([xlib.XConnectionNumber(display)], [], [])
        continue
    xlib.XNextEvent(display, ctypes.byref(event))
    now = time.time()
    kind, window = event.any.type, event.any.window
    if kind == CreateNotify:
        # A child of the root: the window itself is the field after the parent.
        xlib.XSelectInput(display, event.any.window, PropertyChangeMask)
        continue
    if kind == UnmapNotify and event.any.event == root:
        mapped.discard(window)
        continue
    if kind == MapNotify and event.any.event == root:
        mapped.add(window)
    elif kind == PropertyNotify and event.any.event in mapped:
        window = event.any.event
    else:
        continue
    if pattern.search(name_of(window)):
        print("%d %d" % (int(now * 1000000), window))
        break
PY
}

declare -A results
for run in $(seq 1 "$runs"); do
    for size in "${sizes[@]}"; do
        rm -rf "${work:?}/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
        mkdir -p "$work/data"
        cp -r "$work/book-$size" "$work/data/QOR Viewer"
        coproc WATCH { watch_for_window '^QOR Viewer'; }
        watcher_pid=$WATCH_PID
        read -r -t 30 ready <&"${WATCH[0]}" && [ "$ready" = ready ] ||
            fail "the window watcher did not start"
        start="$(now_us)"
        xvfb_private_exec "$viewer" >"$work/viewer.log" 2>&1 &
        viewer_pid=$!
        # One read: a read that times out part-way would split the line.
        shown_at="" window=""
        read -r -t 60 shown_at window <&"${WATCH[0]}" ||
            fail "no window within 60 s: $(cat "$work/viewer.log")"
        wait "$watcher_pid" 2>/dev/null || true
        watcher_pid=""
        shown=$(((shown_at - start) / 1000))
        # The program's own CPU time until then (user + system, in clock ticks): what
        # other load on a shared machine moves far less than the wall time.
        read -r -a stat <"/proc/$viewer_pid/stat"
        cpu=$(((stat[13] + stat[14]) * 1000 / $(getconf CLK_TCK)))
        results[$size]="${results[$size]:-} $shown"
        printf '%7d connections, run %d: window shown after %5d ms, %5d ms CPU\n' \
            "$size" "$run" "$shown" "$cpu"
        xvfb_close_window "$window"
        xvfb_wait_exit "$viewer_pid" 30
        viewer_pid=""
    done
done

echo
for size in "${sizes[@]}"; do
    # shellcheck disable=SC2086 # the list of figures is split on purpose
    sorted="$(printf '%s\n' ${results[$size]} | sort -n | tr '\n' ' ')"
    # shellcheck disable=SC2086
    set -- $sorted
    count=$#
    median_index=$(((count + 1) / 2))
    printf '%7d connections: median %5d ms, lowest %5d ms, highest %5d ms (%d runs)\n' \
        "$size" "${!median_index}" "$1" "${!count}" "$count"
done
