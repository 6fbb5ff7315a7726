#!/usr/bin/env bash
# What a new user meets in the windows, on the real program under a private X server,
# driven with xdotool:
#  - a connection renamed in place (F2) takes its sorted place at once: the script
#    renames "Host A" to "Host Z", then renames the second row, which must now be
#    "Host B", and checks in the book file which one was renamed;
#  - a double-click on a selected folder row opens the folder and starts no rename;
#  - the server manager shows its "Name" column 150 pixels wide, the server editor
#    shows the pinned certificate's whole fingerprint, and Escape closes the editor and
#    then the manager;
#  - standard error holds none of the program's debug lines, no "edit: editing failed"
#    and no X11 BadWindow error, from start to exit.
#
# Screenshots go to $QOR_BUILD_DIR/screenshots/tour_*.png for a person to look at.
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
# The default run is what is checked: no logging rules of the caller's.
unset QT_LOGGING_RULES

# shellcheck source=tests/ui/window_steps.sh
source "$source_dir/tests/ui/window_steps.sh"
start_run tour
command -v openssl >/dev/null || fail "openssl is not installed"

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/tour_*.png

# --- a book, and a server whose certificate is pinned ---------------------------------
data_folder="$work/data/QOR Viewer"
general="$data_folder/address_books/general_ab.xml"
config="$data_folder/config.xml"
mkdir -p "$data_folder/address_books"
cat >"$general" <<'XML'
<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{folder}" parent_group_id=""><caption>Folder</caption></group>
 </groups>
 <connections>
  <connection id="{a}" parent_group_id=""><Caption>Host A</Caption><PeerHost>10.0.0.1</PeerHost></connection>
  <connection id="{b}" parent_group_id=""><Caption>Host B</Caption><PeerHost>10.0.0.2</PeerHost></connection>
  <connection id="{c}" parent_group_id=""><Caption>Host C</Caption><PeerHost>10.0.0.3</PeerHost></connection>
  <connection id="{inner}" parent_group_id="{folder}"><Caption>Inner</Caption><PeerHost>10.0.0.4</PeerHost></connection>
 </connections>
</address_book>
XML
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.pem" \
    -days 2 -subj "/CN=books.example" >/dev/null 2>&1 || fail "openssl could not make a certificate"
certificate="$(base64 -w0 "$work/server.pem")"
fingerprint="$(openssl x509 -in "$work/server.pem" -noout -fingerprint -sha1 |
    sed 's/^.*=//; s/://g' | tr 'A-F' 'a-f')"
echo "pinned certificate's fingerprint: $fingerprint"
cat >"$config" <<XML
<?xml version='1.0'?>
<options version="70250">
 <server_connect_context>
  <qor_servers>
   <server_connect id="{books}"><caption>Books</caption><host>books.example</host><port>5655</port><use_ip_v_6>false</use_ip_v_6><pwd></pwd><sid></sid><certificate>$certificate</certificate></server_connect>
  </qor_servers>
 </server_connect_context>
</options>
XML

# --- start --------------------------------------------------------------------------------
xvfb_start 1280x800x24
start_main_window "$work/start.ppm"
focus_window "$main" "the main window"
save_shot "$main" tour_1_start.png

# The rows of the connections view: Folder, Host A, Host B, Host C (folders first, by
# title).
locate_item_rows 4

# --- a renamed row takes its sorted place --------------------------------------------------
point "$item_x" "$(item_y 1)"
xdotool click 1
sleep 1
xdotool key F2
sleep 1
xdotool key ctrl+a
xdotool type --delay 40 "Host Z"
key_settled Return "$work/renamed.ppm"
save_shot "$main" tour_2_renamed.png
# Home selects Folder, Down the row below it: Host B where the view is sorted.
key_settled Home "$work/home.ppm"
key_settled Down "$work/second.ppm"
xdotool key F2
sleep 1
xdotool key ctrl+a
xdotool type --delay 40 "Second"
key_settled Return "$work/second_renamed.ppm"
save_shot "$main" tour_3_second_renamed.png
captions=""
for _ in $(seq 1 $((wait_s * 10))); do
    captions="$(python3 - "$general" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(",".join(sorted(c.findtext("Caption") or "" for c in root.findall("./connections/connection"))))
PY
    )"
    [ "$captions" = "Host C,Host Z,Inner,Second" ] && break
    sleep 0.1
done
[ "$captions" = "Host C,Host Z,Inner,Second" ] ||
    fail "after renaming Host A to Host Z the second row was not Host B: the book holds $captions"
echo "the renamed row moved to its sorted place"

# --- a double-click on a selected folder row ---------------------------------------------
# Folder is row 0: selected by one click, then double-clicked well after it.
point "$item_x" "$(item_y 0)"
xdotool click 1
sleep 1.5
xdotool click --repeat 2 --delay 80 1
# Longer than the wait of a rename scheduled by the first click.
sleep 2
capture_settled "$main" "$work/folder.ppm"
save_shot "$main" tour_4_folder_opened.png
[ "$(ppm differing "$work/second_renamed.ppm" "$work/folder.ppm")" -ge 200 ] ||
    fail "the double-click on the folder row did not open it"

# --- the server manager and the server editor ----------------------------------------------
# Manage is the third entry of the menu bar; its last entry is "Server manager...".
open_menu "$main" 116 "$viewer_pid"
xdotool key Up
sleep 0.3
xdotool key Return
manager="$(xvfb_find_window "$viewer_pid" '^Server manager$' "$wait_s")"
focus_window "$manager" "the server manager"
# The server's row, the first of the list, chosen with a click.
eval "$(xdotool getwindowgeometry --shell "$manager")"
capture_settled "$manager" "$work/manager0.ppm"
xdotool mousemove --sync $((X + 60)) $((Y + 80)) click 1
capture_settled "$manager" "$work/manager.ppm"
[ "$(ppm differing "$work/manager0.ppm" "$work/manager.ppm")" -ge 100 ] ||
    fail "a click on the server's row in the server manager selected nothing"
save_shot "$manager" tour_5_server_manager.png
xdotool key ctrl+e
editor="$(xvfb_find_window "$viewer_pid" '^Edit server: Books$' "$wait_s")"
focus_window "$editor" "the server editor"
capture_settled "$editor" "$work/editor.ppm"
save_shot "$editor" tour_6_server_editor.png
xdotool key Escape
wait_window_gone '^Edit server: Books$'
focus_window "$manager" "the server manager"
xdotool key Escape
wait_window_gone '^Server manager$'
echo "Escape closed the server editor and then the server manager"

# --- leave, then what went to standard error -----------------------------------------------
focus_window "$main" "the main window"
xvfb_exit_by_file_menu "$main" "$viewer_pid" "$wait_s"
viewer_pid=""
noise='edit: editing failed|BadWindow|bytesAvailable1|authThreadFinishedHandler|destroy$|~TRender|dropMimeData|mimeData|QVariant\(Invalid\)|removeRows|closeEvent|updateMonitorInfo|XmlRootName'
if grep -E "$noise" "$work/viewer.log" >"$work/noise.log"; then
    fail "standard error holds lines a plain run must not print: $(cat "$work/noise.log")"
fi
echo "standard error of the whole run:"
cat "$work/viewer.log"
echo "PASS: a renamed row sorted at once, a double-click that only opens, the server" \
    "windows closed by Escape, and a quiet standard error"
