#include <brindlex/desktop-doubles/input_event_printers.hpp>

namespace brindlex {

namespace {

const char* name(MouseEventType type) {
    switch (type) {
        case MouseEventType::leftMouseDown:
            return "leftMouseDown";
        case MouseEventType::leftMouseUp:
            return "leftMouseUp";
        case MouseEventType::rightMouseDown:
            return "rightMouseDown";
        case MouseEventType::rightMouseUp:
            return "rightMouseUp";
        case MouseEventType::mouseMoved:
            return "mouseMoved";
        case MouseEventType::leftMouseDragged:
            return "leftMouseDragged";
    }
    return "?";
}

}  // namespace

void PrintTo(const MouseEvent& event, std::ostream* out) {
    *out << name(event.type) << " button " << static_cast<int>(event.button) << " by (" << event.dx
         << ", " << event.dy << ") click state " << event.clickState;
}

void PrintTo(const ScrollEvent& event, std::ostream* out) {
    *out << "scroll vertical " << event.vertical << " horizontal " << event.horizontal;
}

void PrintTo(const KeyEvent& event, std::ostream* out) {
    *out << "key " << event.keyCode << (event.down ? " down" : " up") << " flags 0x" << std::hex
         << event.flags << std::dec << " text";
    for (const char16_t unit : event.text) {
        *out << " U+" << std::hex << static_cast<unsigned>(unit) << std::dec;
    }
}

}  // namespace brindlex
