#!/bin/sh
# Stand-in for the cluster repository program. Records its arguments next to
# itself ("<path>.args", one per line) and answers "vget NAME" by NAME:
#   hang   never answers
#   flood  writes without end
#   empty  writes nothing
#   error  an error text on standard error
#   other  the contents of "<path>.reply"
printf '%s\n' "$@" > "$0.args"
case "$2" in
hang) exec sleep 600 ;;
flood) exec yes vget:x:node3 ;;
empty) exit 0 ;;
error) echo "kavkrep: no such variable: $2" >&2; exit 2 ;;
*) cat "$0.reply" ;;
esac
