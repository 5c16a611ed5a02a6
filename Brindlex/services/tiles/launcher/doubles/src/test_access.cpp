#include <brindlex/tiles-launcher-doubles/test_access.hpp>

namespace brindlex {

std::size_t TestAccess<LauncherPublisher>::drawing(LauncherPublisher& launcher) {
    std::size_t drawing = 0;
    launcher.queue_.sync([&] { drawing = launcher.drawing_ + launcher.waiting_.size(); });
    return drawing;
}

}  // namespace brindlex
