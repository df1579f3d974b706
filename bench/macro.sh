#!/usr/bin/env bash
# Macro benchmark: ferrow mirrors a generated feed of N events into an empty
# calendar, runs again on the unchanged feed, then on the feed with 1 % of its
# events changed, against a local Radicale and against the in-memory fake
# CalDAV server (where the client's own cost shows). For each run it prints
# the wall time, ferrow's CPU time (user+sys) and peak memory (max RSS), the
# server's CPU time over the run, and the number of HTTP requests and TCP
# connections the run made.
#
# The unchanged and the changed run each have a raw-request baseline: the
# same requests (the feed read, the three PROPFINDs, the calendar-query and,
# for the changed run, one PUT per changed event to the path ferrow wrote it
# at) sent by one curl process (curl -K, kept-alive connections, offering the
# same compressed answers as ferrow), and the
# ratio of ferrow's wall time to the baseline's is printed under the table.
#
#   bench/macro.sh [-server NAME[,NAME...]] [-rtt MS] [-jobs "J..."] [-first-only]
#                  [-timeout SECONDS] [-repeat R] N...
#   e.g. bench/macro.sh 1000 10000
#        bench/macro.sh -server cyrus,davical,sabredav -rtt 40 -first-only 1000
#
# Servers (default fake,radicale; "both" is that pair): fake, radicale, and
# the lab's sabredav (PHP's built-in server, one request at a time),
# sabredav-workers (the same with PHP_CLI_SERVER_WORKERS=4), davical and cyrus
# (tests/servers/*.sh start them). -rtt puts bench/latency_proxy.py in front
# of each server, so that every connection takes that round trip (default 0:
# none).
#
# First mirror: for each server, tries of ferrow's first mirror into the
# empty calendar (once per number of -jobs, default "4") alternate with its
# sequential floor (the same requests, every event's PUT included, sent one by
# one by one curl process), the calendar emptied before each; the median of
# each try over the floor try right after it is printed. -first-only skips
# the other runs. The servers keep their state under TMPDIR (else /tmp):
# TMPDIR=/dev/shm takes the disk's syncs out of the figures.
#
# Every run but the first (into the empty calendar) is tried R times (default
# 3) and the fastest try is shown: on a busy machine the slowest say more
# about the others' work than about ferrow's. The unchanged run's tries and
# its baseline's alternate, so that both meet the server in the same state;
# beside the ratio of the fastest tries, the median of the ratios of each try
# to the baseline try right after it is printed ("paired"), which a machine
# whose speed drifts from minute to minute moves less.
#
# A run still going after -timeout seconds (default 900) is ended and reported
# with what it wrote by then; the unchanged run is then skipped.
# Builds ferrow and fake_caldav_server in Release in build/bench. Radicale's
# requests and connections are counted by a small TCP proxy on loopback in
# front of it (bench/macro_tools.py), which adds a little to its wall times.
# The feeds (deterministic) are written to build/bench/macro/, each run's
# output to build/bench/macro/runs/.
set -euo pipefail

usage() {
  echo "usage: $0 [-server NAME[,NAME...]] [-rtt MS] [-jobs \"J...\"] [-first-only] [-timeout SECONDS] [-repeat R] N..." >&2
  exit 2
}

servers=(fake radicale)
known_servers=" fake radicale sabredav sabredav-workers davical cyrus "
timeout=900
repeat=3
rtt=0
jobs_list=(4)
first_only=0
sizes=()
while [ $# -gt 0 ]; do
  case $1 in
    -server | --server)
      [ $# -ge 2 ] || usage
      if [ "$2" = both ]; then
        servers=(fake radicale)
      else
        IFS=, read -r -a servers <<<"$2"
        for s in "${servers[@]}"; do [[ $known_servers == *" $s "* ]] || usage; done
      fi
      shift 2 ;;
    -rtt | --rtt)
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || usage
      rtt=$2
      shift 2 ;;
    -jobs | --jobs)
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+( [0-9]+)*$ ]] || usage
      read -r -a jobs_list <<<"$2"
      shift 2 ;;
    -first-only | --first-only) first_only=1; shift ;;
    -timeout | --timeout)
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || usage
      timeout=$2
      shift 2 ;;
    -repeat | --repeat)
      [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
      repeat=$2
      shift 2 ;;
    -h | -help | --help) usage ;;
    *[!0-9]* | '') usage ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || usage

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build/bench
work=$build/macro
tools=bench/macro_tools.py
mkdir -p "$work/runs"

