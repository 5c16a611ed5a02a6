// The page canvas driven with the pointer as a person would, on a controller over doubles: moving,
// resizing, removing and dropping tiles, hover and selection, and what each looks like.
#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <brindlex/editor/tile_kind_drag.hpp>

#include "window_fixture.hpp"

namespace brindlex {
namespace {

using Strings = std::vector<std::string>;
using veskcore::LayoutPage;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

const std::string phoneA(64, 'a');
// What one edit leaves in the record: the layout sent, then a mirror call for the phone. Comparing
// against exactly this pair also catches an edit that is sent twice.
const std::vector<std::string> sentAndMirrored{"sent", phoneA + " 1 0"};

QImage filled(const QColor& colour, QSize size = {240, 110}) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// Compares channel by channel, with the tolerance included: at 3, a grey of 36 still counts as 33,
// and 37 does not. Scaling and blending make exact colours unreliable.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class CanvasTest : public WindowTest {
  protected:
    // On the grid, CPU covers columns 0 and 1 of row 0, Memory columns 2 and 3 beside it, and
    // Disks columns 5 and 6 of row 2. The tests derive the size of a cell from these distances, so
    // moving a tile here changes their arithmetic.
    const Tile cpu{Uuid::random(), TileKind::cpu, 0, 0, 2, 1};
    const Tile memory{Uuid::random(), TileKind::memory, 2, 0, 2, 1};
    const Tile disks{Uuid::random(), TileKind::disks, 5, 2, 2, 1};

    // A phone whose one page holds CPU, Memory and Disks; CPU has the phone's picture.
    QWidget& openCanvas() {
        controller_->pairing().handlePaired(phoneA, "Ada's iPhone");
        controller_->pairing().handleConnected(phoneA);
        layout(phoneA, {{Uuid::random(), "Panel", {cpu, memory, disks}}});
        // Just CPU gets a picture, in a colour of its own. Memory and Disks are left with the grey
        // placeholder, which other tests sample.
        controller_->phoneLayouts().receiveTileShot(phoneA, tileKey(cpu),
                                                    filled(QColor(200, 90, 40)));
        open();
        // Empties the record of the calls made by opening, so that the tests see their own calls
        // alone.
        mirrorCalls();
        return *canvas();
    }

    QWidget* canvas() { return window_->findChild<QWidget*>("canvas"); }
    // A missing element is reported as a failure, but the test goes on with an empty rectangle, so
    // later failures may merely follow from the first.
    QRect shown(const QString& name) {
        const auto rect = shownOn(canvas(), name);
        EXPECT_TRUE(rect) << name.toStdString();
        return rect.value_or(QRect());
    }
    LayoutEditorView& view() { return window_->view(); }
    // Returns a copy of the first page's tiles in their stored order. The order carries meaning: a
    // moved or added tile is expected at the back.
    std::vector<Tile> tiles() { return view().pages().front().tiles; }

    // Pointer events with the left button held, as during a drag.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons = Qt::LeftButton) {
        QWidget* target = canvas();
        // A move names no button as its cause, while a press and a release name the left one. The
        // buttons argument is what is held after the event, which is why a release passes none.
        QMouseEvent event(type, at, target->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
        QApplication::sendEvent(target, &event);
        QApplication::processEvents();
    }
    void press(QPoint at) { mouse(QEvent::MouseButtonPress, at); }
    void moveTo(QPoint at, Qt::MouseButtons buttons = Qt::LeftButton) {
        mouse(QEvent::MouseMove, at, buttons);
    }
    void release(QPoint at) { mouse(QEvent::MouseButtonRelease, at, Qt::NoButton); }

    // A drop of mime data at a point of the canvas; whether the canvas took it.
    bool drop(QMimeData& data, QPoint at) {
        // The three events of a drop, in their natural order. They are sent straight to the
        // canvas, so the drop arrives even if the entering was refused; the canvas has to turn it
        // down at that stage too.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(canvas(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(canvas(), &move);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(canvas(), &dropped);
        QApplication::processEvents();
        return dropped.isAccepted();
    }

    // The namespace must be spelled out: inside the class, the plain name finds this method and
    // hides the free function.
    QColor colourAt(QPoint at) { return brindlex::colourAt(*window_, canvas(), at); }

