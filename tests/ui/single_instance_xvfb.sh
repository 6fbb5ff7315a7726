#!/usr/bin/env bash
# One viewer per data folder, on the real program. A first qor-viewer holds the data
# folder's lock; a second one started on the same folder shows "QOR Viewer is already
# running for this data folder.", ends with exit code 1 once Enter answers it, and
# leaves the data folder as it was, while the first one goes on. Then the first one is
# killed with SIGKILL, so that its lock is left behind: the next start takes it over,
# shows its main window and, closed, writes the options as ever.
#
# Screenshots go to $QOR_BUILD_DIR/screenshots/single_instance_*.png.
# Environment: QOR_BUILD_DIR (where qor-viewer is), QOR_SOURCE_DIR (the source tree;
# defaults to the one this script is in). QOR_KEEP_WORK=1 keeps the temporary folder.
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
viewer="$build_dir/qor-viewer"
screenshot_dir="$build_dir/screenshots"
# Sanitised builds start and paint slowly: every wait is long but bounded.
wait_s=60

# ctest runs everything offscreen; this test is about real X11 windows.
unset QT_QPA_PLATFORM

# shellcheck source=tests/ui/window_steps.sh
source "$source_dir/tests/ui/window_steps.sh"
start_run single_instance
second_pid=""
trap 'stop_process "$second_pid"; cleanup_run' EXIT

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/single_instance_*.png
folder="$work/data/QOR Viewer"
lock="$folder/viewer.lock"
xvfb_start 1280x800x24

# Starts a viewer on the folder and waits for its main window (viewer_pid, main).
start_viewer() {
    xvfb_private_exec "$viewer" >>"$work/viewer.log" 2>&1 &
    viewer_pid=$!
    main="$(xvfb_find_window_of "$viewer_pid" '^QOR Viewer \[' "$wait_s")"
}

# Closes the main window and expects the viewer ($1 names it) to end with exit code 0,
# having written the options and let the lock go.
close_viewer() {
    xvfb_close_window "$main"
    xvfb_wait_exit "$viewer_pid" "$wait_s"
    viewer_pid=""
    [ "$xvfb_exit_status" -eq 0 ] || fail "$1 exited with $xvfb_exit_status"
    [ -f "$folder/config.xml" ] || fail "$1 wrote no config.xml"
    [ ! -e "$lock" ] || fail "the lock is still there after $1 ended"
}

# Every file of the data folder with its size and modification time (nanoseconds).
folder_state() {
    (cd "$folder" && find . -printf '%p %s %T@\n' | sort)
}

# --- a first run leaves options and a book behind -----------------------------------------
start_viewer
close_viewer "the first run"

# --- the viewer that holds the folder ------------------------------------------------------
start_viewer
capture_settled "$main" "$work/first.ppm"
[ "$(head -n1 "$lock")" = "$viewer_pid" ] || fail "the lock does not name the running viewer"
before="$(folder_state)"

# --- a second start on the same folder -----------------------------------------------------
xvfb_private_exec "$viewer" >"$work/second.log" 2>&1 &
second_pid=$!
box="$(xvfb_find_window_of "$second_pid" '^QOR Viewer$' "$wait_s")"
focus_window "$box" "the already-running message"
capture_settled "$box" "$work/box.ppm"
save_shot "$box" single_instance_1_already_running.png
grep -q "QOR Viewer is already running for this data folder." "$work/second.log" ||
    fail "the second start said: $(cat "$work/second.log")"
# Enter answers with OK.
xdotool key Return
xvfb_wait_exit "$second_pid" "$wait_s"
second_pid=""
[ "$xvfb_exit_status" -eq 1 ] || fail "the second start exited with $xvfb_exit_status, not 1"
[ "$(folder_state)" = "$before" ] ||
    fail "the second start changed the data folder: $(diff <(echo "$before") <(folder_state) || true)"
kill -0 "$viewer_pid" 2>/dev/null || fail "the first viewer ended with the second start"
[ "$(head -n1 "$lock")" = "$viewer_pid" ] || fail "the first viewer lost its lock"

# --- the holder killed: its lock is taken over ---------------------------------------------
kill -KILL "$viewer_pid"
wait "$viewer_pid" 2>/dev/null || true
viewer_pid=""
[ -f "$lock" ] || fail "a killed viewer's lock should still be there"
rm -f "$folder/config.xml"
start_viewer
capture_settled "$main" "$work/taken_over.ppm"
save_shot "$main" single_instance_2_lock_taken_over.png
[ "$(head -n1 "$lock")" = "$viewer_pid" ] || fail "the lock does not name the new viewer"
close_viewer "the viewer that took the lock over"
echo "PASS"
