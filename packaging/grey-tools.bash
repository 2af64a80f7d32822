# bash completion for gorsel and tavin.
#
# The words come from the program's own --help, read when a word is
# completed, so that they follow the program as it is installed: the first
# word of each line under "operations:", and under "options:" each option
# of a line's first column, which takes a value when one is written after
# it ("-m, --mask M", "-a A, -b B"). After the operation come the options
# and the two file names.

# Sets _grey_operations, _grey_options and _grey_valued (the options that
# take a value) from the --help of program $1.
_grey_help_words() {
    _grey_operations=() _grey_options=() _grey_valued=()
    local line section="" column group alternative word
    local -a words
    while IFS= read -r line; do
        case $line in
            operations:) section=operations; continue ;;
            options:) section=options; continue ;;
            "  "*) ;;
            *) section=""; continue ;;
        esac
        # The first column ends where two blanks stand between it and the text.
        column=${line#  }
        column=${column%%  *}
        if [[ $section == operations ]]; then
            _grey_operations+=("${column%% *}")
        elif [[ $section == options ]]; then
            local -a group=() valued=""
            IFS=',' read -r -a words <<< "$column"
            for alternative in "${words[@]}"; do
                read -r -a alternative <<< "$alternative"
                [[ ${alternative[0]} == -?* && ${alternative[0]} != -- ]] || continue
                group+=("${alternative[0]}")
                [[ ${#alternative[@]} -gt 1 ]] && valued=yes
            done
            _grey_options+=("${group[@]}")
            [[ -n $valued ]] && _grey_valued+=("${group[@]}")
        fi
    done < <("$1" --help 2> /dev/null)
}

_grey_tools() {
    local cur=${COMP_WORDS[COMP_CWORD]} previous="" k word operation="" ended=""
    [[ $COMP_CWORD -gt 0 ]] && previous=${COMP_WORDS[COMP_CWORD - 1]}
    _grey_help_words "$1"
    COMPREPLY=()
    # A value of the option before it: nothing to offer.
    for word in "${_grey_valued[@]}"; do
        [[ $previous == "$word" ]] && return 0
    done
    # Is there an operation already, and have the options ended?
    for ((k = 1; k < COMP_CWORD; k++)); do
        word=${COMP_WORDS[k]}
        if [[ -z $ended && $word == -- ]]; then
            ended=yes
        elif [[ -n $ended || $word != -* ]]; then
            local valued_before=""
            for option in "${_grey_valued[@]}"; do
                [[ ${COMP_WORDS[k - 1]} == "$option" ]] && valued_before=yes
            done
            [[ -z $valued_before && -z $operation ]] && operation=$word
        fi
    done
    if [[ -z $ended && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_grey_options[*]}" -- "$cur")
    elif [[ -z $operation ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_grey_operations[*]}" -- "$cur")
    else
        compopt -o filenames 2> /dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}

complete -F _grey_tools gorsel tavin
