#!/usr/bin/env bash
# The main road, end to end, on the real program: qor-viewer starts on a private X
# server over a fixture address book whose only connection points at a test host on
# this machine (no saved password). The script double-clicks the connection's row,
# types the password into the authentication window, waits for the session window and
# compares the host's still picture in it with the reference pixel by pixel, closes the
# session window, leaves through File > Exit and checks the exit code, that config.xml
# is well-formed and that the book still holds the connection unchanged and no password.
#
# Screenshots of every step go to $QOR_BUILD_DIR/screenshots/main_road_*.png.
# Environment: QOR_BUILD_DIR (where qor-viewer and qor-testhost are), QOR_SOURCE_DIR
# (the source tree; defaults to the one this script is in). QOR_KEEP_WORK=1 keeps the
# temporary folder (home, logs, pictures) for a look afterwards.
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
viewer="$build_dir/qor-viewer"
testhost="$build_dir/qor-testhost"
screenshot_dir="$build_dir/screenshots"
caption="E2E host"
connection_id="{e2e-host}"
# The host's screen, shown one to one by the session window (normal render mode).
pic_width=640
pic_height=400
# Sanitised builds start and paint slowly: every wait is long but bounded.
wait_s=60

# ctest runs everything offscreen; this test is about real X11 windows.
unset QT_QPA_PLATFORM

# shellcheck source=tests/ui/window_steps.sh
source "$source_dir/tests/ui/window_steps.sh"
start_run main_road

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/main_road_*.png

# --- the test host: a free port, a password made now, a still picture ------------
password="Road$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')x"
ppm picture "$work/host.ppm" "$pic_width" "$pic_height" || fail "cannot make the host picture"
start_test_host "$password" "$work/host.ppm"
port="$host_port"

# --- a home whose book has an empty folder and the connection, no password -------
data_folder="$work/data/QOR Viewer"
book="$data_folder/address_books/general_ab.xml"
config="$data_folder/config.xml"
mkdir -p "$data_folder/address_books"
cat >"$book" <<XML
<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{e2e-lab}" parent_group_id=""><caption>Lab</caption></group>
 </groups>
 <connections>
  <connection id="$connection_id" parent_group_id=""><Caption>$caption</Caption><PeerHost>127.0.0.1</PeerHost><Port>$port</Port><comment>end-to-end test</comment></connection>
 </connections>
</address_book>
XML

# --- the viewer on a private X server ---------------------------------------------
xvfb_start 1280x800x24
# A fixed place and size, so that every run sees the same layout.
start_main_window "$work/main0.ppm"

# --- find the connection's row ----------------------------------------------------
# A click into the empty lower part of the connections view (the central widget, right
# of the address-book panel) gives it the focus; End then selects its last row, which is
# the connection (folders are listed first). The band of lines that changes most
# between the two captures is that row.
xdotool mousemove --sync $((main_x + main_w * 3 / 4)) $((main_y + main_h * 2 / 3)) click 1
xvfb_capture_settled "$main" "$work/main1.ppm" "$wait_s"
xdotool key End
xvfb_capture_settled "$main" "$work/main2.ppm" "$wait_s"
row="$(xvfb_ppm_changed "$work/main1.ppm" "$work/main2.ppm")" ||
    fail "selecting the connection's row changed nothing in the main window"
read -r row_x row_y row_w row_h <<<"$row"
echo "connection row at $row_x,$row_y size ${row_w}x$row_h in the main window"
if [ "$row_h" -lt 10 ] || [ "$row_h" -gt 40 ] || [ "$row_w" -lt 100 ]; then
    fail "the change on selecting the row ($row) does not look like one row"
fi
xvfb_save_shot "$main" main_road_1_main_window.png "$screenshot_dir"

# --- double-click it ----------------------------------------------------------------
xdotool mousemove --sync $((main_x + row_x + 40)) $((main_y + row_y + row_h / 2))
xdotool click --repeat 2 --delay 80 1

