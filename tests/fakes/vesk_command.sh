#!/bin/sh
# Stand-in for every administration command of the file system, linked under
# each command's name in a test directory (see tests/support/FakeVeskCommands).
# Each run appends its name to "calls", writes its pid (which it keeps to
# its end, hung or flooding) to "<name>.pid" and its arguments, one a line,
# to "<name>.args". Then, by the files beside it:
#   <name>.stderr  printed on standard error
#   <name>.reply   printed on standard output
#   <name>.tail    printed a moment after the reply
#   <name>.stdin   while it exists, standard input is copied to standard output
#   <name>.flood   while it exists, standard output is flooded without end
#   <name>.hang    while it exists, it hangs (at most 60 s)
#   <name>.exit    the exit status (default 0)
here=$(dirname "$0")
name=$(basename "$0")
printf '%s\n' "$name" >> "$here/calls"
echo "$$" > "$here/$name.pid.new" && mv "$here/$name.pid.new" "$here/$name.pid"
: > "$here/$name.args"
for arg in "$@"; do printf '%s\n' "$arg" >> "$here/$name.args"; done
[ -e "$here/$name.stderr" ] && cat "$here/$name.stderr" >&2
[ -e "$here/$name.reply" ] && cat "$here/$name.reply"
[ -e "$here/$name.tail" ] && sleep 0.1 && cat "$here/$name.tail"
[ -e "$here/$name.stdin" ] && cat
[ -e "$here/$name.flood" ] && exec yes "flood of $name"
[ -e "$here/$name.hang" ] && exec sleep 60
status=0
[ -e "$here/$name.exit" ] && status=$(cat "$here/$name.exit")
exit "$status"
