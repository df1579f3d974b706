#!/usr/bin/env bash
# SabreDAV 1.8 (sabredav/server.php) on PHP's built-in web server with a PDO
# SQLite store in DIR; principal /principals/alice/, calendars under
# /calendars/alice/. PHP errors go to DIR/php.log, never into an answer.
# See lib.sh for the contract.
#
#   sabredav.sh start --digest DIR   logins by Digest only (MD5, qop auth,
#     realm "BaikalDAV"), as Baïkal ships; DAV_AUTH=digest is printed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

server_packages=(php-cli php-sqlite3 php-sabre-dav php-sabre-vobject python3 curl)

server_launch() {
  DAV_CAL_WORK=/calendars/$DAV_USER/work/
  DAV_CAL_HOME=/calendars/$DAV_USER/home/
  export FERROW_SABREDAV_DB=$DAV_DIR/dav.sqlite FERROW_SABREDAV_USER=$DAV_USER \
    FERROW_SABREDAV_PASSWORD=$DAV_PASSWORD FERROW_SABREDAV_AUTH=$DAV_AUTH
  local php=(php -d display_errors=0 -d log_errors=1 -d "error_log=$DAV_DIR/php.log"
             -d include_path=.:/usr/share/php)
  rm -f "$FERROW_SABREDAV_DB"
  "${php[@]}" "$servers_root/sabredav/server.php" init >>"$DAV_DIR/php.log" 2>&1 || {
    fail "cannot create the SabreDAV store"
    return 1
  }
  spawn sabredav "${php[@]}" -S "127.0.0.1:$1" "$servers_root/sabredav/server.php"
}

if [ "${1:-}" = start ] && [ "${2:-}" = --digest ]; then
  DAV_AUTH=digest
  set -- "$1" "${@:3}"
fi

server_main "$@"
