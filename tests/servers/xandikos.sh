#!/usr/bin/env bash
# Xandikos serving a git-backed store in DIR. It has no authentication of its
# own: any user and password are let in. The principal /alice/ is made by
# --autocreate; the two calendars by MKCALENDAR under /alice/calendars/.
# See lib.sh for the contract.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

server_packages=(xandikos python3 curl)

server_launch() {
  DAV_CAL_WORK=/$DAV_USER/calendars/work/
  DAV_CAL_HOME=/$DAV_USER/calendars/home/
  rm -rf "$DAV_DIR/store"
  spawn xandikos xandikos -d "$DAV_DIR/store" --autocreate --current-user-principal "/$DAV_USER/" \
    -l 127.0.0.1 -p "$1"
}

server_setup() {
  mkcalendar "$DAV_CAL_WORK" Work && mkcalendar "$DAV_CAL_HOME" Home
}

server_main "$@"
