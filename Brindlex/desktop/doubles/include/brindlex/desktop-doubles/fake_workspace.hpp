#pragma once

#include <map>
#include <mutex>
#include <vector>

#include <brindlex/desktop/workspace.hpp>

namespace brindlex {

// The test double of Workspace: finds the applications it was given and records what it opens.
class FakeWorkspace final : public Workspace {
  public:
    struct Application {
        std::string url;
        std::string name;
        std::optional<std::string> icon;  // the icon's file, for every size
    };

    explicit FakeWorkspace(std::map<std::string, Application, std::less<>> applications = {})
        : applications_(std::move(applications)) {}

    std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const override {
        const auto it = applications_.find(bundleIdentifier);
        return it != applications_.end() ? std::optional(it->second.url) : std::nullopt;
    }
    void openApplication(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }
    // The application's name; for a URL of none, the URL.
    std::string displayName(const std::string& url) const override {
        const auto* entry = at(url);
        return entry != nullptr ? entry->second.name : url;
    }
    std::optional<std::string> iconFile(const std::string& url, int) const override {
        const auto* entry = at(url);
        return entry != nullptr ? entry->second.icon : std::nullopt;
    }
    // The id of the application at that URL; none for any other URL.
    std::optional<std::string> bundleIdentifier(const std::string& url) const override {
        const auto* entry = at(url);
        return entry != nullptr ? std::optional(entry->first) : std::nullopt;
    }
    // None: a dialog over them opens where the toolkit chooses.
    std::vector<std::string> applicationFolders() const override { return {}; }

    // The URLs opened so far, in order.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    // The id and application installed at that URL.
    const std::pair<const std::string, Application>* at(const std::string& url) const {
        for (const auto& entry : applications_) {
            if (entry.second.url == url) {
                return &entry;
            }
        }
        return nullptr;
    }

    const std::map<std::string, Application, std::less<>> applications_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace brindlex
