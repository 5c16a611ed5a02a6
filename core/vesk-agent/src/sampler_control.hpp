#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk::agent::detail {

// What a sampling loop shares with its handle: the request to stop, which also ends its sleep.
struct SamplerControl {
    std::mutex mutex;
    std::condition_variable woken;
    bool stopped = false;

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        woken.notify_all();
    }

    // True when stopped, at once or during the wait.
    bool sleep(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, interval, [this] { return stopped; });
    }
};

}  // namespace vesk::agent::detail
