// X11's startup id on a private X server, through Qt's own xcb plugin. Handed the id, the plugin
// puts it where the window manager reads it for the window it maps next, and then tells the
// launcher that the start it waited for has shown itself; the window's requests carry the time of
// the launcher's click. The message and the window's user time are what the test sees.
#include <memory>
#include <optional>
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
#include <X11/Xatom.h>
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

    // The X server's time now, as a property change on the root window is stamped with it.
    unsigned long serverTime() {
        const Atom stamp = XInternAtom(display_.get(), "BRINDLEX_TEST_TIME", False);
        XChangeProperty(display_.get(), DefaultRootWindow(display_.get()), stamp, XA_STRING, 8,
                        PropModeAppend, nullptr, 0);
        XEvent event;
        XIfEvent(
            display_.get(), &event,
            [](Display*, XEvent* candidate, XPointer atom) {
                return candidate->type == PropertyNotify &&
                               candidate->xproperty.atom == *reinterpret_cast<Atom*>(atom)
                           ? True
                           : False;
            },
            reinterpret_cast<XPointer>(const_cast<Atom*>(&stamp)));
        return event.xproperty.time;
    }

    // The window's _NET_WM_USER_TIME: the time of the user's last action in it, as the window
    // manager reads it.
    std::optional<unsigned long> userTimeOf(const QWidget& window) const {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> time;
        if (XGetWindowProperty(display_.get(), window.winId(),
                               XInternAtom(display_.get(), "_NET_WM_USER_TIME", False), 0, 1, False,
                               AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
            data != nullptr && format == 32 && items == 1) {
            time = *reinterpret_cast<const unsigned long*>(data);
        }
        XFree(data);
        return time;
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
    // A click in the launcher later than anything the app has seen, which the plugin's time
    // follows otherwise.
    const unsigned long clickTime = messages.serverTime() + 100000;
    const std::string id = "host;1702835123;456789;1234_TIME" + std::to_string(clickTime);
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
    EXPECT_EQ(messages.userTimeOf(window), clickTime);
}

}  // namespace
}  // namespace brindlex
