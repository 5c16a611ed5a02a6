#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <brindlex/desktop/artwork_downloader.hpp>
#include <brindlex/desktop/display_power.hpp>
#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/desktop/login_item.hpp>
#include <brindlex/desktop/media_players.hpp>
#include <brindlex/desktop/power_sources.hpp>
#include <brindlex/desktop/workspace.hpp>

namespace brindlex {

// What the program uses for a facility whose backend a build leaves out (the BRINDLEX_WITH_…
// options): each answers as a desktop without that facility does, so the app runs on and the tile
// or switch that needs it shows it unavailable, as it would on such a desktop.

// Never trusted: the input tile says so, and nothing is posted.
class UnsupportedInputPoster final : public InputPoster {
  public:
    bool trusted() const override { return false; }
    void requestTrust(TrustRequest) override {}
    void releaseTrust() override {}
    void post(const PhoneEvent&) override {}
    void releaseAll() override {}
};

class UnsupportedDisplaySleep final : public DisplaySleep {
  public:
    std::optional<std::string> sleepDisplays() override {
        return "this build of Brindlex has no display sleep";
    }
};

class UnsupportedScreenSaver final : public ScreenSaver {
  public:
    std::optional<std::string> start() override {
        return "this build of Brindlex has no screen saver";
    }
};

// No applications: the launcher offers none.
class UnsupportedWorkspace final : public Workspace {
  public:
    std::optional<std::string> urlForApplication(std::string_view) const override {
        return std::nullopt;
    }
    void openApplication(const std::string&) override {}
    std::string displayName(const std::string& url) const override { return url; }
    std::optional<std::string> iconFile(const std::string&, int) const override {
        return std::nullopt;
    }
    std::optional<std::string> bundleIdentifier(const std::string&) const override {
        return std::nullopt;
    }
    std::vector<std::string> applicationFolders() const override { return {}; }
};

// Off, and it cannot be turned on.
class UnsupportedLoginItem final : public LoginItem {
  public:
    bool enabled() const override { return false; }
    bool setEnabled(bool on) override { return !on; }
};

// No battery and no processor load: their tiles are not published.
class UnsupportedPowerSources final : public PowerSources {
  public:
    std::optional<Battery> battery() const override { return std::nullopt; }
};

class UnsupportedGpuMonitor final : public GpuMonitor {
  public:
    std::optional<GpuLoad> load() const override { return std::nullopt; }
};

// No players: the media tile shows nothing playing.
class UnsupportedMediaPlayers final : public MediaPlayers {
  public:
    std::vector<std::string> names() override { return {}; }
    std::optional<MediaPlayerState> state(const std::string&) override { return std::nullopt; }
    bool call(const std::string&, std::string_view) override { return false; }
    void observe(std::function<void()>) override {}
};

// Every download fails: the media tile goes without artwork.
class UnsupportedArtworkDownloader final : public ArtworkDownloader {
  public:
    void download(const std::string&, Completion completion) override { completion(std::nullopt); }
};

}  // namespace brindlex
