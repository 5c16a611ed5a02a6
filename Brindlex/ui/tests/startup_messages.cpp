/*
 * Listens on an X connection of its own for startup notification messages and puts them together
 * from client messages, keeping an unfinished one in partial_ between calls. The constructor
 * selects events on the root window, which both the message reading and serverTime() depend on.
 * take() drains what has arrived without blocking, and waitForSome() repeats it while the main
 * queue is served. An object whose display did not open yields no messages, but serverTime() and
 * userTimeOf() need an open display.
 */
#include "startup_messages.hpp"

#include <string_view>
#include <utility>

#include <brindlex/testing/helpers.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace brindlex {

void StartupMessages::Close::operator()(_XDisplay* display) const {
    XCloseDisplay(display);
}

StartupMessages::StartupMessages(const std::string& display)
    : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {
    if (display_) {
        begin_ = XInternAtom(display_.get(), "_NET_STARTUP_INFO_BEGIN", False);
        more_ = XInternAtom(display_.get(), "_NET_STARTUP_INFO", False);
        // Startup messages are sent to the root window with this event mask, so selecting it
        // brings them here, along with the property changes that serverTime() waits for.
        XSelectInput(display_.get(), DefaultRootWindow(display_.get()), PropertyChangeMask);
        // Waits until the server has handled the selection, so that nothing sent after
        // construction is missed.
        XSync(display_.get(), False);
    }
}

StartupMessages::~StartupMessages() = default;

std::vector<std::string> StartupMessages::take() {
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
        // A piece without a null byte is taken whole, all 20 bytes. A message of 40 characters
        // thus needs a third piece that starts with the null, and only that piece completes it.
        partial_.append(piece.substr(0, piece.find('\0')));
        if (piece.find('\0') != std::string_view::npos) {
            done.push_back(std::exchange(partial_, {}));
        }
    }
    return done;
}

std::vector<std::string> StartupMessages::waitForSome(std::chrono::milliseconds limit) {
    std::vector<std::string> seen;
    testing::serveMainQueueUntil(
        [&] {
            for (auto& message : take()) {
                seen.push_back(std::move(message));
            }
            return !seen.empty();
        },
        limit);
    return seen;
}

unsigned long StartupMessages::serverTime() {
    Atom stamp = XInternAtom(display_.get(), "BRINDLEX_TEST_TIME", False);
    // Appending zero bytes leaves the property's content alone but still makes the server send a
    // PropertyNotify carrying its time.
    XChangeProperty(display_.get(), DefaultRootWindow(display_.get()), stamp, XA_STRING, 8,
                    PropModeAppend, nullptr, 0);
    XEvent event;
    // Blocks until the matching event arrives and leaves the others queued, so startup messages
    // that come meanwhile are still there for take().
    XIfEvent(
        display_.get(), &event,
        [](Display*, XEvent* candidate, XPointer atom) {
            return candidate->type == PropertyNotify &&
                           candidate->xproperty.atom == *reinterpret_cast<Atom*>(atom)
                       ? True
                       : False;
        },
        reinterpret_cast<XPointer>(&stamp));
    return event.xproperty.time;
}

std::optional<unsigned long> StartupMessages::userTimeOf(unsigned long window) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> time;
    if (XGetWindowProperty(display_.get(), window,
                           XInternAtom(display_.get(), "_NET_WM_USER_TIME", False), 0, 1, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 32 && items == 1) {
        // Xlib hands over items of format 32 as unsigned longs, even where a long has 64 bits.
        time = *reinterpret_cast<const unsigned long*>(data);
    }
    XFree(data);
    return time;
}

}  // namespace brindlex
