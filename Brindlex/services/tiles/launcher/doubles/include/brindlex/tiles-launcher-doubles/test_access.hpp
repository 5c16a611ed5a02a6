#pragma once

#include <cstddef>

#include <brindlex/runtime/test_access.hpp>
#include <brindlex/tiles-launcher/launcher_publisher.hpp>

namespace brindlex {

template <>
struct TestAccess<LauncherPublisher> {
    // The icons of the publication in progress that the picture reader has not answered yet, or
    // that wait to be asked for.
    static std::size_t drawing(LauncherPublisher& launcher);
    // The publications scheduled that will still publish their list: none once stopped.
    static std::size_t due(LauncherPublisher& launcher);
};

}  // namespace brindlex
