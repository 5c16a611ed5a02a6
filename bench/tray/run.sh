#!/usr/bin/env bash
# The app on an X11 desktop, measured from outside as a person meets it, on a private X server
# with a tray host and a keyring of its own:
#   start: from exec to the app's icon shown in the tray, on a warm start (the identity, the
#          instance name and the keyring exist already; goal: at most 300 ms);
#   idle:  with no phone and the panel closed, the app's CPU time over TRAY_BENCH_IDLE_SECONDS
#          (goal: at most 0.3 % of a core) and its resident memory (goal: at most 64 MB).
#
# Usage: bench/tray/run.sh [build-dir]   (default: build/release; needs the target brindlex)
# TRAY_BENCH_RUNS sets the number of timed starts (default 10), TRAY_BENCH_IDLE_SECONDS the idle
# time (default 60).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${TRAY_BENCH_RUNS:-10}
idle_seconds=${TRAY_BENCH_IDLE_SECONDS:-60}
app=$build/Brindlex.app/Contents/MacOS/brindlex

for tool in Xvfb trayer xdotool dbus-daemon dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done
if [ ! -x "$app" ]; then
  echo "run.sh: $app is missing; build it with cmake --build $build --target brindlex" >&2
  exit 1
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to 10 s for a command to succeed.
await() {
  for _ in $(seq 500); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.02
  done
  echo "run.sh: gave up waiting for: $*" >&2
  exit 1
}

mkdir -p "$tmp/home" && mkdir -m 700 "$tmp/run"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/home/.config
export XDG_DATA_HOME=$tmp/home/.local/share QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1
# No Avahi: the app would advertise itself on the network.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent
unset WAYLAND_DISPLAY

Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset >"$tmp/display" 2>/dev/null &
pids+=($!)
await test -s "$tmp/display"
export DISPLAY=:$(cat "$tmp/display")
dbus-daemon --session --nofork --print-address=1 >"$tmp/bus" 2>/dev/null &
pids+=($!)
await test -s "$tmp/bus"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus")
export DBUS_SESSION_BUS_ADDRESS
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
await sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true'
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
  --transparent false >/dev/null 2>&1 &
pids+=($!)
await xdotool search --onlyvisible --class trayer

# True once a small window of the app shows along the top edge: the icon in the tray.
icon_shown() {
  local window WIDTH Y
  for window in $(xdotool search --onlyvisible --class '^brindlex$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|Y)=')"
    if ((WIDTH <= 64 && Y < 28)); then return 0; fi
  done
  return 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Starts the app ($app_pid) and sets $elapsed to the milliseconds until its icon shows.
start_app() {
  local start
  start=$(now_ms)
  "$app" >/dev/null 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  until icon_shown; do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      echo "run.sh: the app ended before its icon showed" >&2
      exit 1
    fi
    if (($(now_ms) - start > 20000)); then
      echo "run.sh: no icon within 20 s" >&2
      exit 1
    fi
  done
  elapsed=$(($(now_ms) - start))
}

stop_app() {
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  await sh -c "! xdotool search --onlyvisible --class '^brindlex$'"
}

start_app
echo "== first start (makes the identity): $elapsed ms"
stop_app
times=()
for _ in $(seq "$runs"); do
  start_app
  times+=("$elapsed")
  stop_app
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "== warm start to icon, $runs runs: median $(echo "$sorted" | sed -n "$(((runs + 1) / 2))p") ms," \
  "min $(echo "$sorted" | head -n 1) ms, max $(echo "$sorted" | tail -n 1) ms (goal 300 ms)"

start_app
sleep 5  # past the start
ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
before=$(ticks)
sleep "$idle_seconds"
after=$(ticks)
hz=$(getconf CLK_TCK)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$app_pid/status")
awk -v t=$((after - before)) -v hz="$hz" -v s="$idle_seconds" -v rss="$rss" 'BEGIN {
  printf "== idle, no phone, panel closed, %d s: %.3f %% of a core (goal 0.3 %%), %.1f MB resident (goal 64 MB)\n",
    s, 100 * t / hz / s, rss / 1024 }'
stop_app
