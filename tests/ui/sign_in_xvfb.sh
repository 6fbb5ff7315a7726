#!/usr/bin/env bash
# Sign-in to an address-book server, end to end on the real program: qor-viewer starts
# on a private X server beside qor-testbookserver. The script adds the server through
# Manage > Server manager... and its editor, signs in through the tool bar's "Sign in"
# and the sign-in dialog (all typed with xdotool), takes the offered shared book, checks
# that the server signed the typed user in and that the book arrived with its folder
# and connections, signs out through the user button and checks that nothing
# reconnects, and leaves through File > Exit.
#
# Screenshots of the manager, the editor, the sign-in dialog and the signed-in main
# window go to $QOR_BUILD_DIR/screenshots/sign_in_*.png.
# Environment: QOR_BUILD_DIR (where qor-viewer and qor-testbookserver are),
# QOR_SOURCE_DIR (the source tree; defaults to the one this script is in).
# QOR_KEEP_WORK=1 keeps the temporary folder.
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
viewer="$build_dir/qor-viewer"
testhost="$build_dir/qor-testhost"
bookserver="$build_dir/qor-testbookserver"
screenshot_dir="$build_dir/screenshots"
# Sanitised builds start and paint slowly: every wait is long but bounded.
wait_s=60

# ctest runs everything offscreen; this test is about real X11 windows.
unset QT_QPA_PLATFORM

# shellcheck source=tests/ui/window_steps.sh
source "$source_dir/tests/ui/window_steps.sh"
start_run sign_in
[ -x "$bookserver" ] || fail "$bookserver does not exist"
books_pid=""
trap 'stop_process "$books_pid"; cleanup_run' EXIT

mkdir -p "$screenshot_dir"
rm -f "$screenshot_dir"/sign_in_*.png
shot_number=0
shot() {
    shot_number=$((shot_number + 1))
    save_shot "$1" "$(printf 'sign_in_%02d_%s.png' "$shot_number" "$2")"
}

data_folder="$work/data/QOR Viewer"
config="$data_folder/config.xml"
book_file="$data_folder/address_books/ab_sync_shared1.xml"
password="Pw$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')x"

# --- the test address-book server ----------------------------------------------------------
cat >"$work/scenario.json" <<JSON
{"users": [{"login": "op", "password": "$password"}],
 "books": [{"id": "shared1", "caption": "Shared", "description": "Shared book",
            "groups": [{"id": "{g1}", "parent_id": "", "caption": "Office"}],
            "connections": [{"id": "{c1}", "parent_id": "{g1}", "caption": "Desk",
                             "peer_host": "10.0.0.5", "port": 5650},
                            {"id": "{c2}", "parent_id": "", "caption": "Lobby",
                             "peer_host": "10.0.0.6", "port": 5650}]}]}
JSON
: >"$work/books.log"
"$bookserver" --port 0 --scenario "$work/scenario.json" >"$work/books.log" 2>&1 &
books_pid=$!
books_port=""
for _ in $(seq 1 $((wait_s * 10))); do
    books_port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/books.log")"
    [ -n "$books_port" ] && break
    kill -0 "$books_pid" 2>/dev/null || fail "qor-testbookserver ended before listening: $(cat "$work/books.log")"
    sleep 0.1
done
[ -n "$books_port" ] || fail "qor-testbookserver did not report its port"
echo "test address-book server on 127.0.0.1:$books_port"

# --- the viewer ------------------------------------------------------------------------------
xvfb_start 1280x800x24
xvfb_private_exec "$viewer" >>"$work/viewer.log" 2>&1 &
viewer_pid=$!
main="$(xvfb_find_window "$viewer_pid" '^QOR Viewer' "$wait_s")"
place_window "$main" 0 0 960 640
main_x=$X main_y=$Y main_w=$WIDTH
capture_settled "$main" "$work/main0.ppm"

