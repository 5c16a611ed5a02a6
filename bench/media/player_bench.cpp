// The monitor with the shipped adapter on a session bus of its own (the program runs itself again
// under dbus-run-session):
// - TrackChangeToPublication: from asking mpv (with its MPRIS plugin) for the next track to the
//   monitor's publication of it, the adapter's 150 ms debounce included; goal at most 250 ms.
// - IdleWakeUps: with no player, how often in 60 s the adapter and the monitor's threads go to
//   sleep and wake again; the goal is none beyond starting.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <brindlex/audio-doubles/fake_audio_outputs.hpp>
#include <brindlex/desktop-doubles/fake_artwork_downloader.hpp>
#include <brindlex/desktop-doubles/fake_media_players.hpp>
#include <brindlex/gio-workspace/gio_workspace.hpp>
#include <brindlex/media/media_monitor.hpp>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>

namespace {

using namespace std::chrono_literals;
using brindlex::Command;

constexpr const char* privateBus = "BRINDLEX_BENCH_PRIVATE_BUS";

// The monitor as the app runs it, publishing to a stand-in main queue.
class Monitor {
  public:
    Monitor() {
        outputs_.makeDefault(outputs_.add({0.5f, false}));
        monitor_ = brindlex::MediaMonitor::create(
            {.resources = std::filesystem::path(BRINDLEX_MEDIA_RESOURCES),
             .settings = settings_,
             .processes = processes_,
             .audio = outputs_,
             .players = players_,
             .downloader = downloader_,
             .pictures = brindlex::sharedPictureReader(),
             .applicationNames = brindlex::workspaceApplicationNames(workspace_),
             .main = main_,
             .clock = brindlex::systemClock()});
        monitor_->onChange(
            [this](const veskcore::MediaStateRecord& state, const std::optional<veskcore::Bytes>&) {
                std::lock_guard lock(mutex_);
                title_ = state.title;
                published_.notify_all();
            });
        monitor_->start();
    }

    // Waits for a publication of that title (none: of no title).
    bool awaitTitle(const std::optional<std::string>& title,
                    std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return published_.wait_for(lock, limit, [&] { return title_ && *title_ == title; });
    }

  private:
    brindlex::FakeUserDefaults defaults_;
    brindlex::Settings settings_{defaults_};
    brindlex::FakeAudioOutputs outputs_;
    brindlex::SpawnProcessRunner processes_;
    brindlex::FakeMediaPlayers players_;  // the adapter follows the players; no fallback here
    brindlex::FakeArtworkDownloader downloader_;
    brindlex::GioWorkspace workspace_{std::nullopt, brindlex::systemClock()};
    brindlex::SerialQueue main_{"bench.main", brindlex::systemClock()};
    std::mutex mutex_;
    std::condition_variable published_;
    std::optional<std::optional<std::string>> title_;  // none before the first publication
    std::shared_ptr<brindlex::MediaMonitor> monitor_;
};

bool playerCall(const char* method) {
    return brindlex::SpawnProcessRunner()
        .run(Command{"/usr/bin/dbus-send",
                     {"--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.mpv",
                      "/org/mpris/MediaPlayer2",
                      std::string("org.mpris.MediaPlayer2.Player.") + method},
                     {},
                     {}},
             {10s, 2s})
        .status.success();
}

void TrackChangeToPublication(benchmark::State& state) {
    Monitor monitor;
    auto player = brindlex::Subprocess::spawn(
        Command{"/usr/bin/mpv",
                {"--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--ao=null", "--vo=null",
                 "--really-quiet", "--{", "--force-media-title=One", "av://lavfi:anullsrc", "--}",
                 "--{", "--force-media-title=Two", "av://lavfi:anullsrc", "--}"},
                {},
                {}},
        brindlex::Subprocess::Output::null);
    if (!player || !monitor.awaitTitle("One")) {
        state.SkipWithError("mpv with its MPRIS plugin does not play");
        return;
    }
    bool forward = true;
    for (auto _ : state) {
        if (!playerCall(forward ? "Next" : "Previous") ||
            !monitor.awaitTitle(forward ? "Two" : "One", 2s)) {
            state.SkipWithError("the track change is not published");
            break;
        }
        forward = !forward;
    }
    player->signal(SIGTERM);
}
BENCHMARK(TrackChangeToPublication)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times a thread or process has gone to sleep and woken again since it started.
long wakeUps(const std::filesystem::path& status) {
    std::ifstream file(status);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

// The status files of the monitor's threads and of the adapter, by name, once the adapter runs.
std::vector<std::pair<std::string, std::filesystem::path>> watched() {
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "vesk.media" || name == "brindlex-watch") {
            files.emplace_back(name + " wake-ups", task.path() / "status");
        }
    }
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline;
        std::getline(std::ifstream(process.path() / "cmdline"), cmdline);
        std::string stat;
        std::getline(std::ifstream(process.path() / "stat"), stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) {
            continue;  // not a process, or gone
        }
        // After the command's closing parenthesis: the state, then the parent's id.
        const pid_t parent = std::atoi(stat.c_str() + close + 4);
        if (parent == ::getpid() && cmdline.find("mediaremote-adapter.pl") != std::string::npos) {
            files.emplace_back("adapter wake-ups", process.path() / "status");
        }
    }
    return files;
}

void IdleWakeUps(benchmark::State& state) {
    for (auto _ : state) {
        Monitor monitor;
        if (!monitor.awaitTitle(std::nullopt)) {
            state.SkipWithError("the adapter publishes nothing");
            break;
        }
        const auto files = watched();
        if (files.size() != 3) {
            state.SkipWithError("the adapter or the monitor's threads are not found");
            break;
        }
        std::vector<long> before;
        for (const auto& [name, file] : files) {
            before.push_back(wakeUps(file));
        }
        std::this_thread::sleep_for(60s);
        for (std::size_t i = 0; i < files.size(); ++i) {
            state.counters[files[i].first] =
                static_cast<double>(wakeUps(files[i].second) - before[i]);
        }
    }
}
BENCHMARK(IdleWakeUps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(privateBus) == nullptr) {
        ::setenv(privateBus, "1", 1);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<char*> arguments{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                                     self.data()};
        arguments.insert(arguments.end(), argv + 1, argv + argc);
        arguments.push_back(nullptr);
        ::execv("/usr/bin/dbus-run-session", arguments.data());
        std::perror("dbus-run-session");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
