# Shared part of the CalDAV server start scripts (tests/servers/NAME.sh);
# sourced, not run. Every script follows one contract:
#
#   tests/servers/NAME.sh start DIR   installs the server's Debian packages when
#     missing, starts it on a free loopback port with all its state in DIR (a
#     scratch folder the script owns), with user alice and two calendars whose
#     display names are "Work" and "Home", waits (bounded) until it answers and
#     prints shell assignments:
#       DAV_URL       what to give ferrow's -caldav
#       DAV_HOST      127.0.0.1:PORT, DAV_PORT PORT
#       DAV_NETRC     a netrc file in DIR for DAV_HOST
#       DAV_USER, DAV_PASSWORD, DAV_DIR
#       DAV_CAL_WORK, DAV_CAL_HOME  absolute paths of the two calendars, ending in "/"
#       DAV_AUTH      the login scheme the server asks for: basic (or digest)
#       DAV_ADDRESS   alice's calendar user address (default mailto:alice@example.net,
#                     the mail address the scripts give her where a server keeps one)
#       DAV_OTHER_USER, DAV_OTHER_ADDRESS, DAV_OTHER_INBOX  where the server
#                     schedules on its own (RFC 6638 implicit scheduling): a
#                     second user, bob (password DAV_PASSWORD), his calendar
#                     user address and the path of his scheduling inbox, into
#                     which the server delivers invitations from alice; not
#                     printed otherwise
#     Exit status 77 when the server cannot be had on this machine (its
#     packages cannot be installed), 1 when it fails to start.
#   tests/servers/NAME.sh stop DIR    stops exactly the processes that start
#     launched: the process group of every DIR/*.pid.
#
# A script defines server_packages (array), server_launch PORT (prepares DIR,
# starts its processes with spawn, sets the variables below) and optionally
# server_ready (true once it answers; default: any HTTP answer at DAV_URL) and
# server_setup (runs once it answers, e.g. to create the calendars), then
# calls server_main "$@".
#
# A script may take more display names after DIR (extra_calendars) and
# create those calendars too.
#
# Settable by a script: DAV_URL DAV_CAL_WORK DAV_CAL_HOME; server_wait (the
# seconds to wait for an answer, default 30).

DAV_USER=alice
DAV_AUTH=${DAV_AUTH:-basic}
DAV_PASSWORD=secret
DAV_ADDRESS=
DAV_OTHER_USER=
DAV_OTHER_ADDRESS=
DAV_OTHER_INBOX=
server_wait=30
servers_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "$(basename "$0"): $*" >&2
  return 1
}

# True when the Debian package is installed.
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -Eq "install ok (installed|triggers-pending|triggers-awaited)"
}

# Installs those of the given Debian packages that are missing, one apt-get
# at a time across scripts (apt-get update first when one is unknown), with
# every service they would start or enable at boot switched off. Fails when
# they cannot be had.
install_packages() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || { fail "missing packages ${missing[*]} and no root to install them"; return 1; }
    sudo=(sudo -n)
  fi
  echo "installing: ${missing[*]}" >&2
  (
    flock -w 900 9 || exit 1
    for p in "${missing[@]}"; do
      if ! apt-cache show "$p" >/dev/null 2>&1; then
        "${sudo[@]}" apt-get update -q >&2 || true
        break
      fi
    done
    # invoke-rc.d asks policy-rc.d whether to start a service: say no for the
    # length of this install when nothing says so yet.
    local policy=/usr/sbin/policy-rc.d own_policy=0 rc=0
    if [ ! -e $policy ]; then
      printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee $policy >/dev/null
      "${sudo[@]}" chmod 755 $policy
      own_policy=1
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}" >&2 || rc=$?
    [ $own_policy -eq 0 ] || "${sudo[@]}" rm -f $policy
    [ $rc -eq 0 ] || exit 1
    # Nothing of theirs may start at boot.
    local unit
    for unit in $(dpkg -L "${missing[@]}" 2>/dev/null |
                  grep -E '^/(usr/)?lib/systemd/system/[^/@]+\.(service|socket|timer)$' | xargs -r -n1 basename); do
      "${sudo[@]}" systemctl disable --quiet "$unit" >/dev/null 2>&1 || true
    done
    for unit in $(dpkg -L "${missing[@]}" 2>/dev/null | grep -E '^/etc/init\.d/[^/]+$' | xargs -r -n1 basename); do
      "${sudo[@]}" update-rc.d "$unit" disable >/dev/null 2>&1 || true
    done
  ) 9>"${TMPDIR:-/tmp}/ferrow-servers-apt.lock"
}

