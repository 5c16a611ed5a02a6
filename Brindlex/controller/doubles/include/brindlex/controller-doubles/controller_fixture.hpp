#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <brindlex/controller/agent_controller.hpp>
#include <brindlex/desktop-doubles/fake_login_item.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/store-doubles/fake_keychain.hpp>

#include <brindlex/controller-doubles/fake_agent_core.hpp>
#include <brindlex/controller-doubles/fake_extras_service.hpp>
#include <brindlex/controller-doubles/fake_media_service.hpp>
#include <brindlex/controller-doubles/fake_remote_input_control.hpp>
#include <brindlex/controller-doubles/fake_switch_tiles.hpp>

namespace brindlex {

// Counts the notifications of one observed field.
class Notifications {
  public:
    explicit Notifications(const ObservedSignal& field) {
        QObject::connect(&field, &ObservedSignal::changed, [this] { ++count_; });
    }
    int count() const { return count_; }

  private:
    int count_ = 0;
};

// A controller on doubles, its listener on the main queue: the fake core and services (remote input
// and the switches' tiles writing in the extras service's log), a keychain
// in memory, user defaults in memory, a login item in memory, and advertising that records what
// it was asked.
class ControllerTest : public ::testing::Test {
  protected:
    struct Advertised {
        std::string name;
        std::string type;
        std::uint16_t port;
        friend bool operator==(const Advertised&, const Advertised&) = default;
    };

    static constexpr const char* hookPath = "/opt/Brindlex.app/Contents/Helpers/brindlex-hook";

    // Started.
    std::unique_ptr<AgentController> make() {
        auto controller = makeUnstarted();
        controller->start();
        return controller;
    }

    std::unique_ptr<AgentController> makeUnstarted() {
        auto login = std::make_unique<FakeLoginItem>(loginEnabled_);
        login_ = login.get();
        return std::make_unique<AgentController>(AgentController::Dependencies{
            .core = core_,
            .store = store_,
            .settings = settings_,
            .main = mainQueue(),
            .loginItem = std::move(login),
            .media = media_,
            .extras = extras_,
            .remoteInput = remoteInput_,
            .switchTiles = switchTiles_,
            .advertise = [this](std::string_view name, std::string_view type,
                                std::uint16_t port) -> std::unique_ptr<Advertisement> {
                advertised_.push_back({std::string(name), std::string(type), port});
                return advertiseRefused_ ? nullptr : std::make_unique<Advertisement>();
            },
            .bundle = bundle_,
            .hostName = hostName_,
        });
    }

    // A keychain item as text, or none.
    std::optional<std::string> item(std::string_view key) const {
        const auto bytes = store_.data(key);
        if (!bytes || !*bytes) {
            return std::nullopt;
        }
        return std::string((*bytes)->begin(), (*bytes)->end());
    }

    void putItem(std::string_view key, std::string_view text) {
        ASSERT_TRUE(store_.set(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key));
    }

    // Calls the agent's listener from a thread of its own, as the core does, then lets the main
    // queue run what the calls posted.
    template <class Calls>
    void fromCoreThread(Calls&& calls) {
        std::thread core(std::forward<Calls>(calls));
        core.join();
        QCoreApplication::processEvents();
    }

    veskcore::AgentListener& listener() { return *core_->made->listener; }

    std::vector<std::string> agentCalls() const { return core_->log->lines(); }

    std::shared_ptr<veskcore::FakeKeychain> keychain_ = std::make_shared<veskcore::FakeKeychain>();
    veskcore::SecureStore store_{std::string(bundleIdentifier), keychain_};
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
    std::shared_ptr<FakeAgentCore> core_ = std::make_shared<FakeAgentCore>();
    std::shared_ptr<FakeExtrasService> extras_ = std::make_shared<FakeExtrasService>();
    // Writing in the extras service's log.
    FakeRemoteInputControl remoteInput_{extras_->log};
    FakeSwitchTiles switchTiles_{extras_->log};
    std::shared_ptr<FakeMediaService> media_ = std::make_shared<FakeMediaService>();
    bool loginEnabled_ = false;
    FakeLoginItem* login_ = nullptr;  // owned by the controller
    std::vector<Advertised> advertised_;
    bool advertiseRefused_ = false;
    AppBundle bundle_{"/opt/Brindlex.app", "1.2.3"};
    std::string hostName_ = "studio";
};

}  // namespace brindlex
