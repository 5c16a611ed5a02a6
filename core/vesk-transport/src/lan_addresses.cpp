#include "vesk/transport/lan_addresses.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

namespace vesk::transport {
namespace {

// Tunnels, VPNs, bridges, virtual machines and Apple's peer-to-peer links: a phone on the LAN
// cannot reach the computer through them. HOSTED_NETWORK_PREFIXES are skipped as well.
constexpr std::array<std::string_view, 11> kSkippedPrefixes = {
    "utun", "ipsec", "ppp", "tun", "tap", "wg", "bridge", "vmnet", "llw", "awdl", "anpi"};

bool is_skipped(std::string_view name) {
    auto begins = [name](std::string_view prefix) { return name.starts_with(prefix); };
    return std::any_of(kSkippedPrefixes.begin(), kSkippedPrefixes.end(), begins) ||
           std::any_of(HOSTED_NETWORK_PREFIXES.begin(), HOSTED_NETWORK_PREFIXES.end(), begins);
}

bool is_private(const boost::asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    return bytes[0] == 10 || (bytes[0] == 172 && bytes[1] >= 16 && bytes[1] <= 31) ||
           (bytes[0] == 192 && bytes[1] == 168);
}

// What the kernel accepts as an interface name. Anything else in the route table is a garbled
// line, and as a path component in sysfs it could name another file.
bool is_interface_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/: \t\n\v\f\r") == std::string_view::npos;
}

// The whole of `text` as a number in `base`.
template <class T>
std::optional<T> parse(std::string_view text, int base) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The interface that the kernel sends traffic for the internet through, the one most likely to
// share the phone's network: of the usable IPv4 routes to 0.0.0.0/0, the one of the lowest
// metric, and of equal ones the first listed, the order in which the kernel uses them. None when
// there is no such route or the table cannot be read.
std::optional<std::string> default_route_interface(const std::filesystem::path& route_table) {
    // The kernel's flags: the route is up; it rejects its traffic (an "unreachable" route).
    constexpr std::uint32_t RTF_UP = 0x0001;
    constexpr std::uint32_t RTF_REJECT = 0x0200;
    std::ifstream in(route_table);
    std::string line;
    std::optional<std::string> best;
    std::uint32_t best_metric = 0;
    while (std::getline(in, line)) {
        // Iface, Destination, Gateway, Flags, RefCnt, Use, Metric, Mask, …: tab-separated,
        // addresses and flags in hexadecimal; the header line parses as none of them.
        std::array<std::string_view, 8> fields;
        std::size_t count = 0;
        std::string_view rest = line;
        while (count < fields.size()) {
            const auto tab = rest.find('\t');
            fields[count++] = rest.substr(0, tab);
            if (tab == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(tab + 1);
        }
        if (count < fields.size()) {
            continue;
        }
        const auto destination = parse<std::uint32_t>(fields[1], 16);
        const auto flags = parse<std::uint32_t>(fields[3], 16);
        const auto mask = parse<std::uint32_t>(fields[7], 16);
        // Written as a signed number: metrics from 2^31 on appear negative.
        const auto metric = parse<std::int64_t>(fields[6], 10);
        if (!is_interface_name(fields[0]) || destination != 0u || mask != 0u || !flags ||
            (*flags & RTF_UP) == 0 || (*flags & RTF_REJECT) != 0 || !metric ||
            *metric < std::numeric_limits<std::int32_t>::min() ||
            *metric > std::numeric_limits<std::uint32_t>::max()) {
            continue;
        }
        const auto value = static_cast<std::uint32_t>(*metric);
        if (!best || value < best_metric) {
            best.emplace(fields[0]);
            best_metric = value;
        }
    }
    return best;
}

// Whether the interface is backed by a device (a network card, Wi-Fi, a USB adapter, a virtual
// machine's NIC) rather than made by software (bridges, bonds, veths, tunnels).
bool is_hardware(const std::filesystem::path& sys, std::string_view device) {
    if (!is_interface_name(device)) {
        return false;
    }
    std::error_code error;
    return std::filesystem::exists(
        std::filesystem::symlink_status(sys / "class" / "net" / device / "device", error));
}

}  // namespace

std::vector<std::string> rank_lan_addresses(const std::vector<InterfaceAddress>& interfaces,
                                            const LanPaths& paths) {
    struct Entry {
        int preference;
        std::string text;
    };
    const std::optional<std::string> primary = default_route_interface(paths.route_table);
    std::vector<Entry> entries;
    for (const auto& [name, address] : interfaces) {
        if (address.is_loopback() || !address.is_v4() || !is_private(address.to_v4()) ||
            is_skipped(name)) {
            continue;
        }
        // An alias address is labelled "eth0:1"; its device is eth0.
        const std::string_view device = std::string_view(name).substr(0, name.find(':'));
        const int preference = device == primary ? 0 : is_hardware(paths.sys, device) ? 1 : 2;
        entries.push_back({preference, address.to_v4().to_string()});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.preference != b.preference ? a.preference < b.preference : a.text < b.text;
    });
    std::vector<std::string> texts;
    for (auto& entry : entries) {
        // Neighbours only: the same address on interfaces of different rank can stay twice,
        // which callers trying hosts in order do not mind.
        if (texts.empty() || texts.back() != entry.text) {
            texts.push_back(std::move(entry.text));
        }
    }
    return texts;
}

std::vector<std::string> lan_addresses(const LanPaths& paths) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::vector<InterfaceAddress> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in v4;
            std::memcpy(&v4, entry->ifa_addr, sizeof v4);
            interfaces.push_back(
                {entry->ifa_name, boost::asio::ip::address_v4(ntohl(v4.sin_addr.s_addr))});
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 v6;
            std::memcpy(&v6, entry->ifa_addr, sizeof v6);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
            interfaces.push_back({entry->ifa_name, boost::asio::ip::address_v6(bytes)});
        }
    }
    freeifaddrs(list);
    return rank_lan_addresses(interfaces, paths);
}

}  // namespace vesk::transport
