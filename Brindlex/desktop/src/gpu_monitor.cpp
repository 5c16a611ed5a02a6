/*
 * Returns one process-wide monitor by reference, so callers own nothing.
 */
#include <brindlex/desktop/gpu_monitor.hpp>
#include <brindlex/runtime/never_destroyed.hpp>

namespace brindlex {

GpuMonitor& systemGpuMonitor() {
    return neverDestroyed<NoGpuMonitor>();
}

}  // namespace brindlex
