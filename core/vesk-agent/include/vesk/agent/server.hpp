#pragma once

// The phone-facing server: it accepts phones within a fixed number of slots, and each accepted
// connection runs the handshake and then that phone's session.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vesk/agent/delivery_gate.hpp>
#include <vesk/expected.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/runtime/runtime.hpp>
#include <vesk/runtime/task.hpp>
#include <vesk/runtime/watch.hpp>
#include <vesk/session/identity.hpp>
#include <vesk/session/session_error.hpp>
#include <vesk/session/trust.hpp>
#include <vesk/transport/acceptor.hpp>

namespace vesk::agent {

class AgentEvents;
class ConnectedPhones;
class ConnectionSlots;
class MediaHub;
class ExtrasHub;
namespace claude {
class AgentHub;
}

struct ServeLimits {
    std::size_t max_connections = 16;
    // Each limit runs from the end of the previous step: accept, handshake, pairing_required.
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration hello_timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration pair_timeout = std::chrono::seconds(30);
    // Anyone on the network can hold slots without a certificate: a connection must start its TLS
    // handshake this soon after accept, and one address may hold only so many slots with an
    // unfinished handshake. When all slots are taken, the oldest unfinished one gives way.
    std::chrono::steady_clock::duration first_byte_timeout = std::chrono::seconds(2);
    std::size_t max_unfinished_per_address = 4;
    // A phone that does not take what is written to it loses its connection after this long.
    std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(10);
};

using MetricsReceiver = runtime::WatchReceiver<std::optional<proto::SystemMetrics>>;

// What feeds every phone's session. The hubs are optional: without one, its messages are not sent
// and the phone requests that need it are dropped.
struct Sources {
    MetricsReceiver metrics;
    std::shared_ptr<claude::AgentHub> hub;
    std::shared_ptr<MediaHub> media;
    std::shared_ptr<ExtrasHub> extras;
    // Counts every phone while its session runs, for the sampling threads.
    std::shared_ptr<ConnectedPhones> phones = nullptr;
};

// The state that every connection reads; fixed once the server runs.
struct Shared {
    std::string agent_name;
    std::string app_version;
    ServeLimits limits;
    std::shared_ptr<session::AgentTrust> trust;
    std::shared_ptr<AgentEvents> events;
    Sources sources;
    // Where history and prompt jobs run, off the worker threads.
    runtime::Runtime* runtime = nullptr;
    // What the phones ask of the computer's services goes through it.
    std::shared_ptr<DeliveryGate> gate;
};

// The running server. Stopping it (or dropping it) accepts no further phone, closes the road from
// its phones to the computer's services, waiting for the calls already on it (see DeliveryGate),
// and cuts every connection: once stop() has returned, none of its phones reaches the computer.
class AgentServer {
  public:
    AgentServer(runtime::Task accept_loop, std::uint16_t port, std::shared_ptr<DeliveryGate> gate,
                std::shared_ptr<ConnectionSlots> slots);
    AgentServer(AgentServer&&) noexcept;
    AgentServer& operator=(AgentServer&&) noexcept;
    ~AgentServer();

    std::uint16_t port() const { return port_; }
    void stop();

  private:
    runtime::Task accept_loop_;
    std::uint16_t port_;
    std::shared_ptr<DeliveryGate> gate_;
    std::shared_ptr<ConnectionSlots> slots_;
};

// Builds the TLS server configuration over the live trust store and starts the accept loop on
// `runtime`; does not wait for any connection.
vesk::expected<AgentServer, session::SessionError> serve(
    runtime::Runtime& runtime, std::shared_ptr<transport::Acceptor> acceptor,
    const session::Identity& identity, std::shared_ptr<session::AgentTrust> trust,
    std::string agent_name, std::string app_version, std::shared_ptr<AgentEvents> events,
    Sources sources, const ServeLimits& limits);

}  // namespace vesk::agent
