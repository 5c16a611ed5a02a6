#include "connection.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/agent/connected_phones.hpp>
#include <vesk/agent/events.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/runtime/diag.hpp>
#include <vesk/runtime/watch.hpp>
#include <vesk/util/utf8.hpp>

#include "frame_writer.hpp"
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
// How long a removed phone's session has to tell the phone, before its connection is shut down.
constexpr auto REMOVAL_GRACE = std::chrono::milliseconds(500);

// Tells the phone why it is refused and ends with `reason`; if even that write fails, the write's
// error is the end instead.
asio::awaitable<Result> refuse(FrameWriter& writer, ErrorCode code, std::string_view message,
                               std::string_view reason) {
    const AgentMessage refusal = error(code, message);
    const auto sent = co_await writer.write(refusal);
    if (!sent)
        co_return sent;
    co_return vesk::unexpected(ConnError::refused(std::string(reason)));
}

// Both limits run from accept. A connection that has not even begun its handshake is the first to
// give way to a new one (see ConnectionSlots), and is dropped sooner.
asio::awaitable<Result> tls_handshake(TlsStream& stream, Slot& slot, const ServeLimits& limits,
                                      std::chrono::steady_clock::time_point accepted) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer first_byte(
        executor, accepted + std::min(limits.first_byte_timeout, limits.handshake_timeout));
    auto heard = co_await (stream.lowest_layer().async_wait(asio::ip::tcp::socket::wait_read,
                                                            asio::as_tuple(asio::use_awaitable)) ||
                           first_byte.async_wait(asio::use_awaitable));
    if (heard.index() == 1)
        co_return vesk::unexpected(ConnError::timeout("tls handshake"));
    // A failed wait is left for the handshake to report.
    slot.heard();

    asio::steady_timer timer(executor, accepted + limits.handshake_timeout);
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

// The hub and the sampling threads count the phone while its session runs. The count is given
// back however the session ends, also when the app's side fails mid-session: otherwise requests
// would never expire once the last real phone has gone, nor would the sampling threads rest.
class PhoneInSession {
  public:
    explicit PhoneInSession(const Sources& sources)
        : hub_(sources.hub.get()), phones_(sources.phones.get()) {
        if (hub_)
            hub_->phone_connected();
        if (phones_)
            phones_->connected();
    }
    PhoneInSession(const PhoneInSession&) = delete;
    PhoneInSession& operator=(const PhoneInSession&) = delete;
    ~PhoneInSession() { leave(); }

    void leave() {
        if (hub_)
            std::exchange(hub_, nullptr)->phone_disconnected();
        if (phones_)
            std::exchange(phones_, nullptr)->disconnected();
    }

  private:
    claude::AgentHub* hub_;
    ConnectedPhones* phones_;
};

// Asks an unknown phone for the window's token and adds it to the paired devices; the caller
// tells it that it is paired.
asio::awaitable<Result> pair_phone(TlsStream& stream, FrameWriter& writer, const Shared& shared,
                                   const std::string& spki, const proto::Hello& hello) {
    const AgentMessage asking = AgentMessage::PairingRequired{};
    if (auto sent = co_await writer.write(asking); !sent)
        co_return sent;
    auto reply = co_await read_with_timeout(stream, "pairing token", shared.limits.pair_timeout);
    // A phone that is late or broken leaves the window open until it expires.
    if (!reply)
        co_return vesk::unexpected(std::move(reply).error());

    // A failed attempt counts against the phone's address and leaves the window open for others;
    // the app hears only of the attempt that closes it.
    const std::string address = session::peer_address(stream);
    const auto* pair = reply->get_if<ClientMessage::Pair>();
    if (!pair) {
        if (shared.trust->count_failed_attempt(address))
            shared.events->pairing_closed();
        co_return co_await refuse(writer, ErrorCode::bad_message, "expected pair",
                                  "unpaired device sent no token");
    }
    const session::PairingAttempt attempt = shared.trust->consume_token(address, pair->token);
    if (attempt.closed_window)
        shared.events->pairing_closed();
    if (const auto& checked = attempt.result; !checked) {
        const ErrorCode code = checked.error().kind() == session::PairingError::Kind::WrongToken
                                   ? ErrorCode::invalid_token
                                   : ErrorCode::pairing_closed;
        const std::string why = checked.error().message();
        co_return co_await refuse(writer, code, why, "pairing refused");
    }
    session::PairedDevice device{spki, sanitize_name(hello.device_name)};
    shared.trust->add_paired(device);
    shared.events->device_paired(std::move(device));
    co_return Result{};
}

