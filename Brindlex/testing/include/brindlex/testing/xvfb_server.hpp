#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brindlex::testing {

// A private X server (Xvfb) with one screen of 1440 × 900 pixels, on a display number it chose
// itself, reachable only through its local socket; stopped when the object goes.
class XvfbServer {
  public:
    // None when Xvfb is not installed or does not come up within 10 s. The arguments go to Xvfb
    // after the usual ones (for example "-extension", "XTEST").
    static std::optional<XvfbServer> start(const std::vector<std::string>& arguments = {});

    XvfbServer(XvfbServer&& other) noexcept;
    XvfbServer& operator=(XvfbServer&& other) noexcept;
    ~XvfbServer();

    // The display's name, for example ":7".
    const std::string& display() const { return display_; }

  private:
    XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace brindlex::testing
