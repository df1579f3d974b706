#!/usr/bin/env bash
# Radicale with a plain htpasswd file and its collections in DIR; the
# calendars are folders made before it starts (collection name: the display
# name in lower case, other bytes than letters and digits as "-").
#   start DIR [DISPLAY_NAME...]   (more calendars besides "Work" and "Home")
# See lib.sh for the contract.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

server_packages=(radicale python3 curl)
# The interpreter that has the radicale module (not some other python3 first on PATH).
python=${FERROW_RADICALE_PYTHON:-/usr/bin/python3}

slug() {
  local s
  s=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]' | LC_ALL=C sed 's/[^a-z0-9]/-/g')
  printf '%s' "${s:-calendar}"
}

server_launch() {
  local port=$1 name home="$DAV_DIR/collections/collection-root/$DAV_USER"
  printf '%s:%s\n' "$DAV_USER" "$DAV_PASSWORD" >"$DAV_DIR/users"
  chmod 600 "$DAV_DIR/users"
  cat >"$DAV_DIR/config" <<CONFIG
[server]
hosts = 127.0.0.1:$port
[auth]
type = htpasswd
htpasswd_filename = $DAV_DIR/users
htpasswd_encryption = plain
delay = 0
[rights]
type = owner_only
[storage]
filesystem_folder = $DAV_DIR/collections
[web]
type = none
[logging]
level = warning
mask_passwords = True
CONFIG
  for name in Work Home "${extra_calendars[@]+"${extra_calendars[@]}"}"; do
    mkdir -p "$home/$(slug "$name")"
    printf '{"tag": "VCALENDAR", "D:displayname": "%s"}' "$(printf '%s' "$name" | sed 's/\\/\\\\/g; s/"/\\"/g')" \
      >"$home/$(slug "$name")/.Radicale.props"
  done
  DAV_CAL_WORK=/$DAV_USER/work/
  DAV_CAL_HOME=/$DAV_USER/home/
  spawn radicale "$python" -m radicale --config "$DAV_DIR/config"
}

server_main "$@"
