// The microphone tile's tick with two sources on a PulseAudio server of the benchmark's own:
// unmuted (one look at the sources) and muted (the mute again, then the look). Goal: at most
// 2 ms.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <benchmark/benchmark.h>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/desktop-doubles/fake_input_poster.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/testing/pulse_server.hpp>

#include <brindlex/tiles-microphone/mic_publisher.hpp>

#include "extras_setup.hpp"

namespace {

// The muted case differs only in one toggle before the loop and in the tile expected after it.
void MicTick(benchmark::State& state, bool muted) {
    if (const auto missing = brindlex::testing::PulseServer::missing()) {
        state.SkipWithError((*missing + " is not installed").c_str());
        return;
    }
    char pattern[] = "/tmp/brindlex-mic-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    {
        // The inner scope ends the server and all that uses it before the folder given to it is
        // removed.
        brindlex::testing::PulseServer server(pattern);
        ::setenv("PULSE_COOKIE", server.cookie().c_str(), 1);
        const auto devices = brindlex::pulseInputs(brindlex::connectPulse(server.address()));
        // The sources arrive some time after connecting, so this polls for up to 500 * 10 ms = 5
        // s. It goes on even if none came; the check after the loop judges the result.
        for (int i = 0; i < 500 && devices->devices().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        brindlex::FakeUserDefaults defaults;
        brindlex::Settings settings(defaults);
        brindlex::SerialQueue main{"bench.main", brindlex::systemClock()};
        brindlex::FakeInputPoster poster;
        brindlex::FakeWorkspace workspace;
        brindlex::RemoteInput remoteInput(settings, poster, brindlex::systemClock());
        const auto extras = std::make_shared<brindlex::ExtrasRouter>(
            extras_bench::extrasDependencies({.settings = settings,
                                              .main = main,
                                              .poster = poster,
                                              .remoteInput = remoteInput,
                                              .workspace = workspace,
                                              .audio = *devices}));
        // A reference into the router, valid as long as extras lives.
        auto& microphone = extras_bench::family<brindlex::MicPublisher>(*extras);
        // Keeps the last JSON published, whatever its key, for the check after the loop.
        std::string tile;
        extras->connect(
            {.publish = [&tile](const std::string&, const std::string& json) { tile = json; }});
        // Toggled once and outside the timing, so every timed tick finds the microphone already
        // set to muted.
        if (muted) {
            microphone.toggleMic();
        }
        for (auto _ : state) {
            microphone.publishMic();
        }
        // An exact text comparison: a tile that was never published, is unavailable or has the
        // wrong mute state turns the run into an error instead of a figure for the wrong work.
        if (tile != (muted ? R"({"available":true,"muted":true})"
                           : R"({"available":true,"muted":false})")) {
            state.SkipWithError(("the tile is " + tile).c_str());
        }
    }
    std::filesystem::remove_all(pattern);
}
// Wall time is used because a tick can wait on the server, which CPU time of this thread would
// leave out.
BENCHMARK_CAPTURE(MicTick, unmuted, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(MicTick, muted, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
