#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <brindlex/audio/audio_outputs.hpp>

namespace brindlex {

// What a subscriber hears: a server event of a facility it asked for, or that the connection was
// made or lost (then everything it knew may have changed).
struct PulseEvent {
    enum class Kind : std::uint8_t { connected, disconnected, changed };

    Kind kind;
    pa_subscription_event_type_t type;  // facility and operation, for `changed`
    std::uint32_t index;                // of the sink, source... for `changed`
};

class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
  public:
    // Handlers run on the loop thread with the loop locked; they may start operations on the
    // context (see `whenDone`) but must not `run` one.
    using Handler = std::function<void(pa_context* context, const PulseEvent& event)>;
    using Issue = std::function<pa_operation*(pa_context* context)>;

    static constexpr std::chrono::milliseconds requestLimit{2000};

    // None: the default server.
    explicit PulseConnection(std::optional<std::string> server);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // From a thread other than the loop's: starts the operation that `issue` returns on the
    // connected context and waits until it has finished; its callbacks have run by then. False
    // when not connected, when `issue` gives no operation, when the operation failed, or when
    // it took longer than `limit` (it is then cancelled, and its callbacks never run).
    bool run(const Issue& issue, std::chrono::milliseconds limit = requestLimit);

    // From a thread other than the loop's: calls `start` with the loop locked when the context
    // is connected, for it to start operations without waiting for them (see `whenDone`); false
    // when not connected.
    bool ifConnected(const std::function<void(pa_context* context)>& start);

    // On the loop thread: calls `then` once `operation` has ended, with true when it was carried
    // out; the operation's own callbacks have run by then. Takes the caller's reference.
    static void whenDone(pa_operation* operation, std::function<void(bool done)> then);

    // Calls `handler` for the server's events of the facilities in `mask`, and on every later
    // connection and disconnection; not for the state at the time of the call. Cancelling the
    // watch destroys the handler. Not from the loop thread.
    [[nodiscard]] AudioWatch subscribe(pa_subscription_mask_t mask, Handler handler);

  private:
    struct Subscriber {
        pa_subscription_mask_t mask;
        Handler handler;
    };

    void connect();
    void scheduleReconnect();
    void updateSubscription();
    void tell(const PulseEvent& event);
    static void stateChanged(pa_context* context, void* self);
    static void eventArrived(pa_context* context, pa_subscription_event_type_t type,
                             std::uint32_t index, void* self);

    const std::optional<std::string> server_;
    pa_threaded_mainloop* const loop_;
    // Everything below belongs to the loop thread, or to a thread that holds the loop's lock.
    pa_context* context_ = nullptr;
    bool ready_ = false;
    pa_time_event* retry_ = nullptr;
    std::chrono::milliseconds retryDelay_;
    pa_subscription_mask_t subscribed_ = PA_SUBSCRIPTION_MASK_NULL;
    std::map<int, Subscriber> subscribers_;
    int nextSubscriber_ = 0;
};

}  // namespace brindlex
