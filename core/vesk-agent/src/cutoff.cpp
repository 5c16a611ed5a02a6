#include "cutoff.hpp"

#include <sys/socket.h>

namespace vesk::agent {

void Cutoff::cut(ConnError why) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    if (!reason_)
        reason_.emplace(std::move(why));
    // Only shut down, never closed here: the descriptor is still the task's, and Asio's.
    ::shutdown(fd_, SHUT_RDWR);
}

void Cutoff::detach() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
}

std::optional<ConnError> Cutoff::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

}  // namespace vesk::agent
