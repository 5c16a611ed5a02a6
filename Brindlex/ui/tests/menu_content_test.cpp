// The tray item's panel over a controller on doubles: status, paired phones, Claude Code, the
// switches and the commands, driven through its real widgets on Qt's offscreen platform.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string_view>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <brindlex/ui-doubles/test_access.hpp>
#include <brindlex/ui/claude_section.hpp>
#include <brindlex/ui/device_row.hpp>
#include <brindlex/ui/menu_content.hpp>
#include <brindlex/ui/status_line.hpp>
#include <brindlex/ui/toggles.hpp>
#include <brindlex/widget-kit/plain_text_label.hpp>
#include <nlohmann/json.hpp>

#include "ui_fixture.hpp"

namespace brindlex {
namespace {

using Status = AgentController::Status;
using Strings = std::vector<std::string>;
using veskcore::ClaudeHooksState;

// Two different 64-character keys. Rows and core calls are matched by them, since a phone's name
// may change when it pairs again.
const std::string phoneA(64, 'b');
const std::string phoneB(64, 'c');
// Names and errors from outside are expected between these two marks, while the app's own words,
// such as "Error: ", stand before them.
const QString isolateStart(QChar(0x2068));
const QString isolateEnd(QChar(0x2069));

bool near(const QColor& a, const QColor& b) {
    // Adds up the differences of the three channels and ignores alpha. Off by 10 in each channel
    // gives 30 and counts as near; off by 20 in each gives 60 and doesn't.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           40;
}

// A colour, perhaps translucent, as it shows on the widget's background.
QColor onBackground(const QColor& colour, const QWidget& widget) {
    // A grabbed image holds colours already blended with what lies behind them, so a translucent
    // tint has to be blended the same way before the two are compared. At alpha 0.5, a channel of
    // 0 over 240 gives 120; an opaque colour comes back as it was.
    const QColor background = widget.palette().color(QPalette::Window);
    const double a = colour.alphaF();
    const auto mix = [a](int front, int back) {
        return static_cast<int>(front * a + back * (1 - a));
    };
    return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
                  mix(colour.blue(), background.blue()));
}

// Whether any pixel of the image has about that colour.
bool shows(const QImage& image, const QColor& colour) {
    // One matching pixel is enough, so a caller should ask for a colour that nothing else in the
    // image comes close to.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), colour)) {
                return true;
            }
        }
    }
    return false;
}

// A test stores the phones with pair(), builds the controller with make() and then opens the panel
// over it with showPanel(), in that order, so that the panel starts from the stored list. The
// panel refers to the controller, and its callbacks write to the members below; as a local
// declared after the controller, it is destroyed before both.
class MenuTest : public UiTest {
  protected:
    void pair(const std::vector<veskcore::PairedDeviceRecord>& devices) {
        // Starts as an array on purpose: a default JSON value is null, and an empty list would
        // then be stored as "null" instead of "[]".
        nlohmann::json array = nlohmann::json::array();
        for (const auto& device : devices) {
            array.push_back({{"spki", device.spki}, {"name", device.name}});
        }
        putItem("paired", array.dump());
    }

    // The panel on screen, as the tray item shows it.
    std::unique_ptr<MenuContent> showPanel(AgentController& controller) {
        // The callbacks record what the panel asks for instead of doing it. The window's id
        // arrives as a view and is copied into a string, and trusted_ is read anew at each
        // question, so a test can change the answer while the panel is open.
        auto panel = std::make_unique<MenuContent>(
            controller, MenuContent::Dependencies{
                            .openWindow = [this](std::string_view id) { opened_.emplace_back(id); },
                            .quit = [this] { ++quits_; },
                            .inputTrusted = [this] { return trusted_.load(); },
                            .askInputTrust = [this] { ++trustAsked_; },
                        });
        panel->show();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't stand in a
        // function that returns the panel.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        return panel;
    }

