/*
 * Writes phone events as short readable text through PrintTo overloads, which GoogleTest finds by
 * argument-dependent lookup and which therefore have to stay in the namespace of the event types.
 */
#include <brindlex/desktop-doubles/input_event_printers.hpp>

#include <brindlex/desktop-doubles/posting_cases.hpp>

namespace brindlex {

namespace {

const char* name(MouseButton button) {
    return button == MouseButton::right ? "right" : "left";
}

}  // namespace

void PrintTo(const PhoneMove& event, std::ostream* out) {
    *out << "move by (" << event.dx << ", " << event.dy << ")";
}

void PrintTo(const PhoneButton& event, std::ostream* out) {
    *out << name(event.button) << " button " << (event.down ? "down" : "up");
}

// The count is a uint8_t, which a stream would write as a character, hence the cast.
void PrintTo(const PhoneClick& event, std::ostream* out) {
    *out << name(event.button) << " click of " << static_cast<int>(event.count);
}

void PrintTo(const PhoneScroll& event, std::ostream* out) {
    *out << "scroll vertical " << event.vertical << " horizontal " << event.horizontal;
}

void PrintTo(const PhoneText& event, std::ostream* out) {
    *out << "text";
    // One character may be several code points: an e with U+0301 prints as "text U+65 U+301".
    // std::dec undoes std::hex, which would otherwise stick to the stream.
    for (const char32_t c : event.character) {
        *out << " U+" << std::hex << static_cast<unsigned>(c) << std::dec;
    }
}

void PrintTo(const PhoneKeyPress& event, std::ostream* out) {
    *out << "key " << keysymName(event.key.keysym());
    const KeyModifiers& m = event.modifiers;
    for (const auto& [held, modifier] : {std::pair(m.cmd, "cmd"), std::pair(m.alt, "alt"),
                                         std::pair(m.ctrl, "ctrl"), std::pair(m.shift, "shift")}) {
        if (held) {
            *out << ' ' << modifier;
        }
    }
}

}  // namespace brindlex
