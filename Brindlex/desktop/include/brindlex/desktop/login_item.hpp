#pragma once

namespace brindlex {

// Whether the app opens when the user logs in: its registration with the session.
class LoginItem {
  public:
    virtual ~LoginItem() = default;

    // The registration as the session would act on it now.
    virtual bool enabled() const = 0;
    // Registers or unregisters the app; false when the system refused, which leaves the
    // registration as it was or as far as the refusal got (ask `enabled`).
    virtual bool setEnabled(bool on) = 0;
};

}  // namespace brindlex
