#!/usr/bin/env bash
# Bash completion of the built programs: commands and options as their --help
# lists them, file names for FILE values, nothing invented for other values.
# Usage: test_completion.sh SOURCE_DIR BIN_DIR
set -uo pipefail
source "$1/res/linux/completion/korvane.bash"
PATH="$2:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/.config"
cd "$work" && touch queue1.csv queue2.xls

failed=0
check() { # expected-words... -- command-line-words... (the last one is being completed)
    local -a expected=() words=()
    while [[ $1 != -- ]]; do expected+=("$1"); shift; done
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _korvane_complete
    local got
    got=$(printf "%s\n" "${COMPREPLY[@]}" | sed "/^$/d" | sort | tr "\n" " ")
    local want
    want=$(printf '%s\n' "${expected[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
    if [[ "$got" != "$want" ]]; then
        echo "FAIL: '$*' completes to '$got', expected '$want'"
        failed=$((failed + 1))
    fi
}

# Every command of korvane-cli's help, then each command's own options.
commands=$(korvane-cli --help | awk '/^Commands:$/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $1 }')
read -r -a command_list <<<"$(echo $commands)"
[[ ${#command_list[@]} -ge 3 ]] || { echo "FAIL: no commands in korvane-cli --help"; exit 1; }
check "${command_list[@]}" -- korvane-cli ""
for command in "${command_list[@]}"; do
    read -r -a options <<<"$(korvane-cli "$command" --help | sed -nE 's/^ +(-[-[:alnum:]]+).*/\1/p' | tr '\n' ' ')"
    check "${options[@]}" -- korvane-cli "$command" --
done
check upload -- korvane-cli up
check --out -- korvane-cli upload --o
check queue1.csv queue2.xls -- korvane-cli upload --out ""
check queue1.csv -- korvane-cli monitor --log = queue1
check "" -- korvane-cli check --port ""

read -r -a options <<<"$(korvane-plcsim --help | sed -nE 's/^ +(-[-[:alnum:]]+).*/\1/p' | tr '\n' ' ')"
[[ ${#options[@]} -ge 10 ]] || { echo "FAIL: too few options in korvane-plcsim --help"; exit 1; }
check "${options[@]}" -- korvane-plcsim --
check --fault-kind -- korvane-plcsim --fa
check --profile -- korvane --pr

echo "completion: $failed failed"
[[ $failed -eq 0 ]]
