/*
 * Looks at an X display from the outside, so that tests can see what reached the server. The key
 * map and pointer queries each open a connection, read once and close it. The recorder instead
 * keeps its connection, grabs keyboard and pointer when opened, and turns the events that arrive
 * into text lines. It has to be opened before the input it should see is posted, and each take
 * drains what has come in since.
 */
#include "x11_keymap.hpp"

#include <chrono>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <brindlex/desktop-doubles/posting_cases.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

}  // namespace

// Counts the key codes whose every keysym slot is empty. A display that cannot be opened gives -1,
// which keeps it apart from a full map's 0.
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
            // The map is one flat array with perCode slots for each key code, starting at minCode.
            // With minCode 8 and perCode 7, key code 10 has index 2 and fills slots 14 to 20.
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

namespace {

// The pointer's position and its buttons' mask; none without the display.
std::optional<std::pair<std::pair<int, int>, unsigned>> queryPointer(
    const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    // The call reports false when the pointer is on another screen than this root window; the
    // position would then mean nothing, so no result is given.
    const bool read = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y,
                                    &windowX, &windowY, &mask) != 0;
    XCloseDisplay(display);
    if (!read) {
        return std::nullopt;
    }
    return std::pair(std::pair(x, y), mask);
}

}  // namespace

std::optional<std::pair<int, int>> pointerOn(const std::string& display) {
    const auto pointer = queryPointer(display);
    return pointer ? std::optional(pointer->first) : std::nullopt;
}

std::optional<std::vector<int>> buttonsDownOn(const std::string& display) {
    const auto pointer = queryPointer(display);
    if (!pointer) {
        return std::nullopt;
    }
    std::vector<int> down;
    // The core pointer state has mask bits for buttons 1 to 5 only, so a held button 6 or 7 cannot
    // show up here.
    const unsigned masks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (int button = 1; button <= 5; ++button) {
        if ((pointer->second & masks[button - 1]) != 0) {
            down.push_back(button);
        }
    }
    return down;
}

struct InputRecorder::State {
    Display* display = nullptr;
    Window window = 0;

    ~State() {
        if (display != nullptr) {
            XCloseDisplay(display);  // which lets go of the grabs
        }
    }

    // The line of an event; none for a modifier key's own, which shows in the keys it is held
    // around.
    std::optional<std::string> lineOf(XEvent& event) const {
        switch (event.type) {
            case KeyPress:
            case KeyRelease: {
                KeySym keysym = NoSymbol;
                unsigned consumed = 0;
                XkbLookupKeySym(display, static_cast<KeyCode>(event.xkey.keycode), event.xkey.state,
                                &consumed, &keysym);
                if (IsModifierKey(keysym)) {
                    return std::nullopt;
                }
                // Modifiers that went into choosing the keysym are taken out. Shift with the A key
                // already gives a capital A, so its line reports no Shift; on a key that has no
                // shifted level, Shift stays in the line.
                const unsigned held = event.xkey.state & ~consumed;
                return keyLine(static_cast<Keysym>(keysym), event.type == KeyPress,
                               (held & ControlMask) != 0, (held & Mod1Mask) != 0,
                               (held & ShiftMask) != 0);
            }
            case ButtonPress:
            case ButtonRelease:
                return buttonLine(static_cast<int>(event.xbutton.button),
                                  event.type == ButtonPress);
            case MappingNotify:
                // The poster maps spare keys as it types: the next key reads the new map.
                XRefreshKeyboardMapping(&event.xmapping);
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }
};

InputRecorder::InputRecorder(std::unique_ptr<State> state) : state_(std::move(state)) {}

InputRecorder::~InputRecorder() = default;

std::unique_ptr<InputRecorder> InputRecorder::open(const std::string& displayName) {
    auto state = std::make_unique<State>();
    state->display =
        XkbOpenDisplay(displayName.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (state->display == nullptr) {
        return nullptr;
    }
    Display* display = state->display;
    state->window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(display, state->window, KeyPressMask | KeyReleaseMask);
    XMapWindow(display, state->window);
    XSync(display, False);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool grabbed = false;
    // A grab fails while the window is not yet viewable or another client holds one, so both are
    // tried again every 20 ms for up to 5 seconds. A keyboard grab that succeeded before a failed
    // pointer grab is simply made again.
    while (!grabbed && std::chrono::steady_clock::now() < deadline) {
        grabbed =
            XGrabKeyboard(display, state->window, False, GrabModeAsync, GrabModeAsync,
                          CurrentTime) == GrabSuccess &&
            XGrabPointer(display, state->window, False, ButtonPressMask | ButtonReleaseMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        if (!grabbed) {
            std::this_thread::sleep_for(20ms);
        }
    }
    // Leaving here destroys the state, which closes the connection and with it a grab that did
    // succeed.
    if (!grabbed) {
        return nullptr;
    }
    XSync(display, False);
    return std::unique_ptr<InputRecorder>(new InputRecorder(std::move(state)));
}

// Returns what arrived, which may be fewer lines than asked for after 5 seconds, or more. Callers
// have to compare the whole list.
std::vector<std::string> InputRecorder::take(std::size_t count) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    bool counted = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The round trip brings in events the server has already sent, so the loop below finds
        // them queued.
        XSync(state_->display, False);
        while (XPending(state_->display) > 0) {
            XEvent event;
            XNextEvent(state_->display, &event);
            if (auto line = state_->lineOf(event)) {
                lines.push_back(std::move(*line));
            }
        }
        // Once enough lines are in, listening goes on for 100 ms to catch surplus events. The flag
        // lets the deadline move only once, so a steady stream cannot prolong the wait. With a
        // count of 0 this starts on the first pass, which makes a short check that nothing
        // arrives.
        if (!counted && lines.size() >= count) {
            counted = true;
            deadline = std::chrono::steady_clock::now() + 100ms;
        }
        std::this_thread::sleep_for(5ms);
    }
    return lines;
}

}  // namespace brindlex
