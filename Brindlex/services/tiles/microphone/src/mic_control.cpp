/*
 * Mutes inputs through both controls a device may offer, its mute switch and its volume, and
 * undoes that from volumes kept in the settings under each device's uid(). mute() and unmute()
 * start from a new list of devices, holdMute() and holds() from the known one. Both ways of muting
 * end in muteEach(), which records the volumes that unmute() later reads and clears.
 */
#include <brindlex/tiles-microphone/mic_control.hpp>

#include <algorithm>
#include <cmath>

namespace brindlex {

namespace {

using Property = AudioDevices::Property;

// A volume this low is taken for a device muted by its volume, not one to give back.
constexpr float lowestSavedVolume = 0.01f;
// A device this close to the volume it should have is left alone.
constexpr float closeEnough = 0.001f;
constexpr float unsavedVolume = 0.75f;

}  // namespace

std::vector<AudioDevices::Device> MicControl::inputDevices() {
    return inputsOf(devices_.knownDevices());
}

std::vector<AudioDevices::Device> MicControl::inputsOf(
    const std::vector<AudioDevices::Device>& devices) {
    std::vector<AudioDevices::Device> inputs;
    for (const auto device : devices) {
        if (devices_.hasInput(device)) {
            inputs.push_back(device);
        }
    }
    return inputs;
}

std::string MicControl::uid(AudioDevices::Device device) {
    auto uid = devices_.uid(device);
    return uid && !uid->empty() ? std::move(*uid) : std::to_string(device);
}

bool MicControl::muted() const {
    return settings_.micMuted();
}

void MicControl::mute() {
    muteEach(inputsOf(devices_.devices()));
}

bool MicControl::holds() {
    // A volume that can't be read counts as 1.0 and an unreadable mute as off, so such a device is
    // muted again. A control that can't be set is passed over, and with no inputs the mute holds.
    return std::ranges::all_of(inputDevices(), [&](AudioDevices::Device device) {
        const bool silent = !devices_.isSettable(device, Property::volume) ||
                            std::fabs(devices_.volume(device).value_or(1.0f)) <= closeEnough;
        return silent && (!devices_.isSettable(device, Property::mute) ||
                          devices_.muted(device).value_or(false));
    });
}

void MicControl::holdMute() {
    if (!holds()) {
        muteEach(inputDevices());
    }
}

void MicControl::muteEach(const std::vector<AudioDevices::Device>& inputs) {
    auto saved = settings_.micSavedVolumes();
    for (const auto device : inputs) {
        const std::string id = uid(device);
        // Must come before the volume is set to 0 below. The first volume stays: with 0.6 saved, a
        // device raised elsewhere to 0.9 and muted again still gets 0.6 back.
        if (!saved.contains(id) && devices_.hasProperty(device, Property::volume)) {
            if (const auto volume = devices_.volume(device);
                volume && *volume > lowestSavedVolume) {
                saved[id] = *volume;
            }
        }
        if (devices_.isSettable(device, Property::mute)) {
            devices_.setMute(device, true);
        }
        if (devices_.isSettable(device, Property::volume)) {
            const auto volume = devices_.volume(device);
            if (!volume || std::fabs(*volume) > closeEnough) {
                devices_.setVolume(device, 0.0f);
            }
        }
    }
    // Reached with no inputs too, so the muted state is stored even then.
    settings_.setMicSavedVolumes(saved);
    settings_.setMicMuted(true);
}

void MicControl::unmute() {
    const auto saved = settings_.micSavedVolumes();
    for (const auto device : inputsOf(devices_.devices())) {
        if (devices_.isSettable(device, Property::mute)) {
            devices_.setMute(device, false);
        }
        const auto entry = saved.find(uid(device));
        const float target = entry != saved.end() ? entry->second : unsavedVolume;
        if (devices_.isSettable(device, Property::volume)) {
            const auto volume = devices_.volume(device);
            if (!volume || std::fabs(*volume - target) > closeEnough) {
                devices_.setVolume(device, target);
            }
        }
    }
    // Left in place, these entries would keep the next mute from saving the volumes of that time.
    settings_.setMicSavedVolumes({});
    settings_.setMicMuted(false);
}

}  // namespace brindlex