    // The rows shown, from the top.
    static std::vector<DeviceRow*> rows(const QWidget& panel) {
        // findChildren gives the rows in the order of the object tree, which needn't be the order
        // on screen, hence the sort by y. Hidden rows are left out, as a removed one can remain a
        // child until its deferred deletion runs.
        std::vector<DeviceRow*> shown;
        for (auto* row : panel.findChildren<DeviceRow*>()) {
            if (row->isVisibleTo(&panel)) {
                shown.push_back(row);
            }
        }
        std::sort(shown.begin(), shown.end(),
                  [](const DeviceRow* a, const DeviceRow* b) { return a->y() < b->y(); });
        return shown;
    }

    // What the callbacks have seen so far. GoogleTest builds a new fixture for each test, so the
    // counts start at zero and the permission starts as given.
    Strings opened_;
    int quits_ = 0;
    std::atomic<bool> trusted_{true};
    int trustAsked_ = 0;
};

TEST(StatusLine, SaysTheAgentsStateInItsColour) {
    struct Case {
        Status status;
        int connected;
        StatusAppearance expected;
    };
    // While the agent runs, the number of connections decides between waiting and connected; 1 and
    // 3 read the same. The text of a failure is put between the isolating marks.
    const Case cases[] = {
        {AgentController::Starting{}, 0, {QString("Starting\u2026"), Tint::yellow}},
        {AgentController::Running{4000}, 0, {"Waiting for phone", Tint::secondary}},
        {AgentController::Running{4000}, 1, {"Phone connected", Tint::green}},
        {AgentController::Running{4000}, 3, {"Phone connected", Tint::green}},
        {AgentController::Failed{"Keychain error -25308: no access"},
         0,
         {"Error: " + isolateStart + "Keychain error -25308: no access" + isolateEnd, Tint::red}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusAppearance(c.status, c.connected), c.expected)
            << c.expected.text.toStdString();

        StatusLine line;
        // grab() renders the line without a window on screen, so the size has to be set first.
        // With the dot 8 wide at the left edge, x = 4 at half the height is its middle, away from
        // the blended rim.
        line.setStatus(c.status, c.connected);
        line.resize(240, line.sizeHint().height());
        const QImage image = line.grab().toImage();
        EXPECT_EQ(line.text(), c.expected.text);
        // The dot, 8 × 8 at the left, is drawn in the state's colour.
        EXPECT_TRUE(near(image.pixelColor(4, line.height() / 2),
                         onBackground(tintColour(c.expected.tint, line.palette()), line)))
            << c.expected.text.toStdString();
    }
}

TEST_F(MenuTest, ListsPairedPhonesWithTheirStateAndForgetsThemAtOnce) {
    pair({{phoneA, "Ada's phone"}, {phoneB, "Bea's phone"}});
    const auto controller = make();
    // Reported before the panel exists: the panel has to read the present state when it is built,
    // not just follow later reports.
    controller->pairing().handleConnected(phoneA);
    const auto panel = showPanel(*controller);

    EXPECT_EQ(panel->width(), MenuContent::panelWidth);
    EXPECT_EQ(TestAccess<MenuContent>::statusLine(*panel).text(), "Phone connected");
    auto shown = rows(*panel);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->spki(), phoneA);
    EXPECT_TRUE(labelsOf(*shown[0]).contains("Ada's phone"));
    // "not connected" contains "connected", so the word has to begin a label. labelsOf joins the
    // labels with "|", and "Ada's phone|not connected" has no "|connected" in it.
    EXPECT_TRUE(labelsOf(*shown[0]).contains("|connected") ||
                labelsOf(*shown[0]).startsWith("connected"));
    EXPECT_TRUE(labelsOf(*shown[1]).contains("not connected"));
    EXPECT_EQ(shown[1]->removeButton().toolTip(),
              "Forget this phone. You'll need to pair it again to reconnect.");
    screenshot(*panel, "menu-paired-phones");

    QTest::mouseClick(&shown[0]->removeButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(agentCalls().back(), "revoke " + phoneA);
    // The rows are collected again after the click, since the pointers from before may belong to a
    // row that is on its way out.
    shown = rows(*panel);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->spki(), phoneB);

    // The connection ends a moment later, as the core reports it.
    controller->pairing().handleDisconnected(phoneA);
    EXPECT_EQ(TestAccess<MenuContent>::statusLine(*panel).text(), "Waiting for phone");
    // Index 0 is now the second phone, the only row left.
    QTest::mouseClick(&shown[0]->removeButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(rows(*panel).empty());
    EXPECT_TRUE(labelsOf(*panel).contains("No paired phones yet."));
    // Forgetting the last phone leaves an empty list in the store, not a missing item.
    EXPECT_EQ(item("paired"), "[]");
    screenshot(*panel, "menu-no-phones");
}

