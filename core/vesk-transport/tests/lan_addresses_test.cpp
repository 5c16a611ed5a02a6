/*
 * Checks which local addresses are offered to a phone and in which order. Each Machine writes a
 * route table and a sysfs tree into a temporary folder, and the ranking reads them through paths()
 * as it would the kernel's own. The interface lists are given by hand, so the results do not
 * depend on the computer running the tests. Only the last test looks at the real interfaces.
 */
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <vesk/transport/lan_addresses.hpp>

namespace vesk::transport {
namespace {

namespace fs = std::filesystem;

// The text decides between IPv4 and IPv6. make_address throws on malformed text, so a typo in a
// table fails the test instead of passing as an address that was filtered out.
InterfaceAddress at(std::string name, const char* address) {
    return {std::move(name), boost::asio::ip::make_address(address)};
}

using List = std::vector<std::string>;

// /proc/net/route as the kernel writes it: this header, then one tab-separated line per route,
// addresses in hexadecimal in the machine's byte order, padded with blanks to 127 characters.
constexpr std::string_view ROUTE_HEADER =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

// Iface, Destination, Gateway, Flags, Metric, Mask of each route.
std::string route_table(std::initializer_list<std::array<std::string_view, 6>> routes) {
    std::string text(ROUTE_HEADER);
    for (const auto& [iface, destination, gateway, flags, metric, mask] : routes) {
        std::string line;
        // The two zeros after the flags stand in for RefCnt and Use. They put the metric at index
        // 6 and the mask at index 7, where the parser looks for them.
        for (const std::string_view field :
             {iface, destination, gateway, flags, std::string_view("0"), std::string_view("0"),
              metric, mask, std::string_view("0"), std::string_view("0")}) {
            line.append(field).append("\t");
        }
        line += "0";
        // The blanks follow the last field, so they never touch the eight the parser reads. The
        // max keeps a line longer than 127 characters from being cut.
        line.resize(std::max<std::size_t>(line.size(), 127), ' ');
        text += line + "\n";
    }
    return text;
}

// The route table and sysfs of one machine, in a folder of its own.
class Machine {
  public:
    // `routes`: the text of /proc/net/route, or none for a machine without one. `hardware`: the
    // interfaces that sysfs shows with a device, linked as the kernel links them.
    Machine(std::optional<std::string> routes, std::initializer_list<const char*> hardware) {
        // Numbers the machines of this process, so that several can exist at once; the process id
        // in the folder name keeps parallel test runs apart.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("vesk-lan-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids are reused, so a run that ended without cleaning up may have left a folder
        // of the same name.
        fs::remove_all(root_);
        fs::create_directories(root_ / "proc" / "net");
        if (routes) {
            // The temporary stream closes at the end of this statement, so the whole table is on
            // disk before anything reads it.
            std::ofstream(root_ / "proc" / "net" / "route") << *routes;
        }
        for (const char* name : hardware) {
            const fs::path dir = root_ / "sys" / "class" / "net" / name;
            fs::create_directories(dir);
            // The link's target is never created, so it dangles. That is enough, because
            // is_hardware asks for the status of the link itself and does not follow it.
            fs::create_directory_symlink("../../../0000:02:00.0", dir / "device");
        }
    }
    ~Machine() { fs::remove_all(root_); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The paths are good only while this Machine lives, as its destructor deletes the folder.
    // Without routes the first one names a file that does not exist, which the ranking treats as
    // having no default route.
    LanPaths paths() const { return {root_ / "proc" / "net" / "route", root_ / "sys"}; }

  private:
    fs::path root_;
};

// Each Linux desktop below runs Docker, whose bridge 172.17.0.1 is private and sorts before a
// 192.168 Wi-Fi address: the phone must be sent to the LAN first, never to a bridge.
TEST(LanAddresses, RankTheDefaultRouteThenHardwareThenTheRest) {
    const std::string wifi_default = route_table({
        {"wlp2s0", "00000000", "0101A8C0", "0003", "600", "00000000"},
        {"docker0", "000011AC", "00000000", "0001", "0", "0000FFFF"},
        {"wlp2s0", "0001A8C0", "00000000", "0001", "600", "00FFFFFF"},
    });
    // Keep this an aggregate filled with braces: `hardware` only views its array, whose life brace
    // initialization extends to that of `cases`. A constructor taking the list would leave it
    // dangling.
    struct Case {
        const char* name;
        std::optional<std::string> routes;
        std::initializer_list<const char*> hardware;
        std::vector<InterfaceAddress> interfaces;
        List expected;
    };
    const Case cases[] = {
        {"Wi-Fi beside container, VM and VPN networks",
         wifi_default,
         {"wlp2s0"},
         {at("lo", "127.0.0.1"), at("wlp2s0", "192.168.1.23"), at("docker0", "172.17.0.1"),
          at("br-3f2a9c01d4e7", "172.18.0.1"), at("virbr0", "192.168.122.1"),
          at("vboxnet0", "192.168.56.1"), at("lxcbr0", "10.0.3.1"), at("lxdbr0", "10.87.1.1"),
          at("cni0", "10.88.0.1"), at("flannel.1", "10.244.0.0"), at("cali7a1", "10.1.0.1"),
          at("podman1", "10.89.0.1"), at("tailscale0", "100.101.102.103"),
          at("zt5u4y7b3c", "10.147.17.5"), at("vnet3", "192.168.122.9"),
          at("veth9c1d2e0", "172.17.0.7"), at("wlp2s0", "fe80::1c2e:4bff:fe21:9a3d")},
         {"192.168.1.23"}},
        {"the user's own bridge carries the LAN and the default route",
         route_table({{"br0", "00000000", "0101A8C0", "0003", "425", "00000000"},
                      {"br0", "0001A8C0", "00000000", "0001", "425", "00FFFFFF"}}),
         {"enp3s0"},
         {at("enp3s0", "fe80::6a05:caff:fe3e:1b10"), at("br0", "192.168.1.40"),
          at("docker0", "172.17.0.1")},
         {"192.168.1.40"}},
        {"of two network cards, the one with the default route first",
         wifi_default,
         {"enp0s31f6", "wlp2s0"},
         {at("enp0s31f6", "10.0.0.5"), at("wlp2s0", "192.168.1.23")},
         {"192.168.1.23", "10.0.0.5"}},
        {"an alias address belongs to its device",
         route_table({{"eth0", "00000000", "010200C0", "0003", "0", "00000000"}}),
         {"eth0", "eth1"},
         {at("eth1", "10.0.0.2"), at("eth0:1", "192.168.0.9"), at("eth0", "192.168.0.10")},
         {"192.168.0.10", "192.168.0.9", "10.0.0.2"}},
        {"no default route: hardware, then the rest",
         route_table({{"enp3s0", "0001A8C0", "00000000", "0001", "100", "00FFFFFF"}}),
         {"enp3s0"},
         {at("bond0", "10.0.0.9"), at("enp3s0", "192.168.1.2"), at("br0", "10.0.0.8")},
         {"192.168.1.2", "10.0.0.8", "10.0.0.9"}},
        {"no route table",
         std::nullopt,
         {"enp3s0"},
         {at("bond0", "10.0.0.9"), at("enp3s0", "192.168.1.2")},
         {"192.168.1.2", "10.0.0.9"}},
        {"no sysfs: the default route, then the rest",
         wifi_default,
         {},
         {at("enp0s31f6", "10.0.0.5"), at("wlp2s0", "192.168.1.23"), at("br0", "10.0.0.4")},
         {"192.168.1.23", "10.0.0.4", "10.0.0.5"}},
        {"the lowest metric wins, wherever it is listed",
         route_table({{"wlp2s0", "00000000", "0101A8C0", "0003", "600", "00000000"},
                      {"enp0s31f6", "00000000", "0100000A", "0003", "100", "00000000"}}),
         {"enp0s31f6", "wlp2s0"},
         {at("wlp2s0", "10.0.0.4"), at("enp0s31f6", "192.168.1.23")},
         {"192.168.1.23", "10.0.0.4"}},
        {"of equal metrics, the first listed wins",
         route_table({{"wlp2s0", "00000000", "0101A8C0", "0003", "100", "00000000"},
                      {"enp0s31f6", "00000000", "0100000A", "0003", "100", "00000000"}}),
         {"enp0s31f6", "wlp2s0"},
         {at("wlp2s0", "192.168.1.23"), at("enp0s31f6", "10.0.0.4")},
         {"192.168.1.23", "10.0.0.4"}},
        {"a metric written as negative is above 2^31",
         route_table({{"wlp2s0", "00000000", "0101A8C0", "0003", "-1", "00000000"},
                      {"enp0s31f6", "00000000", "0100000A", "0003", "2147483647", "00000000"}}),
         {"enp0s31f6", "wlp2s0"},
         {at("wlp2s0", "10.0.0.4"), at("enp0s31f6", "192.168.1.23")},
         {"192.168.1.23", "10.0.0.4"}},
        {"routes that are not usable defaults, and odd lines, are passed over",
         std::string(ROUTE_HEADER) +
             // unreachable, a default whose mask is not zero, a route that is down, a name with a
             // blank, a truncated line, a metric that is no number
             "*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"
             "enp0s31f6\t00000000\t0100000A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
             "enp0s31f6\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
             "wl p2s0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
             "enp0s31f6\t00000000\t0100000A\t0003\t0\n"
             "enp0s31f6\t00000000\t0100000A\t0003\t0\t0\tlow\t00000000\t0\t0\t0\n"
             "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         {"enp0s31f6", "wlp2s0"},
         {at("enp0s31f6", "10.0.0.4"), at("wlp2s0", "192.168.1.23")},
         {"192.168.1.23", "10.0.0.4"}},
        {"an empty or garbled table has no default route",
         "\n\t\t\t\t\t\t\t\n\xff\xfe garbage",
         {"enp3s0"},
         {at("bond0", "10.0.0.9"), at("enp3s0", "192.168.1.2")},
         {"192.168.1.2", "10.0.0.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine per case, so no route or device link carries over from the case before.
        const Machine machine(c.routes, c.hardware);
        // Compares whole lists, so an extra address, a missing one or a wrong order all fail.
        EXPECT_EQ(rank_lan_addresses(c.interfaces, machine.paths()), c.expected);
    }
}

// The filtering and ordering rules, on a machine whose en0 carries the default route and whose en…
// interfaces are its network cards.
TEST(LanAddresses, FilterRankAndOrder) {
    // One machine serves all the cases below, which differ only in their interfaces. en0 is both
    // the default route and hardware, and the default route counts first. eth0 is in neither list,
    // so its addresses fall into the last group.
    const Machine mac(route_table({{"en0", "00000000", "0101A8C0", "0003", "0", "00000000"}}),
                      {"en0", "en1", "en5", "en10", "en"});
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> interfaces;
        List expected;
    };
    const Case cases[] = {
        {"a typical Mac",
         {at("lo0", "127.0.0.1"), at("en0", "192.168.1.10"), at("en0", "fe80::1"),
          at("en5", "10.0.0.3"), at("bridge100", "192.168.2.1"), at("utun3", "10.8.0.2")},
         {"192.168.1.10", "10.0.0.3"}},
        {"text order, not numeric order",
         {at("en0", "192.168.1.9"), at("en0", "192.168.1.10")},
         {"192.168.1.10", "192.168.1.9"}},
        {"private ranges with their bounds",
         {at("eth0", "172.15.255.255"), at("eth0", "172.16.0.1"), at("eth0", "172.31.255.254"),
          at("eth0", "172.32.0.1"), at("eth0", "169.254.10.1"), at("eth0", "100.64.0.1"),
          at("eth0", "10.0.0.0"), at("eth0", "10.255.255.255"), at("eth0", "9.255.255.255"),
          at("eth0", "11.0.0.0"), at("eth0", "192.167.255.255"), at("eth0", "192.168.0.0"),
          at("eth0", "192.169.0.0"), at("eth0", "8.8.8.8"), at("eth0", "127.1.2.3")},
         {"10.0.0.0", "10.255.255.255", "172.16.0.1", "172.31.255.254", "192.168.0.0"}},
        {"the default route first, then network cards, then the rest",
         {at("eth0", "10.0.0.1"), at("en10", "10.0.0.2"), at("en", "10.0.0.6"), at("e", "10.0.0.4"),
          at("En1", "10.0.0.5"), at("en0", "10.0.0.3")},
         {"10.0.0.3", "10.0.0.2", "10.0.0.6", "10.0.0.1", "10.0.0.4", "10.0.0.5"}},
        {"one address on two interfaces",
         {at("en0", "192.168.1.5"), at("en1", "192.168.1.5")},
         {"192.168.1.5"}},
        {"skipped interface names, case-sensitive",
         {at("utun0", "10.0.0.1"), at("ipsec0", "10.0.0.2"), at("ppp0", "10.0.0.3"),
          at("tun", "10.0.0.4"), at("tap1", "10.0.0.5"), at("wg0", "10.0.0.6"),
          at("bridge0", "10.0.0.7"), at("vmnet8", "10.0.0.8"), at("llw0", "10.0.0.9"),
          at("awdl0", "10.0.0.10"), at("anpi0", "10.0.0.11"), at("UTUN0", "10.0.0.12"),
          at("xtun0", "10.0.0.13"), at("Docker0", "10.0.0.14"), at("br0", "10.0.0.15")},
         {"10.0.0.12", "10.0.0.13", "10.0.0.14", "10.0.0.15"}},
        {"IPv6 is never listed",
         {at("en0", "fd00::1"), at("en0", "::ffff:192.168.1.1"), at("en0", "::1")},
         {}},
        {"no interfaces", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rank_lan_addresses(c.interfaces, mac.paths()), c.expected);
    }
}

TEST(LanAddresses, ThisMachineGivesOnlyPrivateIpv4Texts) {
    // With neither routes nor hardware every address gets the same preference, so only the filter
    // can affect the result below.
    const Machine bare(std::nullopt, {});
    // What this finds depends on the computer, so no particular address is expected. A machine
    // with no private IPv4 address gives an empty list and the loop checks nothing.
    for (const std::string& text : lan_addresses()) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address_v4(text, error);
        ASSERT_FALSE(error) << text;
        // Sends each address through the ranking again, alone and under a name that is not
        // skipped. It comes back only if it is private IPv4, and equal only if its text is in the
        // standard form.
        EXPECT_EQ(rank_lan_addresses({{"eth0", address}}, bare.paths()), List{text});
    }
}

}  // namespace
}  // namespace vesk::transport
