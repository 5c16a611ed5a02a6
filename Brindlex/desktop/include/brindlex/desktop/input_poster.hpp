#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <brindlex/desktop/keysyms.hpp>

namespace brindlex {

// The phone's input events as they reach the desktop, in the phone's own shape: what RemoteInput
// has read of them is typed, and each backend turns them into its desktop's events.

enum class MouseButton : std::uint8_t { left, right };

// A relative move, as the phone's trackpad's is: (dx, dy) pixels from wherever the pointer is, y
// growing downwards. The desktop keeps the pointer on its displays as it keeps its own mouse's.
struct PhoneMove {
    double dx = 0;
    double dy = 0;

    friend bool operator==(const PhoneMove&, const PhoneMove&) = default;
};

// A button going down or up where the pointer is; it stays down until it goes up.
struct PhoneButton {
    MouseButton button = MouseButton::left;
    bool down = false;

    friend bool operator==(const PhoneButton&, const PhoneButton&) = default;
};

// A click of `count` quick presses (2 for a double click) where the pointer is.
struct PhoneClick {
    MouseButton button = MouseButton::left;
    std::uint8_t count = 1;

    friend bool operator==(const PhoneClick&, const PhoneClick&) = default;
};

// How many pixels of a scroll make one click of the wheel: a click scrolls three lines in GTK and
// Qt, and a smaller step keeps slow swipes on the phone from feeling stuck. Every poster scrolls
// the desktop as far for a pixel, so that a gesture goes as far on X11 as on Wayland.
inline constexpr int pixelsPerWheelClick = 32;

// A scroll by whole pixels; positive scrolls up and to the left.
struct PhoneScroll {
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;

    friend bool operator==(const PhoneScroll&, const PhoneScroll&) = default;
};

// One character as the user sees it (a letter with its accents, an emoji sequence), typed whole,
// whatever keys make it.
struct PhoneText {
    std::u32string character;

    friend bool operator==(const PhoneText&, const PhoneText&) = default;
};

// A named key pressed and let go, with the modifiers held around it.
struct PhoneKeyPress {
    PhoneKey key;
    KeyModifiers modifiers{};

    friend bool operator==(const PhoneKeyPress&, const PhoneKeyPress&) = default;
};

using PhoneEvent =
    std::variant<PhoneMove, PhoneButton, PhoneClick, PhoneScroll, PhoneText, PhoneKeyPress>;

// How a request for the desktop's leave to post may go: `ask` may show the desktop's own dialog
// to the user; `restore` only takes up again what the user granted before, and asks nothing.
enum class TrustRequest : std::uint8_t { ask, restore };

// Posts pointer and keyboard events to the desktop as if they came from its own devices. Only one
// thread at a time may post, except for `trusted`, which any thread may ask, and the trust
// requests, which come from the main thread. What the poster pressed it lets go of when told to
// (`releaseAll`), when the leave is given up and when it goes: a desktop keeps a button down
// after the program that pressed it has gone.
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
    // indicator, or its dialog still asking); a later `restore` may take it up again without
    // asking. What is held is let go of first.
    virtual void releaseTrust() = 0;
    // An event the desktop cannot take is dropped without a word; so is one that finds too many
    // waiting for a desktop that takes them slowly.
    virtual void post(const PhoneEvent& event) = 0;
    // From the thread that posts: drops what waits to reach the desktop and lets go of every
    // button and key still down, as the phone that held them has gone.
    virtual void releaseAll() = 0;
};

}  // namespace brindlex
