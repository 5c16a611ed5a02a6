#include <brindlex/media/system_volume.hpp>

#include <algorithm>
#include <atomic>

namespace brindlex {

// The part the change reports reach. They arrive on the audio outputs' thread and hop to the
// main queue holding it weakly, so that a report after the SystemVolume is gone (which may go on
// another thread) does nothing.
struct SystemVolume::Listener : std::enable_shared_from_this<Listener> {
    Listener(AudioOutputs& outputs, DispatchQueue& main) : outputs(outputs), main(main) {}

    // Runs `work` on the main queue while the SystemVolume lives.
    std::function<void()> onMain(std::function<void(Listener&)> work) {
        return [weak = weak_from_this(), work = std::move(work), &main = main] {
            main.async([weak, work] {
                if (const auto self = weak.lock()) {
                    work(*self);
                }
            });
        };
    }

    void attach() {
        device = outputs.defaultOutput();
        deviceWatch = outputs.watchOutput(device, onMain([](Listener& self) { self.changed(); }));
    }

    void changed() const {
        if (onChange) {
            onChange();
        }
    }

    AudioOutputs& outputs;
    DispatchQueue& main;
    std::function<void()> onChange;  // the owner's, from `start` on
    // Written on the main thread, read from any.
    std::atomic<AudioOutputs::Device> device{AudioOutputs::noDevice};
    AudioWatch defaultWatch;  // main thread only, as long as the listener lives
    AudioWatch deviceWatch;
};

SystemVolume::SystemVolume(AudioOutputs& outputs, DispatchQueue& main)
    : outputs_(outputs), listener_(std::make_shared<Listener>(outputs, main)) {}

// The listener, and with it the watches, goes once no report is under way on the main queue.
SystemVolume::~SystemVolume() = default;

void SystemVolume::start() {
    listener_->onChange = onChange;
    // Watched before the first look: a default output that comes between the two (the sound
    // server's connection is made in the background) is then reported rather than missed.
    listener_->defaultWatch = outputs_.watchDefaultOutput(listener_->onMain([](Listener& self) {
        self.attach();
        self.changed();
    }));
    listener_->attach();
}

std::optional<float> SystemVolume::volume() const {
    return outputs_.volume(listener_->device);
}

bool SystemVolume::muted() const {
    return outputs_.mute(listener_->device).value_or(false);
}

void SystemVolume::setVolume(float volume) {
    const float clamped = std::clamp(volume, 0.0f, 1.0f);
    outputs_.setVolume(listener_->device, clamped);
    if (clamped > 0 && muted()) {
        toggleMute();
    }
}

void SystemVolume::toggleMute() {
    const AudioOutputs::Device device = listener_->device;
    outputs_.setMute(device, !outputs_.mute(device).value_or(false));
}

}  // namespace brindlex
