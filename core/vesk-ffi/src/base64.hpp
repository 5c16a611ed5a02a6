#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vesk_ffi/records.hpp>

namespace vesk_ffi {

// Standard alphabet with "=" padding, on one line.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Reads exactly what base64_encode writes, so every byte block has one text: a length that is a
// multiple of 4, the standard alphabet, padding only at the end and zero bits in the unused part
// of the last character. Anything else gives nothing.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace vesk_ffi
