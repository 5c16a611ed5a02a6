// The GPU tile from sysfs trees: two laptops' (under testdata/), and small trees made by the tests
// for the thermal zones.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/services/tile_sink.hpp>
#include <brindlex/sysfs/sysfs_gpu_monitor.hpp>
#include <brindlex/sysfs/sysfs_power_sources.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/tiles-system/system_publisher.hpp>

namespace brindlex {

void PrintTo(const GpuLoad& load, std::ostream* out) {
    *out << load.percent << " % at thermal state " << static_cast<int>(load.thermal);
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path testdata = BRINDLEX_SYSFS_TESTDATA;

// A sysfs attribute: its value and a line end, as the kernel writes it.
void write(const fs::path& file, const std::string& text) {
    testing::writeFile(file, text + '\n');
}

// What the system publisher makes of the tree's GPU, as the app's 2 s tick does.
std::optional<json> gpuTile(const fs::path& root) {
    const SysfsGpuMonitor gpu(root);
    const SysfsPowerSources power(root / "class" / "power_supply");
    SerialQueue queue("vesk.extras", systemClock());
    TileSink tiles;
    std::optional<json> tile;
    tiles.connect([&](const std::string& key, const std::string& text) {
        if (key == "gpu") {
            tile = json::parse(text);
        }
    });
    SystemPublisher(gpu, power, queue, tiles).publishGPU();
    return tile;
}

TEST(SysfsGpuMonitor, TellsTheBusiestCardWithALoad) {
    struct Case {
        const char* tree;
        std::optional<GpuLoad> load;
    };
    const Case cases[] = {
        // Two cards with their connectors and render nodes, which lead to the same devices.
        {"amdgpu-laptop", GpuLoad{41, ThermalState::fair}},
        {"intel-laptop", std::nullopt},
        {"no-such-tree", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        EXPECT_EQ(SysfsGpuMonitor(testdata / c.tree).load(), c.load);
    }
}

// Reading the load of a card the kernel has put to sleep wakes it up: on a laptop, every 2 s.
TEST(SysfsGpuMonitor, CountsASleepingCardAsIdleAndSkipsAFigureThatIsNone) {
    constexpr const char* asleep = "asleep";
    struct Case {
        const char* name;
        const char* card0;  // its figure, or asleep; the figure of 12 when null
        const char* card1;  // the figure of 41 when null
        std::optional<double> percent;
    };
    const Case cases[] = {
        {"a sleeping card", nullptr, asleep, 12},
        {"a sleeping card beside one whose figure is none", "", asleep, 0},
        {"no figure that is a number", "", "busy", std::nullopt},
        {"a figure that is no number skips that card", "busy", "7", 7},
        {"a figure below 0 counts as 0", "-5", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder;
        const fs::path root = folder.path() / "sys";
        fs::copy(testdata / "amdgpu-laptop", root,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto& [card, figure] : {std::pair{"card0", c.card0}, {"card1", c.card1}}) {
            const auto device = root / "class/drm" / card / "device";
            if (figure == asleep) {
                write(device / "power/runtime_status", "suspended");
            } else if (figure != nullptr) {
                write(device / "gpu_busy_percent", figure);
            }
        }
        const auto load = SysfsGpuMonitor(root).load();
        EXPECT_EQ(load.has_value(), c.percent.has_value());
        if (load && c.percent) {
            EXPECT_EQ(*load, (GpuLoad{*c.percent, ThermalState::fair}));
        }
    }
}

TEST(GpuTile, ShowsTheBusiestCardWithTheThermalTextOrNothing) {
    EXPECT_EQ(gpuTile(testdata / "amdgpu-laptop"), (json{{"percent", 41.0}, {"thermal", "fair"}}));
    // Intel's i915 reports no load, and the Wi-Fi card's and the package's unset trip points
    // are no heat.
    EXPECT_EQ(gpuTile(testdata / "intel-laptop"), std::nullopt);
    testing::TemporaryFolder folder;
    fs::copy(testdata / "intel-laptop", folder.path() / "sys",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    write(folder.path() / "sys/class/drm/card0/device/gpu_busy_percent", "5");
    EXPECT_EQ(gpuTile(folder.path() / "sys"), (json{{"percent", 5.0}, {"thermal", "nominal"}}));
    EXPECT_EQ(gpuTile(testdata / "no-such-tree"), std::nullopt);
}

TEST(GpuTile, TellsTheHottestZonesStateByItsTripPoints) {
    // In millidegrees, as the kernel writes them; no temperature: the zone has no "temp" file.
    struct Zone {
        const char* temperature;
        std::vector<std::pair<const char*, const char*>> trips;  // type, temperature
    };
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        const char* thermal;
    };
    const Case cases[] = {
        {"no thermal zone", {}, "nominal"},
        {"far below a passive point", {{"70000", {{"passive", "95000"}}}}, "nominal"},
        {"just over 10 °C below it", {{"84999", {{"passive", "95000"}}}}, "nominal"},
        {"10 °C below it", {{"85000", {{"passive", "95000"}}}}, "fair"},
        {"at it", {{"95000", {{"passive", "95000"}}}}, "fair"},
        {"past it", {{"95001", {{"passive", "95000"}}}}, "serious"},
        {"past a hot point", {{"91000", {{"hot", "90000"}}}}, "serious"},
        {"within 10 °C of the critical point", {{"96000", {{"critical", "105000"}}}}, "fair"},
        {"at the critical point", {{"105000", {{"critical", "105000"}}}}, "critical"},
        {"past the critical point, listed after others",
         {{"106000", {{"active", "60000"}, {"passive", "95000"}, {"critical", "105000"}}}},
         "critical"},
        {"fans' points", {{"80000", {{"active", "60000"}, {"active", "75000"}}}}, "nominal"},
        {"points the driver left unset",
         {{"52000", {{"passive", "0"}, {"passive", "-274000"}}}},
         "nominal"},
        {"a point whose temperature is none",
         {{"96000", {{"critical", ""}, {"passive", "90000"}}}},
         "serious"},
        {"a zone whose temperature cannot be read",
         {{nullptr, {{"critical", "105000"}}}},
         "nominal"},
        {"the hottest of several zones",
         {{"40000", {{"critical", "105000"}}}, {"100000", {{"hot", "99000"}}}},
         "serious"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder;
        const fs::path root = folder.path();
        write(root / "class/drm/card0/device/gpu_busy_percent", "5");
        for (std::size_t z = 0; z < c.zones.size(); ++z) {
            const auto zone = root / "class/thermal" / ("thermal_zone" + std::to_string(z));
            fs::create_directories(zone);
            if (c.zones[z].temperature != nullptr) {
                write(zone / "temp", c.zones[z].temperature);
            }
            for (std::size_t t = 0; t < c.zones[z].trips.size(); ++t) {
                const std::string trip = "trip_point_" + std::to_string(t);
                write(zone / (trip + "_type"), c.zones[z].trips[t].first);
                write(zone / (trip + "_temp"), c.zones[z].trips[t].second);
            }
        }
        EXPECT_EQ(gpuTile(root), (json{{"percent", 5.0}, {"thermal", c.thermal}}));
    }
}

}  // namespace
}  // namespace brindlex
