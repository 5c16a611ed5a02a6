#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <brindlex/desktop/keysyms.hpp>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;

namespace brindlex {

// The keyboard map of the Wayland compositor the app runs under, as the compositor hands it to
// its clients: the map in which the portal finds a key for a keysym. A connection of its own to
// the compositor ($WAYLAND_DISPLAY), made at the first question and used only by the thread that
// asks; nothing waits on the compositor for long.
class WaylandKeymap {
  public:
    WaylandKeymap();
    // A map given, which no compositor is asked for (the tests').
    explicit WaylandKeymap(KeymapKeysyms given);
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    // The map as the compositor last gave it; none without a compositor or a keyboard on its seat.
    const KeymapKeysyms* current();

    // Called by the compositor's events.
    void seatCapabilities(std::uint32_t capabilities);
    void keymapReceived(std::uint32_t format, int fd, std::uint32_t size);

  private:
    // Connects, then reads what the compositor sent for up to `milliseconds` or until a map came.
    void connect(int milliseconds);
    // Reads what the compositor sent, waiting up to `milliseconds` for a first map.
    void read(int milliseconds);
    void disconnect();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    std::optional<KeymapKeysyms> keymap_;
    // Whether the seat said what it has on this connection, and gained a keyboard after that.
    bool seatAnnounced_ = false;
    bool keyboardGained_ = false;
    // None until the first question.
    std::optional<std::chrono::steady_clock::time_point> connectedAt_;
};

}  // namespace brindlex
