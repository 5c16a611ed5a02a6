#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include <brindlex/audio/audio_watch.hpp>

namespace brindlex {

// The system's audio output devices as the services see them: which one is the default, and its
// volume and mute. Reads and writes may come from any thread; each waits for the system's answer,
// so that a read after a write sees it.
class AudioOutputs {
  public:
    using Device = std::uint32_t;
    static constexpr Device noDevice = std::numeric_limits<Device>::max();
    // Called on the implementation's own thread, one at a time. A handler must not call into the
    // AudioOutputs, nor watch or cancel: it hands the news on to another thread.
    using Handler = std::function<void()>;

    virtual ~AudioOutputs() = default;

    // The default output device, or noDevice when there is none or the system does not answer.
    virtual Device defaultOutput() = 0;
    // From 0 (silent) to 1 (full); none when the device has no volume or it cannot be read.
    virtual std::optional<float> volume(Device device) = 0;
    // None when the device has no mute or it cannot be read.
    virtual std::optional<bool> mute(Device device) = 0;
    // `volume` from 0 to 1. Writes to a device that lacks the property, or that is gone, do
    // nothing; either way they return once the system has answered.
    virtual void setVolume(Device device, float volume) = 0;
    virtual void setMute(Device device, bool muted) = 0;

    // Reports each change of the default output device; also when the system's audio service
    // goes away or comes back, since the default device is then another.
    [[nodiscard]] virtual AudioWatch watchDefaultOutput(Handler handler) = 0;
    // Reports each change of the device's volume or mute, whoever made it.
    [[nodiscard]] virtual AudioWatch watchOutput(Device device, Handler handler) = 0;
};

}  // namespace brindlex
