#pragma once

// The phone's end of the protocol. `connect` reaches the computer, checks its pin in the TLS
// handshake, says hello, pairs when asked and hands back an established session: a reader that
// yields the agent's messages and a writer that sends the phone's. Reconnecting and queueing are
// the caller's.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <vesk/client/client_error.hpp>
#include <vesk/expected.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/session/identity.hpp>
#include <vesk/transport/connector.hpp>

namespace vesk::client {

namespace detail {
struct Connection;
}

// The reading half. One reader at a time.
class SessionReader {
  public:
    // The next frame, without a time limit.
    boost::asio::awaitable<vesk::expected<proto::AgentMessage, proto::ProtoError>> read();

  private:
    friend struct Session;
    explicit SessionReader(std::shared_ptr<detail::Connection> c) : connection_(std::move(c)) {}
    std::shared_ptr<detail::Connection> connection_;
};

// The writing half. Callers serialise their sends, so that frames never interleave.
class SessionWriter {
  public:
    boost::asio::awaitable<vesk::expected<void, ClientError>> send(proto::ClientMessage message);
    // `approval_decision`; the answers member is left out when there are none.
    boost::asio::awaitable<vesk::expected<void, ClientError>> send_decision(
        std::string id, proto::Decision decision, std::optional<proto::Answers> answers);
    boost::asio::awaitable<vesk::expected<void, ClientError>> decide(std::string id,
                                                                     proto::Decision decision);

  private:
    friend struct Session;
    explicit SessionWriter(std::shared_ptr<detail::Connection> c) : connection_(std::move(c)) {}
    std::shared_ptr<detail::Connection> connection_;
};

// What the phone offers and waits for during the handshake.
inline constexpr auto REPLY_TIMEOUT = std::chrono::seconds(10);

struct ConnectOptions {
    // Tried in order; the first that accepts a TCP connection is used, and only it.
    std::vector<transport::Target> addresses;
    session::Identity identity;
    // The computer's pin, as the pairing code gave it.
    std::string spki;
    std::string device_name;
    std::string app_version;
    // Sent only when the agent asks for pairing.
    std::optional<std::string> token;
    // The limit on the TLS handshake and on each reply the handshake waits for.
    std::chrono::steady_clock::duration reply_timeout = REPLY_TIMEOUT;
};

struct Established;

// An established connection; it closes when both halves are gone.
struct Session {
    SessionReader reader;
    SessionWriter writer;

    static boost::asio::awaitable<vesk::expected<Established, ClientError>> connect(
        const transport::Connector& connector, ConnectOptions options);

  private:
    explicit Session(std::shared_ptr<detail::Connection> c) : reader(c), writer(c) {}
};

struct Established {
    Session session;
    proto::Welcome welcome;
    // True only when this very connection paired the phone.
    bool newly_paired = false;
};

// The next message within `limit`.
boost::asio::awaitable<vesk::expected<proto::AgentMessage, ClientError>> read_reply(
    SessionReader& reader, std::chrono::steady_clock::duration limit = REPLY_TIMEOUT);

// The debug forms name the type and nothing about the stream, the keys or the peer.
std::ostream& operator<<(std::ostream& out, const Session&);
std::ostream& operator<<(std::ostream& out, const SessionReader&);
std::ostream& operator<<(std::ostream& out, const SessionWriter&);

}  // namespace vesk::client
