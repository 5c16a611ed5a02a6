#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brindlex {

// A position on the desktop, in pixels from the top left corner of the whole screen area, y
// growing downwards.
struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// A display's place on the desktop, in the coordinates of Point.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // The left and top edges belong to the rectangle, the right and bottom ones do not.
    bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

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

// A pointer event at a position: the pointer goes there, and a button goes down or up.
struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    Point location;
    MouseButton button = MouseButton::left;
    std::int64_t deltaX = 0;  // how far a move went, for those who read it
    std::int64_t deltaY = 0;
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

// Posts pointer and keyboard events to the desktop as if they came from its own devices, and
// tells where the pointer and the displays are. Only one thread at a time may use one poster,
// except for `trusted`, which any thread may ask, and the trust requests, which come from the
// main thread.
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
    // Where the pointer is now; none when that cannot be told.
    virtual std::optional<Point> pointerLocation() = 0;
    // The displays in use, in the system's order; none when there is no desktop.
    virtual std::vector<Rect> displays() = 0;
};

}  // namespace brindlex
