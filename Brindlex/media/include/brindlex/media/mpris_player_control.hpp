#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <brindlex/desktop/media_players.hpp>
#include <brindlex/media/artwork_fetcher.hpp>
#include <brindlex/media/now_playing.hpp>
#include <brindlex/media/now_playing_source.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>
#include <veskcore/records.hpp>

namespace brindlex {

// The now-playing source of last resort, for when the adapter keeps failing: the app asks the
// session's MPRIS players itself (through MediaPlayers), every 3 s and whenever one announces a
// change, and sends them play-pause, next and previous. Spotify is asked first; after it, the first
// other player that plays, else the first that is paused. Everything runs on the main queue given;
// its timer and observers last while the object does.
class MprisPlayerControl final : public NowPlayingSource,
                                 public std::enable_shared_from_this<MprisPlayerControl> {
  public:
    // What it works with; each outlives the object.
    struct Dependencies {
        MediaPlayers& players;
        std::shared_ptr<ArtworkFetcher> artwork;
        DispatchQueue& main;
    };

    static constexpr std::chrono::seconds pollInterval{3};
    static constexpr std::chrono::milliseconds pollAfterCommand{250};
    // The player asked before any other.
    static constexpr std::string_view spotify = "org.mpris.MediaPlayer2.spotify";

    static std::shared_ptr<MprisPlayerControl> create(Dependencies dependencies);

    // Receives each poll's answer and artwork on the main queue, as the poll makes them: an
    // empty update when no player plays or is paused. Set before `start`.
    Update onUpdate;

    void start() override;
    void poll();
    // Calls the command's method of the player's Player interface ("PlayPause", "Next",
    // "Previous") on the player that answered last, else on Spotify, else on the first player
    // there is; polls again shortly after.
    void command(TrackCommand command) override;

    // The bus name of the player that answered the last poll.
    const std::optional<std::string>& active() const { return active_; }

  private:
    explicit MprisPlayerControl(Dependencies dependencies)
        : dependencies_(std::move(dependencies)) {}

    void scheduleTimer();
    // The picture of the answering player's artwork address.
    void updateArtwork(const std::optional<std::string>& url);

    Dependencies dependencies_;
    std::optional<std::string> active_;
    std::optional<std::string> artworkURL_;  // the address whose picture was asked for last
    Artwork artwork_;
};

}  // namespace brindlex
