#!/usr/bin/env bash
# The session window's toolbar on the real program: qor-viewer starts on a private X
# server over a book whose only connection points at qor-testhost showing a still
# picture; the script opens the connection (Enter on its row, the password typed into
# the authentication window), gives the session window a size of another shape than
# the host's screen and checks the picture one to one; it then brings up the toolbar
# through its handle, chooses "Stretch view" in its menu and compares the window with
# the host's picture scaled by Qt (qor-scaleimage) into the size the view must take,
# centred; back in normal view it sends Ctrl-Alt-Del from the menu and with
# Ctrl+Alt+F12, and checks that the host received the record (type 8) each time.
#
# Screenshots go to $QOR_BUILD_DIR/screenshots/session_view_*.png.
# Environment: QOR_BUILD_DIR (where qor-viewer, qor-testhost and qor-scaleimage are),
# QOR_SOURCE_DIR (defaults to the tree this script is in), QOR_KEEP_WORK=1 keeps the
# temporary folder.
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
viewer="$build_dir/qor-viewer"
testhost="$build_dir/qor-testhost"
scaler="$build_dir/qor-scaleimage"
screenshot_dir="$build_dir/screenshots"
caption="View host"
pic_width=640
pic_height=400
# The session window: wider than the host's screen in proportion, so that the
# stretched picture keeps its proportions inside it with bands left and right.
win_width=900
win_height=500
# Stretched with kept proportions: 1.6 * 500 = 800 wide, 500 high, centred.
str_width=800
str_height=500
wait_s=60

unset QT_QPA_PLATFORM

work=""
viewer_pid=""
host_pid=""

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ] && [ -n "$work" ]; then
        mkdir -p "$screenshot_dir"
        import -display "$DISPLAY" -window root "$screenshot_dir/session_view_failure.png" \
            2>/dev/null && echo "screen at the failure: $screenshot_dir/session_view_failure.png" >&2
    fi
    for log in viewer host; do
        if [ -n "$work" ] && [ -s "$work/$log.log" ]; then
            echo "--- $log output (last 40 lines) ---" >&2
            tail -n 40 "$work/$log.log" >&2
        fi
    done
    exit 1
}

for tool in Xvfb xdotool setxkbmap import convert compare identify python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
for program in "$viewer" "$testhost" "$scaler"; do
    [ -x "$program" ] || fail "$program does not exist"
done

work="$(mktemp -d)"
# shellcheck source=tests/xvfb_common.sh
source "$source_dir/tests/xvfb_common.sh"

cleanup() {
    xvfb_stop_process "$viewer_pid"
    xvfb_stop_process "$host_pid"
    xvfb_stop
    [ -n "${QOR_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

save_shot() {
    xvfb_save_shot "$1" "$2" "$screenshot_dir"
}

# Pixels of the window's area at X,Y of the reference's size that differ from the
# reference by more than a few percent.
differing_pixels() {
    local shot="$1" reference="$2" x="$3" y="$4" w h
    read -r w h < <(identify -format '%w %h\n' "$reference")
    convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage "$work/crop.ppm" ||
        fail "cannot cut ${w}x$h+$x+$y out of the window"
    local out
    out="$(compare -metric AE -fuzz 4% "$reference" "$work/crop.ppm" null: 2>&1 || true)"
    out="${out%% *}"
    [[ "$out" =~ ^[0-9]+$ ]] || fail "compare gave no pixel count: $out"
    echo "$out"
}

# Waits until the window's area at X,Y shows the reference with at most ALLOWED pixels
# off; leaves the count in $shown_off.
shown_off=""
wait_shows() {
    local window="$1" reference="$2" x="$3" y="$4" allowed="$5" _
    for _ in $(seq 1 $((wait_s * 2))); do
        xvfb_capture "$window" "$work/window.ppm" || fail "cannot capture the session window"
        shown_off="$(differing_pixels "$work/window.ppm" "$reference" "$x" "$y")"
        [ "$shown_off" -le "$allowed" ] && return 0
        sleep 0.5
    done
    return 1
}

# How many Ctrl-Alt-Del records (type 8) the host has received.
host_ctrl_alt_dels() {
    grep -c '^input 8 0 0 0 0$' "$work/host.log" || true
}

# Waits until the host has received more Ctrl-Alt-Del records than $1.
wait_ctrl_alt_del() {
    local before="$1" _
    for _ in $(seq 1 $((wait_s * 10))); do
        [ "$(host_ctrl_alt_dels)" -gt "$before" ] && return 0
        sleep 0.1
    done
    return 1
}

# Prints "X Y W H", the box of the pixels that differ between two captures of one
# window (in its top MAX_Y lines when given); fails when none differ.
changed_box() {
    xvfb_ppm box "$@"
}

# Opens the toolbar's menu: the pointer onto the handle at the top centre brings up
# the toolbar; its last button opens the menu.
open_toolbar_menu() {
    local window="$1" _
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # A toolbar still up from before goes within a second of the pointer leaving it.
    park_pointer "$window"
    sleep 1.5
    xvfb_capture "$window" "$work/before_toolbar.ppm"
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 3))
    sleep 0.5
    xvfb_capture "$window" "$work/toolbar.ppm"
    # The toolbar is the box along the top that changed; its last button is the menu.
    local box
    box="$(changed_box "$work/before_toolbar.ppm" "$work/toolbar.ppm" 80)" \
 || fail "the toolbar did not come up when the pointer was on its handle"
    read -r bx by bw bh <<<"$box"
    [ -e "$screenshot_dir/session_view_2_toolbar.png" ] ||
        save_shot "$window" session_view_2_toolbar.png
    xdotool mousemove --sync $((X + bx + bw - bw / 6)) $((Y + by + bh / 2)) click 1
    local menu=""
    for _ in $(seq 1 $((wait_s * 10))); do
        menu="$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null |
            grep -vx -e "$window" -e "$main" | head -n1 || true)"
        [ -n "$menu" ] && break
        sleep 0.1
    done
    [ -n "$menu" ] || fail "the toolbar's menu did not open"
    sleep 0.3
}

