// X11's startup id on a private X server, through Qt's own xcb plugin. Handed the id, the plugin
// puts it where the window manager reads it for the window it maps next, and then tells the
// launcher that the start it waited for has shown itself: that message is what the test sees.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/x11_main.hpp>
#include <brindlex/ui/window_activation.hpp>

// Last: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include <X11/Xlib.h>

namespace brindlex {
namespace {

// The startup notification messages that X clients send to the root window, as a launcher
// reads them, each put together from its 20-byte pieces.
class StartupMessages {
  public:
    StartupMessages() : display_(XOpenDisplay(nullptr), XCloseDisplay) {
        if (display_) {
            begin_ = XInternAtom(display_.get(), "_NET_STARTUP_INFO_BEGIN", False);
            more_ = XInternAtom(display_.get(), "_NET_STARTUP_INFO", False);
            XSelectInput(display_.get(), DefaultRootWindow(display_.get()), PropertyChangeMask);
            XSync(display_.get(), False);
        }
    }

    // The messages that came since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> done;
        while (display_ && XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type != ClientMessage ||
                (event.xclient.message_type != begin_ && event.xclient.message_type != more_)) {
                continue;
            }
            if (event.xclient.message_type == begin_) {
                partial_.clear();
            }
            const std::string_view piece(event.xclient.data.b, sizeof event.xclient.data.b);
            partial_.append(piece.substr(0, piece.find('\0')));
            if (piece.find('\0') != std::string_view::npos) {
                done.push_back(std::exchange(partial_, {}));
            }
        }
        return done;
    }

    explicit operator bool() const { return display_ != nullptr; }

  private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Atom begin_ = 0;
    Atom more_ = 0;
    std::string partial_;
};

TEST(PresentWindowOnX11, TheStartupIdReachesTheDesktopThroughQtsPlugin) {
    if (testing::xServer() == nullptr) {
        GTEST_SKIP() << "needs Xvfb";
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const DesktopActivation desktop = DesktopActivation::current();
    ASSERT_NE(desktop.setStartupId, nullptr);

    StartupMessages messages;
    ASSERT_TRUE(messages);
    const std::string id = "host;1702835123;456789;1234_TIME91302";
    QWidget window;
    presentWindow(window, id, desktop);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<std::string> seen;
    EXPECT_TRUE(testing::waitFor([&] {
        for (auto& message : messages.take()) {
            seen.push_back(std::move(message));
        }
        return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<std::string>{"remove: ID=" + id});
}

}  // namespace
}  // namespace brindlex
