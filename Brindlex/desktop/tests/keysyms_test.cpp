// The phone's keys and the characters it types as keysyms, the characters against German and
// French keyboard maps that xkbcommon compiles from xkeyboard-config's layouts, as a desktop's
// compositor does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <brindlex/desktop-doubles/posting_cases.hpp>
#include <brindlex/desktop/keysyms.hpp>

namespace brindlex {
namespace {

TEST(PhoneKey, NamesEveryKeyThePhoneHasAndNoOther) {
    struct Case {
        const char* name;
        std::optional<std::string> keysym;
    };
    const Case cases[] = {
        {"return", "Return"},
        {"tab", "Tab"},
        {"space", "space"},
        {"delete", "BackSpace"},
        {"forwarddelete", "Delete"},
        {"escape", "Escape"},
        {"left", "Left"},
        {"right", "Right"},
        {"up", "Up"},
        {"down", "Down"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Prior"},
        {"pagedown", "Next"},
        {"a", "a"},
        {"z", "z"},
        {"0", "0"},
        {"9", "9"},
        // Lower case only: the caller folds the phone's case first.
        {"Return", std::nullopt},
        {"A", std::nullopt},
        {"f5", std::nullopt},
        {"", std::nullopt},
        {"aa", std::nullopt},
        {"enter", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto key = PhoneKey::named(c.name);
        EXPECT_EQ(key ? std::optional(keysymName(key->keysym())) : std::nullopt, c.keysym)
            << c.name;
    }
}

TEST(KeysymForCharacter, IsTheOneTheKeyboardMapNames) {
    struct Case {
        char32_t character;
        const char* layout;
        const char* keysym;
        bool inMap;
    };
    const Case cases[] = {
        // German: the euro, the quotes low and high, the dash, and what Latin-1 has.
        {U'\u20ac', "de", "EuroSign", true},
        {U'\u201e', "de", "doublelowquotemark", true},
        {U'\u201c', "de", "leftdoublequotemark", true},
        {U'\u201d', "de", "rightdoublequotemark", true},
        {U'\u201a', "de", "singlelowquotemark", true},
        {U'\u2018', "de", "leftsinglequotemark", true},
        {U'\u2019', "de", "rightsinglequotemark", true},
        {U'\u2013', "de", "endash", true},
        {U'\u00e4', "de", "adiaeresis", true},
        {U'\u00df', "de", "ssharp", true},
        {U'\u00b5', "de", "mu", true},
        // xkeyboard-config names the German ellipsis by its Unicode keysym.
        {U'\u2026', "de", "U2026", true},
        // French: the phone's smart quotes, the accents of the layout.
        {U'\u20ac', "fr", "EuroSign", true},
        {U'\u2019', "fr", "rightsinglequotemark", true},
        {U'\u201c', "fr", "leftdoublequotemark", true},
        {U'\u201d', "fr", "rightdoublequotemark", true},
        {U'\u00e9', "fr", "eacute", true},
        {U'\u00e7', "fr", "ccedilla", true},
        {U'\u00df', "fr", "ssharp", true},
        {U'\u00b5', "fr", "mu", true},
        // Not on the French layout (ä only through a dead key): the keysym X names it by.
        {U'\u00e4', "fr", "adiaeresis", false},
        {U'\u2013', "fr", "endash", false},
        {U'\u2026', "fr", "ellipsis", false},
    };
    for (const char* layout : {"de", "fr"}) {
        const auto text = keymapText(layout);
        ASSERT_TRUE(text) << "xkeyboard-config has no layout " << layout;
        const auto keymap = KeymapKeysyms::fromText(*text);
        ASSERT_TRUE(keymap) << layout;
        for (const auto& c : cases) {
            if (std::string_view(c.layout) != layout) {
                continue;
            }
            SCOPED_TRACE(std::string(layout) + " U+" + std::to_string(c.character));
            const Keysym keysym =
                keysymForCharacter(c.character, [&](Keysym k) { return keymap->has(k); });
            EXPECT_EQ(keysymName(keysym), c.keysym);
            EXPECT_EQ(keymap->has(keysym), c.inMap);
        }
    }
}

TEST(KeysymForCharacter, WithoutAKeyboardMapIsTheOneXNamesItBy) {
    struct Case {
        char32_t character;
        const char* keysym;
    };
    const Case cases[] = {
        {U'a', "a"},
        {U'\u00e4', "adiaeresis"},
        {U'\u20ac', "EuroSign"},
        {U'\u2026', "ellipsis"},
        {U'\u4e2d', "U4E2D"},
        {U'\U0001F600', "U0001F600"},
        // Control characters with a key of their own are that key.
        {U'\t', "Tab"},
        {U'\r', "Return"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keysymName(keysymForCharacter(c.character)), c.keysym)
            << static_cast<unsigned>(c.character);
    }
}

// The portals press Shift or AltGr for a keysym's level, but not both: the level tells.
TEST(KeymapKeysyms, GivesTheFirstLevelOfAKeysym) {
    const auto text = keymapText("de");
    ASSERT_TRUE(text);
    const auto keymap = KeymapKeysyms::fromText(*text);
    ASSERT_TRUE(keymap);
    struct Case {
        Keysym keysym;
        std::optional<std::uint32_t> level;
    };
    const Case cases[] = {
        {'a', 0},
        {'A', 1},
        {0xb5 /* µ */, 2},
        {0xafe /* „ */, 2},
        {0xafd /* ‚ */, 3},
        {0xad0 /* ‘ */, 3},
        {0x1004e2d /* 中 */, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keymap->level(c.keysym), c.level) << keysymName(c.keysym);
    }
}

TEST(KeymapKeysyms, IsNoneForTextThatIsNoKeyboardMap) {
    EXPECT_FALSE(KeymapKeysyms::fromText(""));
    EXPECT_FALSE(KeymapKeysyms::fromText("xkb_keymap { nonsense"));
}

TEST(ModifierKeysyms, HoldControlForCommandOnceAndInAFixedOrder) {
    EXPECT_EQ(modifierKeysyms({}), std::vector<Keysym>{});
    EXPECT_EQ(modifierKeysyms({.cmd = true, .ctrl = true}), std::vector{keysymControlL});
    EXPECT_EQ(modifierKeysyms({.cmd = true, .alt = true, .ctrl = false, .shift = true}),
              (std::vector{keysymControlL, keysymAltL, keysymShiftL}));
}

}  // namespace
}  // namespace brindlex
