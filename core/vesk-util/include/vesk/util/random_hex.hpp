#pragma once

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace vesk::util {

// BYTES bytes of the secure random-number generator as lower-case hexadecimal digits (tokens and
// ids that must not be guessed), or nothing when the generator fails.
template <std::size_t BYTES>
std::optional<std::string> random_hex() {
    std::array<unsigned char, BYTES> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return out;
}

}  // namespace vesk::util
