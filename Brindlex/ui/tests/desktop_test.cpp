// The whole app as a person meets it on an X11 desktop: under Xvfb with a tray host, a keyring of
// its own and a temporary home, clicked with xdotool, its QR code read from a screenshot with
// zbarimg. Slow, so scripts/test runs these once, in the normal build (label "desktop").
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/testing/bus_services.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/phone_listener.hpp>
#include <nlohmann/json.hpp>
#include <veskcore/free_functions.hpp>
#include <veskcore/vesk_client.hpp>

#include "startup_messages.hpp"
#include "test_desktop.hpp"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using Window = TestDesktop::Window;

constexpr int panelWidth = 280;
constexpr int panelPadding = 14;

bool isTrayIcon(const Window& window) {
    return window.geometry.width() <= 64 && window.geometry.height() <= 64 &&
           window.geometry.top() < 28;  // inside the tray along the top edge
}

bool isPanel(const Window& window) {
    return window.name == "Brindlex" && window.geometry.width() == panelWidth;
}

bool isPairing(const Window& window) {
    return window.name == "Pair Phone";
}

bool isAny(const Window&) {
    return true;
}

// The next line the process prints, as JSON; null when none comes within the limit.
nlohmann::json readJsonLine(QProcess& process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process.canReadLine() && std::chrono::steady_clock::now() < deadline) {
        process.waitForReadyRead(100);
    }
    if (!process.canReadLine()) {
        return nullptr;
    }
    return nlohmann::json::parse(process.readLine().toStdString(), nullptr, false);
}

// The panel's separators: the rows inside its padding drawn in one colour, unlike its background.
std::vector<int> separatorRows(const QImage& screen, const QRect& panel) {
    std::vector<int> rows;
    const int left = panel.left() + panelPadding;
    const int right = panel.right() - panelPadding;
    for (int y = panel.top() + 1; y < panel.bottom(); ++y) {
        const QRgb colour = screen.pixel(left, y);
        if (colour == screen.pixel(panel.left() + 4, y)) {
            continue;
        }
        bool line = true;
        for (int x = left; x <= right && line; ++x) {
            line = screen.pixel(x, y) == colour;
        }
        if (line && (rows.empty() || rows.back() != y - 1)) {
            rows.push_back(y);
        }
    }
    return rows;
}

// A phone's end that tells whether it is connected, and whether the app cut it off.
class Phone final : public testing::PhoneListener {
  public:
    bool isConnected() const { return connected_; }
    bool wasCut() const { return cut_; }

    void connected(std::string, bool) override { connected_ = true; }
    void disconnected(std::string, bool) override { cut_ = true; }

