# SPDX-License-Identifier: MIT
# fish completion for moxshift-cli, installed to share/fish/vendor_completions.d

# The file names for recover and check: MOX files (.mox in any case) and
# directories, or every file when the word matches neither.
function __moxshift_cli_mox_files
    set -l names (complete -C "__fish_command_without_completions "(commandline -ct))
    set -l wanted (string match -eri -- '\.mox$' $names) (string match -e -- '*/' $names)
    if set -q wanted[1]
        printf '%s\n' $wanted
    else
        printf '%s\n' $names
    end
end

set -l commands make recover check repair
complete -c moxshift-cli -f
complete -c moxshift-cli -n __fish_is_first_arg -a make -d 'Turn each FILE into FILE.mox'
complete -c moxshift-cli -n __fish_is_first_arg -a recover -d 'Turn each MOX file back'
complete -c moxshift-cli -n __fish_is_first_arg -a check -d 'Verify each MOX file'
complete -c moxshift-cli -n __fish_is_first_arg -a repair -d 'Undo an interrupted make or recover'

complete -c moxshift-cli -s h -l help -d 'Show the help and exit'
complete -c moxshift-cli -s V -l version -d 'Show the version and exit'
complete -c moxshift-cli -n '__fish_seen_subcommand_from make recover' -s k -l keep -d 'Keep the input, write a new file'
complete -c moxshift-cli -n '__fish_seen_subcommand_from make recover' -l progress -d 'Show progress even off a terminal'
complete -c moxshift-cli -n '__fish_seen_subcommand_from make recover' -s q -l no-progress -d 'Never show progress'
complete -c moxshift-cli -n '__fish_seen_subcommand_from make recover check' -s r -l recursive -d 'Take the files in each folder and below'
complete -c moxshift-cli -n '__fish_seen_subcommand_from repair' -l discard -d 'Keep the file as it is, remove its journal'
# "--" among the options, while the word starts with "-" and no "--" came before.
complete -c moxshift-cli -a -- -d 'End of the options' \
    -n "__fish_seen_subcommand_from $commands; and string match -q -- '-*' (commandline -ct); and not contains -- -- (commandline -opc)"

complete -c moxshift-cli -n '__fish_seen_subcommand_from make repair' -F
complete -c moxshift-cli -n '__fish_seen_subcommand_from recover check' -k -a '(__moxshift_cli_mox_files)'
