#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <brindlex/audio/audio_outputs.hpp>
#include <brindlex/desktop/script_runner.hpp>
#include <brindlex/media/now_playing.hpp>
#include <brindlex/media/player_platform.hpp>
#include <brindlex/media/scripted_players.hpp>
#include <brindlex/media/system_volume.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/process_runner.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/runtime/watched_process.hpp>
#include <brindlex/service-interfaces/media_service.hpp>

namespace brindlex {

// The media now playing and its remote control: the app's media service. It runs the
// now-playing adapter ("MediaRemoteAdapter/mediaremote-adapter.pl" in the resource folder, by
// /usr/bin/perl) and reads its JSON lines, restarting it with a growing delay whenever it ends;
// when it keeps ending without a word, or when the setting forceMediaFallback is on,
// the scripted players take over. Each state it publishes joins the system's volume and mute.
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
        ScriptRunner& scripts;
        RunningApplications& applications;
        PlayerNotifications& notifications;
        ArtworkDownloader& downloader;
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
    std::optional<std::filesystem::path> adapterDirectory() const;

  private:
    explicit MediaMonitor(Dependencies dependencies);

    // On the queue.
    void killStaleAdapters(const std::filesystem::path& folder);
    void startAdapter();
    void consume(const std::string& chunk);
    void handleTermination();
    void startFallback();
    void fallbackUpdate(nlohmann::json payload, const std::optional<veskcore::Bytes>& artwork);
    // Builds the state and publishes it ("emit" is a macro of Qt's).
    void emitState();
    // On the calling thread.
    void send(int command);

    // The way in for other threads: hands work to the queue while the monitor lives.
    class Inbox;
    static void applicationWillTerminate(Inbox& inbox);

    const Dependencies dependencies_;
    Change change_;
    const std::shared_ptr<Inbox> inbox_;
    SystemVolume volume_;
    // Everything below belongs to the queue.
    NowPlaying nowPlaying_;
    std::unique_ptr<WatchedProcess> process_;
    std::chrono::duration<double> restartDelay_ = firstRestartDelay;
    int silentExits_ = 0;
    bool producedOutput_ = false;
    bool quitting_ = false;
    std::shared_ptr<ScriptedPlayers> fallback_;
    // "vesk.media". Last, and so destroyed first: the work it runs or drops then may use every
    // other member.
    SerialQueue queue_;
};

}  // namespace brindlex