  private:
    std::atomic<bool> connected_ = false;
    std::atomic<bool> cut_ = false;
};

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QStringList missing = TestDesktop::missingTools();
        if (!missing.isEmpty()) {
            GTEST_SKIP() << "the desktop tests need " << missing.join(", ").toStdString()
                         << " (scripts/setup installs them)";
        }
        desktop_ = std::make_unique<TestDesktop>();
    }

    Window waitForIcon() {
        const auto icon = desktop_->waitForWindow(isTrayIcon);
        if (!icon) {
            ADD_FAILURE() << "the app's icon never reached the tray";
            return {};
        }
        return *icon;
    }

    std::optional<Window> waitForPanel() { return desktop_->waitForWindow(isPanel); }

    // Starts a tray and the app, and opens the panel with a click on the icon.
    std::optional<Window> openPanelFromTray() {
        desktop_->startTray();
        app_ = desktop_->startApp();
        desktop_->click(waitForIcon().geometry.center());
        return waitForPanel();
    }

    // Waits until no visible window of the app is one that `matches`; whether that came about.
    bool waitUntilGone(const std::function<bool(const Window&)>& matches) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            const auto windows = desktop_->appWindows();
            if (std::none_of(windows.begin(), windows.end(), matches)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Clicks "Pair New Phone…", between the panel's fourth and fifth separator, and waits for
    // the pairing window.
    std::optional<Window> pairFromPanel(const Window& panel, const QString& screenshot) {
        const auto rows = separatorRows(desktop_->screenshot(screenshot), panel.geometry);
        if (rows.size() < 5) {
            ADD_FAILURE() << "the panel shows " << rows.size() << " separators";
            return std::nullopt;
        }
        desktop_->click(QPoint(panel.geometry.left() + panelPadding + 30, (rows[3] + rows[4]) / 2));
        return desktop_->waitForWindow(isPairing);
    }

    // The code that a phone's camera reads off the screen, as text; empty when there is none.
    std::string readCodeOnScreen(const QString& name) const {
        std::this_thread::sleep_for(300ms);  // drawn
        desktop_->screenshot(name);
        QProcess zbar;
        zbar.start(QStandardPaths::findExecutable("zbarimg"),
                   {"--raw", "-q", "-Sbinary", desktop_->screenshotPath(name)});
        EXPECT_TRUE(zbar.waitForFinished(10000));
        return zbar.readAllStandardOutput().toStdString();
    }

    // A phone that paired through the panel's "Pair New Phone…" and the code on screen, and is
    // connected; its connection is null where that failed, which the test was told of.
    struct PairedPhone {
        std::unique_ptr<veskcore::VeskClient> client;
        std::shared_ptr<Phone> phone = std::make_shared<Phone>();
        std::shared_ptr<veskcore::ClientConnection> connection;
    };
    PairedPhone pairPhone(const Window& panel, const QString& screenshots) {
        PairedPhone paired;
        if (!pairFromPanel(panel, screenshots + "-panel")) {
            ADD_FAILURE() << "no pairing window";
            return paired;
        }
        const veskcore::PairingQr code =
            veskcore::parsePairingQr(readCodeOnScreen(screenshots + "-pairing"));
        paired.client = std::make_unique<veskcore::VeskClient>(veskcore::generateIdentity(),
                                                               "Ada's phone", "2.0");
        auto connection =
            paired.client->connect(code.spki, {"127.0.0.1"}, code.port, code.token, paired.phone);
        if (!testing::serveMainQueueUntil([&] { return paired.phone->isConnected(); }, 20s)) {
            ADD_FAILURE() << "the phone did not connect";
            return paired;
        }
        paired.connection = std::move(connection);
        return paired;
    }

    std::unique_ptr<TestDesktop> desktop_;
    TestDesktop::Process app_;  // before the desktop goes
};

TEST_F(DesktopTest, TheTrayIconOpensThePanelWhosePairingCodeAPhoneCanRead) {
    desktop_->startTray();
    app_ = desktop_->startApp();
    const Window icon = waitForIcon();
    EXPECT_GE(icon.geometry.right(), desktop_->screen().width() - 40);

    desktop_->click(icon.geometry.center());
    const auto panel = waitForPanel();
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    // A popup under the icon, inside the screen.
    EXPECT_GE(panel->geometry.top(), icon.geometry.bottom());
    EXPECT_LE(panel->geometry.top() - icon.geometry.bottom(), 12);
    EXPECT_TRUE(desktop_->screen().contains(panel->geometry));
    const QImage screen = desktop_->screenshot("desktop-panel");

    // "Pair New Phone…" sits between the fourth and the fifth separator.
    const auto rows = separatorRows(screen, panel->geometry);
    ASSERT_GE(rows.size(), 5u);
    desktop_->click(QPoint(panel->geometry.left() + panelPadding + 30, (rows[3] + rows[4]) / 2));
    const auto pairing =
        desktop_->waitForWindow([](const Window& window) { return window.name == "Pair Phone"; });
    ASSERT_TRUE(pairing) << "no pairing window after Pair New Phone…";
    EXPECT_EQ(pairing->geometry.width(), 340);
    EXPECT_LE(std::abs(pairing->geometry.center().x() - desktop_->screen().center().x()), 4);
    const auto payload = nlohmann::json::parse(readCodeOnScreen("desktop-pairing"), nullptr, false);
    ASSERT_TRUE(payload.is_object()) << "no QR code read from the screen";
    for (const char* member : {"instance", "spki", "port", "token"}) {
        EXPECT_TRUE(payload.contains(member)) << member;
    }
    EXPECT_TRUE(payload["instance"].get<std::string>().starts_with("brindlex-"));

    // Ctrl+Q in the panel ends the app.
    desktop_->click(icon.geometry.center());
    ASSERT_TRUE(waitForPanel());
    desktop_->key("ctrl+q");
    ASSERT_TRUE(app_->waitForFinished(10000));
    EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app_->exitCode(), 0);
}

