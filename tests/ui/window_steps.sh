# shellcheck shell=bash
# shellcheck disable=SC2154 # source_dir, wait_s, screenshot_dir and fail come from the
# script that sources this file
# Steps shared by the scripts that drive the real program's windows
# (tests/ui/*_xvfb.sh). Source it with source_dir, screenshot_dir, wait_s, viewer and
# testhost set; start_run then checks the tools, makes $work, sources
# tests/xvfb_common.sh and arms the cleanup.
#
#   start_run NAME                the run's start (NAME names the failure screenshot)
#   fail MESSAGE                  reports, saves the screen, shows the programs' output
#   stop_process PID              ends a process we started, politely, then for good
#   ppm COMMAND ...               pixel work on PPM files (below)
#   capture WINDOW FILE           a window's contents as PPM
#   capture_settled WINDOW FILE   the same once painting has settled
#   save_shot WINDOW NAME         a PNG for a person in $screenshot_dir
#   wait_window_gone REGEX        waits until no visible window is named so
#   start_test_host PASSWORD PPM  qor-testhost on a free port (host_pid, host_port)
#   place_window W X Y WIDTH H    a window at a fixed place and size
#   focus_window W                the keyboard focus to a window (no window manager)
#   wait_popup MAIN PID           waits for a menu of the program over MAIN
#   open_menu MAIN OFFSET PID     opens the menu-bar entry at OFFSET with a click

work=""
viewer_pid=""
host_pid=""
run_name=""

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ] && [ -n "$work" ]; then
        mkdir -p "$screenshot_dir"
        import -display "$DISPLAY" -window root "$screenshot_dir/${run_name}_failure.png" \
            2>/dev/null && echo "screen at the failure: $screenshot_dir/${run_name}_failure.png" >&2
    fi
    if [ -n "$work" ] && [ -s "$work/viewer.log" ]; then
        echo "--- qor-viewer output (last 60 lines) ---" >&2
        tail -n 60 "$work/viewer.log" >&2
    fi
    if [ -n "$work" ] && [ -s "$work/host.log" ]; then
        echo "--- qor-testhost output (last 30 lines) ---" >&2
        tail -n 30 "$work/host.log" >&2
    fi
    exit 1
}

start_run() {
    run_name="$1"
    local tool
    for tool in Xvfb xdotool import compare python3; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
    [ -x "$viewer" ] || fail "$viewer does not exist"
    [ -x "$testhost" ] || fail "$testhost does not exist"
    work="$(mktemp -d)"
    # shellcheck source=tests/xvfb_common.sh
    source "$source_dir/tests/xvfb_common.sh"
    trap cleanup_run EXIT
}

# Ends what the run started and removes its folder unless QOR_KEEP_WORK is set.
cleanup_run() {
    stop_process "$viewer_pid"
    stop_process "$host_pid"
    xvfb_stop
    [ -n "${QOR_KEEP_WORK:-}" ] || rm -rf "$work"
}

