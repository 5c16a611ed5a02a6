#pragma once

#include <brindlex/controller-doubles/call_log.hpp>
#include <brindlex/service-interfaces/media_service.hpp>

namespace brindlex {

// The media service: writes down each call of the controller's and keeps the change handler.
class FakeMediaService final : public MediaService {
  public:
    void onChange(Change given) override {
        log.add("onChange");
        change = std::move(given);
    }
    void start() override { log.add("start"); }
    void perform(veskcore::MediaCommandRecord) override {}

    CallLog log;
    Change change;
};

}  // namespace brindlex
