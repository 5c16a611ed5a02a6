// The GPU tile from sysfs trees: two laptops' (under testdata/), and small trees made by the tests
// for the thermal zones.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/services/system_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>
#include <brindlex/sysfs/sysfs_gpu_monitor.hpp>
#include <brindlex/sysfs/sysfs_power_sources.hpp>
#include <brindlex/testing/helpers.hpp>

namespace brindlex {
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

json load(int percent) {
    return {{"PerformanceStatistics", {{"Device Utilization %", percent}}}};
}

TEST(SysfsGpuMonitor, ReportsEachCardWithALoadOnce) {
    struct Case {
        const char* tree;
        std::optional<json> accelerators;
    };
    const Case cases[] = {
        // Not the connectors nor the render nodes, which lead to the same two devices.
        {"amdgpu-laptop", json{load(12), load(41)}},
        {"intel-laptop", json::array()},
        {"no-such-tree", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        EXPECT_EQ(SysfsGpuMonitor(testdata / c.tree).accelerators(), c.accelerators);
    }
}

// Reading the load of a card the kernel has put to sleep wakes it up: on a laptop, every 2 s.
TEST(SysfsGpuMonitor, CountsASleepingCardAsIdleAndSkipsAFigureThatIsNone) {
    testing::TemporaryFolder folder;
    const fs::path root = folder.path() / "sys";
    fs::copy(testdata / "amdgpu-laptop", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    write(root / "class/drm/card1/device/power/runtime_status", "suspended");
    EXPECT_EQ(SysfsGpuMonitor(root).accelerators(), (json{load(12), load(0)}));

    write(root / "class/drm/card0/device/gpu_busy_percent", "");
    EXPECT_EQ(SysfsGpuMonitor(root).accelerators(), json{load(0)});
}

TEST(GpuTile, ShowsTheBusiestCardWithTheThermalTextOrNothing) {
    EXPECT_EQ(gpuTile(testdata / "amdgpu-laptop"), (json{{"percent", 41.0}, {"thermal", "fair"}}));
    // Intel's i915 reports no load, and the Wi-Fi card's and the package's unset trip points
    // are no heat.
    EXPECT_EQ(gpuTile(testdata / "intel-laptop"), std::nullopt);
    EXPECT_EQ(SysfsGpuMonitor(testdata / "intel-laptop").thermalState(), 0);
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
