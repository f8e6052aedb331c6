#!/bin/sh
# Stand-in for the InfiniBand status tool: prints "listing" from its own
# directory, and hangs while "hang" exists.
here=$(dirname "$0")
[ -e "$here/hang" ] && exec sleep 60
cat "$here/listing"
