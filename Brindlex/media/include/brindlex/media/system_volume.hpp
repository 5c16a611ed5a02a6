#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <brindlex/audio/audio_outputs.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>

namespace brindlex {

// The volume and mute of the system's default output device, and every change of them or of the
// default device, reported on the main queue.
class SystemVolume {
  public:
    explicit SystemVolume(AudioOutputs& outputs, DispatchQueue& main);
    ~SystemVolume();
    SystemVolume(const SystemVolume&) = delete;
    SystemVolume& operator=(const SystemVolume&) = delete;

    // Called on the main queue after every reported change. Set before `start`, which takes it.
    std::function<void()> onChange;

    // Attaches to the current default output and follows it to every new one. Once, on the main
    // thread.
    void start();

    // From any thread; each acts on the device attached at that moment. None when unreadable.
    std::optional<float> volume() const;
    // True only when the device has a mute that reads as muted.
    bool muted() const;
    // Clamped to 0…1; a volume above 0 also un-mutes.
    void setVolume(float volume);
    // Mutes unless the mute reads as set (a mute that cannot be read is set).
    void toggleMute();

  private:
    struct Listener;

    AudioOutputs& outputs_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace brindlex
