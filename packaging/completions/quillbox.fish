# fish completion for quillbox: subcommands, flags, shells for shell-init,
# files where a file is expected. fish writes single-dash long flags as -o.

set -l subcommands find search add import shell-init help

function __quillbox_no_subcommand
    # The first word that is not a flag (nor a flag's value) names the
    # subcommand.
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for w in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $w
            case -- -port --port -host --host -vault --vault -seed --seed -exit-on-idle --exit-on-idle -exit-on-close --exit-on-close -env --env -share-port --share-port -pin --pin -limit --limit -height --height -title --title -from --from -top --top -skip --skip -group --group
                set skip 1
            case '-*'
            case '*'
                return 1
        end
    end
    return 0
end

complete -c quillbox -f
complete -c quillbox -n __quillbox_no_subcommand -a find -d 'pick a command in the terminal; prints it filled in'
complete -c quillbox -n __quillbox_no_subcommand -a search -d 'ranked matches, one per line: title, command, danger mark'
complete -c quillbox -n __quillbox_no_subcommand -a add -d 'store a command (without one: the command on standard input)'
complete -c quillbox -n __quillbox_no_subcommand -a import -d 'bring in snippet files, cheat sheets, shell history'
complete -c quillbox -n __quillbox_no_subcommand -a shell-init -d 'key bindings (Ctrl-G, Alt-S) for the shell\'s start-up file'
complete -c quillbox -n __quillbox_no_subcommand -a help -d 'list the subcommands'

# The server's flags.
set -l srv __quillbox_no_subcommand
complete -c quillbox -n $srv -o port -l port -x -d 'listen port'
complete -c quillbox -n $srv -o host -l host -x -d 'bind address'
complete -c quillbox -n $srv -o vault -l vault -r -F -d 'vault file'
complete -c quillbox -n $srv -o seed -l seed -r -F -d 'import this export file if the vault is empty'
complete -c quillbox -n $srv -o no-browser -l no-browser -d 'do not open a browser on start'
complete -c quillbox -n $srv -o exit-on-idle -l exit-on-idle -x -d 'quit after this long with no browser in touch, e.g. 10m'
complete -c quillbox -n $srv -o exit-on-close -l exit-on-close -x -d 'quit this long after the last tab closes'
complete -c quillbox -n $srv -o env -l env -x -a 'dev prod' -d 'dev or prod'
complete -c quillbox -n $srv -o share-port -l share-port -x -d 'port for network sharing'
complete -c quillbox -n $srv -o pin -l pin -x -d 'fixed pairing PIN'
complete -c quillbox -n $srv -o share -l share -d 'switch network sharing on at startup'
complete -c quillbox -n $srv -o h -o help -l help -d 'print the flags and exit'
complete -c quillbox -n $srv -o version -l version -d 'print the version and exit'
complete -c quillbox -n $srv -o v -d 'print the version with the build\'s compiler and libraries'

# The subcommands' flags.
set -l client '__fish_seen_subcommand_from find search add import'
complete -c quillbox -n $client -o port -l port -x -d 'port of the server'
complete -c quillbox -n $client -o vault -l vault -r -F -d 'vault file'
complete -c quillbox -n $client -o h -o help -l help -d 'print the subcommands and their flags'
complete -c quillbox -n '__fish_seen_subcommand_from search' -o limit -l limit -x -d 'at most this many matches'
complete -c quillbox -n '__fish_seen_subcommand_from search' -o json -l json -d 'print the server\'s reply as JSON'
complete -c quillbox -n '__fish_seen_subcommand_from search' -o explain -l explain -d 'under each match, why it was found'
complete -c quillbox -n '__fish_seen_subcommand_from find' -o height -l height -x -d 'draw in this many lines (or N%) below the prompt'
complete -c quillbox -n '__fish_seen_subcommand_from add' -o title -l title -x -d 'the title'
set -l imp '__fish_seen_subcommand_from import'
complete -c quillbox -n $imp -F
complete -c quillbox -n $imp -o from -l from -x -a 'toml cheat markdown bash zsh fish quillbox' -d 'the file\'s format'
complete -c quillbox -n $imp -o top -l top -x -d 'histories: keep only this many most used'
complete -c quillbox -n $imp -o skip -l skip -x -d 'histories: first words to leave out'
complete -c quillbox -n $imp -o group -l group -x -d 'file the commands in this project'
complete -c quillbox -n $imp -o dry-run -l dry-run -d 'show the preview only'
complete -c quillbox -n $imp -o yes -l yes -d 'import without asking'
complete -c quillbox -n '__fish_seen_subcommand_from shell-init' -x -a 'bash zsh fish'
