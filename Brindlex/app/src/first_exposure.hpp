#pragma once

#include <chrono>
#include <functional>

#include <QObject>

namespace brindlex {

// Whether the app runs on Qt's offscreen platform, with nothing to show anything on (a headless
// machine, a test).
bool headless();

// How long the start gives a tray that draws the icon itself, over D-Bus, to fetch it: the app
// has no window of its own there whose drawing it could wait for.
inline constexpr auto trayFetchWait = std::chrono::milliseconds(250);

// Runs `work` once, from the main loop, once a window of the app that is shown but not yet on
// screen (the tray icon in an XEmbed tray, the panel where there is no tray) has had its first
// frame drawn and taken in by the display server; the work that follows may then hold the main
// thread without the window waiting for it. Without such a window, after `noWindowWait`. A window
// that the desktop never puts on screen (a tray that takes the icon but never embeds it) holds
// the work up a few seconds at most.
void afterFirstFrame(QObject& context, std::chrono::milliseconds noWindowWait,
                     std::function<void()> work);

}  // namespace brindlex