# Leaves the pointer in the window's lower left corner, away from the toolbar.
park_pointer() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    # No --sync: it would wait for a move that never comes when the pointer is there already.
    xdotool mousemove $((X + 5)) $((Y + HEIGHT - 5))
    sleep 0.2
}

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/session_view_*.png

# --- the host's picture: a gradient under a chequerboard, with edges to blur ------
convert -size "${pic_width}x$pic_height" gradient:'#f04020-#2040f0' \
    \( -size "${pic_width}x$pic_height" pattern:checkerboard -alpha set -channel A \
    -evaluate set 35% +channel \) -composite -depth 8 "$work/host.ppm" ||
    fail "cannot make the host picture"
"$scaler" "$work/host.ppm" "$work/stretched.ppm" "$str_width" "$str_height" ||
    fail "qor-scaleimage failed"

password="View$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')x"
"$testhost" --port 0 --password "$password" --picture "$work/host.ppm" --print-input \
    >"$work/host.log" 2>&1 &
host_pid=$!
port=""
for _ in $(seq 1 $((wait_s * 10))); do
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/host.log")"
    [ -n "$port" ] && break
    kill -0 "$host_pid" 2>/dev/null || fail "qor-testhost ended before listening"
    sleep 0.1
done
[ -n "$port" ] || fail "qor-testhost did not report its port"

data_folder="$work/data/QOR Viewer"
mkdir -p "$data_folder/address_books"
cat >"$data_folder/address_books/general_ab.xml" <<XML
<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{view-lab}" parent_group_id=""><caption>Lab</caption></group>
 </groups>
 <connections>
  <connection id="{view-host}" parent_group_id=""><Caption>$caption</Caption><PeerHost>127.0.0.1</PeerHost><Port>$port</Port><RenderMode>1</RenderMode></connection>
 </connections>
</address_book>
XML

xvfb_start 1280x800x24
xvfb_private_exec "$viewer" >"$work/viewer.log" 2>&1 &
viewer_pid=$!
main="$(xvfb_find_window "$viewer_pid" '^QOR Viewer' "$wait_s")"
xdotool windowmove "$main" 0 0 windowsize "$main" 960 640 || fail "cannot place the main window"
for _ in $(seq 1 $((wait_s * 10))); do
    eval "$(xdotool getwindowgeometry --shell "$main")"
    [ "$X,$Y,$WIDTH,$HEIGHT" = "0,0,960,640" ] && break
    sleep 0.1
done
[ "$X,$Y,$WIDTH,$HEIGHT" = "0,0,960,640" ] || fail "the main window did not take its place"
sleep 1

# --- open the connection: Enter on its row, then the password ----------------------
eval "$(xdotool getwindowgeometry --shell "$main")"
# A click into the empty part of the connections view gives it the focus; End selects
# its last row, the connection (folders come first), the one band that changes.
xdotool mousemove --sync $((X + WIDTH * 3 / 4)) $((Y + HEIGHT * 2 / 3)) click 1
sleep 1
xvfb_capture "$main" "$work/main1.ppm"
xdotool key End
sleep 1
xvfb_capture "$main" "$work/main2.ppm"
row="$(changed_box "$work/main1.ppm" "$work/main2.ppm")" ||
    fail "selecting the connection's row changed nothing in the main window"
read -r row_x row_y _ row_h <<<"$row"
save_shot "$main" session_view_0_main.png
xdotool mousemove --sync $((X + row_x + 40)) $((Y + row_y + row_h / 2))
xdotool click --repeat 2 --delay 80 1
auth="$(xvfb_find_window "$viewer_pid" "^Authorization $caption\$" "$wait_s")"
xvfb_focus_window "$auth" "$wait_s" "the authentication window"
xdotool type --delay 40 "$password"
xdotool key Return

