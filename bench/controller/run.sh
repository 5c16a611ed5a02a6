#!/usr/bin/env bash
# Runs the controller's start benchmark against a private Secret Service (a D-Bus session with an
# unlocked gnome-keyring-daemon, as scripts/test's keyring tests) and, as root, a private Avahi
# (Brindlex/bonjour/tests/avahi-harness); without root the Bonjour figures are those of a
# computer without an Avahi daemon.
#
# Usage: bench/controller/run.sh [build-dir] [benchmark arguments...]   (default: build/normal; an
#        optimised build such as scripts/bench's build/release gives the figures to report)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build/normal}" && pwd)
shift || true
bench=$build/bench/controller/brindlex-controller-start-bench
if [ ! -x "$bench" ]; then
  echo "run.sh: $bench is missing; build it with" >&2
  echo "  cmake --build $build --target brindlex-controller-start-bench" >&2
  exit 1
fi

work=$(mktemp -d)
avahi=
cleanup() {
  if [ -n "$avahi" ]; then
    "$root/Brindlex/bonjour/tests/avahi-harness" down "$work/avahi" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$(id -u)" = 0 ]; then
  mkdir "$work/avahi"
  "$root/Brindlex/bonjour/tests/avahi-harness" up "$work/avahi"
  avahi=yes
  export DBUS_SYSTEM_BUS_ADDRESS=$(cat "$work/avahi/bus-a")
else
  echo "run.sh: not root, so no private Avahi: Bonjour fails at once" >&2
fi

mkdir -m 700 "$work/data" "$work/run"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
  dbus-run-session -- sh -c '
    od -An -N16 -tx1 /dev/urandom | tr -d " \n" |
      gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
      exec "$0" "$@"' "$bench" "$@"
