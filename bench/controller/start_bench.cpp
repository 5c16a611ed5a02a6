// AgentController from creation to `status` running, on a computer that has run the app before
// (its identity, instance name and paired phones in the keychain), over the real core, the
// desktop's Secret Service and Avahi, and then the parts of that start one by one: the keychain
// reads, the agent's creation and start, the Bonjour registration and the hook state. The Mac
// services are recording doubles here. Goal: the whole start within 150 ms.
//
// Needs a Secret Service on the session bus; run.sh provides a private one (and, as root, a
// private Avahi).

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include <brindlex/bonjour/bonjour_advertiser.hpp>
#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/desktop-doubles/fake_login_item.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <veskcore/free_functions.hpp>
#include <veskcore/vesk_agent.hpp>

#include <brindlex/controller-doubles/fake_extras_service.hpp>
#include <brindlex/controller-doubles/fake_media_service.hpp>
#include <brindlex/controller-doubles/fake_remote_input_control.hpp>
#include <brindlex/controller-doubles/fake_switch_tiles.hpp>
#include <brindlex/controller-doubles/spy_agent_core.hpp>

namespace {

using brindlex::AgentController;

const std::string service = std::string(brindlex::bundleIdentifier) + ".bench";
const std::string hookCommand = "/opt/Brindlex.app/Contents/Helpers/brindlex-hook";

veskcore::SecureStore store() {
    return veskcore::SecureStore(service);
}

// The keychain as a later launch finds it. False when no Secret Service answers.
bool prepareKeychain() {
    const auto s = store();
    const auto identity = s.loadOrCreateIdentity([] { return veskcore::generateIdentity(); });
    if (!identity) {
        return false;
    }
    const std::vector<veskcore::PairedDeviceRecord> paired{{std::string(64, 'b'), "Ada's phone"}};
    const std::string instance = "brindlex-0a1b2c3d";
    return s.set(paired, "paired") &&
           s.set(std::span(reinterpret_cast<const std::uint8_t*>(instance.data()), instance.size()),
                 "instance");
}

class Unheard final : public veskcore::AgentListener {
    void devicePaired(veskcore::PairedDeviceRecord) override {}
    void deviceConnected(std::string) override {}
    void deviceDisconnected(std::string) override {}
    void pairingClosed() override {}
};

std::shared_ptr<veskcore::VeskAgent> newAgent(const veskcore::IdentityRecord& identity) {
    return std::make_shared<veskcore::VeskAgent>(
        identity, "studio", "1.0", std::vector<veskcore::PairedDeviceRecord>{},
        std::make_shared<Unheard>(), std::make_shared<brindlex::FakeMediaService>(),
        std::make_shared<brindlex::FakeExtrasService>());
}

void ControllerStart(benchmark::State& state) {
    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings(defaults);
    const auto core = std::make_shared<brindlex::SpyAgentCore>(brindlex::bindingsCore());
    brindlex::CallLog services;
    brindlex::FakeRemoteInputControl remoteInput(services);
    brindlex::FakeSwitchTiles switchTiles(services);
    for (auto _ : state) {
        AgentController controller({
            .core = core,
            .store = store(),
            .settings = settings,
            .main = brindlex::mainQueue(),
            .loginItem = std::make_unique<brindlex::FakeLoginItem>(),
            .media = std::make_shared<brindlex::FakeMediaService>(),
            .extras = std::make_shared<brindlex::FakeExtrasService>(),
            .remoteInput = remoteInput,
            .switchTiles = switchTiles,
            .advertise = [](std::string_view name, std::string_view type,
                            std::uint16_t port) -> std::unique_ptr<brindlex::Advertisement> {
                return brindlex::BonjourAdvertiser::create(name, type, port);
            },
            .bundle = {"/opt/Brindlex.app", "1.0"},
            .hostName = "studio",
        });
        controller.start();
        state.PauseTiming();
        if (!std::holds_alternative<AgentController::Running>(*controller.status())) {
            state.SkipWithError("the controller did not start");
            break;
        }
        core->lastAgent.lock()->stop();
        state.ResumeTiming();
    }
}
BENCHMARK(ControllerStart)->Unit(benchmark::kMillisecond)->Iterations(30);

void KeychainReads(benchmark::State& state) {
    const auto s = store();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.value<veskcore::IdentityRecord>("identity"));
        benchmark::DoNotOptimize(s.data("instance"));
        benchmark::DoNotOptimize(s.value<std::vector<veskcore::PairedDeviceRecord>>("paired"));
    }
}
BENCHMARK(KeychainReads)->Unit(benchmark::kMillisecond)->Iterations(30);

void AgentCreateAndStart(benchmark::State& state) {
    const auto identity = **store().value<veskcore::IdentityRecord>("identity");
    for (auto _ : state) {
        const auto agent = newAgent(identity);
        benchmark::DoNotOptimize(agent->start(0));
        state.PauseTiming();
        agent->stop();
        state.ResumeTiming();
    }
}
BENCHMARK(AgentCreateAndStart)->Unit(benchmark::kMillisecond)->Iterations(30);

void BonjourRegistration(benchmark::State& state) {
    for (auto _ : state) {
        auto advertiser =
            brindlex::BonjourAdvertiser::create("brindlex-0a1b2c3d", "_vesk._tcp", 52000);
        state.PauseTiming();
        advertiser.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BonjourRegistration)->Unit(benchmark::kMillisecond)->Iterations(30);

void HookState(benchmark::State& state) {
    const auto identity = **store().value<veskcore::IdentityRecord>("identity");
    const auto agent = newAgent(identity);
    agent->start(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent->claudeHooksState(hookCommand));
    }
    agent->stop();
}
BENCHMARK(HookState)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    // The core writes its address file and reads Claude Code's settings below HOME: a folder of
    // the benchmark's own, set before any thread starts.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("brindlex-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    QCoreApplication app(argc, argv);  // the main queue and Bonjour's socket watch need it

    benchmark::Initialize(&argc, argv);
    const bool ready = prepareKeychain();
    if (!ready) {
        std::fprintf(stderr,
                     "no Secret Service answers on the session bus: run bench/controller/run.sh\n");
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    for (const char* key : {"identity", "instance", "paired"}) {
        (void)store().remove(key);
    }
    std::filesystem::remove_all(home);
    benchmark::Shutdown();
    return ready ? 0 : 1;
}
