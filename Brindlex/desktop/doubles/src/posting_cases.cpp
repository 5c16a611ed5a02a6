/*
 * Supplies a table of input cases with the lines expected of them, and helpers for checking
 * against it. The expected lines are spelled out as literals, while keyLine and buttonLine build
 * lines of the same form from single events, so the wording on both sides must change together.
 * keymapText stands apart from the table and compiles a keyboard map by layout name.
 */
#include <brindlex/desktop-doubles/posting_cases.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xkbcommon/xkbcommon.h>

namespace brindlex {

namespace {

// The name has to be one that PhoneKey::named knows, because its result is dereferenced at once.
PhoneKeyPress press(std::string_view name, KeyModifiers modifiers = {}) {
    return {*PhoneKey::named(name), modifiers};
}

// The press and release of a key with nothing held.
std::vector<std::string> typed(std::initializer_list<const char*> keysyms) {
    std::vector<std::string> lines;
    for (const char* keysym : keysyms) {
        lines.push_back(std::string(keysym) + " down");
        lines.push_back(std::string(keysym) + " up");
    }
    return lines;
}

}  // namespace

std::string keysymName(Keysym keysym) {
    char name[64];
    xkb_keysym_get_name(keysym, name, sizeof name);
    return name;
}

std::optional<std::string> keymapText(const char* layout) {
    // The flag keeps the XKB_DEFAULT_ environment variables out, so the null fields below fall
    // back to the library's own defaults whatever the user's environment says.
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    const xkb_rule_names names{.rules = nullptr,
                               .model = nullptr,
                               .layout = layout,
                               .variant = nullptr,
                               .options = nullptr};
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!keymap) {
        return std::nullopt;
    }
    // xkbcommon allocates this text with malloc and leaves it to the caller, hence std::free.
    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);
    // The explicit length takes in the terminating NUL, which the plain constructor would drop.
    return std::string(text.get(), std::strlen(text.get()) + 1);
}

// Modifiers are appended on release too: Return going up with Control and Shift held gives "Return
// up ctrl shift".
std::string keyLine(Keysym keysym, bool down, bool control, bool alt, bool shift) {
    std::string line = keysymName(keysym) + (down ? " down" : " up");
    for (const auto& [held, name] :
         {std::pair(control, " ctrl"), std::pair(alt, " alt"), std::pair(shift, " shift")}) {
        if (held) {
            line += name;
        }
    }
    return line;
}

std::string buttonLine(int button, bool down) {
    return "button " + std::to_string(button) + (down ? " down" : " up");
}

const std::vector<PostingCase>& postingCases() {
    // Built on first use and then shared, so callers may keep the reference. The capital Z carries
    // no shift, as Shift only chose its level. The e with U+0301 is one event but two keys.
    // "pagedown" appears as "Next", since both names stand for one keysym and xkbcommon writes
    // that one.
    static const std::vector<PostingCase> cases = {
        {"letters and digits, a capital at its own level",
         {PhoneText{U"a"}, PhoneText{U"Z"}, PhoneText{U"7"}},
         typed({"a", "Z", "7"})},
        {"Latin-1, the euro, typographic quotes and dashes by the keysyms X names them by",
         {PhoneText{U"\u00e4"}, PhoneText{U"\u00df"}, PhoneText{U"\u20ac"}, PhoneText{U"\u201e"},
          PhoneText{U"\u201c"}, PhoneText{U"\u2019"}, PhoneText{U"\u2013"}},
         typed({"adiaeresis", "ssharp", "EuroSign", "doublelowquotemark", "leftdoublequotemark",
                "rightsinglequotemark", "endash"})},
        {"what X names no key for by its Unicode keysym, a combining accent after its letter",
         {PhoneText{U"\u4e2d"}, PhoneText{U"\U0001F600"}, PhoneText{U"e\u0301"}},
         typed({"U4E2D", "U0001F600", "e", "combining_acute"})},
        {"named keys with the modifiers held around them, command as Control",
         {press("return", {.cmd = true, .shift = true}), press("a", {.cmd = true}),
          press("forwarddelete", {.alt = true, .ctrl = true}), press("pagedown"), press("delete"),
          press("escape")},
         {"Return down ctrl shift", "Return up ctrl shift", "a down ctrl", "a up ctrl",
          "Delete down ctrl alt", "Delete up ctrl alt", "Next down", "Next up", "BackSpace down",
          "BackSpace up", "Escape down", "Escape up"}},
        {"clicks press and let go as often as counted",
         {PhoneClick{MouseButton::left, 1}, PhoneClick{MouseButton::right, 2}},
         {"button 1 down", "button 1 up", "button 3 down", "button 3 up", "button 3 down",
          "button 3 up"}},
        {"a button stays down until it goes up",
         {PhoneButton{MouseButton::left, true}, PhoneText{U"x"},
          PhoneButton{MouseButton::left, false}},
         {"button 1 down", "x down", "x up", "button 1 up"}},
    };
    return cases;
}

}  // namespace brindlex
