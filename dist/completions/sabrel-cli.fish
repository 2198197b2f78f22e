# fish completion for sabrel-cli: commands, their options, and file names.

set -l commands show list keep set ask undo help

# Before the command: the commands, no files.
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -f
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -a show -d 'first GOP time code and frame rate of each file'
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -a list -d 'every GOP header of each file'
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -a keep -d 'renumber each file from its own first time code'
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -a set -d 'renumber every file from one start'
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -a ask -d "ask on the terminal for each file's start"
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -a undo -d 'take back the last rewrite of each file'
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -a help -d "the help, or a command's own"
complete -c sabrel-cli -n "__fish_seen_subcommand_from help" -f -a "$commands"

# Every command.
complete -c sabrel-cli -l json -d 'JSON on standard output, an object per file and a summary'
complete -c sabrel-cli -s q -l quiet -d 'errors only: no progress, file lines or summary'
complete -c sabrel-cli -s h -l help -d 'show the help'
complete -c sabrel-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'show the version'

# The commands that rewrite files.
set -l batch "__fish_seen_subcommand_from keep set ask"
complete -c sabrel-cli -n $batch -s k -l keep-going -d 'go on after a file that fails'
complete -c sabrel-cli -n $batch -l progress -x -a 'auto always never' -d 'when to draw the progress line'
complete -c sabrel-cli -n $batch -l no-progress -d 'draw no progress line'
complete -c sabrel-cli -n $batch -s n -l dry-run -d 'show what would change, write nothing'
complete -c sabrel-cli -n $batch -l no-undo -d 'rewrite without an undo journal'
complete -c sabrel-cli -n $batch -l threads -x -d 'threads that read each file'
complete -c sabrel-cli -n $batch -l non-drop-frame -d 'write non-drop-frame time codes only'
complete -c sabrel-cli -n "__fish_seen_subcommand_from keep set" -l chain -d 'start each file where the one before ended'
complete -c sabrel-cli -n "__fish_seen_subcommand_from set" -l same-frame -d 'one frame number for all files, whatever their rate'
complete -c sabrel-cli -n "__fish_seen_subcommand_from set ask" -l drop-frame -d 'read the start as a drop-frame time code'

# undo
complete -c sabrel-cli -n "__fish_seen_subcommand_from undo" -s n -l dry-run -d 'show what undo would give back, write nothing'
complete -c sabrel-cli -n "__fish_seen_subcommand_from undo" -s k -l keep-going -d 'go on after a file that fails'
complete -c sabrel-cli -n "__fish_seen_subcommand_from undo" -l list -d 'show the undo history, write nothing'
complete -c sabrel-cli -n "__fish_seen_subcommand_from undo" -l all -d 'take back every recorded rewrite'
complete -c sabrel-cli -n "__fish_seen_subcommand_from undo" -l steps -x -d 'take back the last N rewrites'
