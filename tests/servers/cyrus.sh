#!/usr/bin/env bash
# Cyrus IMAP's CalDAV (httpd under its master process) with its own
# imapd.conf and cyrus.conf in DIR, all its databases and spools there too,
# and alice in a SASL database in DIR. Her account is made at her first
# IMAP login (imapd listens on another free loopback port); the calendars by MKCALENDAR under /dav/calendars/user/alice/. The
# URL for -caldav is the root: PROPFIND on /dav itself answers 405.
# Cyrus schedules on its own (caldav_allowscheduling is on by default): an
# event stored in alice's calendar that she organises is delivered to each
# attendee who is a user here, into the scheduling inbox, so the script makes
# bob too and prints DAV_OTHER_*. Addresses are mailto:USER@internal, the
# default domain.
# See lib.sh for the contract.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

server_packages=(cyrus-imapd cyrus-caldav cyrus-admin sasl2-bin libsasl2-modules python3 curl)

other_user=bob

server_launch() {
  local port=$1 bin=/usr/lib/cyrus/bin
  imap_port=$(free_port)
  DAV_CAL_WORK=/dav/calendars/user/$DAV_USER/work/
  DAV_CAL_HOME=/dav/calendars/user/$DAV_USER/home/
  rm -rf "$DAV_DIR/cyrus"
  mkdir -p "$DAV_DIR/cyrus/lib" "$DAV_DIR/cyrus/spool" "$DAV_DIR/cyrus/run" "$DAV_DIR/cyrus/tmp"
  local conf=$DAV_DIR/cyrus/imapd.conf
  cat >"$conf" <<CONF
configdirectory: $DAV_DIR/cyrus/lib
partition-default: $DAV_DIR/cyrus/spool
temp_path: $DAV_DIR/cyrus/tmp
proc_path: $DAV_DIR/cyrus/run/proc
mboxname_lockpath: $DAV_DIR/cyrus/run/lock
lmtpsocket: $DAV_DIR/cyrus/run/lmtp
idlesocket: $DAV_DIR/cyrus/run/idle
notifysocket: $DAV_DIR/cyrus/run/notify
servername: 127.0.0.1
admins: cyrus
unixhierarchysep: yes
altnamespace: yes
virtdomains: no
allowplaintext: yes
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: $DAV_DIR/cyrus/sasldb2
sasl_mech_list: PLAIN
httpmodules: caldav
httpallowcompress: no
autocreate_quota: 0
syslog_prefix: ferrow-cyrus
CONF
  cat >"$DAV_DIR/cyrus/cyrus.conf" <<CONF
START {
  recover cmd="$bin/ctl_cyrusdb -C $conf -r"
}
SERVICES {
  http cmd="$bin/httpd -C $conf" listen="127.0.0.1:$port" prefork=1
  imap cmd="$bin/imapd -C $conf" listen="127.0.0.1:$imap_port" prefork=0
}
EVENTS {
}
DAEMON {
}
CONF
  local user
  for user in "$DAV_USER" "$other_user"; do
    printf '%s' "$DAV_PASSWORD" | saslpasswd2 -f "$DAV_DIR/cyrus/sasldb2" -p -c -u 127.0.0.1 "$user"
    printf '%s' "$DAV_PASSWORD" | saslpasswd2 -f "$DAV_DIR/cyrus/sasldb2" -p -c "$user"
  done
  if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$DAV_DIR"
    chown -R cyrus:mail "$DAV_DIR/cyrus"
  fi
  spawn cyrus "$bin/master" -C "$conf" -M "$DAV_DIR/cyrus/cyrus.conf" -p "$DAV_DIR/cyrus/run/master.pidfile" -D
}

# The root answers without credentials (with them, 500 until her account exists).
server_ready() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X PROPFIND -H 'Depth: 0' "$DAV_URL")" = 207 ]
}

server_setup() {
  # httpd serves only existing accounts; an IMAP login makes each (autocreate).
  python3 - "$imap_port" "$DAV_PASSWORD" "$DAV_USER" "$other_user" <<'PY' || { fail "IMAP login failed"; return 1; }
import imaplib, sys
for user in sys.argv[3:]:
    m = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]), timeout=10)
    m.login(user, sys.argv[2])
    m.logout()
PY
  DAV_ADDRESS=mailto:$DAV_USER@internal
  DAV_OTHER_USER=$other_user
  DAV_OTHER_ADDRESS=mailto:$other_user@internal
  DAV_OTHER_INBOX=/dav/calendars/user/$other_user/Inbox/
  local i
  for i in $(seq 1 25); do
    case $(http_status PROPFIND "/dav/calendars/user/$DAV_USER/" -H 'Depth: 0') in 207) break ;; esac
    sleep 0.2
  done
  mkcalendar "$DAV_CAL_WORK" Work && mkcalendar "$DAV_CAL_HOME" Home || return 1
  # His first request makes his calendar home and scheduling inbox.
  for i in $(seq 1 25); do
    case $(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -u "$other_user:$DAV_PASSWORD" -X PROPFIND \
             -H 'Depth: 0' "http://$DAV_HOST/dav/calendars/user/$other_user/Inbox/" 2>/dev/null || true) in
      207) return 0 ;;
    esac
    sleep 0.2
  done
  fail "no scheduling inbox for $other_user"
}

server_main "$@"
