#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <brindlex/desktop/workspace.hpp>
#include <brindlex/media/now_playing.hpp>
#include <veskcore/records.hpp>

namespace brindlex {

// What the scripted players need of the system besides running scripts, each with its stand-in
// for Linux, where the players they script (Spotify's and Apple's Music for the Mac) do not exist.

// Which applications run, by bundle identifier.
class RunningApplications {
  public:
    virtual ~RunningApplications() = default;
    virtual bool isRunning(std::string_view bundleIdentifier) = 0;
};

// No application runs under a Mac bundle identifier.
class NoRunningApplications final : public RunningApplications {
  public:
    bool isRunning(std::string_view) override { return false; }
};

// Notifications that players post to every application when their state changes.
class PlayerNotifications {
  public:
    virtual ~PlayerNotifications() = default;
    // Calls `handler` on the main queue whenever the notification `name` is posted, for the life
    // of the process.
    virtual void observe(std::string_view name, std::function<void()> handler) = 0;
};

// Nothing posts them.
class SilentPlayerNotifications final : public PlayerNotifications {
  public:
    void observe(std::string_view, std::function<void()>) override {}
};

// Fetches a picture from an address.
class ArtworkDownloader {
  public:
    virtual ~ArtworkDownloader() = default;
    // Calls `completion` once, on any thread, with the bytes received, or none when the download
    // failed.
    virtual void download(const std::string& url,
                          std::function<void(std::optional<veskcore::Bytes>)> completion) = 0;
};

// Every download fails: only the Mac's Spotify names artwork addresses.
class UnavailableArtworkDownloader final : public ArtworkDownloader {
  public:
    void download(const std::string&,
                  std::function<void(std::optional<veskcore::Bytes>)> completion) override {
        completion(std::nullopt);
    }
};

// The names the workspace shows for its applications.
ApplicationNames workspaceApplicationNames(const Workspace& workspace);

// The process-wide stand-ins above.
RunningApplications& systemRunningApplications();
PlayerNotifications& systemPlayerNotifications();
ArtworkDownloader& systemArtworkDownloader();

}  // namespace brindlex
