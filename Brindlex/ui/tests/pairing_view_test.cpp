// The "Pair Phone" window over a controller on doubles: its three states, the countdown on a clock
// of the test's own, the withdrawal of a code however the window closes, and the QR code, read
// back from the drawn widget with zbarimg.
#include <chrono>

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <brindlex/ui-doubles/test_access.hpp>
#include <brindlex/ui/pairing_view.hpp>
#include <brindlex/ui/qr_code_image.hpp>
#include <brindlex/widget-kit/plain_text_label.hpp>

#include "ui_fixture.hpp"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The Unicode marks First Strong Isolate and Pop Directional Isolate, which the window is expected
// to put around a phone's name.
const QString isolateStart(QChar(0x2068));
const QString isolateEnd(QChar(0x2069));

// Counts exact matches over the whole log it is given, so a test that cares only about the closing
// has to clear the log first.
int closePairingCalls(const std::vector<std::string>& calls) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), "closePairing"));
}

class PairingTest : public UiTest {
  protected:
    // The window as the registry shows it: closing it is what `dismiss` does.
    std::unique_ptr<PairingView> show(AgentController& controller) {
        // The dismiss callback captures `this` and reads view_ only when it runs, so view_ has to
        // be set before the window can be dismissed. The caller owns the window; view_ merely
        // points at it and is good only as long as the returned pointer lives.
        auto view = std::make_unique<PairingView>(
            controller.pairing(),
            [this] {
                ++dismissals_;
                view_->close();
            },
            [this] { return now(); });
        view_ = view.get();
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // Works backwards from the code's expiry so that the window sees exactly left_ remaining: with
    // left_ at 65s it returns expiresAt - 65s, and the countdown reads 1:05. Changing left_
    // therefore moves the clock, even for a window already on show. With no code there is nothing
    // to count from, and the real time does.
    Clock::time_point now() const {
        const auto& code = *controller_->pairing().code();
        return code ? code->expiresAt - left_ : Clock::now();
    }

    // Joins the visible texts with '|', QLabels first and PlainTextLabels after them, so the order
    // follows the widget type and not the place on screen. Visibility is judged relative to
    // `root`, which leaves out the widgets of a state that is hidden.
    static QString texts(const QWidget& root) {
        QStringList all;
        for (auto* label : root.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&root) && !label->text().isEmpty()) {
                all << label->text();
            }
        }
        for (auto* label : root.findChildren<PlainTextLabel*>()) {
            if (label->isVisibleTo(&root)) {
                all << label->text();
            }
        }
        return all.join('|');
    }

    // A button that is marked default but hidden does not count, since Return could not sensibly
    // press it. Null means that no visible button is the default.
    static QPushButton* defaultButton(const QWidget& root) {
        for (auto* candidate : root.findChildren<QPushButton*>()) {
            if (candidate->isVisibleTo(&root) && candidate->isDefault()) {
                return candidate;
            }
        }
        return nullptr;
    }

    std::unique_ptr<AgentController> controller_ = make();
    // At zero a code stands exactly at its expiry, so a test that reads the countdown sets this
    // first.
    Clock::duration left_ = 0s;
    PairingView* view_ = nullptr;
    int dismissals_ = 0;
};

