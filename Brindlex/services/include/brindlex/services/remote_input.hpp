#pragma once

#include <atomic>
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
#include <brindlex/service-interfaces/remote_input_control.hpp>

namespace brindlex {

// The phone's trackpad and keyboard: reads each input event into the phone's event as the poster
// takes it (its key by name, its text character by character), while the user has remote input on
// (Settings::remoteInputEnabled) and the poster is trusted. Events are handled one at a time, in
// the order they came, on the queue "vesk.input"; about once a second the rate of arrivals is
// logged. The trackpad's moves go to the desktop as the relative moves they are.
//
// What a phone's input holds (a button it pressed, events still waiting) belongs to its
// connection, and ends with it. The core's input names no phone, so the end of any phone's
// connection ends every phone's: a phone that stays connected meanwhile loses at most what it was
// sending at that moment, where one that has gone could otherwise leave a button held for the
// whole desktop.
class RemoteInput final : public RemoteInputControl {
  public:
    // At most this many events wait to be posted; those that come beyond it are dropped, so that
    // a phone sending faster than the desktop takes them neither heaps them up nor has them typed
    // long after it stopped.
    static constexpr int maxWaiting = 64;

    // Each outlives this. On the main thread: with remote input on, the desktop's leave granted
    // before is taken up again, without asking.
    RemoteInput(Settings& settings, InputPoster& poster, const Clock& clock);
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

    // From a core thread: drops the event unless remote input is on, the poster trusted and the
    // input not refused now, else queues it with the time it came and returns.
    void handle(const veskcore::InputEventRecord& event);
    // From the main thread, when the user switches remote input: switched on, the desktop is
    // asked for its leave, where it asks the user; switched off, what waits is dropped and the
    // leave given up (what is held let go of first), so that the desktop shows no remote control.
    void setRemoteInputEnabled(bool enabled) override;
    // From the main thread, when a phone's connection ended or the phone was removed: what waits
    // is dropped and what the phones hold is let go of.
    void endPhoneInput() override;
    // From the main thread: while refused, every event is dropped as it comes (a removed phone's
    // connection that the core has yet to cut).
    void refusePhoneInput(bool refused) override;

  private:
    friend struct TestAccess<RemoteInput>;

    using TimePoint = Clock::TimePoint;

    // Drops what was queued before now.
    void dropWaiting();
    void process(const veskcore::InputEventRecord& event, TimePoint arrival,
                 std::uint64_t generation);
    void recordArrival(TimePoint arrival);
    void scroll(double dx, double dy);
    void typeText(const std::string& text);
    void pressKey(const std::string& key, const std::vector<std::string>& modifiers);

    Settings& settings_;
    InputPoster& poster_;
    const Clock& clock_;

    // Events queued under an older generation are dropped when their turn comes.
    std::atomic<std::uint64_t> generation_ = 0;
    std::atomic<int> waiting_ = 0;
    std::atomic<bool> refused_ = false;
    // Set on the first event dropped for the backlog, cleared once the queue has room again: one
    // log line for each spell.
    std::atomic<bool> overflowing_ = false;

    // Used on the queue only.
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