    // Lets the springs settle.
    static void settle() { QTest::qWait(600); }
};

TEST_F(CanvasTest, MovingATileSendsItsNewPlaceAndSelectsIt) {
    openCanvas();
    const QRect from = shown("CPU");
    // Memory starts two columns right of CPU, so this is twice the width of a column with its gap,
    // and pitchX * 3 / 2 is three columns. Disks lies two rows down, so half that distance is one
    // row.
    const int pitchX = shown("Memory").x() - from.x();       // two columns
    const int pitchY = (shown("Disks").y() - from.y()) / 2;  // one row
    press(from.center());
    // Two pixels are within the slack of a click, so a slightly shaky click does not move a tile.
    moveTo(from.center() + QPoint(2, 0));  // not yet a drag
    EXPECT_EQ(view().drag(), std::nullopt);
    moveTo(from.center() + QPoint(pitchX / 4, 40));
    moveTo(from.center() + QPoint(pitchX * 3 / 2, from.height() + 20));
    // The drag is under way and has selected the tile, yet the layout goes out on release alone;
    // the phone is spared the places in between.
    ASSERT_TRUE(view().drag());
    EXPECT_EQ(view().selected(), cpu.id);
    EXPECT_EQ(mirrorCalls(), Strings{});  // nothing until it ends
    settle();
    saveScreenshot(*window_, "canvas-moving");
    // The lifted piece follows the pointer; the tile's own place shows its picture faded.
    EXPECT_TRUE(near(colourAt(from.center() + QPoint(pitchX * 3 / 2, from.height() + 20)),
                     QColor(200, 90, 40), 12));
    // The expected colour is about a quarter of the picture's, (50, 22, 10), plus roughly 7 in
    // each channel from the dark ground behind it.
    EXPECT_TRUE(near(colourAt(from.topLeft() + QPoint(10, 30)), QColor(57, 29, 17), 12));

    release(from.center() + QPoint(pitchX * 3 / 2, from.height() + 20));
    EXPECT_EQ(view().drag(), std::nullopt);
    // Three columns right and one row down take the tile from (0, 0) to (3, 1) at its old size. It
    // is now last in the list, though it was first before.
    EXPECT_EQ(tiles().back(), (Tile{cpu.id, TileKind::cpu, 3, 1, 2, 1}));
    EXPECT_EQ(view().selected(), cpu.id);
    EXPECT_EQ(mirrorCalls(), sentAndMirrored);
    settle();
    // Checked after the springs have come to rest, since the drawn tile may still be on its way
    // when the layout has already changed.
    const QPoint landed = shown("CPU").topLeft() - from.topLeft();
    EXPECT_NEAR(landed.x(), pitchX * 3 / 2, 2);
    EXPECT_NEAR(landed.y(), pitchY, 2);
}

TEST_F(CanvasTest, ADragEndingOnItsOwnCellOrCutOffSendsNothing) {
    openCanvas();
    const QRect from = shown("CPU");
    press(from.center());
    moveTo(from.center() + QPoint(40, 30));
    // The pointer is still over the tile's own cell, so the drag ends where it began and the list
    // keeps its order, with CPU in front.
    release(from.center() + QPoint(40, 30));
    EXPECT_EQ(tiles().front(), cpu);

    // The button went up elsewhere, or the window went away: the drag ends without a change.
    press(from.center());
    moveTo(from.center() + QPoint(300, 0));
    ASSERT_TRUE(view().drag());
    // A move with no button held means that the release went elsewhere. The canvas must end the
    // drag here, or the tile would stick to the pointer.
    moveTo(from.center() + QPoint(310, 0), Qt::NoButton);
    EXPECT_EQ(view().drag(), std::nullopt);
    press(from.center());
    moveTo(from.center() + QPoint(300, 0));
    // A hidden window gets no release either, so hiding has to end the drag by itself.
    window_->hide();
    EXPECT_EQ(view().drag(), std::nullopt);
    EXPECT_EQ(tiles().front(), cpu);
    // The record was not read in between, so this covers the three drags together.
    EXPECT_EQ(mirrorCalls(), Strings{});
}

TEST_F(CanvasTest, ClicksSelectAndDeselectAndTheSelectionIsDrawnInTheAccent) {
    openCanvas();
    const QRect memoryAt = shown("Memory");
    clickAt(canvas(), memoryAt.center());
    EXPECT_EQ(view().selected(), memory.id);
    // One pixel below the tile's top edge lies within its border. The wide tolerance allows for
    // the line being blended with what is around it.
    const QColor border = colourAt(QPoint(memoryAt.center().x(), memoryAt.top() + 1));
    EXPECT_TRUE(near(border, QColor(0x0a, 0x84, 0xff), 30)) << border.name().toStdString();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(canvas());
    ASSERT_NE(accessible, nullptr);
    // The canvas paints its tiles itself and offers them to assistive tools as children. Of these,
    // Memory alone may report being selected; its remove and resize controls are children too and
    // must not.
    for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface* element = accessible->child(i);
        EXPECT_EQ(element->state().selected, element->text(QAccessible::Name) == "Memory");
    }

