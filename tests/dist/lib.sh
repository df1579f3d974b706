# Shared by the shell tests of the installed files: failure reporting and the
# option names the built binary lists in its usage text.

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "ok"
}

# The options of `ferrow -help`, one a line, with their dash (-cal, -dry-run, ...).
help_options() {
  "$1" -help 2>&1 | sed -n 's/^  \(-[a-z][a-z-]*\).*/\1/p' | sort -u
}
