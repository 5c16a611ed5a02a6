/*
 * Publishes the processor's load and the battery's state, each on its own tick of the same queue.
 * Each method takes one reading and builds its tile from that, so the fields of a tile belong
 * together.
 */
#include <brindlex/tiles-system/system_publisher.hpp>

#include <chrono>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

const char* thermalText(ThermalState state) {
    switch (state) {
        case ThermalState::fair:
            return "fair";
        case ThermalState::serious:
            return "serious";
        case ThermalState::critical:
            return "critical";
        // Leaves the switch for the shared return, which also gives any value outside the
        // enumeration a text.
        case ThermalState::nominal:
            break;
    }
    return "nominal";
}

}  // namespace

std::vector<TilePublisher::Tick> SystemPublisher::ticks() {
    return {{&queue_, 2s, [this] { publishGPU(); }}, {&queue_, 30s, [this] { publishBattery(); }}};
}

void SystemPublisher::publishGPU() {
    if (const auto load = gpu_.load()) {
        tiles_.publish(tileKey(veskcore::TileKind::gpu),
                       {{"percent", load->percent}, {"thermal", thermalText(load->thermal)}});
    }
}

void SystemPublisher::publishBattery() {
    const auto battery = power_.battery();
    // No reading at all publishes nothing, unlike a reading without a battery, which publishes
    // "present" as false and leaves out the other fields.
    if (!battery) {
        return;
    }
    if (!battery->present) {
        tiles_.publish(tileKey(veskcore::TileKind::battery), {{"present", false}});
        return;
    }
    tiles_.publish(tileKey(veskcore::TileKind::battery), {{"present", true},
                                                          {"percent", battery->percent},
                                                          {"charging", battery->charging},
                                                          {"on_ac", battery->onAC}});
}

}  // namespace brindlex