    // Below the tiles of the first row lies empty grid.
    clickAt(canvas(), memoryAt.center() + QPoint(0, memoryAt.height() + 20));
    // A click on empty grid deselects, and the remove control goes with the selection. A click
    // outside the phone, tried below, leaves the selection as it is.
    EXPECT_EQ(view().selected(), std::nullopt);
    EXPECT_FALSE(shownOn(canvas(), "Remove Memory"));
    // Beside the phone nothing is hit.
    clickAt(canvas(), memoryAt.center());
    clickAt(canvas(), QPoint(2, 2));
    EXPECT_EQ(view().selected(), memory.id);
    EXPECT_EQ(mirrorCalls(), Strings{});
}

TEST_F(CanvasTest, HoverLightsTheTileAndLeavingClearsOnlyItsOwnMark) {
    openCanvas();
    const QRect memoryAt = shown("Memory");
    const QPoint inside = memoryAt.topLeft() + QPoint(memoryAt.width() / 2, 40);
    // Memory has no picture, so the colour is the flat placeholder and a small brightening can be
    // measured against it.
    const QColor plain = colourAt(inside);
    EXPECT_TRUE(near(plain, QColor(33, 33, 33), 3)) << plain.name().toStdString();  // placeholder

    moveTo(inside, Qt::NoButton);
    EXPECT_EQ(view().hovered(), memory.id);
    const QColor lit = colourAt(inside);
    EXPECT_GT(lit.red(), plain.red() + 8) << lit.name().toStdString();

    // The neighbour's entering came before this tile's leaving.
    view().setHovered(cpu.id);
    // Leaving Memory may clear the hover mark only while the mark is still Memory's. It has passed
    // to CPU by now, so clearing it regardless would put out the wrong tile's light.
    moveTo(memoryAt.center() + QPoint(0, memoryAt.height() + 20), Qt::NoButton);
    EXPECT_EQ(view().hovered(), cpu.id);
    moveTo(inside, Qt::NoButton);
    // The mark is Memory's own again, so this time leaving clears it.
    moveTo(QPoint(2, 2), Qt::NoButton);
    EXPECT_EQ(view().hovered(), std::nullopt);
}

TEST_F(CanvasTest, TheRemoveButtonTakesTheTileOffThePhone) {
    openCanvas();
    clickAt(canvas(), shown("Disks").center());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(canvas());
    QStringList names;
    QStringList tips;
    for (int i = 0; i < accessible->childCount(); ++i) {
        names.push_back(accessible->child(i)->text(QAccessible::Name));
        tips.push_back(accessible->child(i)->text(QAccessible::Description));
    }
    // The tiles come first, in layout order, and the controls of the selected tile follow them.
    // Assistive tools meet them in this order.
    EXPECT_EQ(names, (QStringList{"CPU", "Memory", "Disks", "Remove Disks", "Resize Disks"}));
    EXPECT_EQ(tips, (QStringList{"", "", "", "Remove tile from phone", "Drag to resize"}));

    clickAt(canvas(), shown("Remove Disks").center());
    // The other two tiles keep their places and their order; the gap left by Disks moves nothing.
    EXPECT_EQ(tiles(), (std::vector<Tile>{cpu, memory}));
    EXPECT_EQ(view().selected(), std::nullopt);
    EXPECT_EQ(mirrorCalls(), sentAndMirrored);
}

