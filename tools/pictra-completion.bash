# bash completion for pictra: commands and verbs come from the command itself.
_pictra() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        -o|--out|--svg) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "png jpg tif webp pgm ppm pbm pnm bmp raw" -- "$cur")); return ;;
        --compression) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9 none lzw deflate packbits lossy lossless" -- "$cur")); return ;;
    esac
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$(pictra --list-verbs 2>/dev/null | grep -xE 'sample|info|demo|batch|help') --help --version" -- "$cur") $(compgen -f -- "$cur"))
        return
    fi
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "-o --seed --json --threads --help --size --format --quality --compression --each-channel --jobs --out --suffix --in-place --unique --quiet" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "$(pictra --list-verbs 2>/dev/null)" -- "$cur") $(compgen -f -- "$cur"))
}
complete -o filenames -F _pictra pictra
