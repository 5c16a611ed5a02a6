// Display sleep through DPMS on private X servers. Debian 12's Xvfb offers no DPMS (its screens
// have no power levels, so the server leaves the extension out); where a server has it, the test
// reads the level back.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <brindlex/testing/xvfb_server.hpp>
#include <brindlex/x11-dpms/dpms_display_sleep.hpp>

// Last: Xlib's macros (None, Bool, True) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace brindlex {
namespace {

using DisplayPointer = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPointer open(const std::string& name) {
    return {XOpenDisplay(name.c_str()), XCloseDisplay};
}

TEST(DpmsDisplaySleep, ForcesTheDisplayOffOrSaysWhyNot) {
    const auto server = testing::XvfbServer::start();
    if (!server) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const auto display = open(server->display());
    ASSERT_TRUE(display);
    int eventBase = 0;
    int errorBase = 0;
    const bool hasDpms =
        DPMSQueryExtension(display.get(), &eventBase, &errorBase) && DPMSCapable(display.get());

    const auto outcome = DpmsDisplaySleep(server->display()).sleepDisplays();
    if (!hasDpms) {
        EXPECT_EQ(outcome, "the X display has no power management (DPMS)");
        return;
    }
    EXPECT_EQ(outcome, std::nullopt);
    CARD16 level = 0;
    BOOL enabled = False;
    ASSERT_TRUE(DPMSInfo(display.get(), &level, &enabled));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(level, DPMSModeOff);
}

TEST(DpmsDisplaySleep, WithoutADisplaySaysSo) {
    EXPECT_EQ(DpmsDisplaySleep(":65000").sleepDisplays(), "no X display to put to sleep");
}

}  // namespace
}  // namespace brindlex
