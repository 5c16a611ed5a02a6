// The menu's switches on their own: settings over user defaults in memory, a login item in memory
// and fake tiles and remote input.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <brindlex/controller-doubles/controller_fixture.hpp>
#include <brindlex/controller/switches.hpp>

namespace brindlex {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class SwitchesTest : public ::testing::Test {
  protected:
    // The settings are a copy made for the switches alone, gone once they are made.
    std::unique_ptr<Switches> make() {
        auto login = std::make_unique<FakeLoginItem>(loginEnabled_);
        login_ = login.get();
        return std::make_unique<Switches>(Settings{defaults_}, std::move(login), switchTiles_,
                                          remoteInput_);
    }

    FakeUserDefaults defaults_;
    std::shared_ptr<FakeExtrasService> extras_ = std::make_shared<FakeExtrasService>();
    FakeRemoteInputControl remoteInput_{extras_->log};
    FakeSwitchTiles switchTiles_{extras_->log};
    bool loginEnabled_ = false;
    FakeLoginItem* login_ = nullptr;  // owned by the switches
};

TEST_F(SwitchesTest, StartFromTheirSettingsAndWriteThroughThem) {
    defaults_.set("remoteInputEnabled", true);
    loginEnabled_ = true;
    const auto switches = make();
    EXPECT_TRUE(*switches->remoteInput());
    EXPECT_FALSE(*switches->phonePrompts());
    EXPECT_TRUE(*switches->launchAtLogin());

    switches->setPhonePrompts(true);
    switches->setRemoteInput(false);
    switches->setLaunchAtLogin(false);
    EXPECT_EQ(defaults_.object("phonePromptsEnabled"), json(true));
    EXPECT_EQ(extras_->log.lines(),
              (Strings{"publishPrompts", "setRemoteInputEnabled 0", "publishInput"}));
    EXPECT_FALSE(login_->enabled());
}

TEST_F(SwitchesTest, ARefusedLoginItemSettlesAtTheRealStateWithoutAskingAgain) {
    const auto switches = make();
    login_->refuse(true);
    const Notifications notified(switches->launchAtLogin());

    switches->setLaunchAtLogin(true);
    EXPECT_FALSE(*switches->launchAtLogin());
    EXPECT_EQ(login_->calls(), 1);
    EXPECT_EQ(notified.count(), 2);  // on, then back off
}

}  // namespace
}  // namespace brindlex
