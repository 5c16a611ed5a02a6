#include <brindlex/services-doubles/test_access.hpp>

#include <algorithm>
#include <mutex>

namespace brindlex {

void TestAccess<MacExtras>::tick(MacExtras& extras, const SerialQueue& queue,
                                 Clock::Duration interval) {
    for (const MacExtras::Schedule& schedule : extras.schedules_) {
        if (schedule.queue == &queue && schedule.interval == interval) {
            schedule.run();
        }
    }
}

bool TestAccess<PhonePictures>::idle(const PhonePictures& pictures) {
    std::lock_guard lock(pictures.mutex_);
    return std::none_of(pictures.lines_.begin(), pictures.lines_.end(),
                        [](const auto& entry) { return entry.second.queued; });
}

}  // namespace brindlex
