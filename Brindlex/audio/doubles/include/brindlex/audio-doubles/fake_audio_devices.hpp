#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <brindlex/audio/audio_devices.hpp>

namespace brindlex {

// The test double of AudioDevices: devices in memory, with every write recorded. Reads are live:
// a device changed or added with `set` is seen at once, known or not, and reported to the
// watchers as another program's change would be; the writes are not reported.
class FakeAudioDevices final : public AudioDevices {
  public:
    struct Entry {
        std::optional<std::string> uid;  // none: asking for it fails
        bool input = true;
        std::optional<bool> mute;  // none: the device has no mute
        bool muteSettable = true;
        std::optional<float> volume;  // none: the device has no volume
        bool volumeReadable = true;
        bool volumeSettable = true;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Write {
        Device device;
        Property property;
        float value;  // 1 or 0 for the mute

        friend bool operator==(const Write&, const Write&) = default;
    };

    // Adds the device at the end of the list, or changes it where it is.
    void set(Device device, Entry entry);
    void remove(Device device);
    Entry entry(Device device) const;
    // The writes so far, in order; forgets them.
    std::vector<Write> takeWrites();

    std::vector<Device> devices() override;
    std::vector<Device> knownDevices() override;
    bool hasInput(Device device) override;
    std::optional<std::string> uid(Device device) override;
    bool hasProperty(Device device, Property property) override;
    bool isSettable(Device device, Property property) override;
    std::optional<float> volume(Device device) override;
    std::optional<bool> muted(Device device) override;
    void setMute(Device device, bool muted) override;
    void setVolume(Device device, float volume) override;
    AudioWatch watchDevices(Handler handler) override;

  private:
    void report();

    mutable std::mutex mutex_;  // guards everything below
    std::vector<std::pair<Device, Entry>> devices_;
    std::vector<Write> writes_;
    std::mutex watchersMutex_;  // held while handlers run, so that a cancelled watch stays quiet
    std::map<int, Handler> watchers_;
    int nextWatcher_ = 0;
};

}  // namespace brindlex