TEST(PairingCountdown, ShowsWholeMinutesAndTwoDigitSecondsNeverBelowZero) {
    const Clock::time_point expiry{std::chrono::hours(1000)};
    struct Case {
        Clock::duration left;
        const char* shown;
    };
    // The cases sit around the places where the arithmetic can slip: 119.6 s is cut to 119 s,
    // which is 1 * 60 + 59; -0.4 s cuts to zero by itself, while -3600 s needs the clamp; and an
    // hour stays 60:00, as minutes do not carry into hours.
    const Case cases[] = {
        {std::chrono::milliseconds(119'600), "1:59"},  // cut towards zero, not rounded
        {120s, "2:00"},
        {65s, "1:05"},
        {std::chrono::milliseconds(59'999), "0:59"},
        {std::chrono::milliseconds(400), "0:00"},
        {std::chrono::milliseconds(-400), "0:00"},
        {-3600s, "0:00"},
        {3600s, "60:00"},
    };
    for (const auto& c : cases) {
        // The second argument is the current time, so expiry - c.left leaves exactly c.left to go.
        EXPECT_EQ(countdownText(expiry, expiry - c.left),
                  QString("Code expires in %1. It works only once.").arg(c.shown));
    }
}

TEST_F(PairingTest, CountsDownEverySecondAndStopsAtZeroWithTheCodeStillShown) {
    controller_->pairing().startPairing();
    left_ = std::chrono::milliseconds(119'700);  // a fresh code, a moment after it was made
    const auto view = show(*controller_);
    EXPECT_EQ(view->countdown(), "Code expires in 1:59. It works only once.");

    // qWaitFor handles events while it polls, which lets the window refresh itself. The limit of
    // 1500 ms leaves half a second of slack over a tick of one second.
    const auto showsWithinASecond = [&](const QString& text) {
        return QTest::qWaitFor([&] { return view->countdown() == text; }, 1500);
    };
    // Only the clock is moved here; the window has to pick up the new time on its own.
    left_ = 65s;
    EXPECT_TRUE(showsWithinASecond("Code expires in 1:05. It works only once."))
        << view->countdown().toStdString();
    // Ten seconds past the expiry. The text has to hold at 0:00, and the checks below require that
    // the window neither withdraws nor hides the code by itself.
    left_ = -10s;
    EXPECT_TRUE(showsWithinASecond("Code expires in 0:00. It works only once."))
        << view->countdown().toStdString();
    EXPECT_TRUE(controller_->pairing().code()->has_value());
    EXPECT_TRUE(view->findChild<QRCodeImage*>()->isVisible());
}

TEST_F(PairingTest, GoesFromExpiredToTheCodeToThePairedPhone) {
    // No pairing was started, so the window opens in its expired state.
    const auto view = show(*controller_);
    EXPECT_EQ(view->width(), PairingView::windowWidth);
    EXPECT_EQ(texts(*view), "The code has expired.");
    ASSERT_NE(defaultButton(*view), nullptr);
    EXPECT_EQ(accessibleName(defaultButton(*view)), "New Code");
    screenshot(*view, "pairing-expired");

    // Set before the key press, because the countdown is built from this clock as soon as the new
    // code appears: 95 s gives 1:35.
    left_ = 95s;
    QTest::keyClick(view.get(), Qt::Key_Return);  // the default button
    QApplication::processEvents();
    ASSERT_TRUE(controller_->pairing().code()->has_value());
    EXPECT_TRUE(texts(*view).startsWith("Open Brindlex on your iPhone and scan this code|"));
    const auto* code = view->findChild<QRCodeImage*>();
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(TestAccess<QRCodeImage>::hasCode(*code));
    EXPECT_EQ(code->size(), QSize(QRCodeImage::side, QRCodeImage::side));
    EXPECT_EQ(accessibleName(const_cast<QRCodeImage*>(code)), "Pairing code");
    EXPECT_NE(button(*view, "Cancel"), nullptr);
    // While a code is on show, Return has no default button to press, so it cannot trigger Cancel.
    EXPECT_EQ(defaultButton(*view), nullptr);
    EXPECT_EQ(view->countdown(), "Code expires in 1:35. It works only once.");
    screenshot(*view, "pairing-code");

    // The core reports the closed window, then the paired phone.
    fromCoreThread([&] {
        listener().pairingClosed();
        listener().devicePaired({std::string(64, 'b'), "Ada's <b>phone</b>"});
    });
    QApplication::processEvents();  // new widgets of a shown window show a moment later
    // The name has to appear letter for letter, tags included, and not as bold text. The isolates
    // keep a name written right to left from reordering the word after it.
    EXPECT_EQ(texts(*view), isolateStart + "Ada's <b>phone</b>" + isolateEnd + " paired");
    EXPECT_EQ(accessibleName(defaultButton(*view)), "Close");
    screenshot(*view, "pairing-paired");

    // Closing after a pairing has nothing to withdraw.
    QTest::keyClick(view.get(), Qt::Key_Return);
    // Return pressed Close, which ran the dismiss callback once, and the callback closed the
    // window.
    EXPECT_EQ(dismissals_, 1);
    EXPECT_FALSE(view->isVisible());
    // The log was not cleared in this test, so the zero covers the whole run and not just the
    // closing.
    EXPECT_EQ(closePairingCalls(agentCalls()), 0);
}

TEST_F(PairingTest, CancelAndEveryCloseWithdrawACodeOnShow) {
    struct Case {
        const char* how;
        std::function<void(PairingView&)> close;
    };
    const Case cases[] = {
        {"Cancel",
         [this](PairingView& view) { QTest::mouseClick(button(view, "Cancel"), Qt::LeftButton); }},
        {"close box", [](PairingView& view) { view.close(); }},
        {"Escape", [](PairingView& view) { QTest::keyClick(&view, Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        // Each round needs a new code, since the round before it ended by withdrawing its own.
        controller_->pairing().startPairing();
        const auto view = show(*controller_);
        // Cleared after the window is up, so that the count below holds only what the closing
        // caused.
        core_->log->clear();
        c.close(*view);
        QApplication::processEvents();
        EXPECT_FALSE(view->isVisible()) << c.how;
        EXPECT_EQ(*controller_->pairing().code(), std::nullopt) << c.how;
        EXPECT_EQ(closePairingCalls(agentCalls()), 1) << c.how;
    }
    // Once no code is shown, closing withdraws nothing.
    const auto view = show(*controller_);
    core_->log->clear();
    view->close();
    EXPECT_EQ(closePairingCalls(agentCalls()), 0);
}

TEST_F(PairingTest, TheDrawnCodeReadsBackAsThePayloadsBytes) {
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (zbarimg.isEmpty()) {
        GTEST_SKIP() << "zbarimg is not installed (Debian: zbar-tools)";
    }
    // The literal is split after \xa7 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ay" would be read as part of it.
    putItem("instance",
            "brindlex-\xc3\xa7"
            "ay-\xe6\x97\xa5\xe6\x9c\xac");  // "brindlex-çay-日本"
    // The controller is built again because the fixture's first one was made before this item was
    // stored.
    controller_ = make();
    controller_->pairing().startPairing();
    const auto view = show(*controller_);
    auto* code = view->findChild<QRCodeImage*>();
    ASSERT_NE(code, nullptr);
    // The screenshot is also the input for zbarimg, which is given pairing-qr.png from the output
    // folder below.
    const QImage drawn = screenshot(*code, "pairing-qr");
    EXPECT_EQ(drawn.size(), QSize(QRCodeImage::side, QRCodeImage::side));

    // Without -Sbinary zbar guesses a character set and re-encodes what is not ASCII.
    QProcess zbar;
    zbar.start(zbarimg, {"--raw", "-q", "-Sbinary",
                         QString::fromStdString((outputFolder() / "pairing-qr.png").string())});
    ASSERT_TRUE(zbar.waitForFinished(10000));
    QByteArray read = zbar.readAllStandardOutput();
    // zbarimg ends its result with a line feed that is not part of the code. Just one is cut.
    if (read.endsWith('\n')) {
        read.chop(1);
    }
    const std::string& payload = controller_->pairing().code()->value().qrText;
    // Makes sure that the payload really carries the non-ASCII name; otherwise the comparison
    // below would show nothing about how such bytes survive.
    EXPECT_NE(payload.find("brindlex-\xc3\xa7"
                           "ay-\xe6\x97\xa5\xe6\x9c\xac"),
              std::string::npos);
    // Compared without printing: the text holds the pairing token.
    EXPECT_TRUE(read.toStdString() == payload)
        << "zbarimg read " << read.size() << " bytes for " << payload.size();
}

TEST(QRCodeImage, ATextTooLongForAnyCodeShowsAGreySquare) {
    const std::string tooLong(3000, 'x');  // version 40 at level M holds 2331 bytes
    EXPECT_FALSE(makeQrImage(tooLong));
    // The longest text that fits must still give an image, so the refusal above comes from the
    // length alone.
    ASSERT_TRUE(makeQrImage(std::string(2331, 'x')));

    QRCodeImage code(tooLong);
    EXPECT_FALSE(TestAccess<QRCodeImage>::hasCode(code));
    const QImage drawn = code.grab().toImage();
    const QColor centre = drawn.pixelColor(QRCodeImage::side / 2, QRCodeImage::side / 2);
    const QColor window = code.palette().color(QPalette::Window);
    EXPECT_LT(centre.lightness(), window.lightness());  // a shade darker than the window
    EXPECT_GT(centre.lightness(), 128);                 // but nothing like a module
    // Pixel (3, 3) lies close to the corner, so matching the centre rules out a border or a
    // pattern in the square.
    EXPECT_EQ(centre, drawn.pixelColor(3, 3));          // one even square
}

TEST(QRCodeImage, ModulesAreEightPixelSquaresInsideAQuietZone) {
    const auto image = makeQrImage("hello");
    ASSERT_TRUE(image);
    // Version 1: 21 modules, with 4 on each side.
    EXPECT_EQ(image->size(), QSize((21 + 8) * 8, (21 + 8) * 8));
    // The quiet zone is 4 * 8 = 32 pixels wide, so pixel 31 is its last on the diagonal.
    EXPECT_EQ(image->pixelColor(4 * 8 - 1, 4 * 8 - 1), QColor(Qt::white));
    // The top-left finder pattern: a dark module at its corner, sharp to the pixel.
    for (const QPoint p : {QPoint(32, 32), QPoint(39, 39), QPoint(32, 39)}) {
        // The first module covers pixels 32 to 39 both ways, and the points are three of its
        // corners; a blurred or shifted edge would show there.
        EXPECT_EQ(image->pixelColor(p), QColor(Qt::black));
    }
}

}  // namespace
}  // namespace brindlex