asio::awaitable<Result> run_connection(std::shared_ptr<TlsStream> stream,
                                       std::shared_ptr<const Shared> shared, Slot& slot,
                                       std::chrono::steady_clock::time_point accepted) {
    const ServeLimits& limits = shared->limits;
    if (auto done = co_await tls_handshake(*stream, slot, limits, accepted); !done)
        co_return done;
    std::optional<std::string> pin = session::peer_spki(*stream);
    if (!pin)
        co_return vesk::unexpected(ConnError::tls_handshake("no client certificate"));
    const std::string spki = std::move(*pin);
    // Watched before anything asks whether the phone is paired, so that no removal goes unseen.
    // The session hears of a removal at once and tells the phone; should it be unable to (stuck
    // in a write that the phone does not take, say), the connection is shut down a moment later.
    runtime::Watch<bool> removed(false);
    const auto executor = co_await asio::this_coro::executor;
    const session::AgentTrust::RemovalWatch watch =
        shared->trust->watch_removal(spki, [&removed, executor, cutoff = slot.cutoff()] {
            removed.send(true);
            auto grace = std::make_shared<asio::steady_timer>(executor, REMOVAL_GRACE);
            grace->async_wait([grace, cutoff](const boost::system::error_code&) {
                cutoff->cut(ConnError::refused("device revoked"));
            });
        });
    FrameWriter writer(executor, stream, slot.cutoff(), limits.write_timeout);

    auto first = co_await read_with_timeout(*stream, "hello", limits.hello_timeout);
    if (!first)
        co_return vesk::unexpected(std::move(first).error());
    const auto* hello = first->get_if<ClientMessage::Hello>();
    if (!hello) {
        co_return co_await refuse(writer, ErrorCode::bad_message, "expected hello",
                                  "pair before hello");
    }
    // The phone's range must include the one version this agent speaks; an inverted range never
    // does.
    if (std::max(hello->min_protocol_version, VERSION) >
        std::min(hello->max_protocol_version, VERSION)) {
        co_return co_await refuse(writer, ErrorCode::incompatible_version,
                                  "no common protocol version", "incompatible protocol version");
    }

    const bool known = shared->trust->is_paired(spki);
    if (!known) {
        if (auto paired = co_await pair_phone(*stream, writer, *shared, spki, *hello); !paired)
            co_return paired;
    }
    // Settled before the phone hears it is welcome: a phone that counts itself connected must not
    // be the one to give way to the next connection.
    slot.settled();
    const proto::Welcome greeting = welcome(*shared, VERSION);
    const AgentMessage welcomed = known ? AgentMessage(AgentMessage::Welcome{greeting})
                                        : AgentMessage(AgentMessage::Paired{greeting});
    if (auto sent = co_await writer.write(welcomed); !sent)
        co_return sent;

    shared->events->device_connected(spki);
    PhoneInSession counted(shared->sources);
    const Result ended = co_await run_session(stream, writer, shared, spki, removed.subscribe());
    counted.leave();
    shared->events->device_disconnected(spki);
    co_return ended;
}

}  // namespace

asio::awaitable<void> handle_connection(std::string peer, transport::ByteStream socket,
                                        session::TlsConfig tls,
                                        std::shared_ptr<const Shared> shared, Slot slot) {
    const auto accepted = std::chrono::steady_clock::now();
    auto stream = std::make_shared<TlsStream>(session::server_stream(std::move(socket), tls));
    Result ended = co_await run_connection(stream, std::move(shared), slot, accepted);
    slot.cutoff()->detach();
    // A connection cut from outside ends for why it was cut, not for the failure that the cut
    // caused (nor as a clean end, which is how a shut-down stream reads).
    if (auto cut = slot.cutoff()->reason())
        ended = vesk::unexpected(std::move(*cut));
    if (!ended) {
        const std::string reason = ended.error().message();
        runtime::diag::info("vesk_agent", "connection ended", {{"peer", peer}, {"reason", reason}});
    }
    // No TLS closing exchange: the connection simply closes. The slot goes last.
    boost::system::error_code ignored;
    stream->lowest_layer().close(ignored);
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
        const util::Utf8Char c = util::utf8_char_at(device_name, pos);
        if (!text::is_control(c.value)) {
            kept.append(device_name.substr(pos, c.length));
            ++count;
        }
        pos += c.length;
    }
    const std::string_view trimmed = util::trim_white_space(kept);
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
