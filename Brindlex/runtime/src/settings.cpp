/*
 * Gives typed access to the app's stored preferences. Getters ask the defaults store on each call
 * and setters write straight to it, so no value is cached here. Where stored data may be out of
 * range or of the wrong shape, the getter repairs or drops it, so callers get usable values.
 */
#include <brindlex/runtime/settings.hpp>

#include <algorithm>
#include <string_view>

namespace brindlex {

namespace {

constexpr std::string_view agentPortKey = "agentPort";
constexpr std::string_view remoteInputKey = "remoteInputEnabled";
constexpr std::string_view phonePromptsKey = "phonePromptsEnabled";
constexpr std::string_view launcherAppsKey = "launcherApps";
constexpr std::string_view micMutedKey = "micMuted";
constexpr std::string_view micSavedVolumesKey = "micSavedVolumes";
constexpr std::string_view forceMediaFallbackKey = "VeskForceMediaFallback";

}  // namespace

std::uint16_t Settings::agentPort() const {
    // Clamped as 64 bits before the cast, which would otherwise wrap: 70000 gives 65535, not 4464,
    // and -1 gives 0.
    return static_cast<std::uint16_t>(
        std::clamp<std::int64_t>(defaults_.integer(agentPortKey), 0, 65535));
}

void Settings::setAgentPort(std::uint16_t port) {
    defaults_.set(agentPortKey, port);
}

bool Settings::remoteInputEnabled() const {
    return defaults_.boolean(remoteInputKey);
}

void Settings::setRemoteInputEnabled(bool on) {
    defaults_.set(remoteInputKey, on);
}

bool Settings::phonePromptsEnabled() const {
    return defaults_.boolean(phonePromptsKey);
}

void Settings::setPhonePromptsEnabled(bool on) {
    defaults_.set(phonePromptsKey, on);
}

std::vector<std::string> Settings::launcherApps() const {
    // A missing list and a stored empty one look the same to the caller.
    return defaults_.stringArray(launcherAppsKey).value_or(std::vector<std::string>{});
}

void Settings::setLauncherApps(const std::vector<std::string>& bundleIdentifiers) {
    defaults_.set(launcherAppsKey, bundleIdentifiers);
}

bool Settings::micMuted() const {
    return defaults_.boolean(micMutedKey);
}

void Settings::setMicMuted(bool muted) {
    defaults_.set(micMutedKey, muted);
}

Settings::Volumes Settings::micSavedVolumes() const {
    Volumes saved;
    const auto stored = defaults_.object(micSavedVolumesKey);
    // The store can hold any JSON. An array must not reach the loop, where items() would give its
    // indexes as ids.
    if (!stored || !stored->is_object()) {
        return saved;
    }
    for (const auto& [id, volume] : stored->items()) {
        if (!volume.is_number()) {
            // One entry that is not a number discards the whole map, with the volumes already
            // read: {"a": 0.5, "b": "x"} gives an empty one.
            return {};
        }
        saved[id] = static_cast<float>(std::clamp(volume.get<double>(), 0.0, 1.0));
    }
    return saved;
}

void Settings::setMicSavedVolumes(const Volumes& volumes) {
    defaults_.set(micSavedVolumesKey, volumes);
}

bool Settings::forceMediaFallback() const {
    return defaults_.boolean(forceMediaFallbackKey);
}

}  // namespace brindlex
