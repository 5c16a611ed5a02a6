#pragma once

#include <string>
#include <vector>

namespace brindlex {

// The apps of the phone's launcher, as the launcher settings change them. On the main thread.
class LauncherApps {
  public:
    virtual ~LauncherApps();

    // The whole new list of apps, after every change: keeps the first 24, stores them, updates
    // the allowed actions before it returns and republishes the tiles.
    virtual void setLauncherApps(std::vector<std::string> bundleIdentifiers) = 0;
};

}  // namespace brindlex
