#!/usr/bin/env bash
# "cmake --install" into a temporary prefix: the layout (programs with Map/ and STM8_Routines/
# beside them, links in bin/), the programs run through the links from another folder and after
# the whole tree has moved, the desktop entry names the prefix and validates, the icons have
# their sizes.
#   install_tree_test.sh BUILD_DIR SAMPLE_HEX
set -uo pipefail
build=$1
sample=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
pkg=$prefix/lib/varnel

for program in varnel-loader varnel-image varnel-devsim; do
    [[ -x $pkg/$program && ! -L $pkg/$program ]] || fail "$pkg/$program is not a program"
    [[ -L $prefix/bin/$program ]] || fail "$prefix/bin/$program is not a link"
    [[ $(readlink "$prefix/bin/$program") == ../lib/varnel/$program ]] ||
        fail "$prefix/bin/$program leads to $(readlink "$prefix/bin/$program")"
    [[ -f $prefix/share/man/man1/$program.1.gz ]] || fail "no manual page for $program"
done
[[ -f $pkg/Map/STM32_High-density_512K.STmap ]] || fail "no maps in $pkg/Map"
[[ -d $pkg/STM8_Routines ]] || fail "no $pkg/STM8_Routines"
[[ -f $prefix/share/bash-completion/completions/varnel-loader ]] || fail "no bash completion"
[[ -f $prefix/share/doc/varnel-flash-loader/README.md ]] || fail "no README"
grep -qx "License: Expat" "$prefix/share/doc/varnel-flash-loader/copyright" || fail "no copyright"

# The programs through their links, from a folder that holds nothing of theirs.
mkdir -p "$work/elsewhere"
cp "$sample" "$work/elsewhere/app.hex"
run_from_elsewhere() {
    local root=$1
    (cd "$work/elsewhere" && "$root/bin/varnel-image" info app.hex --map STM32_High-density_512K)
}
out=$(run_from_elsewhere "$prefix" 2>&1) || fail "varnel-image through its link: $out"
grep -q "map $pkg/Map/STM32_High-density_512K.STmap" <<<"$out" ||
    fail "varnel-image did not find the map beside its file: $out"
out=$("$prefix/bin/varnel-loader" --version) || fail "varnel-loader --version"
[[ $out == "varnel-loader (Varnel Flash Loader) "* ]] || fail "varnel-loader --version: $out"

# The tree moved as a whole still works: the links are relative.
mv "$prefix" "$work/moved"
out=$(run_from_elsewhere "$work/moved" 2>&1) || fail "after moving the tree: $out"
grep -q "map $work/moved/lib/varnel/Map/" <<<"$out" || fail "after moving the tree: $out"
mv "$work/moved" "$prefix"

# The dialog, when it was built.
if [[ -e $pkg/VarnelFlashLoader ]]; then
    [[ -L $prefix/bin/varnel-flash-loader ]] || fail "no link bin/varnel-flash-loader"
    desktop=$prefix/share/applications/varnel-flash-loader.desktop
    if [[ ! -f $desktop ]]; then
        fail "no desktop entry"
    else
        grep -qx "Exec=$pkg/VarnelFlashLoader" "$desktop" || fail "Exec= in $(cat "$desktop")"
        # The engine looks for Map/ under the current folder: the entry starts the dialog there.
        grep -qx "Path=$pkg" "$desktop" || fail "Path= in $(cat "$desktop")"
        out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
        [[ -z $out ]] || fail "desktop-file-validate: $out"
    fi
    for size in 16 22 24 32 48 64 128 256; do
        png=$prefix/share/icons/hicolor/${size}x${size}/apps/varnel-flash-loader.png
        if [[ ! -f $png ]]; then
            fail "no ${size}x${size} icon"
            continue
        fi
        # The PNG header: the width and height as 32-bit big-endian numbers at offset 16.
        read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
            awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
        [[ "$w x $h" == "$size x $size" ]] || fail "the ${size}x${size} icon is $w x $h"
    done
    [[ -f $prefix/share/icons/hicolor/scalable/apps/varnel-flash-loader.svg ]] ||
        fail "no scalable icon"
    [[ -f $prefix/share/man/man1/varnel-flash-loader.1.gz ]] || fail "no manual page for the dialog"
fi

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "install tree: all checks passed"
