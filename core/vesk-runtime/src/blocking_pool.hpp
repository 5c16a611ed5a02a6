#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <vesk/runtime/blocking_job.hpp>

namespace vesk::runtime::detail {

// Every thread of the runtime carries this name, for the system's thread lists and crash reports.
inline constexpr std::string_view THREAD_NAME = "vesk-core";

// Threads for blocking jobs. A job never waits for a thread while fewer than `max_threads` exist:
// a long-running job holds its thread for good, and short jobs queued behind it would otherwise
// wait forever.
class BlockingPool {
  public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(BlockingTask job);
    // Drops the queued jobs and lets idle threads leave; running jobs finish.
    void shutdown();
    // Waits until every thread has left.
    void join();
    std::size_t thread_count() const;

  private:
    void run();
    void start_thread();

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;

    mutable std::mutex mutex_;
    std::condition_variable work_;  // a job was queued, or shutdown
    std::condition_variable left_;  // a thread left
    std::deque<BlockingTask> queue_;
    // A leaving thread moves its own handle to `finished_`; the next submit or join joins it.
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> finished_;
    // Threads not running a job's work: waiting, about to take a job, or telling that theirs
    // ended.
    std::size_t free_ = 0;
    bool shut_ = false;
};

}  // namespace vesk::runtime::detail
