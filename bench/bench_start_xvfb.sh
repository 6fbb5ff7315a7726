#!/usr/bin/env bash
# Start-up of the real program over large address books: from starting qor-viewer on
# a private Xvfb to its main window being shown (mapped and viewable), for books of
# 200 000 and 50 000 connections (or the sizes given), several runs each, sizes
# alternated. The books are the ones bench_main_window generates (10 000 connections
# in the folder "Big", which opens first, the rest over 200 folders), written by the
# program's own book writer with every field, as a user's book is after the first
# exit (a book with a few fields per record reads several times faster than any real
# one); each run gets a fresh home and data folder of its own, as the window tests do.
#
# Run by hand from a Release build:
#   bench/bench_start_xvfb.sh BUILD_DIR [runs] [sizes...]
#   e.g. taskset -c 2,3 bench/bench_start_xvfb.sh build-bench 5 200000 50000
# The window is looked for every 10 ms, so figures are good to about 15 ms.
set -euo pipefail

build_dir="$(cd "${1:?name the Release build directory}" && pwd)"
runs="${2:-5}"
shift $(($# >= 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200000 50000)
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
viewer="$build_dir/qor-viewer"
writer="$build_dir/bench/bench_main_window"

unset QT_QPA_PLATFORM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$viewer" ] || fail "$viewer does not exist"
[ -x "$writer" ] || fail "$writer does not exist"

work="$(mktemp -d)"
source "$source_dir/tests/xvfb_common.sh"
viewer_pid=""
cleanup() {
    [ -z "$viewer_pid" ] || xvfb_stop_process "$viewer_pid"
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

xvfb_start 1280x800x24

# One book per size, written once and copied into each run's fresh data folder.
for size in "${sizes[@]}"; do
    QT_QPA_PLATFORM=offscreen "$writer" --write-book "$size" "$work/book-$size" ||
        fail "could not write the book of $size connections"
done

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

declare -A results
for run in $(seq 1 "$runs"); do
    for size in "${sizes[@]}"; do
        rm -rf "${work:?}/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
        mkdir -p "$work/data"
        cp -r "$work/book-$size" "$work/data/QOR Viewer"
        start="$(now_ms)"
        xvfb_private_exec "$viewer" >"$work/viewer.log" 2>&1 &
        viewer_pid=$!
        window=""
        while [ -z "$window" ]; do
            window="$(xdotool search --onlyvisible --name '^QOR Viewer' 2>/dev/null | head -n1 || true)"
            [ -n "$window" ] && break
            kill -0 "$viewer_pid" 2>/dev/null || fail "qor-viewer ended: $(cat "$work/viewer.log")"
            [ $(($(now_ms) - start)) -lt 60000 ] || fail "no window within 60 s"
            sleep 0.01
        done
        shown=$(($(now_ms) - start))
        # The program's own CPU time until then (user + system, in clock ticks): what
        # other load on a shared machine moves far less than the wall time.
        read -r -a stat <"/proc/$viewer_pid/stat"
        cpu=$(((stat[13] + stat[14]) * 1000 / $(getconf CLK_TCK)))
        results[$size]="${results[$size]:-} $shown"
        printf '%7d connections, run %d: window shown after %5d ms, %5d ms CPU\n' \
            "$size" "$run" "$shown" "$cpu"
        xvfb_close_window "$window"
        xvfb_wait_exit "$viewer_pid" 30
        viewer_pid=""
    done
done

echo
for size in "${sizes[@]}"; do
    # shellcheck disable=SC2086 # the list of figures is split on purpose
    sorted="$(printf '%s\n' ${results[$size]} | sort -n | tr '\n' ' ')"
    # shellcheck disable=SC2086
    set -- $sorted
    count=$#
    median_index=$(((count + 1) / 2))
    printf '%7d connections: median %5d ms, lowest %5d ms, highest %5d ms (%d runs)\n' \
        "$size" "${!median_index}" "$1" "${!count}" "$count"
done
