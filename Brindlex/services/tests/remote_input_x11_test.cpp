// The phone's input end to end on a private X server: RemoteInput, the XTest poster, and Qt's
// widgets receiving what the desktop makes of it.

#include <gtest/gtest.h>
#include <QCursor>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/services-doubles/test_access.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/x11_main.hpp>
#include <brindlex/x11-input/xtest_input_poster.hpp>

namespace brindlex {
namespace {

using Record = veskcore::InputEventRecord;

// Counts double clicks, which X leaves to the application to make out of clicks.
class DoubleClickCounter final : public QWidget {
  public:
    int doubleClicks = 0;

  protected:
    void mouseDoubleClickEvent(QMouseEvent*) override { ++doubleClicks; }
};

// Whether a button of the pointer is down over it, as the application sees it.
class ButtonWatcher final : public QWidget {
  public:
    bool down = false;
    int releases = 0;

  protected:
    void mousePressEvent(QMouseEvent*) override { down = true; }
    void mouseReleaseEvent(QMouseEvent*) override {
        down = false;
        ++releases;
    }
};

class RemoteInputOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing::xServer() == nullptr) {
            GTEST_SKIP() << "Xvfb is not installed: the X11 tests need a private server";
        }
        defaults.set("remoteInputEnabled", true);
        poster.emplace(testing::xServer()->display());
        input.emplace(settings, *poster, systemClock());
    }

    // Sends an event as the core would, and waits until it was posted.
    void send(const Record& event) {
        input->handle(event);
        TestAccess<RemoteInput>::queue(*input).sync([] {});
    }

    // Moves the pointer by phone from wherever it is to `to`.
    void moveTo(QPoint to) {
        const QPoint from = QCursor::pos();
        send({Record::Move{static_cast<double>(to.x() - from.x()),
                           static_cast<double>(to.y() - from.y())}});
    }

    FakeUserDefaults defaults;
    Settings settings{defaults};
    std::optional<XTestInputPoster> poster;
    std::optional<RemoteInput> input;  // after the poster, which it uses
};

TEST_F(RemoteInputOnX11, MovesThePointerNoFurtherThanTheScreensEdge) {
    moveTo({1430, 500});
    ASSERT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(1430, 500); }));
    send({Record::Move{50, 0}});
    EXPECT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(1439, 500); }));
    send({Record::Move{-4000, -4000}});
    EXPECT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(0, 0); }));
}

TEST_F(RemoteInputOnX11, AClickPressesAButton) {
    QPushButton button("Sleep display");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    ASSERT_TRUE(testing::showActive(button));
    moveTo(button.mapToGlobal(button.rect().center()));
    send({Record::Click{false, 1}});
    EXPECT_TRUE(testing::waitFor([&] { return clicks == 1; }));
}

TEST_F(RemoteInputOnX11, ADoubleClickReachesTheApplicationAsOne) {
    DoubleClickCounter widget;
    ASSERT_TRUE(testing::showActive(widget));
    moveTo(widget.mapToGlobal(widget.rect().center()));
    send({Record::Click{false, 2}});
    EXPECT_TRUE(testing::waitFor([&] { return widget.doubleClicks == 1; }));
}

TEST_F(RemoteInputOnX11, TypedTextAndALineFeedReachATextField) {
    QPlainTextEdit editor;
    ASSERT_TRUE(testing::showActive(editor));
    send({Record::Text{"caf\u00e9\n\u00e7a"}});
    EXPECT_TRUE(testing::waitFor([&] { return editor.toPlainText() == u"caf\u00e9\n\u00e7a"; }))
        << editor.toPlainText().toStdString();
    // Command+A on the phone selects everything, as Control+A does here.
    send({Record::Key{"a", {"cmd"}}});
    send({Record::Text{"x"}});
    EXPECT_TRUE(testing::waitFor([&] { return editor.toPlainText() == u"x"; }))
        << editor.toPlainText().toStdString();
}

// The X server keeps a button that XTest pressed down after the phone that held it has gone, for
// every application: its connection's end lets go of it, and a removed phone's input stops at
// once.
TEST_F(RemoteInputOnX11, APhoneThatGoesWhileHoldingAButtonLeavesItUp) {
    ButtonWatcher widget;
    ASSERT_TRUE(testing::showActive(widget));
    moveTo(widget.mapToGlobal(widget.rect().center()));
    send({Record::Button{false, true}});
    ASSERT_TRUE(testing::waitFor([&] { return widget.down; }));
    input->endPhoneInput();
    EXPECT_TRUE(testing::waitFor([&] { return !widget.down; }));

    send({Record::Button{false, true}});
    ASSERT_TRUE(testing::waitFor([&] { return widget.down; }));
    // Removed: what it sends until the core cuts its connection is refused.
    input->refusePhoneInput(true);
    input->endPhoneInput();
    send({Record::Button{false, false}});
    send({Record::Button{false, true}});
    EXPECT_TRUE(testing::waitFor([&] { return !widget.down; }));
    QTest::qWait(200);  // what was refused would have come by now
    EXPECT_FALSE(widget.down);
    EXPECT_EQ(widget.releases, 2);
}

}  // namespace
}  // namespace brindlex
