#!/bin/sh
# Runs a cross-built Windows program under wine, never longer than VARNEL_WINE_TIMEOUT seconds
# (default 240). It is the Windows build's CMAKE_CROSSCOMPILING_EMULATOR, so CTest's test listing
# and the tests themselves go through it. The wine prefix is build/windows/wineprefix unless
# WINEPREFIX names another; WINEDEBUG stays quiet unless the caller asks for more.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../build/windows/wineprefix}"
: "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
exec timeout -k 5 "${VARNEL_WINE_TIMEOUT:-240}" wine "$@"
