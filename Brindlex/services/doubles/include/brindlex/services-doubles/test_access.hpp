#pragma once

#include <stdexcept>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/test_access.hpp>
#include <brindlex/services/extras_router.hpp>
#include <brindlex/services/phone_pictures.hpp>
#include <brindlex/services/remote_input.hpp>

namespace brindlex {

// The extras router's parts and its queues, to wait for what they were given, its timers' work,
// to run it at once, and its tile families, to run one's work.
template <>
struct TestAccess<ExtrasRouter> {
    static PhonePictures& pictures(ExtrasRouter& extras) { return extras.pictures_; }
    static SerialQueue& queue(ExtrasRouter& extras) { return extras.queue_; }
    static SerialQueue& slowQueue(ExtrasRouter& extras) { return extras.slowQueue_; }

    static void publishAllowedActions(ExtrasRouter& extras) { extras.publishAllowedActions(); }
    // Runs at once, on the calling thread, what the timer of that queue and interval runs.
    static void tick(ExtrasRouter& extras, const SerialQueue& queue, Clock::Duration interval);

    // The family of that publisher's type, which the router was made with.
    template <class Publisher>
    static Publisher& family(ExtrasRouter& extras) {
        for (const auto& publisher : extras.families_) {
            if (auto* found = dynamic_cast<Publisher*>(publisher.get())) {
                return *found;
            }
        }
        throw std::logic_error("the router has no such tile family");
    }
};

template <>
struct TestAccess<RemoteInput> {
    static SerialQueue& queue(RemoteInput& input) { return input.queue_; }
};

template <>
struct TestAccess<PhonePictures> {
    static SerialQueue& queue(PhonePictures& pictures) { return pictures.queue_; }
    // Whether no picture waits or is being decoded.
    static bool idle(const PhonePictures& pictures);
};

}  // namespace brindlex
