# What the Wayland session benches (gnome.sh, kde.sh) share, sourced by them: the programs, the
# private session they run in, the app's starts and stops, the phone, and the input checks, which
# must hold the same on every desktop. The bench's first argument is the build folder.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/bench/wayland
build=$(cd "${1:-$root/build/normal}" && pwd)
app=$build/Brindlex.app/Contents/MacOS/brindlex
phone=$build/bench/tray/brindlex-idle-phone
python=/usr/bin/python3 # Debian's, which has the GObject bindings

# Typed on a German keyboard layout: its umlauts, and beyond Latin-1 the euro, the quotes low and
# high, the dash and the apostrophe of the phone's smart punctuation, and the ellipsis, which the
# layout names by its Unicode key symbol.
text='Größe „Brindlex“ tippt ‚fließend‘ – 5 € für’s Büro, ”Ä Ö Ü ß” …'

# The first pass: installs the packages missing (as root), checks the programs, and runs the
# calling script again inside a private session bus, with a home, runtime folder and settings of
# its own and the given variables, for which $BENCH_SESSION names the temporary folder.
#   enter_private_session SCRIPT_NAME "PACKAGES..." VARIABLE=VALUE...
enter_private_session() {
  local name=$1 wanted=($2) missing=() p program
  shift 2
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]} > 0)); then
    if ((EUID != 0)); then
      echo "$name: missing packages: ${missing[*]}" >&2
      exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  for program in "$app" "$phone"; do
    if [ ! -x "$program" ]; then
      echo "$name: $program is missing; build it with cmake --build $build --target" \
        "brindlex brindlex-idle-phone" >&2
      exit 1
    fi
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" && mkdir -m 700 "$tmp/run"
  # Set before the bus starts, so that the services it starts on demand see them too.
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u NO_AT_BRIDGE HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
    XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
    XDG_CACHE_HOME="$tmp/home/.cache" XDG_SESSION_TYPE=wayland \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent "$@" \
    BENCH_SESSION="$tmp" dbus-run-session -- "$0" "$build" || status=$?
  exit "$status"
}

# Inside the session.
if [ -n "${BENCH_SESSION:-}" ]; then
  tmp=$BENCH_SESSION
  log=$tmp/logs
  mkdir -p "$log"
  settings=$XDG_CONFIG_HOME/Brindlex/Brindlex.conf
  events=$tmp/events # all the recorder's window received
