/*
 * Makes, reads and prints 16-byte ids in the usual hyphenated hexadecimal form. Random ids carry
 * the version 4 and variant marks, while parsing takes either letter case and does not check those
 * marks. Printing gives upper case, so lower-case text comes back changed after a round trip.
 * Hashing reads the raw bytes, not the text.
 */
#include <veskcore/uuid.hpp>

#include <cstdlib>
#include <string_view>

#include <openssl/rand.h>

namespace veskcore {

namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";

// Offsets of the hyphens in the 36-character form.
constexpr bool isHyphenAt(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

Uuid Uuid::random() {
    Bytes bytes;
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Identities are made in value initialisers that cannot report a failure, and repeated ids
        // would merge tiles; the system's random source failing leaves nothing sound to do.
        std::abort();
    }
    // Byte 6 keeps its low four bits under version 4, and byte 8 keeps its low six under the
    // variant bits 10: 0xff becomes 0x4f and 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenAt(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // The first digit of a pair moves up when the second arrives: "4f" gives 0x04, then 0x4f.
        // Exactly 32 of the 36 positions hold digits, so nibble / 2 stays within 0 to 15.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kDigits[bytes_[i] >> 4]);
        out.push_back(kDigits[bytes_[i] & 0x0f]);
    }
    return out;
}

}  // namespace veskcore

std::size_t std::hash<veskcore::Uuid>::operator()(const veskcore::Uuid& uuid) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(uuid.bytes().data()), uuid.bytes().size()));
}
