/*
 * Creates the protocol's errors through one factory for each kind and turns them into text. The
 * kinds share one number and one string: the number is a frame length or a QR version, the string
 * a description, and message() reads the one its kind uses, if any. A kind without a number stores
 * 0.
 */
#include <vesk/proto/error.hpp>

namespace vesk::proto {

ProtoError ProtoError::frame_too_large(std::uint64_t len) {
    return ProtoError(Kind::frame_too_large, len, {});
}

ProtoError ProtoError::connection_closed() {
    return ProtoError(Kind::connection_closed, 0, {});
}

ProtoError ProtoError::io(std::string description) {
    return ProtoError(Kind::io, 0, std::move(description));
}

ProtoError ProtoError::json(std::string description) {
    return ProtoError(Kind::json, 0, std::move(description));
}

ProtoError ProtoError::unsupported_qr_version(std::uint32_t version) {
    return ProtoError(Kind::unsupported_qr_version, version, {});
}

std::string ProtoError::message() const {
    switch (kind_) {
        case Kind::frame_too_large:
            return "frame of " + std::to_string(number_) + " bytes exceeds the " +
                   std::to_string(MAX_FRAME) + " byte limit";
        case Kind::connection_closed:
            return "connection closed";
        case Kind::io:
            return "io: " + detail_;
        case Kind::json:
            return "json: " + detail_;
        case Kind::unsupported_qr_version:
            return "unsupported QR payload version " + std::to_string(number_);
    }
    return {};
}

}  // namespace vesk::proto
