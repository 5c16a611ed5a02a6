#include <brindlex/platform/gpu_monitor.hpp>

namespace brindlex {

GpuMonitor& systemGpuMonitor() {
    // Never destroyed: threads that outlive main, such as the core's, may still use it at exit.
    static auto* const monitor = new NoGpuMonitor;
    return *monitor;
}

}  // namespace brindlex
