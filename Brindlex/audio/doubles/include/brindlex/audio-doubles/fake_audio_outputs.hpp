#pragma once

#include <map>
#include <mutex>
#include <vector>

#include <brindlex/audio/audio_outputs.hpp>

namespace brindlex {

// The test double of AudioOutputs: devices in memory. A change, whether written through the
// interface or made with `change` as a user would, is reported to the watches at once, on the
// thread that made it.
class FakeAudioOutputs final : public AudioOutputs {
  public:
    struct Output {
        std::optional<float> volume;  // none: the device has no volume
        std::optional<bool> mute;     // none: the device has no mute

        friend bool operator==(const Output&, const Output&) = default;
    };

    // A new device, not the default.
    Device add(Output output);
    void makeDefault(Device device);
    // Sets a device's values from outside the app.
    void change(Device device, Output output);
    Output output(Device device) const;

    Device defaultOutput() override;
    std::optional<float> volume(Device device) override;
    std::optional<bool> mute(Device device) override;
    void setVolume(Device device, float volume) override;
    void setMute(Device device, bool muted) override;
    AudioWatch watchDefaultOutput(Handler handler) override;
    AudioWatch watchOutput(Device device, Handler handler) override;

  private:
    struct Watch {
        Device device;  // noDevice: watches the default output
        Handler handler;
    };

    AudioWatch watch(Device device, Handler handler);
    // Stores the new values and reports them when they differ.
    void update(Device device, const std::function<void(Output&)>& edit);
    void report(Device device);

    mutable std::mutex mutex_;  // guards the devices
    std::vector<Output> devices_;
    Device default_ = noDevice;
    std::mutex watchesMutex_;  // held while handlers run, so that a cancelled watch stays quiet
    std::map<int, Watch> watches_;
    int nextWatch_ = 0;
};

}  // namespace brindlex