// A phone that reconnects in a burst, with many phones paired: every report changes only the state
// its row shows, and the rows stay the widgets they were (building them anew kept hundreds of MB).
TEST_F(MenuTest, ReconnectBurstsUpdateTheRowsInPlace) {
    std::vector<veskcore::PairedDeviceRecord> paired;
    // The keys run from 64 times 'a' to 64 times 'p', so 'z' is free for the phone paired further
    // down. Those with an even index are connected before the panel opens.
    for (int i = 0; i < 16; ++i) {
        paired.push_back(
            {std::string(64, static_cast<char>('a' + i)), "Phone " + std::to_string(i)});
    }
    pair(paired);
    const auto controller = make();
    for (int i = 0; i < 16; i += 2) {
        controller->pairing().handleConnected(paired[i].spki);
    }
    const auto panel = showPanel(*controller);
    const std::vector<DeviceRow*> before = rows(*panel);
    ASSERT_EQ(before.size(), 16u);
    // The rows deleted later go, and the layout places the rest.
    const auto settle = [] {
        // processEvents alone may leave deferred deletions waiting when no event loop runs, so
        // they are sent explicitly. Handling events can post further ones, hence more than one
        // round.
        for (int round = 0; round < 3; ++round) {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    };
    // The state each row shows, "connected" or "not connected".
    const auto states = [&] {
        Strings shown;
        for (const DeviceRow* row : rows(*panel)) {
            // Splitting first makes contains() compare whole labels, so "not connected" isn't
            // taken for "connected".
            const QStringList labels = labelsOf(*row).split('|');
            shown.push_back(labels.contains("connected") ? "connected" : "not connected");
        }
        return shown;
    };
    Strings expected;
    for (int i = 0; i < 16; ++i) {
        expected.push_back(i % 2 == 0 ? "connected" : "not connected");
    }

    const std::string& bouncing = paired[3].spki;
    // 500 rounds make 1000 reports. Events are handled in 10 of the rounds (0, 50, up to 450), so
    // between them the reports pile up as they do in a burst.
    for (int i = 0; i < 500; ++i) {
        controller->pairing().handleConnected(bouncing);
        controller->pairing().handleDisconnected(bouncing);
        if (i % 50 == 0) {
            settle();
        }
    }
    // Ends the burst on a connection, so the row that began as "not connected" must now differ
    // from its starting state.
    controller->pairing().handleConnected(bouncing);
    settle();
    expected[3] = "connected";
    // Counts hidden children too, which rows() would leave out: rows built anew and not yet
    // deleted would raise the number above 16.
    EXPECT_EQ(panel->findChildren<DeviceRow*>().size(), 16u);
    ASSERT_EQ(rows(*panel), before);  // the old ones are used below
    EXPECT_EQ(states(), expected);
    EXPECT_EQ(TestAccess<MenuContent>::statusLine(*panel).text(), "Phone connected");

    // Forgetting one phone, pairing a new one and pairing one again (which moves it last, under
    // its new name) keep every other row.
    QTest::mouseClick(&before[5]->removeButton(), Qt::LeftButton);
    // The order matters: the new phone is added at the end first, then the phone paired again
    // moves behind it. That puts them at 14 and 15.
    controller->pairing().handlePaired(std::string(64, 'z'), "Zoe's phone");
    controller->pairing().handlePaired(paired[0].spki, "Ada's new name");
    settle();
    const auto after = rows(*panel);
    ASSERT_EQ(after.size(), 16u);
    EXPECT_EQ(panel->findChildren<DeviceRow*>().size(), 16u);
    // The rows that should be untouched: without before[0], which moves, and without before[5],
    // which is forgotten. Once the first is gone, before[5] is at index 4. Comparing pointers
    // shows that these 14 widgets were kept, not replaced by equal ones.
    std::vector<DeviceRow*> kept(before.begin() + 1, before.end());
    kept.erase(kept.begin() + 4);
    EXPECT_EQ(std::vector(after.begin(), after.end() - 2), kept);
    EXPECT_EQ(after[14]->spki(), std::string(64, 'z'));
    // The phone paired again keeps its widget as well; only its place and its name change.
    EXPECT_EQ(after[15], before[0]);
    EXPECT_EQ(after[15]->findChild<PlainTextLabel*>()->text(),
              isolateStart + "Ada's new name" + isolateEnd);
    // Index 5 goes before index 0, because removing the first entry would shift the other to 4.
    // The new phone is not connected, while the one paired again has kept its connection.
    expected.erase(expected.begin() + 5);
    expected.erase(expected.begin());
    expected.insert(expected.end(), {"not connected", "connected"});
    EXPECT_EQ(states(), expected);
}

TEST_F(MenuTest, ShowsNamesAndErrorsFromOutsideOnlyAsPlainText) {
    const std::string longName(64, 'W');
    // The second name is written as two literals because a hex escape takes in every hex digit
    // after it: "\x07end" would read the "e" as part of the number.
    pair({{phoneA, "<b>Bold</b> & <a href='x'>link</a>"},
          {phoneB,
           "Tab\tBell\x07"
           "end\nnext"},
          {std::string(64, 'd'), "\u202Eenohp s'evE"},
          {std::string(64, 'e'), longName}});
    // Set before make(), so that the controller's start fails and the panel opens with an error to
    // show.
    core_->makeError = veskcore::VeskError::invalid("<i>no</i> identity &amp; \x1b[31mred");
    const auto controller = make();
    const auto panel = showPanel(*controller);

    EXPECT_EQ(panel->width(), MenuContent::panelWidth);
    const auto shown = rows(*panel);
    ASSERT_EQ(shown.size(), 4u);
    const auto nameOf = [](const DeviceRow* row) {
        return row->findChild<PlainTextLabel*>()->text();
    };
    EXPECT_EQ(nameOf(shown[0]), isolateStart + "<b>Bold</b> & <a href='x'>link</a>" + isolateEnd);
    // The tab, the bell and the line break each leave one replacement character, so a name stays
    // on one line.
    EXPECT_EQ(nameOf(shown[1]),
              isolateStart + QString("Tab\uFFFDBell\uFFFDend\uFFFDnext") + isolateEnd);
    // The right-to-left override stays in the name. The closing mark ends its effect, so text
    // after the name isn't turned around.
    EXPECT_EQ(nameOf(shown[2]), isolateStart + QString("\u202Eenohp s'evE") + isolateEnd);
    for (const DeviceRow* row : shown) {
        // Every row, the long name's too, fits the panel with its button.
        EXPECT_LE(row->geometry().right(), panel->width()) << nameOf(row).toStdString();
        // Checks the button's bottom right corner in the panel's coordinates: a long name must
        // shorten itself rather than push the button out.
        EXPECT_TRUE(panel->rect().contains(
            row->removeButton().mapTo(panel.get(), row->removeButton().rect().bottomRight())));
    }

    // A failed start: the error, escaped by the core, in the status line; no new code.
    EXPECT_TRUE(TestAccess<MenuContent>::statusLine(*panel).text().startsWith("Error: "));
    EXPECT_TRUE(
        TestAccess<MenuContent>::statusLine(*panel).text().contains("<i>no</i> identity &amp;"));
    EXPECT_FALSE(TestAccess<MenuContent>::pairButton(*panel).isEnabled());
    screenshot(*panel, "menu-failed-outside-text");
}

TEST_F(MenuTest, PairsANewPhoneOnlyWhileTheAgentRuns) {
    const auto controller = make();
    const auto panel = showPanel(*controller);
    ASSERT_TRUE(TestAccess<MenuContent>::pairButton(*panel).isEnabled());
    EXPECT_EQ(accessibleName(&TestAccess<MenuContent>::pairButton(*panel)),
              QString("Pair New Phone\u2026"));

    QTest::mouseClick(&TestAccess<MenuContent>::pairButton(*panel), Qt::LeftButton);
    // The click has to do two things: make a pairing code in the controller and ask for the window
    // that shows it.
    EXPECT_TRUE(controller->pairing().code()->has_value());
    EXPECT_EQ(opened_, Strings{"pairing"});

    QTest::mouseClick(button(*panel, QString("Edit Phone Layout\u2026")), Qt::LeftButton);
    QTest::mouseClick(button(*panel, QString("App Launcher\u2026")), Qt::LeftButton);
    // The list holds every request since the panel was shown, so a window opened twice would fail
    // here. The extra parentheses keep the macro from splitting its argument at the commas.
    EXPECT_EQ(opened_, (Strings{"pairing", "layout", "launcher"}));
    screenshot(*panel, "menu-waiting");
}

TEST_F(MenuTest, ControlQQuits) {
    const auto controller = make();
    const auto panel = showPanel(*controller);
    // Qt delivers a shortcut to the active window, so the key press has to wait until the panel is
    // that window.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QTest::keyClick(panel.get(), Qt::Key_Q, Qt::ControlModifier);
    // A shortcut presses its button for a moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; })) << quits_;
    QTest::mouseClick(button(*panel, "Quit Brindlex"), Qt::LeftButton);
    // One from the shortcut and one from the click: neither may ask twice.
    EXPECT_EQ(quits_, 2);
}

TEST_F(MenuTest, ClaudeSectionOffersTheActionOfEachHookState) {
    struct Case {
        ClaudeHooksState state;
        const char* word;
        Tint tint;
        const char* action;
        const char* call;  // what the action asks of the core
        const char* screenshot;
    };
    const Case cases[] = {
        {ClaudeHooksState::installed, "connected", Tint::green, "Disconnect",
         "uninstallClaudeHooks", "menu-claude-connected"},
        {ClaudeHooksState::outdated, "needs repair", Tint::orange, "Repair Connection",
         "installClaudeHooks", "menu-claude-needs-repair"},
    };
    for (const auto& c : cases) {
        const auto controller = make();
        // Set after make(), because a controller that finds outdated hooks at its start tries to
        // repair them itself, and the panel would then have another state to show.
        core_->script->hooks = c.state;  // as the settings file reads when the panel opens
        const auto panel = showPanel(*controller);
        const ClaudeSection& section = panel->claudeSection();
        EXPECT_TRUE(labelsOf(section).contains(c.word)) << c.word;
        const QImage image = screenshot(*panel, c.screenshot);
        EXPECT_TRUE(shows(image, tintColour(c.tint, panel->palette()))) << c.word;
        EXPECT_EQ(button(section, QString("Connect to Claude Code\u2026")), nullptr);

        QAbstractButton* action = button(section, c.action);
        ASSERT_NE(action, nullptr) << c.action;
        // Drops the calls made while opening, so that front() is the first one the click caused.
        // The comparison is by prefix because a call may be logged with its arguments.
        core_->log->clear();
        QTest::mouseClick(action, Qt::LeftButton);
        EXPECT_TRUE(agentCalls().front().starts_with(c.call));  // at once, no confirmation
    }
}

TEST_F(MenuTest, ClaudeSectionConnectsOnlyAfterTheConfirmation) {
    const auto controller = make();
    const auto panel = showPanel(*controller);
    ClaudeSection& section = panel->claudeSection();
    EXPECT_TRUE(labelsOf(section).contains("not connected"));
    EXPECT_TRUE(labelsOf(section).contains(
        "Connect to see sessions and permission requests on your phone."));

    // Opens the confirmation and returns it. The caller still has to check for null with ASSERT,
    // since the EXPECT in here doesn't stop the test.
    const auto confirm = [&] {
        QTest::mouseClick(button(section, QString("Connect to Claude Code\u2026")), Qt::LeftButton);
        QMessageBox* box = section.confirmation();
        EXPECT_NE(box, nullptr);
        return box;
    };
    QMessageBox* box = confirm();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->windowTitle(), "Connect to Claude Code?");
    EXPECT_TRUE(box->informativeText().startsWith(
        "Brindlex adds its hooks to ~/.claude/settings.json. A backup"));
    EXPECT_TRUE(box->informativeText().endsWith("sessions already open don't."));
    const auto buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    screenshot(*box, "claude-confirmation");

    core_->log->clear();
    QTest::mouseClick(button(*box, "Cancel"), Qt::LeftButton);
    QApplication::processEvents();
    // Once answered, the section gives up its box. The pointer from before must not be used again,
    // and the next click makes a new confirmation.
    EXPECT_EQ(section.confirmation(), nullptr);
    // An empty log shows that cancelling asked nothing at all of the core.
    EXPECT_EQ(agentCalls(), Strings{});

    box = confirm();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(button(*box, "Connect"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(section.confirmation(), nullptr);
    EXPECT_EQ(agentCalls().front(), "installClaudeHooks " + std::string(hookPath));
    EXPECT_TRUE(labelsOf(section).contains("connected"));
    // Needed beside the check above, which "not connected" would pass as well.
    EXPECT_FALSE(labelsOf(section).contains("not connected"));
}

TEST_F(MenuTest, ClaudeSectionShowsAFailureInRedAndRereadsTheStateWhenShown) {
    // Both settings come before make(), so that the repair at the start meets the error and the
    // panel has a failure to show from the beginning.
    core_->script->installError = veskcore::VeskError::invalid(
        "settings file is not valid JSON: <b>expected value</b> at line 1");
    core_->script->hooks = ClaudeHooksState::outdated;
    const auto controller = make();  // the automatic repair fails already
    const auto panel = showPanel(*controller);
    auto* error = panel->claudeSection().findChild<PlainTextLabel*>();
    ASSERT_TRUE(error->isVisibleTo(panel.get()));
    // The tags are still there as characters, so the message was shown as plain text and not as
    // markup.
    EXPECT_TRUE(error->text().contains("<b>expected value</b>"));
    EXPECT_EQ(accessibleName(error), error->text());
    const QImage image = screenshot(*panel, "menu-claude-error");
    EXPECT_TRUE(shows(image, tintColour(Tint::red, panel->palette())));

    // Each showing re-reads the hooks, nothing else does.
    const auto reads = [&] {
        const auto calls = agentCalls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const auto& call) { return call.starts_with("claudeHooksState"); });
    };
    // Compared with the count at this point, because the start and the first showing have read the
    // state already. Hiding must add nothing and showing exactly one.
    const auto before = reads();
    panel->hide();
    QApplication::processEvents();
    EXPECT_EQ(reads(), before);
    panel->show();
    QApplication::processEvents();
    EXPECT_EQ(reads(), before + 1);
}

