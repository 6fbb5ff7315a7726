# shellcheck shell=bash
# shellcheck disable=SC2154 # source_dir, wait_s, screenshot_dir and fail come from the
# script that sources this file
# Steps shared by the scripts that drive the real program's windows
# (tests/ui/*_xvfb.sh). Source it with source_dir, screenshot_dir, wait_s, viewer and
# (for a script that runs a test host) testhost set; start_run then checks the tools,
# makes $work, sources tests/xvfb_common.sh and arms the cleanup.
#
#   start_run NAME                the run's start (NAME names the failure screenshot)
#   fail MESSAGE                  reports, saves the screen, shows the programs' output
#   stop_process PID              ends a process we started, politely, then for good
#   ppm COMMAND ...               pixel work on PPM files (tests/ppm_image.py)
#   capture WINDOW FILE           a window's contents as PPM
#   capture_settled WINDOW FILE   the same once painting has settled
#   save_shot WINDOW NAME         a PNG for a person in $screenshot_dir
#   wait_window_gone REGEX        waits until no visible window is named so
#   start_test_host PASSWORD PPM  qor-testhost on a free port (host_pid, host_port)
#   place_window W X Y WIDTH H    a window at a fixed place and size
#   start_main_window FILE        qor-viewer with its main window at 0,0 in 960 x 640,
#                                 settled in FILE (viewer_pid, main, main_x/y/w/h)
#   focus_window W [WHAT]         the keyboard focus to a window (no window manager)
#   wait_popup MAIN PID           waits for a menu of the program over MAIN
#   open_menu MAIN OFFSET PID     opens the menu-bar entry at OFFSET with a click
#   point X Y                     the pointer to X, Y of the main window
#   key_settled KEY FILE          a key, then the main window settled in FILE
#   locate_item_rows N            finds the N rows of the connections view (items_x,
#                                 items_y, items_w, row_h of its first row; item_x and
#                                 item_y ROW for clicks into the title column)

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
    [ -z "${testhost:-}" ] || [ -x "$testhost" ] || fail "$testhost does not exist"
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
    xvfb_stop_process "$1"
}

# Pixel work on binary PPM files (tests/ppm_image.py lists the commands).
ppm() {
    xvfb_ppm "$@"
}

# Captures a window's contents into a PPM file.
capture() {
    xvfb_capture "$1" "$2"
}

# Waits until a window's contents stop changing (painting is done) and leaves the
# last capture in $2. A blinking text cursor is not a change.
capture_settled() {
    xvfb_capture_settled "$1" "$2" "$wait_s"
}

# Saves a window as PNG for a person.
save_shot() {
    xvfb_save_shot "$1" "$2" "$screenshot_dir"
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

# Starts the viewer ($viewer, output added to $work/viewer.log), places its main window
# at 0,0 in 960 x 640 and waits until it is painted, leaving the last capture in $1;
# sets viewer_pid, main, main_x, main_y, main_w and main_h.
start_main_window() {
    xvfb_private_exec "$viewer" >>"$work/viewer.log" 2>&1 &
    viewer_pid=$!
    main="$(xvfb_find_window "$viewer_pid" '^QOR Viewer' "$wait_s")"
    # The window must be the one of the process we started.
    local owner
    owner="$(xdotool getwindowpid "$main" 2>/dev/null || true)"
    [ -z "$owner" ] || [ "$owner" = "$viewer_pid" ] ||
        fail "the main window belongs to pid $owner, not to qor-viewer ($viewer_pid)"
    place_window "$main" 0 0 960 640
    main_x=0 main_y=0 main_w=960 main_h=640
    capture_settled "$main" "$1"
}

# Gives a window the keyboard focus. There is no window manager: we focus it
# ourselves and keep the pointer over it for the X server's pointer-root focus. A failure
# names the window $2 when given.
focus_window() {
    xvfb_focus_window "$1" "$wait_s" "${2:-}"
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

# Moves the pointer to x, y of the main window.
point() {
    xdotool mousemove --sync $((main_x + $1)) $((main_y + $2))
}

# Presses a key and waits until the main window has painted what it changed into $2.
key_settled() {
    xdotool key "$1"
    capture_settled "$main" "$2"
}

# Finds the rows of the connections view, which shows $1 rows: a click into its empty
# lower part gives it the focus, End selects the last row, and the band that changed is
# that row. Rows are all one height. Sets items_x, items_y, items_w and row_h (the first
# row), item_x (inside the title column) and the function item_y ROW (the middle of a row).
locate_item_rows() {
    local rows="$1" band last_y
    point $((main_w * 3 / 4)) $((main_h * 2 / 3))
    xdotool click 1
    capture_settled "$main" "$work/items0.ppm"
    key_settled End "$work/items1.ppm"
    band="$(ppm changed "$work/items0.ppm" "$work/items1.ppm")" ||
        fail "selecting the last row of the connections view changed nothing"
    read -r items_x last_y items_w row_h <<<"$band"
    items_y=$((last_y - (rows - 1) * row_h))
    echo "connections view: first row at $items_x,$items_y size ${items_w}x$row_h"
    if [ "$row_h" -lt 10 ] || [ "$row_h" -gt 40 ] || [ "$items_x" -lt 100 ]; then
        fail "the first row of the connections view ($items_x,$items_y ${items_w}x$row_h) does not look like one"
    fi
    item_x=$((items_x + 50))
}

item_y() {
    echo $((items_y + $1 * row_h + row_h / 2))
}
