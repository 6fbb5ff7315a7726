#!/usr/bin/env bash
# Drag and drop and renaming in place on the real program: qor-viewer starts on a
# private X server over two books, the built-in one (folders Alpha and Beta, the
# connections Host One and Host Two) and "Lab" (folder Bench). With xdotool the script
# drags Host One from the connections view onto Bench in the folders tree (another
# book), drags the folder Beta onto Alpha in the folders tree (the same book), renames
# Host Two in place by typing, checks that the rename is in the book file at once,
# leaves through File > Exit and checks both book files; then starts the program
# again over them, leaves again and checks that both files came through unchanged.
#
# The editor is started by F2, the shortcut of the main window's Rename command, which
# opens the view's editor through the same edit gate as a click on a selected title.
#
# Screenshots of every step go to $QOR_BUILD_DIR/screenshots/edit_drop_*.png.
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
start_run edit_drop

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/edit_drop_*.png

# --- two books ----------------------------------------------------------------------
data_folder="$work/data/QOR Viewer"
general="$data_folder/address_books/general_ab.xml"
lab="$work/books/lab.xml"
config="$data_folder/config.xml"
mkdir -p "$data_folder/address_books" "$work/books"
cat >"$general" <<'XML'
<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{alpha}" parent_group_id=""><caption>Alpha</caption></group>
  <group id="{beta}" parent_group_id=""><caption>Beta</caption></group>
 </groups>
 <connections>
  <connection id="{one}" parent_group_id=""><Caption>Host One</Caption><PeerHost>10.0.0.1</PeerHost></connection>
  <connection id="{two}" parent_group_id=""><Caption>Host Two</Caption><PeerHost>10.0.0.2</PeerHost></connection>
 </connections>
</address_book>
XML
cat >"$lab" <<'XML'
<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{bench}" parent_group_id=""><caption>Bench</caption></group>
 </groups>
 <connections/>
</address_book>
XML
cat >"$config" <<XML
<?xml version='1.0'?>
<options version="70250">
 <address_book_list>
  <books>
   <address_book><id>lab-book</id><active>true</active><caption>Lab</caption><file_name>$lab</file_name></address_book>
  </books>
 </address_book_list>
</options>
XML

# A drag as a hand makes it: press, leave the start in small steps (past the toolkit's
# drag distance), travel, rest over the target so that it is seen, release.
drag() {
    local x0="$1" y0="$2" x1="$3" y1="$4" i
    point "$x0" "$y0"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    for i in 1 2 3 4 5 6; do
        point $((x0 + i * 3)) $((y0 + i * 2))
        sleep 0.1
    done
    for i in 1 2 3 4 5 6 7 8 9 10; do
        point $((x0 + (x1 - x0) * i / 10)) $((y0 + (y1 - y0) * i / 10))
        sleep 0.1
    done
    point $((x1 + 1)) "$y1"
    sleep 0.3
    point "$x1" "$y1"
    sleep 0.5
    xdotool mouseup 1
}

# --- first run ------------------------------------------------------------------------
xvfb_start 1280x800x24
start_main_window "$work/start.ppm"
xvfb_save_shot "$main" edit_drop_1_start.png "$screenshot_dir"

# The rows of the connections view: the built-in book is open, Alpha, Beta, Host One,
# Host Two (folders first).
locate_item_rows 4

# The rows of the folders tree: General, Alpha, Beta, Lab. A click into its empty lower
# part gives it the focus; moving from Alpha to Beta changes only those two rows (both
# folders are empty, so the connections view shows the same up row for either).
point 20 $((main_h * 3 / 4))
xdotool click 1
key_settled Home "$work/tree0.ppm"
key_settled Down "$work/tree1.ppm"
key_settled Down "$work/tree2.ppm"
band="$(xvfb_ppm_changed "$work/tree1.ppm" "$work/tree2.ppm")" ||
    fail "moving from Alpha to Beta in the folders tree changed nothing"
read -r tree_x alpha_y tree_w two_rows <<<"$band"
tree_h=$((two_rows / 2))
echo "folders tree: Alpha at $tree_x,$alpha_y, rows of $tree_h, $tree_w wide"
if [ $((tree_x + tree_w)) -gt "$items_x" ] || [ "$tree_h" -lt 10 ] || [ "$tree_h" -gt 40 ]; then
    fail "the rows of the folders tree ($tree_x,$alpha_y ${tree_w}x$two_rows) do not look like two rows"
fi
tree_mid_x=$((tree_x + tree_w / 2))
# Row n of the tree, counting General as 0.
tree_y() { echo $((alpha_y + ($1 - 1) * tree_h + tree_h / 2)); }
# Lab (row 3) is opened with Right, which shows Bench below it; Home goes back to
# General, whose content the connections view shows again.
key_settled Down "$work/tree3.ppm"
key_settled Right "$work/tree4.ppm"
key_settled Home "$work/tree5.ppm"
xvfb_save_shot "$main" edit_drop_2_books.png "$screenshot_dir"

