# fish completion for pixelvane-cli: the command, the options that command
# takes, the keep groups after --keep (a comma list), a folder after
# --output, files and folders otherwise.

set -l commands strip restore check info

# The keep groups that continue the comma list being typed after --keep.
function __pixelvane_cli_keep_groups
    set -l list (commandline -ct | string replace -r -- '^--keep=' '')
    set -l done_part (string match -r -- '^.*,' $list)
    set -l given (string split , -- $done_part)
    for group in date camera copyright location
        contains -- $group $given; or printf '%s%s\n' "$done_part" $group
    end
end

complete -c pixelvane-cli -f
complete -c pixelvane-cli -n "not __fish_seen_subcommand_from $commands" -a strip -d 'Remove metadata from photos and movies'
complete -c pixelvane-cli -n "not __fish_seen_subcommand_from $commands" -a restore -d 'Put the originals back from their backups'
complete -c pixelvane-cli -n "not __fish_seen_subcommand_from $commands" -a check -d 'List the files that still hold metadata'
complete -c pixelvane-cli -n "not __fish_seen_subcommand_from $commands" -a info -d 'Print the metadata a strip would remove'
complete -c pixelvane-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version and exit'
complete -c pixelvane-cli -s h -l help -d 'Print the help and exit'

# After the command: files and folders, and the command's options.
complete -c pixelvane-cli -n "__fish_seen_subcommand_from $commands" -F
complete -c pixelvane-cli -n "__fish_seen_subcommand_from strip check" -l all -d 'Remove all metadata, wherever it sits'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from strip check info" -l keep -x -a '(__pixelvane_cli_keep_groups)' -d 'Keep these groups (a comma list)'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from strip" -l dry-run -d 'Log what a run would do, change nothing'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from strip" -l output -x -a '(__fish_complete_directories)' -d 'Write the stripped copies into DIR'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from strip" -l jobs -x -d 'Work on N files at the same time'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from info" -l json -d 'Print a JSON array'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from info" -s v -l verbose -d 'Add the tags no table names'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from $commands" -l files-from -r -F -d 'Also take the paths listed in FILE'
complete -c pixelvane-cli -n "__fish_seen_subcommand_from $commands" -s 0 -l null -d 'The --files-from list is NUL-separated'
