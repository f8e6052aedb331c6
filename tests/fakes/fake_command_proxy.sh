#!/bin/bash
# Stand-in for the command proxies in the client tests: answers request lines
# on standard input with reply lines and the end marker of the program it is
# installed as (a name containing "KavCmd" gives the repository proxy's).
#   empty        the marker alone
#   lines:N      N numbered lines (N at most 10000)
#   long:N       one line of N bytes (N at most 10000000)
#   slow:ID      two lines naming ID, a pause between them
#   die          half a line, then the proxy ends without its marker
#   hang         no reply for 60 seconds
#   pid          the proxy's process id
#   embedded     a command output holding a marker line, then the real marker
#                (one write: the tail is there before the next request)
#   broken       a line, then the error line that ends a broken reply
#   nofeed       the marker without its line feed, then the proxy ends
#   sleep:S      "slept" after S seconds
#   other        "Unknown query <line>"
case "$(basename "$0")" in
  *KavCmd*) marker="_response_ kavCmdEnd"; error="_response_ kavCmdError" ;;
  *) marker="_response_ kavDFEnd"; error="_response_ kavDFError" ;;
esac
while IFS= read -r line; do
  case "$line" in
    empty) ;;
    lines:*)
      n=${line#lines:}; [ "$n" -le 10000 ] 2>/dev/null || n=0
      for ((i = 1; i <= n; i++)); do echo "line $i"; done ;;
    long:*)
      n=${line#long:}; [ "$n" -le 10000000 ] 2>/dev/null || n=0
      head -c "$n" /dev/zero | tr '\0' 'x'; echo ;;
    slow:*)
      echo "${line#slow:} first"; sleep 0.02; echo "${line#slow:} second" ;;
    die)
      printf 'partial'; exit 3 ;;
    hang)
      sleep 60 ;;
    pid)
      echo "$$" ;;
    embedded)
      text="pool-a 1 2"$'\n'"$marker"$'\n'"pool-b 3 4"$'\n'"$marker"$'\n'
      env printf '%s' "$text"; continue ;;  # one write, unlike the builtin
    broken)
      echo "pool-a 1 2"; echo "$error"; continue ;;
    nofeed)
      printf '%s' "$marker"; exit 0 ;;
    sleep:*)
      sleep "${line#sleep:}"; echo slept ;;
    *)
      echo "Unknown query $line" ;;
  esac
  echo "$marker"
done
exit 0
