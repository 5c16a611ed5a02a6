/*
 * Keeps a PulseAudio context connected on a threaded main loop and shares it between subscribers
 * and threads that issue requests. Context states arrive in `stateChanged`: a ready context gets
 * the subscription and is announced, a failed one is replaced by a timer that calls `connect`
 * again. Server events go through `tell` to the subscribers whose mask has the facility. Other
 * threads reach the context through `run` or `ifConnected`, under the loop's lock, which also
 * guards the changing members.
 */
#include "pulse_connection.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

// A server that is away is looked for again after these delays, growing from the first to the
// last: a machine without one is woken rarely.
constexpr std::chrono::milliseconds firstRetry = 500ms;
// Each delay is used before it is doubled, so the waits are 0.5, 1, 2, 4, 8, 16 and then 30
// seconds, as 32 is capped. A successful connection starts the row again.
constexpr std::chrono::milliseconds lastRetry = 30s;

// The loop's lock for a scope; nothing when the caller is the loop thread, which holds it.
class LoopLock {
  public:
    // PulseAudio forbids its loop thread to take this lock, hence the null for calls made from
    // callbacks.
    explicit LoopLock(pa_threaded_mainloop* loop)
        : loop_(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop) {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_lock(loop_);
        }
    }
    ~LoopLock() {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_unlock(loop_);
        }
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* const loop_;
};

}  // namespace

PulseConnection::PulseConnection(std::optional<std::string> server)
    : server_(std::move(server)), loop_(pa_threaded_mainloop_new()), retryDelay_(firstRetry) {
    pa_threaded_mainloop_set_name(loop_, "brindlex-pulse");
    {
        LoopLock lock(loop_);
        connect();
    }
    pa_threaded_mainloop_start(loop_);
}

PulseConnection::~PulseConnection() {
    {
        LoopLock lock(loop_);
        if (retry_ != nullptr) {
            pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        }
        if (context_ != nullptr) {
            // Disconnecting changes the context's state. With the callback still set,
            // `stateChanged` would tell the subscribers and start a new retry timer during
            // destruction.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    // Stopping joins the loop thread, which needs the lock to finish, so the lock must have been
    // released by here.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::connect() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Brindlex");
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Brindlex", properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(context_, stateChanged, this);
    // Never starts a server of its own: the desktop's is the one whose devices matter.
    if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        scheduleReconnect();
    }
}

void PulseConnection::scheduleReconnect() {
    // One failed attempt can arrive twice, from the state callback and from the error return in
    // `connect`. The second call must neither add a timer nor double the delay.
    if (retry_ != nullptr) {
        return;
    }
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when),
                   static_cast<pa_usec_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(retryDelay_).count()));
    retryDelay_ = std::min(retryDelay_ * 2, lastRetry);
    retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(
        pa_threaded_mainloop_get_api(loop_), &when,
        [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
            auto* self = static_cast<PulseConnection*>(data);
            api->time_free(event);
            // Left set, this would make `scheduleReconnect` return at once after the next failure,
            // and the destructor would free the event again.
            self->retry_ = nullptr;
            // The failed context goes here rather than in its own state callback.
            pa_context_set_state_callback(self->context_, nullptr, nullptr);
            pa_context_unref(self->context_);
            self->connect();
        },
        this);
}

void PulseConnection::stateChanged(pa_context* context, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->ready_ = true;
            self->retryDelay_ = firstRetry;
            pa_context_set_subscribe_callback(context, eventArrived, self);
            // A new context has no subscription yet. Without the reset, a mask equal to the
            // previous context's would count as already sent.
            self->subscribed_ = PA_SUBSCRIPTION_MASK_NULL;
            self->updateSubscription();
            // Told after the subscription request, so that a look a subscriber now starts is
            // requested later, and a change in between still arrives as an event.
            self->tell(PulseEvent{PulseEvent::Kind::connected, {}, 0});
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Retries that fail while the server is away find this false already, so one loss is
            // told once.
            if (std::exchange(self->ready_, false)) {
                self->tell(PulseEvent{PulseEvent::Kind::disconnected, {}, 0});
            }
            self->scheduleReconnect();
            break;
        default:
            break;
    }
}

void PulseConnection::eventArrived(pa_context*, pa_subscription_event_type_t type,
                                   std::uint32_t index, void* data) {
    static_cast<PulseConnection*>(data)->tell(PulseEvent{PulseEvent::Kind::changed, type, index});
}

