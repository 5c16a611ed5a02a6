// The git tile's tick as "vesk.extras.slow" runs it, through the app's git reader:
//   GitTick: 4 Claude Code session files in each of three repositories of 300 files, with changes,
//     each repository changed again before every tick, so that each tick reads them all. The goal
//     is at most 40 ms of CPU time in the app's own process; the counter git_cpu_ms is what the
//     reader took besides.
//   GitAtRest/10 and /100: 100 session files in 10 or in 100 such repositories, none changing,
//     on a virtual clock of 10 s a tick. The counter idle_ms_per_s is the CPU time of the app and
//     its children (the reader, whether it runs for a read or stays) per second (goal: at most 5
//     with 100 repositories).

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <brindlex/audio-doubles/fake_audio_devices.hpp>
#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/runtime-doubles/fake_clock.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/tiles-developer/git_reader.hpp>

#include <brindlex/tiles-developer/developer_publisher.hpp>

#include "extras_setup.hpp"

namespace {

namespace fs = std::filesystem;

void git(const fs::path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", folder.string(), "-c", "user.name=Dev", "-c",
                                         "user.email=dev@example.org"});
    const auto result = brindlex::SpawnProcessRunner().run(
        brindlex::Command{"/usr/bin/git", arguments, std::nullopt, std::nullopt},
        brindlex::toolLimits);
    if (!result.finished() || !result.status.success()) {
        throw std::runtime_error("git " + arguments[6] + " failed");
    }
}

double childrenCpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Claude Code session files of this process (so that they count as running) in repositories of
// 300 files each, with changes; `sessions` of them in each, in subfolders.
struct Sessions {
    Sessions(int repositories, int sessions) {
        char pattern[] = "/tmp/brindlex-git-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        root = pattern;
        ::setenv("HOME", (root / "home").c_str(), 1);
        const auto folder = root / "home" / ".claude" / "sessions";
        fs::create_directories(folder);
        for (int r = 0; r < repositories; ++r) {
            const auto repository = root / "src" / ("repository" + std::to_string(r));
            for (int i = 0; i < 300; ++i) {
                const auto module = repository / ("module" + std::to_string(i % 12));
                fs::create_directories(module);
                std::ofstream(module / ("file" + std::to_string(i) + ".cpp"))
                    << "int value" << i << " = " << i << ";\n";
            }
            git(repository, {"init", "-q", "-b", "main"});
            git(repository, {"add", "."});
            git(repository, {"commit", "-q", "-m", "Start"});
            for (int i = 0; i < 5; ++i) {
                std::ofstream(repository / "module1" /
                              ("file" + std::to_string(i * 12 + 1) + ".cpp"))
                    << "changed\n";
            }
            std::ofstream(repository / "untracked.txt") << "new\n";
            for (int i = 0; i < sessions; ++i) {
                std::ofstream(folder / (std::to_string(r * 1000 + i) + ".json"))
                    << R"({"pid":)" << ::getpid() << R"(,"sessionId":"s)" << r << "-" << i
                    << R"(","cwd":")" << (repository / ("module" + std::to_string(i % 12))).string()
                    << R"(","status":"idle"})";
            }
            paths.push_back(repository);
        }
    }
    ~Sessions() { fs::remove_all(root); }

    fs::path root;
    std::vector<fs::path> paths;
};

// The extras router on the system's processes, counting the repositories of its last git tile.
struct Developer {
    Developer() {
        extras->connect({.publish = [this](const std::string&, const std::string& json) {
            repos = static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')) - 1;
        }});
    }

