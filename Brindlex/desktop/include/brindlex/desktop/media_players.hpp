#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// What a media player of the session says it plays, as the MPRIS interfaces describe it; a
// property the player leaves out is absent.
struct MediaPlayerState {
    std::string status;  // "Playing", "Paused" or "Stopped"
    std::optional<std::string> title;
    std::vector<std::string> artists;
    std::optional<std::string> album;
    std::optional<std::chrono::microseconds> length;
    std::optional<std::chrono::microseconds> position;
    std::optional<std::string> artUrl;
    std::optional<std::string> desktopEntry;  // the id of the player's desktop entry

    bool operator==(const MediaPlayerState&) const = default;
};

// The media players of the session: each one that offers the MPRIS interfaces on the session bus,
// by its bus name ("org.mpris.MediaPlayer2.spotify"). Used on the main thread; every question is
// answered at once, a player that has not answered (yet) counting as gone.
class MediaPlayers {
  public:
    static constexpr std::string_view namePrefix = "org.mpris.MediaPlayer2.";
    // The texts a player names (title, artists, album, desktop entry) are cut to this many bytes of
    // UTF-8, where a character starts: far more than a tile shows.
    static constexpr std::size_t textLimit = 4096;

    virtual ~MediaPlayers() = default;

    // The bus names of the players there are now, in the order of their names.
    virtual std::vector<std::string> names() = 0;
    // What one of them plays; none when it does not answer.
    virtual std::optional<MediaPlayerState> state(const std::string& name) = 0;
    // Calls a method without arguments of the player's Player interface ("PlayPause", "Next",
    // "Previous"); false when the player refused it or did not answer.
    virtual bool call(const std::string& name, std::string_view method) = 0;
    // Calls `changed` on the main thread whenever a player announces a change of what it plays,
    // as long as the object lives.
    virtual void observe(std::function<void()> changed) = 0;
};

}  // namespace brindlex
