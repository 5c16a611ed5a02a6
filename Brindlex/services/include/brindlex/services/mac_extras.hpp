#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <nlohmann/json.hpp>
#include <veskcore/extras_handler.hpp>
#include <veskcore/records.hpp>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/platform/clock.hpp>
#include <brindlex/platform/dispatch_queue.hpp>
#include <brindlex/platform/gpu_monitor.hpp>
#include <brindlex/platform/input_poster.hpp>
#include <brindlex/platform/main_queue.hpp>
#include <brindlex/platform/power_sources.hpp>
#include <brindlex/platform/process_runner.hpp>
#include <brindlex/platform/script_runner.hpp>
#include <brindlex/platform/serial_queue.hpp>
#include <brindlex/platform/settings_defaults.hpp>
#include <brindlex/platform/spawn_process_runner.hpp>
#include <brindlex/platform/user_defaults.hpp>
#include <brindlex/platform/workspace.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/developer_tiles.hpp>
#include <brindlex/services/mic_control.hpp>
#include <brindlex/services/phone_pictures.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/services/terminal_typing.hpp>

namespace brindlex {

// What the phone asks of the desktop besides decisions and media commands: its actions, remote
// input, prompts for Claude Code sessions, layouts, mirror frames and tile pictures. Also the
// owner of the tiles it publishes on its timers: every 2 s the GPU, microphone, input and prompts
// tiles and every 30 s the battery on "vesk.extras"; every 10 s git and every 120 s GitHub and CI
// on "vesk.extras.slow", whose tools may take long; and the launcher's tiles, at start and after
// each change of its apps.
//
// Made with std::make_shared: what it hands to the main queue holds it weakly. It owns its queues
// and timers, and ends them when destroyed.
class MacExtras final : public veskcore::ExtrasHandler,
                        public std::enable_shared_from_this<MacExtras> {
  public:
    // What it works with; the defaults are the app's own.
    struct Environment {
        UserDefaults& defaults = standardUserDefaults();
        DispatchQueue& main = mainQueue();
        const Clock& clock = systemClock();
        InputPoster& poster = systemInputPoster();
        Workspace& workspace = systemWorkspace();
        ProcessRunner& processes = systemProcessRunner();
        ScriptRunner& scripts = systemScriptRunner();
        GpuMonitor& gpu = systemGpuMonitor();
        PowerSources& power = systemPowerSources();
        AudioDevices& audio = systemAudioDevices();
        // Where gh is looked for, in order; kept as long as the object.
        std::span<const std::string_view> ghLocations = brindlex::ghLocations;
        // The program the git tile reads repositories with (brindlex-git-reader).
        std::string gitReader = gitReaderPath();
    };

    explicit MacExtras(const Environment& environment);
    MacExtras() : MacExtras(Environment{}) {}
    MacExtras(const MacExtras&) = delete;
    MacExtras& operator=(const MacExtras&) = delete;
    ~MacExtras() override;

    // Set on the main thread before `start`, never replaced; each may stay empty, and a delivery
    // that finds it empty is skipped.

    // One tile's data as compact JSON; called from any thread.
    std::function<void(const std::string& key, const std::string& json)> publish;
    // On the main thread.
    std::function<void(const std::string& spki, const std::string& layoutJson)> onLayout;
    // The actions a phone may trigger; "launch:" and a bundle identifier for each launcher app.
    std::function<void(const std::vector<std::string>& names)> onAllowedActions;
    // On the main thread, with the decoded picture; pictures are decoded on `pictures()`'s queue.
    std::function<void(const std::string& spki, const veskcore::MirrorFrameRecord& frame,
                       const QImage& image)>
        onMirror;
    std::function<void(const std::string& spki, const std::string& key, const QImage& image)>
        onTileShot;

    // Once, on the main thread, after the callbacks are set: the allowed actions at once, the
    // four timers from 1 s on, the launcher before any of them.
    void start();

    // The core's calls, on its threads; all but sendPrompt only hop, or read a picture's header,
    // and return.
    void perform(std::string name, std::optional<std::string> argument) override;
    void layoutReceived(std::string spki, std::string layoutJson) override;
    void mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) override;
    void tileShot(std::string spki, std::string key, veskcore::Bytes jpeg) override;
    void input(veskcore::InputEventRecord event) override;
    std::optional<std::string> sendPrompt(std::string sessionId, std::string text) override;

