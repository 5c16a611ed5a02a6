#include <brindlex/media/media_monitor.hpp>

#include <signal.h>

#include <charconv>
#include <cstdint>
#include <future>
#include <variant>

#include <QCoreApplication>
#include <QString>

#include <brindlex/media/artwork.hpp>
#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

constexpr const char* perl = "/usr/bin/perl";
constexpr const char* script = "mediaremote-adapter.pl";
constexpr const char* framework = "MediaRemoteAdapter.framework";
constexpr RunLimits psLimits{10s, 2s};

// The adapter's command numbers.
constexpr int playPause = 2;
constexpr int nextTrack = 4;
constexpr int previousTrack = 5;

constexpr float volumeStep = 0.0625f;

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

Command adapterCommand(const std::filesystem::path& folder, std::vector<std::string> mode) {
    std::vector<std::string> arguments{(folder / script).string(), (folder / framework).string()};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    return Command{perl, std::move(arguments), std::nullopt, std::nullopt};
}

// A line of ps: process id, parent process id and the rest of the line.
struct PsLine {
    std::string_view pid;
    std::string_view ppid;
    std::string_view command;
};

std::optional<PsLine> psLine(std::string_view line) {
    std::string_view fields[3];
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < 3) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            break;
        }
        const auto end = count == 2 ? line.size() : std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count != 3) {
        return std::nullopt;
    }
    return PsLine{fields[0], fields[1], fields[2]};
}

}  // namespace

std::shared_ptr<MediaMonitor> MediaMonitor::create(Dependencies dependencies) {
    return std::shared_ptr<MediaMonitor>(new MediaMonitor(std::move(dependencies)));
}

MediaMonitor::MediaMonitor(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      inbox_(std::make_shared<Inbox<MediaMonitor>>(*this, queue_)),
      volume_(dependencies_.audio, dependencies_.main),
      artwork_(ArtworkFetcher::create(dependencies_.downloader)),
      nowPlaying_(dependencies_.applicationNames,
                  {.fetcher = artwork_,
                   .arrived =
                       [inbox = inbox_](const std::string& url) {
                           inbox->post([url](MediaMonitor& self) { self.artworkArrived(url); });
                       }},
                  [this](std::string id, veskcore::Bytes picture) {
                      makeThumbnail(std::move(id), std::move(picture));
                  }),
      fallbackPlaying_(dependencies_.applicationNames, {},
                       [this](std::string id, veskcore::Bytes picture) {
                           makeFallbackThumbnail(std::move(id), std::move(picture));
                       }),
      thumbnails_("vesk.artwork", dependencies_.clock),
      queue_("vesk.media", dependencies_.clock) {}

MediaMonitor::~MediaMonitor() {
    inbox_->close();
}

std::optional<std::filesystem::path> MediaMonitor::adapterDirectory() const {
    if (!dependencies_.resources) {
        return std::nullopt;
    }
    return *dependencies_.resources / "MediaRemoteAdapter";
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
        inbox->post([](MediaMonitor& self) { self.emitState(); });
    };
    volume_.start();
    if (const auto folder = adapterDirectory()) {
        queue_.async([this, folder = *folder] { killStaleAdapters(folder); });
    }
    const bool forced = dependencies_.settings.forceMediaFallback();
    queue_.async([this, forced] {
        if (forced) {
            startFallback();
        } else {
            startAdapter();
        }
    });
}

// Waits for the queue, so that quitting waits for the work in progress there; but not with the
// inbox held, which the adapter's handlers may be waiting for while it ends.
void MediaMonitor::applicationWillTerminate(Inbox<MediaMonitor>& inbox) {
    std::promise<void> ended;
    if (inbox.post([&ended](MediaMonitor& self) {
            self.quitting_ = true;
            self.process_.reset();
            ended.set_value();
        })) {
        ended.get_future().wait();
    }
}

void MediaMonitor::killStaleAdapters(const std::filesystem::path& folder) {
    const auto ps = dependencies_.processes.run(
        Command{"/bin/ps", {"-axo", "pid=,ppid=,command="}, std::nullopt, std::nullopt}, psLimits);
    if (ps.end != RunResult::End::finished && ps.end != RunResult::End::outputOpen) {
        return;
    }
    const std::string output =
        QString::fromUtf8(ps.output.data(), static_cast<qsizetype>(ps.output.size())).toStdString();
    const std::string adapter = (folder / script).string();
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const auto line = psLine(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line || line->ppid != "1" || line->command.find(adapter) == std::string_view::npos ||
            line->command.find(" stream") == std::string_view::npos) {
            continue;
        }
        std::int32_t pid = 0;
        const auto [parsed, error] =
            std::from_chars(line->pid.data(), line->pid.data() + line->pid.size(), pid);
        // Only a single process: kill() reads 0 and negative ids as process groups.
        if (error == std::errc() && parsed == line->pid.data() + line->pid.size() && pid > 1) {
            ::kill(pid, SIGTERM);
        }
    }
}

void MediaMonitor::startAdapter() {
    if (quitting_) {
        return;
    }
    const auto folder = adapterDirectory();
    std::error_code error;
    if (!folder || !std::filesystem::exists(*folder, error)) {
        Log::media.error("adapter missing from the app bundle");
        return;
    }
    killStaleAdapters(*folder);
    const auto command = adapterCommand(*folder, {"stream", "--debounce=150"});
    auto process = WatchedProcess::start(
        command, {.output =
                      [inbox = inbox_](std::string chunk) {
                          inbox->post([chunk = std::move(chunk)](MediaMonitor& self) {
                              self.consume(chunk);
                          });
                      },
                  .exit =
                      [inbox = inbox_](ExitStatus) {
                          inbox->post([](MediaMonitor& self) { self.handleTermination(); });
                      }});
    if (!process) {
        Log::media.error("stream failed to start: " + spawnFailure(command));
        return;
    }
    process_ = std::move(process);
}

