#!/usr/bin/env bash
# The app on an X11 desktop, measured from outside as a person meets it, on a private X server
# with a tray host and a keyring of its own, beside the anchor: a minimal Qt 6 tray program
# (bench/tray/minimal_tray.cpp), and kdeconnectd where it is installed. Each figure is printed
# with the anchor's and their ratio.
#   start: from exec to the icon shown in the tray, on a warm start (the identity, the instance
#          name and the keyring exist already), the app's and the anchor's starts interleaved
#          (goal: at most 1.3 times the anchor's), and the shared objects mapped by then, with
#          Qt's plugins, and of them those the program is linked to (goal: at most 55);
#   icon:  from the icon mapped in the tray to it drawn there, beside the anchor's, and the starts
#          whose icon was drawn only after the app had begun to load its body (goal: none);
#   click: from a click on the icon of an app started a few seconds before to its panel drawn
#          (goal: at most 150 ms; bench/tray/tray_probe.cpp watches both from the X server);
#   idle:  with the panel closed, all of them running side by side over TRAY_BENCH_IDLE_SECONDS,
#          first with no phone, then with one phone (bench/tray/idle_phone.cpp, paired through
#          the keyring) connected over loopback: CPU time in % of a core (goals: at most 0.05 %
#          with no phone, 0.2 % with one), wake-ups per second (the voluntary and involuntary
#          context switches of all threads; goal with no phone: at most 1) and memory, resident
#          and proportional (goal: at most the peer daemon's; where kdeconnectd is not installed,
#          its RSS as measured beside the app before, TRAY_BENCH_PEER_RSS_MIB, default 43.9).
#
# Usage: bench/tray/run.sh [build-dir]   (default: build/release; needs the targets brindlex and
# brindlex-minimal-tray, brindlex-idle-phone, brindlex-tray-probe). TRAY_BENCH_RUNS sets the number of timed starts of each (default 10),
# TRAY_BENCH_IDLE_SECONDS the idle time (default 60); TRAY_BENCH_THREADS=1 also prints the app's
# CPU with one phone by thread, TRAY_BENCH_SMAPS=1 its resident memory by mapping.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${TRAY_BENCH_RUNS:-10}
idle_seconds=${TRAY_BENCH_IDLE_SECONDS:-60}
app=$build/Brindlex.app/Contents/MacOS/brindlex
anchor=$build/bench/tray/brindlex-minimal-tray
phone=$build/bench/tray/brindlex-idle-phone
probe=$build/bench/tray/brindlex-tray-probe
peer_rss=${TRAY_BENCH_PEER_RSS_MIB:-43.9}
kdeconnectd=$(command -v kdeconnectd || ls /usr/lib/*/libexec/kdeconnectd 2>/dev/null | head -n 1 ||
  true)

for tool in Xvfb trayer xdotool dbus-daemon dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done
for program in "$app" "$anchor" "$phone" "$probe"; do
  if [ ! -x "$program" ]; then
    echo "run.sh: $program is missing; build it with cmake --build $build --target" \
      "brindlex brindlex-minimal-tray brindlex-idle-phone brindlex-tray-probe" >&2
    exit 1
  fi
done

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

# True once a small window of the process shows along the top edge: its icon in the tray.
icon_shown() {
  local window WIDTH Y
  for window in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|Y)=')"
    if ((WIDTH <= 64 && Y < 28)); then return 0; fi
  done
  return 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Starts the program ($started) and sets $elapsed to the milliseconds until its icon shows.
start_program() {
  local start
  start=$(now_ms)
  "$1" >/dev/null 2>&1 &
  started=$!
  pids+=("$started")
  until icon_shown "$started"; do
    if ! kill -0 "$started" 2>/dev/null; then
      echo "run.sh: $1 ended before its icon showed" >&2
      exit 1
    fi
    if (($(now_ms) - start > 20000)); then
      echo "run.sh: no icon of $1 within 20 s" >&2
      exit 1
    fi
  done
  elapsed=$(($(now_ms) - start))
}

stop_program() {
  kill "$1"
  wait "$1" 2>/dev/null || true
  await sh -c "! xdotool search --onlyvisible --pid $1"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

start_program "$app"
echo "== first start of the app (makes the identity): $elapsed ms"
stop_program "$started"
"$phone" pair
app_times=()
anchor_times=()
for _ in $(seq "$runs"); do
  start_program "$app"
  app_times+=("$elapsed")
  stop_program "$started"
  start_program "$anchor"
  anchor_times+=("$elapsed")
  stop_program "$started"
done
app_start=$(median "${app_times[@]}")
anchor_start=$(median "${anchor_times[@]}")

# The icon's drawing and the first click's panel, the app's and the anchor's starts interleaved.
# A start prints "pid P docked MS painted MS body MS", a click "mapped MS painted MS".
field() { awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) print $(i + 1) }'; }
app_painted=()
anchor_painted=()
click_painted=()
late_paints=0
for _ in $(seq "$runs"); do
  line=$("$probe" start "$app")
  pid=$(field pid <<<"$line")
  pids+=("$pid")
  app_painted+=("$(field painted <<<"$line")")
  if awk -v d="$(field docked <<<"$line")" -v p="$(field painted <<<"$line")" \
    -v b="$(field body <<<"$line")" 'BEGIN { exit !(b >= 0 && d + p > b) }'; then
    late_paints=$((late_paints + 1))
  fi
  sleep 3 # ready and idle
  click_painted+=("$("$probe" click "$pid" | field painted)")
  stop_program "$pid"
  line=$("$probe" start "$anchor")
  pid=$(field pid <<<"$line")
  pids+=("$pid")
  anchor_painted+=("$(field painted <<<"$line")")
  stop_program "$pid"
done
longest() { printf '%s\n' "$@" | sort -n | tail -n 1; }

# The shared objects a program has the dynamic loader map before its icon shows (goal: at most 55):
# for the app those opened before its own library Frameworks/libbrindlex-app.so, which it loads
# once the icon is on screen; for the anchor all it opens until the icon shows.
objects_before_icon() {
  export LD_DEBUG=files LD_DEBUG_OUTPUT=$tmp/ld
  start_program "$1"
  unset LD_DEBUG LD_DEBUG_OUTPUT
  stop_program "$started"
  sed -n 's/.*file=\([^ ]*\) .*/\1/p' "$tmp/ld.$started" |
    awk '/libbrindlex-app\.so/ { exit } !seen[$0]++' | wc -l
  rm -f "$tmp"/ld.*
}
app_objects=$(objects_before_icon "$app")
anchor_objects=$(objects_before_icon "$anchor")

