// The "Phone Layout" window driven as a person would, on a controller over doubles. Screenshots
// of each state go to the build's test output.
#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextLayout>

#include "window_fixture.hpp"

namespace brindlex {
namespace {

namespace LayoutOps = veskcore::LayoutOps;
using Strings = std::vector<std::string>;
using veskcore::LayoutPage;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

// Sixty-four equal letters stand in for a phone's key. Two phones need two different keys, because
// the layouts, pictures and mirror calls in these tests are looked up by it.
const std::string phoneA(64, 'a');
const std::string phoneB(64, 'b');
// The tail of the mirror call expected when the window starts to show a phone, appended directly
// to the key, hence the leading space. The second number is the largest 32-bit unsigned value;
// after an edit the tests expect 0 there instead.
const std::string watch = " 1 4294967295";

// A phone's name as the window shows it: set apart from the texts around it.
QString isolated(const QString& name) {
    // U+2068 opens a directional isolate and U+2069 closes it, so direction marks inside the name
    // have no effect on the text that follows. Lookups must include both characters, since they
    // are part of the label's text.
    return QChar(0x2068) + name + QChar(0x2069);
}

// The mirror call expected when the window lets go of a phone: the first number is 0, where a
// running mirror has 1.
std::string stop(const std::string& spki) {
    return spki + " 0 0";
}

// The helpers reach the window through window_, so a test has to open it before it calls one of
// them. Tests then follow one pattern: act on a widget, look at the view's state, and compare the
// mirror calls made since they were last read.
class EditorWindowTest : public WindowTest {
  protected:
    // One paired phone, connected, with the default pages.
    LayoutEditorWindow& openWithPhone() {
        // The phone is paired, connected and given its pages before the window opens, so the
        // window finds it there at its first showing. Tests of changes that arrive later make them
        // after this helper returns.
        controller_->pairing().handlePaired(phoneA, "Ada's iPhone");
        controller_->pairing().handleConnected(phoneA);
        layout(phoneA, LayoutOps::defaultPages());
        LayoutEditorWindow& window = open();
        // Reading the calls also empties the record. Dropping those made by the opening lets a
        // test compare against just what it caused itself.
        mirrorCalls();
        return window;
    }

