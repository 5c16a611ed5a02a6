#pragma once

#include <chrono>
#include <functional>

#include <QObject>

namespace brindlex {

// Whether the app runs on Qt's offscreen platform, with nothing to show anything on (a headless
// machine, a test).
bool headless();

// How long the start waits for the icon to be on screen.
inline constexpr auto firstExposureLimit = std::chrono::milliseconds(250);

// Runs `work` once, from the main loop, right after a window of the app is first put on screen
// (the tray icon, or the panel where there is no tray), or after `limit` should none be (a tray
// that draws the icon itself, over D-Bus).
void afterFirstExposure(QObject& context, std::chrono::milliseconds limit,
                        std::function<void()> work);

}  // namespace brindlex
