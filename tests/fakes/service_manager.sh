#!/bin/sh
# Stand-in for the service manager: appends its arguments as one line to
# "service-calls" next to it and exits with the number in "service-rc"
# there (0 when that file is absent). While a FIFO "service-pause" lies
# there, each call waits until a test has opened that FIFO and closed it.
here=$(dirname "$0")
echo "$*" >> "$here/service-calls"
if [ -p "$here/service-pause" ]; then cat "$here/service-pause" > /dev/null; fi
if [ -f "$here/service-rc" ]; then exit "$(cat "$here/service-rc")"; fi
exit 0
