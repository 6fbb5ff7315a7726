#!/usr/bin/env bash
# Shows the authentication window asking for credentials on a private X server and
# saves a screenshot of it for a person to look at (not compared with anything).
#
# Environment: QOR_BUILD_DIR (the build directory; the screenshot goes to
# $QOR_BUILD_DIR/screenshots/auth_window.png).
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
program="$(find "$build_dir" -maxdepth 2 -type f -name hostlink_test_auth_form_shot -perm -u+x | head -n1)"
screenshot_dir="$build_dir/screenshots"
screenshot="$screenshot_dir/auth_window.png"

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${work:-}" ] && [ -s "$work/test.log" ]; then
        echo "--- test output ---" >&2
        cat "$work/test.log" >&2
    fi
    exit 1
}

command -v Xvfb >/dev/null || fail "Xvfb is not installed"
[ -n "$program" ] || fail "hostlink_test_auth_form_shot is not built in $build_dir"

work="$(mktemp -d)"
# shellcheck source=tests/xvfb_common.sh
source "$source_dir/tests/xvfb_common.sh"
cleanup() {
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server on a free display.
xvfb_start 1024x768x24

mkdir -p "$screenshot_dir" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
rm -f "$screenshot"
HOME="$work/home" \
XDG_RUNTIME_DIR="$work/runtime" \
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
QT_QPA_PLATFORM=xcb \
QOR_XVFB_SHOT="$screenshot" \
    "$program" --gtest_color=no >"$work/test.log" 2>&1 || fail "the window test failed"
grep -q "SKIPPED" "$work/test.log" && fail "the window test was skipped"
[ -s "$screenshot" ] || fail "no screenshot was written"
echo "screenshot: $screenshot"
