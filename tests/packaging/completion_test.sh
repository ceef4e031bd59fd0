#!/usr/bin/env bash
# The bash completion of varnel-loader, driven as bash drives it: COMP_WORDS and COMP_CWORD set,
# the function called, COMPREPLY checked.
#   completion_test.sh COMPLETION_SCRIPT LOADER_PROGRAM [TEMPLATE]
set -uo pipefail
script=$1
loader=$2
template=${3:-}
failures=0

# shellcheck source=/dev/null
source "$script"

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A link to the program in another folder: the maps are still those beside the program's file.
mkdir -p "$work/bin"
ln -s "$(readlink -f "$loader")" "$work/bin/varnel-loader"
export VARNEL_PORTS="/dev/pts/77:/dev/ttyUSB3"

# complete WORD... : completes the last word, with the program as the first word
complete_words() {
    COMP_WORDS=("$work/bin/varnel-loader" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _varnel_loader
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect "DESCRIPTION" "EXPECTED (one per line)" WORD...
expect() {
    local what=$1 want=$2
    shift 2
    local got
    got=$(complete_words "$@")
    if [[ $got != "$(printf '%s\n' "$want" | sort)" ]]; then
        echo "FAIL: $what"
        echo "  words:    $*"
        echo "  expected: $(echo $want)"
        echo "  got:      $(echo $got)"
        failures=$((failures + 1))
    fi
}

# includes "DESCRIPTION" "NEEDLE" WORD... : NEEDLE is among the completions
includes() {
    local what=$1 needle=$2
    shift 2
    if ! complete_words "$@" | grep -qxF -- "$needle"; then
        echo "FAIL: $what: '$needle' not offered for: $*"
        failures=$((failures + 1))
    fi
}
excludes() {
    local what=$1 needle=$2
    shift 2
    if complete_words "$@" | grep -qxF -- "$needle"; then
        echo "FAIL: $what: '$needle' offered for: $*"
        failures=$((failures + 1))
    fi
}

# The option words of a command, as the language's table lists them (in its order).
table=$("$loader" --list-words)
options_of() {
    awk -v c="$1" '$1 == c && NF == 3 {print $2}' <<<"$table"
}

# Map names: every .STmap beside the program's real file, without the extension.
maps=$(for f in "$(dirname "$(readlink -f "$loader")")"/Map/*.STmap; do basename "$f" .STmap; done)
[[ -n $maps ]] || { echo "FAIL: no maps beside $loader"; exit 1; }
expect "map names after -i" "$maps" -c --pn 1 -i ""
expect "map names with a prefix" "$(grep '^STM32_High' <<<"$maps")" -i STM32_High
# Ports: the numbers and the paths of the port table.
expect "ports after --pn" $'1\n2\n/dev/pts/77\n/dev/ttyUSB3' -c --pn ""
expect "port paths" "/dev/ttyUSB3" -c --pn /dev/ttyU
# Option words of the current command, and the commands.
commands="-c -Rts -Dtr -i -F -e -u -d -Cmp -o -p -r -s -v"
expect "first word" "$(printf '%s\n' $commands --identify --station --summary --numbers --line-view --help --version --list-ports --report --json --tag --expect-sha256 --then --then-timeout)" ""
expect "after a program option" "$(printf '%s\n' $commands --report --json --tag --expect-sha256 --then --then-timeout)" --tag line=3 ""
expect "the value of --tag is the user's" "" --tag ""
expect "after --summary FILE" "$(printf '%s\n' --csv --json --since --tag --until)" --summary runs.jsonl ""
expect "after --summary URL" "$(printf '%s\n' --json --tag --since --until)" --summary postgresql://line@db/flash ""
expect "after --numbers URL" "$(printf '%s\n' --json --tag --since --until --create --first --lease --resolve --void --reason)" \
    --numbers postgresql://line@db/flash ""
expect "after --numbers COUNTER" "--json" --numbers serial.txt ""
expect "no value offered for --first" "" --numbers postgresql://line@db/flash --create --first ""
expect "after --line-view URL" "--listen" --line-view postgresql://line@db/flash ""
expect "options of --station" "$(printf '%s\n' --slot --boards --report --station-name --settle --end-with-input --then --then-timeout --present --job --save-job --json -c)" --station --slot 1 ""
expect "ports after --station --slot" $'1\n2\n/dev/pts/77\n/dev/ttyUSB3' --station --slot ""
expect "no value offered for --boards" "" --station --boards ""
expect "words of -c in a station, without --pn" "$(options_of -c | grep -vxF -- --pn)" \
    --station --slot 1 -c --
expect "words of -s" "$(options_of -s)" -c --pn 1 -s --
expect "values of --fmt" $'u32le\nu32be\nascii:' -s --a 0 --val 1 --fmt ""
expect "words of --identify" "$(options_of -c; echo --json)" \
    --identify --pn 1 --
expect "ports after --identify --pn" $'1\n2\n/dev/pts/77\n/dev/ttyUSB3' --identify --pn ""
expect "words of -c" "$(options_of -c)" -c --
expect "words of -d after others" "$(options_of -d)" \
    -c --pn 1 -i STM32_High-density_512K -e --all -d --fn app.hex --
expect "words of -Rts" "$(options_of -Rts)" -c --pn 1 -Rts --
expect "words of -Cmp" "$(options_of -Cmp)" -c --pn 1 -i STM32_High-density_512K -Cmp --
expect "words of -u" "$(options_of -u)" -c --pn 1 -u --
includes "a command after -e's words" "-d" -c --pn 1 -e --all -
expect "values of --pr" $'NONE\nODD\nEVEN' -c --pr ""
expect "values of --co" $'ON\nOFF' -c --co ""
expect "values of --reset" $'dialog\ninverted\nnone' -c --reset ""
expect "no value offered for --to" "" -c --to ""
# Files: -d offers firmware files and folders only.
mkdir -p "$work/files/sub"
touch "$work/files/app.hex" "$work/files/app.S19" "$work/files/app.bin" "$work/files/notes.txt"
includes "firmware file for -d" "$work/files/app.hex" -d --fn "$work/files/"
includes "upper-case extension for -d" "$work/files/app.S19" -d --fn "$work/files/"
includes "folder for -d" "$work/files/sub" -d --fn "$work/files/"
excludes "other files for -d" "$work/files/notes.txt" -d --fn "$work/files/"
includes "firmware file for -Cmp" "$work/files/app.hex" -Cmp --fn "$work/files/"
excludes "other files for -Cmp" "$work/files/notes.txt" -Cmp --fn "$work/files/"
includes "any file for -u" "$work/files/notes.txt" -u --fn "$work/files/"

# Hostile names: a map file and port entries whose names hold shell code (a redirection that would
# make a file in the current folder). Completion offers them as quoted text and never runs them.
# The program is copied so that its Map folder is ours.
hostile="$work/hostile"
mkdir -p "$hostile/Map"
cp "$(readlink -f "$loader")" "$hostile/varnel-loader"
cd "$work" || exit 1
names=('x$(>pwned-map)' 'y`>pwned-tick`' 'plain name')
for name in "${names[@]}"; do touch "$hostile/Map/$name.STmap"; done
COMP_WORDS=("$hostile/varnel-loader" -i "")
COMP_CWORD=2
COMPREPLY=()
_varnel_loader
got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
want=$(printf '%q\n' "${names[@]}" | sort)
[[ $got == "$want" ]] || { echo "FAIL: hostile map names: expected $want, got $got"; failures=$((failures + 1)); }
ports='/tmp/$(>pwned-port):/dev/ttyUSB`>pwned-port2`'
VARNEL_PORTS=$ports complete_words -c --pn "" >"$work/ports.txt"
want=$(printf '%s\n' 1 2 "$(printf '%q' '/tmp/$(>pwned-port)')" "$(printf '%q' '/dev/ttyUSB`>pwned-port2`')" | sort)
[[ $(cat "$work/ports.txt") == "$want" ]] ||
    { echo "FAIL: hostile ports: expected $want, got $(cat "$work/ports.txt")"; failures=$((failures + 1)); }
for f in pwned-map pwned-tick pwned-port pwned-port2; do
    [[ -e $work/$f ]] && { echo "FAIL: completion ran a command from a name ($f)"; failures=$((failures + 1)); }
done
cd - >/dev/null || exit 1

# The language's table (varnel-loader --list-words) and the completion agree: every command is
# offered after a command, and every option word of a command after that command; no word is
# offered that the table does not have.
mapfile -t table_commands < <(awk 'NF == 1 && $1 != "-?"' <<<"$table")
for command in "${table_commands[@]}"; do
    includes "command $command offered" "$command" -c --pn 1 ""
    offered=$(complete_words "$command" "")
    allowed=$(printf '%s\n' "${table_commands[@]}"; awk -v c="$command" '$1 == c && NF > 1 {print $2}' <<<"$table")
    while read -r option; do
        grep -qxF -- "$option" <<<"$offered" ||
            { echo "FAIL: $option of $command not offered"; failures=$((failures + 1)); }
    done < <(awk -v c="$command" '$1 == c && NF > 1 {print $2}' <<<"$table")
    # The word after -i is a map name, not a word of the language.
    [[ $command == -i ]] && continue
    while read -r word; do
        [[ -z $word ]] && continue
        grep -qxF -- "$word" <<<"$allowed" ||
            { echo "FAIL: $word offered after $command is not in the table"; failures=$((failures + 1)); }
    done <<<"$offered"
done

# The script's lists come from the tables: its template names no option word of the language and
# no program option (the program's modes, which are no option words, it does name).
if [[ -n $template ]]; then
    for word in $(awk 'NF == 3 {print $2}' <<<"$table" | sort -u) \
        $(sed -n 's/^_varnel_\(run\|station\)_options="\(.*\)"$/\2/p' "$script"); do
        [[ $word == --* ]] || continue
        if grep -v '^ *#' "$template" | grep -qE -- "(^|[^A-Za-z0-9-])${word}([^A-Za-z0-9-]|$)"; then
            echo "FAIL: the completion's template names $word by hand"
            failures=$((failures + 1))
        fi
    done
fi

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "completion: all cases passed"
