#!/usr/bin/env bash
# The editor's soak: 10 minutes of mirror frames at 4 a second with the "Phone Layout" window open
# (offscreen); the resident memory may grow by less than 10 MB after a minute's warm-up.
#
# Usage: bench/app-editor/soak.sh [build-dir] [seconds] [warm-up seconds]
#   (defaults: build-release, 600, 60; needs the target brindlex-editor-soak)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
soak=$build/bench/app-editor/brindlex-editor-soak
if [ ! -x "$soak" ]; then
  echo "soak.sh: $soak is missing; build it with cmake --build $build --target brindlex-editor-soak" >&2
  exit 1
fi
exec "$soak" "${2:-600}" "${3:-60}"
