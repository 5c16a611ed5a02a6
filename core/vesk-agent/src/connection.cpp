#include "connection.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/agent/events.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/runtime/diag.hpp>

#include "session.hpp"
#include "text.hpp"

namespace vesk::agent {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using proto::AgentMessage;
using proto::ClientMessage;
using proto::ErrorCode;
using session::TlsStream;

namespace {

using Result = vesk::expected<void, ConnError>;

constexpr std::uint32_t VERSION = proto::PROTOCOL_VERSION;
constexpr std::size_t MAX_NAME_CHARACTERS = 64;

asio::awaitable<Result> send(TlsStream& stream, const AgentMessage& message) {
    const auto written = co_await proto::write_frame(stream, message);
    if (!written)
        co_return vesk::unexpected(ConnError::protocol(written.error()));
    co_return Result{};
}

// Tells the phone why it is refused and ends with `reason`; if even that write fails, the write's
// error is the end instead.
asio::awaitable<Result> refuse(TlsStream& stream, ErrorCode code, std::string_view message,
                               std::string_view reason) {
    const AgentMessage refusal = error(code, message);
    const auto sent = co_await send(stream, refusal);
    if (!sent)
        co_return sent;
    co_return vesk::unexpected(ConnError::refused(std::string(reason)));
}

asio::awaitable<Result> tls_handshake(TlsStream& stream,
                                      std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto done = co_await (stream.async_handshake(asio::ssl::stream_base::server,
                                                 asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::use_awaitable));
    if (done.index() == 1)
        co_return vesk::unexpected(ConnError::timeout("tls handshake"));
    const auto [failure] = std::get<0>(done);
    if (failure) {
        co_return vesk::unexpected(
            ConnError::tls_handshake(session::handshake_failure_text(stream, failure)));
    }
    co_return Result{};
}

// The hub counts the phone while its session runs. The count is given back however the session
// ends, also when the app's side fails mid-session: otherwise requests would never expire once
// the last real phone has gone.
class PhoneInSession {
  public:
    explicit PhoneInSession(claude::AgentHub* hub) : hub_(hub) {
        if (hub_)
            hub_->phone_connected();
    }
    PhoneInSession(const PhoneInSession&) = delete;
    PhoneInSession& operator=(const PhoneInSession&) = delete;
    ~PhoneInSession() { leave(); }

    void leave() {
        if (hub_)
            std::exchange(hub_, nullptr)->phone_disconnected();
    }

