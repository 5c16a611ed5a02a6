#pragma once

#include <optional>
#include <string>
#include <utility>

namespace brindlex {

// How many key codes of the display's keyboard map give no keysym at all; -1 without the display.
// Apart from the tests, so that Xlib's macros stay out of Qt's and GoogleTest's way.
int emptyKeyCodes(const std::string& display);

// Where the display's pointer is, as x and y; none without the display.
std::optional<std::pair<int, int>> pointerOn(const std::string& display);

}  // namespace brindlex
