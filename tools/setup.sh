#!/usr/bin/env bash
# Installs what is missing, builds, and then either starts the viewer or runs every test.
#   tools/setup.sh run    build (Release) and start QOR Viewer
#   tools/setup.sh test   build (Debug, AddressSanitizer + UndefinedBehaviorSanitizer) and run all tests
set -euo pipefail

mode="${1:-run}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

packages=(
  cmake ninja-build g++ lld ccache pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
  libqt5svg5-dev libqt5svg5 qt5-image-formats-plugins
  libssl-dev openssl zlib1g-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps imagemagick python3 clang-format
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

install_missing

case "$mode" in
  run)
    cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCH=OFF
    cmake --build "$here/build-release" --target qor-viewer -j "$jobs"
    exec "$here/build-release/qor-viewer"
    ;;
  test)
    # Formatting first: a file that differs from .clang-format fails the run, named.
    "$here/tools/check_format.sh"
    cmake -S "$here" -B "$here/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DQOR_SANITIZE=ON -DQOR_WERROR=ON
    cmake --build "$here/build-test" -j "$jobs"
    cd "$here/build-test"
    # Twice the cores: many tests wait on sockets and timers rather than compute.
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$((jobs * 2))" --timeout 900
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