session="$(xvfb_find_window "$viewer_pid" "^$caption \\[Control\\]\$" "$wait_s")"
echo "session window $session"
# The window fits itself to the host's screen once it knows it (a second at most).
sleep 2
xdotool windowmove "$session" 0 0 windowsize "$session" "$win_width" "$win_height" ||
    fail "cannot size the session window"
for _ in $(seq 1 $((wait_s * 10))); do
    eval "$(xdotool getwindowgeometry --shell "$session")"
    [ "$WIDTH,$HEIGHT" = "$win_width,$win_height" ] && break
    sleep 0.1
done
[ "$WIDTH,$HEIGHT" = "$win_width,$win_height" ] ||
    fail "the session window is ${WIDTH}x$HEIGHT, not ${win_width}x$win_height"
park_pointer "$session"

# --- normal view: the host's picture one to one, centred --------------------------
normal_x=$(((win_width - pic_width) / 2))
normal_y=$(((win_height - pic_height) / 2))
wait_shows "$session" "$work/host.ppm" "$normal_x" "$normal_y" 0 ||
    fail "normal view: the picture at $normal_x,$normal_y has $shown_off pixels off"
echo "normal view: host picture one to one at $normal_x,$normal_y ($shown_off pixels off)"
save_shot "$session" session_view_1_normal.png

# --- stretch view from the toolbar's menu ---------------------------------------------
open_toolbar_menu "$session"
import -display "$DISPLAY" -window root "$screenshot_dir/session_view_3_menu.png" || true
# In the menu: the section title is skipped; Normal view, then Stretch view.
xdotool key Down Down Return
park_pointer "$session"
str_x=$(((win_width - str_width) / 2))
str_y=$(((win_height - str_height) / 2))
# The toolbar handle (100 x 7 at the top centre) lies over the stretched picture.
allowed=$((100 * 7 + 100))
wait_shows "$session" "$work/stretched.ppm" "$str_x" "$str_y" "$allowed" ||
    fail "stretch view: the picture at $str_x,$str_y has $shown_off pixels off the Qt-scaled one"
stretch_off="$shown_off"
echo "stretch view: Qt-scaled host picture ${str_width}x$str_height at $str_x,$str_y" \
    "($stretch_off pixels off, at most $allowed)"
save_shot "$session" session_view_4_stretched.png
# The one-to-one picture is gone.
if [ "$(differing_pixels "$work/window.ppm" "$work/host.ppm" "$normal_x" "$normal_y")" -le 1000 ]; then
    fail "stretch view still shows the picture one to one"
fi

# --- back to normal view, then Ctrl-Alt-Del from the menu and from the keyboard -------
open_toolbar_menu "$session"
xdotool key Down Return
park_pointer "$session"
wait_shows "$session" "$work/host.ppm" "$normal_x" "$normal_y" 0 ||
    fail "back in normal view the picture has $shown_off pixels off"
echo "normal view again"

before="$(host_ctrl_alt_dels)"
open_toolbar_menu "$session"
# Up from no current entry goes to the last one, "Send Alt-Ctrl-Del".
xdotool key Up Return
wait_ctrl_alt_del "$before" ||
    fail "the host received no Ctrl-Alt-Del record (8 0 0 0 0) from the menu"
echo "the host received Ctrl-Alt-Del from the toolbar's menu"

park_pointer "$session"
xdotool windowfocus "$session" 2>/dev/null || true
sleep 0.5
# The X server's default keymap turns Ctrl+Alt+F12 into "switch to console 12"; a
# desktop that passes the keys on to programs has the server keys off.
setxkbmap -display "$DISPLAY" -option srvrkeys:none || fail "cannot turn the server keys off"
sleep 0.5
before="$(host_ctrl_alt_dels)"
xdotool key ctrl+alt+F12
wait_ctrl_alt_del "$before" ||
    fail "the host received no Ctrl-Alt-Del record (8 0 0 0 0) for Ctrl+Alt+F12"
# The shortcut is not typed at the host as F12 (virtual key 0x7B): no press of it.
if grep -q '^input 2 123 0 0 0$' "$work/host.log"; then
    fail "Ctrl+Alt+F12 also reached the host as the key F12"
fi
echo "the host received Ctrl-Alt-Del for Ctrl+Alt+F12"

xvfb_close_window "$session"
for _ in $(seq 1 $((wait_s * 10))); do
    [ -z "$(xdotool search --onlyvisible --name "^$caption \\[Control\\]\$" 2>/dev/null || true)" ] &&
        break
    sleep 0.1
done
kill -0 "$viewer_pid" 2>/dev/null || fail "qor-viewer ended when its session window closed"
echo "PASS: stretch view matches the Qt-scaled host picture ($stretch_off pixels off);" \
    "Ctrl-Alt-Del reached the host from the menu and from Ctrl+Alt+F12"
