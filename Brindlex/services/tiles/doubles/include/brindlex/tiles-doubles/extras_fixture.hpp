#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <brindlex/audio-doubles/fake_audio_devices.hpp>
#include <brindlex/desktop-doubles/fake_display_power.hpp>
#include <brindlex/desktop-doubles/fake_gpu_monitor.hpp>
#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/desktop-doubles/fake_power_sources.hpp>
#include <brindlex/desktop-doubles/fake_script_runner.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/runtime-doubles/fake_process_runner.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/command_runner.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/tiles-developer-doubles/fake_git_reader.hpp>
#include <brindlex/tiles-developer-doubles/test_access.hpp>
#include <brindlex/tiles-developer/developer_publisher.hpp>
#include <brindlex/tiles-launcher-doubles/test_access.hpp>
#include <brindlex/tiles-launcher/launcher_publisher.hpp>
#include <brindlex/tiles-microphone/mic_publisher.hpp>
#include <brindlex/tiles-system/system_publisher.hpp>
#include <brindlex/tiles/tile_families.hpp>

namespace brindlex::testing {

using Published = std::pair<std::string, nlohmann::json>;

inline const std::string calculator = "org.gnome.Calculator";
inline const std::string calculatorUrl =
    "file:///usr/share/applications/org.gnome.Calculator.desktop";

// What a test gives the router of its own; none: the fixture's double.
struct ExtrasOptions {
    ProcessRunner* processes = nullptr;  // the double answers every run with `answer`
    Workspace* workspace = nullptr;      // the double has the calculator
    AudioDevices* audio = nullptr;       // the double has no devices
    PowerSources* power = nullptr;       // the double has no battery
    PictureReader* pictures = nullptr;   // the built reader, patient
    // The git reader program that the git tile runs, and its time limit for an answer; none: the
    // double `git` answers.
    std::string gitReader = {};
    std::chrono::milliseconds gitLimit = toolLimits.exit;
};

// The extras router with the program's tile families on doubles, as the program makes them, its
// main thread a serial queue of the test's own, its timers on a virtual clock, its home folder and
// the one place it looks for gh in a temporary folder (with no gh there), and its publications
// recorded. A test may give it real processes or another workspace, and callbacks of its own.
struct Extras {
    using Access = TestAccess<ExtrasRouter>;

    explicit Extras(ExtrasOptions options = {});

    // Connects the callbacks, `publish` recording the publications unless the test gives its own.
    void connect(ExtrasCallbacks callbacks) {
        if (!callbacks.publish) {
            callbacks.publish = [this](const std::string& key, const std::string& text) {
                std::lock_guard lock(mutex);
                published.emplace_back(key, nlohmann::json::parse(text));
            };
        }
        extras->connect(std::move(callbacks));
    }

    // Lets the main thread and the queues finish what they were given.
    void settle() {
        main.sync([] {});
        queue().sync([] {});
        Access::slowQueue(*extras).sync([] {});
        // A phone with more pictures waiting takes its next turn behind the others.
        do {
            picturesQueue().sync([] {});
        } while (!picturesIdle());
        // The launcher's icons come back through the queue as the picture reader draws them, and
        // each list comes after its icons.
        while (TestAccess<LauncherPublisher>::due(launcher()) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        main.sync([] {});
    }

    // Inside the object.
    SystemPublisher& system() { return Access::family<SystemPublisher>(*extras); }
    MicPublisher& microphone() { return Access::family<MicPublisher>(*extras); }
    DeveloperPublisher& developer() { return Access::family<DeveloperPublisher>(*extras); }
    LauncherPublisher& launcher() { return Access::family<LauncherPublisher>(*extras); }
    SerialQueue& queue() { return Access::queue(*extras); }
    SerialQueue& remoteInputQueue() { return TestAccess<RemoteInput>::queue(remoteInput); }
    SerialQueue& picturesQueue() {
        return TestAccess<PhonePictures>::queue(Access::pictures(*extras));
    }
    bool picturesIdle() { return TestAccess<PhonePictures>::idle(Access::pictures(*extras)); }
    void publishAllowedActions() { Access::publishAllowedActions(*extras); }
    void tick(Clock::Duration interval) { Access::tick(*extras, queue(), interval); }

    std::vector<Published> publications() {
        std::lock_guard lock(mutex);
        return std::exchange(published, {});
    }

    // Whether each tool that `processes` ran, ran on the main thread.
    std::vector<bool> ranOnMain() {
        std::lock_guard lock(mutex);
        return onMain;
    }

    TemporaryFolder folder;
    ScopedEnvironment home{"HOME", (folder.path() / "home").string()};
    const std::string ghFile = (folder.path() / "gh").string();
    const std::array<std::string_view, 1> gh{ghFile};
    FakeUserDefaults defaults;
    Settings settings{defaults};
    FakeClock clock;
    FakeInputPoster poster;
    FakeDisplaySleep displaySleep;
    FakeScreenSaver screenSaver;
    FakeWorkspace workspace{{{calculator, {calculatorUrl, "Calculator", std::nullopt}}}};
    // What `processes` answers a run with.
    std::function<RunResult(const Command&)> answer = [](const Command&) {
        return FakeProcessRunner::finished("");
    };
    FakeProcessRunner processes{[this](const Command& command) {
        {
            std::lock_guard lock(mutex);
            onMain.push_back(main.isCurrent());
        }
        return answer(command);
    }};
    FakeScriptRunner scripts;
    FakeGpuMonitor gpu;
    FakePowerSources power;
    FakeAudioDevices audio;
    std::mutex mutex;  // guards published and onMain
    std::vector<Published> published;
    std::vector<bool> onMain;
    // The families that the controller and the launcher settings change, set as the object is
    // made.
    SwitchTiles* switchTiles = nullptr;
    LauncherApps* launcherApps = nullptr;
    FakeGitReader git;
    // Right before the object: what it left on the main thread ends before the doubles go.
    SerialQueue main{"main", systemClock()};
    std::unique_ptr<HelperGitReader> helperGit;  // when a test gives a git reader program
    CommandRunner commands;
    RemoteInput remoteInput{settings, poster, clock};
    std::shared_ptr<ExtrasRouter> extras;
};

}  // namespace brindlex::testing
