#!/usr/bin/env bash
# The reset of the panel layout on the real program: a first run of qor-viewer on a
# private X server leaves a window of its own size in config.xml; the second run shows
# it in that size, View > Reset panel layout asks "Confirm restart", and Enter (Yes)
# starts a new instance while the old one exits 0. config.xml then holds an empty
# window state and geometry, and the new instance shows the generated layout, holding
# the data folder's lock that the old one let go. The script ends the new instance by
# its process id.
#
# Screenshots go to $QOR_BUILD_DIR/screenshots/layout_reset_*.png.
# Environment: QOR_BUILD_DIR (where qor-viewer is), QOR_SOURCE_DIR (the source tree;
# defaults to the one this script is in). QOR_KEEP_WORK=1 keeps the temporary folder.
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
viewer="$build_dir/qor-viewer"
testhost="$build_dir/qor-testhost"
screenshot_dir="$build_dir/screenshots"
# Sanitised builds start and paint slowly: every wait is long but bounded.
wait_s=60

# ctest runs everything offscreen; this test is about real X11 windows.
unset QT_QPA_PLATFORM

# shellcheck source=tests/ui/window_steps.sh
source "$source_dir/tests/ui/window_steps.sh"
start_run layout_reset
new_pid=""
# The new instance is no child of this shell: it is ended by its process id.
end_new_instance() {
    local _
    [ -n "$new_pid" ] && kill -0 "$new_pid" 2>/dev/null || return 0
    kill -TERM "$new_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$new_pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$new_pid" 2>/dev/null || true
}
trap 'end_new_instance; cleanup_run' EXIT

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/layout_reset_*.png
config="$work/data/QOR Viewer/config.xml"
xvfb_start 1280x800x24

config_value() {
    sed -n "s|.*<$1>\([^<]*\)</$1>.*|\1|p" "$config" | head -n1
}

# --- first run: a window of its own size, stored at exit --------------------------------
xvfb_private_exec "$viewer" >>"$work/viewer.log" 2>&1 &
viewer_pid=$!
main="$(xvfb_find_window "$viewer_pid" '^QOR Viewer' "$wait_s")"
place_window "$main" 0 0 700 500
capture_settled "$main" "$work/first.ppm"
xvfb_close_window "$main"
xvfb_wait_exit "$viewer_pid" "$wait_s"
viewer_pid=""
[ "$xvfb_exit_status" -eq 0 ] || fail "the first run exited with $xvfb_exit_status"
[ -n "$(config_value geometry_main_window)" ] || fail "the first run stored no geometry"
[ -n "$(config_value state_main_window)" ] || fail "the first run stored no window state"

# --- second run: the stored size, then View > Reset panel layout -------------------------
xvfb_private_exec "$viewer" >>"$work/viewer.log" 2>&1 &
viewer_pid=$!
main="$(xvfb_find_window "$viewer_pid" '^QOR Viewer' "$wait_s")"
capture_settled "$main" "$work/second.ppm"
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "${WIDTH}x$HEIGHT" = "700x500" ] || fail "the second run shows ${WIDTH}x$HEIGHT, not the stored 700x500"
save_shot "$main" layout_reset_1_before.png
# View is the second entry of the menu bar; its last entry is "Reset panel layout".
open_menu "$main" 62 "$viewer_pid"
xdotool key Up
sleep 0.3
xdotool key Return
question="$(xvfb_find_window "$viewer_pid" '^Confirm restart$' "$wait_s")"
focus_window "$question"
capture_settled "$question" "$work/question.ppm"
save_shot "$question" layout_reset_2_question.png
old_pid="$viewer_pid"
# Enter answers with the default button, Yes.
xdotool key Return
xvfb_wait_exit "$viewer_pid" "$wait_s"
viewer_pid=""
[ "$xvfb_exit_status" -eq 0 ] || fail "the old instance exited with $xvfb_exit_status"

# The emptied layout was written before the new instance could read it.
grep -q '<state_main_window' "$config" || fail "config.xml lost its window state element"
[ -z "$(config_value state_main_window)" ] || fail "config.xml still holds a window state"
[ -z "$(config_value geometry_main_window)" ] || fail "config.xml still holds a geometry"

# --- the new instance: the generated layout -----------------------------------------------
new_main=""
for _ in $(seq 1 $((wait_s * 10))); do
    for candidate in $(xdotool search --onlyvisible --name '^QOR Viewer \[' 2>/dev/null || true); do
        owner="$(xdotool getwindowpid "$candidate" 2>/dev/null || true)"
        if [ -n "$owner" ] && [ "$owner" != "$old_pid" ]; then
            new_main="$candidate"
            new_pid="$owner"
        fi
    done
    [ -n "$new_main" ] && break
    sleep 0.1
done
[ -n "$new_main" ] || fail "no new instance showed its main window within $wait_s s"
[ "$(readlink "/proc/$new_pid/exe")" = "$(readlink -f "$viewer")" ] ||
    fail "the new window's process $new_pid is not qor-viewer"
capture_settled "$new_main" "$work/new.ppm"
eval "$(xdotool getwindowgeometry --shell "$new_main")"
[ "${WIDTH}x$HEIGHT" = "951x682" ] || fail "the new instance shows ${WIDTH}x$HEIGHT, not the generated 951x682"
save_shot "$new_main" layout_reset_3_new_instance.png
[ "$(head -n1 "$work/data/QOR Viewer/viewer.lock")" = "$new_pid" ] ||
    fail "the new instance does not hold the data folder's lock"
end_new_instance
kill -0 "$new_pid" 2>/dev/null && fail "the new instance $new_pid did not end"
new_pid=""
echo "PASS"
