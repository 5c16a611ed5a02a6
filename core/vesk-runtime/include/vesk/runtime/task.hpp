#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vesk::runtime {

namespace asio = boost::asio;

namespace detail {
struct TaskState;
}  // namespace detail

// The handle of a spawned task. Dropping it leaves the task running; AbortOnDrop ends it.
class Task {
  public:
    Task() = default;

    // Cancels the task at the wait it is in, or at its next one: that wait throws, the task
    // unwinds and its frame is destroyed. Asynchronous: the task may still run on until its
    // strand gets to the request. From any thread; does nothing once the task has ended.
    void abort();

  private:
    friend Task spawn(const asio::any_io_executor& ex, asio::awaitable<void> task);
    explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState> state_;
};

// Runs `task` on a strand of its own over `ex`, which should be the runtime's executor rather
// than another task's strand (that would serialise the two). A task that ends with an exception
// ends like one that returns: nothing else is brought down.
Task spawn(const asio::any_io_executor& ex, asio::awaitable<void> task);

}  // namespace vesk::runtime
