/*
 * Publishes the "gpu" and "battery" tiles from readings that arrive as loosely typed JSON. ticks
 * hands out two jobs on the same queue, at 2 and 30 seconds, and each job takes a fresh reading,
 * checks the type of every member it uses and publishes at most one tile. An unusable reading
 * publishes nothing, whereas a valid list of power sources without an internal battery is
 * published as "present": false.
 */
#include <brindlex/services/system_publisher.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace brindlex {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Floating-point numbers are refused, even whole ones such as 80.0. Unsigned values above the
// signed maximum are refused too, as the conversion would turn them negative.
std::optional<std::int64_t> integerMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

const char* thermalText(int state) {
    switch (state) {
        case 1:
            return "fair";
        case 2:
            return "serious";
        case 3:
            return "critical";
        // Covers 0 as well as states outside 1 to 3.
        default:
            return "nominal";
    }
}

}  // namespace

std::vector<TilePublisher::Tick> SystemPublisher::ticks() {
    // The jobs capture this, so the publisher must outlive them.
    return {{&queue_, 2s, {"gpu"}, [this] { publishGPU(); }},
            {&queue_, 30s, {"battery"}, [this] { publishBattery(); }}};
}

void SystemPublisher::publishGPU() {
    const auto accelerators = gpu_.accelerators();
    if (!accelerators || !accelerators->is_array()) {
        return;
    }
    std::optional<double> best;
    for (const json& properties : *accelerators) {
        if (!properties.is_object()) {
            continue;
        }
        const auto statistics = properties.find("PerformanceStatistics");
        if (statistics == properties.end() || !statistics->is_object()) {
            continue;
        }
        // The second name is tried only when the first is absent; a first one that is not a number
        // drops the accelerator.
        auto load = statistics->find("Device Utilization %");
        if (load == statistics->end()) {
            load = statistics->find("GPU Activity(%)");
        }
        if (load == statistics->end() || !load->is_number()) {
            continue;
        }
        const double value = load->get<double>();
        // Keeps the highest load, with the first raised to at least 0 so that later negative ones
        // cannot win: -1, 30 and 12 give 0, 30 and 30.
        if (!best) {
            best = std::max(0.0, value);
        } else if (!(*best > value)) {
            best = value;
        }
    }
    if (!best) {
        return;
    }
    tiles_.publish("gpu", {{"percent", *best}, {"thermal", thermalText(gpu_.thermalState())}});
}

void SystemPublisher::publishBattery() {
    const auto sources = power_.descriptions();
    if (!sources || !sources->is_array()) {
        return;
    }
    const auto battery = std::find_if(sources->begin(), sources->end(), [](const json& source) {
        if (!source.is_object()) {
            return false;
        }
        const auto type = source.find("Type");
        return type != source.end() && type->is_string() && *type == "InternalBattery";
    });
    if (battery == sources->end()) {
        tiles_.publish("battery", {{"present", false}});
        return;
    }
    // A missing or unusable member falls back to an empty charge or to a scale of 100, on which
    // the current value already is the percentage.
    const std::int64_t current = integerMember(*battery, "Current Capacity").value_or(0);
    const std::int64_t maximum = integerMember(*battery, "Max Capacity").value_or(100);
    std::int64_t percent = current;
    // Multiplying first keeps the precision of the integer division: 4200 of 5000 gives 420000 /
    // 5000 = 84, and 2 of 3 gives 66, rounded down. A maximum of 0 or less would break the
    // division, so the current value then stands as it is.
    if (maximum > 0) {
        if (__builtin_mul_overflow(current, 100, &percent)) {
            return;  // no charge is that large
        }
        percent /= maximum;
    }
    const auto charging = battery->find("Is Charging");
    const auto state = battery->find("Power Source State");
    // Each flag tests for presence and type before reading the value; a missing or mistyped member
    // counts as false.
    tiles_.publish("battery", {{"present", true},
                               {"percent", percent},
                               {"charging", charging != battery->end() && charging->is_boolean() &&
                                                charging->get<bool>()},
                               {"on_ac", state != battery->end() && state->is_string() &&
                                             *state == "AC Power"}});
}

}  // namespace brindlex
