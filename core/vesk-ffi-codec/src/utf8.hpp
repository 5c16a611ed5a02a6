#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vesk_ffi::utf8 {

// Where a text stops being UTF-8. `error_len` is the length of the ill-formed sequence (the
// longest prefix of a well-formed one, at least 1), or none when the text ends inside a character.
struct Error {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;
};

std::optional<Error> validate(std::span<const std::uint8_t> bytes);

// The text with U+FFFD in place of each ill-formed sequence, as `validate` delimits them.
std::string decode_lossy(std::span<const std::uint8_t> bytes);

}  // namespace vesk_ffi::utf8
