#!/usr/bin/env bash
# Starts qor-viewer on a private X server with a fresh home, checks that its main
# window appears with the right title, saves a screenshot for a person to look at,
# closes the window the way a window manager would and expects exit code 0 and the
# window state in config.xml. Then starts it again over a fixture address book with
# "View only" stored as the checked mode, saves a second screenshot and checks that
# the mode survived the round.
#
# Environment: QOR_BUILD_DIR (where qor-viewer is; screenshots go below it).
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
viewer="$build_dir/qor-viewer"
expected_title="QOR Viewer [1.0.17.q beta 17]"
screenshot_dir="$build_dir/screenshots"
screenshot="$screenshot_dir/main_window.png"
screenshot_books="$screenshot_dir/main_window_books.png"

# ctest runs everything offscreen; this test is about a real X11 window.
unset QT_QPA_PLATFORM

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${work:-}" ] && [ -s "$work/viewer.log" ]; then
        echo "--- viewer output ---" >&2
        cat "$work/viewer.log" >&2
    fi
    exit 1
}

for tool in Xvfb xdotool import python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$viewer" ] || fail "$viewer does not exist"

work="$(mktemp -d)"
# shellcheck source=tests/xvfb_common.sh
source "$source_dir/tests/xvfb_common.sh"
viewer_pid=""
cleanup() {
    if [ -n "$viewer_pid" ] && kill -0 "$viewer_pid" 2>/dev/null; then
        kill "$viewer_pid" 2>/dev/null || true
        wait "$viewer_pid" 2>/dev/null || true
    fi
    xvfb_stop
    [ -n "${QOR_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# --- a private X server on a free display ------------------------------------
xvfb_start 1280x800x24

# --- the viewer, with a home of its own -------------------------------------
data_folder="$work/data/QOR Viewer"
config="$data_folder/config.xml"

# One run of the viewer: start, wait for the window, screenshot into $1, close, exit 0.
run_viewer() {
xvfb_private_exec "$viewer" >"$work/viewer.log" 2>&1 &
viewer_pid=$!

window="$(xvfb_find_window "$viewer_pid" '^QOR Viewer' 30)"

title="$(xdotool getwindowname "$window")"
[ "$title" = "$expected_title" ] || fail "window title is '$title', expected '$expected_title'"

# The window must belong to the process we started, not to anything else on the display.
window_pid="$(xdotool getwindowpid "$window" 2>/dev/null || true)"
[ -z "$window_pid" ] || [ "$window_pid" = "$viewer_pid" ] ||
    fail "window belongs to pid $window_pid, not to qor-viewer ($viewer_pid)"

# The viewer paints with QPainter only: no GL driver is loaded behind its windows
# (one would make this test depend on the machine's driver and its leaks). Qt's GUI
# library links the GL dispatch libraries itself; the driver is what must stay out.
driver_pattern='/dri/|_dri\.so|libGLX_[a-z]+\.so|libEGL_[a-z]+\.so'
if grep -qE "$driver_pattern" "/proc/$viewer_pid/maps"; then
    fail "qor-viewer loaded a GL driver: $(grep -oE '[^ ]*' "/proc/$viewer_pid/maps" | grep -E "$driver_pattern" | sort -u | tr '\n' ' ')"
fi

# --- a picture for a person --------------------------------------------------
sleep 1 # let the first paint reach the server
mkdir -p "$screenshot_dir"
rm -f "$1"
import -display "$DISPLAY" -window root "$1" || fail "screenshot failed"
[ -s "$1" ] || fail "empty screenshot"
# An unpainted window would be as black as the bare root window around it.
eval "$(xdotool getwindowgeometry --shell "$window")"
mean="$(convert "$1" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format '%[fx:mean]' info:)" ||
    fail "cannot measure the screenshot"
python3 -c "import sys; sys.exit(0 if float('$mean') > 0.05 else 1)" ||
    fail "the window area of the screenshot is black (mean $mean): nothing was painted"
echo "screenshot: $1"

# --- close it as a window manager does: WM_DELETE_WINDOW ---------------------
# There is no window manager on Xvfb, so send the client message ourselves.
xvfb_close_window "$window"

xvfb_wait_exit "$viewer_pid" 30
viewer_pid=""
[ "$xvfb_exit_status" -eq 0 ] || fail "qor-viewer exited with $xvfb_exit_status"


}

# Prints the text of one element of config.xml (each element is one line of it).
config_value() {
    sed -n "s|.*<$1>\([^<]*\)</$1>.*|\1|p" "$config" | head -n1
}

# --- first start: empty data folder ------------------------------------------
run_viewer "$screenshot"
[ -s "$config" ] || fail "config.xml was not written at exit"
for element in state_main_window geometry_main_window state_items_header; do
    [ -n "$(config_value "$element")" ] || fail "config.xml holds no $element"
done
[ "$(config_value checked_mode)" = "1" ] || fail "checked_mode is '$(config_value checked_mode)', expected 1"

# --- second start: a fixture book and "View only" stored ------------------------
mkdir -p "$data_folder/address_books"
cat >"$data_folder/address_books/general_ab.xml" <<'XML'
<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{office}" parent_group_id=""><caption>Office</caption></group>
  <group id="{servers}" parent_group_id="{office}"><caption>Servers</caption></group>
 </groups>
 <connections>
  <connection id="{pc2}" parent_group_id=""><Caption>PC2</Caption><PeerHost>10.0.0.2</PeerHost><comment>front desk</comment></connection>
  <connection id="{pc10}" parent_group_id=""><Caption>PC10</Caption><PeerHost>10.0.0.10</PeerHost><sort_order>1</sort_order></connection>
  <connection id="{web}" parent_group_id="{servers}"><Caption>Web</Caption><PeerHost>web.example</PeerHost></connection>
 </connections>
</address_book>
XML
sed -i 's|<checked_mode>[^<]*</checked_mode>|<checked_mode>2</checked_mode>|' "$config" ||
    fail "could not store checked_mode 2"
[ "$(config_value checked_mode)" = "2" ] || fail "checked_mode 2 was not stored"
run_viewer "$screenshot_books"
[ "$(config_value checked_mode)" = "2" ] || fail "checked_mode is '$(config_value checked_mode)' after a start with 2"
grep -q "PC10" "$data_folder/address_books/general_ab.xml" || fail "the fixture book lost its connections"

echo "PASS: main window '$title' shown and closed, exit code 0"
