/*
 * Converts between bytes and Base64 text in the standard alphabet with `=` padding. Both
 * directions work on groups of 24 bits, three bytes against four characters, and deal with a
 * shorter last group after the main loop. Decoding uses a table built at compile time from the
 * encoder's own alphabet, and returns nullopt for text that the encoder could not have produced.
 */
#include <veskcore/base64.hpp>

#include <array>

namespace veskcore {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int invalid = -1;

// The inverse of the alphabet, indexed by character code: 'A' gives 0 and '/' gives 63. Bytes
// outside the alphabet, `=` among them, keep the invalid mark.
constexpr std::array<int, 256> makeValues() {
    std::array<int, 256> values{};
    values.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return values;
}

constexpr std::array<int, 256> values = makeValues();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero. A single byte 0x4D gives digits 19 and 16, so the
        // text is "TQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // A non-empty text has at least four characters here, so looking two from the end stays in
        // range.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t digits = text.size() - padding;
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        // Where char is signed, a byte from 0x80 up would be a negative index without the cast. A
        // `=` before the counted padding fails here too.
        const int value = values[static_cast<unsigned char>(text[i])];
        if (value == invalid) {
            return std::nullopt;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            // Clearing the group leaves only the digits of an incomplete last group for the
            // padding cases below.
            group = 0;
        }
    }
    if (padding == 1) {
        // Three characters carry 18 bits for 16 bits of data.
        if ((group & 0x3) != 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    } else if (padding == 2) {
        // Two characters carry 12 bits for 8 bits of data.
        if ((group & 0xF) != 0) {
            // Set spare bits would give one byte several spellings: "TR==" leaves 1 in them and is
            // refused, while "TQ==" decodes to 0x4D.
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    }
    return bytes;
}

}  // namespace veskcore