TEST_F(DesktopTest, ASecondStartShowsTheFirstOnesPanelAndEnds) {
    desktop_->startTray();
    app_ = desktop_->startApp();
    const Window icon = waitForIcon();
    const auto before = desktop_->appWindows();
    EXPECT_FALSE(std::any_of(before.begin(), before.end(), isPanel));

    const auto second = desktop_->startApp();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    const auto panel = waitForPanel();
    ASSERT_TRUE(panel) << "the first app did not show its panel";
    EXPECT_GE(panel->geometry.top(), icon.geometry.bottom());
    EXPECT_EQ(app_->state(), QProcess::Running);
}

TEST_F(DesktopTest, WithoutATrayThePanelOpensAsAWindowAndALaterTrayTakesTheIcon) {
    app_ = desktop_->startApp();
    const auto panel = waitForPanel();
    ASSERT_TRUE(panel) << "no panel window on a desktop without a tray";
    // The desktop names the window after the entry, also on the first start.
    EXPECT_TRUE(std::filesystem::exists(desktop_->home() /
                                        ".local/share/applications/org.brindlex.Brindlex.desktop"))
        << "the application menu's entry came after the first window";
    std::this_thread::sleep_for(300ms);  // drawn
    desktop_->screenshot("desktop-no-tray");
    EXPECT_TRUE(desktop_->screen().contains(panel->geometry));

    desktop_->startTray();
    waitForIcon();
}

// Without a tray the panel is the app's main window: the windows it opens leave it on screen,
// closing it leaves the app serving its phones, and starting the app again (from a terminal, or
// from the application menu's entry that the app keeps) brings it back where it was.
TEST_F(DesktopTest, WithoutATrayThePanelStaysTheMainWindowAndASecondStartBringsItBack) {
    app_ = desktop_->startApp();
    const auto panel = waitForPanel();
    ASSERT_TRUE(panel) << "no panel window on a desktop without a tray";

    std::this_thread::sleep_for(300ms);  // drawn
    const auto pairing = pairFromPanel(*panel, "desktop-no-tray-panel");
    ASSERT_TRUE(pairing) << "no pairing window after Pair New Phone…";
    EXPECT_TRUE(desktop_->waitForWindow(isPanel, 1s)) << "the panel went when Pair Phone opened";
    // The agent has started, and with it the application menu's entry has been written.
    std::ifstream entry(desktop_->home() /
                        ".local/share/applications/org.brindlex.Brindlex.desktop");
    const std::string entryText(std::istreambuf_iterator<char>(entry), {});
    EXPECT_NE(entryText.find("\nExec=\"" BRINDLEX_APP_PATH "\"\n"), std::string::npos) << entryText;
    EXPECT_TRUE(std::filesystem::exists(
        desktop_->home() / ".local/share/icons/hicolor/scalable/apps/org.brindlex.Brindlex.svg"));
    EXPECT_FALSE(pairing->geometry.intersects(panel->geometry));
    const veskcore::PairingQr code =
        veskcore::parsePairingQr(readCodeOnScreen("desktop-no-tray-pairing"));
    const veskcore::VeskClient client(veskcore::generateIdentity(), "Ada's phone", "2.0");
    const auto phone = std::make_shared<Phone>();
    const auto pairingConnection =
        client.connect(code.spki, {"127.0.0.1"}, code.port, code.token, phone);
    ASSERT_TRUE(testing::serveMainQueueUntil([&] { return phone->isConnected(); }, 20s));
    pairingConnection->cancel();

    desktop_->close(*pairing);
    ASSERT_TRUE(waitUntilGone(isPairing));
    const auto stayed = desktop_->waitForWindow(isPanel, 1s);
    ASSERT_TRUE(stayed) << "the panel went with Pair Phone";
    EXPECT_EQ(stayed->geometry.topLeft(), panel->geometry.topLeft());

    desktop_->close(*stayed);
    ASSERT_TRUE(waitUntilGone(isAny)) << "a window of the app is left";
    EXPECT_EQ(app_->state(), QProcess::Running);
    // Still serving its phones: the paired phone comes back, with no code this time.
    const auto again = std::make_shared<Phone>();
    const auto connection =
        client.connect(code.spki, {"127.0.0.1"}, code.port, std::nullopt, again);
    EXPECT_TRUE(testing::serveMainQueueUntil([&] { return again->isConnected(); }, 20s));

    const auto second = desktop_->startApp();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    const auto back = waitForPanel();
    ASSERT_TRUE(back) << "a second start did not bring the panel back";
    EXPECT_EQ(back->geometry.topLeft(), panel->geometry.topLeft());
    std::this_thread::sleep_for(300ms);  // drawn
    desktop_->screenshot("desktop-no-tray-second-start");
    connection->cancel();
}

