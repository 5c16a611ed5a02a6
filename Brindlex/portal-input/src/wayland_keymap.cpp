#include "wayland_keymap.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <wayland-client.h>

namespace brindlex {

namespace {

// Long enough for a compositor that answers to hand over its map, short enough that the first
// character typed does not wait noticeably for one that does not.
constexpr int firstMapMilliseconds = 200;
// Mutter makes its seat's keyboard only at the first key the portal types, and gives a keyboard
// asked for as the seat gains it no map. So the connection is made again at the next question
// after the seat gained it, which finds the keyboard there with its map; and still without a map,
// this long after the last. A shorter wait for the map then, as characters are being typed
// meanwhile.
constexpr auto retryAfter = std::chrono::seconds(2);
constexpr int retryMapMilliseconds = 50;

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t /*version*/) {
    auto* seat = static_cast<wl_seat**>(data);
    if (*seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
        // The first version: its capabilities and keyboard are all this asks.
        *seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void globalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{.global = global, .global_remove = globalRemoved};

void capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<WaylandKeymap*>(data)->seatCapabilities(capabilities);
}

void seatName(void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener{.capabilities = capabilities, .name = seatName};

void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    static_cast<WaylandKeymap*>(data)->keymapReceived(format, fd, size);
}

void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}
void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener keyboardListener{.keymap = keymap,
                                            .enter = enter,
                                            .leave = leave,
                                            .key = key,
                                            .modifiers = modifiers,
                                            .repeat_info = repeatInfo};

}  // namespace

WaylandKeymap::WaylandKeymap() = default;

WaylandKeymap::WaylandKeymap(KeymapKeysyms given)
    : keymap_(std::move(given)), connectedAt_(std::chrono::steady_clock::now()) {}

WaylandKeymap::~WaylandKeymap() {
    disconnect();
}

const KeymapKeysyms* WaylandKeymap::current() {
    const auto now = std::chrono::steady_clock::now();
    if (!connectedAt_) {
        const char* socket = std::getenv("WAYLAND_DISPLAY");
        if (socket == nullptr || *socket == '\0') {
            return nullptr;  // no compositor named: libwayland would guess one
        }
        connect(firstMapMilliseconds);
    } else if (display_ != nullptr && !keymap_ && now - *connectedAt_ >= retryAfter) {
        disconnect();
        connect(retryMapMilliseconds);
    } else if (display_ != nullptr) {
        read(0);
        if (!keymap_ && keyboardGained_) {
            disconnect();
            connect(retryMapMilliseconds);
        }
    }
    return keymap_ ? &*keymap_ : nullptr;
}

void WaylandKeymap::connect(int milliseconds) {
    connectedAt_ = std::chrono::steady_clock::now();
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) {
        return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, &seat_);
    read(milliseconds);
}

void WaylandKeymap::read(int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool seatWatched = seat_ != nullptr;
    for (;;) {
        while (wl_display_prepare_read(display_) != 0) {
            wl_display_dispatch_pending(display_);
        }
        wl_display_flush(display_);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 0))) > 0) {
            wl_display_read_events(display_);
        } else {
            wl_display_cancel_read(display_);
        }
        wl_display_dispatch_pending(display_);
        if (wl_display_get_error(display_) != 0) {
            disconnect();  // the compositor is gone, or took us for a faulty client
            return;
        }
        // Bound as the registry announced it: its capabilities come next.
        if (!seatWatched && seat_ != nullptr) {
            wl_seat_add_listener(seat_, &seatListener, this);
            seatWatched = true;
        }
        if (keymap_ || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
    }
}

void WaylandKeymap::seatCapabilities(std::uint32_t capabilities) {
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    keyboardGained_ = keyboard && seatAnnounced_ && keyboard_ == nullptr;
    seatAnnounced_ = true;
    if (keyboard && keyboard_ == nullptr) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &keyboardListener, this);
    } else if (!keyboard && keyboard_ != nullptr) {
        wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
        keymap_.reset();
    }
}

void WaylandKeymap::keymapReceived(std::uint32_t format, int fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            keymap_ =
                KeymapKeysyms::fromText(std::string_view(static_cast<const char*>(text), size));
            ::munmap(text, size);
        }
    }
    ::close(fd);
}

void WaylandKeymap::disconnect() {
    if (keyboard_ != nullptr) {
        wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
    }
    if (seat_ != nullptr) {
        wl_seat_destroy(seat_);
        seat_ = nullptr;
    }
    if (registry_ != nullptr) {
        wl_registry_destroy(registry_);
        registry_ = nullptr;
    }
    if (display_ != nullptr) {
        wl_display_disconnect(display_);
        display_ = nullptr;
    }
    keymap_.reset();
    seatAnnounced_ = false;
    keyboardGained_ = false;
}

}  // namespace brindlex
