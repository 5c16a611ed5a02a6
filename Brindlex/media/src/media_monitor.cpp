/*
 * Merges now-playing updates, artwork and volume into one state record and carries out media
 * commands. Updates come from the adapter process or, when the settings force it or the adapter
 * keeps exiting without output, from the players on the session bus; both end in nowPlaying_, and
 * emitState hands the combined record to change_. Work passes between the adapter's queue, the
 * main thread and the thumbnail queue through inbox_, which the destructor closes. States emitted
 * while change_ is empty are dropped, so onChange belongs before start.
 */
#include <brindlex/media/media_monitor.hpp>

#include <future>
#include <mutex>
#include <variant>

#include <QCoreApplication>

#include <brindlex/media/artwork.hpp>
#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

// A sixteenth: one step up from 0.5 gives 0.5625.
constexpr float volumeStep = 0.0625f;

// Joins several lambdas into one callable, so that std::visit picks the one for the command's
// type; a command type without a case doesn't compile.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

std::shared_ptr<MediaMonitor> MediaMonitor::create(Dependencies dependencies) {
    return std::shared_ptr<MediaMonitor>(new MediaMonitor(std::move(dependencies)));
}

// The adapter's and the fetcher's callbacks hold inbox_ and are handed the monitor by it, instead
// of keeping a pointer to the monitor that they could outlive. Updates, exits and arrived pictures
// go on to the main thread from there.
MediaMonitor::MediaMonitor(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      inbox_(std::make_shared<Inbox<MediaMonitor>>(*this, queue_)),
      volume_(dependencies_.audio, dependencies_.main),
      artwork_(ArtworkFetcher::create(dependencies_.downloader)),
      nowPlaying_(dependencies_.applicationNames,
                  {.fetcher = artwork_,
                   .arrived =
                       [inbox = inbox_, &main = dependencies_.main](const std::string& url) {
                           Inbox<MediaMonitor>::callOn(inbox, main, [url](MediaMonitor& self) {
                               self.artworkArrived(url);
                           });
                       }},
                  [this](std::string id, veskcore::Bytes picture) {
                      makeThumbnail(std::move(id), std::move(picture));
                  }),
      thumbnails_("vesk.artwork", dependencies_.clock),
      adapter_({.resources = dependencies_.resources,
                .processes = dependencies_.processes,
                .queue = queue_,
                .post =
                    [inbox = inbox_](std::function<void()> work) {
                        inbox->post([work = std::move(work)](MediaMonitor&) { work(); });
                    },
                .update =
                    [inbox = inbox_, &main = dependencies_.main](const NowPlayingUpdate& playing,
                                                                 const Artwork& artwork) {
                        Inbox<MediaMonitor>::callOn(inbox, main,
                                                    [playing, artwork](MediaMonitor& self) {
                                                        self.adapterSpoke(playing, artwork);
                                                    });
                    },
                .ended =
                    [inbox = inbox_, &main = dependencies_.main] {
                        Inbox<MediaMonitor>::callOn(
                            inbox, main, [](MediaMonitor& self) { self.adapterEnded(); });
                    }}),
      queue_("vesk.media", dependencies_.clock) {}

MediaMonitor::~MediaMonitor() {
    // Closed first, while the members that posted work uses are still whole.
    inbox_->close();
}

void MediaMonitor::onChange(Change change) {
    change_ = std::move(change);
}

void MediaMonitor::start() {
    if (auto* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit,
                         [inbox = inbox_] { applicationWillTerminate(*inbox); });
    }
    volume_.onChange = [inbox = inbox_] {
        inbox->call([](MediaMonitor& self) { self.emitState(); });
    };
    volume_.start();
    // Queued ahead of everything below, so stale streams are ended even when the fallback is
    // forced and the adapter's own run, which also does this, isn't started.
    adapter_.endStale();
    if (!dependencies_.settings.forceMediaFallback()) {
        adapter_.start();
        return;
    }
    // Once the stale adapters are ended, as the adapter would start.
    inbox_->post([](MediaMonitor& self) {
        Inbox<MediaMonitor>::callOn(self.inbox_, self.dependencies_.main,
                                    [](MediaMonitor& monitor) { monitor.startFallback(); });
    });
}

// Waits for the adapter's queue, so that quitting waits for the work in progress there; but not
// with the inbox held, which the adapter's handlers may be waiting for while it ends.
void MediaMonitor::applicationWillTerminate(Inbox<MediaMonitor>& inbox) {
    std::promise<void> ended;
    // Waits only if post has taken the work; otherwise nothing would set the promise and quitting
    // would hang.
    if (inbox.post([&ended](MediaMonitor& self) {
            self.adapter_.stop();
            ended.set_value();
        })) {
        ended.get_future().wait();
    }
}

// One update proves that the adapter works: the restart delay returns to its first value and the
// run no longer counts as silent. The fallback is left before the update is taken, so that no
// later poll replaces it.
void MediaMonitor::adapterSpoke(NowPlayingUpdate playing, const Artwork& artwork) {
    restartDelay_ = firstRestartDelay;
    producedOutput_ = true;
    leaveFallback();
    nowPlaying_.take(std::move(playing), artwork);
    emitState();
}

