#!/usr/bin/env bash
# Checks of pixelvane-cli's shell completions. Each exits with 77 (skipped)
# when its shell is not installed.
#
#   completion_test.sh bash FILE   parses, then completes a table of command
#                                  lines through the completion function
#   completion_test.sh zsh FILE    parses
#   completion_test.sh fish FILE   parses, then completes the same table
#                                  through fish's own `complete -C`
set -uo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}
need() {
    for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}

# A scratch folder with the names the path cases complete.
make_scratch() {
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir "$scratch/out dir"
    touch "$scratch/a b.jpg" "$scratch/-dash.jpg" "$scratch/notes.txt"
    cd "$scratch" || exit 1
}

# Command lines and what completes them, sorted. The last word is the one
# being completed; "|" separates the words. Both shells take the same
# commands, groups and paths.
cases=(
    'st'                                         'strip'
    'strip|--all|--keep|'                        'camera copyright date location'
    'strip|--all|--keep|date,c'                  'date,camera date,copyright'
    'check|--all|--keep|date,camera,copyright,'  'date,camera,copyright,location'
    'strip|--all|--keep=date,l'                  '--keep=date,location'
    'strip|a'                                    'a b.jpg'
    'strip|--output|'                            'out dir'
    'strip|--jobs|'                              ''
)

# bash offers the options each once (in either spelling) and "--", stops
# options after "--", and gets "--keep=..." split at "=" when bash-completion
# is not loaded.
bash_cases=(
    ''                                           '--help --version check info restore strip'
    'restore|--'                                 '-- --files-from --help --null'
    'strip|--all|--dry-run|--'                   '-- --files-from --help --jobs --keep --null --output'
    'info|-0|-'                                  '-- --files-from --help --json --keep --verbose -v'
    'check|--|-'                                 '-dash.jpg'
    'strip|--all|--keep|=|lo'                    'location'
    'frob|-'                                     ''
)

# fish offers files beside the options.
fish_cases=(
    'restore|--'                                 '--files-from --help --null'
    'info|-'                                     '--files-from --help --json --keep --null --verbose -0 -dash.jpg -h -v'
    'strip|--keep|date,camera|-'                 '--all --dry-run --files-from --help --jobs --keep --null --output -0 -dash.jpg -h'
)

status=0
compare() {
    local line=$1 want=$2 got=$3
    if [ "$got" != "$want" ]; then
        echo "FAILED: pixelvane-cli ${line//|/ }: completes to '$got', wanted '$want'" >&2
        status=1
    fi
}

check_bash() {
    local file=$1
    bash -n "$file" || { echo "FAILED: bash -n $file" >&2; exit 1; }
    make_scratch
    # shellcheck source=/dev/null
    source "$file"
    complete -p pixelvane-cli | grep -q -- '-F _pixelvane_cli' ||
        { echo "FAILED: $file does not register a completion for pixelvane-cli" >&2; status=1; }
    local all=("${cases[@]}" "${bash_cases[@]}") i
    for ((i = 0; i < ${#all[@]}; i += 2)); do
        local line=${all[i]}
        IFS='|' read -r -a COMP_WORDS <<<"pixelvane-cli|$line"
        # read drops an empty last word: the cursor stands after a space.
        [[ $line == *'|' || -z $line ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _pixelvane_cli
        compare "$line" "${all[i + 1]}" "$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')"
    done
}

check_zsh() {
    need zsh
    zsh -n "$1" || { echo "FAILED: zsh -n $1" >&2; exit 1; }
}

check_fish() {
    need fish
    local file=$1
    fish -n "$file" || { echo "FAILED: fish -n $file" >&2; exit 1; }
    make_scratch
    local all=("${cases[@]}" "${fish_cases[@]}") i
    for ((i = 0; i < ${#all[@]}; i += 2)); do
        local line=${all[i]} got
        got=$(fish --no-config -c 'source $argv[1]; complete -C "pixelvane-cli $argv[2]"' "$file" "${line//|/ }" |
            cut -f1 | sed 's|/$||' | LC_ALL=C sort | paste -sd ' ')
        compare "$line" "${all[i + 1]}" "$got"
    done
}

case ${1:-} in
    bash) check_bash "$2" ;;
    zsh) check_zsh "$2" ;;
    fish) check_fish "$2" ;;
    *) echo "usage: $0 bash|zsh|fish FILE" >&2; exit 2 ;;
esac
exit $status
