#pragma once

#include <map>
#include <mutex>
#include <vector>

#include <brindlex/platform/workspace.hpp>

namespace brindlex {

// The test double of Workspace: finds the applications it was given and records what it opens.
class FakeWorkspace final : public Workspace {
  public:
    explicit FakeWorkspace(std::map<std::string, std::string, std::less<>> urls = {})
        : urls_(std::move(urls)) {}

    std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const override {
        const auto it = urls_.find(bundleIdentifier);
        return it != urls_.end() ? std::optional(it->second) : std::nullopt;
    }
    void openApplication(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }

    // The URLs opened so far, in order.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    const std::map<std::string, std::string, std::less<>> urls_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace brindlex
