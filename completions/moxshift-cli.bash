# SPDX-License-Identifier: MIT
# bash completion for moxshift-cli                         -*- shell-script -*-
# Installed as share/bash-completion/completions/moxshift-cli, where
# bash-completion loads it the first time moxshift-cli is completed. It works
# without bash-completion too, sourced from ~/.bashrc.

# File names for the word being completed, into COMPREPLY. With "mox": MOX files
# (.mox in any case) and directories only, unless the word matches neither, when
# every file is offered after all.
_moxshift_cli_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir # bash-completion: handles quotes, ~ and spaces in names
    else
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    [[ $1 == mox ]] || return 0
    local name
    local -a wanted=()
    for name in "${COMPREPLY[@]}"; do
        if [[ ${name,,} == *.mox || -d $name ]]; then
            wanted+=("$name")
        fi
    done
    ((${#wanted[@]} == 0)) || COMPREPLY=("${wanted[@]}")
}

_moxshift_cli()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]} words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi

    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help -V --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'make recover check repair' -- "$cur"))
        fi
        return
    fi

    local command=${words[1]} i
    case $command in
        make | recover | check | repair) ;;
        *) return ;; # --help, --version or a mistake: nothing more to offer
    esac

    # After "--" every word is a file; before it, a word starting with "-" is an option.
    local options_ended=''
    for ((i = 2; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && options_ended=1 && break
    done
    if [[ ! $options_ended && $cur == -* ]]; then
        local options='-h --help -V --version --'
        [[ $command == make || $command == recover ]] && options="-k --keep --progress --no-progress -q $options"
        [[ $command == repair ]] && options="--discard $options"
        [[ $command == repair ]] || options="-r --recursive $options"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case $command in
        recover | check) _moxshift_cli_files mox ;;
        *) _moxshift_cli_files ;;
    esac
} &&
    complete -F _moxshift_cli moxshift-cli

# ex: filetype=sh