// Started again from a launcher, the app hands the launcher's startup id to the running one,
// which shows its panel with it: the launcher hears that the start it waited for has shown
// itself, and the panel asks for the focus with the time of the launcher's click, which a window
// manager weighs against the window on top.
TEST_F(DesktopTest, ASecondStartFromALauncherHandsOnItsStartupId) {
    app_ = desktop_->startApp();
    const auto panel = waitForPanel();
    ASSERT_TRUE(panel) << "no panel window on a desktop without a tray";
    desktop_->close(*panel);
    ASSERT_TRUE(waitUntilGone(isAny)) << "a window of the app is left";

    StartupMessages messages(desktop_->display().toStdString());
    ASSERT_TRUE(messages);
    const unsigned long clickTime = messages.serverTime() + 100000;
    const std::string id = "launcher-4242-host-brindlex-0_TIME" + std::to_string(clickTime);
    QProcessEnvironment launcher;
    launcher.insert("DESKTOP_STARTUP_ID", QString::fromStdString(id));
    const auto second = desktop_->startApp(launcher);
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    const auto back = waitForPanel();
    ASSERT_TRUE(back) << "a second start did not bring the panel back";

    EXPECT_EQ(messages.waitForSome(), std::vector<std::string>{"remove: ID=" + id});
    EXPECT_EQ(messages.userTimeOf(back->id.toULong()), clickTime);
}

// A launcher that starts the app with a startup id shows that it is starting (a busy pointer, an
// entry in the task bar) until the app says it is up, once: whether the start shows a window of
// its own (the icon in an XEmbed tray, the panel where there is no tray) or none (the icon drawn
// by a D-Bus tray host).
enum class Tray { dbus, xembed, none };

class FirstStartTest : public DesktopTest, public ::testing::WithParamInterface<Tray> {};

