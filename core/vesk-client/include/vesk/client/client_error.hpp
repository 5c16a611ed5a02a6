#pragma once

#include <cstdint>
#include <string>

#include <vesk/proto/error.hpp>
#include <vesk/session/session_error.hpp>

namespace vesk::client {

// Every failure of the phone side. Callers show message() and tell not_paired apart.
class ClientError {
  public:
    enum class Kind : std::uint8_t {
        unreachable,
        tls,
        timeout,
        refused,
        not_paired,
        protocol,
        session,
        unexpected_reply,
    };

    static ClientError unreachable(std::string text);
    static ClientError tls(std::string text);
    static ClientError timeout();
    // The message of the agent's `error`.
    static ClientError refused(std::string message);
    static ClientError not_paired();
    static ClientError protocol(const proto::ProtoError& error);
    static ClientError session(const session::SessionError& error);
    static ClientError unexpected_reply();

    Kind kind() const { return kind_; }

    // "could not reach the Mac: {}", "secure connection failed: {}", "timed out",
    // "the Mac refused: {}", "this iPhone is not paired with the Mac", "protocol: {}",
    // "session: {}", "unexpected reply from the Mac".
    std::string message() const;

    friend bool operator==(const ClientError&, const ClientError&) = default;

  private:
    ClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;  // the carried text, or the carried error's display text
};

}  // namespace vesk::client
