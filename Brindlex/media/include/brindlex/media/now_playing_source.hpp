#pragma once

#include <cstdint>
#include <functional>

#include <brindlex/media/now_playing.hpp>

namespace brindlex {

// The phone's commands to the player that plays; volume and mute are the system's.
enum class TrackCommand : std::uint8_t { playPause, next, previous };

// Where what plays comes from, of which MediaMonitor chooses one: the now-playing adapter's
// process (AdapterSource), or the session's MPRIS players read in the app (MprisPlayerControl).
// Each says what plays as a typed update, the whole state each time, which the monitor takes into
// its one NowPlaying on the main thread, and carries out the phone's track commands.
class NowPlayingSource {
  public:
    // What plays now, and its artwork.
    using Update = std::function<void(const NowPlayingUpdate& playing, const Artwork& artwork)>;

    virtual ~NowPlayingSource() = default;

    // Starts following the players.
    virtual void start() = 0;
    // Has the player that plays carry out the command.
    virtual void command(TrackCommand command) = 0;
};

}  // namespace brindlex
