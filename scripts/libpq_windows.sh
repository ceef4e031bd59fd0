#!/usr/bin/env bash
# Builds a 64-bit libpq.dll with MinGW-w64 from Debian's PostgreSQL source package, for the
# Windows tests: varnel-loader.exe loads libpq.dll when a postgresql:// ledger is named, and the
# tests under wine need a real one. It is not part of the Windows zip (a line's PCs take libpq.dll
# from their PostgreSQL installation).
#   scripts/libpq_windows.sh OUT_DIR     prints the path of OUT_DIR/libpq.dll (built once)
#
# The source comes through apt (apt-get source --download-only), which checks it against the
# signed archive index of the system's own Debian sources; nothing else is downloaded.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
if [ -f "$out/libpq.dll" ]; then
  echo "$out/libpq.dll"
  exit 0
fi
work=$out/work
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/source"

# The system's Debian entries (those signed by Debian's archive keyring), as source entries.
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /Signed-By: \/usr\/share\/keyrings\/debian-archive-keyring\.gpg/ {
         sub(/Types: deb\n/, "Types: deb-src\n"); print }' "$file"
done >"$work/apt/parts/debian-src.sources"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >"$work/apt/parts/debian-src.list"
fi
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/parts"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::pkgcache="
             -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root" -qq)
apt-get "${apt_options[@]}" update
package=$(apt-cache "${apt_options[@]}" showsrc libpq-dev | sed -n 's/^Package: //p' | head -n 1)
[ -n "$package" ] || { echo "no source package for libpq-dev in the Debian sources" >&2; exit 1; }
(cd "$work/source" && apt-get "${apt_options[@]}" source --download-only "$package")
tarball=$(ls "$work/source"/*.orig.tar.* | head -n 1)
tar -xf "$tarball" -C "$work/source"
tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'postgresql-*' | head -n 1)

# The client library alone: no SSL, no Kerberos, no LDAP (the tests talk to a server on loopback).
(cd "$tree" &&
  ./configure --host=x86_64-w64-mingw32 --without-readline --without-zlib --without-icu \
    --without-openssl --without-ldap --without-gssapi >"$work/configure.log" 2>&1 &&
  make -j"$(nproc)" -C src/interfaces/libpq >"$work/make.log" 2>&1) ||
  { tail -n 30 "$work/configure.log" "$work/make.log" 2>/dev/null >&2; exit 1; }
cp "$tree/src/interfaces/libpq/libpq.dll" "$out/libpq.dll"
rm -rf "$work"
echo "$out/libpq.dll"
