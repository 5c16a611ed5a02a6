#include "blocking_pool.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include <vesk/util/thread_name.hpp>

namespace vesk::runtime::detail {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
    shutdown();
    join();
}

void BlockingPool::submit(BlockingTask job) {
    std::vector<std::thread> reaped;
    std::optional<BlockingTask> dropped;  // destroyed outside the lock: that wakes its waiter
    {
        std::lock_guard lock(mutex_);
        reaped.swap(finished_);
        if (shut_) {
            dropped.emplace(std::move(job));
        } else {
            queue_.push_back(std::move(job));
            if (queue_.size() > free_ && threads_.size() < max_threads_) {
                try {
                    start_thread();
                } catch (const std::system_error&) {
                    // A busy thread takes the job once it is free; with none at all, nobody ever
                    // would, so the job is dropped and its waiter learns that it was cancelled.
                    if (threads_.empty()) {
                        dropped.emplace(std::move(queue_.back()));
                        queue_.pop_back();
                    }
                }
            } else {
                work_.notify_one();
            }
        }
    }
    for (auto& t : reaped) {
        t.join();
    }
}

void BlockingPool::shutdown() {
    std::deque<BlockingTask> dropped;
    {
        std::lock_guard lock(mutex_);
        shut_ = true;
        dropped.swap(queue_);
    }
    work_.notify_all();
}

void BlockingPool::join() {
    std::vector<std::thread> reaped;
    {
        std::unique_lock lock(mutex_);
        left_.wait(lock, [this] { return threads_.empty(); });
        reaped.swap(finished_);
    }
    for (auto& t : reaped) {
        t.join();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

// Called with the lock held, so that the new thread finds itself in `threads_`.
void BlockingPool::start_thread() {
    std::thread t([this] { run(); });
    const auto id = t.get_id();
    threads_.emplace(id, std::move(t));
    ++free_;
}

void BlockingPool::run() {
    util::name_this_thread(THREAD_NAME);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            {
                BlockingTask job = std::move(queue_.front());
                queue_.pop_front();
                --free_;
                lock.unlock();
                try {
                    job.run();
                } catch (...) {
                    // spawn_blocking's jobs catch their own exceptions; this keeps the thread.
                }
                // Free before anyone hears that the job ended (see BlockingTask).
                lock.lock();
                ++free_;
                lock.unlock();
                try {
                    job.finish();
                } catch (...) {
                    // Its waiter hears that the job was cancelled once the job is destroyed.
                }
                // The job is destroyed here, before the lock is taken again.
            }
            lock.lock();
            continue;
        }
        if (shut_) {
            break;
        }
        const bool woken =
            work_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || shut_; });
        if (!woken) {
            break;
        }
    }
    --free_;
    auto self = threads_.find(std::this_thread::get_id());
    finished_.push_back(std::move(self->second));
    threads_.erase(self);
    left_.notify_all();
}
}  // namespace vesk::runtime::detail
