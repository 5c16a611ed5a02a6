#include "vesk/transport/lan_addresses.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace vesk::transport {
namespace {

// Tunnels, VPNs, bridges, virtual machines and Apple's peer-to-peer links: a phone on the LAN
// cannot reach the Mac through them.
constexpr std::array<std::string_view, 11> kSkippedPrefixes = {
    "utun", "ipsec", "ppp", "tun", "tap", "wg", "bridge", "vmnet", "llw", "awdl", "anpi"};

bool is_private(const boost::asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    return bytes[0] == 10 || (bytes[0] == 172 && bytes[1] >= 16 && bytes[1] <= 31) ||
           (bytes[0] == 192 && bytes[1] == 168);
}

// en0 is the Mac's built-in Wi-Fi or Ethernet, the likeliest to share the phone's network.
int preference(std::string_view name) {
    if (name == "en0") {
        return 0;
    }
    return name.starts_with("en") ? 1 : 2;
}

}  // namespace

std::vector<std::string> rank_lan_addresses(const std::vector<InterfaceAddress>& interfaces) {
    struct Entry {
        int preference;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const auto& [name, address] : interfaces) {
        if (address.is_loopback() || !address.is_v4() || !is_private(address.to_v4())) {
            continue;
        }
        const bool skipped = std::any_of(
            kSkippedPrefixes.begin(), kSkippedPrefixes.end(),
            [&name = name](std::string_view prefix) { return name.starts_with(prefix); });
        if (skipped) {
            continue;
        }
        entries.push_back({preference(name), address.to_v4().to_string()});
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

std::vector<std::string> lan_addresses() {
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
    return rank_lan_addresses(interfaces);
}

}  // namespace vesk::transport
