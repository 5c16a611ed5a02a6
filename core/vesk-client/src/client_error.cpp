/*
 * Turns each failure of the phone side into one value made of a kind and an optional text, and
 * renders that value as the line shown to the user. The factories store just the variable part,
 * and message() adds the fixed wording around it, so text_ stays free of prefixes.
 */
#include <vesk/client/client_error.hpp>

namespace vesk::client {

ClientError ClientError::unreachable(std::string text) {
    return ClientError(Kind::unreachable, std::move(text));
}
ClientError ClientError::tls(std::string text) {
    return ClientError(Kind::tls, std::move(text));
}
ClientError ClientError::timeout() {
    return ClientError(Kind::timeout, {});
}
ClientError ClientError::refused(std::string message) {
    return ClientError(Kind::refused, std::move(message));
}
ClientError ClientError::not_paired() {
    return ClientError(Kind::not_paired, {});
}
ClientError ClientError::protocol(const proto::ProtoError& error) {
    // The protocol error is reduced to its display text here. Two protocol failures therefore
    // compare equal when their texts match, and the original error cannot be recovered from the
    // result.
    return ClientError(Kind::protocol, error.message());
}
ClientError ClientError::session(const session::SessionError& error) {
    return ClientError(Kind::session, error.message());
}
ClientError ClientError::unexpected_reply() {
    return ClientError(Kind::unexpected_reply, {});
}

std::string ClientError::message() const {
    switch (kind_) {
        case Kind::unreachable:
            return "could not reach the Mac: " + text_;
        case Kind::tls:
            return "secure connection failed: " + text_;
        case Kind::timeout:
            return "timed out";
        case Kind::refused:
            return "the Mac refused: " + text_;
        case Kind::not_paired:
            return "this iPhone is not paired with the Mac";
        case Kind::protocol:
            return "protocol: " + text_;
        case Kind::session:
            return "session: " + text_;
        case Kind::unexpected_reply:
            return "unexpected reply from the Mac";
    }
    // Reached only when kind_ holds no named enumerator, since each of the eight returns above.
    return {};
}

}  // namespace vesk::client
