/*
 * Checks which JSON the GPU and battery tiles publish for a given reading, and that an unknown
 * reading publishes nothing. Each test walks a table of cases, builds a new fixture per row, calls
 * the publish method directly rather than through a timer, and hands what came out to one shared
 * check. The GPU test and the first battery test set their readings on the fixture's doubles; the
 * last one reads folder trees from disk, so it covers the way from supply files to published text.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/sysfs/sysfs_power_sources.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/tiles-doubles/extras_fixture.hpp>
#include <vesk_test_data.hpp>

namespace brindlex {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::Extras;
using ::testing::IsEmpty;
using testing::Published;

// Exactly one publication, of that tile with those members, or none when there is no tile.
void expectTile(const std::vector<Published>& published, const std::string& key,
                const std::optional<json>& tile) {
    if (tile) {
        // Whole JSON values are compared: a missing or additional member fails, the order of
        // members does not matter, and 40 equals 40.0.
        EXPECT_THAT(published, ElementsAre(Published{key, *tile}));
    } else {
        EXPECT_THAT(published, IsEmpty());
    }
}

TEST(SystemTiles, PublishesTheGpuLoadWithTheThermalTextOrNothing) {
    struct Case {
        std::optional<GpuLoad> load;
        // No value means that nothing may be published, which differs from a tile holding null.
        std::optional<json> tile;
    };
    const Case cases[] = {
        {GpuLoad{40, ThermalState::nominal}, json{{"percent", 40.0}, {"thermal", "nominal"}}},
        {GpuLoad{33.5, ThermalState::fair}, json{{"percent", 33.5}, {"thermal", "fair"}}},
        {GpuLoad{10, ThermalState::serious}, json{{"percent", 10.0}, {"thermal", "serious"}}},
        {GpuLoad{7, ThermalState::critical}, json{{"percent", 7.0}, {"thermal", "critical"}}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile ? c.tile->dump() : "no load");
        // A new fixture for each row, so that a publication from an earlier row cannot count for
        // this one.
        Extras x;
        x.gpu.set(c.load);
        x.system().publishGPU();
        expectTile(x.publications(), "gpu", c.tile);
    }
}

TEST(SystemTiles, PublishesTheBatteryOrItsAbsence) {
    // The tile of a battery that is present; without one, the tile is just {"present": false},
    // even on mains.
    const auto battery = [](int percent, bool charging, bool onAC) {
        return json{
            {"present", true}, {"percent", percent}, {"charging", charging}, {"on_ac", onAC}};
    };
    struct Case {
        const char* name;
        std::optional<Battery> battery;
        std::optional<json> tile;
    };
    const Case cases[] = {
        {"charging on mains", Battery{true, 62, true, true}, battery(62, true, true)},
        {"on battery", Battery{true, 73, false, false}, battery(73, false, false)},
        {"no battery, on mains", Battery{.onAC = true}, json{{"present", false}}},
        {"no information", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Extras x;
        x.power.setBattery(c.battery);
        x.system().publishBattery();
        expectTile(x.publications(), "battery", c.tile);
    }
}

TEST(SystemTiles, ReadsTheBatteryFromTheKernelsPowerSupplies) {
    const std::filesystem::path root = std::filesystem::path(VESK_TEST_DATA_DIR) / "power_supply";
    struct Case {
        const char* tree;
        std::optional<json> tile;
    };
    // An empty folder and a missing one differ: the first is a known absence and publishes
    // "present" false, the second is no information and publishes nothing.
    const Case cases[] = {
        {"charging-laptop",
         json{{"present", true}, {"percent", 57}, {"charging", true}, {"on_ac", true}}},
        {"full-laptop",
         json{{"present", true}, {"percent", 100}, {"charging", false}, {"on_ac", true}}},
        {"mouse-desktop", json{{"present", false}}},
        // A capacity that is no number, a mains supply that is off line, no status.
        {"garbled-laptop",
         json{{"present", true}, {"percent", 0}, {"charging", false}, {"on_ac", false}}},
        {"two-batteries-laptop",
         json{{"present", true}, {"percent", 20}, {"charging", false}, {"on_ac", false}}},
        {"misread-laptop", std::nullopt},  // a capacity no battery has
        {"", json{{"present", false}}},    // no supply at all
        {"no-such-folder", std::nullopt},
    };
    testing::TemporaryFolder empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        // An empty name takes the temporary folder, since joined to `root` it would name the
        // folder that holds the other trees. Declared before `x`, which is given its address, so
        // the source outlives the fixture.
        SysfsPowerSources sysfs(*c.tree != '\0' ? root / c.tree : empty.path());
        Extras x({.power = &sysfs});
        std::vector<Published> published;
        x.connect({.publish = [&](const std::string& key, const std::string& text) {
            // Parsing throws on text that is not valid JSON, which fails the test too.
            published.emplace_back(key, json::parse(text));
        }});
        x.system().publishBattery();
        expectTile(published, "battery", c.tile);
    }
}

}  // namespace
}  // namespace brindlex
