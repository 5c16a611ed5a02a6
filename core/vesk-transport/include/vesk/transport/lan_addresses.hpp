#pragma once

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace vesk::transport {

struct InterfaceAddress {
    std::string name;  // the interface, e.g. "en0"
    boost::asio::ip::address address;
};

// The private IPv4 addresses of the given interfaces that a phone on the LAN should try, best
// first: "en0", then other "en…" interfaces, then the rest; by text within each rank. Loopback,
// tunnel, VPN, bridge and virtual-machine interfaces are left out.
std::vector<std::string> rank_lan_addresses(const std::vector<InterfaceAddress>& interfaces);

// rank_lan_addresses over this machine's interfaces; empty when they cannot be listed.
std::vector<std::string> lan_addresses();

}  // namespace vesk::transport
