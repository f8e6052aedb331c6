#!/bin/sh
# Stand-in for the free-space tool: notes its arguments in "args" and prints
# "listing" from its own directory; hangs while "hang" exists.
here=$(dirname "$0")
echo "$*" > "$here/args"
[ -e "$here/hang" ] && exec sleep 60
cat "$here/listing"
