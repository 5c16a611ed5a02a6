#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// The desktop's installed applications, each named towards the phone by its bundle identifier.
// Safe from any thread.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // Where the application with that identifier is installed; none when no such one is.
    virtual std::optional<std::string> urlForApplication(
        std::string_view bundleIdentifier) const = 0;
    // Starts the application installed there, or brings it forward; how that went is not told.
    virtual void openApplication(const std::string& url) = 0;
};

// A workspace without applications: finds none, opens nothing.
class NullWorkspace final : public Workspace {
  public:
    std::optional<std::string> urlForApplication(std::string_view) const override {
        return std::nullopt;
    }
    void openApplication(const std::string&) override {}
};

// The workspace the app uses.
Workspace& systemWorkspace();

}  // namespace brindlex