# Installs server_packages when missing; exits 77 when they cannot be had.
ensure_packages() {
  install_packages "${server_packages[@]}" || exit 77
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# spawn NAME COMMAND...: runs COMMAND in a new session (its own process group)
# with output appended to DIR/NAME.log, and records its PID in DIR/NAME.pid.
spawn() {
  local name=$1
  shift
  setsid bash -c 'echo $$ >"$0"; exec "$@"' "$DAV_DIR/$name.pid" "$@" \
    </dev/null >>"$DAV_DIR/$name.log" 2>&1 &
  local i
  for i in $(seq 1 50); do
    [ -s "$DAV_DIR/$name.pid" ] && return 0
    sleep 0.1
  done
  fail "$name did not start"
}

# True while a process of the group recorded in that PID file lives (a zombie
# does not count: nobody may be left to reap it).
group_alive() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] || return 1
  kill -0 -- "-$pid" 2>/dev/null || return 1
  ps -e -o pgid=,stat= | awk -v g="$pid" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# Stops the process group of every DIR/*.pid: SIGTERM, then SIGKILL after 10 s.
stop_groups() {
  local dir=$1 f pid i
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  for f in "$dir"/*.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f" 2>/dev/null) || continue
    case $pid in '' | *[!0-9]*) continue ;; esac
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for f in "$dir"/*.pid; do
    [ -e "$f" ] || continue
    for i in $(seq 1 100); do
      group_alive "$f" || break
      sleep 0.1
    done
    pid=$(cat "$f" 2>/dev/null) || continue
    group_alive "$f" && kill -KILL -- "-$pid" 2>/dev/null || true
    rm -f "$f"
  done
}

# The HTTP status of a request (000 when nothing answers), bounded to 5 s.
# http_status METHOD PATH [curl options...]
http_status() {
  local method=$1 path=$2
  shift 2
  local scheme=--basic
  [ "$DAV_AUTH" = digest ] && scheme=--digest
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$scheme" -u "$DAV_USER:$DAV_PASSWORD" \
    -X "$method" "$@" "http://$DAV_HOST$path" 2>/dev/null || true
}

# True while every process group started in DIR lives.
all_alive() {
  local f
  for f in "$DAV_DIR"/*.pid; do
    [ -e "$f" ] || continue
    group_alive "$f" || { fail "$(basename "$f" .pid) exited"; return 1; }
  done
}

default_ready() {
  [ "$(http_status PROPFIND "$(url_path "$DAV_URL")" -H 'Depth: 0')" != 000 ]
}

url_path() {
  local rest=${1#*://}
  printf '/%s' "${rest#*/}"
}

# Creates a calendar with MKCALENDAR and its display name.
mkcalendar() {
  local path=$1 name=$2 status
  status=$(http_status MKCALENDAR "$path" -H 'Content-Type: application/xml; charset=utf-8' --data-binary \
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>
<D:displayname>$name</D:displayname></D:prop></D:set></C:mkcalendar>")
  case $status in 2??) return 0 ;; esac
  fail "MKCALENDAR $path: $status"
}

print_vars() {
  printf 'DAV_URL=%q\nDAV_HOST=%q\nDAV_PORT=%q\nDAV_NETRC=%q\nDAV_USER=%q\nDAV_PASSWORD=%q\nDAV_DIR=%q\nDAV_CAL_WORK=%q\nDAV_CAL_HOME=%q\nDAV_AUTH=%q\n' \
    "$DAV_URL" "$DAV_HOST" "$DAV_PORT" "$DAV_NETRC" "$DAV_USER" "$DAV_PASSWORD" "$DAV_DIR" \
    "$DAV_CAL_WORK" "$DAV_CAL_HOME" "$DAV_AUTH"
  printf 'DAV_ADDRESS=%q\n' "${DAV_ADDRESS:-mailto:$DAV_USER@example.net}"
  # (%q writes an empty value as '', which would read as a value.)
  [ -z "$DAV_OTHER_USER" ] ||
    printf 'DAV_OTHER_USER=%q\nDAV_OTHER_ADDRESS=%q\nDAV_OTHER_INBOX=%q\n' \
      "$DAV_OTHER_USER" "$DAV_OTHER_ADDRESS" "$DAV_OTHER_INBOX"
}

