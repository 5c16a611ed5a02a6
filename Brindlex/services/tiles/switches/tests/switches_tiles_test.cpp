/*
 * Checks what the two switch tiles say for different stored settings and input permission. Each
 * case fills a fresh fixture, calls both publish methods directly and compares the publications in
 * order, so no tick or clock is involved.
 */
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/tiles-doubles/extras_fixture.hpp>

namespace brindlex {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::Extras;
using testing::Published;

TEST(SwitchTiles, PublishesTheInputAndPromptsSwitches) {
    struct Case {
        // std::nullopt leaves the setting unstored, and the first case shows that both switches
        // then count as off.
        std::optional<bool> remoteInput;
        bool trusted;
        std::optional<bool> prompts;
        json input;
        json promptsTile;
    };
    const Case cases[] = {
        {std::nullopt,
         true,
         std::nullopt,
         {{"enabled", false}, {"trusted", true}},
         {{"enabled", false}}},
        {true, false, false, {{"enabled", true}, {"trusted", false}}, {{"enabled", false}}},
        {false, true, true, {{"enabled", false}, {"trusted", true}}, {{"enabled", true}}},
    };
    for (const auto& c : cases) {
        Extras x;
        if (c.remoteInput) {
            x.defaults.set("remoteInputEnabled", *c.remoteInput);
        }
        if (c.prompts) {
            x.defaults.set("phonePromptsEnabled", *c.prompts);
        }
        // The permission comes from the poster, not the settings: the second case is enabled yet
        // not trusted.
        x.poster.setTrusted(c.trusted);
        x.switchTiles->publishInput();
        x.switchTiles->publishPrompts();
        EXPECT_THAT(x.publications(),
                    ElementsAre(Published{"input", c.input}, Published{"prompts", c.promptsTile}));
    }
}

}  // namespace
}  // namespace brindlex
