#!/usr/bin/env bash
# The project's two commands, for a fresh Debian 12 machine:
#   ./varnel.sh flash [--port PORT] [FILE]   build, then flash FILE (default: the sample firmware)
#                                          into a real device on PORT, or into a simulated device
#                                          when no port is named
#   ./varnel.sh test                       build and run every test
# Both install what is missing first (apt-get; sudo when not root).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

PACKAGES=(build-essential cmake g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          srecord binutils stm32flash qt6-base-dev qt6-svg-dev libgl-dev xvfb x11-apps imagemagick
          librsvg2-bin clang-14 libclang-rt-14-dev strace time xauth fonts-dejavu-core python3
          dpkg-dev desktop-file-utils man-db ser2net python3-serial nlohmann-json3-dev
          libfmt-dev postgresql libpq-dev libcpp-httplib-dev chromium gcc-arm-none-eabi
          libunicorn-dev tmux tesseract-ocr xdotool)

source "$ROOT/scripts/need_install.sh"

build() {
  cmake --preset default >/dev/null
  cmake --build --preset default "$@"
}

case "${1:-}" in
  test)
    need_install "${PACKAGES[@]}"
    build
    ctest --preset default
    ;;
  flash)
    shift
    need_install "${PACKAGES[@]}"
    build --target varnel-loader varnel-devsim varnel-image varnel_data >&2
    exec "$ROOT/scripts/flash.sh" "$@"
    ;;
  *)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
