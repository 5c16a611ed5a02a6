// Phone input from the core's call of `input` on a thread of its own to the return of the XTest
// call that posts it, on a private X server: 100 moves a second for 5 s, each carrying its
// sequence number in its delta, so that order and losses show. The goal is a median of at most
// 1 ms, every event posted, in order.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/testing/xvfb_server.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

#include "motion_latency.hpp"

namespace {

using motion::Clock;
using namespace std::chrono_literals;

// The XTest poster, noting when each call into it returned and the delta it carried.
class TimedPoster final : public brindlex::InputPoster {
  public:
    explicit TimedPoster(brindlex::InputPoster& inner) : inner_(inner) {}

    bool trusted() const override { return inner_.trusted(); }
    void requestTrust(brindlex::TrustRequest how) override { inner_.requestTrust(how); }
    void releaseTrust() override { inner_.releaseTrust(); }
    void post(const brindlex::PhoneEvent& event) override {
        inner_.post(event);
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        posted.emplace_back(now,
                            static_cast<std::int64_t>(std::get<brindlex::PhoneMove>(event).dx));
    }
    void releaseAll() override { inner_.releaseAll(); }

    std::vector<std::pair<Clock::time_point, std::int64_t>> takePosted() {
        std::lock_guard lock(mutex_);
        return std::move(posted);
    }

  private:
    brindlex::InputPoster& inner_;
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::int64_t>> posted;
};

void InputToXTest(benchmark::State& state) {
    const auto server = brindlex::testing::XvfbServer::start();
    if (!server) {
        state.SkipWithError("Xvfb is not installed");
        return;
    }
    constexpr int events = 500;
    for (auto _ : state) {
        brindlex::XTestInputPoster xtest(server->display());
        TimedPoster poster(xtest);
        brindlex::FakeUserDefaults defaults;
        brindlex::Settings settings(defaults);
        settings.setRemoteInputEnabled(true);
        brindlex::RemoteInput input(settings, poster, brindlex::systemClock());
        std::vector<Clock::time_point> sent;
        std::thread core = motion::sendMoves(input, events, 0, sent);
        core.join();
        brindlex::TestAccess<brindlex::RemoteInput>::queue(input).sync([] {});
        std::vector<motion::Arrival> posted;
        for (const auto& [at, distance] : poster.takePosted()) {
            posted.push_back(motion::single(at, distance));
        }
        motion::report(state, events, sent, posted);
    }
}
BENCHMARK(InputToXTest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
