#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <vesk/expected.hpp>
#include <vesk/session/identity.hpp>
#include <vesk/session/session_error.hpp>
#include <vesk/session/trust.hpp>

// Declared here so that users of the configurations need not pull in Asio's SSL and OpenSSL's
// headers; whoever builds a stream includes <vesk/session/tls_stream.hpp>.
namespace boost::asio::ssl {
class context;
}
struct ssl_st;

namespace vesk::session {

// A TLS 1.3-only configuration with its pinned-key verifier, shared by every connection that
// uses it. Not to be changed once built; connections only read it.
using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;

// The name the phone asks for whatever address it dials; nothing checks it, the pin decides.
std::string_view server_name();

// The phone's configuration: presents the phone's identity and accepts exactly the agent whose
// pin is `agent_spki` (compared case-insensitively; any other length never matches).
vesk::expected<TlsConfig, SessionError> client_config(const Identity& identity,
                                                      std::string_view agent_spki);

// The agent's configuration: demands a certificate from every phone and accepts a paired pin,
// or any phone while a pairing window is open, asking `trust` afresh at every handshake.
// Sessions are never resumed, so a revoked phone cannot skip that check.
vesk::expected<TlsConfig, SessionError> server_config(const Identity& identity,
                                                      std::shared_ptr<AgentTrust> trust);

// The peer's pin after a completed handshake on `connection` (a stream's native_handle()); none
// when the peer presented no certificate.
std::optional<std::string> peer_spki(const ssl_st* connection);

// The address (without port) that the phone on the agent's end of `connection` connects from:
// the key under which the pairing window counts its failed attempts. Empty when the peer had
// already gone when the stream was made; such connections share that one key.
std::string peer_address(const ssl_st* connection);

// The display text of a failed handshake on `connection`: the verifier's own refusal (for
// example "agent key does not match the paired key") when it refused the peer, otherwise the
// TLS implementation's error. The refusal never crosses the wire; only this side can name it.
std::string handshake_failure_text(const ssl_st* connection,
                                   const boost::system::error_code& error);

}  // namespace vesk::session
