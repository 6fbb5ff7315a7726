#!/usr/bin/env bash
# A new user's first connection, end to end on the real program: qor-viewer starts on a
# private X server with no data folder at all. The script adds a connection to a test
# host on this machine through File > Add connection... (typed with xdotool), opens its
# properties from the context menu, walks through every page, sets the host's port and
# the password, checks that the book file holds them at once, double-clicks the
# connection and compares the host's still picture in the session window with the
# reference, closes it, looks at the default connection properties and the Internet-ID
# server settings, and leaves through File > Exit. A second start finds the connection
# with its settings: a double-click shows the host's picture again without asking for
# the password.
#
# Screenshots of every dialog and page go to $QOR_BUILD_DIR/screenshots/new_connection_*.png.
# Environment: QOR_BUILD_DIR (where qor-viewer and qor-testhost are), QOR_SOURCE_DIR
# (the source tree; defaults to the one this script is in). QOR_KEEP_WORK=1 keeps the
# temporary folder (home, logs, pictures) for a look afterwards.
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
viewer="$build_dir/qor-viewer"
testhost="$build_dir/qor-testhost"
screenshot_dir="$build_dir/screenshots"
caption="First host"
pic_width=640
pic_height=400
# Sanitised builds start and paint slowly: every wait is long but bounded.
wait_s=60

# ctest runs everything offscreen; this test is about real X11 windows.
unset QT_QPA_PLATFORM

# shellcheck source=tests/ui/window_steps.sh
source "$source_dir/tests/ui/window_steps.sh"
start_run new_connection

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/new_connection_*.png
shot_number=0
# A numbered screenshot of a window for a person.
shot() {
    shot_number=$((shot_number + 1))
    save_shot "$1" "$(printf 'new_connection_%02d_%s.png' "$shot_number" "$2")"
}

# --- the test host ------------------------------------------------------------------------
password="First$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')x"
ppm picture "$work/host.ppm" "$pic_width" "$pic_height" || fail "cannot make the host picture"
start_test_host "$password" "$work/host.ppm"

data_folder="$work/data/QOR Viewer"
book="$data_folder/address_books/general_ab.xml"
config="$data_folder/config.xml"

# The connection's row: the band that changed most from capture $1 to capture $2 (the
# row became selected); sets row_x, row_y, row_w and row_h.
find_row() {
    local row
    row="$(ppm changed "$1" "$2")" || fail "no row changed in the main window $3"
    read -r row_x row_y row_w row_h <<<"$row"
    echo "connection's row $3 at $row_x,$row_y size ${row_w}x$row_h"
    if [ "$row_h" -lt 10 ] || [ "$row_h" -gt 40 ] || [ "$row_w" -lt 100 ]; then
        fail "the change $3 ($row) does not look like one row"
    fi
}

# Double-clicks the connection's row and checks that the session window shows the
# host's picture; closes the session window again.
open_session() {
    xdotool mousemove --sync $((main_x + row_x + 40)) $((main_y + row_y + row_h / 2))
    xdotool click --repeat 2 --delay 80 1
    local session found="" _
    session="$(xvfb_find_window "$viewer_pid" "^$caption \\[Control\\]\$" "$wait_s")"
    for _ in $(seq 1 $((wait_s * 2))); do
        capture "$session" "$work/session.ppm" || fail "cannot capture the session window"
        found="$(ppm locate "$work/session.ppm" "$work/host.ppm")" && break
        found=""
        # The saved password must do: the authentication window must not ask.
        [ -z "$(xdotool search --onlyvisible --name "^Authorization $caption\$" 2>/dev/null || true)" ] ||
            fail "the authentication window asks for a password that was saved"
        sleep 0.5
    done
    shot "$session" "$1"
    [ -n "$found" ] || fail "the session window does not show the host's picture within $wait_s s"
    local pic_x pic_y differing allowed=$((100 * 7 + 100))
    read -r pic_x pic_y <<<"$found"
    ppm crop "$work/session.ppm" "$pic_x" "$pic_y" "$pic_width" "$pic_height" "$work/shown.ppm" ||
        fail "cannot cut the picture out of the session window"
    # The toolbar handle (100 x 7 at the top centre) may lie over the picture.
    differing="$(compare -metric AE -fuzz 3% "$work/host.ppm" "$work/shown.ppm" /dev/null 2>&1 || true)"
    differing="${differing%% *}"
    [[ "$differing" =~ ^[0-9]+$ ]] || fail "compare gave no pixel count: $differing"
    echo "host picture shown; $differing pixels differ (at most $allowed allowed)"
    [ "$differing" -le "$allowed" ] ||
        fail "the session window shows the host's picture with $differing differing pixels"
    xvfb_close_window "$session"
    wait_window_gone "^$caption \\[Control\\]\$"
    kill -0 "$viewer_pid" 2>/dev/null || fail "qor-viewer ended when its session window closed"
}