fi
pids=()
# Ends what the bench started; what ignores SIGTERM for 5 s (KWin, at times) is killed.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    for pid in "${pids[@]}"; do
      if kill -0 "$pid" 2>/dev/null; then break; fi
      pid=
    done
    if [ -z "$pid" ]; then break; fi
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits up to $timeout s (default 10) for a command to succeed; whether it did.
within() {
  local deadline=$(($(now_ms) + ${timeout:-10} * 1000))
  until "$@" >/dev/null 2>&1; do
    if (($(now_ms) > deadline)); then return 1; fi
    sleep 0.02
  done
}
# The same, and the script ends with the logs if it did not.
await() {
  within "$@" && return 0
  echo "$(basename "$0"): gave up waiting for: $*" >&2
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

start_keyring() {
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  await owned org.freedesktop.secrets
}

# The app's windows and controls as AT-SPI sees them (windows.py).
ui() { "$python" "$here/windows.py" Brindlex; }
# grep reads all that windows.py prints: a pipe it closed early would fail the pipeline.
panel_showing() { ui | grep -E -x 'window (active|showing) Brindlex' >/dev/null; }
panel_hidden() { ! panel_showing; }
panel_active() { ui | grep -x 'window active Brindlex' >/dev/null; }
panel_inactive() { ! panel_active; }
# On XWayland AT-SPI can call the panel active while the window manager refused to bring it
# forward (it stayed under the window on top, marked as asking for attention): the window
# manager's own active window says whether it came.
panel_forward() {
  local active
  panel_active || return 1
  [ "${QT_QPA_PLATFORM:-}" = xcb ] || return 0
  # None (0x0) while a Wayland window has the focus; xprop would ask for a click on one then.
  active=$(xprop -root _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*$') && [ "$active" != 0x0 ] &&
    xprop -id "$active" WM_NAME | grep -qx 'WM_NAME([A-Z0-9_]*) = "Brindlex"'
}

app_pid=
start_app() {
  # As a screen reader user's: the app's windows show to AT-SPI, where windows.py reads them.
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >>"$log/app.log" 2>&1 &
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

# The first start makes the identity and the port; then the phone pairs and remote input is
# switched on, as a user who switched it on before a restart left it.
pair_with_remote_input_on() {
  start_app
  await grep -q '^agentPort=' "$settings"
  stop_app
  "$phone" pair
  printf 'remoteInputEnabled=true\n' >>"$settings"
}

# Saves a picture of the screen as FILE in the folder $shots, when set, through $shooter.
shot() { # file name
  [ -n "${shots:-}" ] || return 0
  mkdir -p "$shots"
  if ! timeout 40 "$python" "$shooter" "$shots/$1" >>"$log/shots.log" 2>&1; then
    echo "$(basename "$0"): no picture $1:" && tail -n 3 "$log/shots.log"
  fi
}

start_recorder() {
  "$python" "$here/recorder.py" "$events" >"$log/recorder.log" 2>&1 &
  pids+=($!)
  timeout=10 await grep -q '^ready' "$events"
}

phone_input() { # events...
  if ! timeout 20 "$phone" input "$@" >>"$log/phone.log" 2>&1; then
    echo "$(basename "$0"): the phone failed" >&2
    tail -n 20 "$log"/{phone,app}.log >&2
    exit 1
  fi
}

# Pressed minus released, by key and button, over all the window received: what stays held (a
# key by its name at the press).
held() {
  awk '$1 == "key-press" { n[$4]++; name[$4] = $2 } $1 == "key-release" { n[$4]-- }
       $1 == "button-press" { n["button " $2]++ } $1 == "button-release" { n["button " $2]-- }
       END { for (k in n) if (n[k] > 0) print (k in name ? name[k] : k) }' "$events" | tr '\n' ' '
}

# The characters of the keys pressed, in order, from what the recorder's window received.
characters() {
  "$python" -c 'import sys
print("".join(chr(int(w[2])) for w in map(str.split, sys.stdin)
              if len(w) > 2 and w[0] == "key-press" and w[2] != "0"), end="")'
}
nothing_held() { test -z "$(held)"; }

# The phone clicks, scrolls and types into the recorder's window; the text must arrive in order,
# nothing may stay held, the clicks and scrolls must arrive in the order sent and the scrolls go
# down. Prints the time to the last event and how far the scrolls went.
check_phone_input() {
  # A person's pointer rests on the window they type into, which has the keyboard; here the phone
  # puts them there first, until a key it types arrives.
  for _ in 1 2 3 4 5; do
    phone_input move=5,5 click=left text=.
    if timeout=3 within grep -q '^key-release period' "$events"; then break; fi
  done
  timeout=1 await grep -q '^key-release period' "$events"
  sleep 0.5
  local before sent last typed pointer down
  before=$(wc -l <"$events")
  sent=$(now_ms)
  phone_input click=left scroll=0,-40 click=right scroll=0,-40 "text=$text" click=left
  timeout=20 within sh -c "tail -n +$((before + 1)) '$events' | grep -c '^button-release 1' |
    grep -qx 2" || true
  last=$(($(date -r "$events" +%s%3N) - sent))
  received="$(tail -n +$((before + 1)) "$events")"

  typed=$(characters <<<"$received")
  pointer=$(awk '$1 ~ /^button-/ { print $1 " " $2 } $1 == "scroll" { print "scroll" }' \
    <<<"$received" | uniq | tr '\n' ',')
  down=$(awk '$1 == "scroll" { y += $3 } END { print y + 0 }' <<<"$received")

  check "the text arrives in order: '$typed'" test "$typed" = "$text"
  check "no key or button stays held: '$(held)'" test -z "$(held)"
  check "left click, scroll, right click, scroll, left click in order: $pointer" \
    test "$pointer" = "button-press 1,button-release 1,scroll,button-press 3,button-release 3,scroll,button-press 1,button-release 1,"
  check "the phone's scrolls down go down: $down" awk "BEGIN { exit !($down > 0) }"
  echo "== the two scrolls of 40 moved by $down in all (GTK's smooth deltas, + is down)"
  echo "== phone started -> last event received: $last ms (including the connection)"
}

# A phone that presses the left button in the recorder's window and drops (its connection
# closed): the app lets go of the button at once, which the desktop would keep down for every
# application after the phone.
check_dropped_phone() {
  local before
  before=$(wc -l <"$events")
  phone_input press=left
  timeout=5 check "the phone's press arrives" \
    within sh -c "tail -n +$((before + 1)) '$events' | grep -q '^button-press 1'"
  timeout=2 check "a phone that drops holding a button leaves nothing held" within nothing_held
}

# A second start from a launcher whose window covers the panel, with the activation token of the
# phone's click on it: the running app's panel must come forward and take the keyboard. Saves a
# picture of the screen then as FILE.
check_second_start() { # picture file
  "$python" "$here/launcher.py" "$app" >"$log/launcher.log" 2>&1 &
  launcher_pid=$!
  pids+=("$launcher_pid")
  timeout=10 await grep -q '^ready' "$log/launcher.log"
  sleep 0.5
  timeout=5 await panel_inactive
  # A person's pointer is on the launcher before they click it. The launcher is ready as it asks
  # to be shown, and on a busy machine Mutter shows it up to a second later: a click as it comes
  # can land on the window below, which Mutter then raises over the launcher for good. So the
  # phone moves the pointer until the launcher has it, then clicks once.
  for _ in $(seq 20); do
    phone_input move=1,0
    if timeout=1 within grep -q '^pointer' "$log/launcher.log"; then break; fi
  done
  timeout=1 await grep -q '^pointer' "$log/launcher.log"
  phone_input click=left
  timeout=10 await grep -q '^launched .' "$log/launcher.log"
  timeout=10 check "a second start from a launcher, with its activation token, brings the panel forward" \
    within panel_forward
  sleep 0.5
  shot "$1"
}

# Stops the app with SIGTERM, as a logout does, while a phone holds the left button down in the
# recorder's window; checks that nothing stays held, and ends the script with the checks' verdict.
finish() {
  local before holder
  # The launcher's window goes, and the phone's pointer goes to the recorder's top left corner,
  # off the panel, and clicks there.
  if [ -n "${launcher_pid:-}" ]; then kill "$launcher_pid" 2>/dev/null || true; fi
  phone_input move=-4000,-4000 move=60,60 click=left
  sleep 0.5
  before=$(wc -l <"$events")
  "$phone" input --stay press=left >"$log/holder.log" 2>&1 &
  holder=$!
  pids+=("$holder")
  timeout=10 check "a phone holds the left button as the app is told to end" \
    within sh -c "tail -n +$((before + 1)) '$events' | grep -q '^button-press 1'"
  stop_app
  sleep 0.5
  check "after the app quits on SIGTERM, nothing held: '$(held)'" test -z "$(held)"
  if ((failures > 0)); then
    echo "== what the window received:"
    tr '\n' ';' <<<"${received:-}"
    echo
    tail -n 20 "$log/app.log"
  fi
  exit $((failures > 0))
}
