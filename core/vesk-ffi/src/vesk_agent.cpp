#include "vesk_agent.hpp"

#include <vesk/agent/claude/install.hpp>
#include <vesk/proto/json.hpp>

#include "convert.hpp"
#include "fault.hpp"
#include "free_functions.hpp"

namespace vesk_ffi {

namespace install = vesk::agent::claude::install;

vesk::expected<Ref<VeskAgent>, VeskError> VeskAgent::create(
    const IdentityRecord& identity, std::string agent_name, std::string app_version,
    const std::vector<PairedDeviceRecord>& paired, ForeignAgentListener listener,
    ForeignMediaController media, ForeignExtrasHandler extras) {
    std::vector<vesk::session::PairedDevice> devices;
    devices.reserve(paired.size());
    for (const auto& record : paired) {
        devices.push_back(from_record(record));
    }
    // A later record with the same pin replaces an earlier one.
    auto trust = std::make_shared<vesk::session::AgentTrust>(std::move(devices));
    auto loaded = identity_from_record(identity);
    if (!loaded) {
        return vesk::unexpected(std::move(loaded).error());
    }
    auto events = std::make_shared<ListenerBridge>(std::move(listener));
    auto media_hub = vesk::agent::MediaHub::create(std::make_shared<MediaBridge>(std::move(media)));
    auto extras_hub =
        vesk::agent::ExtrasHub::create(std::make_shared<ExtrasBridge>(std::move(extras)));
    return Ref<VeskAgent>::make(std::move(*loaded), std::move(agent_name), std::move(app_version),
                                std::move(trust), std::move(events), std::move(media_hub),
                                std::move(extras_hub));
}

VeskAgent::VeskAgent(vesk::session::Identity identity, std::string agent_name,
                     std::string app_version, std::shared_ptr<vesk::session::AgentTrust> trust,
                     std::shared_ptr<ListenerBridge> events,
                     std::shared_ptr<vesk::agent::MediaHub> media,
                     std::shared_ptr<vesk::agent::ExtrasHub> extras)
    : identity_(std::move(identity)),
      agent_name_(std::move(agent_name)),
      app_version_(std::move(app_version)),
      trust_(std::move(trust)),
      events_(std::move(events)),
      media_(std::move(media)),
      extras_(std::move(extras)) {}

// The running state (phone server, hook server, session tick, samplers) comes with the bodies of
// start, stop and open_pairing.
vesk::expected<std::uint16_t, VeskError> VeskAgent::start(std::uint16_t) {
    throw Fault("VeskAgent::start is not implemented yet");
}

void VeskAgent::stop() {
    throw Fault("VeskAgent::stop is not implemented yet");
}

vesk::expected<std::string, VeskError> VeskAgent::open_pairing(const std::string&) {
    throw Fault("VeskAgent::open_pairing is not implemented yet");
}

void VeskAgent::close_pairing() {
    trust_->close_pairing();
}

std::uint64_t VeskAgent::pairing_ttl_seconds() const {
    return static_cast<std::uint64_t>(PAIRING_TTL.count());
}

std::vector<PairedDeviceRecord> VeskAgent::paired_devices() const {
    std::vector<PairedDeviceRecord> out;
    for (const auto& device : trust_->paired_devices()) {
        out.push_back(to_record(device));
    }
    return out;
}

bool VeskAgent::revoke(const std::string& spki) {
    return trust_->remove_paired(spki);
}

void VeskAgent::set_allowed_actions(const std::vector<std::string>& names) {
    extras_->set_allowed_actions(names);
}

void VeskAgent::update_media(const MediaStateRecord& state, std::optional<Bytes> artwork_jpeg) {
    media_->update(from_record(state), std::move(artwork_jpeg));
}

void VeskAgent::update_widget(const std::string& key, const std::string& json) {
    auto value = vesk::proto::json::parse(json);
    if (!value) {
        return;
    }
    extras_->update(key, std::move(*value));
}

void VeskAgent::send_layout(const std::string& spki, const std::string& layout_json) {
    extras_->send_layout(spki, layout_json);
}

void VeskAgent::set_mirror(const std::string& spki, bool active, std::uint32_t page) {
    extras_->set_mirror(spki, active, page);
}

ClaudeHooksState VeskAgent::claude_hooks_state(const std::string& helper_path) const {
    const auto settings = claude_settings_path();
    if (!settings) {
        return ClaudeHooksState::NotInstalled;
    }
    return to_record(install::state(*settings, helper_path));
}

vesk::expected<void, VeskError> VeskAgent::install_claude_hooks(const std::string& helper_path) {
    const auto settings = claude_settings_path();
    if (!settings) {
        return vesk::unexpected(settings.error());
    }
    if (auto done = install::install(*settings, helper_path); !done) {
        return vesk::unexpected(VeskError::invalid(done.error().message()));
    }
    return {};
}

vesk::expected<void, VeskError> VeskAgent::uninstall_claude_hooks() {
    const auto settings = claude_settings_path();
    if (!settings) {
        return vesk::unexpected(settings.error());
    }
    if (auto done = install::uninstall(*settings); !done) {
        return vesk::unexpected(VeskError::invalid(done.error().message()));
    }
    return {};
}

}  // namespace vesk_ffi
