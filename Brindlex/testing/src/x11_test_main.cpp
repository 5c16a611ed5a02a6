// The main of the app's X11 test programs: a private X server, and a QApplication on Qt's xcb
// platform on it, so that tests can post real input to real windows. Without Xvfb the tests run
// on the offscreen platform and skip what needs the server. Listing the tests starts no server.

#include <stdlib.h>

#include <optional>

#include <gtest/gtest.h>
#include <QApplication>

#include <brindlex/runtime/log.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/x11_main.hpp>

namespace {

std::optional<brindlex::testing::XvfbServer> server;

}  // namespace

const brindlex::testing::XvfbServer* brindlex::testing::xServer() {
    return server ? &*server : nullptr;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        server = brindlex::testing::XvfbServer::start();
    }
    if (server) {
        ::setenv("DISPLAY", server->display().c_str(), 1);
        // No session bus: Qt's accessibility bridge would reach the user's, or have D-Bus start
        // one for the private display.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    brindlex::setLogSink(&brindlex::testing::stderrLog());
    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    server.reset();  // after the application has let go of the display
    return status;
}
