#!/bin/sh
# Stand-in for the service manager: appends its arguments as one line to
# "service-calls" next to it and exits with the number in "service-rc"
# there (0 when that file is absent).
here=$(dirname "$0")
echo "$*" >> "$here/service-calls"
if [ -f "$here/service-rc" ]; then exit "$(cat "$here/service-rc")"; fi
exit 0
