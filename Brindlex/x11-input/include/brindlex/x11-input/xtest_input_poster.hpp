#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <brindlex/desktop/input_poster.hpp>

namespace brindlex {

// The X11 poster: its own connection to the display, events through the XTest extension.
//
// Pointer events move the pointer by whole pixels (the fractions kept for the next move; the X
// server keeps it on the monitors), or press or release button 1 or 3; the down half of a
// double or triple click first posts the clicks before it, as X has no click count and
// applications count clicks by their timing. Scrolls become clicks of the wheel buttons 4 to 7,
// the pixels short of a whole click kept for the next scroll. Keys are found by their keysym in
// the current keyboard map; text and keys the map lacks go through spare key codes that the
// poster maps to what it needs. Those mappings stay while the poster lives, so that an
// application that reads the map late still finds the character, and are cleared when it goes.
// Modifier flags are held as keys for the key's press: command and control as Control, the
// alternate flag as Alt, shift as Shift.
//
// X11 asks no consent: the poster is trusted while it has a connection to a display with XTest,
// and the session is not a Wayland one, where XTest would reach X applications only. The display
// is connected to when it is first needed, and one that was not there then is connected to when
// trust is next asked.
class XTestInputPoster final : public InputPoster {
  public:
    // For the display named, or $DISPLAY when the name is empty.
    explicit XTestInputPoster(std::string displayName = {});
    ~XTestInputPoster() override;
    XTestInputPoster(const XTestInputPoster&) = delete;
    XTestInputPoster& operator=(const XTestInputPoster&) = delete;

    bool trusted() const override;
    // Connects, when there is no connection yet.
    void requestTrust(TrustRequest how) override;
    void releaseTrust() override;
    void post(const SyntheticEvent& event) override;

  private:
    struct Connection;

    // The connection, made now when there is none; none when the display is not there or lacks
    // XTest. Any thread.
    Connection* connect() const;

    const std::string displayName_;
    const bool waylandSession_;
    mutable std::mutex connecting_;
    // Set once, under `connecting_`, and never replaced: `connected_` tells the readers that do
    // not take the lock that it is there.
    mutable std::unique_ptr<Connection> connection_;
    mutable std::atomic<bool> connected_ = false;
};

}  // namespace brindlex
