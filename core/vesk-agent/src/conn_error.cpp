/*
 * Each factory pairs a kind with the variable part of the text, and message() puts that kind's
 * fixed prefix before it: timeout("hello") reads "timed out waiting for hello".
 */
#include <vesk/agent/conn_error.hpp>

namespace vesk::agent {

ConnError ConnError::tls_handshake(std::string text) {
    return ConnError(Kind::tls_handshake, std::move(text));
}

ConnError ConnError::timeout(std::string what) {
    return ConnError(Kind::timeout, std::move(what));
}

// Only the error's text goes into the result, not the ProtoError itself.
ConnError ConnError::protocol(proto::ProtoError error) {
    return ConnError(Kind::protocol, error.message());
}

ConnError ConnError::refused(std::string reason) {
    return ConnError(Kind::refused, std::move(reason));
}

std::string ConnError::message() const {
    switch (kind_) {
        case Kind::tls_handshake:
            return "tls handshake failed: " + text_;
        case Kind::timeout:
            return "timed out waiting for " + text_;
        case Kind::protocol:
            return "protocol: " + text_;
        case Kind::refused:
            return "refused: " + text_;
    }
    // Reached only when kind_ matches no case; without a default, compilers can warn about an
    // unhandled kind.
    return {};
}

}  // namespace vesk::agent
