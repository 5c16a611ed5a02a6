#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <brindlex/audio/audio_outputs.hpp>
#include <brindlex/desktop/artwork_downloader.hpp>
#include <brindlex/desktop/media_players.hpp>
#include <brindlex/media/adapter_source.hpp>
#include <brindlex/media/artwork_fetcher.hpp>
#include <brindlex/media/mpris_player_control.hpp>
#include <brindlex/media/now_playing.hpp>
#include <brindlex/media/player_platform.hpp>
#include <brindlex/media/system_volume.hpp>
#include <brindlex/pictures/picture_reader.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/inbox.hpp>
#include <brindlex/runtime/process_runner.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/service-interfaces/media_service.hpp>

namespace brindlex {

// The media now playing and its remote control: the app's media service. What plays comes from
// one of two sources, and the monitor keeps only the choice between them: the now-playing adapter
// (AdapterSource), restarted with a growing delay whenever it ends, and, when it keeps ending
// without a word or when the setting forceMediaFallback is on, the session's MPRIS players read
// in the app (MprisPlayerControl), until the adapter speaks again. Either hands it typed updates,
// which it takes on the main thread into its one NowPlaying, where every state is built and
// published, joined with the system's volume and mute. Artwork that a source names by an https
// address is downloaded here, away from the adapter's stream, and every artwork's thumbnail is
// made by the picture reader from a queue of its own, so that a picture never holds up a change of
// title.
//
// The callbacks that reach it from other threads never keep it alive: it goes where its owners let
// it go, and they may destroy what it uses right after.
class MediaMonitor final : public MediaService {
  public:
    static constexpr std::chrono::duration<double> firstRestartDelay{2.0};
    static constexpr std::chrono::duration<double> longestRestartDelay{300.0};
    static constexpr int silentExitsBeforeFallback = 3;

    // Where the monitor meets the system; none of the objects may go before the monitor.
    struct Dependencies {
        // The folder that holds "MediaRemoteAdapter"; none: the app has no resource folder.
        std::optional<std::filesystem::path> resources;
        const Settings& settings;
        ProcessRunner& processes;  // "/bin/ps" and the send commands
        AudioOutputs& audio;
        MediaPlayers& players;  // what the fallback asks
        ArtworkDownloader& downloader;
        PictureReader& pictures;  // makes the artwork's thumbnails
        // The players' display names; none: names come from the bundle identifiers alone.
        ApplicationNames applicationNames;
        DispatchQueue& main;
        const Clock& clock;  // of the adapter's restart delays
    };

    static std::shared_ptr<MediaMonitor> create(Dependencies dependencies);
    ~MediaMonitor() override;
    MediaMonitor(const MediaMonitor&) = delete;
    MediaMonitor& operator=(const MediaMonitor&) = delete;

    // Receives every published state with the artwork JPEG, on the main queue. Set before
    // `start`.
    void onChange(Change change) override;
    // Once, on the main thread: follows the application's quit, the system volume, and starts the
    // adapter or the fallback. Returns at once.
    void start() override;
    // A phone's media command, from a core thread.
    void perform(veskcore::MediaCommandRecord command) override;

    // The adapter's folder inside the resource folder, whether or not it exists.
    std::optional<std::filesystem::path> adapterDirectory() const { return adapter_.folder(); }

  private:
    explicit MediaMonitor(Dependencies dependencies);

    // On the main thread: what each source says, and the adapter's end.
    void adapterSpoke(NowPlayingUpdate playing, const Artwork& artwork);
    void adapterEnded();
    void fallbackSpoke(NowPlayingUpdate playing, const Artwork& artwork);
    void startFallback();
    void leaveFallback();
    void artworkArrived(const std::string& url);
    // From the main thread: makes the picture's thumbnail on the thumbnails' queue. Only the newest
    // picture waits there; one that a newer picture replaced while it waited is never decoded.
    void makeThumbnail(std::string id, veskcore::Bytes picture);
    // On the thumbnails' queue.
    void thumbnailTurn();
    // On the main thread: builds the state and publishes it ("emit" is a macro of Qt's).
    void emitState();

    // The way in for other threads: runs work on the adapter's queue, or at once, while the monitor
    // lives.
    static void applicationWillTerminate(Inbox<MediaMonitor>& inbox);

    const Dependencies dependencies_;
    Change change_;
    const std::shared_ptr<Inbox<MediaMonitor>> inbox_;
    SystemVolume volume_;
    const std::shared_ptr<ArtworkFetcher> artwork_;
    // On the main thread.
    NowPlaying nowPlaying_;
    std::chrono::duration<double> restartDelay_ = firstRestartDelay;
    int silentExits_ = 0;
    bool producedOutput_ = false;
    std::shared_ptr<MprisPlayerControl> fallback_;
    // Whether the fallback is chosen, for the phone's track commands on the core's threads.
    std::atomic<bool> fallbackChosen_ = false;
    // The picture whose thumbnail is to be made next, and whether a turn is on its way to make it.
    std::mutex thumbnailMutex_;
    std::optional<std::pair<std::string, veskcore::Bytes>> nextThumbnail_;
    bool thumbnailQueued_ = false;
    // "vesk.artwork"; gone before the members its work uses, after the queue that gives it work.
    SerialQueue thumbnails_;
    // Its work runs on `queue_`, which goes first.
    AdapterSource adapter_;
    // "vesk.media", the adapter's. Last, and so destroyed first: the work it runs or drops then may
    // use every other member.
    SerialQueue queue_;
};

}  // namespace brindlex
