#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wayland-server.h>
#include <brindlex/desktop-doubles/posting_cases.hpp>
#include <brindlex/testing/helpers.hpp>

#include "wayland_keymap.hpp"

namespace brindlex {
namespace {

// A compositor whose seat, as Mutter's, has a keyboard only once told to, and hands no map to a
// keyboard asked for on a connection that saw the seat without one. It runs on a socket of its
// own in a runtime folder of its own, named to the clients by WAYLAND_DISPLAY.
class Compositor {
  public:
    explicit Compositor(std::string keymap, bool keyboard)
        : keymap_(std::move(keymap)), keyboard_(keyboard) {
        display_ = wl_display_create();
        wl_global_create(display_, &wl_seat_interface, 1, this, bindSeat);
        EXPECT_EQ(wl_display_add_socket(display_, "wayland-test"), 0);
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                if (gainKeyboard_.exchange(false) && !keyboard_) {
                    keyboard_ = true;
                    for (const Seat& seat : seats_) {
                        wl_seat_send_capabilities(seat.resource, capabilities());
                    }
                }
                wl_display_flush_clients(display_);
                wl_event_loop_dispatch(loop, 5);
            }
        });
    }
    ~Compositor() {
        stop_ = true;
        thread_.join();
        wl_display_destroy(display_);
    }

    void gainKeyboard() { gainKeyboard_ = true; }

  private:
    struct Seat {
        wl_resource* resource;
        bool keyboardSeen;  // when bound
    };

    std::uint32_t capabilities() const {
        return WL_SEAT_CAPABILITY_POINTER | (keyboard_ ? WL_SEAT_CAPABILITY_KEYBOARD : 0);
    }

    static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<Compositor*>(data);
        wl_resource* resource = wl_resource_create(client, &wl_seat_interface, version, id);
        wl_resource_set_implementation(resource, &seatImplementation, self, nullptr);
        self->seats_.push_back({resource, self->keyboard_});
        wl_seat_send_capabilities(resource, self->capabilities());
    }

    static void getKeyboard(wl_client* client, wl_resource* seatResource, std::uint32_t id) {
        auto* self = static_cast<Compositor*>(wl_resource_get_user_data(seatResource));
        wl_resource* keyboard = wl_resource_create(client, &wl_keyboard_interface, 1, id);
        wl_resource_set_implementation(keyboard, nullptr, nullptr, nullptr);
        for (const Seat& seat : self->seats_) {
            if (seat.resource == seatResource && seat.keyboardSeen) {
                self->sendKeymap(keyboard);
            }
        }
    }

    void sendKeymap(wl_resource* keyboard) {
        const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
        EXPECT_EQ(::write(fd, keymap_.data(), keymap_.size()),
                  static_cast<ssize_t>(keymap_.size()));
        wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                static_cast<std::uint32_t>(keymap_.size()));
        ::close(fd);
    }

    static void getPointer(wl_client* client, wl_resource*, std::uint32_t id) {
        wl_resource* pointer = wl_resource_create(client, &wl_pointer_interface, 1, id);
        wl_resource_set_implementation(pointer, nullptr, nullptr, nullptr);
    }
    static void getTouch(wl_client*, wl_resource*, std::uint32_t) {}

    // A seat of the first version, which has no release.
    static constexpr struct wl_seat_interface seatImplementation {
        .get_pointer = getPointer, .get_keyboard = getKeyboard, .get_touch = getTouch,
        .release = nullptr
    };

    testing::TemporaryFolder runtime_;
    testing::ScopedEnvironment runtimeFolder_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    testing::ScopedEnvironment socket_{"WAYLAND_DISPLAY", "wayland-test"};
    std::string keymap_;
    wl_display* display_ = nullptr;
    std::vector<Seat> seats_;
    bool keyboard_;
    std::atomic<bool> gainKeyboard_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// The map of a keyboard the seat has from the start comes at the first question; one the seat
// gains later (at the first key the portal types, on GNOME) comes at the next question after,
// as the characters typed next need it, not seconds later.
TEST(WaylandKeymap, HasTheMapOfAKeyboardTheSeatHasOrGains) {
    const auto german = keymapText("de");
    ASSERT_TRUE(german);
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "keyboard at the start" : "keyboard gained");
        Compositor compositor(*german, atStart);
        WaylandKeymap keymap;
        const KeymapKeysyms* map = keymap.current();
        if (!atStart) {
            EXPECT_EQ(map, nullptr);
            compositor.gainKeyboard();
            // Time for its news to arrive, well short of the seconds a connection waits to retry.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            map = keymap.current();
        }
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->level(0xafd), 3);  // ‚ on AltGr with Shift
    }
}

}  // namespace
}  // namespace brindlex
