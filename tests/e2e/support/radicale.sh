#!/usr/bin/env bash
# A throwaway Radicale CalDAV server on a free loopback port, for the demo,
# the benchmarks and shell-driven tests.
#
#   eval "$(tests/e2e/support/radicale.sh start -c Work -c Home)"
#   ... use $RADICALE_URL, $RADICALE_NETRC, $RADICALE_USER, $RADICALE_PASSWORD ...
#   tests/e2e/support/radicale.sh stop "$RADICALE_DIR"
#
# start [-u USER] [-p PASSWORD] [-c DISPLAY_NAME]...
#   Makes a temporary directory (config, plain htpasswd file, storage, log,
#   netrc), creates one calendar per -c under the user's principal (collection
#   name: the display name in lower case, other bytes than letters and digits
#   as "-"), starts radicale in the background, waits at most 20 s for the port
#   and prints shell assignments: RADICALE_URL RADICALE_HOST RADICALE_PORT
#   RADICALE_PID RADICALE_DIR RADICALE_USER RADICALE_PASSWORD RADICALE_NETRC.
#   Exits 77 when radicale is not installed, 1 when it fails to start.
# stop DIR
#   Stops the server started with that directory (by the PID it recorded)
#   and removes the directory.
set -euo pipefail

find_python() {
  local c
  for c in "${FERROW_RADICALE_PYTHON:-}" /usr/bin/python3 python3; do
    [ -n "$c" ] || continue
    if "$c" -c 'import radicale' >/dev/null 2>&1; then
      echo "$c"
      return 0
    fi
  done
  return 1
}

slug() {
  local s
  s=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]' | LC_ALL=C sed 's/[^a-z0-9]/-/g')
  printf '%s' "${s:-calendar}"
}

json_escape() {
  printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'
}

stop() {
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  if [ -f "$dir/pid" ]; then
    local pid i
    pid=$(cat "$dir/pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for i in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$dir"
}

start() {
  local user=alice password=secret calendars=() opt
  OPTIND=1
  while getopts "u:p:c:" opt; do
    case $opt in
      u) user=$OPTARG ;;
      p) password=$OPTARG ;;
      c) calendars+=("$OPTARG") ;;
      *) echo "usage: $0 start [-u USER] [-p PASSWORD] [-c DISPLAY_NAME]..." >&2; exit 2 ;;
    esac
  done

  local python
  if ! python=$(find_python); then
    echo "radicale is not installed (python3 -m radicale not importable)" >&2
    exit 77
  fi

  local attempt
  for attempt in 1 2 3; do
    local dir port
    dir=$(mktemp -d "${TMPDIR:-/tmp}/ferrow-radicale-XXXXXX")
    port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
    printf '%s:%s\n' "$user" "$password" >"$dir/users"
    cat >"$dir/config" <<CONFIG
[server]
hosts = 127.0.0.1:$port
[auth]
type = htpasswd
htpasswd_filename = $dir/users
htpasswd_encryption = plain
delay = 0
[rights]
type = owner_only
[storage]
filesystem_folder = $dir/collections
[web]
type = none
[logging]
level = warning
mask_passwords = True
CONFIG
    local home="$dir/collections/collection-root/$user" name
    mkdir -p "$home"
    for name in "${calendars[@]+"${calendars[@]}"}"; do
      mkdir -p "$home/$(slug "$name")"
      printf '{"tag": "VCALENDAR", "D:displayname": "%s"}' "$(json_escape "$name")" \
        >"$home/$(slug "$name")/.Radicale.props"
    done
    printf 'machine 127.0.0.1:%s login %s password %s\n' "$port" "$user" "$password" >"$dir/netrc"
    chmod 600 "$dir/netrc" "$dir/users"

    setsid "$python" -m radicale --config "$dir/config" </dev/null >>"$dir/radicale.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pid"

    local i up=0
    for i in $(seq 1 200); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then up=1; break; fi
      sleep 0.1
    done
    if [ $up -eq 1 ]; then
      cat <<VARS
RADICALE_URL=http://127.0.0.1:$port/
RADICALE_HOST=127.0.0.1:$port
RADICALE_PORT=$port
RADICALE_PID=$pid
RADICALE_DIR=$dir
RADICALE_USER=$(printf '%q' "$user")
RADICALE_PASSWORD=$(printf '%q' "$password")
RADICALE_NETRC=$dir/netrc
VARS
      return 0
    fi
    echo "radicale did not start (attempt $attempt):" >&2
    cat "$dir/radicale.log" >&2 || true
    stop "$dir"
  done
  exit 1
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start [-u USER] [-p PASSWORD] [-c DISPLAY_NAME]... | stop DIR" >&2; exit 2 ;;
esac