# --- the authentication window asks for the password ---------------------------------
auth="$(xvfb_find_window "$viewer_pid" "^Authorization $caption\$" "$wait_s")"
# No window manager: give the window the keyboard focus ourselves, and keep the pointer
# over it for the X server's pointer-root focus.
focus_window "$auth" "the authentication window"
xvfb_capture_settled "$auth" "$work/auth0.ppm" "$wait_s"
xvfb_save_shot "$auth" main_road_2_auth_window.png "$screenshot_dir"
xdotool type --delay 40 "$password"
xvfb_capture_settled "$auth" "$work/auth1.ppm" "$wait_s"
# Each typed character shows as a dot of some dozens of pixels.
typed="$(xvfb_ppm_differing "$work/auth0.ppm" "$work/auth1.ppm")"
[ "$typed" -ge $((${#password} * 20)) ] ||
    fail "typing the password changed only $typed pixels of the authentication window"
xvfb_save_shot "$auth" main_road_3_auth_typed.png "$screenshot_dir"
xdotool key Return

# --- the session window shows the host's picture -------------------------------------
session="$(xvfb_find_window "$viewer_pid" "^$caption \\[Control\\]\$" "$wait_s")"
echo "session window $session"
found=""
for _ in $(seq 1 $((wait_s * 2))); do
    xvfb_capture "$session" "$work/session.ppm" || fail "cannot capture the session window"
    if found="$(ppm locate "$work/session.ppm" "$work/host.ppm")"; then
        break
    fi
    found=""
    sleep 0.5
done
xvfb_save_shot "$session" main_road_4_session_window.png "$screenshot_dir"
[ -n "$found" ] || fail "the session window does not show the host's picture within $wait_s s"
read -r pic_x pic_y <<<"$found"
ppm crop "$work/session.ppm" "$pic_x" "$pic_y" "$pic_width" "$pic_height" "$work/shown.ppm" ||
    fail "cannot cut the picture out of the session window"
# The session window's toolbar handle (100 x 7 at the top centre) may lie over the
# picture: allow that many pixels to differ, and a few more for its edges, no more.
allowed=$((100 * 7 + 100))
differing="$(compare -metric AE -fuzz 3% "$work/host.ppm" "$work/shown.ppm" \
    "$screenshot_dir/main_road_5_difference.png" 2>&1 >/dev/null || true)"
differing="${differing%% *}"
[[ "$differing" =~ ^[0-9]+$ ]] || fail "compare gave no pixel count: $differing"
echo "host picture at $pic_x,$pic_y in the session window; $differing pixels differ" \
    "(at most $allowed allowed)"
[ "$differing" -le "$allowed" ] ||
    fail "the session window shows the host's picture with $differing differing pixels"

# --- close the session window as a person would ---------------------------------------
xvfb_close_window "$session"
wait_window_gone "^$caption \\[Control\\]\$"
kill -0 "$viewer_pid" 2>/dev/null || fail "qor-viewer ended when its session window closed"

# --- File > Exit ---------------------------------------------------------------------
xvfb_exit_by_file_menu "$main" "$viewer_pid" "$wait_s" "$screenshot_dir/main_road_6_file_menu.png"
viewer_pid=""

# --- what the program left behind -------------------------------------------------------
[ -s "$config" ] || fail "config.xml was not written"
python3 - "$config" "$book" "$connection_id" "$caption" "$port" <<'PY' || fail "the files left behind are not right"
import sys
import xml.etree.ElementTree as ET

config, book, cid, caption, port = sys.argv[1:]
try:
    ET.parse(config)
except ET.ParseError as e:
    sys.exit("config.xml does not parse: %s" % e)
try:
    root = ET.parse(book).getroot()
except ET.ParseError as e:
    sys.exit("the book does not parse: %s" % e)
connections = root.findall("./connections/connection")
if len(connections) != 1:
    sys.exit("the book holds %d connections, not 1" % len(connections))
c = connections[0]
def text(name):
    e = c.find(name)
    return (e.text or "") if e is not None else ""
checks = [("id", c.get("id"), cid), ("Caption", text("Caption"), caption),
          ("PeerHost", text("PeerHost"), "127.0.0.1"), ("Port", text("Port"), port)]
for name, got, want in checks:
    if got != want:
        sys.exit("the connection's %s is %r, not %r" % (name, got, want))
# The operator did not tick "Save password": nothing of it may be stored.
if text("SavePass") not in ("", "false"):
    sys.exit("SavePass is %r" % text("SavePass"))
for name in ("pwd_v2", "my_user_password_v2"):
    if text(name):
        sys.exit("a password was stored in %s" % name)
folders = [g.findtext("caption") for g in root.findall("./groups/group")]
if folders != ["Lab"]:
    sys.exit("the book's folders are %r, not ['Lab']" % folders)
PY
# The password in clear must be nowhere: not in the data folder, not in the output.
if grep -rqF -- "$password" "$data_folder" "$work/viewer.log"; then
    fail "the password appears in clear in the data folder or the program's output"
fi

echo "PASS: double-click, password, host picture shown ($differing pixels off), closed, exit 0," \
    "config.xml and the book intact"
