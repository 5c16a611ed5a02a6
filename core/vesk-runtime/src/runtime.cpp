#include <vesk/runtime/runtime.hpp>

#include <exception>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <vesk/util/thread_name.hpp>

#include "blocking_pool.hpp"

namespace vesk::runtime {

namespace {

constexpr int worker_count = 2;

void run_worker(asio::io_context& context) {
    util::name_this_thread(detail::THREAD_NAME);
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            // A handler outside any task threw; the other tasks go on.
        }
    }
}

}  // namespace

struct Runtime::Impl {
    explicit Impl(const RuntimeOptions& options)
        : pool(options.max_blocking_threads, options.blocking_keep_alive) {}

    // Declared first, destroyed last: the pool's jobs and the suspended tasks that go with the
    // context may still wake waiters that live in it.
    //
    // The hint of a single thread keeps what a worker's handler posts (a strand's next turn, a
    // cancelled timer's handler, a write that completed at once) on that worker, which runs it
    // next, instead of waking the other worker for it, out of its epoll_wait, at every step of a
    // phone's session. Work from outside the runtime (the pool's jobs, the app's calls) still
    // wakes an idle worker, and the context stays safe to run on both.
    asio::io_context context{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    detail::BlockingPool pool;
    std::vector<std::thread> workers;
};

expected<Runtime, RuntimeError> Runtime::start(RuntimeOptions options) {
    auto impl = std::make_unique<Impl>(options);
    impl->keep_running.emplace(impl->context.get_executor());
    try {
        for (int i = 0; i < worker_count; ++i) {
            impl->workers.emplace_back([context = &impl->context] { run_worker(*context); });
        }
    } catch (const std::system_error& e) {
        impl->context.stop();
        for (auto& t : impl->workers) {
            t.join();
        }
        return unexpected(RuntimeError::thread_start(e.code().message()));
    }
    return Runtime(std::move(impl));
}

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::Runtime(Runtime&&) noexcept = default;

Runtime& Runtime::operator=(Runtime&& other) noexcept {
    if (this != &other) {
        if (impl_) {
            stop();
            join();
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Runtime::~Runtime() {
    if (impl_) {
        stop();
        join();
    }
}

void Runtime::stop() {
    impl_->keep_running.reset();
    impl_->context.stop();
    impl_->pool.shutdown();
}

void Runtime::join() {
    for (auto& t : impl_->workers) {
        if (t.joinable()) {
            t.join();
        }
    }
    impl_->pool.join();
}

void Runtime::halt_workers() {
    impl_->context.stop();
    for (auto& t : impl_->workers) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
            t.join();
        }
    }
}

asio::any_io_executor Runtime::executor() const {
    return impl_->context.get_executor();
}

Task Runtime::spawn(asio::awaitable<void> task) {
    return vesk::runtime::spawn(executor(), std::move(task));
}

std::size_t Runtime::blocking_thread_count() const {
    return impl_->pool.thread_count();
}

void Runtime::submit_blocking(detail::BlockingTask job) {
    impl_->pool.submit(std::move(job));
}

void Runtime::block_on_void(asio::awaitable<void> task) {
    if (impl_->context.get_executor().running_in_this_thread()) {
        throw std::logic_error("block_on called on a vesk-core worker thread");
    }
    if (impl_->context.stopped()) {
        throw std::logic_error("block_on called on a stopped runtime");
    }
    // Shared with the completion handler: if the runtime is torn down before the task ends, the
    // handler is destroyed unrun and the future reports a broken promise instead of hanging.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::co_spawn(asio::make_strand(impl_->context.get_executor()), std::move(task),
                   [done](std::exception_ptr e) {
                       if (e) {
                           done->set_exception(e);
                       } else {
                           done->set_value();
                       }
                   });
    finished.get();
}

}  // namespace vesk::runtime
