#!/bin/bash
# Fake generic proxy for tests. Argument 1 is a state directory; every start
# appends its pid to DIR/starts, its arguments (one a line) to DIR/args.<pid>
# and its open descriptors to DIR/fds.<pid>. Each request line is appended
# to DIR/requests and answered from DIR/reply.<request> when that file
# exists, else with a one-record reply; when DIR/delay exists, every reply
# waits that many seconds first (a slow proxy); when DIR/late exists, every
# reply is followed a pause later by a second one (for count+1000), as a
# proxy out of step writes; when DIR/rare holds n, every n-th reply over all
# its lives is followed 0.3 s later by such a block, and the proxy ends 20 ms
# after it. Special requests:
#   stderr   writes a diagnostic on standard error, then the default reply
#   partial  writes half a reply (no end line) and exits
#   hang     answers nothing for up to 30 seconds
#   die      exits at once
#   mute     closes its output and stays, reading no more requests
#   late     the default reply, then after a pause a second one (for count+1000)
dir=$1
echo $$ >> "$dir/starts"
: > "$dir/args.$$"
for arg in "$@"; do printf '%s\n' "$arg" >> "$dir/args.$$"; done
ls /proc/$$/fd > "$dir/fds.$$"

default_reply() {
  printf '_response_ begin\n_key_ node:- sensor:- disk:sda part:1\n_val_ reads:%s queue:1 load:0.5 busy:1.5\n_response_ end\n' "$1"
}

count=0
while IFS= read -r request; do
  count=$((count + 1))
  printf '%s\n' "$request" >> "$dir/requests"
  [ -f "$dir/delay" ] && sleep "$(cat "$dir/delay")"
  case "$request" in
    stderr) echo "diagnostic from the proxy" >&2; default_reply "$count" ;;
    partial) printf '_response_ begin\n_key_ node:- sensor:- disk:sda part:1\n_val_ reads:5\n'; exit 0 ;;
    hang) sleep 30 ;;
    die) exit 3 ;;
    mute) exec >&- 2>&-; sleep 30; exit 0 ;;
    late) default_reply "$count"; sleep 0.2; default_reply "$((count + 1000))" ;;
    *)
      if [ -f "$dir/reply.$request" ]; then cat "$dir/reply.$request"; else default_reply "$count"; fi
      if [ -f "$dir/late" ]; then sleep 0.2; default_reply "$((count + 1000))"; fi ;;
  esac
  if [ -f "$dir/rare" ]; then
    replies=$(( $(cat "$dir/replies" 2>/dev/null || echo 0) + 1 )); echo "$replies" > "$dir/replies"
    if [ $((replies % $(cat "$dir/rare"))) -eq 0 ]; then
      echo "$replies" >> "$dir/misbehaved"; sleep 0.3; default_reply "$((count + 1000))"; sleep 0.02; exit 0
    fi
  fi
done
