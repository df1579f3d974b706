#!/usr/bin/env bash
# Fails on an include that crosses the layering of the tree:
#   platform/X          includes only platform/, build_config.h and libraries;
#   application/core, source, shape, destination, sync
#                       include their own folder, platform/ and build_config.h,
#                       never each other (they meet only in main.cpp);
#   RE2's headers       only in platform/regex, libical's only in
#                       platform/recurrence (and the benchmarks).
# Usage: check_includes.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

status=0
check() {  # folder, then the extended regular expression of allowed includes
  local room=$1 allowed=$2 hits
  hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$room" --include='*.h' --include='*.cpp' |
    grep -vE "#[[:space:]]*include[[:space:]]*\"($allowed)\"" || true)
  if [ -n "$hits" ]; then
    echo "forbidden includes in $room/:"
    printf '%s\n' "$hits" | sed 's/^/  /'
    status=1
  fi
}

common='platform/[^"]+|build_config\.h'
check platform "$common"
check application/core "application/core/[^\"]+|$common"
check source "source/[^\"]+|$common"
check destination "destination/[^\"]+|$common"
check sync "sync/[^\"]+|$common"
check shape "shape/[^\"]+|$common"

# A library's headers behind its wrapper: nothing else includes them.
library() {  # the library's include pattern, then its one folder
  local pattern=$1 room=$2 hits
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($pattern)" \
           platform application source shape destination sync main.cpp --include='*.h' --include='*.cpp' |
         grep -v "^$room/" || true)
  if [ -n "$hits" ]; then
    echo "includes of <$pattern> outside $room/:"
    printf '%s\n' "$hits" | sed 's/^/  /'
    status=1
  fi
}
library 're2/' platform/regex
library 'libical/|ical\.h>' platform/recurrence
[ $status -eq 0 ] && echo "layering: every include is allowed"
exit $status
