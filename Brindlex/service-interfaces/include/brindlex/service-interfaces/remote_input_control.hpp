#pragma once

namespace brindlex {

// What the controller needs of remote input, which the extras router hands the phone's events:
// the user's switch, and the end of what a phone's input holds. On the main thread.
class RemoteInputControl {
  public:
    virtual ~RemoteInputControl();

    // Remote input on or off: stores the setting and, turning on, asks the system for the
    // permission it needs.
    virtual void setRemoteInputEnabled(bool enabled) = 0;
    // A phone's connection ended, or the phone was removed: the input that waits is dropped and
    // what the phone holds (a button down) is let go of. The core's input names no phone, so it
    // is every phone's.
    virtual void endPhoneInput() = 0;
    // While a removed phone's connection still stands, its input is refused: every phone's, for
    // the same reason.
    virtual void refusePhoneInput(bool refused) = 0;
};

}  // namespace brindlex
