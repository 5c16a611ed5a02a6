#pragma once

#include <cstdint>

#include <vesk/agent/sysinfo_error.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/expected.hpp>

namespace vesk::agent {

// Whole seconds since the system started.
expected<std::uint64_t, SysInfoError> read_uptime(const SystemPaths& paths = {});

}  // namespace vesk::agent
