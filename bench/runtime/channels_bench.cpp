// Fan-out latency of the core's channels on the two-thread runtime: the time from one send or
// publication until every receiver, each a task waiting in receive(), has the item.

#include <atomic>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <vesk/runtime/broadcast.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk/runtime/watch.hpp>

namespace {

namespace asio = boost::asio;
using vesk::runtime::Broadcast;
using vesk::runtime::BroadcastReceiver;
using vesk::runtime::Closed;
using vesk::runtime::Runtime;
using vesk::runtime::Watch;
using vesk::runtime::WatchReceiver;

// Counts arrivals; the last receiver of a round wakes the sending thread.
struct Arrivals {
    explicit Arrivals(int receivers) : expected(receivers) {}

    void arrive() {
        if (count.fetch_add(1) + 1 == expected) {
            count.notify_one();
        }
    }

    void wait_all() {
        for (int seen = count.load(); seen < expected; seen = count.load()) {
            count.wait(seen);
        }
    }

    const int expected;
    std::atomic<int> count{0};
};

asio::awaitable<void> receive_all(BroadcastReceiver<int> rx, Arrivals* arrivals) {
    for (;;) {
        auto got = co_await rx.receive();
        if (std::holds_alternative<Closed>(got)) {
            co_return;
        }
        arrivals->arrive();
    }
}

asio::awaitable<void> receive_all(WatchReceiver<int> rx, Arrivals* arrivals) {
    for (;;) {
        auto got = co_await rx.receive();
        if (std::holds_alternative<Closed>(got)) {
            co_return;
        }
        arrivals->arrive();
    }
}

template <class Channel>
void fan_out(benchmark::State& state, std::unique_ptr<Channel> tx) {
    const int receivers = static_cast<int>(state.range(0));
    auto rt = Runtime::start();
    if (!rt) {
        state.SkipWithError("runtime did not start");
        return;
    }
    Arrivals arrivals(receivers);
    for (int r = 0; r < receivers; ++r) {
        rt->spawn(receive_all(tx->subscribe(), &arrivals));
    }
    int item = 0;
    for (auto _ : state) {
        arrivals.count.store(0);
        tx->send(++item);
        arrivals.wait_all();
    }
    state.SetItemsProcessed(state.iterations() * receivers);
    // Closing ends the receiving tasks; the runtime then stops.
    tx.reset();
}

void BM_BroadcastFanOut(benchmark::State& state) {
    fan_out(state, std::make_unique<Broadcast<int>>(64));
}

void BM_WatchFanOut(benchmark::State& state) {
    fan_out(state, std::make_unique<Watch<int>>(0));
}

BENCHMARK(BM_BroadcastFanOut)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_WatchFanOut)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
