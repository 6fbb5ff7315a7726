#!/usr/bin/env bash
# Signs in to a test address-book server that offers two new books (qor-newbooks runs
# server and viewer in one process) and answers as an operator would: Enter on the
# question picks its default "Show address book list", Space on the chooser's first
# row unchecks "Sales", and Enter picks "Add". Checks that only the still checked
# book was created, with its file under "address_books" and its contents merged, and
# saves screenshots of the question and the chooser for a person to look at.
#
# Environment: QOR_BUILD_DIR (where qor-newbooks is; screenshots go below it).
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
tool="$build_dir/qor-newbooks"
screenshot_dir="$build_dir/screenshots"
wait_s=30

# ctest runs everything offscreen; this test is about real X11 windows.
unset QT_QPA_PLATFORM

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${work:-}" ] && [ -s "$work/tool.log" ]; then
        echo "--- qor-newbooks output ---" >&2
        tail -n 50 "$work/tool.log" >&2
    fi
    exit 1
}

for tool_name in Xvfb xdotool import python3; do
    command -v "$tool_name" >/dev/null || fail "$tool_name is not installed"
done
[ -x "$tool" ] || fail "$tool does not exist"

work="$(mktemp -d)"
# shellcheck source=tests/xvfb_common.sh
source "$source_dir/tests/xvfb_common.sh"
tool_pid=""
cleanup() {
    xvfb_stop_process "$tool_pid"
    xvfb_stop
    [ -n "${QOR_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

xvfb_start 1280x800x24
xvfb_private_exec "$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!

# --- the question --------------------------------------------------------------------
question="$(xvfb_find_window "$tool_pid" '^A new address book is available$' "$wait_s")"
xvfb_focus_window "$question" "$wait_s"
xvfb_capture_settled "$question" "$work/question.ppm" "$wait_s"
xvfb_save_shot "$question" new_books_1_question.png "$screenshot_dir"
xdotool key Return

# --- the chooser ---------------------------------------------------------------------
chooser="$(xvfb_find_window "$tool_pid" '^Address book list$' "$wait_s")"
xvfb_focus_window "$chooser" "$wait_s"
xvfb_capture_settled "$chooser" "$work/chooser0.ppm" "$wait_s"
xvfb_save_shot "$chooser" new_books_2_chooser.png "$screenshot_dir"
# The list has the keyboard focus first: its first row ("Sales", sorted before
# "support") gets the current mark with a move, and Space unchecks it.
xdotool key Down
xdotool key Up
xdotool key space
xvfb_capture_settled "$chooser" "$work/chooser1.ppm" "$wait_s"
# The check mark and the row's highlight change some dozens of pixels.
changed="$(xvfb_ppm_differing "$work/chooser0.ppm" "$work/chooser1.ppm")"
[ "$changed" -ge 30 ] || fail "unchecking the first row changed only $changed pixels of the chooser"
xvfb_save_shot "$chooser" new_books_3_chooser_unchecked.png "$screenshot_dir"
xdotool key Return

xvfb_wait_exit "$tool_pid" "$wait_s"
[ "$xvfb_exit_status" -eq 0 ] || fail "qor-newbooks ended with $xvfb_exit_status"
tool_pid=""

grep -qx 'answer 16384' "$work/tool.log" || fail "the question was not answered with its default button"
grep -qx 'chooser 1 s2' "$work/tool.log" || fail "the chooser did not end with Add and only \"support\" (s2)"
grep -qx 'book s2 0' "$work/tool.log" || fail "the book s2 was not created"
if grep -q '^book s1 ' "$work/tool.log"; then
    fail "the unchecked book s1 was created"
fi
data="$(sed -n 's/^data //p' "$work/tool.log")"
[ -f "${data}address_books/ab_sync_s2.xml" ] || fail "no file ${data}address_books/ab_sync_s2.xml"
[ ! -e "${data}address_books/ab_sync_s1.xml" ] || fail "a file was made for the unchecked book s1"
grep -q 'ab_sync_s2.xml' "${data}config.xml" || fail "config.xml does not list the new book"
echo "PASS"
