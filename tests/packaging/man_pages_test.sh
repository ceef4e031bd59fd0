#!/usr/bin/env bash
# The manual pages: each renders without a warning from man/groff, and names every option word
# the program's own --help names (so a new option cannot be left out of its page).
#   man_pages_test.sh MAN_DIR PAGE=PROGRAM...
set -uo pipefail
man_dir=$1
shift
failures=0

for pair in "$@"; do
    page=${pair%%=*}
    program=${pair#*=}
    source_file=$man_dir/$page.1
    if [[ ! -f $source_file ]]; then
        echo "FAIL: $source_file is missing"
        failures=$((failures + 1))
        continue
    fi

    warnings=$(MANWIDTH=80 man --warnings=w -l "$source_file" 2>&1 >/dev/null)
    if [[ -n $warnings ]]; then
        echo "FAIL: $page.1 renders with warnings:"
        echo "$warnings"
        failures=$((failures + 1))
    fi
    rendered=$(MANWIDTH=80 man -l "$source_file" 2>/dev/null)
    if ! grep -q "^NAME" <<<"$rendered" || ! grep -q "$page" <<<"$rendered"; then
        echo "FAIL: $page.1 renders without a NAME section naming $page"
        failures=$((failures + 1))
    fi

    # The option words of the help text: words that start with - or -- after a blank, [ or |.
    help=$("$program" --help 2>&1)
    words=$(grep -oE '(^|[][ |(])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" | sed 's/^[][ |(]//' | sort -u)
    if [[ -z $words ]]; then
        echo "FAIL: no option words found in the help of $program"
        failures=$((failures + 1))
    fi
    # The page's text with the escapes of dashes and fonts removed (lines broken by the renderer
    # could split a word).
    text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$source_file")
    for word in $words; do
        if ! grep -qE -- "(^|[^A-Za-z0-9-])${word}([^A-Za-z0-9-]|$)" <<<"$text"; then
            echo "FAIL: $page.1 does not name $word (from $program --help)"
            failures=$((failures + 1))
        fi
    done

    # A program with a table of its words (--list-words): the page names every one of them, under
    # the command that takes it, in the reference made from that table.
    if table=$("$program" --list-words 2>/dev/null) && [[ -n $table ]]; then
        reference=$(sed -n '/^\.SH WORD REFERENCE/,/^\.SH /p' "$source_file" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
        while read -r first second _; do
            word=${second:-$first}
            [[ $first == "*" ]] && continue  # the words every command skips: said once in OPTIONS
            awk -v w="$word" '$1 == w {found = 1} END {exit !found}' <<<"$reference" ||
                { echo "FAIL: $page.1's word reference does not name $word ($first)"; failures=$((failures + 1)); }
        done <<<"$table"
    fi
done

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "man pages: all checks passed"
