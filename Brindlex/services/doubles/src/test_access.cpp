/*
 * Reaches private state to run a router's scheduled work on the caller's thread and to check the
 * picture lines under their lock.
 */
#include <brindlex/services-doubles/test_access.hpp>

#include <algorithm>
#include <mutex>

namespace brindlex {

void TestAccess<ExtrasRouter>::tick(ExtrasRouter& extras, const SerialQueue& queue,
                                    Clock::Duration interval) {
    for (ExtrasRouter::Schedule& schedule : extras.schedules_) {
        // Queues match by address; a pair that no schedule has runs nothing.
        if (schedule.queue == &queue && schedule.interval == interval) {
            schedule.run(extras.clock_);
        }
    }
}

bool TestAccess<PhonePictures>::idle(const PhonePictures& pictures) {
    std::lock_guard lock(pictures.mutex_);
    // No lines at all also counts as idle.
    return std::none_of(pictures.lines_.begin(), pictures.lines_.end(),
                        [](const auto& entry) { return entry.second.queued; });
}

}  // namespace brindlex