TEST_F(CanvasTest, DraggingTheHandleResizesWithTheCrosshair) {
    openCanvas();
    clickAt(canvas(), shown("CPU").center());
    const QRect cpuAt = shown("CPU");
    const QPoint handle = shown("Resize CPU").center();
    // Half of this is one column, so pulling the handle that far widens CPU from two columns to
    // three.
    const int pitchX = shown("Memory").x() - cpuAt.x();  // two columns
    moveTo(handle, Qt::NoButton);
    EXPECT_EQ(canvas()->cursor().shape(), Qt::CrossCursor);
    press(handle);
    moveTo(handle + QPoint(pitchX / 2, 0));
    ASSERT_TRUE(view().drag());
    EXPECT_EQ(view().drag()->mode, TileDrag::Mode::resize);
    EXPECT_FALSE(shownOn(canvas(), "Remove CPU"));
    // The handle follows the pointer itself during the drag and does not jump from cell to cell.
    // The remove control is hidden meanwhile.
    EXPECT_EQ(shown("Resize CPU").center(), handle + QPoint(pitchX / 2, 0));
    EXPECT_EQ(canvas()->cursor().shape(), Qt::CrossCursor);
    settle();
    saveScreenshot(*window_, "canvas-resizing");
    release(handle + QPoint(pitchX / 2, 0));

    const auto placed = tiles();
    // Looked for anywhere in the list, as the place in it is not the point here. At three columns
    // CPU reaches into column 2, where Memory began, so the resize also has to work with a
    // neighbour in the way.
    EXPECT_NE(std::find(placed.begin(), placed.end(), Tile{cpu.id, TileKind::cpu, 0, 0, 3, 1}),
              placed.end());
    EXPECT_EQ(mirrorCalls(), sentAndMirrored);

    // The handle goes with the selection, and its cursor with it.
    moveTo(shown("Resize CPU").center(), Qt::NoButton);
    EXPECT_EQ(canvas()->cursor().shape(), Qt::CrossCursor);
    // The pointer does not move here. The cursor must be updated when the selection changes, not
    // just on the next mouse event.
    view().setSelected(std::nullopt);
    EXPECT_NE(canvas()->cursor().shape(), Qt::CrossCursor);
}

TEST_F(CanvasTest, DropsOfATileKindAddItOnTheGridAndAnythingElseIsRefused) {
    openCanvas();
    const QRect first = shown("CPU");
    const int pitchX = shown("Memory").x() - first.x();       // two columns
    const int pitchY = (shown("Disks").y() - first.y()) / 2;  // one row
    // The middle of column 4 and row 1, where a CPU tile centred lands at column 3.
    const QPoint emptyCell = first.topLeft() + QPoint(2 * pitchX, pitchY * 3 / 2);
    struct Case {
        std::string name;
        std::function<void(QMimeData&)> fill;
        QPoint at;
    };
    // A kind's raw value under the palette's own type; only such drops are read.
    const auto kind = [](QByteArray raw) {
        // The bytes are captured by value because the function runs later, in the loop, when the
        // argument is long gone.
        return [raw](QMimeData& d) { d.setData(tileKindMimeType, raw); };
    };
    // The cases differ from a good drop in one respect at a time: a foreign type, the right word
    // under the wrong type, a name in the wrong case, two names at once, an oversized value, and a
    // valid kind dropped outside the grid.
    const Case refused[] = {
        {"not text", [](QMimeData& d) { d.setData("image/png", "x"); }, emptyCell},
        {"a file", [](QMimeData& d) { d.setUrls({QUrl("file:///tmp/cpu")}); }, emptyCell},
        {"a kind as text from elsewhere", [](QMimeData& d) { d.setText("cpu"); }, emptyCell},
        {"Hello", kind("Hello"), emptyCell},
        {"CPU", kind("CPU"), emptyCell},
        {"several", kind("cpu\nmemory"), emptyCell},
        {"long", kind(QByteArray(200000, 'x')), emptyCell},
        {"beside the grid", kind("cpu"), QPoint(2, 2)},
    };
    for (const Case& c : refused) {
        QMimeData data;
        c.fill(data);
        EXPECT_FALSE(drop(data, c.at)) << c.name;
    }
    // Checked after the whole set: a refusal must also leave the layout untouched and send
    // nothing, not merely report that the drop was not taken.
    EXPECT_EQ(tiles().size(), 3u);
    EXPECT_EQ(mirrorCalls(), Strings{});

    // The test sends the events itself, so no QDrag takes over the data and the pointer here has
    // to free it.
    const std::unique_ptr<QMimeData> palette(tileKindMimeData(TileKind::cpu));
    EXPECT_TRUE(drop(*palette, emptyCell));
    ASSERT_EQ(tiles().size(), 4u);
    const Tile added = tiles().back();
    // A CPU tile is two columns wide, so centring it on the drop point puts its left edge one
    // column before: 4 - 1 = 3. One and a half rows down falls in row 1.
    EXPECT_EQ(std::tuple(added.kind, added.x, added.y, added.w, added.h),
              std::tuple(TileKind(TileKind::cpu), 3, 1, 2, 1));
    EXPECT_EQ(view().selected(), added.id);
    EXPECT_EQ(mirrorCalls(), sentAndMirrored);
}