    // Gives null when no such button is shown, which tests use to check that a control is absent.
    QAbstractButton* button(const QString& name) { return the<QAbstractButton>(*window_, name); }
    // A segment of the page picker: the phone's page titles are set apart as its name is.
    QAbstractButton* segment(const QString& title) {
        // The search starts at the widget called "Page", so a button elsewhere with the same text
        // cannot be taken for a segment. That widget must exist, as the result is dereferenced
        // unchecked.
        return the<QAbstractButton>(*the(*window_, "Page"), isolated(title));
    }
    QWidget* canvas() { return window_->findChild<QWidget*>("canvas"); }
    // Where a tile of the shown page lies on the canvas.
    std::optional<QRect> tile(const QString& title) { return shownOn(canvas(), title); }
    void clickTile(const QString& title) {
        const auto shown = tile(title);
        // A fatal assertion in a helper returns from the helper alone. The test itself runs on, so
        // a missing tile shows up as this failure followed by those of the later checks.
        ASSERT_TRUE(shown) << title.toStdString();
        clickAt(canvas(), shown->center());
    }
};

TEST_F(EditorWindowTest, WithoutPhonesSaysSoAndAsksForNoMirror) {
    LayoutEditorWindow& window = open();
    saveScreenshot(window, "editor-empty");
    EXPECT_NE(the<QLabel>(window, "No Phone Connected"), nullptr);
    EXPECT_NE(the<QLabel>(window,
                          "When Brindlex is open and connected on your iPhone, you can "
                          "edit its layout here live."),
              nullptr);
    EXPECT_EQ(button("Reset to Default"), nullptr);
    EXPECT_EQ(mirrorCalls(), Strings{});

    // The layout arrives while the window is already open. That alone must replace the empty state
    // with the editor and start the mirror, without the window being opened again.
    layout(phoneA, LayoutOps::defaultPages());
    EXPECT_EQ(the<QLabel>(window, "No Phone Connected"), nullptr);
    EXPECT_NE(button("Reset to Default"), nullptr);
    EXPECT_EQ(mirrorCalls(), Strings{phoneA + watch});
    EXPECT_EQ(colourAt(window, &window, {300, 600}), QColor(Qt::black));    // the editor's ground
    EXPECT_EQ(window.focusWidget(), window.findChild<QWidget*>("canvas"));  // not the search
}

TEST_F(EditorWindowTest, OnePhoneShowsItsNameAndWhetherItIsConnected) {
    // The helper below pairs the same key again under another name, and the call after it changes
    // the name back with the window open. The label check therefore covers a live rename, not just
    // the name at opening.
    controller_->pairing().handlePaired(phoneA, "Grace & <b>Co</b>");
    LayoutEditorWindow& window = openWithPhone();
    controller_->pairing().handlePaired(phoneA, "Grace & <b>Co</b>");
    saveScreenshot(window, "editor-one-phone");

    EXPECT_NE(the<QLabel>(window, isolated("Grace & <b>Co</b>")), nullptr);  // not as markup
    // With a single phone there is nothing to pick, so the caption of the phone menu is absent.
    EXPECT_EQ(the<QLabel>(window, "Phone"), nullptr);
    QLabel* state = the<QLabel>(window, "Connected");
    ASSERT_NE(state, nullptr);
    // The state's dot is painted beside the label: ten pixels left of it, at half its height, in
    // the parent's coordinates. The same point is sampled after the disconnect, which relies on
    // the label widget being kept and just given a new text.
    const QPoint dot = state->geometry().topLeft() + QPoint(-10, state->height() / 2);
    EXPECT_GT(colourAt(window, state->parentWidget(), dot).green(), 150);

    controller_->pairing().handleDisconnected(phoneA);
    EXPECT_NE(the<QLabel>(window, "Phone not connected"), nullptr);
    EXPECT_LT(colourAt(window, state->parentWidget(), dot).green(), 150);
    EXPECT_EQ(mirrorCalls(), Strings{});  // still the same phone
}

TEST_F(EditorWindowTest, TwoPhonesArePickedFromThePhoneMenu) {
    // The second phone is paired but not connected and has one empty page. It is registered first,
    // yet the test expects it second in the menu.
    controller_->pairing().handlePaired(phoneB, "Grace's iPhone");
    layout(phoneB, LayoutOps::cleared());
    LayoutEditorWindow& window = openWithPhone();
    saveScreenshot(window, "editor-two-phones");

    auto* caption = the<QLabel>(window, "Phone");
    ASSERT_NE(caption, nullptr);
    // The caption's buddy is the control it labels, so the menu is found by the link that keyboard
    // and accessibility users depend on. The cast gives null if the buddy is another kind of
    // widget.
    auto* phones = qobject_cast<QComboBox*>(caption->buddy());
    ASSERT_NE(phones, nullptr);
    EXPECT_TRUE(phones->isVisible());
    ASSERT_EQ(phones->count(), 2);
    EXPECT_EQ(phones->itemText(0), isolated("Ada's iPhone"));
    EXPECT_EQ(phones->itemText(1), isolated("Grace's iPhone") + " (not connected)");
    EXPECT_EQ(phones->currentIndex(), 0);
    EXPECT_LE(phones->parentWidget()->width(), 220);

    phones->setFocus();
    QTest::keyClick(phones, Qt::Key_Down);
    EXPECT_EQ(window.view().currentDevice(), phoneB);
    EXPECT_EQ(phones->currentIndex(), 1);
    // The order matters: the mirror of the phone being left stops before that of the newly shown
    // one starts.
    EXPECT_EQ(mirrorCalls(), (Strings{stop(phoneA), phoneB + watch}));
    EXPECT_NE(segment("Page 1"), nullptr);  // phone B's one page
}

TEST_F(EditorWindowTest, APhonesNameCannotReorderTheStateAfterItInThePhoneMenu) {
    // The name opens with a right-to-left override, which would display the following letters
    // reversed and, if it leaked out, the state text too. The bell character checks the
    // replacement of control characters.
    controller_->pairing().handlePaired(phoneB, "\u202Eenohp\a s'evE");
    layout(phoneB, LayoutOps::cleared());
    LayoutEditorWindow& window = openWithPhone();
    auto* phones = qobject_cast<QComboBox*>(the<QLabel>(window, "Phone")->buddy());
    ASSERT_NE(phones, nullptr);
    const QString shown = phones->itemText(1);
    // The bell has become U+FFFD while the override stays in the name, held in by the isolate. The
    // connection state is appended after the closing mark and so lies outside its reach.
    EXPECT_EQ(shown, isolated("\u202Eenohp\uFFFD s'evE") + " (not connected)");
    // Picked, the name ends in an ellipsis within the button, and the longer state shows whole.
    emit phones->activated(1);
    saveScreenshot(window, "editor-phone-menu-outside-name");
    auto* state = the<QLabel>(window, "Phone not connected");
    ASSERT_NE(state, nullptr);
    // A label at least as wide as its size hint has room for its whole text, so it is the name
    // that gives way.
    EXPECT_GE(state->width(), state->sizeHint().width());

    // Drawn left to right as a line of the menu is: the state stays to the right of the name.
    QTextLayout line(shown, phones->font());
    line.beginLayout();
    line.createLine();
    line.endLayout();
    // Finds where a part of the text lands on screen. Bidirectional text can be drawn in another
    // order than it is stored, so the boxes of the part's glyphs are united character by
    // character. For "enohp" these are indexes 2 to 6, after the isolate at 0 and the override at
    // 1. The part must occur in the text, as indexOf gives -1 otherwise.
    const auto extent = [&](const QString& part) {
        QRectF box;
        const auto from = static_cast<int>(shown.indexOf(part));
        for (int i = from; i < from + static_cast<int>(part.size()); ++i) {
            for (const QGlyphRun& run : line.glyphRuns(i, 1)) {
                box |= run.boundingRect();
            }
        }
        return box;
    };
    EXPECT_GE(extent("(not connected)").left(), extent("enohp").right());
}

TEST_F(EditorWindowTest, TheHeaderShowsAPhonesTextsIsolatedAndWithoutControlCharacters) {
    // A right-to-left override, a bell and an escape: shown inert, each control as U+FFFD.
    const std::string chosen = "\u202Eenohp\a s'evE\x1b[2J";
    // Replacing the escape character is enough to make the sequence inert; the "[2J" behind it
    // stays as ordinary text.
    const QString shown = isolated("\u202Eenohp\uFFFD s'evE\uFFFD[2J");
    controller_->pairing().handlePaired(phoneA, chosen);
    controller_->pairing().handleConnected(phoneA);
    // The page title is the same string as the phone's name, so one expected text checks both
    // places. The plain second page shows that ordinary titles are isolated in the same way.
    layout(phoneA, {{Uuid::random(), chosen, {}}, {Uuid::random(), "Second", {}}});
    LayoutEditorWindow& window = open();
    saveScreenshot(window, "editor-outside-texts");

    EXPECT_NE(the<QLabel>(window, shown), nullptr);  // the phone's name
    QAbstractButton* page = the<QAbstractButton>(*the(window, "Page"), shown);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(), shown);
    EXPECT_NE(segment("Second"), nullptr);
}

TEST_F(EditorWindowTest, PickingAPageShowsItAndSendsNothing) {
    LayoutEditorWindow& window = openWithPhone();
    EXPECT_TRUE(tile("Session Picker"));  // on "Panel"

    click(segment("System"));

    // "System" is the last of the three default pages, hence index 2. Choosing a page is a matter
    // of the window alone, so the phone hears nothing of it.
    EXPECT_EQ(window.view().pageIndex(), 2);
    EXPECT_TRUE(window.view().pageChosen());
    EXPECT_TRUE(tile("CPU Dial"));
    EXPECT_FALSE(tile("Session Picker"));
    EXPECT_TRUE(segment("System")->isChecked());
    EXPECT_EQ(mirrorCalls(), Strings{});
}

TEST_F(EditorWindowTest, TheInspectorResizesAndRemovesTheSelectedTile) {
    LayoutEditorWindow& window = openWithPhone();
    EXPECT_EQ(button("Remove from Phone"), nullptr);

    clickTile("CPU");
    saveScreenshot(window, "editor-inspector");
    ASSERT_NE(button("Remove from Phone"), nullptr);
    EXPECT_NE(the<QLabel>(window, "Usage and the last 22 seconds"), nullptr);
    QAbstractButton* wide = button("3\u00d71");
    QAbstractButton* current = button("2\u00d71");
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(current, nullptr);
    // Sampled four pixels from the left edge at half height, to meet the button's ground rather
    // than its text. A high blue value marks the tile's current size; the other size must stay
    // below 150.
    const QColor tinted = colourAt(window, current, {4, current->height() / 2});
    EXPECT_GT(tinted.blue(), 200);
    EXPECT_LT(colourAt(window, wide, {4, wide->height() / 2}).blue(), 150);

    click(wide);
    // The tile grows from two columns to three and keeps its left edge at column 0. The edit is
    // then expected as one send followed by one mirror call.
    const Tile cpu = *window.view().selectedTile();
    EXPECT_EQ(std::tuple(cpu.x, cpu.w), std::tuple(0, 3));
    EXPECT_EQ(mirrorCalls(), (Strings{"sent", phoneA + " 1 0"}));
    // The button is looked up again rather than reached through the earlier pointer, so the check
    // holds even if the inspector replaced its buttons after the resize.
    EXPECT_GT(colourAt(window, button("3\u00d71"), {4, 10}).blue(), 200);

    click(button("Remove from Phone"));
    // Removing the tile must clear the selection too, or the inspector would go on offering
    // actions for a tile that is gone.
    EXPECT_EQ(window.view().selected(), std::nullopt);
    EXPECT_FALSE(tile("CPU"));
    EXPECT_EQ(button("Remove from Phone"), nullptr);
    EXPECT_EQ(mirrorCalls(), (Strings{"sent", phoneA + " 1 0"}));
}

TEST_F(EditorWindowTest, DeleteRemovesTheSelectedTileButNotWhileTyping) {
    LayoutEditorWindow& window = openWithPhone();
    // The help names the key as these keyboards print it.
    const auto labels = window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text().contains("press Backspace to remove the selected one.");
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);  // nothing selected
    EXPECT_EQ(mirrorCalls(), Strings{});
    EXPECT_EQ(QApplication::focusWidget(), window.findChild<QWidget*>("canvas"));

