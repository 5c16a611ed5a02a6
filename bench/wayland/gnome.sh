#!/usr/bin/env bash
# The app on Debian's own GNOME stack, run headless as a person's Wayland session: Mutter as the
# Wayland compositor on a virtual monitor, xdg-desktop-portal with its GNOME backend (whose
# remote-desktop portal is version 1: no restore token), gsd-screensaver-proxy, AT-SPI and a
# keyring, all on a private session bus, with the app native on Wayland. It checks what a user
# meets on the first day with remote input:
#   grant: remote input switched on in the settings, the app asks the portal at its start; the
#          portal's dialog is answered through AT-SPI (bench/wayland/answer_dialog.py);
#   input: a paired phone (bench/tray/idle_phone.cpp) clicks, scrolls and types 40 characters into
#          a GTK window that records what it receives (bench/wayland/recorder.py): the text must
#          arrive in order, every key and button pressed must be released, the clicks and the
#          scrolls must arrive in the order sent;
#   stop:  after the app quits, no key or button stays held.
# Prints the milliseconds from the phone's start to the last event received (connection included)
# and how far the scrolls went. GNOME_BENCH_QPA=xcb runs the app on XWayland instead (Mutter then starts
# Xwayland, which it refuses unless /tmp/.X11-unix is root's with mode 1777). With
# GNOME_BENCH_SHOTS=FOLDER it saves pictures of the screen there, through Mutter's screen cast and
# PipeWire: the portal's dialog over the panel, the panel, and the screen after a second start of
# the app while the recorder covers the panel. GNOME_BENCH_SCALE=2 doubles the monitor's pixels
# and sets its scale to 2, as a HiDPI screen's.
#
# Usage: bench/wayland/gnome.sh [build-dir]   (default: build/normal; needs the targets brindlex
# and brindlex-idle-phone). Needs the packages listed below (it installs those missing as root).
# Exits non-zero when a check failed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/bench/wayland
build=$(cd "${1:-$root/build/normal}" && pwd)
app=$build/Brindlex.app/Contents/MacOS/brindlex
phone=$build/bench/tray/brindlex-idle-phone
python=/usr/bin/python3 # Debian's, which has the GObject bindings
text='Brindlex types: w4 Wayland OK, 40 chars!'

packages=(mutter xdg-desktop-portal xdg-desktop-portal-gnome gnome-settings-daemon qt6-wayland
  at-spi2-core python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 gnome-keyring dbus-daemon dbus-bin)
shot_packages=(pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-good)

# Re-entered inside the private bus with everything below; the first pass checks and installs.
if [ -z "${GNOME_BENCH_BUS:-}" ]; then
  wanted=("${packages[@]}")
  if [ -n "${GNOME_BENCH_SHOTS:-}" ]; then wanted+=("${shot_packages[@]}"); fi
  if [ "${GNOME_BENCH_QPA:-}" = xcb ]; then wanted+=(xwayland); fi
  missing=()
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]} > 0)); then
    if ((EUID != 0)); then
      echo "gnome.sh: missing packages: ${missing[*]}" >&2
      exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  for program in "$app" "$phone"; do
    if [ ! -x "$program" ]; then
      echo "gnome.sh: $program is missing; build it with cmake --build $build --target" \
        "brindlex brindlex-idle-phone" >&2
      exit 1
    fi
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" && mkdir -m 700 "$tmp/run"
  # Set before the bus starts, so that the services it starts on demand see them too.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u NO_AT_BRIDGE HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
    XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
    XDG_CACHE_HOME="$tmp/home/.cache" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
    GSETTINGS_BACKEND=memory DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
    GNOME_BENCH_BUS="$tmp" dbus-run-session -- "$0" "$build" || status=$?
  exit "$status"
fi

