#!/usr/bin/env bash
# Hostile servers and big calendars against the Release binary: for each case
# the exit status, the wall time to fail (or finish), ferrow's peak memory
# (max RSS, from /usr/bin/time -v) and the last line it printed.
#
#   bench/hostile.sh faults [CASE...]  stalled, trickling and endless feeds, a gzip
#                                      bomb, a feed of 100,000 nested components,
#                                      375,000 nested elements from the server
#                                      (cases: stall trickle endless bomb nested deep)
#   bench/hostile.sh listing [-bytes B] N...
#                                      a dry run, then a run, over a calendar of N stored events
#                                      of about B bytes each (default 2000; 100000:
#                                      a 200 MB listing); below 420, the smallest
#                                      (635000: a 200 MB listing)
#
# All with the default limits (a stalled feed fails after 60 s, a trickling
# one after 5 minutes). The servers are bench/hostile_server.py on loopback.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 faults | listing [-bytes B] N..." >&2; exit 2; }
mode=$1
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build/bench
work=$build/hostile
mkdir -p "$work"

echo "building ferrow (Release, $build) ..." >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERROW_TESTS=ON -DFERROW_BENCH=ON -DFERROW_WERROR=ON >"$work/build.log" 2>&1 &&
  cmake --build "$build" --target ferrow -j2 >>"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; exit 1; }
ferrow=$root/$build/ferrow

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=
}
trap stop_server EXIT

# start_server EVENTS [BYTES]: the hostile server, its origin in $origin.
start_server() {
  rm -f "$work/port"
  python3 bench/hostile_server.py "$work/port" "$1" "${2:-2000}" &
  server_pid=$!
  for _ in $(seq 1200); do [ -s "$work/port" ] && break; sleep 0.1; done
  origin="http://127.0.0.1:$(cat "$work/port")"
}

# measure NAME ARGS...: one run of ferrow, one result line.
measure() {
  local name=$1
  shift
  local status=0
  env no_proxy='*' /usr/bin/time -v -o "$work/$name.time" "$ferrow" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    status=$?
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$name.time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")
  printf '%-22s status %-3s wall %-9s peak %6d MB  %s\n' "$name" "$status" "$wall" $((rss / 1024)) \
    "$(tail -n 1 "$work/$name.err" | cut -c1-150)"
}

case $mode in
  faults)
    [ $# -gt 0 ] || set -- stall trickle endless bomb nested deep
    start_server 0
    for c in "$@"; do
      if [ "$c" = deep ]; then
        measure deep-xml -ics "$origin/ok.ics" -caldav "$origin/deep/" -cal Work -dry-run
      else
        measure "feed-$c" -ics "$origin/$c.ics" -caldav "$origin/" -cal Work -dry-run
      fi
    done
    ;;
  listing)
    bytes=2000
    if [ "${1:-}" = -bytes ]; then
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { echo "usage: $0 listing [-bytes B] N..." >&2; exit 2; }
      bytes=$2
      shift 2
    fi
    for n in "$@"; do
      start_server "$n" "$bytes"
      curl -s -X REPORT -o "$work/listing-$n.xml" "$origin/cal/work/"
      echo "listing of $n events: $(($(stat -c %s "$work/listing-$n.xml") / 1000000)) MB" >&2
      rm -f "$work/listing-$n.xml"
      measure "listing-$n" -ics "$origin/ok.ics" -caldav "$origin/" -cal Work -dry-run
      # A run that writes the feed's one event: no listing kept for the dry run.
      measure "listing-$n-run" -ics "$origin/ok.ics" -caldav "$origin/" -cal Work
      stop_server
    done
    ;;
  *) echo "usage: $0 faults | listing [-bytes B] N..." >&2; exit 2 ;;
esac
