#!/usr/bin/env bash
# Fails when a product header opens with more than 12 lines of comment
# before its first declaration. A header opens with a few lines on what the
# file is for; the reasoning behind a choice belongs beside the code in the
# .cpp. Blank lines, preprocessor lines and a bare "namespace x {" are not
# counted and do not end the opening.
# Usage: check_header_comments.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

limit=12
status=0
while IFS= read -r -d '' header; do
  count=$(awk '
    /^[[:space:]]*\/\// { c++; next }
    /^[[:space:]]*$/ { next }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*namespace[[:space:]]+[A-Za-z_:]*[[:space:]]*\{[[:space:]]*$/ { next }
    { exit }
    END { print c + 0 }' "$header")
  if [ "$count" -gt "$limit" ]; then
    echo "$header: $count comment lines before the first declaration (at most $limit)"
    status=1
  fi
done < <(find application destination platform shape source sync -name '*.h' -print0 2>/dev/null | sort -z)
[ $status -eq 0 ] && echo "header comments: every header opens with at most $limit lines"
exit $status