# CPU ticks, context switches of all threads, resident KiB of a process.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
pss() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }

start_program "$app"
app_pid=$started
start_program "$anchor"
anchor_pid=$started
idle_pids=("$app_pid" "$anchor_pid")
if [ -n "$kdeconnectd" ]; then
  "$kdeconnectd" >/dev/null 2>&1 &
  kde_pid=$!
  pids+=("$kde_pid")
  idle_pids+=("$kde_pid")
fi
sleep 5 # past the start
hz=$(getconf CLK_TCK)
# Measures each of idle_pids over the idle time into cpu, wakeups and resident, by pid.
declare -A cpu wakeups resident proportional
measure_idle() {
  local pid
  declare -A t0 s0
  for pid in "${idle_pids[@]}"; do
    t0[$pid]=$(ticks "$pid")
    s0[$pid]=$(switches "$pid")
  done
  sleep "$idle_seconds"
  for pid in "${idle_pids[@]}"; do
    cpu[$pid]=$(awk -v t=$(($(ticks "$pid") - t0[$pid])) -v hz="$hz" -v s="$idle_seconds" \
      'BEGIN { printf "%.3f", 100 * t / hz / s }')
    wakeups[$pid]=$(awk -v n=$(($(switches "$pid") - s0[$pid])) -v s="$idle_seconds" \
      'BEGIN { printf "%.2f", n / s }')
    resident[$pid]=$(awk -v k="$(rss "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')
    proportional[$pid]=$(awk -v k="$(pss "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')
  done
}
measure_idle
declare -A idle_cpu idle_wakeups
for pid in "${idle_pids[@]}"; do
  idle_cpu[$pid]=${cpu[$pid]}
  idle_wakeups[$pid]=${wakeups[$pid]}
done

# CPU ticks of each thread of a process, as "ticks name" lines.
thread_ticks() {
  for stat in /proc/"$1"/task/*/stat; do
    awk '{ sub(/^[0-9]+ \(/, ""); name = $0; sub(/\) [^)]*$/, "", name); sub(/^.*\) /, "")
           print $12 + $13, name }' "$stat" 2>/dev/null
  done
}

"$phone" connect >"$tmp/phone" &
pids+=($!)
await grep -q connected "$tmp/phone"
sleep 5 # past the first tiles
thread_ticks "$app_pid" >"$tmp/threads.before"
measure_idle
thread_ticks "$app_pid" >"$tmp/threads.after"

echo "== load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-38s %12s %12s %7s\n' "measure ($runs starts, ${idle_seconds} s idle)" brindlex \
  "Qt tray" ratio
row() { printf '%-38s %12s %12s %7s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
row "exec -> icon, median ms" "$app_start" "$anchor_start"
row "icon docked -> drawn, median ms" "$(median "${app_painted[@]}")" \
  "$(median "${anchor_painted[@]}")"
row "icon docked -> drawn, longest ms" "$(longest "${app_painted[@]}")" \
  "$(longest "${anchor_painted[@]}")"
row "starts drawn after the body's load" "$late_paints" 0
row "shared objects before the icon" "$app_objects" "$anchor_objects"
row "  of them linked to the program" "$(ldd "$app" | wc -l)" "$(ldd "$anchor" | wc -l)"
row "idle CPU, no phone, % of a core" "${idle_cpu[$app_pid]}" "${idle_cpu[$anchor_pid]}"
row "wake-ups per second, no phone" "${idle_wakeups[$app_pid]}" "${idle_wakeups[$anchor_pid]}"
row "idle CPU, one phone, % of a core" "${cpu[$app_pid]}" "${cpu[$anchor_pid]}"
row "wake-ups per second, one phone" "${wakeups[$app_pid]}" "${wakeups[$anchor_pid]}"
row "RSS, MiB" "${resident[$app_pid]}" "${resident[$anchor_pid]}"
row "PSS, MiB" "${proportional[$app_pid]}" "${proportional[$anchor_pid]}"
printf '%-38s %12s %12s %7s\n' "" brindlex goal ratio
row "click -> panel drawn, median ms" "$(median "${click_painted[@]}")" 150
row "click -> panel drawn, longest ms" "$(longest "${click_painted[@]}")" 150
if [ -z "$kdeconnectd" ]; then
  echo "== kdeconnectd is not installed: its RSS as measured beside the app before"
  printf '%-38s %12s %12s %7s\n' "" brindlex kdeconnectd ratio
  row "RSS, MiB" "${resident[$app_pid]}" "$peer_rss"
else
  printf '%-38s %12s %12s %7s\n' "" brindlex kdeconnectd ratio
  row "idle CPU, no phone, % of a core" "${idle_cpu[$app_pid]}" "${idle_cpu[$kde_pid]}"
  row "wake-ups per second, no phone" "${idle_wakeups[$app_pid]}" "${idle_wakeups[$kde_pid]}"
  row "idle CPU, one phone, % of a core" "${cpu[$app_pid]}" "${cpu[$kde_pid]}"
  row "wake-ups per second, one phone" "${wakeups[$app_pid]}" "${wakeups[$kde_pid]}"
  row "RSS, MiB" "${resident[$app_pid]}" "${resident[$kde_pid]}"
  row "PSS, MiB" "${proportional[$app_pid]}" "${proportional[$kde_pid]}"
fi
if [ -n "${TRAY_BENCH_THREADS:-}" ]; then
  # Where the app's CPU time with one phone goes, by thread name, in % of a core.
  echo "== CPU with one phone by thread, % of a core"
  awk -v hz="$hz" -v s="$idle_seconds" '
    { name = substr($0, index($0, " ") + 1) }
    FNR == NR { before[name] += $1; next }
    { after[name] += $1 }
    END { for (n in after) { d = after[n] - before[n]; if (d > 0) printf "%8.3f %s\n", 100 * d / hz / s, n } }' \
    "$tmp/threads.before" "$tmp/threads.after" | sort -rn
fi
if [ -n "${TRAY_BENCH_SMAPS:-}" ]; then
  # Where the app's resident memory lies beyond the anchor's, by mapping (a thread's stack is
  # among the anonymous ones), the largest differences first.
  echo "== resident KiB by mapping: brindlex, Qt tray, difference"
  by_mapping() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]"; sub(".*/", "", name) }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) print n, rss[n] }' "/proc/$1/smaps"
  }
  join -a 1 -a 2 -e 0 -o 0,1.2,2.2 <(by_mapping "$app_pid" | sort) <(by_mapping "$anchor_pid" | sort) |
    awk '{ d = $2 - $3; total += d; if (d >= 128 || d <= -128) printf "%8d %8d %8d %s\n", $2, $3, d, $1 }
         END { printf "%8s %8s %8d all\n", "", "", total }' | sort -k3 -rn
fi