TEST_P(FirstStartTest, EndsTheLaunchersStartupSequenceOnce) {
    StartupMessages messages(desktop_->display().toStdString());
    ASSERT_TRUE(messages);
    TestDesktop::Process watcher;
    if (GetParam() == Tray::dbus) {
        watcher = desktop_->startStatusNotifierWatcher();
    } else if (GetParam() == Tray::xembed) {
        desktop_->startTray();
    }
    const std::string id =
        "launcher-4242-host-brindlex-0_TIME" + std::to_string(messages.serverTime() + 100000);
    QProcessEnvironment launcher;
    launcher.insert("DESKTOP_STARTUP_ID", QString::fromStdString(id));
    app_ = desktop_->startApp(launcher);
    // Once the app is loaded, which a busy machine may take seconds to do.
    EXPECT_EQ(messages.waitForSome(20s), std::vector<std::string>{"remove: ID=" + id});

    // The panel shown later carries no start that has ended.
    if (GetParam() == Tray::dbus) {
        ASSERT_TRUE(readJsonLine(*watcher, 20s).contains("registered"));
        EXPECT_FALSE(desktop_->waitForWindow(isPanel, 1s)) << "the start showed the panel";
        watcher->write("activate 500 100\n");
        watcher->waitForBytesWritten(5000);
    } else if (GetParam() == Tray::xembed) {
        desktop_->click(waitForIcon().geometry.center());
    }
    ASSERT_TRUE(waitForPanel());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(messages.take(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Desktops, FirstStartTest,
                         ::testing::Values(Tray::dbus, Tray::xembed, Tray::none),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Tray::dbus:
                                     return "DBusTray";
                                 case Tray::xembed:
                                     return "XEmbedTray";
                                 case Tray::none:
                                     break;
                             }
                             return "NoTray";
                         });

// A double click on the icon is one click: the panel opens and stays open, although the second
// click comes outside the popup, which closes at any click outside it. The first time the panel
// is made meanwhile, and shows as the second click waits.
TEST_F(DesktopTest, ADoubleClickOnTheIconLeavesThePanelOpen) {
    desktop_->startTray();
    app_ = desktop_->startApp();
    const Window icon = waitForIcon();
    for (const char* when : {"first", "again"}) {
        desktop_->doubleClick(icon.geometry.center());
        ASSERT_TRUE(waitForPanel())
            << "the panel is not open after a double click on the icon, " << when;
        std::this_thread::sleep_for(1s);  // past the double-click interval
        EXPECT_TRUE(desktop_->waitForWindow(isPanel, 0ms))
            << "the second click closed the panel, " << when;
        desktop_->screenshot(QString("desktop-double-click-") + when);
        desktop_->key("Escape");
        ASSERT_TRUE(waitUntilGone(isPanel));
        std::this_thread::sleep_for(1s);  // no longer the same click as the one that closed it
    }

    // A click on the icon while the panel is open closes it, as it did.
    desktop_->click(icon.geometry.center());
    ASSERT_TRUE(waitForPanel());
    std::this_thread::sleep_for(1s);
    desktop_->click(icon.geometry.center());
    EXPECT_TRUE(waitUntilGone(isPanel)) << "a later click on the icon left the panel open";
}

// A desktop that hosts tray icons over D-Bus (KDE Plasma, GNOME with its AppIndicator extension)
// shows the app's icon, registered with its StatusNotifierWatcher, and the icon's activation opens
// the panel at the pointer as a click on an XEmbed tray's icon does.
TEST_F(DesktopTest, ADBusTrayShowsTheIconAndItsActivationOpensThePanelAtThePointer) {
    const auto watcher = desktop_->startStatusNotifierWatcher();
    app_ = desktop_->startApp();
    const nlohmann::json item = readJsonLine(*watcher, 20s);
    ASSERT_TRUE(item.is_object() && item.contains("registered")) << item.dump();
    EXPECT_EQ(item["Title"], "Brindlex");
    EXPECT_EQ(item["Category"], "ApplicationStatus");
    EXPECT_EQ(item["Status"], "Active");
    EXPECT_EQ(item["ItemIsMenu"], false);
    ASSERT_FALSE(item["IconPixmap"].empty()) << item.dump();
    for (const auto& pixmap : item["IconPixmap"]) {
        EXPECT_EQ(pixmap["bytes"], 4 * pixmap["width"].get<int>() * pixmap["height"].get<int>());
        EXPECT_GT(pixmap["opaque"], 0) << pixmap.dump();
    }
    // The tray has the icon: no panel opens by itself.
    EXPECT_FALSE(desktop_->waitForWindow(isPanel, 1s));

    desktop_->movePointer(QPoint(500, 100));
    watcher->write("activate 500 100\n");
    watcher->waitForBytesWritten(5000);  // no event loop here to send it
    const auto panel = waitForPanel();
    ASSERT_TRUE(panel) << "no panel after the tray's Activate";
    EXPECT_EQ(panel->geometry.topLeft(), QPoint(500, 105));
    std::this_thread::sleep_for(300ms);  // drawn
    desktop_->screenshot("desktop-dbus-tray-panel");
}

