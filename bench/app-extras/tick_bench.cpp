// The extras router's 2 s tick (GPU, microphone, input and prompts tiles) and its 30 s battery
// tile, with the providers the app uses: settings in an INI file, the XTest poster's trust, the
// kernel's power supplies. The goal for the 2 s tick is under 1 ms of CPU time.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include <brindlex/audio/pulse_audio.hpp>
#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/runtime/settings_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/sysfs/sysfs_power_sources.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

#include "extras_setup.hpp"

namespace {

using Access = brindlex::TestAccess<brindlex::ExtrasRouter>;

struct Providers {
    Providers() {
        char pattern[] = "/tmp/brindlex-tick-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        folder = pattern;
        defaults.emplace(folder / "Brindlex.conf");
        settings.emplace(*defaults);
        settings->setRemoteInputEnabled(true);
        settings->setPhonePromptsEnabled(true);
        remoteInput.emplace(*settings, poster, brindlex::systemClock());
    }
    ~Providers() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::optional<brindlex::SettingsDefaults> defaults;
    std::optional<brindlex::Settings> settings;
    brindlex::SerialQueue main{"main", brindlex::systemClock()};
    brindlex::XTestInputPoster poster;
    brindlex::FakeWorkspace workspace;
    brindlex::SysfsPowerSources power;
    std::unique_ptr<brindlex::AudioDevices> audio =
        brindlex::pulseInputs(brindlex::sharedPulseConnection());
    std::optional<brindlex::RemoteInput> remoteInput;  // on the settings
};

std::shared_ptr<brindlex::ExtrasRouter> makeExtras(Providers& p, long& published) {
    auto extras = std::make_shared<brindlex::ExtrasRouter>(
        extras_bench::extrasDependencies({.settings = *p.settings,
                                          .main = p.main,
                                          .poster = p.poster,
                                          .remoteInput = *p.remoteInput,
                                          .workspace = p.workspace,
                                          .power = p.power,
                                          .audio = *p.audio}));
    extras->connect({.publish = [&published](const std::string&, const std::string& json) {
        published += static_cast<long>(json.size());
    }});
    return extras;
}

// One tick's work (the timer of "vesk.extras" with that interval), called directly on the
// benchmark's thread.
void Tick(benchmark::State& state, std::chrono::seconds interval) {
    Providers providers;
    long published = 0;
    const auto extras = makeExtras(providers, published);
    for (auto _ : state) {
        Access::tick(*extras, Access::queue(*extras), interval);
    }
    benchmark::DoNotOptimize(published);
}
BENCHMARK_CAPTURE(Tick, fast, std::chrono::seconds(2))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Tick, battery, std::chrono::seconds(30))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
