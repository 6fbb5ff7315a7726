#!/usr/bin/env bash
# Opens a session window on a private X server against the test host's moving
# pattern (qor-sessionwindow runs host and window in one process), checks that the
# window's frame area on the screen shows the host's current picture, that a key
# typed with xdotool reaches the host as the right input record, and that the
# program ends cleanly (session windows closed, threads joined) on SIGTERM. The
# screenshot is saved for a person to look at.
#
# Environment: QOR_BUILD_DIR (where qor-sessionwindow is; screenshots go below it).
set -euo pipefail

build_dir="${QOR_BUILD_DIR:?QOR_BUILD_DIR must name the build directory}"
source_dir="${QOR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
tool="$build_dir/qor-sessionwindow"
screenshot_dir="$build_dir/screenshots"
screenshot="$screenshot_dir/session_window.png"
width=640
height=400

# ctest runs everything offscreen; this test is about a real X11 window.
unset QT_QPA_PLATFORM
# The default run is what is checked: no logging rules of the caller's.
unset QT_LOGGING_RULES

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${work:-}" ] && [ -s "$work/tool.log" ]; then
        echo "--- qor-sessionwindow output ---" >&2
        tail -n 50 "$work/tool.log" >&2
    fi
    exit 1
}

for tool_name in Xvfb xdotool import convert python3; do
    command -v "$tool_name" >/dev/null || fail "$tool_name is not installed"
done
[ -x "$tool" ] || fail "$tool does not exist"

