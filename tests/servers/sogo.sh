#!/usr/bin/env bash
# SOGo's sogod speaking HTTP itself (no Apache), with memcached and a
# PostgreSQL cluster (TCP on another free loopback port), all in DIR. Its
# settings are given on sogod's command line, which wins over the package's
# /etc/sogo/sogo.conf; alice sits in an SQL user table with a plain password.
# URL /SOGo/dav/; calendars /SOGo/dav/alice/Calendar/work/ and .../home/
# (made by MKCALENDAR, named by PROPPATCH) beside SOGo's own "personal".
# See lib.sh for the contract.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

server_packages=(sogo memcached postgresql python3 curl)
server_wait=90

server_launch() {
  local port=$1 db_port cache_port
  DAV_URL=http://$DAV_HOST/SOGo/dav/
  DAV_CAL_WORK=/SOGo/dav/$DAV_USER/Calendar/work/
  DAV_CAL_HOME=/SOGo/dav/$DAV_USER/Calendar/home/
  db_port=$(free_port)
  cache_port=$(free_port)
  postgres_start "$db_port" || return 1
  as_db_user psql -qXAt -v ON_ERROR_STOP=1 -d postgres >>"$DAV_DIR/sogo-db.log" 2>&1 <<SQL || { fail "cannot make the SOGo database"; return 1; }
CREATE ROLE sogo LOGIN;
CREATE DATABASE sogo OWNER sogo;
\\connect sogo sogo
CREATE TABLE sogo_users (c_uid varchar(64) PRIMARY KEY, c_name varchar(64), c_password varchar(128),
                         c_cn varchar(128), mail varchar(128));
INSERT INTO sogo_users VALUES ('$DAV_USER', '$DAV_USER', '$DAV_PASSWORD', '$DAV_USER', '$DAV_USER@example.net');
SQL

  local run_as=() cache_as=()
  rm -rf "$DAV_DIR/sogo-home"
  mkdir -p "$DAV_DIR/sogo-home"
  if [ "$(id -u)" -eq 0 ]; then
    chown sogo: "$DAV_DIR/sogo-home"
    run_as=(setpriv --reuid=sogo --regid=sogo --init-groups --)
    cache_as=(-u memcache)
  fi
  spawn memcached memcached -l 127.0.0.1 -p "$cache_port" -U 0 "${cache_as[@]}"
  local db="postgresql://sogo@127.0.0.1:$db_port/sogo"
  spawn sogo "${run_as[@]}" env HOME="$DAV_DIR/sogo-home" /usr/sbin/sogod -WONoDetach YES \
    -WOPort "127.0.0.1:$port" -WOWorkersCount 1 -WOLogFile - -WOPidFile "$DAV_DIR/sogo-home/sogod.pidfile" \
    -SOGoProfileURL "$db/sogo_user_profile" -OCSFolderInfoURL "$db/sogo_folder_info" \
    -OCSSessionsFolderURL "$db/sogo_sessions_folder" -OCSEMailAlarmsFolderURL "$db/sogo_alarms_folder" \
    -SOGoMemcachedHost "127.0.0.1:$cache_port" -SOGoTimeZone UTC -SOGoAppointmentSendEMailNotifications NO \
    -SOGoUserSources "({type = sql; id = users; viewURL = \"$db/sogo_users\"; canAuthenticate = YES;
                        isAddressBook = NO; userPasswordAlgorithm = plain;})"
}

server_ready() {
  case $(http_status PROPFIND "/SOGo/dav/$DAV_USER/" -H 'Depth: 0') in 207) return 0 ;; esac
  return 1
}

# SOGo keeps no display name from MKCALENDAR: set it again by PROPPATCH.
proppatch_name() {
  local status
  status=$(http_status PROPPATCH "$1" -H 'Content-Type: application/xml; charset=utf-8' --data-binary \
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:displayname>$2</D:displayname></D:prop></D:set></D:propertyupdate>")
  case $status in 2??) return 0 ;; esac
  fail "PROPPATCH $1: $status"
}

server_setup() {
  mkcalendar "$DAV_CAL_WORK" Work && proppatch_name "$DAV_CAL_WORK" Work &&
    mkcalendar "$DAV_CAL_HOME" Home && proppatch_name "$DAV_CAL_HOME" Home
}

server_main "$@"
