#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <brindlex/desktop/input_poster.hpp>

namespace brindlex {

// The X11 poster: its own connection to the display, events through the XTest extension.
//
// Moves go by whole pixels (the fractions kept for the next move; the X server keeps the pointer
// on the monitors), buttons as buttons 1 and 3; a double or triple click is as many clicks, as X
// has no click count and applications count clicks by their timing. Scrolls become clicks of the
// wheel buttons 4 to 7, the pixels short of a whole click kept for the next scroll. Keys and
// characters are found by their keysym in the current keyboard map; those the map lacks go
// through spare key codes that the poster maps to what it needs. Those mappings stay while the
// poster lives, so that an application that reads the map late still finds the character, and
// are cleared when it goes. The phone's modifiers are held as keys around its key: command and
// control as Control, alt as Alt, shift as Shift.
//
// The X server keeps a button pressed through XTest down after the client that pressed it has
// gone: the poster lets go of what it holds when told to, when trust is given up, and when it
// goes.
//
// X11 asks no consent: the poster is trusted while it has a connection to a display with XTest,
// and the session is not a Wayland one, where XTest would reach X applications only. The display
// is connected to when it is first needed, and one that was not there then is connected to when
// trust is next asked. The posting thread and the main thread (giving up trust) take turns.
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
    // Lets go of what the phone holds: X11 has no leave to give up.
    void releaseTrust() override;
    void post(const PhoneEvent& event) override;
    void releaseAll() override;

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
    // Taken by whatever uses the connection after it is made: Xlib is not for two threads at once.
    std::mutex posting_;
};

}  // namespace brindlex