exit_viewer() {
    # File is the first menu; Up from no current entry goes to the last one, Exit.
    open_menu "$main" 20 "$viewer_pid"
    xdotool key Up
    sleep 0.3
    xdotool key Return
    xvfb_wait_exit "$viewer_pid" "$wait_s"
    viewer_pid=""
    [ "$xvfb_exit_status" -eq 0 ] || fail "qor-viewer exited with $xvfb_exit_status"
}

# Checks the book file: the one connection with the host's address, port and a saved,
# encrypted password. A dialog's window is gone a moment before its OK has been acted
# on, so the file is given a few seconds to show it.
check_book() {
    local _
    for _ in $(seq 1 20); do
        book_is_right 2>/dev/null && return 0
        sleep 0.5
    done
    book_is_right || fail "the book file is not right ($1)"
}

book_is_right() {
    python3 - "$book" "$caption" "$host_port" <<'PY'
import sys
import xml.etree.ElementTree as ET

book, caption, port = sys.argv[1:]
try:
    root = ET.parse(book).getroot()
except (OSError, ET.ParseError) as e:
    sys.exit("the book cannot be read: %s" % e)
connections = root.findall("./connections/connection")
if len(connections) != 1:
    sys.exit("the book holds %d connections, not 1" % len(connections))
c = connections[0]
def text(name):
    e = c.find(name)
    return (e.text or "") if e is not None else ""
checks = [("Caption", text("Caption"), caption), ("PeerHost", text("PeerHost"), "127.0.0.1"),
          ("Port", text("Port"), port), ("use_internet_id", text("use_internet_id"), "false"),
          ("SavePass", text("SavePass"), "true")]
for name, got, want in checks:
    if got != want:
        sys.exit("the connection's %s is %r, not %r" % (name, got, want))
if not text("pwd_v2"):
    sys.exit("the saved password is not in the book")
if not c.get("id"):
    sys.exit("the connection has no id")
PY
}

# --- first start: nothing there ------------------------------------------------------------
[ ! -e "$data_folder" ] || fail "the data folder exists before the first start"
xvfb_start 1280x800x24
start_main_window "$work/main_empty.ppm"
shot "$main" main_window_empty

# --- File > Add connection... ----------------------------------------------------------------
open_menu "$main" 20 "$viewer_pid"
import -display "$DISPLAY" -window root "$screenshot_dir/new_connection_00_file_menu.png" ||
    fail "cannot save the screenshot of the File menu"
xdotool key Down
sleep 0.3
xdotool key Return
dialog="$(xvfb_find_window "$viewer_pid" '^New connection$' "$wait_s")"
focus_window "$dialog"
capture_settled "$dialog" "$work/new0.ppm"
shot "$dialog" new_connection_dialog
# The address field has the focus; the name follows it until it is edited.
xdotool type --delay 40 "127.0.0.1"
xdotool key Tab ctrl+a
xdotool type --delay 40 "$caption"
capture_settled "$dialog" "$work/new1.ppm"
[ "$(ppm differing "$work/new0.ppm" "$work/new1.ppm")" -ge 200 ] ||
    fail "typing into the New connection dialog changed nothing"
shot "$dialog" new_connection_typed
xdotool key Return
wait_window_gone '^New connection$'

# The new connection is selected in the view: the band that changed most is its row.
capture_settled "$main" "$work/main_added.ppm"
find_row "$work/main_empty.ppm" "$work/main_added.ppm" "after adding the connection"
shot "$main" main_window_added
[ -s "$book" ] || fail "the new connection was not written to the book at once"

