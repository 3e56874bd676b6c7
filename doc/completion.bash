# bash completion for restamp: the options its --help offers, today for a
# date, the base directory, and after the base the file areas below it (the names of its
# HDR/*.HDR and IDX/*.IDX files without their extensions).

# The areas below a base, a line each; directories found in any case, as the
# run finds them.
_restamp_areas()
{
    local dir file name kind extension
    for dir in "$1"/*; do
        kind=${dir##*/}
        [ -d "$dir" ] && [[ ${kind^^} == HDR || ${kind^^} == IDX ]] || continue
        for file in "$dir"/*; do
            name=${file##*/}
            # HDR files in HDR, IDX files in IDX, the extension in any case.
            [ -f "$file" ] && [ "$name" != "${name%.*}" ] || continue
            extension=${name##*.}
            [ "${extension^^}" = "${kind^^}" ] && printf '%s\n' "${name%.*}"
        done
    done
}

_restamp()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local base="" mode=run options=1 word i
    COMPREPLY=()

    # A date is typed: the one word the help offers for it, if any (bash
    # splits --date=DATE at the =, and completes after it).
    [ "$cur" = "=" ] && { prev="="; cur=""; }
    case $prev in
        -d|--date|=|-[!-]*d)
            [[ $("$1" --help 2>/dev/null) == *today* ]] &&
                COMPREPLY=($(compgen -W today -- "$cur"))
            return 0 ;;
    esac

    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ "$options" = 1 ]; then
            case $word in
                --) options=0; continue ;;
                --recover|--undo|--history) mode=other; continue ;;
                --date) ((i++)); [ "${COMP_WORDS[i]}" = "=" ] && ((i++)); continue ;;
                -d|-[!-]*d) ((i++)); continue ;;
                -*) continue ;;
            esac
        fi
        [ -z "$base" ] && base=$word
    done

    if [ "$options" = 1 ] && [[ $cur == -* ]]; then
        local help
        help=$("$1" --help 2>/dev/null)
        COMPREPLY=($(compgen -W "$(grep -oE -- '(^|[][ ,|])--?[a-zA-Z][-a-zA-Z]*=?' <<<"$help" |
            sed 's/^[][ ,|]//' | sort -u)" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return 0
    fi

    if [ -z "$base" ]; then
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
        return 0
    fi

    [ "$mode" = run ] || return 0
    # Areas are compared without case, as the run compares them.
    [[ $base == "~/"* ]] && base=$HOME/${base#"~/"}
    local area
    while IFS= read -r area; do
        [[ ${area,,} == "${cur,,}"* ]] && COMPREPLY+=("$area")
    done < <(_restamp_areas "$base" | sort -u)
    return 0
}

complete -F _restamp restamp
