#include "vesk_agent.hpp"

#include <filesystem>

#include <vesk/agent/claude/hub.hpp>
#include <vesk/agent/claude/install.hpp>
#include <vesk/hook/interface.hpp>
#include <vesk/proto/codec.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/proto/qr.hpp>
#include <vesk/transport/lan_acceptor.hpp>
#include <vesk/transport/lan_addresses.hpp>

#include "convert.hpp"
#include "core_runtime.hpp"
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

namespace {

namespace asio = boost::asio;

constexpr auto METRICS_INTERVAL = std::chrono::seconds(1);
constexpr auto SESSION_TICK = std::chrono::seconds(5);
// Phones reach the agent on every IPv4 interface. The project's own tests build the core with
// VESK_FFI_LOOPBACK_ONLY: no test listens beyond 127.0.0.1.
#ifdef VESK_FFI_LOOPBACK_ONLY
const auto PHONE_LISTEN_ADDRESS = asio::ip::address(asio::ip::address_v4::loopback());
#else
const auto PHONE_LISTEN_ADDRESS = asio::ip::address(asio::ip::address_v4::any());
#endif
const vesk::agent::ServeLimits SERVE_LIMITS{16,
                                            std::chrono::seconds(10),
                                            std::chrono::seconds(10),
                                            std::chrono::seconds(30),
                                            std::chrono::seconds(2),
                                            4,
                                            std::chrono::seconds(10)};

// Waits until a stopped sampling thread is back in the pool. A worker thread of the runtime cannot
// wait (block_on refuses), nor can anyone once the runtime was halted at exit: the thread then
// ends by itself a moment later, unwaited.
void join(vesk::runtime::Runtime& runtime, vesk::agent::SamplerThread& thread) noexcept {
    try {
        (void)runtime.block_on(thread.wait());
    } catch (const std::exception&) {
    }
}

}  // namespace

vesk::expected<std::uint16_t, VeskError> VeskAgent::start(std::uint16_t port) {
    const std::lock_guard lock(running_mutex_);
    if (running_)
        return running_->server.port();
    vesk::runtime::Runtime& runtime = CORE_RUNTIME.get();

    // Everything below is released by its destructor when a later step fails, so a failed start
    // leaves nothing running, the session tick included.
    auto acceptor =
        vesk::transport::LanAcceptor::bind(runtime.executor(), PHONE_LISTEN_ADDRESS, port);
    if (!acceptor)
        return vesk::unexpected(VeskError::network(acceptor.error().message()));
    const auto home = home_folder();
    auto hub = std::make_shared<vesk::agent::claude::AgentHub>(
        home ? std::optional(*home / ".claude" / "sessions") : std::nullopt);
    if (!home)
        return vesk::unexpected(VeskError::home_not_set());

    auto hook_server =
        runtime.block_on(vesk::agent::claude::server::start(hub, *home / vesk::hook::ADDRESS_FILE));
    if (!hook_server)
        return vesk::unexpected(VeskError::network(hook_server.error().message()));
    // Sessions appear and disappear with Claude Code's session files even when no hook fires.
    vesk::runtime::AbortOnDrop ticker(
        runtime.spawn(vesk::agent::claude::AgentHub::tick_sessions(hub, SESSION_TICK)));

    // Both sampling threads measure only while a phone is connected.
    auto phones = std::make_shared<vesk::agent::ConnectedPhones>();
    // Started this late so that only the server can fail after it, and a failed start waits for
    // its thread as a stop does.
    auto metrics = vesk::agent::spawn_system_sampler(runtime, METRICS_INTERVAL, phones);
    auto server = vesk::agent::serve(
        runtime, std::move(*acceptor), identity_, trust_, agent_name_, app_version_, events_,
        {metrics.receiver, hub, media_, extras_, phones}, SERVE_LIMITS);
    if (!server) {
        join(runtime, metrics.thread);
        return vesk::unexpected(VeskError::invalid(server.error().message()));
    }
    auto sampler = vesk::agent::spawn_extra_sampler(runtime, extras_, {.phones = phones});

    const std::uint16_t bound = server->port();
    running_.emplace(Running{std::move(*hook_server), std::move(*server), std::move(metrics.thread),
                             std::move(sampler), std::move(ticker)});
    return bound;
}

void VeskAgent::stop() {
    std::optional<Running> running;
    {
        const std::lock_guard lock(running_mutex_);
        running.swap(running_);
    }
    if (running)
        running->end();
}

VeskAgent::~VeskAgent() {
    stop();
}

void VeskAgent::Running::end() {
    server.stop();
    metrics.stop();
    ticker = {};
    sampler.stop();
    vesk::runtime::Runtime& runtime = CORE_RUNTIME.get();
    join(runtime, metrics);
    join(runtime, sampler);
}

vesk::expected<std::string, VeskError> VeskAgent::open_pairing(const std::string& instance) {
    std::uint16_t port = 0;
    {
        const std::lock_guard lock(running_mutex_);
        if (!running_)
            return vesk::unexpected(VeskError::agent_not_running());
        port = running_->server.port();
    }
    const std::string token = trust_->open_pairing(PAIRING_TTL);
    const vesk::proto::QrPayload payload{vesk::proto::QrPayload::VERSION,  instance, identity_.spki,
                                         vesk::transport::lan_addresses(), port,     token};
    return payload.to_json();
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

// The phone's open connection, if any, is shut down inside the removal itself.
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
    // A member given twice keeps its last value, as any JSON reader on the phone would.
    vesk::proto::codec::collapse_duplicates(*value);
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
