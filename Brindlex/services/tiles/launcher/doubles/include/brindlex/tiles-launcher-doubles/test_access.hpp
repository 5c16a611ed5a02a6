#pragma once

#include <cstddef>

#include <brindlex/runtime/test_access.hpp>
#include <brindlex/tiles-launcher/launcher_publisher.hpp>

namespace brindlex {

// The launcher's icons that the picture reader has not answered yet, or that wait to be asked for.
template <>
struct TestAccess<LauncherPublisher> {
    static std::size_t drawing(LauncherPublisher& launcher);
};

}  // namespace brindlex
