#!/usr/bin/env bash
# Mirrors every feed of the corpus three times into a real CalDAV server,
# through the counting proxy of macro_tools.py, and prints per feed the PUT
# and DELETE requests of each run: a mirror has converged when the second
# and third runs send none. Feeds the reader refuses as a whole (damage to
# their structure) are marked "refused".
#
#   bench/corpus_runs.sh FERROW SERVER [CORPUS] [MOST_EVENTS]
#
# SERVER is a script name of tests/servers/ (radicale, sabredav, cyrus, ...);
# CORPUS defaults to ../shared/corpus/ics beside the checkout; feeds of more
# than MOST_EVENTS events (default 1000) are left out (a first run into
# Radicale costs the square of the events). Before each feed the calendar is
# emptied by a run of an empty feed under -remove=all -allow-empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ferrow=$(realpath "$1")
server=$2
corpus=${3:-$root/../shared/corpus/ics}
most=${4:-1000}

scratch=$(mktemp -d)
chmod 755 "$scratch"  # some servers run as a user of their own (Cyrus), who must reach their folder
proxy_pid=
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  "$root/tests/servers/$server.sh" stop "$scratch/server" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/server"
started=$("$root/tests/servers/$server.sh" start "$scratch/server") || { echo "$server did not start" >&2; exit 1; }
eval "$started"

python3 "$root/bench/macro_tools.py" proxy "$scratch/proxy.port" "$DAV_PORT" &
proxy_pid=$!
for _ in $(seq 50); do [ -s "$scratch/proxy.port" ] && break; sleep 0.1; done
port=$(cat "$scratch/proxy.port")
stats=http://127.0.0.1:$port/_proxy/stats
url=${DAV_URL/127.0.0.1:$DAV_PORT/127.0.0.1:$port}
printf 'machine 127.0.0.1:%s login %s password %s\nmachine 127.0.0.1 login %s password %s\n' \
  "$port" "$DAV_USER" "$DAV_PASSWORD" "$DAV_USER" "$DAV_PASSWORD" >"$scratch/netrc"
printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//empty//EN\r\nEND:VCALENDAR\r\n' >"$scratch/empty.ics"

count() { curl -s "$stats" | awk -v m="$1" '$1 == m { n = $2 } END { print n + 0 }'; }
run() { # feed log
  curl -s "${stats%stats}reset" >/dev/null
  local status=0
  timeout 3600 "$ferrow" -ics "$1" -caldav "$url" -netrc "$scratch/netrc" -cal Work >"$2" 2>&1 || status=$?
  echo "$(count PUT)/$(count DELETE)/$status"
}

printf '%-60s %6s  %-12s %-12s %-12s\n' feed events "run 1" "run 2" "run 3"
printf '%-60s %6s  %-12s %-12s %-12s\n' "" "" "PUT/DEL/exit" "PUT/DEL/exit" "PUT/DEL/exit"
for feed in $(ls -S -r "$corpus"/*.ics); do
  events=$(grep -c '^BEGIN:VEVENT' "$feed" || true)
  name=$(basename "$feed" .ics)
  if [ "$events" -gt "$most" ]; then
    printf '%-60s %6s  skipped: more than %s events\n' "$name" "$events" "$most"
    continue
  fi
  "$ferrow" -quiet -ics "$scratch/empty.ics" -caldav "$url" -netrc "$scratch/netrc" -cal Work \
    -remove all -allow-empty >/dev/null 2>&1 || true
  r1=$(run "$feed" "$scratch/run1.log")
  if grep -q "encountered calendar errors" "$scratch/run1.log"; then
    printf '%-60s %6s  %-12s refused: %s\n' "$name" "$events" "$r1" \
      "$(grep -o 'source errors: .*' "$scratch/run1.log" | head -c 80)"
    continue
  fi
  r2=$(run "$feed" "$scratch/run2.log")
  r3=$(run "$feed" "$scratch/run3.log")
  printf '%-60s %6s  %-12s %-12s %-12s\n' "$name" "$events" "$r1" "$r2" "$r3"
done
