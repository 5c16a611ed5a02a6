#include <vesk/agent/network_list.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

using test::FixtureTree;

TEST(NetworkList, KeepsLatestAndPreviousCountersPerInterface) {
    FixtureTree tree;
    auto list = NetworkList::create(tree.paths());
    ASSERT_TRUE(list.has_value()) << list.error().message();

    // The truncated wlan0 line is skipped; the rest in the file's order, previous equal to latest.
    struct Counters {
        std::uint64_t rx, prev_rx, tx, prev_tx;
        bool operator==(const Counters&) const = default;
    };
    auto snapshot = [&] {
        std::map<std::string, Counters> out;
        std::vector<std::string> order;
        for (const auto& i : list->interfaces()) {
            out[i.name] = {i.received, i.previous_received, i.transmitted, i.previous_transmitted};
            order.push_back(i.name);
        }
        return std::pair(order, out);
    };
    auto [order, counters] = snapshot();
    EXPECT_EQ(order, (std::vector<std::string>{"lo", "eth0", "docker0", "veth9c1d2e0"}));
    EXPECT_EQ(counters["eth0"], (Counters{42221327, 42221327, 67875, 67875}));

    // eth0 moves on, docker0 and its veth are gone, tun0 is new.
    tree.write("proc/net/dev",
               "Inter-|   Receive |  Transmit\n"
               " face |bytes packets errs drop fifo frame compressed multicast|bytes ...\n"
               "    lo: 514127798 0 0 0 0 0 0 0 514127798 0 0 0 0 0 0 0\n"
               "  eth0: 43221327 0 0 0 0 0 0 0 67000 0 0 0 0 0 0 0\n"
               "  tun0: 500 0 0 0 0 0 0 0 700 0 0 0 0 0 0 0\n");
    list->refresh();
    std::tie(order, counters) = snapshot();
    EXPECT_EQ(order, (std::vector<std::string>{"lo", "eth0", "tun0"}));
    EXPECT_EQ(counters["eth0"], (Counters{43221327, 42221327, 67000, 67875}));
    EXPECT_EQ(counters["tun0"], (Counters{500, 500, 700, 700}));

    // Unreadable, the interfaces are missing; back again, they are new, so the traffic in between
    // is not counted in one refresh.
    tree.remove("proc/net/dev");
    list->refresh();
    EXPECT_TRUE(list->interfaces().empty());
    tree.write("proc/net/dev",
               "Inter-|\n face |\n  eth0: 53221327 0 0 0 0 0 0 0 97000 0 0 0 0 0 0 0\n");
    list->refresh();
    std::tie(order, counters) = snapshot();
    EXPECT_EQ(counters["eth0"], (Counters{53221327, 53221327, 97000, 97000}));
}

}  // namespace
}  // namespace vesk::agent
