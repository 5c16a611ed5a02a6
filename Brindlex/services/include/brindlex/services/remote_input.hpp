#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <veskcore/records.hpp>

#include <brindlex/desktop/input_poster.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/runtime/test_access.hpp>

namespace brindlex {

// The phone's trackpad and keyboard: turns each input event into pointer and key events that the
// poster puts on the desktop, while the user has remote input on (Settings::remoteInputEnabled) and
// the poster is trusted. Events are handled one at a time, in the order they came, on the queue
// "vesk.input"; about once a second the rate of arrivals is logged. The trackpad's moves go to the
// desktop as the relative moves they are, which the desktop keeps on its displays.
class RemoteInput {
  public:
    // Each outlives this. On the main thread: with remote input on, the desktop's leave granted
    // before is taken up again, without asking.
    RemoteInput(Settings& settings, InputPoster& poster, const Clock& clock);
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

    // From a core thread: drops the event unless remote input is on and the poster trusted now,
    // else queues it with the time it came and returns.
    void handle(const veskcore::InputEventRecord& event);
    // From the main thread, when the user switches remote input: switched on, the desktop is
    // asked for its leave, where it asks the user; switched off, the leave is given up, so that
    // the desktop shows no remote control.
    void setEnabled(bool enabled);

  private:
    friend struct TestAccess<RemoteInput>;

    using TimePoint = Clock::TimePoint;

    void process(const veskcore::InputEventRecord& event, TimePoint arrival);
    void recordArrival(TimePoint arrival);
    void move(double dx, double dy);
    void button(bool right, bool down);
    void click(bool right, std::uint8_t count);
    void scroll(double dx, double dy);
    void typeText(const std::string& text);
    void pressKey(const std::string& key, const std::vector<std::string>& modifiers);

    Settings& settings_;
    InputPoster& poster_;
    const Clock& clock_;

    // Used on the queue only.
    bool leftDown_ = false;
    double restX_ = 0;
    double restY_ = 0;
    long statCount_ = 0;
    Clock::Duration statMaxGap_ = Clock::Duration::zero();
    TimePoint statSince_;
    std::optional<TimePoint> lastArrival_;

    // Last: destroyed first, its thread ends the work already queued, which uses the fields.
    SerialQueue queue_;
};

}  // namespace brindlex
