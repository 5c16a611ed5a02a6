#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <vesk/agent/file_buffer.hpp>
#include <vesk/agent/sysinfo_error.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/expected.hpp>

namespace vesk::agent {

struct NetworkInterface {
    std::string name;  // raw bytes as the system gives them
    std::uint64_t received = 0;
    std::uint64_t previous_received = 0;
    std::uint64_t transmitted = 0;
    std::uint64_t previous_transmitted = 0;
};

class NetworkList {
  public:
    // Reads the counters once: the latest and previous values start out equal.
    static expected<NetworkList, SysInfoError> create(SystemPaths paths = {});

    // Moves every latest counter to previous and reads new ones. Interfaces that are gone are
    // removed; one seen for the first time gets equal latest and previous counters.
    void refresh();

    const std::vector<NetworkInterface>& interfaces() const { return interfaces_; }

  private:
    explicit NetworkList(SystemPaths paths) : paths_(std::move(paths)) {}
    std::error_code read(std::vector<NetworkInterface>& out);

    SystemPaths paths_;
    detail::FileBuffer buffer_;
    std::vector<NetworkInterface> interfaces_;
};

}  // namespace vesk::agent
