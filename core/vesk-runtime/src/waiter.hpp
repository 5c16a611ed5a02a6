#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/system/error_code.hpp>

namespace vesk::runtime::detail {

namespace asio = boost::asio;

class WaitService;

// A wake-up flag that one coroutine waits on and any thread sets. A wake that comes while nobody
// waits is kept for the next wait.
//
// A pending wait is owned by the execution context's WaitService rather than by the channels,
// which may outlive the context: tearing the context down destroys the suspended coroutine with
// the context's other pending work, while the services it may still touch exist.
//
// Always made by std::make_shared: a channel holds a waiter it woke until the wake is given.
class Waiter : public std::enable_shared_from_this<Waiter> {
  public:
    explicit Waiter(const asio::any_io_executor& ex);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void wake() noexcept;

    // Completes after a wake; throws asio's operation_aborted when cancelled.
    asio::awaitable<void> wait();

  private:
    friend class WaitService;
    // Moved only by construction or swap: Boost 1.81's move assignment of
    // any_completion_handler recurses without end.
    using Handler = asio::any_completion_handler<void(boost::system::error_code)>;
    using WorkGuard = asio::executor_work_guard<asio::any_io_executor>;

    struct CancelWait {
        Waiter* waiter;
        void operator()(asio::cancellation_type_t type) const;
    };

    void start(Handler handler);
    void cancel();
    // Under the waiter's lock: moves the pending wait's work guard out.
    void take_work(std::optional<WorkGuard>& into);
    void complete(Handler handler, boost::system::error_code ec);

    WaitService& service_;
    asio::any_io_executor executor_;

    std::mutex mutex_;  // taken after the service's, never before it
    bool woken_ = false;
    bool shut_ = false;
    Handler pending_;
    std::optional<WorkGuard> work_;

    // Guarded by the service's mutex.
    Waiter* prev_ = nullptr;
    Waiter* next_ = nullptr;
};

class WaitService : public asio::execution_context::service {
  public:
    static asio::execution_context::id id;

    explicit WaitService(asio::execution_context& context);

  private:
    friend class Waiter;

    void shutdown() override;

    std::mutex mutex_;
    Waiter* head_ = nullptr;
    bool shut_ = false;
};

}  // namespace vesk::runtime::detail
