#!/bin/sh
# Stand-in for the disk temperature tool, called as: hddtemp -n /dev/NAME.
# Prints replies/NAME from its own directory (nothing when there is none),
# notes each call's arguments in "calls", and hangs while "hang.NAME" exists.
here=$(dirname "$0")
echo "$*" >> "$here/calls"
if [ $# -ne 2 ] || [ "$1" != "-n" ]; then
    echo "usage: hddtemp -n DEVICE" >&2
    exit 1
fi
dev=${2#/dev/}
[ -e "$here/hang.$dev" ] && exec sleep 60
cat "$here/replies/$dev" 2>/dev/null
exit 0
