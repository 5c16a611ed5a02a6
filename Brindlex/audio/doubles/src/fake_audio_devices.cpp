/*
 * Keeps a list of devices under one mutex and the watchers under another, so that tests can play
 * both the hardware and the other programs that change it. Changes made through set and remove
 * release the device lock first and then call the watchers on the same thread, so a handler can
 * read the new state back. A handler must not call set or remove, or add or cancel a watch,
 * because the watchers' mutex is held around it and is not recursive. Writes through the interface
 * go into a log and call no handler.
 */
#include <brindlex/audio-doubles/fake_audio_devices.hpp>

#include <algorithm>
#include <utility>

namespace brindlex {

namespace {

// The entry of the device in the list, const as the list is; null when it has none.
template <class Devices>
auto* entryIn(Devices& devices, AudioDevices::Device device) {
    // The pointer returned leads into the vector, so it may be used only while the caller holds
    // mutex_; adding or removing a device can invalidate it.
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const auto& stored) { return stored.first == device; });
    return it != devices.end() ? &it->second : nullptr;
}

}  // namespace

void FakeAudioDevices::set(Device device, Entry entry) {
    {
        std::lock_guard lock(mutex_);
        if (Entry* stored = entryIn(devices_, device)) {
            *stored = std::move(entry);
        } else {
            devices_.emplace_back(device, std::move(entry));
        }
    }
    // Outside the block above, since handlers that read a device lock mutex_ themselves. Watchers
    // are called even if the new entry equals the old one.
    report();
}

// Removing an unknown device changes nothing, yet the watchers are still called.
void FakeAudioDevices::remove(Device device) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(devices_, [&](const auto& stored) { return stored.first == device; });
    }
    report();
}

// An unknown device yields a default entry, whose input flag is true, whereas hasInput answers
// false for it.
FakeAudioDevices::Entry FakeAudioDevices::entry(Device device) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryIn(devices_, device);
    return entry != nullptr ? *entry : Entry{};
}

std::vector<FakeAudioDevices::Write> FakeAudioDevices::takeWrites() {
    std::lock_guard lock(mutex_);
    // Leaves an empty log behind, so a second call right after returns nothing.
    return std::exchange(writes_, {});
}

std::vector<AudioDevices::Device> FakeAudioDevices::devices() {
    std::lock_guard lock(mutex_);
    std::vector<Device> ids;
    for (const auto& [id, entry] : devices_) {
        ids.push_back(id);
    }
    return ids;
}

// Takes no lock of its own, because devices() locks the same non-recursive mutex.
std::vector<AudioDevices::Device> FakeAudioDevices::knownDevices() {
    return devices();
}

bool FakeAudioDevices::hasInput(Device device) {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryIn(devices_, device);
    return entry != nullptr && entry->input;
}

std::optional<std::string> FakeAudioDevices::uid(Device device) {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryIn(devices_, device);
    return entry != nullptr ? entry->uid : std::nullopt;
}

bool FakeAudioDevices::hasProperty(Device device, Property property) {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryIn(devices_, device);
    if (entry == nullptr) {
        return false;
    }
    // Presence alone counts: a volume that cannot be read is still a property the device has.
    return property == Property::mute ? entry->mute.has_value() : entry->volume.has_value();
}

bool FakeAudioDevices::isSettable(Device device, Property property) {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryIn(devices_, device);
    if (entry == nullptr) {
        return false;
    }
    // entry->mute asks whether there is a mute, not whether it is on, so an unmuted device is
    // settable too.
    return property == Property::mute ? entry->mute && entry->muteSettable
                                      : entry->volume && entry->volumeSettable;
}

std::optional<float> FakeAudioDevices::volume(Device device) {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryIn(devices_, device);
    // An unreadable volume looks the same to the caller as a missing one; hasProperty tells them
    // apart.
    if (entry == nullptr || !entry->volumeReadable) {
        return std::nullopt;
    }
    return entry->volume;
}

std::optional<bool> FakeAudioDevices::muted(Device device) {
    std::lock_guard lock(mutex_);
    const Entry* entry = entryIn(devices_, device);
    return entry != nullptr ? entry->mute : std::nullopt;
}

void FakeAudioDevices::setMute(Device device, bool muted) {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so tests also see writes to unknown devices or to ones without a
    // mute.
    writes_.push_back({device, Property::mute, muted ? 1.0f : 0.0f});
    // The settable flag is not consulted: whoever writes is expected to have asked isSettable.
    if (Entry* entry = entryIn(devices_, device); entry != nullptr && entry->mute) {
        entry->mute = muted;
    }
}

void FakeAudioDevices::setVolume(Device device, float volume) {
    std::lock_guard lock(mutex_);
    writes_.push_back({device, Property::volume, volume});
    if (Entry* entry = entryIn(devices_, device); entry != nullptr && entry->volume) {
        entry->volume = volume;
    }
}

AudioWatch FakeAudioDevices::watchDevices(Handler handler) {
    std::lock_guard lock(watchersMutex_);
    const int id = nextWatcher_++;
    watchers_.emplace(id, std::move(handler));
    // The watch refers back to this object, which must outlive it. Cancelling waits for a report
    // in progress on another thread, so no handler runs afterwards.
    return AudioWatch([this, id] {
        std::lock_guard lock(watchersMutex_);
        watchers_.erase(id);
    });
}

void FakeAudioDevices::report() {
    std::lock_guard lock(watchersMutex_);
    for (const auto& [id, handler] : watchers_) {
        handler();
    }
}

}  // namespace brindlex
