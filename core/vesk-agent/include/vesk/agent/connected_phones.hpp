#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace vesk::agent {

// How many phones have a running session. The sampling threads measure only for phones: while
// none is connected they wait here instead of waking the computer every second for nobody.
class ConnectedPhones {
  public:
    void connected();
    void disconnected();
    bool any() const;

    // Returns once a phone is connected or `stopped` is true; `stopped` is read under the lock,
    // so whoever makes it true calls wake() afterwards.
    void wait(const std::function<bool()>& stopped);
    void wake();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

}  // namespace vesk::agent
