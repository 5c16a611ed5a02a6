#include "x11_keymap.hpp"

#include <X11/Xlib.h>

namespace brindlex {

int emptyKeyCodes(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return -1;
    }
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                                      &perCode);
    int empty = 0;
    for (int code = 0; map != nullptr && code <= maxCode - minCode; ++code) {
        bool none = true;
        for (int i = 0; i < perCode; ++i) {
            none = none && map[code * perCode + i] == NoSymbol;
        }
        empty += none ? 1 : 0;
    }
    if (map != nullptr) {
        XFree(map);
    }
    XCloseDisplay(display);
    return empty;
}

std::optional<std::pair<int, int>> pointerOn(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    const bool read = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y,
                                    &windowX, &windowY, &mask) != 0;
    XCloseDisplay(display);
    return read ? std::optional(std::pair(x, y)) : std::nullopt;
}

}  // namespace brindlex
