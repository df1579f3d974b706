#!/usr/bin/env bash
# Fails on a header of the program whose opening comment runs longer than 12
# lines: the lines of comment before its first declaration (blank lines,
# preprocessor lines and the opening of a namespace are passed over). The
# opening says what the file is for; the detail belongs on the declarations.
# Usage: check_header_openings.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

most=12
status=0
while IFS= read -r header; do
  lines=$(awk '
    /^[[:space:]]*\/\// { n++; next }
    /^[[:space:]]*$/ || /^[[:space:]]*#/ || /^namespace [^ ]* \{$/ { next }
    { exit }
    END { print n + 0 }' "$header")
  if [ "$lines" -gt "$most" ]; then
    echo "$header: $lines lines of comment before its first declaration (at most $most)"
    status=1
  fi
done < <(find platform application source shape destination sync -name '*.h' | sort)
exit $status
