#include <brindlex/services-doubles/test_access.hpp>

#include <algorithm>
#include <mutex>

namespace brindlex {

void TestAccess<MacExtras>::tick(MacExtras& extras, const SerialQueue& queue,
                                 Clock::Duration interval) {
    for (MacExtras::Schedule& schedule : extras.schedules_) {
        if (schedule.queue == &queue && schedule.interval == interval) {
            schedule.run(extras.clock_);
        }
    }
}

std::size_t TestAccess<LauncherPublisher>::drawing(LauncherPublisher& launcher) {
    std::size_t drawing = 0;
    launcher.queue_.sync([&] { drawing = launcher.drawing_ + launcher.waiting_.size(); });
    return drawing;
}

bool TestAccess<PhonePictures>::idle(const PhonePictures& pictures) {
    std::lock_guard lock(pictures.mutex_);
    return std::none_of(pictures.lines_.begin(), pictures.lines_.end(),
                        [](const auto& entry) { return entry.second.queued; });
}

}  // namespace brindlex
