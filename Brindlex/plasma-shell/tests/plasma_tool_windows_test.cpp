// Off KDE Plasma's Wayland session the tool windows are left to the window manager: on X11 (Qt's
// xcb plugin on a private X server) nothing is installed, nor is Qt's X display taken for a
// Wayland one.
#include <gtest/gtest.h>

#include <brindlex/plasma-shell/plasma_tool_windows.hpp>

namespace brindlex {
namespace {

TEST(PlasmaToolWindows, OnX11NothingIsInstalled) {
    EXPECT_EQ(PlasmaToolWindows::install(), nullptr);
}

}  // namespace
}  // namespace brindlex
