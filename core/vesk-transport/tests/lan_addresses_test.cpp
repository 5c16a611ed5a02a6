#include <gtest/gtest.h>

#include <vesk/transport/lan_addresses.hpp>

namespace vesk::transport {
namespace {

InterfaceAddress at(std::string name, const char* address) {
    return {std::move(name), boost::asio::ip::make_address(address)};
}

using List = std::vector<std::string>;

TEST(LanAddresses, FilterRankAndOrder) {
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
        {"en0 first, then other en names, then the rest",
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
          at("xtun0", "10.0.0.13")},
         {"10.0.0.12", "10.0.0.13"}},
        {"IPv6 is never listed",
         {at("en0", "fd00::1"), at("en0", "::ffff:192.168.1.1"), at("en0", "::1")},
         {}},
        {"no interfaces", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rank_lan_addresses(c.interfaces), c.expected);
    }
}

TEST(LanAddresses, ThisMachineGivesOnlyPrivateIpv4Texts) {
    for (const std::string& text : lan_addresses()) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address_v4(text, error);
        ASSERT_FALSE(error) << text;
        EXPECT_EQ(rank_lan_addresses({{"eth0", address}}), List{text});
    }
}

}  // namespace
}  // namespace vesk::transport