# --- Manage > Server manager..., Add ---------------------------------------------------------
# Manage is the third entry of the menu bar; its last entry is "Server manager...".
open_menu "$main" 116 "$viewer_pid"
xdotool key Up
sleep 0.3
xdotool key Return
manager="$(xvfb_find_window "$viewer_pid" '^Server manager$' "$wait_s")"
focus_window "$manager"
capture_settled "$manager" "$work/manager0.ppm"
xdotool key ctrl+n
editor="$(xvfb_find_window "$viewer_pid" '^New server$' "$wait_s")"
focus_window "$editor"
# The address comes first; the name follows it. Then the port.
xdotool type --delay 30 "127.0.0.1"
xdotool key Tab Tab ctrl+a
xdotool type --delay 30 "$books_port"
capture_settled "$editor" "$work/editor.ppm"
shot "$editor" server_editor
xdotool key Return
wait_window_gone '^New server$'
focus_window "$manager"
capture_settled "$manager" "$work/manager1.ppm"
[ "$(ppm differing "$work/manager0.ppm" "$work/manager1.ppm")" -ge 100 ] ||
    fail "the server manager shows no new row"
shot "$manager" server_manager
# From the list, Tab goes to OK.
xdotool key Tab space
wait_window_gone '^Server manager$'

# --- Sign in ---------------------------------------------------------------------------------
# "Sign in" is the last item at the right end of the tool bar.
focus_window "$main"
xdotool mousemove --sync $((main_x + main_w - 35)) $((main_y + 41)) click 1
dialog="$(xvfb_find_window "$viewer_pid" '^Sign in$' "$wait_s")"
focus_window "$dialog"
xdotool type --delay 30 "op"
xdotool key Tab
xdotool type --delay 30 "$password"
capture_settled "$dialog" "$work/dialog.ppm"
shot "$dialog" sign_in_dialog
xdotool key Return
wait_window_gone '^Sign in$'

# The server offers its book: Enter takes the question's default (the list), Enter adds.
question="$(xvfb_find_window "$viewer_pid" '^A new address book is available$' "$wait_s")"
focus_window "$question"
xdotool key Return
chooser="$(xvfb_find_window "$viewer_pid" '^Address book list$' "$wait_s")"
focus_window "$chooser"
capture_settled "$chooser" "$work/chooser.ppm"
xdotool key Return
wait_window_gone '^Address book list$'

# The shared book is in the folders tree, below General; choosing it shows its folder
# and its top-level connection.
focus_window "$main"
capture_settled "$main" "$work/main1.ppm"
xdotool mousemove --sync $((main_x + 70)) $((main_y + 109)) click 1
capture_settled "$main" "$work/main2.ppm"
[ "$(ppm differing "$work/main1.ppm" "$work/main2.ppm")" -ge 200 ] ||
    fail "choosing the shared book showed nothing"
shot "$main" signed_in

# --- Sign out through the user button ------------------------------------------------------------
xdotool mousemove --sync $((main_x + main_w - 25)) $((main_y + 41)) click 1
wait_popup "$main" "$viewer_pid"
xdotool key Down
sleep 0.3
xdotool key Return
for _ in $(seq 1 $((wait_s * 10))); do
    grep -q 'signed in as "op"' "$work/books.log" && break
    sleep 0.1
done
grep -q 'signed in as "op"' "$work/books.log" ||
    fail "the server did not sign in \"op\" with the typed password: $(cat "$work/books.log")"
sleep 3
sessions="$(grep -c '^session of' "$work/books.log" || true)"
[ "$sessions" -eq 1 ] || fail "$sessions sessions reached the server; something reconnected after the sign-out"
capture_settled "$main" "$work/main3.ppm"
shot "$main" signed_out

# --- leave -----------------------------------------------------------------------------------
xvfb_exit_by_file_menu "$main" "$viewer_pid" "$wait_s"
viewer_pid=""
grep -q "<host>127.0.0.1</host>" "$config" || fail "config.xml does not hold the server"
grep -q "<port>$books_port</port>" "$config" || fail "config.xml does not hold the server's port"
grep -q 'ab_sync_shared1.xml' "$config" || fail "config.xml does not list the shared book"
grep -q '<Caption>Desk</Caption>' "$book_file" || fail "the shared book's file does not hold Desk"
grep -q '<Caption>Lobby</Caption>' "$book_file" || fail "the shared book's file does not hold Lobby"
grep -q 'Office' "$book_file" || fail "the shared book's file does not hold the folder Office"
grep -q "$password" "$config" && fail "config.xml holds the unsaved password in clear"
echo "PASS"
