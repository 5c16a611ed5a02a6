#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <veskcore/records.hpp>

namespace veskcore {

// Base64 with the standard alphabet and padding, on one line.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Reads only what base64Encode writes: a length that is a multiple of 4, the standard alphabet,
// "=" only as the padding at the end, and zero bits in the unused part of the last character
// (so every byte block has exactly one text). Line breaks, white space and anything else give
// nothing.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace veskcore
