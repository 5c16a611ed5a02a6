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

    // The devices with input, in the system's order.
    std::vector<AudioDevices::Device> inputDevices();
    // The device's UID, or its id in decimal when it has none.
    std::string uid(AudioDevices::Device device);
    // What the user asked for last.
    bool muted() const;

    // Mutes every input device and remembers the volume of each one that has none remembered;
    // again and again while muted, for devices plugged in or unmuted elsewhere since.
    void mute();
    // Unmutes every input device and gives each its remembered volume, else 0.75; forgets them.
    void unmute();

  private:
    Settings& settings_;
    AudioDevices& devices_;
};

}  // namespace brindlex
