#include <vesk/runtime/task.hpp>

#include <atomic>
#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace vesk::runtime {

namespace detail {

struct TaskState {
    explicit TaskState(asio::any_io_executor s) : strand(std::move(s)) {}

    // The task, its completion and every emit run on this strand, which is what the signal
    // and the slots hanging off it need: they are not thread-safe.
    asio::any_io_executor strand;
    asio::cancellation_signal signal;
    std::atomic<bool> ended{false};
};

}  // namespace detail

namespace {

asio::any_io_executor strand_over(const asio::any_io_executor& ex) {
    // A strand of the io_context's own executor fits inside any_io_executor. A strand of the
    // type-erased one does not: it is shared on the heap behind a reference count whose fences
    // ThreadSanitizer cannot see, so it reports races that are not there.
    if (const auto* io = ex.target<asio::io_context::executor_type>()) {
        return asio::make_strand(*io);
    }
    return asio::make_strand(ex);
}

// The task's completion handler. Whether it runs, or is destroyed unrun together with a runtime
// that is being torn down, the task is over when it goes: after that nothing may be posted to the
// strand, whose context may be gone.
class Ended {
  public:
    explicit Ended(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    Ended(Ended&&) noexcept = default;
    Ended& operator=(Ended&&) = delete;
    ~Ended() {
        if (state_) {
            state_->ended.store(true);
        }
    }

    void operator()(std::exception_ptr) {}

  private:
    std::shared_ptr<detail::TaskState> state_;
};

}  // namespace

void Task::abort() {
    if (!state_ || state_->ended.load()) {
        return;
    }
    asio::post(state_->strand, [state = state_] {
        if (!state->ended.load()) {
            state->signal.emit(asio::cancellation_type::terminal);
        }
    });
}

Task spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    auto state = std::make_shared<detail::TaskState>(strand_over(ex));
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->signal.slot(), Ended(state)));
    return Task(std::move(state));
}

}  // namespace vesk::runtime
