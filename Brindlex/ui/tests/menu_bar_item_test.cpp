// Where the panel opens beside the tray icon.
#include <gtest/gtest.h>

#include <brindlex/ui/menu_bar_item.hpp>

namespace brindlex {
namespace {

TEST(PanelPosition, StaysBesideTheIconAndInsideTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize panel(280, 500);
    struct Case {
        const char* where;
        QRect icon;
        QPoint expected;
    };
    const Case cases[] = {
        {"top left", QRect(100, 0, 24, 28), QPoint(100, 32)},
        {"top right, pushed in", QRect(1256, 0, 24, 28), QPoint(1000, 32)},
        {"bottom, opens upwards", QRect(600, 772, 24, 28), QPoint(600, 268)},
        {"bottom right", QRect(1256, 772, 24, 28), QPoint(1000, 268)},
        {"the pointer in mid-screen", QRect(640, 100, 1, 1), QPoint(640, 105)},
        {"left of the screen", QRect(-50, 0, 24, 28), QPoint(0, 32)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panelPosition(c.icon, panel, screen), c.expected) << c.where;
    }
    // A panel taller than the space below the pointer moves up rather than off the screen.
    EXPECT_EQ(panelPosition(QRect(10, 390, 1, 1), QSize(280, 700), screen), QPoint(10, 100));
}

}  // namespace
}  // namespace brindlex
