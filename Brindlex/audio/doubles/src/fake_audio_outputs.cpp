/*
 * Holds outputs in a vector whose indexes serve as device ids, and sends every edit of an output's
 * values through update, which compares before and after and reports only real differences.
 * Watches of the default output are filed under noDevice and hear of a change of default, not of
 * that device's volume. Handlers run with the device lock released but the watches' lock held, so
 * they may read outputs but must not make a reported change or add or cancel a watch.
 */
#include <brindlex/audio-doubles/fake_audio_outputs.hpp>

namespace brindlex {

AudioOutputs::Device FakeAudioOutputs::add(Output output) {
    std::lock_guard lock(mutex_);
    devices_.push_back(output);
    // The first device gets 0, the second 1; none is ever removed, so an id stays valid.
    return static_cast<Device>(devices_.size() - 1);
}

void FakeAudioOutputs::makeDefault(Device device) {
    {
        std::lock_guard lock(mutex_);
        // Choosing the current default again is no change and stays silent.
        if (default_ == device) {
            return;
        }
        default_ = device;
    }
    report(noDevice);
}

void FakeAudioOutputs::change(Device device, Output output) {
    // Replaces both values, so a device can gain or lose its volume or mute this way.
    update(device, [&](Output& stored) { stored = output; });
}

FakeAudioOutputs::Output FakeAudioOutputs::output(Device device) const {
    std::lock_guard lock(mutex_);
    return device < devices_.size() ? devices_[device] : Output{};
}

AudioOutputs::Device FakeAudioOutputs::defaultOutput() {
    std::lock_guard lock(mutex_);
    return default_;
}

std::optional<float> FakeAudioOutputs::volume(Device device) {
    return output(device).volume;
}

std::optional<bool> FakeAudioOutputs::mute(Device device) {
    return output(device).mute;
}

void FakeAudioOutputs::setVolume(Device device, float volume) {
    update(device, [&](Output& stored) {
        // Without a volume the edit does nothing, so update sees no difference and reports
        // nothing.
        if (stored.volume) {
            stored.volume = volume;
        }
    });
}

void FakeAudioOutputs::setMute(Device device, bool muted) {
    update(device, [&](Output& stored) {
        if (stored.mute) {
            stored.mute = muted;
        }
    });
}

AudioWatch FakeAudioOutputs::watchDefaultOutput(Handler handler) {
    return watch(noDevice, std::move(handler));
}

AudioWatch FakeAudioOutputs::watchOutput(Device device, Handler handler) {
    return watch(device, std::move(handler));
}

AudioWatch FakeAudioOutputs::watch(Device device, Handler handler) {
    std::lock_guard lock(watchesMutex_);
    const int id = nextWatch_++;
    watches_.emplace(id, Watch{device, std::move(handler)});
    return AudioWatch([this, id] {
        std::lock_guard lock(watchesMutex_);
        watches_.erase(id);
    });
}

void FakeAudioOutputs::update(Device device, const std::function<void(Output&)>& edit) {
    {
        std::lock_guard lock(mutex_);
        if (device >= devices_.size()) {
            return;
        }
        // The copy decides about the report: writing 0.5 over 0.5 is silent, 0.7 over 0.5 is
        // reported.
        const Output before = devices_[device];
        edit(devices_[device]);
        if (devices_[device] == before) {
            return;
        }
    }
    // Called after the block has released mutex_, which handlers lock again when they read the
    // output.
    report(device);
}

void FakeAudioOutputs::report(Device device) {
    std::lock_guard lock(watchesMutex_);
    for (const auto& [id, watch] : watches_) {
        if (watch.device == device) {
            watch.handler();
        }
    }
}

}  // namespace brindlex
