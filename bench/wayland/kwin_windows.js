// A KWin script for bench/wayland/kde.sh: prints each window KWin manages with whether it stays
// out of the task manager and the window switcher, into KWin's log (with the logging category
// kwin_scripting on).
const windows = workspace.clientList();
for (let i = 0; i < windows.length; ++i) {
    const w = windows[i];
    print("window: " + w.caption + " skipTaskbar=" + w.skipTaskbar + " skipSwitcher=" +
          w.skipSwitcher);
}
