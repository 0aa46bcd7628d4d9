# bash completion for pictra: what goes where comes from the command itself
# (pictra --complete), made from its verbs' descriptions; "-f" stands for
# file names.
_pictra() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        --out) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --compression) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9 none lzw deflate packbits lossy lossless" -- "$cur")); return ;;
    esac
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$(pictra --list-verbs 2>/dev/null | grep -xE 'sample|info|demo|batch|help') --help --version" -- "$cur") $(compgen -f -- "$cur"))
        return
    fi
    if [[ "${COMP_WORDS[1]}" == batch && " ${COMP_WORDS[*]:2:COMP_CWORD-2} " == *" -- "* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))  # the files of the batch
        return
    fi
    local said files=0 words=()
    while IFS= read -r said; do
        if [[ $said == -f ]]; then files=1; else words+=("$said"); fi
    done < <(pictra --complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)
    # batch's own options, beside the pipeline's
    [[ "$cur" == -* && "${COMP_WORDS[1]}" == batch ]] && words+=(--jobs --out --suffix --in-place --unique --)
    COMPREPLY=($(compgen -W "${words[*]}" -- "$cur"))
    ((files)) && COMPREPLY+=($(compgen -f -- "$cur"))
    return 0
}
complete -o filenames -F _pictra pictra
