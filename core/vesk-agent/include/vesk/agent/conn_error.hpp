#pragma once

#include <cstdint>
#include <string>

#include <vesk/proto/error.hpp>

namespace vesk::agent {

// Why a phone connection ended.
class ConnError {
  public:
    enum class Kind : std::uint8_t { tls_handshake, timeout, protocol, refused };

    // The TLS layer's error text, or "no client certificate".
    static ConnError tls_handshake(std::string text);
    // What was awaited: "tls handshake", "hello", "pairing token" or "the phone to read".
    static ConnError timeout(std::string what);
    static ConnError protocol(proto::ProtoError error);
    // A fixed reason, such as "pairing refused" or "device revoked".
    static ConnError refused(std::string reason);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // "tls handshake failed: {}", "timed out waiting for {}", "protocol: {}", "refused: {}".
    std::string message() const;

    friend bool operator==(const ConnError&, const ConnError&) = default;

  private:
    ConnError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    // The inner text; for protocol, the ProtoError's display text.
    std::string text_;
};

}  // namespace vesk::agent