work="$(mktemp -d)"
# shellcheck source=tests/xvfb_common.sh
source "$source_dir/tests/xvfb_common.sh"
tool_pid=""
cleanup() {
    if [ -n "$tool_pid" ] && kill -0 "$tool_pid" 2>/dev/null; then
        kill -KILL "$tool_pid" 2>/dev/null || true
        wait "$tool_pid" 2>/dev/null || true
    fi
    xvfb_stop
    [ -n "${QOR_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# --- a private X server on a free display ------------------------------------
xvfb_start 1280x800x24

# --- the window, on a host that moves its pattern once a second ---------------
xvfb_private_exec "$tool" --width "$width" --height "$height" --interval 1000 --caption "Xvfb host" \
    --picture "$work/host.png" >"$work/tool.log" 2>&1 &
tool_pid=$!

window=""
for _ in $(seq 1 300); do
    window="$(xdotool search --onlyvisible --name '^Xvfb host \[Control\]$' 2>/dev/null |
        head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$tool_pid" 2>/dev/null || fail "qor-sessionwindow ended before showing its window"
    sleep 0.1
done
[ -n "$window" ] || fail "no visible window named 'Xvfb host [Control]' within 30 s"

# Frames flow once the host has sent a few.
sleep 3

# Asks the host for its current picture; waits for the answer and prints the phase.
host_picture() {
    local before
    before="$(grep -c '^picture ' "$work/tool.log" || true)"
    kill -USR1 "$tool_pid"
    for _ in $(seq 1 100); do
        [ "$(grep -c '^picture ' "$work/tool.log" || true)" -gt "$before" ] && break
        sleep 0.05
    done
    grep '^picture ' "$work/tool.log" | tail -n1 | cut -d' ' -f2
}

# --- the frame area shows the host's picture ----------------------------------
# The pattern moves between the two questions at most by a frame or two, so the
# screenshot taken between them must equal one of the two pictures.
matched=""
for attempt in 1 2 3; do
    phase_before="$(host_picture)"
    cp "$work/host.png" "$work/before.png"
    import -display "$DISPLAY" -window root "$work/screen.png" || fail "screenshot failed"
    phase_after="$(host_picture)"
    cp "$work/host.png" "$work/after.png"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    for picture in before after; do
        convert "$work/$picture.png" -depth 8 "$work/$picture.ppm"
    done
    convert "$work/screen.png" -depth 8 "$work/screen.ppm"
    if found="$(PYTHONPATH="$source_dir/tests" python3 - "$work/screen.ppm" "$work/before.ppm" "$work/after.ppm" \
        "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys

from ppm_image import read_ppm

sw, sh, screen = read_ppm(sys.argv[1])
wx, wy, ww, wh = (int(v) for v in sys.argv[4:8])

def pixel(buf, w, x, y):
    i = (y * w + x) * 3
    return buf[i:i + 3]

def close(a, b):
    return all(abs(p - q) <= 2 for p, q in zip(a, b))

best = None
for name, path in (("before", sys.argv[2]), ("after", sys.argv[3])):
    pw, ph, pic = read_ppm(path)
    # Sample points over the whole picture, the moving square's band included.
    samples = [(x, y) for y in range(1, ph, 9) for x in range(2, pw, 11)]
    quick = samples[::37]
    # The frame lies inside the window (no frame border); allow for decorations.
    for oy in range(max(0, wy - 40), min(sh - ph, wy + wh - ph + 40) + 1):
        for ox in range(max(0, wx - 40), min(sw - pw, wx + ww - pw + 40) + 1):
            if not all(close(pixel(screen, sw, ox + x, oy + y), pixel(pic, pw, x, y))
                       for x, y in quick[:8]):
                continue
            good = sum(close(pixel(screen, sw, ox + x, oy + y), pixel(pic, pw, x, y))
                       for x, y in samples)
            share = good / len(samples)
            if best is None or share > best[0]:
                # The moving square's band, densely: a picture one frame off differs
                # there by more than 2 %.
                side = max(16, min(pw, ph) // 8)
                band = [(x, y) for y in range((ph - side) // 2, (ph + side) // 2, 3)
                        for x in range(pw)]
                band_good = sum(close(pixel(screen, sw, ox + x, oy + y), pixel(pic, pw, x, y))
                                for x, y in band)
                best = (share, name, ox, oy, band_good / len(band))
if best is None:
    print("no placement of the host picture fits the screen")
    sys.exit(1)
share, name, ox, oy, band_share = best
print("%s %d %d %.4f %.4f" % (name, ox, oy, share, band_share))
# The toolbar handle (100 x 7 at the top centre) may cover a few sample points.
sys.exit(0 if share >= 0.99 and band_share >= 0.995 else 1)
PY
    )"; then
        matched="$found"
        break
    fi
    echo "attempt $attempt: phases $phase_before..$phase_after: $found" >&2
    sleep 1
done
[ -n "$matched" ] || fail "the window's frame area does not show the host's current picture"
read -r which frame_x frame_y share band_share <<<"$matched"
echo "frame area at $frame_x,$frame_y matches the host picture ($which, share $share," \
    "moving band $band_share)"

mkdir -p "$screenshot_dir"
convert "$work/screen.png" -crop "${width}x${height}+${frame_x}+${frame_y}" +repage \
    "$screenshot" || fail "cannot save the screenshot"
echo "screenshot: $screenshot"

# --- a typed key reaches the host ---------------------------------------------
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" || true
sleep 0.3
xdotool key a
for _ in $(seq 1 100); do
    grep -q '^input 13 97 0 0 6$' "$work/tool.log" && break
    sleep 0.1
done
grep -q '^input 13 97 0 0 4$' "$work/tool.log" || fail "the host got no press of 'a' (13 97 0 0 4)"
grep -q '^input 13 97 0 0 6$' "$work/tool.log" || fail "the host got no release of 'a' (13 97 0 0 6)"
echo "the host received the key 'a'"

# --- Ctrl+Alt+F12, the Send Alt-Ctrl-Del shortcut -------------------------------
# The X server keeps the key for itself: Xvfb swallows the press of F12 and, when F12
# is let go before Ctrl and Alt, hands on only its release, as the console-switch key
# with Ctrl and Alt held. It still counts, once, and nothing else of it reaches the host.
before_sas="$(grep -c '^input 8 ' "$work/tool.log" || true)"
before_inputs="$(grep -c '^input ' "$work/tool.log" || true)"
xdotool keydown ctrl keydown alt keydown F12
sleep 0.2
xdotool keyup F12 keyup alt keyup ctrl
for _ in $(seq 1 100); do
    [ "$(grep -c '^input 8 ' "$work/tool.log" || true)" -gt "$before_sas" ] && break
    sleep 0.1
done
# A second record, were one coming, comes in the same input block or the next.
sleep 1
sas=$(($(grep -c '^input 8 0 0 0 0$' "$work/tool.log" || true) - before_sas))
[ "$sas" -eq 1 ] || fail "Ctrl+Alt+F12 sent $sas Ctrl-Alt-Del records, not one"
# Ctrl and Alt themselves go to the host, pressed and released, as any keys do; the
# session's slow-link reports (type 14) may come at any time.
grep '^input ' "$work/tool.log" | tail -n +$((before_inputs + 1)) >"$work/sas_inputs.log"
unexpected="$(grep -v -E '^input (8 0 0 0 0|2 17 0 0 [02]|2 18 0 0 [02]|14 0 0 0 [01])$' \
    "$work/sas_inputs.log" || true)"
[ -z "$unexpected" ] || fail "Ctrl+Alt+F12 also sent: $unexpected"
echo "Ctrl+Alt+F12 sent one Ctrl-Alt-Del record"

# --- the program ends cleanly with its session window open ---------------------
kill -TERM "$tool_pid"
status=0
for _ in $(seq 1 100); do
    kill -0 "$tool_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$tool_pid" 2>/dev/null && fail "qor-sessionwindow did not end within 10 s of SIGTERM"
wait "$tool_pid" || status=$?
tool_pid=""
[ "$status" -eq 0 ] || fail "qor-sessionwindow ended with status $status"
# The session's debug lines (thread ends, the frame's close) are off unless asked for.
if grep -E '~TRender|closeEvent|bytesAvailable1|BadWindow' "$work/tool.log" >"$work/noise.log"; then
    fail "standard error holds lines a plain run must not print: $(cat "$work/noise.log")"
fi
echo "PASS"
