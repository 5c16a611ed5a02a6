#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace vesk::transport {

struct InterfaceAddress {
    std::string name;  // the interface as the lister labels it, e.g. "wlp2s0" or "eth0:1"
    boost::asio::ip::address address;
};

// Interface-name prefixes of the host side of the networks that this computer runs for containers,
// virtual machines and overlay VPNs: Docker's bridges and veths, libvirt, VirtualBox, LXC and LXD,
// Kubernetes, Podman, Tailscale and ZeroTier. Their addresses are private but unreachable from the
// LAN, and their traffic also crosses a real interface. "br-" is a Docker network's bridge; a
// user's own "br0" carrying the LAN is not among them.
inline constexpr std::array<std::string_view, 14> HOSTED_NETWORK_PREFIXES = {
    "docker", "br-",     "veth", "virbr",  "vboxnet",   "lxcbr", "lxdbr",
    "cni",    "flannel", "cali", "podman", "tailscale", "zt",    "vnet"};

// Where the ranking learns which interface carries the default route and which interfaces are
// hardware. Tests point both at fixture trees.
struct LanPaths {
    std::filesystem::path route_table = "/proc/net/route";
    std::filesystem::path sys = "/sys";
};

// The private IPv4 addresses of the given interfaces that a phone on the LAN should try, best
// first: the interface of the default route, then other hardware interfaces, then the rest; by
// text within each rank. Loopback, tunnels, VPNs and hosted networks are left out. A route table
// or sysfs that cannot be read only loses the ranks it would have given.
std::vector<std::string> rank_lan_addresses(const std::vector<InterfaceAddress>& interfaces,
                                            const LanPaths& paths);

// rank_lan_addresses over this machine's interfaces; empty when they cannot be listed.
std::vector<std::string> lan_addresses(const LanPaths& paths = {});

}  // namespace vesk::transport