scripts/install-deps
echo "building ferrow and fake_caldav_server (Release, $build) ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERROW_TESTS=ON -DFERROW_BENCH=ON -DFERROW_WERROR=ON >"$work/build.log" 2>&1 &&
  cmake --build "$build" --target ferrow fake_caldav_server -j2 >>"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log" >&2
  exit 1
}
ferrow=$build/ferrow
# ferrow runs with the allocator's tunables its systemd unit sets (huge pages,
# a 16 MiB pad at each growth of the heap, one arena); the baselines and the
# servers with the defaults.
tunables=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=16777216:glibc.malloc.arena_max=1
run_ferrow=(env "GLIBC_TUNABLES=$tunables" "$ferrow")
fake=$build/tests/e2e/fake_caldav_server

# Processes and directories this script started, stopped on exit by PID.
pids=()
radicale_dir=
lab_dir=
lab_name=
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ferrow-macro-XXXXXX")
# A lab server may run as a user of its own (Cyrus as cyrus) that must reach
# its folder in here; the folder's names are not listed to others.
chmod 711 "$tmp"
cleanup() {
  stop_pids
  [ -z "$radicale_dir" ] || tests/e2e/support/radicale.sh stop "$radicale_dir"
  radicale_dir=
  [ -z "$lab_dir" ] || tests/servers/$lab_name.sh stop "$lab_dir" >/dev/null 2>&1 || true
  lab_dir=
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for_file() {
  local i
  for i in $(seq 1 200); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "timed out waiting for $1" >&2
  exit 1
}

# The server's CPU seconds so far: of its process, or (dir:DIR) of the
# process groups of a lab server's DIR/*.pid.
server_cpu() { # PID | dir:DIR
  case $1 in
    dir:*) python3 "$tools" groupcpu "${1#dir:}" ;;
    *) python3 "$tools" cpu "$1" ;;
  esac
}

stat_of() { # URL -> "requests connections"
  curl -s "$1" | awk '$1 == "requests" { r = $2 } $1 == "connections" { c = $2 } END { print r, c }'
}

row() { printf '%-16s %6s  %-14s %8s %9s %8s %9s %9s %6s   %s'"\n" "$@"; }
header=$(printf '%-16s %6s  %-14s %8s %9s %8s %9s %9s %6s   %s' \
  server events run "wall s" "cpu s" "rss MB" "srv cpu s" requests conns "triage")

# One try of a run, of ferrow or (label baseline-*) of its raw requests by
# curl: kept as the run's result when it is the first or the fastest so far
# (the machine may be busy with other work), with its own counts.
measure_try() { # server N label url netrc server_pid stats_url try
  local server=$1 n=$2 label=$3 url=$4 netrc=$5 server_pid=$6 stats_url=$7 try=$8
  local out="$work/runs/$server-$n-$label"
  local command requests conns cpu_before cpu_after
  case $label in
    changed) command=("${run_ferrow[@]}" -ics "$work/feed-$n-changed.ics" -caldav "$url" -netrc "$netrc" -cal Work) ;;
    first-j*) command=("${run_ferrow[@]}" -ics "$work/feed-$n.ics" -caldav "$url" -netrc "$netrc" -cal Work -jobs "${label#first-j}") ;;
    baseline-*) command=(curl -K "$work/$server-$n-$label.curl") ;;
    *) command=("${run_ferrow[@]}" -ics "$work/feed-$n.ics" -caldav "$url" -netrc "$netrc" -cal Work) ;;
  esac
  curl -s "${stats_url%stats}reset" >/dev/null
  cpu_before=$(server_cpu "$server_pid")
  python3 "$tools" measure "$out.try" "$timeout" -- "${command[@]}"
  # Every try's wall time, in order (the fastest alone is kept below).
  [ "$try" != 1 ] || : >"$out.walls"
  cut -d' ' -f1 "$out.try" >>"$out.walls"
  cpu_after=$(server_cpu "$server_pid")
  read -r requests conns < <(stat_of "$stats_url")
  echo "$requests $conns $(awk -v a="$cpu_before" -v b="$cpu_after" 'BEGIN { printf "%.2f", b - a }')" >"$out.try.counts"
  if [ "$try" = 1 ] || awk -v a="$(cut -d' ' -f1 "$out.try")" -v b="$(cut -d' ' -f1 "$out")" 'BEGIN { exit !(a < b) }'; then
    mv "$out.try" "$out"
    mv "$out.try.log" "$out.log"
    mv "$out.try.counts" "$out.counts"
  fi
  rm -f "$out.try" "$out.try.log" "$out.try.counts"
}

