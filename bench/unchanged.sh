#!/usr/bin/env bash
# Unchanged runs side by side: this checkout's ferrow and another build of it
# (an earlier version, say) each run on a feed and a calendar that did not
# change since the last run, tries alternating, against the lab's servers
# behind bench/latency_proxy.py. The feed is served over HTTP (Python's
# http.server, which answers If-Modified-Since) behind the same round trip.
# Per server, number of events and build, it prints the fastest try's wall
# time, the ferrow process's CPU time (user+sys) and peak memory (max RSS),
# and the requests the server got in that try, by method (counted by
# macro_tools.py's proxy between the latency proxy and the server).
#
#   bench/unchanged.sh [-server NAME[,NAME...]] [-rtt MS] [-repeat R] OTHER_FERROW N...
#   e.g. bench/unchanged.sh -server radicale,cyrus -rtt 40 ../base/build/bench/ferrow 1000 10000
#
# Servers: any script name of tests/servers/ (default radicale,cyrus); -rtt
# defaults to 40 ms, -repeat to 3. Builds ferrow in Release in build/bench.
# Before each number of events the calendar is emptied and the feed mirrored
# once by this checkout's ferrow (not measured).
set -euo pipefail

usage() {
  echo "usage: $0 [-server NAME[,NAME...]] [-rtt MS] [-repeat R] OTHER_FERROW N..." >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
servers=(radicale cyrus)
rtt=40
repeat=3
while [ $# -gt 0 ]; do
  case $1 in
    -server) [ $# -ge 2 ] || usage; IFS=, read -r -a servers <<<"$2"; shift 2 ;;
    -rtt) [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || usage; rtt=$2; shift 2 ;;
    -repeat) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; repeat=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
other=$(realpath "$1")
shift
sizes=("$@")
for n in "${sizes[@]}"; do [[ $n =~ ^[1-9][0-9]*$ ]] || usage; done

build=$root/build/bench
echo "building ferrow (Release, $build) ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ferrow -j2 >/dev/null
new=$build/ferrow
tools=$root/bench/macro_tools.py
latency=$root/bench/latency_proxy.py

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ferrow-unchanged-XXXXXX")
chmod 755 "$tmp"  # some servers run as a user of their own (Cyrus), who must reach their folder
pids=()
started=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for s in "${started[@]}"; do "$root/tests/servers/$s.sh" stop "$tmp/$s" >/dev/null 2>&1 || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits (bounded) for a port file and prints the port.
port_of() {
  for _ in $(seq 100); do [ -s "$1" ] && break; sleep 0.1; done
  cat "$1"
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

mkdir -p "$tmp/feeds"
python3 "$tools" empty >"$tmp/feeds/empty.ics"
for n in "${sizes[@]}"; do python3 "$tools" feed "$n" >"$tmp/feeds/feed-$n.ics"; done
feed_port=$(free_port)
python3 -m http.server "$feed_port" --bind 127.0.0.1 --directory "$tmp/feeds" >"$tmp/feeds.log" 2>&1 &
pids+=($!)
python3 "$latency" "$tmp/feed.port" "$feed_port" "$rtt" &
pids+=($!)
feed_url=http://127.0.0.1:$(port_of "$tmp/feed.port")

printf '%-9s %6s  %-6s %7s %7s %7s  %s\n' server events build "wall s" "cpu s" "rss MB" requests
for server in "${servers[@]}"; do
  mkdir -p "$tmp/$server"
  out=$("$root/tests/servers/$server.sh" start "$tmp/$server") || { echo "$server did not start" >&2; continue; }
  started+=("$server")
  eval "$out"
  python3 "$tools" proxy "$tmp/$server.count" "$DAV_PORT" &
  pids+=($!)
  python3 "$latency" "$tmp/$server.latency" "$(port_of "$tmp/$server.count")" "$rtt" &
  pids+=($!)
  port=$(port_of "$tmp/$server.latency")
  stats=http://127.0.0.1:$(cat "$tmp/$server.count")/_proxy
  url=${DAV_URL/127.0.0.1:$DAV_PORT/127.0.0.1:$port}
  printf 'machine 127.0.0.1:%s login %s password %s\n' "$port" "$DAV_USER" "$DAV_PASSWORD" >"$tmp/$server.netrc"
  chmod 600 "$tmp/$server.netrc"
  common=(-caldav "$url" -netrc "$tmp/$server.netrc" -cal Work)
  for n in "${sizes[@]}"; do
    "$new" -quiet -ics "$feed_url/empty.ics" "${common[@]}" -remove all -allow-empty -jobs 8 >/dev/null 2>&1 || true
    "$new" -quiet -ics "$feed_url/feed-$n.ics" "${common[@]}" -jobs 8 >"$tmp/first.log" 2>&1 ||
      { echo "$server $n: the first mirror failed: $(tail -1 "$tmp/first.log")" >&2; continue; }
    for build_name in new other; do : >"$tmp/$server-$n-$build_name.tries"; done
    for try in $(seq "$repeat"); do
      for build_name in new other; do
        binary=$new
        [ "$build_name" = other ] && binary=$other
        curl -s "$stats/reset" >/dev/null
        python3 "$tools" measure "$tmp/try" 0 -- "$binary" -quiet -ics "$feed_url/feed-$n.ics" "${common[@]}"
        requests=$(curl -s "$stats/stats" | awk '$1 != "requests" && $1 != "connections" { printf "%s %s, ", $1, $2 }')
        echo "$(cat "$tmp/try") ${requests%, }" >>"$tmp/$server-$n-$build_name.tries"
      done
    done
    for build_name in new other; do
      # wall user sys maxrss(KB) status requests...: the fastest try
      sort -n "$tmp/$server-$n-$build_name.tries" | head -1 | awk -v s="$server" -v n="$n" -v b="$build_name" '{
        req = ""; for (i = 6; i <= NF; i++) req = req (i > 6 ? " " : "") $i
        printf "%-9s %6s  %-6s %7.3f %7.3f %7.1f  %s%s\n", s, n, b, $1, $2 + $3, $4 / 1024, req,
               ($5 == "0" ? "" : "  (exit " $5 ")") }'
    done
  done
  "$root/tests/servers/$server.sh" stop "$tmp/$server" >/dev/null 2>&1 || true
done
echo "new: this checkout ($("$new" -version 2>&1)); other: $other ($("$other" -version 2>&1));"
echo "round trip ${rtt} ms to the server and to the feed; the fastest of $repeat tries each, tries alternating."
