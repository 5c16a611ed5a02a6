#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace brindlex {

// Modifier flags of a key event, with the values of the Mac's event flags that the phone's
// shortcuts are written for.
using EventFlags = std::uint64_t;
inline constexpr EventFlags flagShift = 0x20000;
inline constexpr EventFlags flagControl = 0x40000;
inline constexpr EventFlags flagAlternate = 0x80000;
inline constexpr EventFlags flagCommand = 0x100000;

// The pointer events, numbered as the Mac numbers them.
enum class MouseEventType : std::uint8_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
};

enum class MouseButton : std::uint8_t { left = 0, right = 1 };

// A pointer event, relative as the phone's trackpad is: a move goes (dx, dy) pixels from wherever
// the pointer is (y growing downwards), and the desktop keeps it on its displays as it keeps its
// own mouse's; a button goes down or up where the pointer is.
struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    MouseButton button = MouseButton::left;
    double dx = 0;
    double dy = 0;
    std::int64_t clickState = 0;  // 2 for the down and up of a double click; 0 when not a click

    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// How many pixels of a scroll make one click of the wheel: a click scrolls three lines in GTK and
// Qt, and a smaller step keeps slow swipes on the phone from feeling stuck. Every poster scrolls
// the desktop as far for a pixel, so that a gesture goes as far on X11 as on Wayland.
inline constexpr int pixelsPerWheelClick = 32;

// A scroll by whole pixels; positive scrolls up and to the left.
struct ScrollEvent {
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;

    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

// A key going down or up: a Mac virtual key code with its modifier flags or, when `text` is not
// empty, the text of one character, whatever key makes it.
struct KeyEvent {
    std::uint16_t keyCode = 0;
    bool down = false;
    EventFlags flags = 0;
    std::u16string text{};

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

using SyntheticEvent = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

// How a request for the desktop's leave to post may go: `ask` may show the desktop's own dialog
// to the user; `restore` only takes up again what the user granted before, and asks nothing.
enum class TrustRequest : std::uint8_t { ask, restore };

// Posts pointer and keyboard events to the desktop as if they came from its own devices. Only one
// thread at a time may use one poster, except for `trusted`, which any thread may ask, and the
// trust requests, which come from the main thread.
class InputPoster {
  public:
    virtual ~InputPoster() = default;

    // Whether posted events reach the desktop's applications now. It may change at any time (the
    // desktop's leave granted or withdrawn), so it is asked afresh wherever it matters.
    virtual bool trusted() const = 0;
    // Asks the desktop for leave to post, where it gives it; the answer shows later in `trusted`.
    // Asking while trusted changes nothing.
    virtual void requestTrust(TrustRequest how) = 0;
    // Gives up the leave where holding it shows the user something (a desktop's "remote control"
    // indicator); a later `restore` may take it up again without asking.
    virtual void releaseTrust() = 0;
    // An event the desktop cannot take is dropped without a word.
    virtual void post(const SyntheticEvent& event) = 0;
};

}  // namespace brindlex
