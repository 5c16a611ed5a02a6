// What the program keeps of the requests for the panel that come before the rest of the app is
// loaded (a click on the icon, a later start with its token), and that it hands them on: the one
// kept at the hand-over, and a later start's at once after it.
#include <string>
#include <string_view>
#include <vector>

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "app_body.hpp"
#include "panel_requests.hpp"

namespace brindlex {
namespace {

class ShownPanels final : public AppBody {
  public:
    void showPanel(const std::string& activationToken) override {
        tokens.push_back(activationToken);
    }

    std::vector<std::string> tokens;
};

// A click as "click", else a later start with that token ("" for none).
using Request = std::string_view;

TEST(PanelRequests, KeepTheLastRequestUntilTheBodyIsThereAndThenPassStartsOn) {
    struct Case {
        const char* what;
        std::vector<Request> before;
        std::vector<std::string> atHandOver;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"a click", {"click"}, {""}},
        {"a start with a token", {"t1"}, {"t1"}},
        {"a start without one", {""}, {""}},
        {"two starts", {"t1", "t2"}, {"t2"}},
        {"a click, then a start", {"click", "t1"}, {"t1"}},
        {"a start, then a click", {"t1", "click"}, {"t1"}},
    };
    for (const Case& c : cases) {
        QSystemTrayIcon icon;
        PanelRequests requests(&icon);
        ShownPanels body;
        for (const Request request : c.before) {
            if (request == "click") {
                Q_EMIT icon.activated(QSystemTrayIcon::Trigger);
            } else {
                requests.ask(std::string(request));
            }
        }
        requests.handOver(body);
        EXPECT_EQ(body.tokens, c.atHandOver) << c.what;

        // From now on the body's own tray item answers the clicks.
        Q_EMIT icon.activated(QSystemTrayIcon::Trigger);
        requests.ask("later");
        std::vector<std::string> expected = c.atHandOver;
        expected.emplace_back("later");
        EXPECT_EQ(body.tokens, expected) << c.what;
    }
}

}  // namespace
}  // namespace brindlex
