#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindlex {

// The system's audio devices as the microphone control sees them: a list of devices, each with
// a few properties of its input side that it may have, and may let the app set. Safe from any
// thread; each call waits for the system's answer.
class AudioDevices {
  public:
    using Device = std::uint32_t;
    // Of the device's input side.
    enum class Property : std::uint8_t {
        mute,    // on or off
        volume,  // from 0 (silent), 1 full; above 1 where the system amplifies
    };

    virtual ~AudioDevices() = default;

    // Every device the system lists, in its order; empty when the list cannot be read. The other
    // calls answer from what this call found, with the writes made since: a device that appears
    // later is seen by the next call.
    virtual std::vector<Device> devices() = 0;
    // Whether the device records sound.
    virtual bool hasInput(Device device) = 0;
    // The device's unique and lasting name; none when it cannot be read.
    virtual std::optional<std::string> uid(Device device) = 0;

    virtual bool hasProperty(Device device, Property property) = 0;
    // False also when the device does not have the property.
    virtual bool isSettable(Device device, Property property) = 0;
    // None when it cannot be read.
    virtual std::optional<float> volume(Device device) = 0;

    // Writes return once the system has answered; their outcome is not told.
    virtual void setMute(Device device, bool muted) = 0;
    virtual void setVolume(Device device, float volume) = 0;
};

}  // namespace brindlex
