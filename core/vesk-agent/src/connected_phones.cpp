#include <vesk/agent/connected_phones.hpp>

namespace vesk::agent {

void ConnectedPhones::connected() {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = ++count_ == 1;
    }
    if (first)
        changed_.notify_all();
}

void ConnectedPhones::disconnected() {
    std::lock_guard lock(mutex_);
    --count_;
}

bool ConnectedPhones::any() const {
    std::lock_guard lock(mutex_);
    return count_ > 0;
}

void ConnectedPhones::wait(const std::function<bool()>& stopped) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ > 0 || stopped(); });
}

void ConnectedPhones::wake() {
    // Taken and let go, so that a waiter is either past its test or asleep and woken.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

}  // namespace vesk::agent
