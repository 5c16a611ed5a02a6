/*
 * Accepts connections and starts a task for each one that is given a slot. serve() prepares the
 * TLS configuration, the slots, the delivery gate and the state the connections share, then spawns
 * accept_loop. The AgentServer it returns holds the same gate and slots as the loop and its
 * connections, which is how stop() reaches sessions already running. Destroying the server or
 * assigning another to it stops it too.
 */
#include <vesk/agent/server.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/runtime/diag.hpp>
#include <vesk/session/tls.hpp>

#include "connection.hpp"
#include "connection_slots.hpp"

namespace vesk::agent {

namespace asio = boost::asio;

namespace {

// A failing accept (out of descriptors, say) is retried after this pause, never in a busy loop.
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(200);

// The shared pointers and the TLS configuration are taken by value, so the coroutine's frame keeps
// them alive while it is suspended; `runtime` is a reference and must outlive the loop.
asio::awaitable<void> accept_loop(runtime::Runtime& runtime,
                                  std::shared_ptr<transport::Acceptor> acceptor,
                                  std::shared_ptr<ConnectionSlots> slots, session::TlsConfig tls,
                                  std::shared_ptr<const Shared> shared) {
    for (;;) {
        auto accepted = co_await acceptor->accept();
        if (!accepted) {
            const std::string failure = accepted.error().message();
            runtime::diag::warn("vesk_agent", "accept failed", {{"error", failure}});
            asio::steady_timer pause(co_await asio::this_coro::executor, ACCEPT_RETRY);
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        auto admission = slots->admit(accepted->peer, accepted->stream.native_handle());
        // The server stopped while this connection came in.
        if (admission.closed)
            co_return;
        // Concerns another peer, not this one: whether the new connection goes on is decided by
        // the slot below.
        if (admission.displaced) {
            runtime::diag::warn("vesk_agent", "connection limit reached",
                                {{"peer", *admission.displaced}});
        }
        if (!admission.slot) {
            // Not queued: the connection closes at once, before any TLS byte.
            runtime::diag::warn("vesk_agent", "connection limit reached",
                                {{"peer", accepted->peer}});
            continue;
        }
        // The slot moves into the connection's task along with the stream, while `tls` and
        // `shared` stay here for the next accept.
        runtime.spawn(handle_connection(std::move(accepted->peer), std::move(accepted->stream), tls,
                                        shared, std::move(*admission.slot)));
    }
}

}  // namespace

vesk::expected<AgentServer, session::SessionError> serve(
    runtime::Runtime& runtime, std::shared_ptr<transport::Acceptor> acceptor,
    const session::Identity& identity, std::shared_ptr<session::AgentTrust> trust,
    std::string agent_name, std::string app_version, std::shared_ptr<AgentEvents> events,
    Sources sources, const ServeLimits& limits) {
    // Made before anything is spawned, so a failure here leaves nothing to undo.
    auto tls = session::server_config(identity, trust);
    if (!tls)
        return vesk::unexpected(std::move(tls).error());
    // Read now, because the acceptor is moved into the loop below.
    const std::uint16_t port = acceptor->local_port();
    auto slots = ConnectionSlots::create(limits.max_connections, limits.max_unfinished_per_address);
    auto gate = std::make_shared<DeliveryGate>();
    auto shared = std::make_shared<const Shared>(
        Shared{std::move(agent_name), std::move(app_version), limits, std::move(trust),
               std::move(events), std::move(sources), &runtime, gate});
    runtime::Task task = runtime.spawn(
        accept_loop(runtime, std::move(acceptor), slots, std::move(*tls), std::move(shared)));
    return AgentServer(std::move(task), port, std::move(gate), std::move(slots));
}

AgentServer::AgentServer(runtime::Task accept_loop, std::uint16_t port,
                         std::shared_ptr<DeliveryGate> gate, std::shared_ptr<ConnectionSlots> slots)
    : accept_loop_(std::move(accept_loop)),
      port_(port),
      gate_(std::move(gate)),
      slots_(std::move(slots)) {}

AgentServer::AgentServer(AgentServer&&) noexcept = default;

AgentServer& AgentServer::operator=(AgentServer&& other) noexcept {
    if (this != &other) {
        // Must precede the moves: once the members are replaced, the old gate and slots can no
        // longer be closed from here.
        stop();
        accept_loop_ = std::move(other.accept_loop_);
        port_ = other.port_;
        gate_ = std::move(other.gate_);
        slots_ = std::move(other.slots_);
    }
    return *this;
}

AgentServer::~AgentServer() {
    stop();
}

void AgentServer::stop() {
    accept_loop_.abort();
    // The gate first: a session that goes on for a moment after its cut then reaches nothing.
    if (gate_)
        gate_->close();
    // Null, like the gate, in a moved-from server, whose destructor still comes through here.
    if (slots_)
        slots_->close(ConnError::refused("agent stopped"));
}

}  // namespace vesk::agent
