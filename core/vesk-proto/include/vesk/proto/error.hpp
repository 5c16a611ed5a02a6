#pragma once

#include <cstdint>
#include <string>

namespace vesk::proto {

// The largest frame body, in both directions; the limit is inclusive.
inline constexpr std::uint64_t MAX_FRAME = 262'144;

// The error of the protocol library: frames, messages and the pairing code.
class ProtoError {
  public:
    enum class Kind : std::uint8_t {
        frame_too_large,
        connection_closed,
        io,
        json,
        unsupported_qr_version,
    };

    // A body length over MAX_FRAME, announced by the peer or produced by the encoder.
    static ProtoError frame_too_large(std::uint64_t len);
    static ProtoError connection_closed();
    // A failure of the stream, with the stream's own description.
    static ProtoError io(std::string description);
    // A text that is not a message (or not a pairing code), with the reader's description.
    static ProtoError json(std::string description);
    static ProtoError unsupported_qr_version(std::uint32_t version);

    Kind kind() const { return kind_; }
    // The announced or produced length (frame_too_large) or the version found
    // (unsupported_qr_version).
    std::uint64_t number() const { return number_; }
    // The inner description (io and json).
    const std::string& detail() const { return detail_; }

    // "frame of {} bytes exceeds the {} byte limit", "connection closed", "io: {}", "json: {}",
    // "unsupported QR payload version {}".
    std::string message() const;

    friend bool operator==(const ProtoError&, const ProtoError&) = default;

  private:
    ProtoError(Kind kind, std::uint64_t number, std::string detail)
        : kind_(kind), number_(number), detail_(std::move(detail)) {}

    Kind kind_;
    std::uint64_t number_;
    std::string detail_;
};

}  // namespace vesk::proto