void MediaMonitor::consume(const std::string& chunk) {
    nowPlaying_.consume(chunk, [this] {
        restartDelay_ = firstRestartDelay;
        producedOutput_ = true;
        leaveFallback();
        emitState();
    });
}

void MediaMonitor::artworkArrived(const std::string& url) {
    if (nowPlaying_.artworkArrived(url)) {
        emitState();
    }
}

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
        thumbnailQueued_ = false;
    }
    auto jpeg =
        jpegThumbnail(dependencies_.pictures, std::move(next.second), NowPlaying::artworkSide);
    inbox_->post([id = std::move(next.first), jpeg = std::move(jpeg)](MediaMonitor& self) {
        if (self.nowPlaying_.thumbnailMade(id, jpeg)) {
            self.emitState();
        }
    });
}

void MediaMonitor::handleTermination() {
    if (quitting_) {
        return;
    }
    process_.reset();
    nowPlaying_.clearPayload();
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
    const auto delay = restartDelay_;
    restartDelay_ = std::min(delay * 2, longestRestartDelay);
    queue_.after(std::chrono::duration_cast<Clock::Duration>(delay), [this] { startAdapter(); });
}

void MediaMonitor::startFallback() {
    const auto run = ++fallbackRuns_;
    fallback_ = MprisPlayerControl::create(
        {.players = dependencies_.players, .artwork = artwork_, .main = dependencies_.main});
    fallback_->onUpdate = [inbox = inbox_, run](NowPlayingUpdate update,
                                                const std::optional<veskcore::Bytes>& artwork) {
        inbox->call(
            [&](MediaMonitor& self) { self.fallbackUpdate(run, std::move(update), artwork); });
    };
    // Started outside the inbox: its first poll comes back through it.
    dependencies_.main.async([inbox = inbox_, fallback = std::weak_ptr(fallback_), run] {
        inbox->call([run](MediaMonitor& self) { self.fallbackShown_ = run; });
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
    // Its work runs on the main queue, which lets go of it there; a poll already on its way there,
    // or the one after a command that holds it, is no longer shown.
    dependencies_.main.async([inbox = inbox_, fallback = std::move(fallback_)] {
        inbox->call([](MediaMonitor& self) { self.fallbackShown_ = 0; });
    });
}

void MediaMonitor::emitState() {
    if (fallback_) {
        dependencies_.main.async([inbox = inbox_] {
            inbox->call([](MediaMonitor& self) {
                if (self.fallbackShown_ != 0) {
                    self.publishFallback();
                }
            });
        });
        return;
    }
    auto state = nowPlaying_.record(volume_.volume(), volume_.muted());
    if (auto change = change_) {
        dependencies_.main.async([change = std::move(change), state = std::move(state),
                                  artwork = nowPlaying_.artworkJPEG()] { change(state, artwork); });
    }
}

void MediaMonitor::fallbackUpdate(std::uint64_t run, NowPlayingUpdate update,
                                  const std::optional<veskcore::Bytes>& artwork) {
    if (run != fallbackShown_) {
        return;
    }
    fallbackPlaying_.replace(std::move(update), artwork);
    publishFallback();
}

void MediaMonitor::publishFallback() {
    if (change_) {
        change_(fallbackPlaying_.record(volume_.volume(), volume_.muted()),
                fallbackPlaying_.artworkJPEG());
    }
}

// A player's artwork changes with its track, not at every line: no turn to skip stale pictures.
void MediaMonitor::makeFallbackThumbnail(std::string id, veskcore::Bytes picture) {
    thumbnails_.async([this, id = std::move(id), picture = std::move(picture)]() mutable {
        auto jpeg =
            jpegThumbnail(dependencies_.pictures, std::move(picture), NowPlaying::artworkSide);
        dependencies_.main.async([inbox = inbox_, id, jpeg = std::move(jpeg)] {
            inbox->call([&](MediaMonitor& self) {
                if (self.fallbackPlaying_.thumbnailMade(id, jpeg) && self.fallbackShown_ != 0) {
                    self.publishFallback();
                }
            });
        });
    });
}

void MediaMonitor::perform(veskcore::MediaCommandRecord command) {
    const auto fallback = queue_.syncResult([this] { return fallback_; });
    const auto toPlayers = [&](const char* method) {
        if (!fallback) {
            return false;
        }
        dependencies_.main.async([players = std::weak_ptr(fallback), method] {
            if (const auto control = players.lock()) {
                control->command(method);
            }
        });
        return true;
    };
    using R = veskcore::MediaCommandRecord;
    std::visit(Overloaded{
                   [&](const R::PlayPause&) {
                       if (!toPlayers("PlayPause")) {
                           send(playPause);
                       }
                   },
                   [&](const R::Next&) {
                       if (!toPlayers("Next")) {
                           send(nextTrack);
                       }
                   },
                   [&](const R::Previous&) {
                       if (!toPlayers("Previous")) {
                           send(previousTrack);
                       }
                   },
                   [&](const R::VolumeUp&) {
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

void MediaMonitor::send(int command) {
    const auto folder = adapterDirectory();
    if (!folder) {
        return;
    }
    const auto launch = adapterCommand(*folder, {"send", std::to_string(command)});
    if (!dependencies_.processes.launch(launch)) {
        Log::media.error("send failed: " + spawnFailure(launch));
    }
}

}  // namespace brindlex
