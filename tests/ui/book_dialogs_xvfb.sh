#!/usr/bin/env bash
# Shows the address book manager, the pages of the add wizard, the edit dialog, the
# About dialog and the agreement viewer on a private X server and saves a screenshot
# of each for a person to look at (not compared with anything); checks that each
# picture is a painted window, not a black or empty area.
#
# Environment: QOR_BUILD_DIR (the build directory; the screenshots go to
# $QOR_BUILD_DIR/screenshots/).
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
program="$(find "$build_dir" -maxdepth 2 -type f -name ui_test_book_dialogs_shot -perm -u+x | head -n1)"
screenshot_dir="$build_dir/screenshots"
pictures=(book_manager book_wizard_kind book_wizard_container book_wizard_server_books
          book_edit about agreement)

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${work:-}" ] && [ -s "$work/test.log" ]; then
        echo "--- test output ---" >&2
        cat "$work/test.log" >&2
    fi
    exit 1
}

command -v Xvfb >/dev/null || fail "Xvfb is not installed"
command -v convert >/dev/null || fail "convert is not installed"
[ -n "$program" ] || fail "ui_test_book_dialogs_shot is not built in $build_dir"

work="$(mktemp -d)"
# shellcheck source=tests/xvfb_common.sh
source "$source_dir/tests/xvfb_common.sh"
cleanup() {
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

xvfb_start 1024x768x24

mkdir -p "$screenshot_dir"
for name in "${pictures[@]}"; do rm -f "$screenshot_dir/$name.png"; done
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
HOME="$work/home" \
XDG_RUNTIME_DIR="$work/runtime" \
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
QT_QPA_PLATFORM=xcb \
QOR_XVFB_SHOT_DIR="$screenshot_dir" \
    "$program" --gtest_color=no >"$work/test.log" 2>&1 || fail "the window test failed"
grep -q "SKIPPED" "$work/test.log" && fail "the window test was skipped"
for name in "${pictures[@]}"; do
    picture="$screenshot_dir/$name.png"
    [ -s "$picture" ] || fail "no screenshot $picture"
    # A window that was never painted is as black as the bare root window.
    mean="$(convert "$picture" -format '%[fx:mean]' info:)" || fail "cannot measure $picture"
    python3 -c "import sys; sys.exit(0 if float('$mean') > 0.3 else 1)" ||
        fail "$picture is dark (mean $mean): nothing was painted"
    echo "screenshot: $picture"
done