# --- Properties... from the row's context menu -----------------------------------------------
xdotool mousemove --sync $((main_x + row_x + 40)) $((main_y + row_y + row_h / 2)) click 3
wait_popup "$main" "$viewer_pid"
import -display "$DISPLAY" -window root "$screenshot_dir/new_connection_00_context_menu.png" ||
    fail "cannot save the screenshot of the context menu"
# Properties... is the menu's last entry.
xdotool key Up
sleep 0.3
xdotool key Return
props="$(xvfb_find_window "$viewer_pid" "^Properties: $caption\$" "$wait_s")"
focus_window "$props"
eval "$(xdotool getwindowgeometry --shell "$props")"
props_x=$X props_y=$Y
# A click on the first entry of the navigation list gives the list the focus.
xdotool mousemove --sync $((props_x + 60)) $((props_y + 12)) click 1
capture_settled "$props" "$work/props.ppm"
shot "$props" properties_general
for page in security authentication network remote_screen_mode quality additional cursor keyboard; do
    xdotool key Down
    capture_settled "$props" "$work/props.ppm"
    shot "$props" "properties_$page"
done

# Security: the password, saved.
xdotool key Home Down
sleep 0.3
xdotool key Tab
xdotool type --delay 40 "$password"
xdotool key Tab space
capture_settled "$props" "$work/props.ppm"
shot "$props" properties_security_password
# Back to the list, on to Network: the host's port.
xdotool key shift+Tab shift+Tab
sleep 0.3
xdotool key Down Down
sleep 0.3
xdotool key Tab ctrl+a
xdotool type --delay 40 "$host_port"
capture_settled "$props" "$work/props.ppm"
shot "$props" properties_network_port
xdotool key Return
wait_window_gone "^Properties: $caption\$"

# Saved at once, not only at exit.
check_book "after OK in the properties"

# --- double-click: the host's picture ---------------------------------------------------------
open_session session_window

# --- Manage > Default connection properties, and the Internet-ID server settings --------------
# Manage is the third entry of the menu bar, after File and View.
open_menu "$main" 116 "$viewer_pid"
xdotool key Down
sleep 0.3
xdotool key Return
defaults="$(xvfb_find_window "$viewer_pid" '^Default connection properties$' "$wait_s")"
focus_window "$defaults"
eval "$(xdotool getwindowgeometry --shell "$defaults")"
xdotool mousemove --sync $((X + 60)) $((Y + 12)) click 1
capture_settled "$defaults" "$work/defaults.ppm"
shot "$defaults" default_properties
xdotool key Down Down
capture_settled "$defaults" "$work/defaults.ppm"
shot "$defaults" default_properties_internet_id
# The Change... button follows the list in the focus chain.
xdotool key Tab space
ids="$(xvfb_find_window "$viewer_pid" '^Select Internet-ID Server$' "$wait_s")"
focus_window "$ids"
capture_settled "$ids" "$work/ids.ppm"
shot "$ids" internet_id_server_settings
xdotool key Escape
wait_window_gone '^Select Internet-ID Server$'
focus_window "$defaults"
xdotool key Escape
wait_window_gone '^Default connection properties$'

exit_viewer
check_book "after the first exit"
[ -s "$config" ] || fail "config.xml was not written"
python3 -c 'import sys, xml.etree.ElementTree as ET; ET.parse(sys.argv[1])' "$config" ||
    fail "config.xml does not parse"

# --- second start: the connection and its settings are still there -----------------------------
start_main_window "$work/main_again.ppm"
# The same layout as before: a click where the row was selects it again.
xdotool mousemove --sync $((main_x + row_x + 40)) $((main_y + row_y + row_h / 2)) click 1
capture_settled "$main" "$work/main_clicked.ppm"
find_row "$work/main_again.ppm" "$work/main_clicked.ppm" "after the restart"
shot "$main" main_window_restarted
open_session session_window_restarted
exit_viewer
check_book "after the second exit"

# The password in clear must be nowhere: not in the data folder, not in the output.
if grep -rqF -- "$password" "$data_folder" "$work/viewer.log"; then
    fail "the password appears in clear in the data folder or the program's output"
fi

echo "PASS: connection added, properties set (port, saved password) and in the book at once," \
    "host picture shown, and all of it there again after a restart"
