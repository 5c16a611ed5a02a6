#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <vesk/agent/connected_phones.hpp>
#include <vesk/agent/sampler_thread.hpp>

namespace vesk::agent::detail {

// What a sampling loop shares with its handle: the request to stop, which also ends its sleep and
// its wait for a phone.
struct SamplerControl {
    explicit SamplerControl(std::shared_ptr<ConnectedPhones> connected = nullptr)
        : phones(std::move(connected)) {}

    std::mutex mutex;
    std::condition_variable woken;
    // Set under `mutex`; atomic because the wait for a phone reads it under the phones' lock.
    std::atomic<bool> stopped{false};
    // None: the loop measures whether or not a phone is connected.
    std::shared_ptr<ConnectedPhones> phones;

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        woken.notify_all();
        if (phones)
            phones->wake();
    }

    // True when stopped, at once or during the wait.
    bool sleep(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, interval, [this] { return stopped.load(); });
    }

    SamplerPace pace() {
        SamplerPace pace{[this](std::chrono::milliseconds interval) { return sleep(interval); }};
        if (phones) {
            pace.phone_connected = [this] { return phones->any(); };
            pace.wait_for_phone = [this] {
                phones->wait([this] { return stopped.load(); });
                return stopped.load();
            };
        }
        return pace;
    }
};

}  // namespace vesk::agent::detail
