#pragma once

#include <vector>

#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/desktop/power_sources.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The computer's own tiles, on `queue` ("vesk.extras"): "gpu" every 2 s and "battery" every 30 s.
class SystemPublisher final : public TilePublisher {
  public:
    // Each outlives this.
    SystemPublisher(const GpuMonitor& gpu, const PowerSources& power, SerialQueue& queue,
                    const TileSink& tiles)
        : gpu_(gpu), power_(power), queue_(queue), tiles_(tiles) {}

    std::vector<Tick> ticks() override;

    // No tile when no processor reports a load.
    void publishGPU();
    // No tile when the power sources tell nothing.
    void publishBattery();

  private:
    const GpuMonitor& gpu_;
    const PowerSources& power_;
    SerialQueue& queue_;
    const TileSink& tiles_;
};

}  // namespace brindlex
