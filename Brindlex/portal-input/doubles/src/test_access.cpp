/*
 * Lets tests look at the poster's queue and put in a keyboard map of their own. The queue is read
 * under its mutex, since the posting thread fills it while the main thread empties it.
 */
#include <brindlex/portal-input-doubles/test_access.hpp>

#include <memory>
#include <mutex>
#include <utility>

#include "wayland_keymap.hpp"

namespace brindlex {

bool TestAccess<PortalInputPoster>::idle(PortalInputPoster& poster) {
    std::lock_guard lock(poster.queueMutex_);
    return poster.outbox_.empty() && !poster.sending_;
}

std::size_t TestAccess<PortalInputPoster>::waiting(PortalInputPoster& poster) {
    std::lock_guard lock(poster.queueMutex_);
    return poster.outbox_.size();
}

void TestAccess<PortalInputPoster>::useKeymap(PortalInputPoster& poster, KeymapKeysyms keymap) {
    poster.keymap_ = std::make_unique<WaylandKeymap>(std::move(keymap));
}

}  // namespace brindlex