tmp=$GNOME_BENCH_BUS
qpa=${GNOME_BENCH_QPA:-wayland}
scale=${GNOME_BENCH_SCALE:-1}
monitor=$((1280 * scale))x$((800 * scale))
log=$tmp/logs
mkdir -p "$log"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits up to $timeout s (default 10) for a command to succeed; whether it did.
within() {
  local tries=$((${timeout:-10} * 50))
  for _ in $(seq "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.02
  done
  return 1
}
# The same, and the script ends with the logs if it did not.
await() {
  within "$@" && return 0
  echo "gnome.sh: gave up waiting for: $*" >&2
  tail -n 20 "$log"/*.log >&2
  exit 1
}
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q true
}
spawn() { # log name, command...
  local name=$1
  shift
  "$@" >"$log/$name.log" 2>&1 &
  pids+=($!)
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

failures=0
check() { # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "ok:     $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

od -An -N16 -tx1 /dev/urandom | tr -d ' \n' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
await owned org.freedesktop.secrets
if [ -n "${GNOME_BENCH_SHOTS:-}" ]; then
  spawn pipewire pipewire
  await test -S "$XDG_RUNTIME_DIR/pipewire-0"
  spawn wireplumber wireplumber # links the screen cast's stream to its reader
fi
if [ "$qpa" = xcb ]; then
  spawn mutter mutter --headless --wayland --virtual-monitor "$monitor"
  await grep -q 'Using public X11 display' "$log/mutter.log"
  DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log/mutter.log")
  XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n 1)
  export DISPLAY XAUTHORITY
else
  spawn mutter mutter --headless --wayland --no-x11 --virtual-monitor "$monitor"
fi
await test -S "$XDG_RUNTIME_DIR/wayland-0"
export WAYLAND_DISPLAY=wayland-0
if ((scale != 1)); then "$python" "$here/monitor_scale.py" "$scale"; fi
dbus-update-activation-environment WAYLAND_DISPLAY
spawn atspi /usr/libexec/at-spi-bus-launcher --launch-immediately
await owned org.a11y.Bus
spawn portal-gnome /usr/libexec/xdg-desktop-portal-gnome
await owned org.freedesktop.impl.portal.desktop.gnome
spawn portal /usr/libexec/xdg-desktop-portal
await owned org.freedesktop.portal.Desktop
spawn screensaver /usr/libexec/gsd-screensaver-proxy
await owned org.freedesktop.ScreenSaver
echo "== $(mutter --version | head -n 1), xdg-desktop-portal" \
  "$(dpkg-query -W -f='${Version}' xdg-desktop-portal), its GNOME backend" \
  "$(dpkg-query -W -f='${Version}' xdg-desktop-portal-gnome)"

export QT_QPA_PLATFORM=$qpa
app_pid=
start_app() {
  "$app" >>"$log/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
}
stop_app() {
  kill "$app_pid"
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "FAILED: the app still runs 10 s after SIGTERM"
    failures=$((failures + 1))
    kill -KILL "$app_pid"
  fi
  wait "$app_pid" 2>/dev/null || true
}
settings=$XDG_CONFIG_HOME/Brindlex/Brindlex.conf

# The first start makes the identity and the port; then the phone pairs and remote input is
# switched on, as a user who switched it on before a restart left it.
start_app
await grep -q '^agentPort=' "$settings"
stop_app
"$phone" pair
printf 'remoteInputEnabled=true\n' >>"$settings"

# Screen pictures: Mutter records its monitor into a PipeWire stream, of which one frame is kept.
shot() { # file name
  [ -n "${GNOME_BENCH_SHOTS:-}" ] || return 0
  mkdir -p "$GNOME_BENCH_SHOTS"
  if ! timeout 40 "$python" "$here/screen_shot.py" "$GNOME_BENCH_SHOTS/$1" >>"$log/shots.log" 2>&1; then
    echo "gnome.sh: no picture $1:" && tail -n 3 "$log/shots.log"
  fi
}

start_app
if [ -n "${GNOME_BENCH_SHOTS:-}" ]; then
  timeout=20 within sh -c "'$python' '$here/answer_dialog.py' --list portal-gnome | grep -q Share" &&
    sleep 1 && shot gnome-$qpa-x$scale-dialog.png
fi
check "the portal's dialog shows at the start and is granted through AT-SPI" \
  "$python" "$here/answer_dialog.py" portal-gnome 20 Allow Share
sleep 1
# The panel says the grant once the portal's session has started, a few seconds after the dialog.
if [ -n "${GNOME_BENCH_SHOTS:-}" ]; then sleep 5; fi
shot gnome-$qpa-x$scale-panel.png

events=$tmp/events # all the window received
"$python" "$here/recorder.py" "$events" >"$log/recorder.log" 2>&1 &
pids+=($!)
timeout=10 await grep -q '^ready' "$events"
phone_input() { # events...
  if ! timeout 20 "$phone" input "$@" >>"$log/phone.log" 2>&1; then
    echo "gnome.sh: the phone failed" >&2
    tail -n 20 "$log"/{phone,app}.log >&2
    exit 1
  fi
}
# A person's pointer rests on the window they type into, which has the keyboard; here the phone
# puts them there first, until a key it types arrives.
for _ in 1 2 3 4 5; do
  phone_input move=5,5 click=left text=.
  if timeout=3 within grep -q '^key-release period' "$events"; then break; fi
done
timeout=1 await grep -q '^key-release period' "$events"
sleep 0.5
before=$(wc -l <"$events")
received() { tail -n +$((before + 1)) "$events"; }

sent=$(now_ms)
phone_input click=left scroll=0,-40 click=right scroll=0,-40 "text=$text" click=left
timeout=20 within sh -c "tail -n +$((before + 1)) '$events' | grep -c '^button-release 1' |
  grep -qx 2" || true
last=$(($(date -r "$events" +%s%3N) - sent))

typed=$(received | awk '$1 == "key-press" && $3 != 0 { printf "%c", $3 }')
# Pressed minus released, by key and button, over all the window received: what stays held.
held() {
  awk '$1 == "key-press" { n[$2]++ } $1 == "key-release" { n[$2]-- }
       $1 == "button-press" { n["button " $2]++ } $1 == "button-release" { n["button " $2]-- }
       END { for (k in n) if (n[k] > 0) print k }' "$events" | tr '\n' ' '
}
pointer=$(received | awk '$1 ~ /^button-/ { print $1 " " $2 } $1 == "scroll" { print "scroll" }' |
  uniq | tr '\n' ',')
down=$(received | awk '$1 == "scroll" { y += $3 } END { print y + 0 }')

check "the text arrives in order: '$typed'" test "$typed" = "$text"
check "no key or button stays held: '$(held)'" test -z "$(held)"
check "left click, scroll, right click, scroll, left click in order: $pointer" \
  test "$pointer" = "button-press 1,button-release 1,scroll,button-press 3,button-release 3,scroll,button-press 1,button-release 1,"
echo "== the two scrolls of 40 moved by $down in all (GTK's smooth deltas, + is down)"
echo "== phone started -> last event received: $last ms (including the connection)"

# A second start while the window covers the panel: the picture shows whether the panel came
# forward.
"$app" >>"$log/app.log" 2>&1 || true
sleep 1
shot gnome-$qpa-x$scale-second-start.png

stop_app
sleep 0.5
check "after the app quits, nothing held: '$(held)'" test -z "$(held)"

if ((failures > 0)); then
  echo "== what the window received:"
  received | tr '\n' ';'
  echo
  tail -n 20 "$log/app.log"
fi
exit $((failures > 0))
