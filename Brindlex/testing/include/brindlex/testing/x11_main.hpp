#pragma once

#include <brindlex/testing/xvfb_server.hpp>

namespace brindlex::testing {

// In a test program with the X11 main: the private X server that the program's QApplication runs
// on (Qt's xcb platform), or none when Xvfb is not installed; tests that need it skip then.
const XvfbServer* xServer();

}  // namespace brindlex::testing
