/*
 * Turns a folder of power supplies, one subfolder each with small text attributes, into a JSON
 * list of batteries. A first pass over the sorted supplies settles whether mains power is online
 * and collects the batteries; a second describes each battery with that shared answer. Attributes
 * are read afresh on each call, and one that cannot be read becomes an absent value rather than an
 * error.
 */
#include <brindlex/sysfs-power/sysfs_power_sources.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <brindlex/runtime/never_destroyed.hpp>
#include <brindlex/runtime/text.hpp>

namespace brindlex {

namespace {

// The attribute files hold one short line; anything longer is not one of them.
constexpr std::streamsize attributeLimit = 256;

std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name) {
    std::ifstream in(supply / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(attributeLimit, '\0');
    in.read(text.data(), attributeLimit);
    // A file shorter than the limit sets eofbit and failbit as well, so only badbit tells a failed
    // read.
    if (in.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return std::string(trimmed(text));
}

std::optional<std::int64_t> integerAttribute(const std::filesystem::path& supply,
                                             const char* name) {
    const auto text = attribute(supply, name);
    if (!text) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [rest, error] = std::from_chars(text->data(), end, value);
    // The whole text must be a number: "85" gives 85, while "85%" stops at the "%" and gives none.
    if (error != std::errc() || rest != end || text->empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<nlohmann::json> SysfsPowerSources::descriptions() const {
    std::error_code error;
    std::vector<std::filesystem::path> supplies;
    for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end;
         it.increment(error)) {
        supplies.push_back(it->path());
    }
    // A folder that cannot be listed gives none, unlike one without batteries, which gives an
    // empty list.
    if (error) {
        return std::nullopt;
    }
    std::sort(supplies.begin(), supplies.end());

    bool onMains = false;
    std::vector<std::filesystem::path> batteries;
    for (const auto& supply : supplies) {
        const auto type = attribute(supply, "type");
        if (type == "Mains" && integerAttribute(supply, "online").value_or(0) > 0) {
            onMains = true;
        } else if (type == "Battery" && attribute(supply, "scope") != "Device") {
            batteries.push_back(supply);
        }
    }

    auto list = nlohmann::json::array();
    for (const auto& battery : batteries) {
        nlohmann::json description = {
            {"Type", "InternalBattery"},
            {"Max Capacity", 100},
            {"Power Source State", onMains ? "AC Power" : "Battery Power"},
        };
        if (const auto capacity = integerAttribute(battery, "capacity")) {
            description["Current Capacity"] = *capacity;
        }
        // "Full" gives false; without a readable status the key is left out.
        if (const auto status = attribute(battery, "status")) {
            description["Is Charging"] = *status == "Charging";
        }
        list.push_back(std::move(description));
    }
    return list;
}

// Services may still be used while the process exits, so this one must outlive static destruction.
PowerSources& systemPowerSources() {
    return neverDestroyed<SysfsPowerSources>();
}

}  // namespace brindlex
