#!/usr/bin/env bash
# The tray panel under a burst of reconnects: 500 of one of 16 paired phones in 4 s (offscreen);
# the resident memory may end less than 10 MB above where it was before the burst.
#
# Usage: bench/app-ui/burst.sh [build-dir] [reconnects] [phones]
#   (defaults: build/release, 500, 16; needs the target brindlex-panel-burst)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
burst=$build/bench/app-ui/brindlex-panel-burst
if [ ! -x "$burst" ]; then
  echo "burst.sh: $burst is missing; build it with cmake --build $build --target brindlex-panel-burst" >&2
  exit 1
fi
exec "$burst" "${2:-500}" "${3:-16}"