# The table row of a measured run (its fastest try). Fails when it timed out.
report_run() { # server N label
  local server=$1 n=$2 label=$3
  local out="$work/runs/$server-$n-$label"
  local wall user sys rss status requests conns triage srv_cpu
  read -r wall user sys rss status <"$out"
  read -r requests conns srv_cpu <"$out.counts"
  triage=$(sed -n 's/.*triaged events: //p' "$out.log" | tail -n 1)
  if [ "$status" = timeout ]; then
    triage="ended after ${timeout} s: $(grep -c 'wrote event' "$out.log" || true) of $n written"
  elif [ "$status" != 0 ]; then
    triage="exit status $status (see $out.log)"
  fi
  row "$server" "$n" "$label" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" \
    "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$srv_cpu" "$requests" "$conns" "$triage"
  [ "$status" != timeout ]
}

# One measured run: the fastest of -repeat tries (the empty run fills the
# calendar once), then its row.
measure_run() { # server N label url netrc server_pid stats_url
  local server=$1 n=$2 label=$3 url=$4 netrc=$5 server_pid=$6 stats_url=$7
  local try
  for try in $(seq 1 "$repeat"); do
    [ "$try" = 1 ] || [ "$label" != empty ] || break
    measure_try "$@" "$try"
    # A changed run is followed by one back to the feed as it was (itself a
    # 1 % change), so that the next try changes as much again.
    if [ "$label" = changed ] && [ "$try" -lt "$repeat" ]; then
      python3 "$tools" measure "$work/runs/$server-$n-changed.back" "$timeout" -- \
        "${run_ferrow[@]}" -ics "$work/feed-$n.ics" -caldav "$url" -netrc "$netrc" -cal Work
    fi
  done
  report_run "$server" "$n" "$label"
}

# The unchanged run and its baseline with their tries alternating (ferrow,
# curl, ferrow, ...), so that both meet the server in the same state: none of
# them changes the calendar. The baseline is written from the first try's log.
measure_unchanged_pair() { # server N url netrc server_pid stats_url
  local server=$1 n=$2 url=$3 netrc=$4 server_pid=$5 stats_url=$6
  local try
  for try in $(seq 1 "$repeat"); do
    measure_try "$server" "$n" unchanged "$url" "$netrc" "$server_pid" "$stats_url" "$try"
    if [ "$try" = 1 ]; then
      python3 "$tools" baseline "$work/$server-$n-baseline-unchanged.curl" "$n" "$url" "$netrc" \
        "$work/runs/$server-$n-unchanged.log" || return 1
    fi
    measure_try "$server" "$n" baseline-unchanged "$url" "$netrc" "$server_pid" "$stats_url" "$try"
  done
  report_run "$server" "$n" unchanged && report_run "$server" "$n" baseline-unchanged
}

# A run's raw-request baseline: its curl config, written from the log of the
# ferrow run it accompanies, then measured.
measure_baseline() { # server N label url netrc server_pid stats_url [changed]
  local server=$1 n=$2 label=$3 url=$4 netrc=$5 server_pid=$6 stats_url=$7
  python3 "$tools" baseline "$work/$server-$n-baseline-$label.curl" "$n" "$url" "$netrc" \
    "$work/runs/$server-$n-$label.log" ${8:-} &&
    measure_run "$server" "$n" "baseline-$label" "$url" "$netrc" "$server_pid" "$stats_url"
}

