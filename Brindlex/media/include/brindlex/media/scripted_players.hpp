#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <brindlex/desktop/script_runner.hpp>
#include <brindlex/media/player_platform.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>
#include <veskcore/records.hpp>

namespace brindlex {

// A music player that the fallback asks by script.
struct ScriptedPlayer {
    std::string_view name;  // as the scripts name it
    std::string_view bundleIdentifier;
    bool namesArtwork;  // answers a seventh field, its artwork's address; durations in ms
};

// Asked in this order.
inline constexpr ScriptedPlayer scriptedPlayers[] = {
    {"Spotify", "com.spotify.client", true},
    {"Music", "com.apple.Music", false},
};

// The now-playing source of last resort: asks Spotify, then Music, what they play, every 3 s and
// whenever they announce a change, and sends them play-pause, next and previous. Everything runs
// on the main queue given; its timer and observers last as long as the process.
class ScriptedPlayers : public std::enable_shared_from_this<ScriptedPlayers> {
  public:
    // What it works with; each outlives the object.
    struct Dependencies {
        ScriptRunner& scripts;
        RunningApplications& applications;
        PlayerNotifications& notifications;
        ArtworkDownloader& downloader;
        DispatchQueue& main;
    };
    // Receives each poll's payload (the members of the adapter's payload) and artwork.
    using OnUpdate =
        std::function<void(nlohmann::json payload, const std::optional<veskcore::Bytes>& artwork)>;

    static constexpr std::chrono::seconds pollInterval{3};
    static constexpr std::chrono::milliseconds pollAfterCommand{250};

    static std::shared_ptr<ScriptedPlayers> create(Dependencies dependencies);

    // Set before `start`.
    OnUpdate onUpdate;

    void start();
    void poll();
    // Sends a verb ("playpause", "next track", "previous track") to the player that answered
    // last, else to the first that runs; polls again shortly after.
    void command(std::string_view verb);

    // The player that answered the last poll.
    const std::optional<std::string>& active() const { return active_; }

    // The script that asks a player for its state and current track.
    static std::string pollScript(const ScriptedPlayer& player);
    static std::string commandScript(const ScriptedPlayer& player, std::string_view verb);

  private:
    explicit ScriptedPlayers(Dependencies dependencies) : dependencies_(dependencies) {}

    void scheduleTimer();
    void fetchArtwork(const std::string& url);
    void artworkArrived(const std::string& url, std::optional<veskcore::Bytes> bytes);

    Dependencies dependencies_;
    std::optional<std::string> active_;
    std::optional<std::string> artworkURL_;
    std::optional<veskcore::Bytes> artworkData_;
};

}  // namespace brindlex
