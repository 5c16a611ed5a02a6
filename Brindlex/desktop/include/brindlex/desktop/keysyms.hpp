#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/desktop/input_poster.hpp>

namespace brindlex {

// The X keysyms, which name keys and characters the same way to X11 and to the Wayland desktops'
// remote-desktop portal.
using Keysym = std::uint32_t;

inline constexpr Keysym keysymShiftL = 0xFFE1;
inline constexpr Keysym keysymControlL = 0xFFE3;
inline constexpr Keysym keysymMetaL = 0xFFE7;
inline constexpr Keysym keysymAltL = 0xFFE9;

// The keysym of a Mac virtual key code that the phone's named keys use; none for another code.
std::optional<Keysym> keysymForMacKeyCode(std::uint16_t code);

// The keysym that types the character.
Keysym keysymForCodePoint(char32_t c);

// The code points of UTF-16 text; a lone surrogate stands for itself.
std::u32string codePoints(const std::u16string& text);

// The modifier keys to hold for the flags, in the order they go down. What the phone's shortcuts
// mean with command, a Linux desktop means with Control.
std::vector<Keysym> modifierKeysyms(EventFlags flags);

}  // namespace brindlex
