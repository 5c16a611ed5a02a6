#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/audio/audio_watch.hpp>

namespace brindlex {

// The system's audio devices as the microphone control sees them: a list of devices, each with
// a few properties of its input side that it may have, and may let the app set. Safe from any
// thread. `devices` and the writes wait for the system's answer; the other reads answer from what
// is known, which the system's change reports keep current, and ask it nothing.
class AudioDevices {
  public:
    using Device = std::uint32_t;
    // Of the device's input side.
    enum class Property : std::uint8_t {
        mute,    // on or off
        volume,  // from 0 (silent), 1 full; above 1 where the system amplifies
    };
    // Called on the implementation's own thread, one at a time. A handler may read what is known
    // (`knownDevices` and the properties) but must not call `devices` or write, nor watch or
    // cancel: it hands the news on to another thread.
    using Handler = std::function<void()>;

    virtual ~AudioDevices() = default;

    // Every device the system lists, in its order, from a new look; empty when the list cannot be
    // read. What is known becomes what this look found.
    virtual std::vector<Device> devices() = 0;
    // Every device known, in the system's order: what the last look found, with the changes the
    // system has reported and the writes made since. Empty while the system is away.
    virtual std::vector<Device> knownDevices() = 0;
    // Whether the device records sound.
    virtual bool hasInput(Device device) = 0;
    // The device's unique and lasting name; none when it cannot be read.
    virtual std::optional<std::string> uid(Device device) = 0;

    virtual bool hasProperty(Device device, Property property) = 0;
    // False also when the device does not have the property.
    virtual bool isSettable(Device device, Property property) = 0;
    // None when it cannot be read.
    virtual std::optional<float> volume(Device device) = 0;
    // None when the device has no mute.
    virtual std::optional<bool> muted(Device device) = 0;

    // Writes return once the system has answered; their outcome is not told.
    virtual void setMute(Device device, bool muted) = 0;
    virtual void setVolume(Device device, float volume) = 0;

    // Reports each change of what is known that this object did not write: a device that comes or
    // goes, or whose mute or volume another program changed; also when the system's audio service
    // goes away or comes back, and when a new look finds what the reports had not yet told.
    [[nodiscard]] virtual AudioWatch watchDevices(Handler handler) = 0;
};

}  // namespace brindlex
