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

}  // namespace brindlex
