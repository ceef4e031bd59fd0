#!/usr/bin/env bash
# The Windows build: MinGW-w64 cross build (preset "windows", build/windows), tests under wine.
#   scripts/windows.sh test   install what is missing, cross-build, build the native simulator
#                             and pty shim, build a libpq.dll for the database ledger's test,
#                             run every Windows test under wine (CTest)
#   scripts/windows.sh zip    cross-build and pack dist/VarnelFlashLoader-win64.zip
# Every wine call is bounded by `timeout`; the wine server is stopped at the end in every case.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PACKAGES=(g++-mingw-w64-x86-64-posix googletest nlohmann-json3-dev libfmt-dev wine wine64 xvfb xauth
          python3 librsvg2-bin imagemagick gcc-arm-none-eabi postgresql make bzip2 dpkg-dev)
export WINEPREFIX=${WINEPREFIX:-$ROOT/build/windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}

source "$ROOT/scripts/need_install.sh"

cross_build() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows "$@"
}

# Starts the wine server for good and boots the prefix once, so that no test waits for wine's
# services (which otherwise can keep CTest's output pipe open and hang it).
wine_up() {
  mkdir -p "$WINEPREFIX"
  timeout 30 wineserver -p </dev/null >/dev/null 2>&1 || true  # fails when one already runs
  timeout 180 wine wineboot -i </dev/null >/dev/null 2>&1 || echo "wineboot: status $?" >&2
}

wine_down() {
  timeout 30 wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
}

case "${1:-}" in
  test)
    need_install "${PACKAGES[@]}"
    cross_build
    # The simulator, the pty shim and the native loader (it prints the dialog's words for the
    # scripts) are Linux programs from the native build.
    cmake --preset default >/dev/null
    cmake --build --preset default --target varnel-devsim varnel_pty_line_shim varnel-loader
    # A libpq.dll for the database ledger's test (the program loads it at run time).
    scripts/libpq_windows.sh build/windows/libpq >/dev/null
    trap wine_down EXIT
    wine_up
    ctest --preset windows
    ;;
  zip)
    need_install "${PACKAGES[@]}"
    cross_build --target varnel-loader varnel-image VarnelFlashLoader varnel_data
    out=$ROOT/dist/VarnelFlashLoader-win64.zip
    stage=$ROOT/build/windows/zip/VarnelFlashLoader
    rm -rf "$stage" "$out"
    mkdir -p "$stage/Map" "$stage/STM8_Routines" "$ROOT/dist"
    for exe in varnel-loader varnel-image VarnelFlashLoader; do
      x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "build/windows/bin/$exe.exe"
    done
    cp data/Map/*.STmap "$stage/Map/"
    cp -r build/windows/bin/STM8_Routines/. "$stage/STM8_Routines/"
    sed 's/$/\r/' scripts/windows-readme.txt >"$stage/README.txt"
    sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
    (cd "$stage/.." && python3 -m zipfile -c "$out" VarnelFlashLoader)
    ls -l "$out"
    ;;
  *)
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