  private:
    claude::AgentHub* hub_;
};

asio::awaitable<Result> pair_phone(TlsStream& stream, const Shared& shared, const std::string& spki,
                                   const proto::Hello& hello) {
    const AgentMessage asking = AgentMessage::PairingRequired{};
    if (auto sent = co_await send(stream, asking); !sent)
        co_return sent;
    auto reply = co_await read_with_timeout(stream, "pairing token", shared.limits.pair_timeout);
    // A phone that is late or broken leaves the window open until it expires.
    if (!reply)
        co_return vesk::unexpected(std::move(reply).error());

    const auto* pair = reply->get_if<ClientMessage::Pair>();
    if (!pair) {
        shared.trust->close_pairing();
        shared.events->pairing_closed();
        co_return co_await refuse(stream, ErrorCode::bad_message, "expected pair",
                                  "unpaired device sent no token");
    }
    const auto checked = shared.trust->consume_token(pair->token);
    shared.events->pairing_closed();
    if (!checked) {
        const ErrorCode code = checked.error().kind() == session::PairingError::Kind::WrongToken
                                   ? ErrorCode::invalid_token
                                   : ErrorCode::pairing_closed;
        const std::string why = checked.error().message();
        co_return co_await refuse(stream, code, why, "pairing refused");
    }
    session::PairedDevice device{spki, sanitize_name(hello.device_name)};
    shared.trust->add_paired(device);
    shared.events->device_paired(std::move(device));
    const AgentMessage paired = AgentMessage::Paired{welcome(shared, VERSION)};
    co_return co_await send(stream, paired);
}

asio::awaitable<Result> run_connection(std::shared_ptr<TlsStream> stream,
                                       std::shared_ptr<const Shared> shared,
                                       std::chrono::steady_clock::time_point accepted) {
    const ServeLimits& limits = shared->limits;
    if (auto done = co_await tls_handshake(*stream, accepted + limits.handshake_timeout); !done) {
        co_return done;
    }
    std::optional<std::string> pin = session::peer_spki(*stream);
    if (!pin)
        co_return vesk::unexpected(ConnError::tls_handshake("no client certificate"));
    const std::string spki = std::move(*pin);

    auto first = co_await read_with_timeout(*stream, "hello", limits.hello_timeout);
    if (!first)
        co_return vesk::unexpected(std::move(first).error());
    const auto* hello = first->get_if<ClientMessage::Hello>();
    if (!hello) {
        co_return co_await refuse(*stream, ErrorCode::bad_message, "expected hello",
                                  "pair before hello");
    }
    // The phone's range must include the one version this agent speaks; an inverted range never
    // does.
    if (std::max(hello->min_protocol_version, VERSION) >
        std::min(hello->max_protocol_version, VERSION)) {
        co_return co_await refuse(*stream, ErrorCode::incompatible_version,
                                  "no common protocol version", "incompatible protocol version");
    }

    if (shared->trust->is_paired(spki)) {
        const AgentMessage welcomed = AgentMessage::Welcome{welcome(*shared, VERSION)};
        if (auto sent = co_await send(*stream, welcomed); !sent)
            co_return sent;
    } else if (auto paired = co_await pair_phone(*stream, *shared, spki, *hello); !paired) {
        co_return paired;
    }

    shared->events->device_connected(spki);
    PhoneInSession counted(shared->sources.hub.get());
    const Result ended = co_await run_session(stream, shared, spki);
    counted.leave();
    shared->events->device_disconnected(spki);
    co_return ended;
}

}  // namespace

asio::awaitable<void> handle_connection(std::string peer, transport::ByteStream socket,
                                        session::TlsConfig tls,
                                        std::shared_ptr<const Shared> shared,
                                        runtime::SemaphorePermit permit) {
    const auto accepted = std::chrono::steady_clock::now();
    auto stream = std::make_shared<TlsStream>(session::server_stream(std::move(socket), tls));
    const Result ended = co_await run_connection(stream, std::move(shared), accepted);
    if (!ended) {
        const std::string reason = ended.error().message();
        runtime::diag::info("vesk_agent", "connection ended", {{"peer", peer}, {"reason", reason}});
    }
    // No TLS closing exchange: the connection simply closes. The slot goes last.
    boost::system::error_code ignored;
    stream->lowest_layer().close(ignored);
    (void)permit;
}

asio::awaitable<vesk::expected<ClientMessage, ConnError>> read_with_timeout(
    TlsStream& stream, std::string_view what, std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto done = co_await (proto::read_frame<ClientMessage>(stream) ||
                          timer.async_wait(asio::use_awaitable));
    if (done.index() == 1)
        co_return vesk::unexpected(ConnError::timeout(std::string(what)));
    auto& read = std::get<0>(done);
    if (!read)
        co_return vesk::unexpected(ConnError::protocol(std::move(read).error()));
    co_return std::move(*read);
}

std::string sanitize_name(std::string_view device_name) {
    std::string kept;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < device_name.size() && count < MAX_NAME_CHARACTERS;) {
        const text::Character c = text::at(device_name, pos);
        if (!text::is_control(c.value)) {
            kept.append(device_name.substr(pos, c.length));
            ++count;
        }
        pos += c.length;
    }
    const std::string_view trimmed = text::trim(kept);
    return trimmed.empty() ? std::string("iPhone") : std::string(trimmed);
}

proto::Welcome welcome(const Shared& shared, std::uint32_t protocol_version) {
    const Sources& s = shared.sources;
    proto::Welcome w;
    w.protocol_version = protocol_version;
    w.encoding = proto::Encoding::json;
    w.capabilities.push_back({"system.metrics", 1});
    if (s.hub)
        w.capabilities.push_back({"agent.sessions", s.extras ? 2u : 1u});
    if (s.media)
        w.capabilities.push_back({"media", 1});
    if (s.extras) {
        w.capabilities.push_back({"widgets", 1});
        w.capabilities.push_back({"layout.remote", 1});
        w.capabilities.push_back({"layout.mirror", 2});
        w.capabilities.push_back({"input.remote", 1});
    }
    w.agent_name = shared.agent_name;
    w.app_version = shared.app_version;
    return w;
}

AgentMessage error(ErrorCode code, std::string_view message) {
    return AgentMessage::Error{{code, std::string(message)}};
}

}  // namespace vesk::agent
