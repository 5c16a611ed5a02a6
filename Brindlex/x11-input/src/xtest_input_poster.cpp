#include <brindlex/x11-input/xtest_input_poster.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <brindlex/desktop/keysyms.hpp>

namespace brindlex {

namespace {

// How many spare key codes the poster may take over: enough that an application reading the map
// a few characters late still finds its character, few enough to leave the map mostly alone.
constexpr std::size_t maxSpares = 16;

}  // namespace

struct XTestInputPoster::Connection {
    // A key code and whether Shift must be held to get the keysym from it.
    struct Stroke {
        KeyCode code = 0;
        bool shift = false;
    };
    // A key code that the keyboard map left empty, and what the poster has put there.
    struct Spare {
        KeyCode code = 0;
        KeySym mapped = NoSymbol;
    };
    explicit Connection(Display* display) : display(display) { findSpares(); }

    ~Connection() {
        releaseButtons();
        for (const Spare& spare : spares) {
            if (spare.mapped != NoSymbol && holds(spare.code, spare.mapped)) {
                KeySym none = NoSymbol;
                XChangeKeyboardMapping(display, spare.code, 1, &none, 1);
            }
        }
        XCloseDisplay(display);
    }

    void findSpares() {
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode),
                                          maxCode - minCode + 1, &perCode);
        if (map == nullptr) {
            return;
        }
        // From the top: the highest codes are the least likely to belong to a real key.
        for (int code = maxCode; code >= minCode && spares.size() < maxSpares; --code) {
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - minCode) * perCode;
            if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) {
                spares.push_back({static_cast<KeyCode>(code), NoSymbol});
            }
        }
        XFree(map);
    }

    // The keysyms of one key code in the server's map now, group by group, two levels each.
    std::vector<KeySym> keysymsOf(KeyCode code) const {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, code, 1, &perCode);
        if (syms == nullptr) {
            return {};
        }
        std::vector<KeySym> out(syms, syms + std::max(perCode, 0));
        XFree(syms);
        return out;
    }

    bool holds(KeyCode code, KeySym keysym) const {
        const auto syms = keysymsOf(code);
        return !syms.empty() && syms.front() == keysym;
    }

    // Reads what the server sent: only mapping changes matter, and they must reach Xlib's copy of
    // the keyboard map; left unread they would pile up, as every client gets them.
    void drainEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            }
        }
    }

    int currentGroup() const {
        XkbStateRec state{};
        return XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    }

    std::optional<Stroke> strokeFor(KeySym keysym) {
        if (const KeyCode code = XKeysymToKeycode(display, keysym); code != 0) {
            const auto syms = keysymsOf(code);
            // A key with fewer groups than the active one gives its first group.
            const std::size_t group = 2 * static_cast<std::size_t>(currentGroup());
            const std::size_t base = group + 1 < syms.size() ? group : 0;
            if (base < syms.size() && syms[base] == keysym) {
                return Stroke{code, false};
            }
            if (base + 1 < syms.size() && syms[base + 1] == keysym) {
                return Stroke{code, true};
            }
        }
        return spareFor(keysym);
    }

    // A spare key code that gives the keysym on every level: one already mapped to it, else the
    // one used least recently. A spare that the map has since given to a real key is dropped.
    std::optional<Stroke> spareFor(KeySym keysym) {
        for (;;) {
            auto it = std::find_if(spares.begin(), spares.end(),
                                   [&](const Spare& spare) { return spare.mapped == keysym; });
            if (it == spares.end()) {
                it = spares.begin();  // the least recently used
            }
            if (it == spares.end()) {
                return std::nullopt;
            }
            const auto syms = keysymsOf(it->code);
            const bool empty =
                std::all_of(syms.begin(), syms.end(), [](KeySym s) { return s == NoSymbol; });
            const bool ours = it->mapped != NoSymbol && !syms.empty() && syms.front() == it->mapped;
            if (!empty && !ours) {
                spares.erase(it);
                continue;
            }
            if (!ours || it->mapped != keysym) {
                KeySym levels[2] = {keysym, keysym};
                XChangeKeyboardMapping(display, it->code, 2, levels, 1);
                it->mapped = keysym;
            }
            const KeyCode code = it->code;
            std::rotate(it, std::next(it), spares.end());  // now the most recently used
            return Stroke{code, false};
        }
    }

    KeyCode modifierKey(KeySym keysym, KeySym fallback = NoSymbol) const {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        return code != 0 || fallback == NoSymbol ? code : XKeysymToKeycode(display, fallback);
    }

    std::vector<KeyCode> modifiersFor(KeyModifiers modifiers, bool shift) const {
        std::vector<KeyCode> keys;
        modifiers.shift = modifiers.shift || shift;
        for (const Keysym keysym : modifierKeysyms(modifiers)) {
            keys.push_back(modifierKey(keysym, keysym == keysymAltL ? keysymMetaL : NoSymbol));
        }
        std::erase(keys, KeyCode{0});
        return keys;
    }

    void press(KeyCode code, bool down) const {
        XTestFakeKeyEvent(display, code, down, CurrentTime);
    }

    // A move by whole pixels, the fractions kept until they make one; the X server keeps the
    // pointer on the monitors as it does the mouse's.
    void move(const PhoneMove& event) {
        restX += event.dx;
        restY += event.dy;
        const double x = std::trunc(restX);
        const double y = std::trunc(restY);
        if (x != 0 || y != 0) {
            restX -= x;
            restY -= y;
            XTestFakeRelativeMotionEvent(display, static_cast<int>(x), static_cast<int>(y),
                                         CurrentTime);
        }
    }

    static unsigned buttonOf(MouseButton button) { return button == MouseButton::right ? 3 : 1; }

    void pressButton(unsigned button, bool down) {
        XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
        if (down) {
            heldButtons.insert(button);
        } else {
            heldButtons.erase(button);
        }
    }

    // X has no click count: applications count the clicks by their timing.
    void click(const PhoneClick& event) {
        const unsigned button = buttonOf(event.button);
        for (int i = 0; i < event.count; ++i) {
            pressButton(button, true);
            pressButton(button, false);
        }
    }

    void releaseButtons() {
        for (const unsigned button : std::set(heldButtons)) {
            pressButton(button, false);
        }
    }

    // Whole wheel clicks of `rest` plus `pixels`, on `forward` for positive amounts.
    void wheel(std::int64_t& rest, std::int32_t pixels, unsigned forward, unsigned backward) const {
        rest += pixels;
        const std::int64_t clicks = rest / pixelsPerWheelClick;
        rest -= clicks * pixelsPerWheelClick;
        const unsigned button = clicks > 0 ? forward : backward;
        for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
            XTestFakeButtonEvent(display, button, True, CurrentTime);
            XTestFakeButtonEvent(display, button, False, CurrentTime);
        }
    }

    void scroll(const PhoneScroll& event) {
        wheel(restVertical, event.vertical, 4, 5);
        wheel(restHorizontal, event.horizontal, 6, 7);
    }

    // A character typed whole: X knows no key for a text. The keysym that the keyboard map
    // names it by where it has one, else a spare key mapped to it.
    void type(const PhoneText& event) {
        drainEvents();
        for (const char32_t c : event.character) {
            const Keysym keysym = keysymForCharacter(
                c, [this](Keysym k) { return XKeysymToKeycode(display, k) != 0; });
            if (const auto stroke = strokeFor(keysym)) {
                tap(*stroke, modifiersFor({}, stroke->shift));
            }
        }
    }

    void pressKey(const PhoneKeyPress& event) {
        drainEvents();
        if (const auto stroke = strokeFor(event.key.keysym())) {
            tap(*stroke, modifiersFor(event.modifiers, stroke->shift));
        }
    }

    void tap(Stroke stroke, const std::vector<KeyCode>& modifiers) const {
        for (const KeyCode m : modifiers) {
            press(m, true);
        }
        press(stroke.code, true);
        press(stroke.code, false);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
            press(*m, false);
        }
    }

    Display* const display;
    double restX = 0;  // the fractions of a pixel that moves have not made yet
    double restY = 0;
    std::int64_t restVertical = 0;
    std::int64_t restHorizontal = 0;
    std::vector<Spare> spares;       // least recently used first
    std::set<unsigned> heldButtons;  // pressed by the poster, and not released yet
};

