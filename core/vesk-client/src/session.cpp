/*
 * Opens a connection step by step: TLS configuration, first reachable address, timed TLS
 * handshake, hello, and a pairing exchange if the agent asks for one. Both halves of the resulting
 * session hold the same Connection through a shared pointer, and their frames pass through its
 * strand. Failures travel as return values, with lower-level errors converted to ClientError on
 * the way up. Sends carry no time limit of their own, while the handshake and each awaited reply
 * race against a timer.
 */
#include <vesk/client/session.hpp>

#include <ostream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/runtime/run_on.hpp>
#include <vesk/session/tls_stream.hpp>

namespace vesk::client {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using proto::AgentMessage;
using proto::ClientMessage;

namespace detail {

// The TLS stream that both halves share. Asio's TLS stream must see all of its operations on one
// strand, so every read and write runs there, whichever task asks for it.
struct Connection {
    // The strand takes its executor from s before s is moved into stream. This relies on strand
    // being declared first, because members are initialised in declaration order.
    explicit Connection(session::TlsStream s)
        : strand(asio::make_strand(s.get_executor())), stream(std::move(s)) {}

    asio::strand<asio::any_io_executor> strand;
    session::TlsStream stream;
};

}  // namespace detail

namespace {

using Sent = vesk::expected<void, ClientError>;

// Takes the shared pointer by value so that the coroutine frame keeps the connection alive while
// it is suspended, even if the reader is destroyed meanwhile.
asio::awaitable<vesk::expected<AgentMessage, proto::ProtoError>> read_on(
    std::shared_ptr<detail::Connection> c) {
    co_return co_await proto::read_frame<AgentMessage>(c->stream);
}

// Owns both the connection and the message for the whole write, since write_frame may suspend
// while it still needs them.
asio::awaitable<vesk::expected<void, proto::ProtoError>> write_on(
    std::shared_ptr<detail::Connection> c, ClientMessage message) {
    co_return co_await proto::write_frame(c->stream, message);
}

// Runs before a Connection exists, so no reader or writer can use the stream yet and no strand is
// needed.
asio::awaitable<vesk::expected<void, ClientError>> handshake(
    session::TlsStream& stream, std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The first operand to succeed wins and the other is cancelled. as_tuple delivers a handshake
    // error as an ordinary result; as an exception it would not count as a success, and the race
    // would go on until the timer fired.
    auto done = co_await (stream.async_handshake(asio::ssl::stream_base::client,
                                                 asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::use_awaitable));
    // The index follows the operand order: 0 is the handshake, 1 is the timer.
    if (done.index() == 1)
        co_return vesk::unexpected(ClientError::timeout());
    const auto [failure] = std::get<0>(done);
    if (failure) {
        co_return vesk::unexpected(
            ClientError::tls(session::handshake_failure_text(stream, failure)));
    }
    co_return vesk::expected<void, ClientError>{};
}

}  // namespace

// Passes the protocol error on unconverted; read_reply is where it becomes a ClientError. A
// pending read gives up the strand while it waits for bytes, so a send can proceed in the
// meantime.
asio::awaitable<vesk::expected<AgentMessage, proto::ProtoError>> SessionReader::read() {
    // Named before it is awaited: GCC 12 mishandles temporaries that live across a suspension.
    auto on_strand = runtime::run_on(connection_->strand, read_on(connection_));
    co_return co_await std::move(on_strand);
}

asio::awaitable<Sent> SessionWriter::send(ClientMessage message) {
    auto on_strand =
        runtime::run_on(connection_->strand, write_on(connection_, std::move(message)));
    const auto written = co_await std::move(on_strand);
    // A failed write is reported as kind protocol, even when the cause is a dropped connection.
    if (!written)
        co_return vesk::unexpected(ClientError::protocol(written.error()));
    co_return Sent{};
}

asio::awaitable<Sent> SessionWriter::send_decision(std::string id, proto::Decision decision,
                                                   std::optional<proto::Answers> answers) {
    ClientMessage message =
        ClientMessage::ApprovalDecision{std::move(id), decision, std::move(answers)};
    co_return co_await send(std::move(message));
}

asio::awaitable<Sent> SessionWriter::decide(std::string id, proto::Decision decision) {
    co_return co_await send_decision(std::move(id), decision, std::nullopt);
}

// Both outcomes of read() are plain values, so a protocol error ends the race at once instead of
// waiting for the timer. The type of the message is left for the caller to check. The reader is
// held by reference and must outlive the call.
asio::awaitable<vesk::expected<AgentMessage, ClientError>> read_reply(
    SessionReader& reader, std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto done = co_await (reader.read() || timer.async_wait(asio::use_awaitable));
    if (done.index() == 1)
        co_return vesk::unexpected(ClientError::timeout());
    auto& read = std::get<0>(done);
    if (!read)
        co_return vesk::unexpected(ClientError::protocol(read.error()));
    co_return std::move(*read);
}

// The connector is held by reference and must live until this coroutine finishes. The options are
// taken by value because their strings are moved into the messages.
asio::awaitable<vesk::expected<Established, ClientError>> Session::connect(
    const transport::Connector& connector, ConnectOptions options) {
    // Built before any address is tried, so an unusable identity or pin fails without touching the
    // network.
    auto config = session::client_config(options.identity, options.spki);
    if (!config)
        co_return vesk::unexpected(ClientError::session(config.error()));

    // Stands as the result when the address list is empty. Otherwise each failed address
    // overwrites it, so with two refusing addresses the caller sees the second one's text.
    ClientError last = ClientError::unreachable("no address");
    std::optional<transport::ByteStream> socket;
    for (const transport::Target& target : options.addresses) {
        auto connected = co_await connector.connect(target);
        if (connected) {
            socket.emplace(std::move(*connected));
            break;
        }
        last = ClientError::unreachable(connected.error().message());
    }
    if (!socket)
        co_return vesk::unexpected(std::move(last));

    // A TLS failure ends the attempt: a computer that answers with the wrong key is not retried
    // on its other addresses.
    auto stream = session::client_stream(std::move(*socket), *config);
    if (auto shaken = co_await handshake(stream, options.reply_timeout); !shaken) {
        co_return vesk::unexpected(std::move(shaken).error());
    }
    // From here the two halves own the stream. Every early return below destroys session, which
    // releases the connection.
    Session session(std::make_shared<detail::Connection>(std::move(stream)));

    // Minimum and maximum are the same constant, so exactly one protocol version is offered. The
    // capabilities list is empty.
    proto::Hello hello{proto::PROTOCOL_VERSION,        proto::PROTOCOL_VERSION,
                       {proto::Encoding::json},        {},
                       std::move(options.device_name), std::move(options.app_version)};
    ClientMessage greeting = ClientMessage::Hello{std::move(hello)};
    if (auto sent = co_await session.writer.send(std::move(greeting)); !sent) {
        co_return vesk::unexpected(std::move(sent).error());
    }
    // Each wait gets the full limit again. With the default of 10 seconds, a connection that pairs
    // may spend up to 30 seconds waiting: TLS, the reply to hello and the reply to pair.
    auto reply = co_await read_reply(session.reader, options.reply_timeout);
    if (!reply)
        co_return vesk::unexpected(std::move(reply).error());

    if (auto* welcome = reply->get_if<AgentMessage::Welcome>()) {
        co_return Established{std::move(session), std::move(*welcome), false};
    }
    if (auto* error = reply->get_if<AgentMessage::Error>()) {
        // This code gets its own kind so that callers can tell it apart; the agent's text is
        // dropped.
        if (error->code == proto::ErrorCode::not_paired) {
            co_return vesk::unexpected(ClientError::not_paired());
        }
        co_return vesk::unexpected(ClientError::refused(error->message));
    }
    if (!reply->is<AgentMessage::PairingRequired>()) {
        co_return vesk::unexpected(ClientError::unexpected_reply());
    }
    // The agent wants pairing but there is no token to offer, so nothing more is sent and the
    // result matches an explicit not_paired.
    if (!options.token)
        co_return vesk::unexpected(ClientError::not_paired());

    ClientMessage pair = ClientMessage::Pair{std::move(*options.token)};
    if (auto sent = co_await session.writer.send(std::move(pair)); !sent) {
        co_return vesk::unexpected(std::move(sent).error());
    }
    auto paired = co_await read_reply(session.reader, options.reply_timeout);
    if (!paired)
        co_return vesk::unexpected(std::move(paired).error());
    // After pair only Paired counts as success; a Welcome at this point falls through to
    // unexpected_reply.
    if (auto* welcome = paired->get_if<AgentMessage::Paired>()) {
        co_return Established{std::move(session), std::move(*welcome), true};
    }
    // Unlike after hello, not_paired is not singled out here, so the agent's own text reaches the
    // user as a refusal.
    if (auto* error = paired->get_if<AgentMessage::Error>()) {
        co_return vesk::unexpected(ClientError::refused(error->message));
    }
    co_return vesk::unexpected(ClientError::unexpected_reply());
}

std::ostream& operator<<(std::ostream& out, const Session&) {
    return out << "Session";
}
std::ostream& operator<<(std::ostream& out, const SessionReader&) {
    return out << "SessionReader";
}
std::ostream& operator<<(std::ostream& out, const SessionWriter&) {
    return out << "SessionWriter";
}

}  // namespace vesk::client
