#!/usr/bin/env bash
# Loads the bash completion of both programs and completes their command
# lines as bash would: the first word offers every operation that the
# program's --help lists, a word beginning with '-' every option it lists,
# the word after an option that takes a value nothing, and the words after
# the operation file names (after "--" even those beginning with '-'). The
# words expected are read from --help here, apart from the completion's
# own reading of it.
# Usage: completion_test.sh COMPLETION GORSEL TAVIN
set -euo pipefail
completion=$(realpath "$1")
work=$(mktemp -d /tmp/grey-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(realpath "$2")" "$work/bin/gorsel"
ln -s "$(realpath "$3")" "$work/bin/tavin"
export PATH=$work/bin:$PATH
source "$completion"
cd "$work"
touch -- in.pgm -dash.pgm

status=0
# The words bash would offer for the command line "$@", the last word the
# one being completed, one a line and sorted.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function
    function=$(complete -p "$1" | sed -E 's/.*-F ([^ ]+) .*/\1/')
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
expect() {
    local what=$1 expected=$2 actual=$3
    if [[ $expected != "$actual" ]]; then
        echo "$what: expected"
        echo "$expected" | sed 's/^/  /'
        echo "but the completion offers"
        echo "$actual" | sed 's/^/  /'
        status=1
    fi
}

for program in gorsel tavin; do
    help=$("$program" --help)
    operations=$(awk '/^operations:$/ { on = 1; next } /^[^ ]/ || /^$/ { on = 0 } on { print $1 }' <<< "$help" | sort)
    # The first column of each option line; the options in it, and those
    # written with a value after them (an upper-case word).
    columns=$(awk '/^options:$/ { on = 1; next } /^[^ ]/ || /^$/ { on = 0 } on { sub(/^  /, ""); sub(/  .*/, ""); print }' <<< "$help")
    options=$(grep -o -E '(^|[ ,])--?[a-z][a-z-]*' <<< "$columns" | tr -d ' ,' | sort)
    valued=$(grep -E ' [A-Z]+' <<< "$columns" | grep -o -E '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' || true)
    [[ -n $operations && -n $options && -n $valued ]] || { echo "$program --help lists no operations, options or values"; exit 1; }
    first=$(head -n1 <<< "$operations")

    expect "$program, the first word" "$operations" "$(offered "$program" "")"
    expect "$program, an option before the operation" "$options" "$(offered "$program" -)"
    expect "$program, an option after the operation" "$options" "$(offered "$program" "$first" in.pgm -)"
    for option in $valued; do
        expect "$program, the value of $option" "" "$(offered "$program" "$first" "$option" "")"
        # The value is no operation: the operation is still to come.
        expect "$program, the first word after $option and its value" "$operations" "$(offered "$program" "$option" 1 "")"
    done
    expect "$program, a file after the operation" "in.pgm" "$(offered "$program" "$first" i)"
    expect "$program, a file after --" "-dash.pgm" "$(offered "$program" "$first" -- -d)"
done
exit $status
