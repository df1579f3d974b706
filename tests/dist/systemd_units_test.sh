#!/usr/bin/env bash
# The systemd templates carry their sandbox and pass systemd-analyze verify
# (run against copies whose ExecStart names the built binary).
#   systemd_units_test.sh UNIT_DIR MAN_ROOT FERROW_BINARY
set -uo pipefail
. "$(dirname "$0")/lib.sh"
units=$1 manroot=$2 ferrow=$3
service=$units/ferrow@.service timer=$units/ferrow@.timer

required=(
  "Type=oneshot"
  "ExecStart=* -config */ferrow/%i.conf -netrc %d/netrc"
  "LoadCredential=netrc:*/ferrow/%i.netrc"
  "TimeoutStartSec=*"
  "DynamicUser=yes"
  "ProtectSystem=strict"
  "ProtectHome=yes"
  "PrivateTmp=yes"
  "NoNewPrivileges=yes"
  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"
  "CapabilityBoundingSet="
  "Environment=GLIBC_TUNABLES=*glibc.malloc.hugetlb=1*"
)
for line in "${required[@]}"; do
  found=0
  while IFS= read -r have; do
    # shellcheck disable=SC2053  # the table holds glob patterns
    [[ $have == $line ]] && found=1
  done <"$service"
  [ "$found" -eq 1 ] || fail "ferrow@.service lacks $line"
done
grep -qx "OnCalendar=.*" "$timer" || fail "ferrow@.timer has no OnCalendar="
grep -qx "WantedBy=timers.target" "$timer" || fail "ferrow@.timer is not wanted by timers.target"

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze not installed: verify skipped" >&2
  finish
  exit 0
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=$ferrow|" "$service" >"$copy/ferrow@.service"
cp "$timer" "$copy/ferrow@.timer"
out=$(cd "$copy" && MANPATH=$manroot systemd-analyze verify ./ferrow@.service ./ferrow@.timer 2>&1) ||
  fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify warned: $out"
finish