// Assistive technology reads each control of the panel, and of the confirmation it opens, by the
// text the control shows ("&" as one "&", not as the mark of a shortcut key).
TEST_F(MenuTest, EveryControlIsNamedByTheTextItShows) {
    // Without the permission, switching remote input on brings up "Ask Again", a button that would
    // otherwise be missing from the controls checked here.
    trusted_ = false;
    pair({{phoneA, "Ada's phone"}});
    const auto controller = make();
    const auto panel = showPanel(*controller);
    QTest::mouseClick(button(*panel, "Trackpad & Keyboard from Phone"), Qt::LeftButton);
    QTest::mouseClick(button(*panel, QString("Connect to Claude Code\u2026")), Qt::LeftButton);
    QMessageBox* box = panel->claudeSection().confirmation();
    ASSERT_NE(box, nullptr);

    QStringList named;
    for (const QWidget* root : {static_cast<QWidget*>(panel.get()), static_cast<QWidget*>(box)}) {
        for (auto* control : root->findChildren<QAbstractButton*>()) {
            if (!control->isVisibleTo(root)) {
                continue;
            }
            // Undoes the escaping of control texts: "Trackpad && Keyboard from Phone" is shown,
            // and should be read out, with one "&".
            const QString shown = control->text().replace("&&", "&");
            EXPECT_EQ(accessibleName(control), shown);
            named << shown;
        }
    }
    // The loop above would pass if it found no controls, so the expected ones are listed by name.
    for (const char* text :
         {"Remove", "Connect to Claude Code\u2026", "Edit Phone Layout\u2026", "App Launcher\u2026",
          "Pair New Phone\u2026", "Messages from Phone", "Trackpad & Keyboard from Phone",
          "Ask Again", "Open at Login", "Quit Brindlex", "Connect", "Cancel"}) {
        EXPECT_TRUE(named.contains(QString(text))) << text;
    }
    // Closes the confirmation as a refusal, so nothing gets connected on the way out.
    box->reject();
}

