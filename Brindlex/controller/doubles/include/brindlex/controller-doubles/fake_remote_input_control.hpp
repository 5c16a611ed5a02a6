#pragma once

#include <string>

#include <brindlex/controller-doubles/call_log.hpp>
#include <brindlex/service-interfaces/remote_input_control.hpp>

namespace brindlex {

// Remote input: writes each call down in the log given, beside the other services' calls.
class FakeRemoteInputControl final : public RemoteInputControl {
  public:
    explicit FakeRemoteInputControl(CallLog& log) : log_(log) {}

    void setRemoteInputEnabled(bool enabled) override {
        log_.add("setRemoteInputEnabled " + std::to_string(enabled));
    }
    void endPhoneInput() override { log_.add("endPhoneInput"); }
    void refusePhoneInput(bool refused) override {
        log_.add("refusePhoneInput " + std::to_string(refused));
    }

  private:
    CallLog& log_;
};

}  // namespace brindlex
