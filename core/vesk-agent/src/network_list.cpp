/*
 * Keeps the byte counters of each network interface next to those of the refresh before, so that
 * their difference is the traffic of one cycle. Creation fails when the table cannot be read,
 * while a later refresh in that case leaves the list empty. Both parse through read, which skips
 * the rows it cannot use.
 */
#include <vesk/agent/network_list.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

#include "proc_text.hpp"

namespace vesk::agent {

expected<NetworkList, SysInfoError> NetworkList::create(SystemPaths paths) {
    NetworkList list(std::move(paths));
    if (const auto ec = list.read(list.interfaces_)) {
        return unexpected(SysInfoError::unreadable(list.paths_.proc / "net" / "dev", ec));
    }
    // The totals may already be large when the list is made; taking them as the baseline makes the
    // first difference 0.
    for (auto& interface : list.interfaces_) {
        interface.previous_received = interface.received;
        interface.previous_transmitted = interface.transmitted;
    }
    return list;
}

void NetworkList::refresh() {
    std::vector<NetworkInterface> fresh;
    fresh.reserve(interfaces_.size());
    // An unreadable list has no interfaces: those that come back later count as new rather than
    // adding everything they moved in the meantime to one cycle.
    read(fresh);
    // Paired by name, not by position, as interfaces come and go: a counter at 1000 and then at
    // 1500 gives previous 1000 and received 1500, so 500 bytes for the cycle.
    for (auto& interface : fresh) {
        const auto old =
            std::find_if(interfaces_.begin(), interfaces_.end(),
                         [&](const NetworkInterface& i) { return i.name == interface.name; });
        if (old == interfaces_.end()) {
            interface.previous_received = interface.received;
            interface.previous_transmitted = interface.transmitted;
        } else {
            interface.previous_received = old->received;
            interface.previous_transmitted = old->transmitted;
        }
    }
    interfaces_ = std::move(fresh);
}

// /proc/net/dev: two header lines, then "name: rx_bytes rx_packets ... (8 receive counters)
// tx_bytes ..." per interface.
std::error_code NetworkList::read(std::vector<NetworkInterface>& out) {
    if (const auto ec = buffer_.read(paths_.proc / "net" / "dev")) {
        return ec;
    }
    Lines lines(buffer_.text());
    std::string_view line;
    while (lines.next(line)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;  // the headers
        }
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && is_blank(name.front())) {
            name.remove_prefix(1);
        }
        if (name.empty() || name.find('|') != std::string_view::npos) {
            continue;
        }
        Words words(line.substr(colon + 1));
        std::uint64_t fields[9] = {};
        const auto count = read_numbers(words, fields);
        // The bytes sent are the ninth number, so a row with fewer, or with a word among them that
        // is no number, is left out and the next row is still read.
        if (!count || *count < 9) {
            continue;
        }
        NetworkInterface interface;
        interface.name = std::string(name);
        interface.received = fields[0];
        interface.transmitted = fields[8];
        out.push_back(std::move(interface));
    }
    return {};
}

}  // namespace vesk::agent
