#include <vesk/runtime/wait.hpp>

#include <memory>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "waiter.hpp"

namespace vesk::runtime {
namespace detail {

struct WaitableAccess {
    static bool poll_ready(Waitable& source, Waiter* w) { return source.poll_ready(w); }
    static void forget(Waitable& source, Waiter& w) noexcept { source.forget(w); }
};

void wake(Waiter* w) noexcept {
    w->wake();
}

asio::awaitable<void> wait_ready(Waitable& source) {
    std::vector<Waitable*> sources{&source};
    co_await wait_any(std::move(sources));
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

bool poll_all(const std::vector<Waitable*>& sources, detail::Waiter* w, std::vector<bool>& ready) {
    bool any = false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ready[i] = sources[i] != nullptr && detail::WaitableAccess::poll_ready(*sources[i], w);
        any = any || ready[i];
    }
    return any;
}

bool passed(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
}

// Unregisters the waiter from every source however the wait ends, before the waiter can go.
class Registrations {
  public:
    Registrations(const std::vector<Waitable*>& sources, detail::Waiter& w)
        : sources_(sources), waiter_(w) {}
    ~Registrations() {
        for (Waitable* source : sources_) {
            if (source != nullptr) {
                detail::WaitableAccess::forget(*source, waiter_);
            }
        }
    }
    Registrations(const Registrations&) = delete;
    Registrations& operator=(const Registrations&) = delete;

  private:
    const std::vector<Waitable*>& sources_;
    detail::Waiter& waiter_;
};

}  // namespace

WaitSet::WaitSet(std::vector<Waitable*> sources)
    : sources_(std::move(sources)), ready_(sources_.size(), false) {}

WaitSet::~WaitSet() = default;

const std::vector<bool>& WaitSet::poll() {
    poll_all(sources_, nullptr, ready_);
    return ready_;
}

asio::awaitable<void> WaitSet::wait() {
    if (poll_all(sources_, nullptr, ready_)) {
        co_return;
    }
    if (!waiter_) {
        waiter_ = std::make_shared<detail::Waiter>(co_await asio::this_coro::executor);
    }
    // One waiter for every wait: a wake that came after the previous wait had ended is kept, and
    // costs at most one more look at the sources.
    Registrations registrations(sources_, *waiter_);
    while (!poll_all(sources_, waiter_.get(), ready_)) {
        co_await waiter_->wait();
    }
}

asio::awaitable<std::vector<bool>> wait_any(std::vector<Waitable*> sources,
                                            std::optional<Clock::time_point> deadline) {
    std::vector<bool> ready(sources.size(), false);
    // Most passes of a busy loop find something at once: no waiter, no timer.
    if (poll_all(sources, nullptr, ready) || passed(deadline)) {
        co_return ready;
    }

    auto ex = co_await asio::this_coro::executor;
    // Shared with the timer's handler, which may run after this frame is gone.
    auto waiter = std::make_shared<detail::Waiter>(ex);
    Registrations registrations(sources, *waiter);
    std::optional<asio::steady_timer> timer;
    if (deadline) {
        timer.emplace(ex, *deadline);
        timer->async_wait([waiter](boost::system::error_code ec) {
            if (!ec) {
                waiter->wake();
            }
        });
    }
    while (!poll_all(sources, waiter.get(), ready) && !passed(deadline)) {
        co_await waiter->wait();
    }
    co_return ready;
}

}  // namespace vesk::runtime
