#!/usr/bin/env bash
# Builds the Debian package from a built tree, runs lintian on it (errors fail, warnings are
# shown), unpacks it into a temporary root and checks it from the installed paths only: --version
# and --help, the sample firmware flashed into the installed simulated device with the dialog's
# command vector, every manual page rendered, the desktop entry validated, the copyright file in
# its machine-readable form. Prints the package's size, dependencies and file list.
#   packaging/check_package.sh [BUILD_DIR]        (default: build/default, built)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/default}" && pwd)

(cd "$BUILD" && cpack -G DEB >cpack.log 2>&1) || { cat "$BUILD/cpack.log"; exit 1; }
DEB=$(ls -t "$BUILD"/varnel-flash-loader_*_*.deb | head -n 1)
echo "Package: $(basename "$DEB"), $(stat -c %s "$DEB") bytes"
dpkg-deb --field "$DEB" Package Version Architecture Depends Recommends Installed-Size
# The completion works only where bash-completion loads it: apt installs it by default.
[ "$(dpkg-deb --field "$DEB" Recommends)" = bash-completion ] ||
  { echo "the package does not recommend bash-completion" >&2; exit 1; }
# The database ledger's client library is loaded at run time: only the control file names it.
dpkg-deb --field "$DEB" Depends | tr ',' '\n' | grep -qx ' *libpq5' ||
  { echo "the package does not depend on libpq5" >&2; exit 1; }
echo "Files:"
dpkg-deb --contents "$DEB" | awk '{ size = $3; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); printf "  %9s  %s\n", size, $0 }'

# The dependencies must be satisfiable here (nothing is installed; dpkg wants root even so).
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo dpkg --dry-run --install "$DEB" >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Debian's policy checks: an error fails the check, warnings are shown and let pass.
echo "== lintian =="
source "$ROOT/scripts/need_install.sh"
need_install lintian
lintian_status=0
lintian --fail-on error "$DEB" >"$WORK/lintian.txt" 2>&1 || lintian_status=$?
sed 's/^/  /' "$WORK/lintian.txt"
[ "$lintian_status" -eq 0 ] || { echo "lintian: errors (status $lintian_status)" >&2; exit 1; }
echo "lintian: no errors, $(grep -c '^W: ' "$WORK/lintian.txt" || true) warnings"
dpkg-deb --extract "$DEB" "$WORK/root"
USR=$WORK/root/usr

echo "== from the installed paths =="
"$USR/bin/varnel-loader" --version
"$USR/bin/varnel-loader" --help >"$WORK/help.txt"
head -n 1 "$WORK/help.txt"
for program in varnel-image varnel-devsim varnel-flash-loader; do "$USR/bin/$program" --version; done

# The dialog's 30 words through the installed varnel-loader into the installed varnel-devsim; the
# script compares the simulated flash with the image.
VARNEL_BIN=$USR/bin "$ROOT/scripts/flash.sh" "$ROOT/examples/sample_firmware.hex"

for page in "$USR"/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
  lines=$(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
  [ "$lines" -gt 10 ] || { echo "$page renders to $lines lines" >&2; exit 1; }
  echo "man -l $(basename "$page"): $lines lines"
done

DESKTOP=$USR/share/applications/varnel-flash-loader.desktop
desktop-file-validate "$DESKTOP"
grep -qx "Path=/usr/lib/varnel" "$DESKTOP" || { echo "$DESKTOP: Path is not /usr/lib/varnel" >&2; exit 1; }
echo "desktop-file-validate: $(basename "$DESKTOP") passes"
COPYRIGHT=$USR/share/doc/varnel-flash-loader/copyright
grep -qx "License: Expat" "$COPYRIGHT" && grep -q "^Format: .*copyright-format/1.0/" "$COPYRIGHT" ||
  { echo "$COPYRIGHT: not the machine-readable copyright of the MIT licence" >&2; exit 1; }
echo "copyright: $(grep -m1 '^Copyright:' "$COPYRIGHT")"
echo "The package checks passed."
