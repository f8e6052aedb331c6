#!/bin/sh
# Stand-in for the counter relay with the counter service behind it, until
# the tests can run the real relay against a fake service. Usage:
#   kavstat_relay.sh MODE LOG
# Appends "start" and every query line to LOG, greets with an event, then
# answers "kavstat NAME" with a reply named NAME whose record holds _q_ NAME:
#   normal    the reply
#   silent    no greeting, no reply
#   refuse    the relay's connect failure line, then exit
#   close     exits on the first query
#   events    two events, then the reply, in one write
#   split     the reply in two writes, cut in the middle of a line
#   stall     the reply stops for 1.5 s before its end line
mode=$1
log=$2
echo start >> "$log"
case $mode in
silent) exec sleep 5 ;;
refuse) echo "Failed to connect to /var/kavfs/kavstat/kavstatSocket: No such file or directory"; exit 255 ;;
esac
echo "_event_ connected _v_ 1"
while IFS= read -r query; do
  echo "$query" >> "$log"
  name=${query##* }
  begin="_response_ begin kavstat $name"
  record="_kavstat::$name _rc_ 0 _q_ $name"
  case $mode in
  close) exit 0 ;;
  events) printf '_event_ tick _n_ 1\n_event_ tock _n_ 2\n%s\n%s\n_response_ end\n' "$begin" "$record" ;;
  split) printf '%s\n_kavstat::%s _rc_' "$begin" "$name"; sleep 0.2; printf ' 0 _q_ %s\n_response_ end\n' "$name" ;;
  stall) printf '%s\n%s\n' "$begin" "$record"; sleep 1.5; printf '_response_ end\n' ;;
  *) printf '%s\n%s\n_response_ end\n' "$begin" "$record" ;;
  esac
done