# Ends one process we started: politely, then for good after a bounded wait.
stop_process() {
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

# Pixel work on binary PPM files (what `import ... ppm:FILE` writes), in Python without
# extra modules:
#   ppm picture FILE W H          writes the host's reference picture
#   ppm differing A B             prints how many pixels differ
#   ppm changed A B               prints "X Y W H", the box of the band of lines that
#                                 changed most from A to B (the row that became
#                                 selected, not the faint tint of one that lost focus)
#   ppm locate SHOT REF           prints "X Y" where REF lies in SHOT, or fails
#   ppm crop SHOT X Y W H OUT     writes that part of SHOT to OUT
ppm() {
    PYTHONPATH="$source_dir/tests" python3 - "$@" <<'PY'
import sys

from ppm_image import read_ppm as read, write_ppm as write

cmd, args = sys.argv[1], sys.argv[2:]
if cmd == "picture":
    # Every pixel tells its own place (red grows to the right, green downwards), so a
    # picture shown shifted, cut, scaled or with rows swapped cannot pass; blue chequers
    # and thin white diagonals give edges that a blurred picture would lose.
    path, w, h = args[0], int(args[1]), int(args[2])
    out = bytearray(w * h * 3)
    i = 0
    for y in range(h):
        for x in range(w):
            if (x + 2 * y) % 61 < 2:
                r = g = b = 255
            else:
                r = x * 255 // (w - 1)
                g = y * 255 // (h - 1)
                b = 40 if ((x // 32) + (y // 32)) % 2 else 200
            out[i:i + 3] = (r, g, b)
            i += 3
    write(path, w, h, out)
elif cmd == "differing":
    aw, ah, a = read(args[0])
    bw, bh, b = read(args[1])
    if (aw, ah) != (bw, bh):
        print(max(aw * ah, bw * bh))
    elif a == b:
        print(0)
    else:
        print(sum(a[i:i + 3] != b[i:i + 3] for i in range(0, len(a), 3)))
elif cmd == "changed":
    aw, ah, a = read(args[0])
    bw, bh, b = read(args[1])
    if (aw, ah) != (bw, bh):
        sys.exit("the window changed its size")
    row = aw * 3
    counts = []
    for y in range(ah):
        line_a, line_b = a[y * row:(y + 1) * row], b[y * row:(y + 1) * row]
        # How much the line changed, not how many pixels: the row that lost the focus
        # keeps a light tint of it, while the selected one turns to the strong highlight.
        counts.append(0 if line_a == line_b else
                      sum(abs(p - q) for p, q in zip(line_a, line_b)))
    most = max(counts)
    if most == 0:
        sys.exit("nothing changed")
    # The longest run of lines that changed nearly as much as the most changed one.
    best, start = (0, 0), None
    for y in range(ah + 1):
        strong = y < ah and counts[y] >= 0.6 * most
        if strong and start is None:
            start = y
        elif not strong and start is not None:
            if y - start > best[1] - best[0]:
                best = (start, y)
            start = None
    y0, y1 = best
    xs = [x for y in range(y0, y1) for x in range(aw)
          if a[y * row + 3 * x:y * row + 3 * x + 3] != b[y * row + 3 * x:y * row + 3 * x + 3]]
    print(min(xs), y0, max(xs) - min(xs) + 1, y1 - y0)
elif cmd == "locate":
    sw, sh, shot = read(args[0])
    pw, ph, pic = read(args[1])

    def close(ox, oy, x, y):
        i = ((oy + y) * sw + ox + x) * 3
        j = (y * pw + x) * 3
        return all(abs(shot[i + k] - pic[j + k]) <= 6 for k in range(3))

    quick = [(1, 1), (pw - 2, 1), (1, ph - 2), (pw - 2, ph - 2), (pw // 2, ph // 2),
             (pw // 3, ph // 5), (pw // 5, 2 * ph // 3), (3 * pw // 4, ph // 4)]
    samples = [(x, y) for y in range(0, ph, 7) for x in range(0, pw, 13)]
    for oy in range(0, sh - ph + 1):
        for ox in range(0, sw - pw + 1):
            if all(close(ox, oy, x, y) for x, y in quick):
                good = sum(close(ox, oy, x, y) for x, y in samples)
                if good >= 0.98 * len(samples):
                    print(ox, oy)
                    sys.exit(0)
    sys.exit(1)
elif cmd == "crop":
    sw, sh, shot = read(args[0])
    x0, y0, w, h = (int(v) for v in args[1:5])
    if x0 < 0 or y0 < 0 or x0 + w > sw or y0 + h > sh:
        sys.exit("crop outside the screenshot")
    out = bytearray()
    for y in range(y0, y0 + h):
        out += shot[((y * sw) + x0) * 3:((y * sw) + x0 + w) * 3]
    write(args[5], w, h, out)
else:
    sys.exit("unknown command " + cmd)
PY
}

# Captures a window's contents into a PPM file.
capture() {
    import -display "$DISPLAY" -window "$1" -depth 8 "ppm:$2" 2>/dev/null
}

# Waits until a window's contents stop changing (painting is done) and leaves the
# last capture in $2. A blinking text cursor (a line of a few dozen pixels) is not a
# change.
capture_settled() {
    local window="$1" out="$2" _
    capture "$window" "$out.prev" || fail "cannot capture window $window"
    for _ in $(seq 1 $((wait_s * 2))); do
        sleep 0.5
        capture "$window" "$out" || fail "cannot capture window $window"
        if [ "$(ppm differing "$out.prev" "$out")" -le 64 ]; then
            rm -f "$out.prev"
            return 0
        fi
        mv "$out" "$out.prev"
    done
    fail "window $window kept changing for $wait_s s"
}

# Saves a window as PNG for a person.
save_shot() {
    mkdir -p "$screenshot_dir"
    import -display "$DISPLAY" -window "$1" "$screenshot_dir/$2" ||
        fail "cannot save the screenshot $2"
    echo "screenshot: $screenshot_dir/$2"
}

# Waits until a window named like $1 is gone.
wait_window_gone() {
    local _
    for _ in $(seq 1 $((wait_s * 10))); do
        [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true)" ] && return 0
        sleep 0.1
    done
    fail "the window '$1' is still there $wait_s s after it was asked to close"
}

# Starts qor-testhost ($testhost) on a free loopback port with a password and a still
# picture; sets host_pid and host_port. Its output goes to $work/host.log.
start_test_host() {
    local password="$1" picture="$2" _
    # Made before the host starts: the first look for its port may come before the
    # background shell has opened the file, and a failed read would end the script.
    : >"$work/host.log"
    "$testhost" --port 0 --password "$password" --picture "$picture" >"$work/host.log" 2>&1 &
    host_pid=$!
    host_port=""
    for _ in $(seq 1 $((wait_s * 10))); do
        host_port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/host.log")"
        [ -n "$host_port" ] && break
        kill -0 "$host_pid" 2>/dev/null || fail "qor-testhost ended before listening"
        sleep 0.1
    done
    [ -n "$host_port" ] || fail "qor-testhost did not report its port within $wait_s s"
    echo "test host on 127.0.0.1:$host_port"
}

# Puts a window at a fixed place and size and waits until it is there, so that every
# run sees the same layout. Leaves X, Y, WIDTH and HEIGHT set.
place_window() {
    local window="$1" x="$2" y="$3" w="$4" h="$5" _
    xdotool windowmove "$window" "$x" "$y" windowsize "$window" "$w" "$h" ||
        fail "cannot place window $window"
    for _ in $(seq 1 $((wait_s * 10))); do
        eval "$(xdotool getwindowgeometry --shell "$window")"
        [ "$X,$Y,$WIDTH,$HEIGHT" = "$x,$y,$w,$h" ] && return 0
        sleep 0.1
    done
    fail "window $window is at $X,$Y size ${WIDTH}x$HEIGHT, not where it was put"
}

# Gives a window the keyboard focus. There is no window manager: we focus it
# ourselves and keep the pointer over it for the X server's pointer-root focus.
focus_window() {
    xvfb_focus_window "$1" "$wait_s"
}

# Waits until a popup (a menu) of process $2 other than window $1 is shown; the keys
# that pick an entry may follow. The popup is a window of its own; keys go to it only
# once it is there.
wait_popup() {
    local main="$1" pid="$2" menu="" _
    for _ in $(seq 1 $((wait_s * 10))); do
        menu="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vx "$main" |
            head -n1 || true)"
        [ -n "$menu" ] && break
        sleep 0.1
    done
    [ -n "$menu" ] || fail "no menu opened over window $main within $wait_s s"
    sleep 0.5
}

# Opens the menu-bar entry at X offset $2 of main window $1 (of process $3) with a click
# and waits until its popup is shown.
open_menu() {
    local main="$1" offset="$2" pid="$3"
    eval "$(xdotool getwindowgeometry --shell "$main")"
    xdotool mousemove --sync $((X + offset)) $((Y + 10)) click 1
    wait_popup "$main" "$pid"
}
