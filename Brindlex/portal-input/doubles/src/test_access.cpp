#include <brindlex/portal-input-doubles/test_access.hpp>

#include <mutex>

namespace brindlex {

bool TestAccess<PortalInputPoster>::idle(PortalInputPoster& poster) {
    std::lock_guard lock(poster.queueMutex_);
    return poster.outbox_.empty() && !poster.sending_;
}

std::size_t TestAccess<PortalInputPoster>::waiting(PortalInputPoster& poster) {
    std::lock_guard lock(poster.queueMutex_);
    return poster.outbox_.size();
}

}  // namespace brindlex
