#!/usr/bin/env bash
# Shows the authentication window asking for credentials on a private X server and
# saves a screenshot of it for a person to look at (not compared with anything).
#
# Environment: QOR_BUILD_DIR (the build directory; the screenshot goes to
# $QOR_BUILD_DIR/screenshots/auth_window.png).
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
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
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server; Xvfb picks the display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not report a display"

mkdir -p "$screenshot_dir" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
rm -f "$screenshot"
DISPLAY=":$(head -n1 "$work/display" | tr -d '[:space:]')" \
HOME="$work/home" \
XDG_RUNTIME_DIR="$work/runtime" \
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
QT_QPA_PLATFORM=xcb \
QOR_XVFB_SHOT="$screenshot" \
    "$program" --gtest_color=no >"$work/test.log" 2>&1 || fail "the window test failed"
grep -q "SKIPPED" "$work/test.log" && fail "the window test was skipped"
[ -s "$screenshot" ] || fail "no screenshot was written"
echo "screenshot: $screenshot"
