#pragma once

#include <optional>
#include <string>
#include <vector>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>
#include <brindlex/tiles-microphone/mic_control.hpp>

namespace brindlex {

// The microphone on `queue` ("vesk.extras"), which is MicControl's one queue: the "mic" tile
// every 2 s, and the phone's "mic.toggle". A mute holds whether or not a phone is connected: from
// the start on, while the microphones are meant to be muted, each change that the audio devices
// report (a device unmuted or raised elsewhere, one plugged in) is muted again shortly after. With
// nothing changing nothing runs, and the tile reads what is known without asking the system.
class MicPublisher final : public TilePublisher {
  public:
    // Each outlives this.
    MicPublisher(Settings& settings, AudioDevices& audio, SerialQueue& queue, const TileSink& tiles)
        : mic_(settings, audio), audio_(audio), queue_(queue), tiles_(tiles) {}

    std::vector<Tick> ticks() override;
    std::vector<std::string> actions() const override { return {"mic.toggle"}; }
    // Toggles on the queue; the argument is ignored.
    void perform(const std::string& name, const std::optional<std::string>& argument) override;
    // On the main thread: watches the devices, and mutes them at once on the queue when a start
    // in the muted state may find one live.
    void start() override;
    // On the main thread: the devices' reports stop before the queue goes.
    void stop() override;

    // The "mic" tile, on the queue: holds the mute first while muted, so that devices plugged in
    // or unmuted elsewhere since follow.
    void publishMic();
    // The "mic.toggle" action, on the queue; publishes the tile after.
    void toggleMic();

  private:
    // On the queue, for each report of the devices: while muted, one mute again a little later
    // for the reports that come meanwhile.
    void devicesChanged();

    MicControl mic_;
    AudioDevices& audio_;
    SerialQueue& queue_;
    const TileSink& tiles_;
    AudioWatch watch_;  // on the main thread
    // On the queue.
    bool remutePending_ = false;
    Timer remute_;
};

}  // namespace brindlex