# --- Host One (connections view, row 2) onto Bench (tree row 4, the book Lab) ----------
drag "$item_x" "$(item_y 2)" "$tree_mid_x" "$(tree_y 4)"
# The views are rebuilt half a second after the drop.
sleep 1
xvfb_capture_settled "$main" "$work/drop1.ppm" "$wait_s"
xvfb_save_shot "$main" edit_drop_3_connection_to_other_book.png "$screenshot_dir"

# --- Beta (tree row 2) onto Alpha (tree row 1), the same book ------------------------------
drag "$tree_mid_x" "$(tree_y 2)" "$tree_mid_x" "$(tree_y 1)"
sleep 1
xvfb_capture_settled "$main" "$work/drop2.ppm" "$wait_s"
xvfb_save_shot "$main" edit_drop_4_folder_to_folder.png "$screenshot_dir"

# --- rename Host Two in place --------------------------------------------------------------
# General again (tree row 0): its connections view now lists Alpha and Host Two.
point "$tree_mid_x" "$(tree_y 0)"
xdotool click 1
xvfb_capture_settled "$main" "$work/general.ppm" "$wait_s"
# Select Host Two (row 1); F2 opens the editor on it.
point "$item_x" "$(item_y 1)"
xdotool click 1
sleep 1
xdotool key F2
sleep 1
xvfb_capture_settled "$main" "$work/editor.ppm" "$wait_s"
xvfb_save_shot "$main" edit_drop_5_editor.png "$screenshot_dir"
xdotool key ctrl+a
xdotool type --delay 40 "Renamed Two"
xvfb_capture_settled "$main" "$work/typed.ppm" "$wait_s"
xvfb_save_shot "$main" edit_drop_6_typed.png "$screenshot_dir"
key_settled Return "$work/renamed.ppm"
xvfb_save_shot "$main" edit_drop_7_renamed.png "$screenshot_dir"

# The rename is in the file now, before any exit.
saved=""
for _ in $(seq 1 $((wait_s * 10))); do
    grep -q '<Caption>Renamed Two</Caption>' "$general" && saved=1 && break
    sleep 0.1
done
[ -n "$saved" ] || fail "the renamed connection is not in the book file before the program ends"

# --- leave, check both books ---------------------------------------------------------------
xvfb_exit_by_file_menu "$main" "$viewer_pid" "$wait_s"
viewer_pid=""

check_books() {
    python3 - "$general" "$lab" <<'PY' || fail "the book files are not right ($1)"
import sys
import xml.etree.ElementTree as ET

def load(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        sys.exit("%s does not parse: %s" % (path, e))
    groups = {g.get("id"): (g.get("parent_group_id"), g.findtext("caption"))
              for g in root.findall("./groups/group")}
    connections = {c.get("id"): (c.get("parent_group_id"), c.findtext("Caption"),
                                 c.findtext("PeerHost"))
                   for c in root.findall("./connections/connection")}
    return groups, connections

general_path, lab_path = sys.argv[1:]
expected = [
    (general_path,
     {"{alpha}": ("", "Alpha"), "{beta}": ("{alpha}", "Beta")},
     {"{two}": ("", "Renamed Two", "10.0.0.2")}),
    (lab_path,
     {"{bench}": ("", "Bench")},
     {"{one}": ("{bench}", "Host One", "10.0.0.1")}),
]
for path, groups, connections in expected:
    got_groups, got_connections = load(path)
    if got_groups != groups:
        sys.exit("%s: folders %r, not %r" % (path, got_groups, groups))
    if got_connections != connections:
        sys.exit("%s: connections %r, not %r" % (path, got_connections, connections))
PY
}
check_books "after the first run"
cp "$general" "$work/general.first"
cp "$lab" "$work/lab.first"

# --- a second run over the same files ---------------------------------------------------------
start_main_window "$work/start.ppm"
xvfb_save_shot "$main" edit_drop_8_restarted.png "$screenshot_dir"
xvfb_exit_by_file_menu "$main" "$viewer_pid" "$wait_s"
viewer_pid=""
check_books "after the restart"
cmp -s "$general" "$work/general.first" || fail "the built-in book changed in a run without edits"
cmp -s "$lab" "$work/lab.first" || fail "the book Lab changed in a run without edits"

# The model's debug lines about drags and drops are off unless asked for.
if grep -E 'MimeData|mimeData|QVariant\(Invalid\)|removeRows|edit: editing failed|BadWindow' \
    "$work/viewer.log" >"$work/noise.log"; then
    fail "standard error holds lines a plain run must not print: $(cat "$work/noise.log")"
fi

echo "PASS: a connection dragged into another book, a folder into a folder, a connection" \
    "renamed in place and saved at once; both books right after exit and after a restart"