server_start() {
  [ -n "${1:-}" ] || { echo "usage: $0 start DIR" >&2; exit 2; }
  extra_calendars=("${@:2}")
  ensure_packages
  mkdir -p "$1"
  DAV_DIR=$(cd "$1" && pwd)
  local attempt log
  # A port found free may be taken before the server binds it: try thrice.
  for attempt in 1 2 3; do
    stop_groups "$DAV_DIR"
    DAV_PORT=$(free_port)
    DAV_HOST=127.0.0.1:$DAV_PORT
    DAV_URL=http://$DAV_HOST/
    DAV_NETRC=$DAV_DIR/netrc
    printf 'machine %s login %s password %s\n' "$DAV_HOST" "$DAV_USER" "$DAV_PASSWORD" >"$DAV_NETRC"
    chmod 600 "$DAV_NETRC"
    if server_launch "$DAV_PORT"; then
      local ready=0 deadline=$((SECONDS + server_wait))
      while [ $SECONDS -lt $deadline ]; do
        all_alive || break
        if declare -F server_ready >/dev/null; then server_ready && { ready=1; break; }
        else default_ready && { ready=1; break; }; fi
        sleep 0.2
      done
      if [ $ready -eq 1 ]; then
        if ! declare -F server_setup >/dev/null || server_setup; then
          print_vars
          return 0
        fi
      else
        echo "$(basename "$0"): no answer at $DAV_URL (attempt $attempt, waited at most ${server_wait} s)" >&2
      fi
    fi
    for log in "$DAV_DIR"/*.log; do
      [ -e "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
    done
  done
  stop_groups "$DAV_DIR"
  exit 1
}

server_main() {
  case "${1:-}" in
    start) shift; server_start "$@" ;;
    stop) stop_groups "${2:-}" ;;
    *) echo "usage: $0 start DIR | stop DIR" >&2; exit 2 ;;
  esac
}

# --- PostgreSQL for the servers that keep their data in it ---

# as_db_user COMMAND...: runs COMMAND as the unprivileged "postgres" user when
# this script runs as root (PostgreSQL refuses to run as root), else as is.
as_db_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=postgres --regid=postgres --init-groups --reset-env -- \
      env PATH="$pg_bin:/usr/bin:/bin" PGHOST="$DAV_DIR/pgsock" PGPORT="$pg_port" "$@"
  else
    env PATH="$pg_bin:$PATH" PGHOST="$DAV_DIR/pgsock" PGPORT="$pg_port" "$@"
  fi
}

# postgres_start [TCP_PORT]: starts a new PostgreSQL cluster in DIR/pg (trust
# authentication, Unix socket in DIR/pgsock, TCP on 127.0.0.1:TCP_PORT only
# when given) as the process group "postgres", and waits until it accepts
# connections. The superuser is "postgres"; pg_port is the port.
pg_port=5432
postgres_start() {
  local listen=
  if [ -n "${1:-}" ]; then
    pg_port=$1
    listen=127.0.0.1
  fi
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -x "$pg_bin/initdb" ] || { fail "no PostgreSQL under /usr/lib/postgresql"; return 1; }
  chmod 755 "$DAV_DIR"
  rm -rf "$DAV_DIR/pg" "$DAV_DIR/pgsock"
  mkdir -p "$DAV_DIR/pg" "$DAV_DIR/pgsock"
  [ "$(id -u)" -ne 0 ] || chown postgres: "$DAV_DIR/pg" "$DAV_DIR/pgsock"
  as_db_user initdb -D "$DAV_DIR/pg/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 \
    >>"$DAV_DIR/initdb.log" 2>&1 || { fail "initdb failed"; return 1; }
  if [ "$(id -u)" -eq 0 ]; then
    spawn postgres setpriv --reuid=postgres --regid=postgres --init-groups -- \
      "$pg_bin/postgres" -D "$DAV_DIR/pg/data" -k "$DAV_DIR/pgsock" -p "$pg_port" \
      -c listen_addresses="$listen" -c fsync=off
  else
    spawn postgres "$pg_bin/postgres" -D "$DAV_DIR/pg/data" -k "$DAV_DIR/pgsock" -p "$pg_port" \
      -c listen_addresses="$listen" -c fsync=off
  fi
  local i
  for i in $(seq 1 150); do
    as_db_user pg_isready -q && return 0
    group_alive "$DAV_DIR/postgres.pid" || break
    sleep 0.2
  done
  fail "PostgreSQL did not accept connections"
}
