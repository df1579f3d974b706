#!/usr/bin/env bash
# Builds the Debian package with scripts/package, checks its control data and
# contents with dpkg-deb and lintian (no error, no warning), packs it again
# from the same build configured for the default prefix (/usr/local) and
# checks that it is still a package under /usr, runs the binary from the
# unpacked package, and,
# when run as root on a machine without ferrow installed, installs it with
# apt, uses it and purges it again.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
. "$(dirname "$0")/lib.sh"
source_dir=$1 build=$2 version=$3

log=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$log" "$scratch"' EXIT
if ! "$source_dir/scripts/package" "$build" >"$log" 2>&1; then
  cat "$log" >&2
  echo "FAIL: scripts/package" >&2
  exit 1
fi
deb=$(tail -n 1 "$log")
# The package build warns without failing: no -Werror in what it compiles with.
[ -s "$build/compile_commands.json" ] || fail "no compile commands in $build"
! grep -q -- '-Werror' "$build/compile_commands.json" || fail "scripts/package compiles with -Werror"
case $deb in /*) ;; *) deb=$source_dir/$deb ;; esac
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "ferrow_${version}_${arch}.deb" ] || fail "package file name $(basename "$deb")"

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ferrow ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for lib in libc6 libcurl4 libexpat1 libstdc++6 libre2-9 libical3; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
# Only the shared libraries the binary links: no development packages, no
# sanitizer runtime, nothing that is not a library.
IFS=',' read -ra deps <<<"$depends"
for dep in "${deps[@]}"; do
  name=$(sed 's/^ *//; s/ .*//' <<<"$dep")
  case $name in
    *-dev | libasan* | libubsan*) fail "Depends names $name" ;;
    lib*) ;;
    *) fail "Depends names $name, which is no runtime library" ;;
  esac
done

# Contents: exactly these files.
expected="./usr/bin/ferrow
./usr/lib/systemd/system/ferrow@.service
./usr/lib/systemd/system/ferrow@.timer
./usr/share/bash-completion/completions/ferrow
./usr/share/doc/ferrow/README.md
./usr/share/doc/ferrow/changelog.gz
./usr/share/doc/ferrow/copyright
./usr/share/doc/ferrow/examples/ferrow.conf
./usr/share/doc/ferrow/examples/sample.ics
./usr/share/man/man1/ferrow.1.gz
./usr/share/zsh/vendor-completions/_ferrow"
files=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{print $6}' | sort)
[ "$files" = "$expected" ] || fail "contents differ:
$(diff <(echo "$expected") <(echo "$files"))"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files owned by $owners"

# Debian's own check of the package: no error and no warning.
out=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || fail "lintian finds:
$out"
grep -q '^License: Apache-2.0$' <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ferrow/copyright) ||
  fail "the copyright file names no Apache-2.0 license"

# The same build configured for the default prefix packs the same files
# under /usr, the units and the man page naming /usr and /etc paths.
if cmake -S "$source_dir" -B "$build" -UCMAKE_INSTALL_PREFIX >"$log" 2>&1 &&
   cmake --build "$build" >>"$log" 2>&1 && (cd "$build" && cpack -G DEB >>"$log" 2>&1); then
  files=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{print $6}' | sort)
  [ "$files" = "$expected" ] || fail "contents from a /usr/local build differ:
$(diff <(echo "$expected") <(echo "$files"))"
  mkdir -p "$scratch/local"
  dpkg-deb -x "$deb" "$scratch/local"
  grep -qx 'ExecStart=/usr/bin/ferrow -quiet -config /etc/ferrow/%i.conf -netrc %d/netrc' \
    "$scratch/local/usr/lib/systemd/system/ferrow@.service" || fail "a /usr/local build packs a unit for other paths"
  ! zgrep -q /usr/local "$scratch/local/usr/share/man/man1/ferrow.1.gz" || fail "a /usr/local build packs a man page naming /usr/local"
else
  cat "$log" >&2
  fail "cpack on a /usr/local build"
fi
# Back to the package's own configuration for the checks below.
"$source_dir/scripts/package" "$build" >"$log" 2>&1 || { cat "$log" >&2; fail "scripts/package, again"; }

# The unpacked package works.
dpkg-deb -x "$deb" "$scratch"
got=$("$scratch/usr/bin/ferrow" -version 2>&1)
[ "$got" = "$version" ] || fail "ferrow -version printed '$got'"
missing=$(ldd "$scratch/usr/bin/ferrow" | grep 'not found')
[ -z "$missing" ] || fail "unresolved libraries: $missing"
grep -qx 'ExecStart=/usr/bin/ferrow -quiet -config /etc/ferrow/%i.conf -netrc %d/netrc' \
  "$scratch/usr/lib/systemd/system/ferrow@.service" || fail "ferrow@.service does not run /usr/bin/ferrow with /etc/ferrow/%i.conf"
man -l "$scratch/usr/share/man/man1/ferrow.1.gz" 2>&1 | grep -q 'ferrow - mirror an iCalendar feed' || fail "the packed man page does not render"

# Installed with apt and purged again, only where that disturbs nothing (one
# such test at a time on the machine).
exec 9>/tmp/ferrow-package-test.lock
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: apt install of the package skipped" >&2
elif ! flock -w 900 9; then
  fail "another package test held /tmp/ferrow-package-test.lock for 15 minutes"
elif dpkg-query -W ferrow >/dev/null 2>&1 || [ -e /usr/bin/ferrow ]; then
  echo "ferrow is already installed here: apt install of the package skipped" >&2
else
  apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600)
  if "${apt[@]}" install "$deb" >"$log" 2>&1; then
    [ "$(/usr/bin/ferrow -version 2>&1)" = "$version" ] || fail "installed ferrow -version"
    [ "$(man -w ferrow 2>/dev/null)" = /usr/share/man/man1/ferrow.1.gz ] || fail "man -w ferrow: $(man -w ferrow 2>&1)"
    if command -v systemd-analyze >/dev/null; then
      out=$(systemd-analyze verify /usr/lib/systemd/system/ferrow@.service /usr/lib/systemd/system/ferrow@.timer 2>&1) ||
        fail "systemd-analyze verify of the installed units: $out"
    fi
    if [ -r /usr/share/bash-completion/bash_completion ]; then
      out=$(bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader ferrow; complete -p ferrow' 2>&1)
      [ "$out" = "complete -F _ferrow ferrow" ] || fail "bash-completion does not find the installed completion: $out"
    fi
  else
    cat "$log" >&2
    fail "apt-get install $deb"
  fi
  "${apt[@]}" purge ferrow >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get purge ferrow"; }
  ! dpkg-query -W ferrow >/dev/null 2>&1 || fail "ferrow still known to dpkg after purge"
  for path in /usr/bin/ferrow /usr/share/doc/ferrow /usr/lib/systemd/system/ferrow@.service /usr/share/man/man1/ferrow.1.gz; do
    [ ! -e "$path" ] || fail "$path left after purge"
  done
fi
finish
