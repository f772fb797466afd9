# bash completion for pixelvane-cli                        -*- shell-script -*-
#
# The command first, then the options that command takes (each once), the
# keep groups after --keep (a comma list), a folder after --output, and
# files and folders otherwise. Needs nothing beyond bash itself.

_pixelvane_cli_options() {
    case $1 in
        strip) echo "--all --keep --dry-run --output --jobs --files-from --null -0 --help" ;;
        restore) echo "--files-from --null -0 --help" ;;
        check) echo "--all --keep --files-from --null -0 --help" ;;
        info) echo "--keep --json --verbose -v --files-from --null -0 --help" ;;
    esac
}

# Sets COMPREPLY to the keep groups that complete the comma list $1, each
# with the part of the list before it and $2 in front.
_pixelvane_cli_keep_groups() {
    local list=$1 prefix=$2 done_part group
    local -a left=()
    done_part=${list%"${list##*,}"}
    for group in date camera copyright location; do
        [[ ,$done_part, == *,"$group",* ]] || left+=("$group")
    done
    COMPREPLY=()
    for group in "${left[@]}"; do
        [[ $group == "${list##*,}"* ]] && COMPREPLY+=("$prefix$done_part$group")
    done
    # More groups may follow: no space after a complete one.
    compopt -o nospace 2>/dev/null
}

# Sets COMPREPLY to the files and folders whose names start with $1 (with
# -d as $2: the folders only, each with $3 in front). One name a line: a
# name with spaces stays one.
_pixelvane_cli_paths() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen "${2:--f}" -P "${3:-}" -- "$1"))
}

_pixelvane_cli() {
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]} prev=
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}

    # "--keep=da" reaches here as "--keep" "=" "da" when "=" breaks words
    # (the default), and as one word otherwise.
    local value_of= prefix=
    if [[ $cur == = && $prev == --* ]]; then
        value_of=$prev cur=
    elif [[ $prev == = && cword -ge 2 && ${COMP_WORDS[cword - 2]} == --* ]]; then
        value_of=${COMP_WORDS[cword - 2]}
    elif [[ $cur == --*=* ]]; then
        value_of=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
    elif [[ $prev == --keep || $prev == --output || $prev == --jobs || $prev == --files-from ]]; then
        value_of=$prev
    fi

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "strip restore check info --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]} options
    options=$(_pixelvane_cli_options "$command")
    [[ -n $options ]] || return

    # Past "--" every word is a path.
    local i options_ended=
    for ((i = 2; i < cword; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options_ended=1
    done
    if [[ -z $options_ended ]]; then
        case $value_of in
            --keep) _pixelvane_cli_keep_groups "$cur" "$prefix"; return ;;
            --output) _pixelvane_cli_paths "$cur" -d "$prefix"; return ;;
            --jobs) COMPREPLY=(); return ;;
            --files-from) _pixelvane_cli_paths "$cur" -f "$prefix"; return ;;
        esac
        if [[ $cur == -* ]]; then
            # Each option once, in either spelling: leave out the ones
            # already given.
            local word given=" " left=()
            for word in "${COMP_WORDS[@]:2:cword-2}"; do
                case $word in
                    -0) word=--null ;;
                    -v) word=--verbose ;;
                esac
                given+="${word%%=*} "
            done
            for word in $options; do
                case $word in
                    -0) [[ $given == *" --null "* ]] && continue ;;
                    -v) [[ $given == *" --verbose "* ]] && continue ;;
                esac
                [[ $given == *" $word "* ]] || left+=("$word")
            done
            COMPREPLY=($(compgen -W "${left[*]} --" -- "$cur"))
            return
        fi
    fi
    _pixelvane_cli_paths "$cur"
}

complete -F _pixelvane_cli pixelvane-cli
