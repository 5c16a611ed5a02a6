#pragma once

#include <cstddef>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/test_access.hpp>
#include <brindlex/services/git_reader.hpp>
#include <brindlex/services/launcher_publisher.hpp>
#include <brindlex/services/mac_extras.hpp>
#include <brindlex/services/phone_pictures.hpp>
#include <brindlex/services/remote_input.hpp>

namespace brindlex {

// The extras handler's parts and its queues, to wait for what they were given, and its timers'
// work, to run it at once.
template <>
struct TestAccess<MacExtras> {
    static RemoteInput& remoteInput(MacExtras& extras) { return extras.remoteInput_; }
    static PhonePictures& pictures(MacExtras& extras) { return extras.pictures_; }
    static SerialQueue& queue(MacExtras& extras) { return extras.queue_; }
    static SerialQueue& slowQueue(MacExtras& extras) { return extras.slowQueue_; }

    static void publishAllowedActions(MacExtras& extras) { extras.publishAllowedActions(); }
    // Runs at once, on the calling thread, what the timer of that queue and interval runs.
    static void tick(MacExtras& extras, const SerialQueue& queue, Clock::Duration interval);
};

template <>
struct TestAccess<RemoteInput> {
    static SerialQueue& queue(RemoteInput& input) { return input.queue_; }
};

// The git reader's readers (each one's process, while it runs) and the queue of its reads apart.
template <>
struct TestAccess<HelperGitReader> {
    static HelperProcess& together(HelperGitReader& reader) { return reader.together_; }
    static HelperProcess& apart(HelperGitReader& reader) { return reader.apartReader_; }
    static SerialQueue& apartQueue(HelperGitReader& reader) { return reader.apartQueue_; }
};

// The launcher's icons that the picture reader has not answered yet, or that wait to be asked for.
template <>
struct TestAccess<LauncherPublisher> {
    static std::size_t drawing(LauncherPublisher& launcher);
};

template <>
struct TestAccess<PhonePictures> {
    static SerialQueue& queue(PhonePictures& pictures) { return pictures.queue_; }
    // Whether no picture waits or is being decoded.
    static bool idle(const PhonePictures& pictures);
};

}  // namespace brindlex