TEST_F(CanvasTest, ShowsThePhoneWithAndWithoutItsMirror) {
    openCanvas();
    saveScreenshot(*window_, "canvas-no-mirror");
    const QRect disksAt = shown("Disks");
    EXPECT_TRUE(
        near(colourAt(disksAt.topLeft() + QPoint(disksAt.width() / 2, 40)), QColor(33, 33, 33), 3));
    // A larger window scales the phone and its tiles with it.
    window_->resize(window_->width() + 300, window_->height() + 200);
    // The new size takes effect on the canvas once the events have run, so the tile's rectangle is
    // asked for again afterwards instead of being reused.
    QApplication::processEvents();
    const QRect larger = shown("Disks");
    EXPECT_GT(larger.width(), disksAt.width() + 20);
    EXPECT_TRUE(
        near(colourAt(larger.topLeft() + QPoint(larger.width() / 2, 40)), QColor(33, 33, 33), 3));
    // Back to the first size, so that the pictures below are drawn at the same scale as in the
    // other screenshots.
    window_->resize(window_->width() - 300, window_->height() - 200);

    // A frame of the phone's own geometry: each tile gets its cut of it, stretched to its cells.
    QImage frame(1170, 540, QImage::Format_RGB32);
    // A gradient with a caption makes it visible in the screenshot which part of the frame each
    // tile received; a flat colour would look the same everywhere.
    QPainter painter(&frame);
    QLinearGradient gradient(0, 0, 1170, 540);
    gradient.setColorAt(0, QColor(30, 60, 160));
    gradient.setColorAt(1, QColor(160, 40, 120));
    painter.fillRect(frame.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(QFont(painter.font().family(), 28));
    painter.drawText(frame.rect(), Qt::AlignCenter, "phone frame");
    // Painting has to end before the image is handed on, as a QImage should not be copied while a
    // painter is still at work on it.
    painter.end();
    controller_->phoneLayouts().receiveMirror(phoneA, {{}, 585, 270, 10, 26, 565, 218, 6, 0},
                                              frame);
    // A rendered picture of another shape than its tile, for a tile the frame does not cover.
    controller_->phoneLayouts().receiveTileShot(phoneA, tileKey(disks),
                                                filled(QColor(40, 160, 90), {40, 300}));
    QApplication::processEvents();
    settle();
    saveScreenshot(*window_, "canvas-cut-pictures");
    const QRect cpuAt = shown("CPU");
    // Asks merely that the grey placeholder is gone from both tiles. How the cuts are placed and
    // stretched is left to the screenshot.
    EXPECT_FALSE(near(colourAt(cpuAt.center()), QColor(33, 33, 33), 10));
    EXPECT_FALSE(near(colourAt(shown("Disks").center()), QColor(33, 33, 33), 10));
}

}  // namespace
}  // namespace brindlex
