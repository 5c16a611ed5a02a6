/*
 * Checks read_uptime against a fixture tree whose proc/uptime is written or removed for each case,
 * expecting whole seconds or no value.
 */
#include <vesk/agent/uptime.hpp>

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "tests/sysinfo_fixture.hpp"

namespace vesk::agent {
namespace {

using test::FixtureTree;

TEST(ReadUptime, GivesWholeSecondsOrWhyNot) {
    struct Case {
        const char* text;  // nullptr: no file
        std::optional<std::uint64_t> seconds;
    };
    // 4408.93 must give 4408, not the rounded 4409; 0.00 is a valid uptime, distinct from no
    // value.
    const Case cases[] = {
        {"4408.93 24280.39\n", 4408}, {"0.00 0.00\n", 0},      {"", std::nullopt},
        {"soon 1.0\n", std::nullopt}, {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "no file" : c.text);
        // Built anew in each pass, so no case sees the file an earlier one left.
        FixtureTree tree;
        if (c.text == nullptr) {
            tree.remove("proc/uptime");
        } else {
            tree.write("proc/uptime", c.text);
        }
        const auto uptime = read_uptime(tree.paths());
        EXPECT_EQ(uptime.has_value(), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_EQ(*uptime, *c.seconds);
        }
    }
}

}  // namespace
}  // namespace vesk::agent