    clickTile("Memory");
    auto* search = the<QLineEdit>(window, "Search tiles or categories");
    ASSERT_NE(search, nullptr);
    search->setFocus();
    // Memory is still selected while the search has the focus. Backspace must therefore shorten
    // "cpux" to "cpu" and leave the tile alone.
    QTest::keyClicks(search, "cpux");
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(search->text(), "cpu");
    EXPECT_TRUE(tile("Memory"));

    clickTile("Memory");  // back on the page
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_FALSE(tile("Memory"));
    // The calls were last read before the first selection, so this single pair also shows that
    // selecting, typing and the Backspace in the search sent nothing.
    EXPECT_EQ(mirrorCalls(), (Strings{"sent", phoneA + " 1 0"}));
}

TEST_F(EditorWindowTest, WholeLayoutCommandsAskFirst) {
    LayoutEditorWindow& window = openWithPhone();
    click(segment("System"));
    click(button("Clear"));
    // The click returns with the question still open, which lets the test find the dialog among
    // the window's children and answer it.
    auto* dialog = window.findChild<QMessageBox*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), "Remove all tiles from the phone? One empty page will remain.");
    saveScreenshot(*dialog, "editor-confirm-clear");
    click(dialog->button(QMessageBox::Cancel));
    EXPECT_EQ(window.view().confirm(), std::nullopt);
    EXPECT_EQ(window.view().pages().size(), 3u);
    EXPECT_EQ(mirrorCalls(), Strings{});

    click(button("Reset to Default"));
    // The cancelled dialog must no longer be found here. If it were, the text compared below would
    // still be the question about clearing.
    dialog = window.findChild<QMessageBox*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), "Reset all pages on the phone to the default layout?");
    QAbstractButton* reset = nullptr;
    // The confirming button carries its own text instead of a standard one, so it is found by its
    // destructive role and its text is checked afterwards.
    for (QAbstractButton* candidate : dialog->buttons()) {
        if (dialog->buttonRole(candidate) == QMessageBox::DestructiveRole) {
            reset = candidate;
        }
    }
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), "Reset to Default");
    click(reset);
    EXPECT_EQ(window.view().confirm(), std::nullopt);
    // The test was on "System", at index 2. A reset replaces the pages, so the view goes back to
    // the first one.
    EXPECT_EQ(window.view().pageIndex(), 0);
    EXPECT_TRUE(segment("Panel")->isChecked());
    EXPECT_EQ(mirrorCalls(), (Strings{"sent", phoneA + " 1 0"}));
}