void MediaMonitor::adapterEnded() {
    // With the fallback running, the track shown comes from the players, and the adapter's exit
    // says nothing about it.
    if (!fallback_) {
        nowPlaying_.clearPlaying();
    }
    // Only silent runs in a row count: a run with output sets the count back to zero.
    if (producedOutput_) {
        silentExits_ = 0;
    } else if (++silentExits_ >= silentExitsBeforeFallback && !fallback_) {
        Log::media.error(
            "now-playing adapter keeps failing; asking the MPRIS players on the session bus "
            "directly");
        startFallback();
    }
    producedOutput_ = false;
    emitState();
    // The delay is used first and doubled after: from a first delay d the waits are d, 2d, 4d and
    // so on, up to longestRestartDelay. Restarts go on during the fallback too, which is how a
    // recovered adapter gets to speak and end it.
    const auto delay = restartDelay_;
    restartDelay_ = std::min(delay * 2, longestRestartDelay);
    adapter_.startAfter(std::chrono::duration_cast<Clock::Duration>(delay));
}

void MediaMonitor::startFallback() {
    fallback_ = MprisPlayerControl::create(
        {.players = dependencies_.players, .artwork = artwork_, .main = dependencies_.main});
    fallback_->onUpdate = [inbox = inbox_](const NowPlayingUpdate& playing,
                                           const Artwork& artwork) {
        inbox->call([&](MediaMonitor& self) { self.fallbackSpoke(playing, artwork); });
    };
    fallbackChosen_ = true;
    // Started outside the inbox, which its first poll comes back through.
    dependencies_.main.async([fallback = std::weak_ptr(fallback_)] {
        if (const auto control = fallback.lock()) {
            control->start();
        }
    });
}

// The adapter works again: the players' polls would replace what it says, and the phone's track
// commands belong to it again. The fallback comes back after three more silent runs.
void MediaMonitor::leaveFallback() {
    if (!fallback_) {
        return;
    }
    silentExits_ = 0;
    fallbackChosen_ = false;
    // A poll still on its way, as the one after a command that holds the control, tells nothing.
    fallback_->onUpdate = nullptr;
    fallback_.reset();
}

void MediaMonitor::fallbackSpoke(NowPlayingUpdate playing, const Artwork& artwork) {
    nowPlaying_.take(std::move(playing), artwork);
    emitState();
}

void MediaMonitor::artworkArrived(const std::string& url) {
    if (nowPlaying_.artworkArrived(url)) {
        emitState();
    }
}

// nextThumbnail_ holds one picture, the newest. If B and then C arrive while A is being made, B
// queues a turn, C takes its place before that turn begins, and B is never made.
void MediaMonitor::makeThumbnail(std::string id, veskcore::Bytes picture) {
    {
        std::lock_guard lock(thumbnailMutex_);
        nextThumbnail_.emplace(std::move(id), std::move(picture));
        if (std::exchange(thumbnailQueued_, true)) {
            return;
        }
    }
    thumbnails_.async([this] { thumbnailTurn(); });
}

void MediaMonitor::thumbnailTurn() {
    std::pair<std::string, veskcore::Bytes> next;
    {
        std::lock_guard lock(thumbnailMutex_);
        next = std::move(*nextThumbnail_);
        nextThumbnail_.reset();
        // Cleared before the slow work, so that a picture arriving meanwhile queues its own turn.
        // The slot is full here, as a turn is queued only after filling it.
        thumbnailQueued_ = false;
    }
    auto jpeg =
        jpegThumbnail(dependencies_.pictures, std::move(next.second), NowPlaying::artworkSide);
    Inbox<MediaMonitor>::callOn(
        inbox_, dependencies_.main,
        [id = std::move(next.first), jpeg = std::move(jpeg)](MediaMonitor& self) {
            // The track may have changed meanwhile; thumbnailMade refuses an id that is no longer
            // current, and nothing is emitted.
            if (self.nowPlaying_.thumbnailMade(id, jpeg)) {
                self.emitState();
            }
        });
}

void MediaMonitor::emitState() {
    if (change_) {
        change_(nowPlaying_.record(volume_.volume(), volume_.muted()), nowPlaying_.artworkJPEG());
    }
}

void MediaMonitor::perform(veskcore::MediaCommandRecord command) {
    const auto track = [&](TrackCommand track) {
        if (!fallbackChosen_) {
            adapter_.command(track);
            return;
        }
        // The players are asked on the main thread, which also learns first when the adapter is
        // back.
        Inbox<MediaMonitor>::callOn(inbox_, dependencies_.main, [track](MediaMonitor& self) {
            if (self.fallback_) {
                self.fallback_->command(track);
            } else {
                self.adapter_.command(track);
            }
        });
    };
    using R = veskcore::MediaCommandRecord;
    std::visit(Overloaded{
                   [&](const R::PlayPause&) { track(TrackCommand::playPause); },
                   [&](const R::Next&) { track(TrackCommand::next); },
                   [&](const R::Previous&) { track(TrackCommand::previous); },
                   [&](const R::VolumeUp&) {
                       // An unknown volume counts as 0, so a step up asks for 0.0625.
                       volume_.setVolume(volume_.volume().value_or(0) + volumeStep);
                   },
                   [&](const R::VolumeDown&) {
                       volume_.setVolume(volume_.volume().value_or(0) - volumeStep);
                   },
                   [&](const R::SetVolume& set) { volume_.setVolume(set.value); },
                   [&](const R::ToggleMute&) { volume_.toggleMute(); },
               },
               command.v);
}

}  // namespace brindlex
