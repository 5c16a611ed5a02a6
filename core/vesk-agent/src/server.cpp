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
    auto tls = session::server_config(identity, trust);
    if (!tls)
        return vesk::unexpected(std::move(tls).error());
    const std::uint16_t port = acceptor->local_port();
    auto slots = ConnectionSlots::create(limits.max_connections, limits.max_unfinished_per_address);
    auto shared = std::make_shared<const Shared>(
        Shared{std::move(agent_name), std::move(app_version), limits, std::move(trust),
               std::move(events), std::move(sources), &runtime});
    runtime::Task task = runtime.spawn(accept_loop(runtime, std::move(acceptor), std::move(slots),
                                                   std::move(*tls), std::move(shared)));
    return AgentServer(std::move(task), port);
}

}  // namespace vesk::agent