// The icon shows before the rest of the app is loaded: a click on it then opens the panel once
// the app is there, as a click does later.
TEST_F(DesktopTest, AClickOnTheIconAsSoonAsItShowsOpensThePanel) {
    const auto watcher = desktop_->startStatusNotifierWatcher();
    desktop_->movePointer(QPoint(500, 100));
    watcher->write("activate 500 100\n");  // the watcher keeps it for the icon's registration
    watcher->waitForBytesWritten(5000);
    app_ = desktop_->startApp();
    EXPECT_TRUE(waitForPanel()) << "the click as the icon showed was lost";
}

// The panel beside a tray icon is a popup, which closes as soon as the confirmation of "Connect
// to Claude Code…" takes the focus: once it is answered, the panel is back where it was, and
// shows Claude Code connected.
TEST_F(DesktopTest, TheClaudeCodeConfirmationLeavesThePanelShowingTheNewState) {
    const auto panel = openPanelFromTray();
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    // "Connect to Claude Code…" ends the Claude Code section, above the third separator.
    const auto rows = separatorRows(desktop_->screenshot("desktop-claude-panel"), panel->geometry);
    ASSERT_GE(rows.size(), 5u);
    desktop_->click(QPoint(panel->geometry.left() + panelPadding + 30, rows[2] - 26));
    const auto box = desktop_->waitForWindow(
        [](const Window& window) { return window.name == "Connect to Claude Code?"; });
    ASSERT_TRUE(box) << "no confirmation";

    desktop_->key("Return");  // its default button, "Connect"
    ASSERT_TRUE(waitUntilGone(
        [](const Window& window) { return window.name == "Connect to Claude Code?"; }));
    const auto back = waitForPanel();
    ASSERT_TRUE(back) << "the panel did not come back after the answer";
    EXPECT_EQ(back->geometry.topLeft(), panel->geometry.topLeft());
    std::this_thread::sleep_for(300ms);  // drawn
    const QImage screen = desktop_->screenshot("desktop-claude-connected");
    // The section's state word, "connected", is the panel's only green while no phone is.
    const auto green = [&] {
        for (int y = rows[1]; y < rows[2]; ++y) {
            for (int x = back->geometry.left(); x <= back->geometry.right(); ++x) {
                const QColor colour = screen.pixelColor(x, y);
                if (colour.green() > colour.red() + 60 && colour.green() > colour.blue() + 30) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(green()) << "the panel does not show Claude Code connected";
    std::ifstream settings(desktop_->home() / ".claude" / "settings.json");
    const std::string text(std::istreambuf_iterator<char>(settings), {});
    EXPECT_NE(text.find("brindlex-hook"), std::string::npos) << text;
}

// Quitting while a paired phone drives the pointer: the core is still calling into the services
// as the app stops, and the app ends cleanly only if it destroys them after the core let go.
TEST_F(DesktopTest, QuittingWhileAPairedPhoneSendsInputEndsCleanly) {
    const auto settings = desktop_->home() / ".config" / "Brindlex";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "Brindlex.conf") << "[General]\nremoteInputEnabled=true\n";
    const auto panel = openPanelFromTray();
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    const PairedPhone paired = pairPhone(*panel, "desktop-quit");
    ASSERT_TRUE(paired.connection);
    const auto& phone = paired.phone;
    const auto& connection = paired.connection;

    const Window icon = waitForIcon();
    // Scrolling leaves the pointer, and with it the keyboard's focus, where the test put it.
    std::atomic<bool> quit = false;
    std::thread scrolling([&] {
        const veskcore::InputEventRecord scroll{veskcore::InputEventRecord::Scroll{0, -1}};
        while (!quit && !phone->wasCut()) {
            connection->sendInput(scroll);
            std::this_thread::sleep_for(2ms);
        }
    });
    desktop_->click(icon.geometry.center());
    const bool panelShown = waitForPanel().has_value();
    if (panelShown) {
        desktop_->key("ctrl+q");
    }
    const bool ended = app_->waitForFinished(20000);
    quit = true;
    scrolling.join();
    ASSERT_TRUE(panelShown);
    ASSERT_TRUE(ended);
    EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app_->exitCode(), 0);
    EXPECT_TRUE(phone->wasCut());
}

// A logout, `kill` or a service stop sends SIGTERM: the app ends as "Quit Brindlex" ends it, and
// first lets go of the button a phone holds down, which the X server (or the compositor, behind
// the desktop portal) would keep down for every application after the app has gone; the portal's
// session is closed.
class SigtermTest : public DesktopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SigtermTest, LetsGoOfWhatThePhoneHoldsAndEndsAsQuitDoes) {
    const bool throughThePortal = GetParam();
    const auto settings = desktop_->home() / ".config" / "Brindlex";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "Brindlex.conf") << "[General]\nremoteInputEnabled=true\n";
    // A portal that keeps no grant asks at the app's start, and the test's grants at once.
    std::optional<testing::RemoteDesktopPortal> portal;
    QProcessEnvironment session;
    if (throughThePortal) {
        portal.emplace(desktop_->busAddress().toStdString());
        portal->setVersion(1);
        session.insert("XDG_SESSION_TYPE", "wayland");
    }
    std::vector<QString> calls;
    const auto portalGot = [&](const QString& line) {
        for (auto& call : portal->takeCalls()) {
            calls.push_back(std::move(call));
        }
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    };
    desktop_->startTray();
    app_ = desktop_->startApp(session);
    desktop_->click(waitForIcon().geometry.center());
    const auto panel = waitForPanel();
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    // Screenshots of their own: the two run side by side.
    const PairedPhone paired =
        pairPhone(*panel, throughThePortal ? "desktop-sigterm-portal" : "desktop-sigterm-xtest");
    ASSERT_TRUE(paired.connection);

    // Pressed once the desktop takes input: on the portal, once it has granted the session.
    const veskcore::InputEventRecord press{veskcore::InputEventRecord::Button{false, true}};
    const auto held = [&] {
        return throughThePortal ? portalGot("NotifyPointerButton 272 1")
                                : desktop_->buttonsDown() == std::vector<int>{1};
    };
    bool pressed = false;
    for (int attempt = 0; attempt < 10 && !pressed; ++attempt) {
        paired.connection->sendInput(press);
        pressed = testing::serveMainQueueUntil(held, 1s);
    }
    ASSERT_TRUE(pressed) << "the phone's button never went down";

    ASSERT_EQ(::kill(static_cast<pid_t>(app_->processId()), SIGTERM), 0);
    EXPECT_TRUE(
        testing::serveMainQueueUntil([&] { return app_->state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app_->exitCode(), 0);
    EXPECT_EQ(desktop_->buttonsDown(), std::vector<int>{});
    if (throughThePortal) {
        EXPECT_TRUE(testing::serveMainQueueUntil([&] { return portalGot("Close"); }, 5s));
        const auto release = std::find(calls.begin(), calls.end(), "NotifyPointerButton 272 0");
        EXPECT_LT(release, std::find(calls.begin(), calls.end(), "Close"));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, SigtermTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portal" : "XTest"; });

// The picture readers the app runs now: its children of that program.
int pictureReaders(qint64 app) {
    int readers = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(brindlex-pictur)") == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state;
        qint64 parent = 0;
        rest >> state >> parent;
        readers += parent == app && state != "Z" ? 1 : 0;
    }
    return readers;
}

// Quitting while the picture reader draws the launcher's icons, each of which takes it seconds (a
// JPEG of 20,000 scans over its every block): the quit waits for none of them.
TEST_F(DesktopTest, QuittingWhileIconsAreBeingDrawnWaitsForNone) {
    const auto icon = desktop_->home() / "slow.jpg";
    std::ofstream(icon, std::ios::binary) << progressiveJpeg({4096, 4096}, 1, 20000).toStdString();
    const auto entries = desktop_->home() / ".local/share/applications";
    std::filesystem::create_directories(entries);
    nlohmann::json apps = nlohmann::json::array();
    for (int i = 0; i < 24; ++i) {
        const std::string id = "org.example.Slow" + std::to_string(i);
        std::ofstream(entries / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Slow " << i
            << "\nExec=/bin/true\nIcon=" << icon.string() << "\n";
        apps.push_back(id);
    }
    QSettings(
        QString::fromStdString((desktop_->home() / ".config/Brindlex/Brindlex.conf").string()),
        QSettings::IniFormat)
        .setValue("launcherApps", QString::fromStdString(apps.dump()));

    desktop_->startTray();
    app_ = desktop_->startApp();
    const Window shown = waitForIcon();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pictureReaders(app_->processId()) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(pictureReaders(app_->processId()), 0) << "no icon was being drawn";
    desktop_->click(shown.geometry.center());
    ASSERT_TRUE(waitForPanel());
    const auto quit = std::chrono::steady_clock::now();
    desktop_->key("ctrl+q");
    // Drawing them all would take a minute and more.
    ASSERT_TRUE(app_->waitForFinished(20000));
    const auto took = std::chrono::steady_clock::now() - quit;
    std::cout << "quit took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
    EXPECT_LT(took, 10s);
    EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app_->exitCode(), 0);
}

// The app started with a temporary home, on no display of its own: what it prints and its exit.
struct AppRun {
    int exitCode;
    std::string errors;
};

AppRun runApp(const std::filesystem::path& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.remove("XDG_STATE_HOME");
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(BRINDLEX_APP_PATH, {});
    EXPECT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    return {app.exitCode(), app.readAllStandardError().toStdString()};
}

// Started where it has no folder of the user's alone for its lock (su, sudo or cron leave no
// runtime folder, and the one in the home is open to others), the app says why and fails, rather
// than leaving the lock where another user could hold it.
TEST(AppStart, WithoutAPrivateFolderForItsLockTheAppRefusesToStart) {
    const testing::TemporaryFolder home;
    const auto folder = home.path() / ".local" / "state" / "org.brindlex.Brindlex";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    const AppRun run = runApp(home.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("brindlex: Brindlex cannot keep its single-instance lock in " +
                              folder.string() + ": others have access to it (mode 0755)"),
              std::string::npos)
        << run.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "org.brindlex.Brindlex.lock"));
}

// An instance that holds the lock but is stuck (in a hung mount's call, or in an exit that a
// thread in the kernel holds up) queues the later start's call and never answers: the start says
// so and fails, rather than leave the user with no app and no word.
TEST(AppStart, BesideAnInstanceThatDoesNotAnswerTheAppSaysSoAndFails) {
    const testing::TemporaryFolder home;
    const auto folder = home.path() / ".local" / "state" / "org.brindlex.Brindlex";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0700));
    const int lock =
        ::open((folder / "org.brindlex.Brindlex.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string socketPath = (folder / "org.brindlex.Brindlex.socket").string();
    const int stuck = testing::unansweredSocket(socketPath, true);
    ASSERT_GE(stuck, 0);

    const AppRun run = runApp(home.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.errors.find("brindlex: Brindlex runs already but does not answer on " + socketPath),
        std::string::npos)
        << run.errors;
    ::close(stuck);
    ::close(lock);
}

}  // namespace
}  // namespace brindlex
