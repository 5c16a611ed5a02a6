/*
 * Reads the launcher's counts through `sync` on the queue that owns them.
 */
#include <brindlex/tiles-launcher-doubles/test_access.hpp>

namespace brindlex {

std::size_t TestAccess<LauncherPublisher>::drawing(LauncherPublisher& launcher) {
    std::size_t drawing = 0;
    launcher.queue_.sync([&] { drawing = launcher.drawing_ + launcher.waiting_.size(); });
    return drawing;
}

std::size_t TestAccess<LauncherPublisher>::due(LauncherPublisher& launcher) {
    std::size_t due = 0;
    // A closed inbox gives 0 whatever `due_` holds, so `settle` does not wait for lists that will
    // not come.
    launcher.queue_.sync([&] { due = launcher.inbox_->open() ? launcher.due_ : 0; });
    return due;
}

}  // namespace brindlex
