#pragma once

// A controller on the doubles of the controller's tests, for the benchmarks of the app's windows:
// the fake core, services and login item, the user defaults and the keychain in memory. The
// caller starts it, once what the keychain should hold is in `store`.

#include <memory>
#include <string>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/desktop-doubles/fake_login_item.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <veskcore/store-doubles/fake_keychain.hpp>

#include <brindlex/controller-doubles/fake_agent_core.hpp>
#include <brindlex/controller-doubles/fake_extras_service.hpp>
#include <brindlex/controller-doubles/fake_media_service.hpp>
#include <brindlex/controller-doubles/fake_remote_input_control.hpp>
#include <brindlex/controller-doubles/fake_switch_tiles.hpp>

namespace bench_support {

struct ControllerOnDoubles {
    brindlex::FakeUserDefaults defaults;
    brindlex::Settings settings{defaults};
    std::shared_ptr<brindlex::FakeAgentCore> core = std::make_shared<brindlex::FakeAgentCore>();
    veskcore::SecureStore store{std::string(brindlex::bundleIdentifier),
                                std::make_shared<veskcore::FakeKeychain>()};
    brindlex::CallLog services;
    brindlex::FakeRemoteInputControl remoteInput{services};
    brindlex::FakeSwitchTiles switchTiles{services};
    brindlex::AgentController controller{{
        .core = core,
        .store = store,
        .settings = settings,
        .main = brindlex::mainQueue(),
        .loginItem = std::make_unique<brindlex::FakeLoginItem>(),
        .media = std::make_shared<brindlex::FakeMediaService>(),
        .extras = std::make_shared<brindlex::FakeExtrasService>(),
        .remoteInput = remoteInput,
        .switchTiles = switchTiles,
        .advertise = [](std::string_view, std::string_view, std::uint16_t)
            -> std::unique_ptr<brindlex::Advertisement> { return nullptr; },
        .bundle = {"/opt/Brindlex.app", "1.0"},
        .hostName = "bench",
    }};
};

}  // namespace bench_support
