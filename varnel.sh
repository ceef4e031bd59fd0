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
          dpkg-dev desktop-file-utils man-db)

need_install() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}

build() {
  cmake --preset default >/dev/null
  cmake --build --preset default "$@"
}

case "${1:-}" in
  test)
    need_install
    build
    ctest --preset default
    ;;
  flash)
    shift
    need_install
    build --target varnel-loader varnel-devsim varnel-image varnel_data >&2
    exec "$ROOT/scripts/flash.sh" "$@"
    ;;
  *)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
