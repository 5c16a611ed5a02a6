// Phone input from the core's call of `input` on a thread of its own to the portal's receipt of
// the motion it becomes, through the portal poster and a remote-desktop portal of the benchmark's
// own on a private session bus: 100 moves a second for 5 s, each carrying its sequence number in
// its horizontal distance, so that order and losses show (moves that waited for the portal arrive
// summed, and count as merged). The portal is served on the main thread,
// as a desktop's portal serves its own process; the figure stands beside input_bench's for XTest.
// Typing: a phone's text of 40 characters from the core's call to the portal's receipt of its last
// key, each key sent after the portal's reply to the one before, 50 times; with a portal that
// answers at once and with one that answers each call 1 ms late.

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <veskcore/store-doubles/fake_keychain.hpp>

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

// Remote input through the poster to a portal of the benchmark's own on a private session bus.
struct PortalInput {
    // The app's connection, closed after the poster has gone.
    struct Connection {
        explicit Connection(const std::string& address)
            : bus(QDBusConnection::connectToBus(QString::fromStdString(address), "app")) {}
        ~Connection() { QDBusConnection::disconnectFromBus("app"); }
        QDBusConnection bus;
    };

    // Whether the portal granted a session within 10 s of the switch going on.
    bool switchOn() {
        input.setRemoteInputEnabled(true);
        return serveUntil([&] { return poster.trusted(); }, 10s);
    }

    brindlex::testing::PrivateSessionBus bus;
    brindlex::testing::RemoteDesktopPortal portal{bus.address()};
    Connection client{bus.address()};
    brindlex::PortalInputPoster poster{
        client.bus,
        veskcore::SecureStore("org.brindlex.Brindlex.bench",
                              std::make_shared<veskcore::FakeKeychain>()),
        brindlex::PortalScroll::asDocumented};
    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings{defaults};
    brindlex::RemoteInput input{settings, poster, brindlex::systemClock()};
};

void InputToPortal(benchmark::State& state) {
    if (const auto missing = brindlex::testing::PrivateSessionBus::missing()) {
        state.SkipWithError("dbus-daemon is not installed");
        return;
    }
    constexpr int events = 500;
    for (auto _ : state) {
        PortalInput app;
        std::vector<motion::Arrival> received;
        app.portal.onCall = [&](const QString& line) {
            const auto now = Clock::now();
            const auto words = line.split(' ');
            if (words.size() == 3 && words[0] == "NotifyPointerMotion") {
                received.push_back(motion::summed(now, words[1].toDouble(), words[2].toDouble()));
            }
        };
        if (!app.switchOn()) {
            state.SkipWithError("the private portal granted no session");
            break;
        }
        std::vector<Clock::time_point> sent;
        // Never (0, 0), which moves nothing.
        std::thread core = motion::sendMoves(app.input, events, 1, sent);
        serveUntil([&] { return !received.empty() && received.back().last >= events - 1; }, 15s);
        core.join();
        brindlex::TestAccess<brindlex::RemoteInput>::queue(app.input).sync([] {});

        motion::report(state, events, sent, received);
    }
}
BENCHMARK(InputToPortal)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void TypingToPortal(benchmark::State& state) {
    if (const auto missing = brindlex::testing::PrivateSessionBus::missing()) {
        state.SkipWithError("dbus-daemon is not installed");
        return;
    }
    constexpr int texts = 50;
    // 40 characters, the last of them ("!", keysym 33) there once.
    const std::string text = "The quick brown fox jumps over a lazy d!";
    const QString lastKey = QStringLiteral("NotifyKeyboardKeysym 33 0");
    for (auto _ : state) {
        PortalInput app;
        if (state.range(0) > 0) {
            app.portal.answerLateAndOutOfTurn(std::chrono::milliseconds(state.range(0)));
        }
        int lastKeys = 0;
        Clock::time_point lastKeyAt;
        app.portal.onCall = [&](const QString& line) {
            if (line == lastKey) {
                lastKeyAt = Clock::now();
                ++lastKeys;
            }
        };
        if (!app.switchOn()) {
            state.SkipWithError("the private portal granted no session");
            break;
        }
        std::vector<double> latencies;
        for (int i = 0; i < texts; ++i) {
            const int before = lastKeys;
            const auto sent = Clock::now();
            app.input.handle({veskcore::InputEventRecord::Text{text}});
            if (!serveUntil([&] { return lastKeys == before + 1; }, 10s)) {
                state.SkipWithError("the text did not reach the portal");
                break;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(lastKeyAt - sent).count());
        }
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty()) {
            state.counters["median_ms"] = latencies[latencies.size() / 2];
            state.counters["max_ms"] = latencies.back();
        }
    }
}
// The argument: how late the portal answers each call, in ms.
BENCHMARK(TypingToPortal)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The portal's answers and calls arrive through Qt's event loop.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