void PulseConnection::tell(const PulseEvent& event) {
    const auto facility = event.type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    std::vector<int> ids;
    for (const auto& [id, subscriber] : subscribers_) {
        // The facility is a bit number: a source event has facility 1 and matches mask bit 2.
        // Connection news carries type 0, which would read as a sink's, so the kind is tested
        // first.
        if (event.kind != PulseEvent::Kind::changed || (subscriber.mask & (1u << facility)) != 0) {
            ids.push_back(id);
        }
    }
    // Handlers run outside the walk over the map, and each id is looked up again, so a subscriber
    // removed meanwhile is skipped.
    for (const int id : ids) {
        if (const auto it = subscribers_.find(id); it != subscribers_.end()) {
            it->second.handler(context_, event);
        }
    }
}

// Asks the server for the union of the subscribers' masks, and only when it differs from the last
// one requested. Before the context is ready this does nothing; `stateChanged` calls it again
// then.
void PulseConnection::updateSubscription() {
    auto mask = PA_SUBSCRIPTION_MASK_NULL;
    for (const auto& [id, subscriber] : subscribers_) {
        mask = static_cast<pa_subscription_mask_t>(mask | subscriber.mask);
    }
    if (!ready_ || mask == subscribed_) {
        return;
    }
    subscribed_ = mask;
    if (pa_operation* operation = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
}

AudioWatch PulseConnection::subscribe(pa_subscription_mask_t mask, Handler handler) {
    int id = 0;
    {
        LoopLock lock(loop_);
        id = nextSubscriber_++;
        subscribers_.emplace(id, Subscriber{mask, std::move(handler)});
        updateSubscription();
    }
    return AudioWatch([weak = weak_from_this(), id] {
        // The weak reference lets the connection go before its watches. `lock` is released before
        // `self`, so if this was the last reference, the destructor runs with the loop unlocked.
        if (const auto self = weak.lock()) {
            LoopLock lock(self->loop_);
            self->subscribers_.erase(id);
            self->updateSubscription();
        }
    });
}

bool PulseConnection::run(const Issue& issue, std::chrono::milliseconds limit) {
    // The loop thread would be waiting for an answer that it must itself process.
    if (pa_threaded_mainloop_in_thread(loop_)) {
        return false;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;
    } wait;
    pa_operation* operation = nullptr;
    {
        // Held from the issue until the callback is set, so the operation cannot end unnoticed in
        // between.
        LoopLock lock(loop_);
        operation = ready_ ? issue(context_) : nullptr;
        if (operation == nullptr) {
            return false;
        }
        // Runs on the loop thread with the loop locked, so that `wait` outlives it: this thread
        // takes the lock again before it returns.
        pa_operation_set_state_callback(
            operation,
            [](pa_operation*, void* data) {
                auto* wait = static_cast<Wait*>(data);
                {
                    std::lock_guard held(wait->mutex);
                    wait->over = true;
                }
                wait->ended.notify_all();
            },
            &wait);
    }
    {
        std::unique_lock held(wait.mutex);
        // The predicate also covers an operation that ended before the wait began.
        wait.ended.wait_for(held, limit, [&] { return wait.over; });
    }
    LoopLock lock(loop_);
    // Cleared before the cancel, which would call it, and before `wait` leaves the stack.
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // Read under the lock: an operation that finished just after the time limit still counts as
    // done.
    const auto state = pa_operation_get_state(operation);
    if (state == PA_OPERATION_RUNNING) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

bool PulseConnection::ifConnected(const std::function<void(pa_context* context)>& start) {
    LoopLock lock(loop_);
    if (!ready_) {
        return false;
    }
    start(context_);
    return true;
}

void PulseConnection::whenDone(pa_operation* operation, std::function<void(bool done)> then) {
    // Without an operation, `then` is destroyed uncalled.
    if (operation == nullptr) {
        return;
    }
    using Then = std::function<void(bool)>;
    // The operation ends once, done or cancelled (cancelled too when the connection goes).
    pa_operation_set_state_callback(
        operation,
        [](pa_operation* ended, void* data) {
            const auto state = pa_operation_get_state(ended);
            if (state == PA_OPERATION_RUNNING) {
                return;
            }
            pa_operation_set_state_callback(ended, nullptr, nullptr);
            // Takes back the heap copy made below, so it is freed after its one call.
            const std::unique_ptr<Then> then(static_cast<Then*>(data));
            (*then)(state == PA_OPERATION_DONE);
        },
        new Then(std::move(then)));
    // The context holds its own reference while the operation runs, so the callback still comes.
    pa_operation_unref(operation);
}

std::shared_ptr<PulseConnection> sharedPulseConnection() {
    // Never destroyed: parts of the app may still use it while the process ends.
    static auto* const connection =
        new std::shared_ptr<PulseConnection>(std::make_shared<PulseConnection>(std::nullopt));
    return *connection;
}

std::shared_ptr<PulseConnection> connectPulse(const std::string& address) {
    return std::make_shared<PulseConnection>(address);
}

}  // namespace brindlex
