#!/bin/sh
# Stand-in for the Ceph statistics proxy. Answers each request line with the
# file "<request>.reply" next to this script, then a line holding a full stop.
# Notes each start in "starts" and each request in "requests". Files next to
# it change what it does:
#   hang     answers nothing and sleeps (a proxy that stops answering)
#   partial  prints the reply, then ends without the full stop
#   once     ends after its first answer
dir=$(dirname "$0")
echo "$$" >> "$dir/starts"
while IFS= read -r request; do
  echo "$request" >> "$dir/requests"
  if [ -e "$dir/hang" ]; then sleep 60; exit 0; fi
  case "$request" in
    cluster|pool) [ -f "$dir/$request.reply" ] && cat "$dir/$request.reply" ;;
  esac
  if [ -e "$dir/partial" ]; then exit 0; fi
  echo "."
  if [ -e "$dir/once" ]; then exit 0; fi
done