TEST_F(MenuTest, AccessibilityHintFollowsTheDesktopWithinTwoSecondsOnlyWhileShown) {
    trusted_ = false;
    const auto controller = make();
    const auto panel = showPanel(*controller);
    auto* toggle = panel->findChild<RemoteInputToggle*>();
    const QString needed("Remote input needs your permission on this computer");
    // With the switch off, the missing permission is neither mentioned nor checked for again.
    EXPECT_FALSE(labelsOf(*toggle).contains(needed));
    EXPECT_FALSE(TestAccess<RemoteInputToggle>::rechecking(*toggle));

    QTest::mouseClick(button(*panel, "Trackpad & Keyboard from Phone"), Qt::LeftButton);
    EXPECT_TRUE(*controller->switches().remoteInput());
    EXPECT_TRUE(labelsOf(*toggle).contains(needed));
    ASSERT_NE(button(*toggle, "Ask Again"), nullptr);
    EXPECT_TRUE(TestAccess<RemoteInputToggle>::rechecking(*toggle));
    QTest::mouseClick(button(*toggle, "Ask Again"), Qt::LeftButton);
    EXPECT_EQ(trustAsked_, 1);
    screenshot(*panel, "menu-remote-input-untrusted");

    // Nothing tells the panel of this change. It has to notice at its next recheck, so the wait is
    // one interval and 500 ms to spare.
    trusted_ = true;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return labelsOf(*toggle).contains(
                "On: a paired phone can control the pointer and keyboard.");
        },
        RemoteInputToggle::recheckMilliseconds + 500))
        << labelsOf(*toggle).toStdString();
    EXPECT_FALSE(labelsOf(*toggle).contains(needed));
    screenshot(*panel, "menu-remote-input-trusted");

    panel->hide();
    // The recheck depends on the panel being shown and the switch being on, not on the permission:
    // it stops on hiding, starts again on showing although the permission is there, and ends when
    // the switch goes off.
    EXPECT_FALSE(TestAccess<RemoteInputToggle>::rechecking(*toggle));
    panel->show();
    EXPECT_TRUE(TestAccess<RemoteInputToggle>::rechecking(*toggle));
    QTest::mouseClick(button(*panel, "Trackpad & Keyboard from Phone"), Qt::LeftButton);
    EXPECT_FALSE(*controller->switches().remoteInput());
    EXPECT_FALSE(TestAccess<RemoteInputToggle>::rechecking(*toggle));
    EXPECT_FALSE(labelsOf(*toggle).contains("On: a paired phone"));
}

