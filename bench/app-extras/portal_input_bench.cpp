// Phone input from the core's call of `input` on a thread of its own to the portal's receipt of
// the motion it becomes, through the portal poster and a remote-desktop portal of the benchmark's
// own on a private session bus: 100 moves a second for 5 s, each carrying its sequence number in
// its horizontal distance, so that order and losses show. The portal is served on the main thread,
// as a desktop's portal serves its own process; the figure stands beside input_bench's for XTest.

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <veskcore/memory_keychain.hpp>

#include <brindlex/portal-input/portal_input_poster.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/testing/bus_services.hpp>

#include "motion_latency.hpp"

namespace {

using motion::Clock;
using namespace std::chrono_literals;

// Serves Qt's events until the condition holds or the limit has passed; whether it holds.
bool serveUntil(const std::function<bool()>& condition, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    QTimer wake;  // so that the deadline is seen when no event comes
    wake.start(50);
    while (!condition() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return condition();
}

void InputToPortal(benchmark::State& state) {
    if (const auto missing = brindlex::testing::PrivateSessionBus::missing()) {
        state.SkipWithError("dbus-daemon is not installed");
        return;
    }
    constexpr int events = 500;
    for (auto _ : state) {
        brindlex::testing::PrivateSessionBus bus;
        brindlex::testing::RemoteDesktopPortal portal(bus.address());
        std::vector<std::pair<Clock::time_point, double>> received;
        portal.onCall = [&](const QString& line) {
            const auto now = Clock::now();
            const auto words = line.split(' ');
            if (words.size() == 3 && words[0] == "NotifyPointerMotion") {
                received.emplace_back(now, words[1].toDouble());
            }
        };
        auto client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "app");
        {
            brindlex::PortalInputPoster poster(
                client, veskcore::SecureStore("org.brindlex.Brindlex.bench",
                                              std::make_shared<veskcore::MemoryKeychain>()));
            brindlex::FakeUserDefaults defaults;
            brindlex::Settings settings(defaults);
            brindlex::RemoteInput input(settings, poster, brindlex::systemClock());
            input.setEnabled(true);
            if (!serveUntil([&] { return poster.trusted(); }, 10s)) {
                state.SkipWithError("the private portal granted no session");
                break;
            }
            std::vector<Clock::time_point> sent;
            sent.reserve(events);
            std::thread core([&] {
                auto next = Clock::now();
                for (int i = 0; i < events; ++i) {
                    std::this_thread::sleep_until(next);
                    sent.push_back(Clock::now());
                    // Distances of -250 to 249: the sequence number, within the core's bounds;
                    // never (0, 0), which moves nothing.
                    input.handle(
                        {veskcore::InputEventRecord::Move{static_cast<double>(i - 250), 1}});
                    next += 10ms;
                }
            });
            serveUntil([&] { return received.size() >= events; }, 15s);
            core.join();
            brindlex::TestAccess<brindlex::RemoteInput>::queue(input).sync([] {});

            motion::report(state, events, sent, received);
        }
        QDBusConnection::disconnectFromBus("app");
    }
}
BENCHMARK(InputToPortal)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The portal's answers and calls arrive through Qt's event loop.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
