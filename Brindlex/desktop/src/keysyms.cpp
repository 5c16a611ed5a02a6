/*
 * Translates the phone's key names, modifiers and characters into X keysyms, and reads from a
 * keyboard map which keysyms it gives. KeymapKeysyms::fromText fills a table with the lowest level
 * of each keysym; its `has` can answer the query by which keysymForCharacter picks between a
 * character's two keysyms, and `level` then tells how the picked one is reached. Nothing here
 * keeps state between calls.
 */
#include <brindlex/desktop/keysyms.hpp>

#include <algorithm>
#include <array>
#include <memory>

#include <xkbcommon/xkbcommon.h>

namespace brindlex {

namespace {

struct NamedKey {
    std::string_view name;
    Keysym keysym;
};

// The phone's named keys; its letters and digits are their own keysyms.
constexpr std::array namedKeys{
    NamedKey{"return", XKB_KEY_Return},
    NamedKey{"tab", XKB_KEY_Tab},
    NamedKey{"space", XKB_KEY_space},
    NamedKey{"delete", XKB_KEY_BackSpace},
    NamedKey{"forwarddelete", XKB_KEY_Delete},
    NamedKey{"escape", XKB_KEY_Escape},
    NamedKey{"left", XKB_KEY_Left},
    NamedKey{"right", XKB_KEY_Right},
    NamedKey{"up", XKB_KEY_Up},
    NamedKey{"down", XKB_KEY_Down},
    NamedKey{"home", XKB_KEY_Home},
    NamedKey{"end", XKB_KEY_End},
    NamedKey{"pageup", XKB_KEY_Page_Up},
    NamedKey{"pagedown", XKB_KEY_Page_Down},
};

// A Unicode keysym is this base plus the code point: U+4E2D is 0x1004E2D.
constexpr Keysym unicodeKeysymBase = 0x1000000;

}  // namespace

std::optional<PhoneKey> PhoneKey::named(std::string_view name) {
    // Only lower-case ASCII counts: "A" fails here, matches no table entry and yields none. The
    // keysym of these letters and digits is their character code, so "a" is 0x61.
    if (name.size() == 1 &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        return PhoneKey(static_cast<Keysym>(name[0]));
    }
    for (const NamedKey& key : namedKeys) {
        if (key.name == name) {
            return PhoneKey(key.keysym);
        }
    }
    return std::nullopt;
}

std::vector<Keysym> modifierKeysyms(KeyModifiers modifiers) {
    std::vector<Keysym> keys;
    // Command and Control share one key, so holding both still presses it once; cmd with shift
    // gives Control_L, then Shift_L.
    if (modifiers.cmd || modifiers.ctrl) {
        keys.push_back(keysymControlL);
    }
    if (modifiers.alt) {
        keys.push_back(keysymAltL);
    }
    if (modifiers.shift) {
        keys.push_back(keysymShiftL);
    }
    return keys;
}

Keysym keysymForCharacter(char32_t c, const KeymapQuery& inMap) {
    const Keysym unicode = unicodeKeysymBase + c;
    // The older keysym where X has one, else the Unicode one; none for what is no character.
    const Keysym named = xkb_utf32_to_keysym(c);
    if (named == XKB_KEY_NoSymbol) {
        return unicode;
    }
    // The Unicode keysym wins only if the map is known, lacks the older one and has this one. For
    // U+2026 the older one is 0xAAE and the Unicode one 0x1002026; a map with just the latter gets
    // the latter. An empty inMap is tested first because calling it would throw.
    if (named != unicode && inMap && !inMap(named) && inMap(unicode)) {
        return unicode;
    }
    return named;
}

std::optional<std::uint32_t> KeymapKeysyms::level(Keysym keysym) const {
    const auto found = levels_.find(keysym);
    return found == levels_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<KeymapKeysyms> KeymapKeysyms::fromText(std::string_view text) {
    // A compositor's map ends in a NUL, which the reader takes for text.
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    if (!context) {
        return std::nullopt;
    }
    // Text that is no map is an ordinary outcome here, answered with none, so the library's parse
    // errors are kept from being logged.
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!keymap) {
        return std::nullopt;
    }
    KeymapKeysyms out;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= last; ++key) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), key);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels =
                xkb_keymap_num_levels_for_key(keymap.get(), key, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* keysyms = nullptr;
                const int count =
                    xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &keysyms);
                for (int i = 0; i < count; ++i) {
                    // emplace leaves an entry from an earlier key in place, and min then lowers
                    // it: a keysym met at level 2 and later at level 0 ends as 0.
                    const auto found = out.levels_.emplace(keysyms[i], level).first;
                    found->second = std::min(found->second, level);
                }
            }
        }
    }
    return out;
}

}  // namespace brindlex
