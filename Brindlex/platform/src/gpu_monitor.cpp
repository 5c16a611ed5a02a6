/*
 * Gives callers of systemGpuMonitor the NoGpuMonitor that neverDestroyed holds.
 */
#include <brindlex/platform/gpu_monitor.hpp>
#include <brindlex/platform/never_destroyed.hpp>

namespace brindlex {

GpuMonitor& systemGpuMonitor() {
    return neverDestroyed<NoGpuMonitor>();
}

}  // namespace brindlex
