# SPDX-License-Identifier: Apache-2.0
# bash completion for orvshell and orvai
_orvshell_saved_servers()
{
    local folder
    if [[ -n ${APPDATA-} ]]; then
        folder=$APPDATA/orvshell
    elif [[ ${XDG_CONFIG_HOME-} == /* ]]; then
        folder=$XDG_CONFIG_HOME/orvshell
    else
        folder=$HOME/.config/orvshell
    fi
    # Only the server addresses (the top-level keys); never the tokens.
    [[ -r $folder/sessions.json ]] &&
        sed -n 's/^  "\([^"]*\)": {.*$/\1/p' "$folder/sessions.json" 2>/dev/null
}

_orvshell()
{
    local cur prev words cword
    # Server addresses hold colons ("https://host:8443"), which readline would otherwise take
    # for word breaks; "--server=ADDRESS" is taken apart at its "=".
    _init_completion -s -n : || return

    case $prev in
        -s | --server)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_orvshell_saved_servers)" -- "$cur"))
            # readline replaces only the text after the last colon.
            __ltrim_colon_completions "$cur"
            return
            ;;
        -u | --user)
            COMPREPLY=($(compgen -u -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "text json tsv" -- "$cur"))
            return
            ;;
        -c | --command | -i | --incident | -n | --node | -o | --object | -p | --password | --timeout | --ai-timeout)
            return
            ;;
    esac
    # "--plain=..." and the like: no option takes a value after "=" but those above.
    $split && return

    local options="-h --help -i --incident -n --node -o --object -p --password -s --server -u --user
        -V --version -X --no-startup-file --clear-session --no-pager --no-save-session --no-verify-ssl --plain
        -q --quiet -v --verbose --timeout --ai-timeout"
    if [[ ${words[0]##*/} != orvai* ]]; then
        options+=" -c --command --format"
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # orvshell reads a command file; orvai takes a message, which is not completed.
    if [[ ${words[0]##*/} != orvai* ]]; then
        _filedir
    fi
}
complete -F _orvshell orvshell orvai
