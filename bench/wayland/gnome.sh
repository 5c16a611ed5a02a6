#!/usr/bin/env bash
# The app on Debian's own GNOME stack, run headless as a person's Wayland session: Mutter as the
# Wayland compositor on a virtual monitor, xdg-desktop-portal with its GNOME backend (whose
# remote-desktop portal is version 1: no restore token), gsd-screensaver-proxy, AT-SPI and a
# keyring, all on a private session bus, with the app native on Wayland. It checks what a user
# meets on the first day with remote input:
#   grant: remote input switched on in the settings, the app asks the portal at its start; the
#          switch turned off while the portal's dialog asks closes the dialog, and turned on again
#          shows one; the dialog is answered through AT-SPI (bench/wayland/answer_dialog.py);
#   input: a paired phone (bench/tray/idle_phone.cpp) clicks, scrolls and types a German text
#          (with „“ ‚‘ – € ’ …) on Mutter's German keyboard layout (which Mutter without GNOME
#          Shell reads from systemd-localed: bench/wayland/locale1.py on a system bus of the
#          bench's own) into a GTK window that records what it receives (bench/wayland/recorder.py):
#          the text must arrive whole and in order, every key and button pressed must be released,
#          the clicks and the scrolls must arrive in the order sent, the scrolls down going down;
#   drop:  the phone presses the left button and drops: the button goes up at once;
#   again: the phone's pointer goes onto a launcher's window (bench/wayland/launcher.py) that
#          covers the panel and clicks it, which starts the app again with the activation token of
#          that click: the panel must come forward and take the keyboard (on XWayland, Mutter's
#          active window must be the panel);
#   stop:  the app quits on SIGTERM while a phone holds the left button: nothing stays held.
# Prints the milliseconds from the phone's start to the last event received (connection included)
# and how far the scrolls went. GNOME_BENCH_QPA=xcb runs the app on XWayland instead (Mutter then
# starts Xwayland, which it refuses unless /tmp/.X11-unix is root's with mode 1777). With
# GNOME_BENCH_SHOTS=FOLDER it saves pictures of the screen there, through Mutter's screen cast and
# PipeWire: the portal's dialog over the panel, the panel, and the screen after the second start. GNOME_BENCH_SCALE=2 doubles the monitor's pixels
# and sets its scale to 2, as a HiDPI screen's.
#
# Usage: bench/wayland/gnome.sh [build-dir]   (default: build/normal; needs the targets brindlex
# and brindlex-idle-phone). Needs the packages listed below (it installs those missing as root).
# Exits non-zero when a check failed. What it shares with kde.sh is in session.sh.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

packages="mutter xdg-desktop-portal xdg-desktop-portal-gnome gnome-settings-daemon qt6-wayland
  at-spi2-core python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0 gir1.2-atspi-2.0 gnome-keyring dbus-daemon
  dbus-bin"
shot_packages="pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-good"

# Re-entered inside the private bus with everything below; the first pass checks and installs.
if [ -z "${BENCH_SESSION:-}" ]; then
  if [ -n "${GNOME_BENCH_SHOTS:-}" ]; then packages+=" $shot_packages"; fi
  if [ "${GNOME_BENCH_QPA:-}" = xcb ]; then packages+=" xwayland x11-utils"; fi
  enter_private_session gnome.sh "$packages" XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=memory
fi

qpa=${GNOME_BENCH_QPA:-wayland}
# Screen pictures: Mutter records its monitor into a PipeWire stream, of which one frame is kept.
shots=${GNOME_BENCH_SHOTS:-}
shooter=$here/screen_shot.py
scale=${GNOME_BENCH_SCALE:-1}
monitor=$((1280 * scale))x$((800 * scale))

start_keyring
# The keyboard layout, from a system bus of the bench's own: the machine's stays untouched.
spawn system-bus dbus-daemon --session --nofork --print-address=1
await grep -q '^unix:' "$log/system-bus.log"
system_bus=$(head -n 1 "$log/system-bus.log")
DBUS_SYSTEM_BUS_ADDRESS=$system_bus spawn locale1 "$python" "$here/locale1.py" de
await grep -q '^ready' "$log/locale1.log"
if [ -n "$shots" ]; then
  spawn pipewire pipewire
  await test -S "$XDG_RUNTIME_DIR/pipewire-0"
  spawn wireplumber wireplumber # links the screen cast's stream to its reader
fi
if [ "$qpa" = xcb ]; then
  DBUS_SYSTEM_BUS_ADDRESS=$system_bus spawn mutter mutter --headless --wayland \
    --virtual-monitor "$monitor"
  await grep -q 'Using public X11 display' "$log/mutter.log"
  DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log/mutter.log")
  XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n 1)
  export DISPLAY XAUTHORITY
else
  DBUS_SYSTEM_BUS_ADDRESS=$system_bus spawn mutter mutter --headless --wayland --no-x11 \
    --virtual-monitor "$monitor"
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
pair_with_remote_input_on

start_app
# The portal's dialogs on screen, as the Share buttons in them.
dialogs() { "$python" "$here/answer_dialog.py" --list portal-gnome | grep -c Share || true; }
asking() { test "$(dialogs)" -gt 0; }
not_asking() { test "$(dialogs)" = 0; }
timeout=20 check "the portal's dialog shows at the start" within asking
# Switched off while the dialog asks, the dialog goes; switched on again, it is the only one.
switch='Trackpad & Keyboard from Phone'
"$python" "$here/answer_dialog.py" Brindlex 10 "!$switch"
timeout=10 check "switching remote input off closes the portal's dialog" within not_asking
"$python" "$here/answer_dialog.py" Brindlex 10 "$switch"
timeout=20 within asking || true
sleep 1
check "switched on again, one dialog shows: $(dialogs)" test "$(dialogs)" = 1
if [ -n "$shots" ]; then shot gnome-$qpa-x$scale-dialog.png; fi
check "the portal's dialog is granted through AT-SPI" \
  "$python" "$here/answer_dialog.py" portal-gnome 20 Allow Share
sleep 1
# The panel says the grant once the portal's session has started, a few seconds after the dialog.
if [ -n "$shots" ]; then sleep 5; fi
shot gnome-$qpa-x$scale-panel.png

start_recorder
check_phone_input
check_dropped_phone

check_second_start gnome-$qpa-x$scale-second-start.png

finish
