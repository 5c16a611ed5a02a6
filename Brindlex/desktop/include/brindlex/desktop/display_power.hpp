#pragma once

#include <optional>
#include <string>

namespace brindlex {

// Puts the displays to sleep now, as their power saving would.
class DisplaySleep {
  public:
    virtual ~DisplaySleep() = default;

    // None when the desktop took the request; else why nothing happened, for the log.
    virtual std::optional<std::string> sleepDisplays() = 0;
};

// Starts the desktop's screen saver (which locks the screen where the desktop is set to).
class ScreenSaver {
  public:
    virtual ~ScreenSaver() = default;

    // None when the desktop took the request; else why nothing happened, for the log.
    virtual std::optional<std::string> start() = 0;
};

}  // namespace brindlex
