/*
 * Lets a coroutine suspend until some thread wakes it, the wait is cancelled, or its execution
 * context shuts down. A wait parks its handler in pending_ with a work guard; whichever of wake,
 * cancel and shutdown takes the handler out under the waiter's lock decides how the wait ends, and
 * the others find it empty. Wake and cancel post the handler to the executor, while shutdown
 * destroys it unrun. The service links its waiters in a list so that shutdown can reach them.
 */
#include "waiter.hpp"

#include <utility>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::runtime::detail {

asio::execution_context::id WaitService::id;

WaitService::WaitService(asio::execution_context& context)
    : asio::execution_context::service(context) {}

void WaitService::shutdown() {
    std::vector<Waiter::Handler> dropped;
    {
        std::lock_guard lock(mutex_);
        shut_ = true;
        for (Waiter* w = head_; w != nullptr; w = w->next_) {
            std::lock_guard waiter_lock(w->mutex_);
            w->shut_ = true;
            if (w->pending_) {
                dropped.push_back(std::move(w->pending_));
            }
            w->work_.reset();
        }
    }
    // Destroying a handler destroys its suspended coroutine, whose destructors may wake or
    // unregister other waiters: outside the locks.
    dropped.clear();
}

Waiter::Waiter(const asio::any_io_executor& ex)
    : service_(asio::use_service<WaitService>(asio::query(ex, asio::execution::context))),
      executor_(ex) {
    // The service's lock covers both reading shut_ and linking in, so a waiter is either seen by
    // shutdown or starts out shut.
    std::lock_guard lock(service_.mutex_);
    shut_ = service_.shut_;
    next_ = service_.head_;
    if (next_ != nullptr) {
        next_->prev_ = this;
    }
    service_.head_ = this;
}

Waiter::~Waiter() {
    // Declared before the locks, so the handler is destroyed after both are released. The two
    // locks are taken one after the other, because nesting them here would reverse the order
    // shutdown uses.
    Handler dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(pending_);
        work_.reset();
    }
    std::lock_guard lock(service_.mutex_);
    if (prev_ != nullptr) {
        prev_->next_ = next_;
    } else {
        service_.head_ = next_;
    }
    if (next_ != nullptr) {
        next_->prev_ = prev_;
    }
}

void Waiter::wake() noexcept {
    Handler handler;
    std::optional<WorkGuard> work;
    {
        std::lock_guard lock(mutex_);
        if (shut_) {
            return;
        }
        // Nobody is waiting, so the wake is kept as a flag: three wakes before the next wait
        // complete that wait once.
        if (!pending_) {
            woken_ = true;
            return;
        }
        handler.swap(pending_);
        take_work(work);
    }
    complete(std::move(handler), {});
}

asio::awaitable<void> Waiter::wait() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [this](auto handler) { start(Handler(std::move(handler))); }, asio::use_awaitable);
}

void Waiter::start(Handler handler) {
    // Fetched while handler still holds the completion handler; the swap below empties it.
    auto slot = asio::get_associated_cancellation_slot(handler);
    boost::system::error_code ec;
    {
        std::lock_guard lock(mutex_);
        if (!woken_ && !shut_) {
            if (slot.is_connected()) {
                slot.emplace<CancelWait>(CancelWait{this});
            }
            // Expects no other wait to be pending: the swap would hand back the earlier handler,
            // which would then be dropped uncompleted.
            pending_.swap(handler);
            work_.emplace(executor_);
            return;
        }
        // A kept wake is used up by this one wait, which completes at once; after shutdown it
        // completes with operation_aborted instead.
        woken_ = false;
        if (shut_) {
            ec = asio::error::operation_aborted;
        }
    }
    complete(std::move(handler), ec);
}

void Waiter::CancelWait::operator()(asio::cancellation_type_t type) const {
    if (type != asio::cancellation_type::none) {
        waiter->cancel();
    }
}

void Waiter::cancel() {
    Handler handler;
    std::optional<WorkGuard> work;
    {
        std::lock_guard lock(mutex_);
        if (!pending_) {
            // Already woken: the completion is on its way and clears the slot when it runs.
            return;
        }
        handler.swap(pending_);
        take_work(work);
    }
    complete(std::move(handler), asio::error::operation_aborted);
}

void Waiter::take_work(std::optional<WorkGuard>& into) {
    if (work_) {
        into.emplace(std::move(*work_));
        work_.reset();
    }
}

void Waiter::complete(Handler handler, boost::system::error_code ec) {
    // Posted, never run inline: the caller may hold a channel's lock or be inside an initiation.
    // The caller keeps the wait's work guard until this returns, so the context cannot run out
    // of work in between.
    asio::post(executor_, asio::append(std::move(handler), ec));
}

}  // namespace vesk::runtime::detail
