// The screen savers (GNOME Shell's and org.freedesktop.ScreenSaver) and the display sleep of
// Mutter and of KDE Plasma's power management against services of the test's own on a private
// session bus, and on a bus where none is.

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDBusConnection>

#include <brindlex/dbus-display/dbus_display_sleep.hpp>
#include <brindlex/dbus-display/dbus_screen_saver.hpp>
#include <brindlex/testing/bus_services.hpp>
#include <brindlex/testing/fixtures.hpp>
#include <brindlex/testing/helpers.hpp>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::StartsWith;

class DesktopDisplay : public testing::PrivateBusFixture {
  protected:
    DesktopDisplay() : PrivateBusFixture("app") {}

    // The services answer on this thread: the app's call waits on another, as it waits for the
    // desktop's own process.
    template <class Request>
    std::optional<std::string> ask(Request request) {
        std::optional<std::string> outcome;
        testing::runOffMainThread([&] { outcome = request(); });
        return outcome;
    }
};

TEST_F(DesktopDisplay, StartsTheScreenSaverAndSleepsMuttersDisplays) {
    testing::ScreenSaverService saver(bus_->address());
    testing::DisplayConfigService mutter(bus_->address());
    DbusScreenSaver screenSaver(client_);
    DbusDisplaySleep displaySleep(client_);

    EXPECT_EQ(ask([&] { return screenSaver.start(); }), std::nullopt);
    EXPECT_THAT(saver.takeCalls(), ElementsAre("SetActive true"));
    EXPECT_EQ(ask([&] { return displaySleep.sleepDisplays(); }), std::nullopt);
    EXPECT_THAT(mutter.takeCalls(), ElementsAre("PowerSaveMode 3"));
}

// On KDE Plasma, the "Turn Off Screen" of its power management, which only acts while
// powerdevil runs.
TEST_F(DesktopDisplay, SleepsPlasmasDisplaysThroughItsPowerManagementsShortcut) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running);
        testing::PlasmaShortcutsService shortcuts(bus_->address(), running);
        DbusDisplaySleep displaySleep(client_);
        const auto outcome = ask([&] { return displaySleep.sleepDisplays(); });
        if (running) {
            EXPECT_EQ(outcome, std::nullopt);
            EXPECT_THAT(shortcuts.takeCalls(), ElementsAre("invokeShortcut Turn Off Screen"));
        } else {
            EXPECT_EQ(outcome, DbusDisplaySleep::noPowerManagement);
            EXPECT_THAT(shortcuts.takeCalls(), IsEmpty());
        }
    }
}

// GNOME's org.freedesktop.ScreenSaver (gsd-screensaver-proxy) does not implement SetActive; the
// shell's own name does, and is asked once a process owns it.
TEST_F(DesktopDisplay, StartsGnomeShellsScreenSaverWhereAProcessOwnsItsName) {
    testing::ScreenSaverService proxy(bus_->address(), false);
    DbusScreenSaver screenSaver(client_);
    EXPECT_THAT(ask([&] { return screenSaver.start(); }),
                Optional(StartsWith("the screen saver did not start: This method is not "
                                    "implemented")));
    EXPECT_THAT(proxy.takeCalls(), ElementsAre("SetActive true"));

    testing::GnomeScreenSaverService shell(bus_->address());
    EXPECT_EQ(ask([&] { return screenSaver.start(); }), std::nullopt);
    EXPECT_THAT(shell.takeCalls(), ElementsAre("SetActive true"));
    EXPECT_THAT(proxy.takeCalls(), IsEmpty());
}

TEST_F(DesktopDisplay, WhereNoServiceAnswersSaysWhy) {
    DbusScreenSaver screenSaver(client_);
    DbusDisplaySleep displaySleep(client_);
    EXPECT_THAT(ask([&] { return screenSaver.start(); }),
                Optional(StartsWith("the screen saver did not start: ")));
    // Without Mutter or Plasma's power management (Sway, say) it says what the desktop lacks.
    EXPECT_EQ(ask([&] { return displaySleep.sleepDisplays(); }),
              DbusDisplaySleep::noDisplaySleepHere);

    QDBusConnection none("none");
    EXPECT_EQ(DbusScreenSaver(none).start(), "the screen saver did not start: no session bus");
}

}  // namespace
}  // namespace brindlex