    brindlex::DeveloperPublisher& publisher() { return developer; }

    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings{defaults};
    brindlex::SerialQueue main{"bench.main", brindlex::systemClock()};
    brindlex::FakeInputPoster poster;
    brindlex::FakeWorkspace workspace;
    brindlex::FakeAudioDevices audio;
    brindlex::RemoteInput remoteInput{settings, poster, brindlex::systemClock()};
    brindlex::HelperGitReader git{BRINDLEX_GIT_READER, brindlex::toolLimits.exit,
                                  brindlex::systemClock()};
    std::shared_ptr<brindlex::ExtrasRouter> extras = std::make_shared<brindlex::ExtrasRouter>(
        extras_bench::extrasDependencies({.settings = settings,
                                          .main = main,
                                          .poster = poster,
                                          .remoteInput = remoteInput,
                                          .workspace = workspace,
                                          .audio = audio,
                                          .git = &git}));
    brindlex::DeveloperPublisher& developer =
        extras_bench::family<brindlex::DeveloperPublisher>(*extras);
    std::size_t repos = 0;
};

double processCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Every process this one started and that still runs (a helper that stays), by the CPU time it has
// taken so far: the scheduler's count in nanoseconds, where the user and system times would count
// whole clock ticks.
double liveChildrenCpuMilliseconds() {
    double total = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // After the command's name, which may hold spaces: the state, then the parent.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        double nanoseconds = 0;
        if (parent == ::getpid() && std::ifstream(it->path() / "schedstat") >> nanoseconds) {
            total += nanoseconds / 1e6;
        }
    }
    return total;
}

// What the app and its children have taken so far, children that still run included.
double appAndChildrenCpuMilliseconds() {
    return processCpuMilliseconds() + childrenCpuMilliseconds() + liveChildrenCpuMilliseconds();
}

void GitTick(benchmark::State& state) {
    Sessions sessions(3, 4);
    Developer developer;
    const double before = childrenCpuMilliseconds() + liveChildrenCpuMilliseconds();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A file added at the top of each: every status is read again, as before a change.
        for (const auto& repository : sessions.paths) {
            std::ofstream(repository / ("round" + std::to_string(round))) << "x";
        }
        ++round;
        state.ResumeTiming();
        developer.publisher().publishGit();
    }
    if (developer.repos != 3) {
        state.SkipWithError("the tile does not have the three repositories");
    }
    state.counters["git_cpu_ms"] =
        benchmark::Counter(childrenCpuMilliseconds() + liveChildrenCpuMilliseconds() - before,
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(GitTick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The git tile at rest while a phone listens: 100 Claude Code sessions in `range(0)` repositories
// of 300 files each, none changing, one tick every 10 s of a virtual clock. idle_ms_per_s is the
// CPU time the git tile costs the app and its children per second (goal: at most 5 with 100
// repositories).
void GitAtRest(benchmark::State& state) {
    const auto repositories = static_cast<int>(state.range(0));
    Sessions sessions(repositories, 100 / repositories);
    brindlex::FakeClock clock;
    brindlex::SerialQueue queue("bench.slow", clock);
    brindlex::TileSink tiles;
    std::size_t repos = 0;
    tiles.connect([&](const std::string&, const std::string& json) {
        repos = static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')) - 1;
    });
    brindlex::HelperGitReader git(BRINDLEX_GIT_READER, brindlex::toolLimits.exit, clock);
    brindlex::DeveloperPublisher publisher(extras_bench::commands, git, clock,
                                           brindlex::ghLocations, queue, tiles);
    const auto tick = [&] {
        publisher.publishGit();
        clock.advance(std::chrono::seconds(10));
    };
    // The first ticks read every repository; those after, what a tile at rest costs.
    for (int i = 0; i < 3; ++i) {
        tick();
    }
    const double before = appAndChildrenCpuMilliseconds();
    for (auto _ : state) {
        tick();
    }
    if (repos != static_cast<std::size_t>(repositories)) {
        state.SkipWithError("the tile does not have every repository");
    }
    constexpr double tickSeconds = 10;
    state.counters["idle_ms_per_s"] = (appAndChildrenCpuMilliseconds() - before) /
                                      static_cast<double>(state.iterations()) / tickSeconds;
}
// 30 ticks: five minutes of the virtual clock.
BENCHMARK(GitAtRest)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