TEST_F(EditorWindowTest, ClosingStopsTheMirrorDropsItsPicturesAndLauncherAppsOpensItsWindow) {
    LayoutEditorWindow& window = openWithPhone();
    click(button("Launcher Apps\u2026"));
    EXPECT_EQ(opened_, Strings{"launcher"});
    click(button("Clear"));  // a question still open goes with the window
    // The picture measures twice the 585 by 270 given in the frame record, in both directions.
    QImage picture(1170, 540, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    const veskcore::MirrorFrameRecord frame{{}, 585, 270, 10, 26, 565, 218, 6, 0};
    controller_->phoneLayouts().receiveMirror(phoneA, frame, picture);
    controller_->phoneLayouts().receiveTileShot(phoneA, "kind:cpu-2x1",
                                                picture.copy(0, 0, 240, 120));
    // Without this check the later ones could pass simply because no picture had been stored in
    // the first place.
    ASSERT_FALSE(controller_->phoneLayouts().tileShots()->at(phoneA).empty());

    window.close();
    QApplication::processEvents();
    EXPECT_EQ(mirrorCalls(), Strings{stop(phoneA)});
    // Only the editor showed them; nor is a frame that was still on its way kept.
    controller_->phoneLayouts().receiveMirror(phoneA, frame, picture);
    EXPECT_FALSE(controller_->phoneLayouts().tileShots()->contains(phoneA));
    EXPECT_FALSE(controller_->phoneLayouts().renderedShots()->contains(phoneA));
    // Deferred deletions are not carried out by processEvents here, so they are delivered by hand.
    // After this the window reference dangles; the guarded pointer is what may still be asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());  // the next opening starts afresh
}

TEST_F(EditorWindowTest, AddingFromThePaletteShowsAndSelectsTheNewTile) {
    controller_->pairing().handlePaired(phoneA, "Ada's iPhone");
    layout(phoneA, LayoutOps::cleared());
    LayoutEditorWindow& window = open();
    auto* search = the<QLineEdit>(window, "Search tiles or categories");
    QTest::keyClicks(search, "world");
    // Palette rows are found by object name, which is the tile kind's raw name rather than the
    // title shown to the user.
    QWidget* row = window.findChild<QWidget*>("worldClock");
    ASSERT_NE(row, nullptr);
    // Drops the calls made at opening, because this test opens the window without the helper that
    // does so.
    mirrorCalls();

    click(the<QAbstractButton>(*row, "Add to this page"));

    EXPECT_EQ(window.view().selectedTile()->kind, TileKind::worldClock);
    EXPECT_TRUE(tile("World Clock"));  // on the page
    EXPECT_NE(button("Remove from Phone"), nullptr);
    EXPECT_EQ(mirrorCalls(), (Strings{"sent", phoneA + " 1 0"}));
    // Adding a tile leaves the filter as typed, so several tiles can be added from the same
    // search.
    EXPECT_EQ(search->text(), "world");
    saveScreenshot(window, "editor-palette-filtered");
}

TEST_F(EditorWindowTest, MirrorFramesDoNotRebuildThePalette) {
    const Tile cpu{Uuid::random(), TileKind::cpu, 0, 0, 2, 1};
    LayoutEditorWindow& window = openWithPhone();
    layout(phoneA, {{Uuid::random(), "Panel", {cpu}}});
    QImage sample(240, 120, QImage::Format_RGB32);
    // The sample is cyan and the mirror frames are red, so the colour on the canvas at the end
    // tells which of the two pictures was drawn.
    sample.fill(Qt::darkCyan);
    controller_->phoneLayouts().receiveTileShot(phoneA, "kind:cpu-2x1", sample);
    // The spy starts after the sample has arrived, so the change that the sample itself may cause
    // is not counted.
    const QSignalSpy rebuilt(&window.view().palette(), &TilePalette::samplesChanged);
    // The guarded pointer turns null if the row is deleted, which reveals a rebuild even when no
    // signal is emitted.
    const QPointer<QWidget> row = window.findChild<QWidget*>("cpu");

    QImage frame(1170, 540, QImage::Format_RGB32);
    frame.fill(Qt::darkRed);
    for (int i = 0; i < 100; ++i) {
        controller_->phoneLayouts().receiveMirror(phoneA, {{}, 585, 270, 10, 26, 565, 218, 6, 0},
                                                  frame);
    }
    QApplication::processEvents();

    EXPECT_EQ(rebuilt.count(), 0);
    EXPECT_FALSE(row.isNull());
    ASSERT_TRUE(window.view().tilePicture(cpu));
    const auto shown = tile("CPU");
    ASSERT_TRUE(shown);
    // The tile has both a sample and a cut of the mirror. The cut must win, as it shows the phone
    // live.
    EXPECT_EQ(colourAt(window, canvas(), shown->center()), QColor(Qt::darkRed));
}

TEST_F(EditorWindowTest, OutsideTextAndAbsurdInputStayHarmless) {
    std::vector<LayoutPage> pages;
    // The tiles lie at column 2^30 and row -2^30. Doubling such a number already leaves the range
    // of a 32-bit int, so turning cells into pixels is put to the test as well as the sheer count
    // of pages.
    for (int i = 0; i < 1500; ++i) {
        pages.push_back({Uuid::random(),
                         i == 0 ? "R&D <i>one</i>" : "P" + std::to_string(i),
                         {{Uuid::random(), TileKind::cpu, 1 << 30, -(1 << 30), 2, 1}}});
    }
    pages[1].tiles.push_back(pages[1].tiles.front());  // a duplicate id
    LayoutEditorWindow& window = open();
    layout(phoneA, pages);

    EXPECT_NE(segment("R&D <i>one</i>"), nullptr);  // plain text, "&" no shortcut mark
    // Even with 1500 segments the picker keeps to a bounded width instead of stretching the
    // window.
    EXPECT_LE(the(window, "Page")->width(), 420);
    controller_->phoneLayouts().receiveMirror(phoneA, {{}, 1e-9, 1e300, -1e300, 0, 1e308, -5, 3, 0},
                                              QImage(50, 50, QImage::Format_RGB32));
    // The last number lies above 2147483647, so it fits an unsigned 32-bit field but would turn
    // negative in a signed one.
    controller_->phoneLayouts().receiveMirror(phoneA,
                                              {{}, 700, 350, 10, 20, 700, 300, 10, 4000000000u},
                                              QImage(50, 50, QImage::Format_RGB32));
    // Lets pending updates run, so that trouble in handling these values appears within the test.
    QApplication::processEvents();
    saveScreenshot(window, "editor-absurd-input");
    EXPECT_EQ(window.view().pageIndex(), 0);
}

}  // namespace
}  // namespace brindlex
