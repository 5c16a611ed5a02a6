#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brindlex {

// The X keysyms, which name keys and characters the same way to X11, to the Wayland desktops'
// remote-desktop portal and to xkbcommon's keyboard maps.
using Keysym = std::uint32_t;

inline constexpr Keysym keysymShiftL = 0xFFE1;
inline constexpr Keysym keysymControlL = 0xFFE3;
inline constexpr Keysym keysymMetaL = 0xFFE7;
inline constexpr Keysym keysymAltL = 0xFFE9;
inline constexpr Keysym keysymLevel3Shift = 0xFE03;  // AltGr on the layouts that have it

// The modifiers the phone holds around a key, by the names it gives them.
struct KeyModifiers {
    bool cmd = false;
    bool alt = false;
    bool ctrl = false;
    bool shift = false;

    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

// A key the phone names: "return", "tab", "space", "delete" (the one left of the cursor),
// "forwarddelete", "escape", the arrows "left", "right", "up" and "down", "home", "end", "pageup",
// "pagedown", the letters "a" to "z" and the digits "0" to "9".
class PhoneKey {
  public:
    // The key of a name as the phone writes it, in lower case; none for a name it has no key of.
    static std::optional<PhoneKey> named(std::string_view name);

    // The key's keysym on the desktop; a letter's is its lower case, as on the key itself.
    Keysym keysym() const { return keysym_; }

    friend bool operator==(PhoneKey, PhoneKey) = default;

  private:
    explicit constexpr PhoneKey(Keysym keysym) : keysym_(keysym) {}

    Keysym keysym_;
};

// The modifier keys to hold for the phone's modifiers, in the order they go down. What the phone's
// shortcuts mean with command, a Linux desktop means with Control.
std::vector<Keysym> modifierKeysyms(KeyModifiers modifiers);

// Whether the desktop's keyboard map gives the keysym on some key; none where the map is unknown.
using KeymapQuery = std::function<bool(Keysym)>;

// The keysym that types the character: the one of the keysyms standing for it that the keyboard
// map gives. A character has a keysym of its own in the Unicode range and, for many (Latin-1, "€",
// the typographic quotes and dashes), an older one that most maps name it by; a desktop finds a
// key only for the keysym its map names, and xkeyboard-config names a few characters by the
// Unicode one ("…" in German, for one). Where the map gives neither, or is unknown, the older one,
// else the Unicode one. Control characters that have a key of their own (tab, return) are that
// key's.
Keysym keysymForCharacter(char32_t c, const KeymapQuery& inMap = {});

// The keysyms a keyboard map gives, on every key, level and layout.
class KeymapKeysyms {
  public:
    // From a map in xkbcommon's text form, as a Wayland compositor hands it to its clients; none
    // where the text is no map xkbcommon can read.
    static std::optional<KeymapKeysyms> fromText(std::string_view text);

    bool has(Keysym keysym) const { return levels_.contains(keysym); }
    // The first level that gives the keysym on some key, counted from 0 (a key alone; 1 with
    // Shift; 2 with AltGr, 3 with both on the usual four-level keys); none where no key does.
    std::optional<std::uint32_t> level(Keysym keysym) const;

  private:
    KeymapKeysyms() = default;

    std::unordered_map<Keysym, std::uint32_t> levels_;
};

}  // namespace brindlex
