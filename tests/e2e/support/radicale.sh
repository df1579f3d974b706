#!/usr/bin/env bash
# A throwaway Radicale CalDAV server on a free loopback port, for the demo,
# the benchmarks and shell-driven tests: tests/servers/radicale.sh in a
# temporary directory, with its assignments also under the names below.
#
#   eval "$(tests/e2e/support/radicale.sh start -c Work -c Home)"
#   ... use $RADICALE_URL, $RADICALE_NETRC, $RADICALE_USER, $RADICALE_PASSWORD ...
#   tests/e2e/support/radicale.sh stop "$RADICALE_DIR"
#
# start [-c DISPLAY_NAME]...
#   Makes a temporary directory, starts the server there with the calendars
#   "Work" and "Home" and one more per -c (collection name: the display name
#   in lower case, other bytes than letters and digits as "-"), and prints
#   the DAV_* assignments of tests/servers/lib.sh and RADICALE_URL
#   RADICALE_HOST RADICALE_PORT RADICALE_PID RADICALE_DIR RADICALE_USER
#   RADICALE_PASSWORD RADICALE_NETRC. Exits 77 when radicale cannot be had,
#   1 when it fails to start.
# stop DIR
#   Stops the server started with that directory and removes the directory.
set -euo pipefail
script=$(cd "$(dirname "$0")/../../servers" && pwd)/radicale.sh

start() {
  local calendars=() opt
  OPTIND=1
  while getopts "c:" opt; do
    case $opt in
      c) calendars+=("$OPTARG") ;;
      *) echo "usage: $0 start [-c DISPLAY_NAME]..." >&2; exit 2 ;;
    esac
  done
  local dir vars rc=0
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ferrow-radicale-XXXXXX")
  vars=$("$script" start "$dir" "${calendars[@]+"${calendars[@]}"}") || rc=$?
  if [ $rc -ne 0 ]; then
    rm -rf "$dir"
    exit $rc
  fi
  eval "$vars"
  printf '%s\n' "$vars"
  printf 'RADICALE_%s=%q\n' URL "$DAV_URL" HOST "$DAV_HOST" PORT "$DAV_PORT" PID "$(cat "$dir/radicale.pid")" \
    DIR "$DAV_DIR" USER "$DAV_USER" PASSWORD "$DAV_PASSWORD" NETRC "$DAV_NETRC"
}

stop() {
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  "$script" stop "$dir"
  rm -rf "$dir"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start [-c DISPLAY_NAME]... | stop DIR" >&2; exit 2 ;;
esac
