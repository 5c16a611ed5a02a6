#pragma once

#include <optional>
#include <string>
#include <vector>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/services/mic_control.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The microphone on `queue` ("vesk.extras"), which is MicControl's one queue: the "mic" tile
// every 2 s, and the phone's "mic.toggle". A mute holds whether or not a phone is connected: while
// none is, and the microphones are meant to be muted, a guard of its own mutes them again every
// 2 s, as the tile does otherwise, from the start on.
class MicPublisher final : public TilePublisher {
  public:
    // Each outlives this.
    MicPublisher(Settings& settings, AudioDevices& audio, SerialQueue& queue, const TileSink& tiles)
        : mic_(settings, audio), queue_(queue), tiles_(tiles) {}

    std::vector<Tick> ticks() override;
    std::vector<std::string> actions() const override { return {"mic.toggle"}; }
    // Toggles on the queue; the argument is ignored.
    void perform(const std::string& name, const std::optional<std::string>& argument) override;
    void start() override;
    void setPhonesConnected(bool connected) override;

    // The "mic" tile, on the queue: mutes again first while muted, so that devices plugged in or
    // unmuted elsewhere since the last tick follow.
    void publishMic();
    // The "mic.toggle" action, on the queue; publishes the tile after.
    void toggleMic();

  private:
    // On the queue: the guard runs exactly while, once started, no phone is connected and the
    // state is muted.
    void updateGuard();

    MicControl mic_;
    SerialQueue& queue_;
    const TileSink& tiles_;
    // On the queue.
    bool started_ = false;
    bool phonesConnected_ = false;
    Timer guard_;
};

}  // namespace brindlex
