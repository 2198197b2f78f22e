# bash completion for sabrel-cli: commands, their options, and file names.

_sabrel_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local commands='show list keep set ask undo help'
    local common='--json --quiet --help --version'
    local batch='--keep-going --progress= --no-progress --dry-run --no-undo --non-drop-frame --threads='

    case $prev in
        --progress)
            COMPREPLY=($(compgen -W 'auto always never' -- "$cur"))
            return
            ;;
        --steps | --threads)
            return
            ;;
    esac
    $split && return

    # The command is the first word that is no option (nor the value of --progress or
    # --steps); after "--" every word is a name.
    local i command='' arguments=0 ended=''
    for ((i = 1; i < cword; i++)); do
        if [[ -z $ended ]]; then
            case ${words[i]} in
                --) ended=1; continue ;;
                --progress | --steps) ((i++)); continue ;;
                -*) continue ;;
            esac
        fi
        if [[ -z $command ]]; then
            command=${words[i]}
        else
            ((arguments++))
        fi
    done

    if [[ -z $command ]]; then
        if [[ -z $ended && $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$common $batch --chain --same-frame --drop-frame" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
    elif [[ -z $ended && $cur == -* ]]; then
        case $command in
            keep) COMPREPLY=($(compgen -W "$common $batch --chain" -- "$cur")) ;;
            set) COMPREPLY=($(compgen -W "$common $batch --chain --same-frame --drop-frame" -- "$cur")) ;;
            ask) COMPREPLY=($(compgen -W "$common $batch --drop-frame" -- "$cur")) ;;
            undo) COMPREPLY=($(compgen -W "$common --dry-run --keep-going --list --all --steps=" -- "$cur")) ;;
            *) COMPREPLY=($(compgen -W "$common" -- "$cur")) ;;
        esac
    else
        case $command in
            help)
                ((arguments == 0)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
                return
                ;;
            set)
                # The start time code comes first: nothing to offer for it.
                ((arguments == 0)) && return
                ;;
            show | list | keep | ask | undo) ;;
            *) return ;;
        esac
        _filedir
    fi
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
} &&
    complete -F _sabrel_cli sabrel-cli
