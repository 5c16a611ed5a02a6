#pragma once

#include <optional>
#include <string>

#include <brindlex/desktop/display_power.hpp>

namespace brindlex {

// The test double of DisplaySleep: counts the requests and answers each with `failure`.
class FakeDisplaySleep final : public DisplaySleep {
  public:
    std::optional<std::string> sleepDisplays() override {
        ++requests;
        return failure;
    }

    int requests = 0;
    std::optional<std::string> failure;
};

// The test double of ScreenSaver: counts the requests and answers each with `failure`.
class FakeScreenSaver final : public ScreenSaver {
  public:
    std::optional<std::string> start() override {
        ++requests;
        return failure;
    }

    int requests = 0;
    std::optional<std::string> failure;
};

}  // namespace brindlex