    // On the main thread: the action a phone triggered. Names are compared exactly.
    void runAction(const std::string& name, const std::optional<std::string>& argument);
    void publishAllowedActions();

    // The 2 s tick: the GPU, microphone, input and prompts tiles.
    void fastTick();
    // "input" and "prompts" also from the main thread, when their switches change.
    void publishInput();
    void publishPrompts();
    void publishGPU();
    void publishBattery();

    // The "mic" tile, on "vesk.extras": mutes again first while muted, so that devices plugged
    // in or unmuted elsewhere since the last tick follow.
    void publishMic();
    // The "mic.toggle" action, on "vesk.extras"; publishes the tile after.
    void toggleMic();

    // The developer tiles, on "vesk.extras.slow": git every 10 s, GitHub and CI every 120 s.
    void publishGit();
    void publishGitHub();
    // Nothing at all without gh: the tile keeps what it had.
    void publishCI();
    // The repositories of the folders in the "cwd" of Claude Code's session files, ended sessions
    // included, by name (code point order). A folder whose lookup failed after more than 15 s is
    // left alone for 600 s.
    std::vector<Repository> repositories();

    // From the main thread, with the whole new list of the launcher's apps: keeps the first 24
    // in "launcherApps", updates the allowed actions at once and publishes on "vesk.extras".
    void setLauncherApps(std::vector<std::string> bundleIdentifiers);
    // On "vesk.extras": each app's icon, then the "launcher" tile with every app installed.
    void publishLauncher();
    // The tile's entry of one app, {"id", "name"}, after publishing its icon; none when it is
    // not installed.
    std::optional<nlohmann::json> launcherItem(const std::string& bundleIdentifier);
    // The app's icon as a PNG of twice `size` pixels a side, RGBA; none when it cannot be drawn.
    std::optional<QByteArray> iconPNG(const std::string& url, int size) const;

    RemoteInput& remoteInput() { return remoteInput_; }
    SerialQueue& queue() { return queue_; }
    SerialQueue& slowQueue() { return slowQueue_; }
    PhonePictures& pictures() { return pictures_; }

  private:
    // A timer on the queue (none: `queue_`) running the body from 1 s on.
    void addTimer(SerialQueue* queue, DispatchQueue::Work body, Clock::Duration interval);
    // Runs the work on the main thread, unless this object is gone by then.
    void onMain(std::function<void(MacExtras&)> work);
    // Publishes the members as compact JSON under the key; nothing when they do not serialise.
    void publishTile(const std::string& key, const nlohmann::json& members) const;

    UserDefaults& defaults_;
    DispatchQueue& main_;
    const Clock& clock_;
    Workspace& workspace_;
    ProcessRunner& processes_;
    GpuMonitor& gpu_;
    PowerSources& power_;
    InputPoster& poster_;
    CommandRunner commands_;
    TerminalTyping typing_;
    RemoteInput remoteInput_;
    MicControl mic_;
    const std::span<const std::string_view> ghLocations_;
    const std::string gitReader_;

    std::vector<Timer> timers_;  // made by start, kept for good
    // The folders the developer tiles leave alone until then; used on the slow queue only.
    std::map<std::string, Clock::TimePoint, std::less<>> blockedUntil_;

    // Last: destroyed first, their threads end the work already queued, which uses the fields.
    SerialQueue queue_;
    SerialQueue slowQueue_;
    PhonePictures pictures_;
};

}  // namespace brindlex
