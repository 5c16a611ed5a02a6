#include <brindlex/platform/gpu_monitor.hpp>

namespace brindlex {

GpuMonitor& systemGpuMonitor() {
    static NoGpuMonitor monitor;
    return monitor;
}

}  // namespace brindlex
