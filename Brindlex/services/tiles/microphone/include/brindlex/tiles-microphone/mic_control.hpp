#pragma once

#include <string>
#include <vector>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/runtime/settings.hpp>

namespace brindlex {

// Mutes and unmutes every audio input device, keeping each one's volume while it is muted so
// that unmuting gives it back. The state lives only in the settings (Settings::micMuted and
// Settings::micSavedVolumes), so that it outlasts the app. No lock: its callers keep to one queue
// ("vesk.extras").
class MicControl {
  public:
    // Each outlives this.
    MicControl(Settings& settings, AudioDevices& devices)
        : settings_(settings), devices_(devices) {}

    // The devices with input, in the system's order, as far as they are known: asks the system
    // nothing.
    std::vector<AudioDevices::Device> inputDevices();
    // The device's UID, or its id in decimal when it has none.
    std::string uid(AudioDevices::Device device);
    // What the user asked for last.
    bool muted() const;

    // Mutes every input device of a new look and remembers the volume of each one that has none
    // remembered.
    void mute();
    // Whether every known input device is as a mute leaves it (muted and silent), as far as it
    // lets that be set: asks the system nothing.
    bool holds();
    // Mutes again every known input device unless they all hold, for devices plugged in or
    // unmuted elsewhere since.
    void holdMute();
    // Unmutes every input device of a new look and gives each its remembered volume, else 0.75;
    // forgets them.
    void unmute();

  private:
    std::vector<AudioDevices::Device> inputsOf(const std::vector<AudioDevices::Device>& devices);
    void muteEach(const std::vector<AudioDevices::Device>& inputs);

    Settings& settings_;
    AudioDevices& devices_;
};

}  // namespace brindlex
