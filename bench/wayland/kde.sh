#!/usr/bin/env bash
# The app on Debian's own KDE Plasma 5.27 stack, run headless as a person's Wayland session: KWin
# as the compositor on a virtual monitor, Plasma's shell with its panel and tray (kded5 hosts the
# tray's watcher), xdg-desktop-portal with its KDE backend (version-1 remote desktop: no restore
# token, and no dialog for a program outside a sandbox), AT-SPI and a keyring, all on a private
# session bus, with the app native on Wayland. It checks what a user meets on the first day:
#   grant: remote input switched on in the settings, the app asks the portal at its start and KDE
#          grants it at once;
#   tray:  the tray's click on the icon shows the panel, out of the task manager and the window
#          switcher (as KWin's script kwin_windows.js reads them), and a click elsewhere closes it;
#          a double click's two activations leave it open, Escape closes it, and a later start
#          from a terminal while it is open leaves it closing at a click elsewhere;
#   input: a paired phone (bench/tray/idle_phone.cpp) clicks, scrolls and types a German text
#          (with „“ ‚‘ – € ’ …) on KWin's German keyboard layout into a GTK window that records what
#          it receives (bench/wayland/recorder.py): the text must arrive whole and in order with no
#          Shift or AltGr (which KDE's portal presses itself for a key's level) or button left
#          held, the clicks and scrolls in the order sent, the scrolls down going down;
#   drop:  the phone presses the left button and drops: the button goes up at once;
#   again: a second start from a launcher that covers the panel brings the panel forward, as in
#          gnome.sh;
#   stop:  the app quits on SIGTERM while a phone holds the left button: nothing stays held.
# Prints the milliseconds from the phone's start to the last event received (connection included)
# and how far the scrolls went. With KDE_BENCH_SHOTS=FOLDER it saves pictures of the screen there,
# through KWin's screenshot interface: the panel opened from the tray, and the screen after the
# second start.
#
# Usage: bench/wayland/kde.sh [build-dir]   (default: build/normal; needs the targets brindlex
# and brindlex-idle-phone). Needs the packages listed below (it installs those missing as root).
# Exits non-zero when a check failed. What it shares with gnome.sh is in session.sh.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# qtwayland5 is Plasma's own Wayland plugin (Qt 5), plasma-desktop its desktop shell.
packages="kwin-wayland plasma-workspace plasma-desktop qtwayland5 xdg-desktop-portal
  xdg-desktop-portal-kde qt6-wayland at-spi2-core python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0
  gir1.2-atspi-2.0
  gir1.2-gdkpixbuf-2.0 gnome-keyring dbus-daemon dbus-bin"

# Re-entered inside the private bus with everything below; the first pass checks and installs.
if [ -z "${BENCH_SESSION:-}" ]; then
  enter_private_session kde.sh "$packages" XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true \
    KDE_SESSION_VERSION=5 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
fi

shots=${KDE_BENCH_SHOTS:-}
shooter=$here/kwin_shot.py

start_keyring
# KWin's keyboard layout, as Plasma's settings keep it.
mkdir -p "$XDG_CONFIG_HOME"
printf '[Layout]\nLayoutList=de\nUse=true\n' >"$XDG_CONFIG_HOME/kxkbrc"
# kwin_wayland carries a file capability (to raise its scheduling priority), which a container
# may refuse to execute; a copy carries none and runs the same.
cp /usr/bin/kwin_wayland "$tmp/kwin_wayland"
# kwin_scripting: what bench/wayland/kwin_windows.js prints goes to KWin's log.
QT_LOGGING_RULES=kwin_scripting=true spawn kwin "$tmp/kwin_wayland" --virtual --width 1280 --height 800 --no-lockscreen \
  --no-global-shortcuts --socket wayland-0
await test -S "$XDG_RUNTIME_DIR/wayland-0"
export WAYLAND_DISPLAY=wayland-0
dbus-update-activation-environment WAYLAND_DISPLAY
spawn atspi /usr/libexec/at-spi-bus-launcher --launch-immediately
await owned org.a11y.Bus
spawn kded kded5
timeout=20 await owned org.kde.StatusNotifierWatcher
spawn plasma plasmashell --no-respawn
timeout=30 await owned org.freedesktop.Notifications
spawn portal-kde /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
await owned org.freedesktop.impl.portal.desktop.kde
spawn portal /usr/libexec/xdg-desktop-portal
await owned org.freedesktop.portal.Desktop
echo "== KWin $(dpkg-query -W -f='${Version}' kwin-wayland), Plasma" \
  "$(dpkg-query -W -f='${Version}' plasma-workspace), xdg-desktop-portal" \
  "$(dpkg-query -W -f='${Version}' xdg-desktop-portal), its KDE backend" \
  "$(dpkg-query -W -f='${Version}' xdg-desktop-portal-kde)"

export QT_QPA_PLATFORM=wayland
pair_with_remote_input_on

start_app
# The switch's hint offers "Ask Again" until the desktop grants remote input.
granted() { panel_showing && ! ui | grep -x 'control showing Ask Again' >/dev/null; }
timeout=30 await "$python" "$here/tray_activate.py" brindlex 1200 780
timeout=5 check "the tray's click shows the panel" within panel_showing
timeout=20 check "KDE grants remote input at the start, with no dialog" within granted
# What KWin knows of its windows, in its log (kwin_windows.js).
list_kwin_windows() {
  local id
  id=$(gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.loadScript "$here/kwin_windows.js" "bench-windows-$1")
  gdbus call --session --dest org.kde.KWin --object-path "/${id//[^0-9]/}" \
    --method org.kde.kwin.Script.run >/dev/null
}
list_kwin_windows tray-panel
timeout=5 check "the panel from the tray stays out of the task manager and the window switcher" \
  within grep -q '^js: window: Brindlex skipTaskbar=true skipSwitcher=true$' "$log/kwin.log"
sleep 1
shot kde-tray-panel.png
# The phone's pointer goes to the desktop's top left corner and clicks there, off the panel.
click_elsewhere() { phone_input move=-4000,-4000 move=40,40 click=left; }
click_elsewhere
timeout=5 check "a click elsewhere closes the panel" within panel_hidden
"$python" "$here/tray_activate.py" brindlex 1200 780 2
timeout=5 await panel_active
sleep 1
check "a double click's two activations leave the panel open" panel_showing
phone_input key=escape
timeout=5 check "Escape closes the panel" within panel_hidden
"$python" "$here/tray_activate.py" brindlex 1200 780
timeout=5 await panel_active
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >>"$log/app.log" 2>&1
sleep 0.5
click_elsewhere
timeout=5 check "after a later start while it is open, a click elsewhere still closes the panel" \
  within panel_hidden

start_recorder
check_phone_input
check_dropped_phone

check_second_start kde-second-start.png

finish
