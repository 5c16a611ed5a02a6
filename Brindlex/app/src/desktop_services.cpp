#include "desktop_services.hpp"

namespace brindlex {

namespace {

// An empty callback stays empty: wrapped, it would throw when called instead of being skipped.
template <class Slot, class Callback>
void install(Slot& slot, Callback&& callback) {
    if (callback) {
        slot = std::forward<Callback>(callback);
    }
}

}  // namespace

void DesktopExtras::connect(ExtrasCallbacks callbacks) {
    install(extras_->publish, std::move(callbacks.publish));
    install(extras_->onAllowedActions, std::move(callbacks.onAllowedActions));
    install(extras_->onLayout, std::move(callbacks.onLayout));
    install(extras_->onMirror, std::move(callbacks.onMirror));
    install(extras_->onTileShot, std::move(callbacks.onTileShot));
}

}  // namespace brindlex
