// The git tile's tick as "vesk.extras.slow" runs it, through the app's git reader:
//   GitTick: 4 Claude Code session files in each of three repositories of 300 files, with changes,
//     each repository changed again before every tick, so that each tick reads them all. The goal
//     is at most 40 ms of CPU time in the app's own process; the counter git_cpu_ms is what the
//     reader's runs took besides.
//   GitIdle: 100 session files in 10 such repositories, none changing. The counter
//     idle_ms_per_s is the CPU time of the app and the reader together per second of the 10 s
//     tick (goal: at most 5).

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <brindlex/audio-doubles/fake_audio_devices.hpp>
#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/spawn_process_runner.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/mac_extras.hpp>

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

// The extras handler on the system's processes, counting the repositories of its last git tile.
struct Developer {
    Developer() {
        extras->connect({.publish = [this](const std::string&, const std::string& json) {
            repos = static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')) - 1;
        }});
    }

    brindlex::DeveloperPublisher& publisher() { return (*made.developer); }

    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings{defaults};
    brindlex::SerialQueue main{"bench.main", brindlex::systemClock()};
    brindlex::FakeInputPoster poster;
    brindlex::FakeWorkspace workspace;
    brindlex::FakeAudioDevices audio;
    brindlex::MadeTileFamilies made;
    std::shared_ptr<brindlex::MacExtras> extras = std::make_shared<brindlex::MacExtras>(
        extras_bench::extrasDependencies({.settings = settings,
                                          .main = main,
                                          .poster = poster,
                                          .workspace = workspace,
                                          .audio = audio,
                                          .gitReader = BRINDLEX_GIT_READER,
                                          .made = &made}));
    std::size_t repos = 0;
};

double processCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void GitTick(benchmark::State& state) {
    Sessions sessions(3, 4);
    Developer developer;
    const double before = childrenCpuMilliseconds();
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
        benchmark::Counter(childrenCpuMilliseconds() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(GitTick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void GitIdle(benchmark::State& state) {
    Sessions sessions(10, 10);
    Developer developer;
    developer.publisher().publishGit();  // the first tick reads every repository
    const double children = childrenCpuMilliseconds();
    const double own = processCpuMilliseconds();
    for (auto _ : state) {
        developer.publisher().publishGit();
    }
    if (developer.repos != 10) {
        state.SkipWithError("the tile does not have the ten repositories");
    }
    constexpr double tickSeconds = 10;
    const double perTick = (childrenCpuMilliseconds() - children + processCpuMilliseconds() - own) /
                           static_cast<double>(state.iterations());
    state.counters["idle_ms_per_s"] = perTick / tickSeconds;
}
BENCHMARK(GitIdle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