XTestInputPoster::XTestInputPoster(std::string displayName)
    : displayName_(std::move(displayName)), waylandSession_([] {
          const char* session = std::getenv("XDG_SESSION_TYPE");
          return session != nullptr && std::string_view(session) == "wayland";
      }()) {
    // The display is connected to when first needed, which keeps the second X connection out of
    // the app's start.
}

XTestInputPoster::~XTestInputPoster() = default;

XTestInputPoster::Connection* XTestInputPoster::connect() const {
    if (connected_.load(std::memory_order_acquire)) {
        return connection_.get();
    }
    std::lock_guard lock(connecting_);
    if (connection_) {
        return connection_.get();
    }
    Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (display == nullptr) {
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    connection_ = std::make_unique<Connection>(display);
    connected_.store(true, std::memory_order_release);
    return connection_.get();
}

// Xlib ends the process when an open connection breaks, so a connection, once made, stands.
bool XTestInputPoster::trusted() const {
    return !waylandSession_ && connect() != nullptr;
}

void XTestInputPoster::requestTrust(TrustRequest /*how*/) {
    connect();
}

// X11 has no leave to give up; what the phone holds is let go of all the same.
void XTestInputPoster::releaseTrust() {
    releaseAll();
}

void XTestInputPoster::post(const PhoneEvent& event) {
    Connection* connection = connect();
    if (connection == nullptr) {
        return;
    }
    std::lock_guard lock(posting_);
    std::visit(
        [connection](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, PhoneMove>) {
                connection->move(e);
            } else if constexpr (std::is_same_v<Event, PhoneButton>) {
                connection->pressButton(Connection::buttonOf(e.button), e.down);
            } else if constexpr (std::is_same_v<Event, PhoneClick>) {
                connection->click(e);
            } else if constexpr (std::is_same_v<Event, PhoneScroll>) {
                connection->scroll(e);
            } else if constexpr (std::is_same_v<Event, PhoneText>) {
                connection->type(e);
            } else {
                connection->pressKey(e);
            }
        },
        event);
    XFlush(connection->display);
}

// Nothing waits on this side: each event went to the server as it was posted.
void XTestInputPoster::releaseAll() {
    if (!connected_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(posting_);
    connection_->releaseButtons();
    XFlush(connection_->display);
}

}  // namespace brindlex
