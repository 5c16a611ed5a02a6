#include <brindlex/portal-input-doubles/test_access.hpp>

#include <mutex>

namespace brindlex {

bool TestAccess<PortalInputPoster>::idle(PortalInputPoster& poster) {
    std::lock_guard lock(poster.queueMutex_);
    return poster.outbox_.empty() && !poster.sending_;
}

}  // namespace brindlex
