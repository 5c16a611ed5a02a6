#pragma once

#include <string>

namespace brindlex {

// How many key codes of the display's keyboard map give no keysym at all; -1 without the display.
// Apart from the tests, so that Xlib's macros stay out of Qt's and GoogleTest's way.
int emptyKeyCodes(const std::string& display);

}  // namespace brindlex
