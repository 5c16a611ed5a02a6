#pragma once

// The pairing code: the one text that travels from the computer to a phone outside the protocol,
// shown as a QR code while a pairing window is open.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/expected.hpp>
#include <vesk/proto/error.hpp>

namespace vesk::proto {

struct QrPayload {
    // Codes are made with version 1, and only version 1 is read.
    static constexpr std::uint32_t VERSION = 1;

    std::uint32_t v = VERSION;
    std::string instance;            // the advertised service instance name
    std::string spki;                // the agent's pin
    std::vector<std::string> hosts;  // private IPv4 addresses, best first
    std::uint16_t port = 0;
    std::string token;  // the pairing window's one-time token

    // The compact JSON text, members in the order above.
    std::string to_json() const;
    // A json error for every text that is not a well-formed payload; unsupported_qr_version when it
    // is one but of another version. Meaning (pin length, port 0) is the caller's to check.
    static vesk::expected<QrPayload, ProtoError> from_json(std::string_view text);

    friend bool operator==(const QrPayload&, const QrPayload&) = default;
};

}  // namespace vesk::proto
