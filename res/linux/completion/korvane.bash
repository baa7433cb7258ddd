# Bash completion for korvane, korvane-cli and korvane-plcsim.
#
# The commands and options are read from the program's own --help (and, for
# korvane-cli, `korvane-cli COMMAND --help`) at completion time, so they are
# those of the program that runs. An option whose value is a FILE completes
# file names; other values are left to the user.

# Prints "OPTION VALUE" for every option line of a help text ("  --port N   text").
_korvane_options() {
    "$@" --help 2>/dev/null | awk '
        /^ +-/ {
            sub(/^ +/, "")
            sub(/  .*$/, "")
            n = split($0, alternatives, /, /)
            for (i = 1; i <= n; i++) {
                split(alternatives[i], part, / /)
                print part[1], part[2]
            }
        }'
}

# Prints the commands a help text lists under "Commands:".
_korvane_commands() {
    "$@" --help 2>/dev/null | awk '
        /^[^ ].*:$/ { listing = ($0 == "Commands:"); next }
        /^[^ ]/ { listing = 0 }
        listing && /^ +[a-z][a-z0-9-]*( |$)/ { print $1 }'
}

_korvane_complete() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev="" option=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    command -v -- "$program" >/dev/null 2>&1 || return 0

    # The command of korvane-cli: the first word after the program that is no option.
    local -a asked=("$program")
    local commands=""
    if [[ ${program##*/} == korvane-cli ]]; then
        commands=$(_korvane_commands "$program")
        if ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} != -* ]]; then
            asked+=("${COMP_WORDS[1]}")
        fi
    fi
    local options
    options=$(_korvane_options "${asked[@]}")

    # The value of an option: after "--out FILE" or "--out=FILE" (bash splits at '=').
    if [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $prev == -* ]]; then
        option=$prev
    fi
    if [[ -n $option ]]; then
        local value
        value=$(awk -v o="$option" '$1 == o { print $2; exit }' <<<"$options")
        if [[ -n $value ]]; then
            if [[ $value == FILE ]]; then
                compopt -o filenames 2>/dev/null
                if declare -F _filedir >/dev/null; then
                    _filedir
                else
                    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                fi
            fi
            return 0
        fi
    fi

    if [[ -n $commands && ${#asked[@]} -eq 1 && $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -W "$(awk '{ print $1 }' <<<"$options")" -- "$cur")
    return 0
}
complete -F _korvane_complete korvane korvane-cli korvane-plcsim