# The measured runs against one server at url (through a netrc written for
# its host and port): into the empty calendar, unchanged, 1 % changed, and
# the baselines of the last two; then the first-mirror pairs.
measure_both() { # server N url user password server_pid stats_url
  local server=$1 n=$2 url=$3 user=$4 password=$5 server_pid=$6 stats=$7
  local netrc="$tmp/$server.netrc" host=${3#http://}
  host=${host%%/*}
  printf 'machine %s login %s password %s\n' "$host" "$user" "$password" >"$netrc"
  chmod 600 "$netrc"
  if [ "$first_only" = 0 ]; then
    measure_run "$server" "$n" empty "$url" "$netrc" "$server_pid" "$stats" &&
      measure_unchanged_pair "$server" "$n" "$url" "$netrc" "$server_pid" "$stats" &&
      measure_run "$server" "$n" changed "$url" "$netrc" "$server_pid" "$stats" &&
      measure_baseline "$server" "$n" changed "$url" "$netrc" "$server_pid" "$stats" changed || true
    ratios+=("$server $n $(ratio "$server" "$n" unchanged) $(paired_ratio "$server" "$n") $(ratio "$server" "$n" changed)")
  fi
  measure_first_pairs "$server" "$n" "$url" "$netrc" "$server_pid" "$stats" || true
}

# Empties the calendar (not measured): a run of a feed without events that
# removes everything.
clear_calendar() { # url netrc
  "$ferrow" -ics "$work/feed-empty.ics" -caldav "$1" -netrc "$2" -cal Work -remove all -allow-empty -jobs 8 \
    -quiet >"$tmp/clear.log" 2>&1 || { cat "$tmp/clear.log" >&2; return 1; }
}

# The first mirror side by side with its sequential floor: -repeat rounds of
# (for each -jobs J: empty the calendar, ferrow -jobs J) then (empty it, the
# floor), each try kept; the floor's curl config is written from the first
# ferrow try's log.
measure_first_pairs() { # server N url netrc server_pid stats_url
  local server=$1 n=$2 url=$3 netrc=$4 server_pid=$5 stats=$6
  local try j
  for try in $(seq 1 "$repeat"); do
    for j in "${jobs_list[@]}"; do
      clear_calendar "$url" "$netrc" || return 1
      measure_try "$server" "$n" "first-j$j" "$url" "$netrc" "$server_pid" "$stats" "$try"
    done
    if [ "$try" = 1 ]; then
      python3 "$tools" baseline "$work/$server-$n-baseline-first.curl" "$n" "$url" "$netrc" \
        "$work/runs/$server-$n-first-j${jobs_list[0]}.log" first || return 1
    fi
    clear_calendar "$url" "$netrc" || return 1
    measure_try "$server" "$n" baseline-first "$url" "$netrc" "$server_pid" "$stats" "$try"
  done
  for j in "${jobs_list[@]}"; do report_run "$server" "$n" "first-j$j" || true; done
  report_run "$server" "$n" baseline-first || true
  local line="$server $n"
  for j in "${jobs_list[@]}"; do
    line+=" $(ratio_of "$work/runs/$server-$n-first-j$j" "$work/runs/$server-$n-baseline-first")"
    line+=" $(paired_of "$work/runs/$server-$n-first-j$j.walls" "$work/runs/$server-$n-baseline-first.walls")"
  done
  first_ratios+=("$line")
}

# ferrow's wall time over its baseline's for one run; "-" when either is missing.
ratio() { # server N label
  ratio_of "$work/runs/$1-$2-$3" "$work/runs/$1-$2-baseline-$3"
}
ratio_of() { # run base
  [ -s "$1" ] && [ -s "$2" ] || { echo -; return; }
  awk -v a="$(cut -d' ' -f1 "$1")" -v b="$(cut -d' ' -f1 "$2")" 'BEGIN { printf "%.2fx", a / b }'
}

# The median, over the tries of the unchanged run, of each try's wall time
# over that of the baseline try run right after it: on a shared machine
# whose speed drifts, a ratio of two runs side by side moves less than the
# ratio of two fastest runs taken minutes apart. "-" without tries.
paired_ratio() { # server N
  paired_of "$work/runs/$1-$2-unchanged.walls" "$work/runs/$1-$2-baseline-unchanged.walls"
}
paired_of() { # run.walls base.walls
  local run=$1 base=$2
  [ -s "$run" ] && [ -s "$base" ] || { echo -; return; }
  paste -d' ' "$run" "$base" | awk '$1 > 0 && $2 > 0 { print $1 / $2 }' | sort -g |
    awk '{ r[NR] = $1 } END { if (NR == 0) { print "-"; exit } m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2; printf "%.2fx", m }'
}
ratios=()
first_ratios=()

# The address ferrow is given for a server listening on port (with path):
# through the latency proxy when -rtt is set.
front() { # port path -> url
  local port=$1
  if [ "$rtt" != 0 ]; then
    local port_file="$tmp/latency-$1.port"
    rm -f "$port_file"
    python3 bench/latency_proxy.py "$port_file" "$1" "$rtt" &
    pids+=("$!")
    wait_for_file "$port_file"
    port=$(cat "$port_file")
  fi
  echo "http://127.0.0.1:$port$2"
}

stop_pids() {
  local pid
  for pid in "${pids[@]+"${pids[@]}"}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}

# A server of the lab (tests/servers/NAME.sh), behind the counting proxy and,
# with -rtt, the latency proxy.
run_lab() { # LABEL NAME N [VAR=VALUE...]: the environment of its start
  local label=$1 name=$2 n=$3 vars
  shift 3
  lab_name=$name
  lab_dir=$(mktemp -d "$tmp/$name-XXXXXX")
  vars=$(env "$@" "tests/servers/$name.sh" start "$lab_dir") || { echo "$label did not start" >&2; return 0; }
  eval "$vars"
  local port_file="$tmp/proxy.port"
  rm -f "$port_file"
  python3 "$tools" proxy "$port_file" "$DAV_PORT" &
  pids+=("$!")
  wait_for_file "$port_file"
  local port url
  port=$(cat "$port_file")
  front "$port" "${DAV_URL#http://$DAV_HOST}" >"$tmp/url"
  url=$(cat "$tmp/url")
  measure_both "$label" "$n" "$url" "$DAV_USER" "$DAV_PASSWORD" "dir:$lab_dir" "http://127.0.0.1:$port/_proxy/stats"
  stop_pids
  "tests/servers/$name.sh" stop "$lab_dir" >/dev/null 2>&1 || true
  lab_dir=
}
run_sabredav() { run_lab sabredav sabredav "$1"; }
# PHP's built-in server answers one request at a time unless it has workers.
run_sabredav-workers() { run_lab sabredav-workers sabredav "$1" PHP_CLI_SERVER_WORKERS=4; }
run_davical() { run_lab davical davical "$1"; }
run_cyrus() { run_lab cyrus cyrus "$1"; }

run_fake() { # N
  local n=$1 port_file="$tmp/fake.port"
  rm -f "$port_file"
  "$fake" -port-file "$port_file" Work >>"$work/runs/fake-server.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for_file "$port_file"
  local port
  port=$(cat "$port_file")
  local url
  front "$port" / >"$tmp/url"
  url=$(cat "$tmp/url")
  measure_both fake "$n" "$url" user secret "$pid" "http://127.0.0.1:$port/_fake/stats"
  stop_pids
}

run_radicale() { # N
  local n=$1 vars
  vars=$(tests/e2e/support/radicale.sh start -c Work)
  eval "$vars"
  radicale_dir=$RADICALE_DIR
  local port_file="$tmp/proxy.port"
  rm -f "$port_file"
  python3 "$tools" proxy "$port_file" "$RADICALE_PORT" &
  local proxy_pid=$!
  pids+=("$proxy_pid")
  wait_for_file "$port_file"
  local port
  port=$(cat "$port_file")
  local url
  front "$port" / >"$tmp/url"
  url=$(cat "$tmp/url")
  measure_both radicale "$n" "$url" "$RADICALE_USER" "$RADICALE_PASSWORD" "$RADICALE_PID" \
    "http://127.0.0.1:$port/_proxy/stats"
  stop_pids
  tests/e2e/support/radicale.sh stop "$radicale_dir"
  radicale_dir=
}

echo
echo "$header"
python3 "$tools" empty >"$work/feed-empty.ics"
for n in "${sizes[@]}"; do
  python3 "$tools" feed "$n" >"$work/feed-$n.ics"
  python3 "$tools" feed "$n" changed >"$work/feed-$n-changed.ics"
  for server in "${servers[@]}"; do
    "run_$server" "$n"
  done
done

echo
echo "wall time of ferrow over its raw-request baseline (targets: unchanged <= 1.2x, changed <= 1.3x):"
printf '%-9s %6s  %9s %9s %9s\n' server events unchanged "(paired)" changed
for line in "${ratios[@]+"${ratios[@]}"}"; do
  # shellcheck disable=SC2086
  printf '%-9s %6s  %9s %9s %9s\n' $line
done

if [ ${#first_ratios[@]} -gt 0 ]; then
  echo
  echo "first mirror, wall time of ferrow over its sequential floor (round trip ${rtt} ms):"
  heading=$(printf '%-16s %6s' server events)
  for j in "${jobs_list[@]}"; do heading+=$(printf ' %9s %9s' "-jobs $j" "(paired)"); done
  echo "$heading"
  for line in "${first_ratios[@]}"; do
    read -r -a cells <<<"$line"
    row_text=$(printf '%-16s %6s' "${cells[0]}" "${cells[1]}")
    for cell in "${cells[@]:2}"; do row_text+=$(printf ' %9s' "$cell"); done
    echo "$row_text"
  done
fi

echo
echo "ferrow $("$ferrow" -version 2>&1), $(nproc) CPUs; empty: into an empty calendar; unchanged: the same feed again;"
echo "changed: the feed with 1 % of its events changed; first-jJ: into an emptied calendar with -jobs J;"
echo "baseline-*: the same requests sent one by one by one curl process (baseline-first: the sequential floor)."
echo "Ratios of the fastest tries; (paired): the median over the unchanged run's tries of each try over the"
echo "baseline try right after it."
echo "cpu s and rss MB: the ferrow process; srv cpu s: the server process over the run;"
echo "requests and conns: HTTP requests and TCP connections the run made (Radicale's through a counting proxy;"
echo "Radicale's built-in server answers in HTTP/1.0 and closes each connection after one response)."
