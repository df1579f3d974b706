#!/usr/bin/env bash
# The generated man page renders without a warning (man, groff, mandoc) and
# names every option of the usage listing.
#   man_page_test.sh MAN_PAGE FERROW_BINARY
set -uo pipefail
. "$(dirname "$0")/lib.sh"
page=$1 ferrow=$2

[ -s "$page" ] || { echo "FAIL: no man page at $page" >&2; exit 1; }

rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>/tmp/ferrow-man-$$.err)
status=$?
errors=$(cat /tmp/ferrow-man-$$.err)
rm -f /tmp/ferrow-man-$$.err
[ "$status" -eq 0 ] || fail "man -l exited $status"
[ -z "$errors" ] || fail "man -l warned: $errors"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "CONFIGURATION FILE" "NETRC FILE" "WHAT A RUN DOES" \
  "ERROR EVENTS" "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "no section $section"
done
# Words are looked for in a rendering too wide to break them.
wide=$(LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$page" 2>/dev/null)
for word in SSL_CERT_FILE SSL_CERT_DIR https_proxy no_proxy ferrow@.service ferrow@.timer crontab -dry-run; do
  grep -qF -- "$word" <<<"$wide" || fail "the page never mentions $word"
done
if grep -q '@[A-Z_]*@' <<<"$rendered"; then fail "unsubstituted build variable: $(grep -o '@[A-Z_]*@' <<<"$rendered" | head -1)"; fi

out=$(groff -ww -z -man "$page" 2>&1) || fail "groff exited $?"
[ -z "$out" ] || fail "groff warned: $out"

if command -v mandoc >/dev/null; then
  # scdoc opens every block with a paragraph macro, also right after a
  # heading, which renderers drop: the one message tolerated.
  out=$(mandoc -Tlint -W warning "$page" 2>&1 | grep -v 'WARNING: skipping paragraph macro: PP \(empty\|after SH\)')
  [ -z "$out" ] || fail "mandoc -Tlint: $out"
else
  echo "mandoc not installed: its lint is skipped" >&2
fi

# Every option of the usage listing has an entry (a line starting with it).
while read -r option; do
  grep -qE -- "^       (-[a-z-]+, )*$option(, | |$)" <<<"$rendered" || fail "option $option has no entry"
done < <(help_options "$ferrow")
finish