TEST_F(MenuTest, SwitchesWriteTheControllerAndShowItsCorrections) {
    const auto controller = make();
    const auto panel = showPanel(*controller);
    EXPECT_TRUE(
        labelsOf(*panel).contains("Off: the phone can read your sessions but not type into them."));
    QTest::mouseClick(button(*panel, "Messages from Phone"), Qt::LeftButton);
    EXPECT_TRUE(*controller->switches().phonePrompts());
    EXPECT_TRUE(
        labelsOf(*panel).contains("On: a paired phone can type into your Claude sessions."));

    auto* login = static_cast<QCheckBox*>(button(*panel, "Open at Login"));
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_TRUE(login_->enabled());
    EXPECT_TRUE(login->isChecked());
    // From here on the desktop turns down changes. The click asks for the registration to end, the
    // controller goes back to what was kept, and the box must follow it and be checked again.
    login_->refuse(true);
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_TRUE(*controller->switches().launchAtLogin());
    EXPECT_TRUE(login->isChecked());  // the desktop kept the registration
}

// A screen reader flips a switch with its toggle action, which checks the box without a click.
// Each switch acts on it once; a change the controller settles back is not asked for again.
TEST_F(MenuTest, EverySwitchActsOnceOnItsAccessibleToggleAction) {
    const auto controller = make();
    const auto panel = showPanel(*controller);
    // Returns the logged calls with this prefix, oldest first, so that their number gives the
    // requests and the last one the state asked for.
    const auto extrasCalls = [this](const std::string& prefix) {
        std::vector<std::string> calls;
        for (const auto& line : extras_->log.lines()) {
            if (line.starts_with(prefix)) {
                calls.push_back(line);
            }
        }
        return calls;
    };
    struct Case {
        const char* name;
        std::function<bool()> stored;  // the setting stored or the state asked of the desktop
        std::function<int()> requests;
    };
    const Case cases[] = {
        {"Messages from Phone", [this] { return settings_.phonePromptsEnabled(); },
         [&] { return static_cast<int>(extrasCalls("publishPrompts").size()); }},
        {"Trackpad & Keyboard from Phone",
         [&] {
             // No call yet counts as off; after that the last call decides, where a final 1 means
             // on.
             const auto calls = extrasCalls("setRemoteInputEnabled");
             return !calls.empty() && calls.back() == "setRemoteInputEnabled 1";
         },
         [&] { return static_cast<int>(extrasCalls("setRemoteInputEnabled").size()); }},
        {"Open at Login", [this] { return login_->enabled(); }, [this] { return login_->calls(); }},
    };
    // ASSERT can be used here because the lambda returns nothing. A failure leaves the lambda but
    // not the test around it.
    const auto toggleAccessibly = [](QAbstractButton* box) {
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(box)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAbstractButton* box = button(*panel, c.name);
        ASSERT_NE(box, nullptr);
        const int before = c.requests();
        // On first and then off, so each switch has to start unchecked and is left that way for
        // the checks after the loop.
        for (const bool on : {true, false}) {
            toggleAccessibly(box);
            EXPECT_EQ(c.stored(), on);
            EXPECT_EQ(box->isChecked(), on);
        }
        // Two toggles, two requests. A switch that reacted twice to one change would add four.
        EXPECT_EQ(c.requests(), before + 2);
    }

    login_->refuse(true);
    QAbstractButton* login = button(*panel, "Open at Login");
    const int before = login_->calls();
    // The loop left login off, so this asks for on and is refused. Setting the box back to off is
    // itself a change of the box; if it were taken for a wish of the user, a second call would
    // follow.
    toggleAccessibly(login);
    EXPECT_EQ(login_->calls(), before + 1);
    EXPECT_FALSE(login->isChecked());  // settled at the registration the desktop kept
    EXPECT_FALSE(*controller->switches().launchAtLogin());
}

}  // namespace
}  // namespace brindlex
