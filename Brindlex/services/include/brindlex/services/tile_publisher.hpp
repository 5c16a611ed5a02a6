#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// What the extras router makes each family's publisher on: its two queues, "vesk.extras" and
// "vesk.extras.slow" (for tools that may take long), the sink the tiles go to, and what to call,
// on the main thread, when what a family allows the phone changed (the router then tells the
// agent at once). The router owns them and ends the queues before it lets the publishers go.
struct TileQueues {
    SerialQueue& queue;
    SerialQueue& slowQueue;
    const TileSink& tiles;
    std::function<void()> allowedActionsChanged;
};

// One family of the phone's tiles, which the extras router schedules and routes to: the tiles it
// publishes on timers, each at its interval on its queue, and the phone's actions it carries out.
// The program makes each publisher with its own dependencies and hands the router the list;
// nothing in the router knows a family's tiles.
class TilePublisher {
  public:
    // Tiles published together every `interval` on `queue`, from 1 s after the start on, while a
    // phone is connected.
    struct Tick {
        SerialQueue* queue;
        Clock::Duration interval;
        std::function<void()> publish;
    };

    virtual ~TilePublisher() = default;

    // What it publishes on timers; none for a family that publishes only when asked.
    virtual std::vector<Tick> ticks() { return {}; }
    // The action names it carries out, compared exactly.
    virtual std::vector<std::string> actions() const { return {}; }
    // What a phone may trigger of them, as the agent's allowed actions name it.
    virtual std::vector<std::string> allowedActions() const { return actions(); }
    // On the main thread: one of `actions()`.
    virtual void perform(const std::string& /*name*/,
                         const std::optional<std::string>& /*argument*/) {}
    // Once, on the main thread, when the router starts, after its timers are made.
    virtual void start() {}
    // On the main thread, from the start on, each time whether any phone is connected changes:
    // for work that must go on without phones, which the ticks do not.
    virtual void setPhonesConnected(bool /*connected*/) {}
    // Once, on the main thread, as the router goes and before its queues do, started or not: ends
    // what reaches the queues from outside.
    virtual void stop() {}
};

}  // namespace brindlex
