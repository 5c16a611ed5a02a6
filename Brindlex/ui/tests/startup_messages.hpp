#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace brindlex {

// A client of the tests' own on an X display (DISPLAY's, when none is named) that reads what the
// app tells the desktop as a launcher and a window manager read it: the startup notification
// messages sent to the root window, and a window's user time.
class StartupMessages {
  public:
    explicit StartupMessages(const std::string& display = {});
    ~StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;

    // Whether the display could be opened.
    explicit operator bool() const { return display_ != nullptr; }

    // The messages that came since the last call, each put together from its 20-byte pieces.
    std::vector<std::string> take();
    // Those that came until there was one, Qt's events handled meanwhile; none after `limit`.
    std::vector<std::string> waitForSome(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The X server's time now, as a property change on the root window is stamped with it.
    unsigned long serverTime();
    // The window's _NET_WM_USER_TIME: the time of the user's last action in it.
    std::optional<unsigned long> userTimeOf(unsigned long window) const;

  private:
    struct Close {
        void operator()(_XDisplay* display) const;
    };

    std::unique_ptr<_XDisplay, Close> display_;
    unsigned long begin_ = 0;
    unsigned long more_ = 0;
    std::string partial_;
};

}  // namespace brindlex
