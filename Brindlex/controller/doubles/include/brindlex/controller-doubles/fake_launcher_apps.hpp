#pragma once

#include <string>
#include <vector>

#include <brindlex/service-interfaces/launcher_apps.hpp>

namespace brindlex {

// The launcher's apps: keeps each list it was given.
class FakeLauncherApps final : public LauncherApps {
  public:
    void setLauncherApps(std::vector<std::string> bundleIdentifiers) override {
        given.push_back(std::move(bundleIdentifiers));
    }

    // Each list given, in order.
    std::vector<std::vector<std::string>> given;
};

}  // namespace brindlex
