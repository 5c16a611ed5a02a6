// The palette's widgets as a person uses them: typing a search, pressing chips, adding and
// dragging a kind out.
#include <QAbstractButton>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>

#include <brindlex/editor-widgets/tile_palette_view.hpp>
#include <brindlex/editor/tile_kind_drag.hpp>

#include "window_fixture.hpp"

namespace brindlex {
namespace {

using veskcore::TileCategory;
using veskcore::TileKind;

// Keeps a shown view over a real TilePalette whose add callback only records the kind, so a test
// can act through the widgets and then check the rows, the palette's filter or `added_`.
class PaletteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The side column's ground, which the palette sits on in the window.
        QPalette ground = view_.palette();
        ground.setColor(QPalette::Window, QColor(18, 18, 18));
        view_.setPalette(ground);
        view_.setAutoFillBackground(true);
        view_.resize(360, 640);
        // Qt counts a child as visible only once its window is shown; before this, rows() and
        // `the` would find nothing.
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }

    // The titles of the rows shown, in order.
    QStringList rows() const {
        QStringList titles;
        // Walks the kinds in declared order and finds each row by its object name, the kind's raw
        // value. The result tells which rows are visible, not where they stand on screen.
        for (const TileCategory category : TileCategory::allCases()) {
            for (const TileKind kind : category.kinds()) {
                auto* row = view_.findChild<QWidget*>(QString::fromUtf8(kind.rawValue().data()));
                if (row && row->isVisible()) {
                    titles.push_back(nameOf(row));
                }
            }
        }
        return titles;
    }

    QWidget* row(const char* raw) const { return view_.findChild<QWidget*>(raw); }

    void search(const QString& text) {
        auto* field = the<QLineEdit>(view_, "Search tiles or categories");
        ASSERT_NE(field, nullptr);
        // Clearing first makes the text replace the last search; an empty text types nothing and
        // so just removes the filter.
        field->clear();
        QTest::keyClicks(field, text);
    }

    // The order matters: the callback writes to `added_` and the view refers to `palette_`, so
    // each is built before and destroyed after what uses it.
    std::vector<TileKind> added_;
    TilePalette palette_{[this](TileKind kind) { added_.push_back(kind); }};
    TilePaletteView view_{palette_};
};

TEST_F(PaletteTest, SearchingAndChipsNarrowTheRows) {
    EXPECT_EQ(rows().size(), 31);
    search("cpu");
    // "Top Apps" has no "cpu" in its title, so a search has to look at more than titles.
    EXPECT_EQ(rows(), (QStringList{"CPU", "CPU Dial", "Top Apps"}));
    EXPECT_EQ(visibleNamed<QLabel>(view_, "System").size(), 1);  // the one heading
    EXPECT_TRUE(visibleNamed<QLabel>(view_, "Claude").empty());
    EXPECT_EQ(the<QLabel>(view_, "No tiles match."), nullptr);

    click(the<QAbstractButton>(view_, "Control"));
    EXPECT_TRUE(the<QAbstractButton>(view_, "Control")->isChecked());
    EXPECT_FALSE(the<QAbstractButton>(view_, "All")->isChecked());
    // Query and chip apply together: "cpu" is still typed, and none of its three matches is in
    // Control.
    EXPECT_EQ(rows(), QStringList{});
    EXPECT_NE(the<QLabel>(view_, "No tiles match."), nullptr);

    click(the<QAbstractButton>(view_, "All"));
    EXPECT_EQ(rows(), (QStringList{"CPU", "CPU Dial", "Top Apps"}));

    search("");
    click(the<QAbstractButton>(view_, "Media & Audio"));
    EXPECT_EQ(rows(), (QStringList{"Media", "Microphone"}));
    click(the<QAbstractButton>(view_, "Media & Audio"));  // the selected chip again: All
    EXPECT_TRUE(the<QAbstractButton>(view_, "All")->isChecked());
    EXPECT_EQ(rows().size(), 31);

    // The title has a space and the raw value topApps must not count as a match, so this finds
    // nothing.
    search("topapps");
    EXPECT_NE(the<QLabel>(view_, "No tiles match."), nullptr);
}

TEST_F(PaletteTest, AddingFromAFilteredListAddsThatKindOnly) {
    click(the<QAbstractButton>(view_, "System"));
    search("gauge");
    ASSERT_EQ(rows(), (QStringList{"CPU Dial", "Memory Column"}));

    // Looked up inside the row, because `the` reports a failure when two visible widgets share a
    // name. The raw value ram is "Memory Column"; memory is another kind.
    click(the<QAbstractButton>(*row("ram"), "Add to this page"));

    EXPECT_EQ(added_, std::vector<TileKind>{TileKind::ram});
    EXPECT_EQ(palette_.query(), "gauge");
    EXPECT_EQ(palette_.category(), TileCategory::system);
}

TEST_F(PaletteTest, RowsShowASpinnerUntilThePhoneSendsTheirSample) {
    click(the<QAbstractButton>(view_, "System"));  // CPU and Memory first
    EXPECT_NE(the(*row("cpu"), "Loading"), nullptr);
    QImage sample(240, 120, QImage::Format_RGB32);
    sample.fill(QColor(200, 40, 160));
    // One picture against none held, so setSamples takes it. The key names cpu alone, so the
    // memory row must keep its spinner.
    palette_.setSamples({{"kind:cpu-2x1", sample}});

    EXPECT_EQ(the(*row("cpu"), "Loading"), nullptr);
    EXPECT_NE(the(*row("memory"), "Loading"), nullptr);
    QWidget* cpu = row("cpu");
    EXPECT_EQ(colourAt(view_, cpu, {cpu->width() / 2, 8 + 48}), QColor(200, 40, 160));
    saveScreenshot(view_, "palette-sample-and-spinners");
    QWidget* memory = row("memory");
    EXPECT_NE(colourAt(view_, memory, {memory->width() / 2 - 30, 8 + 48}), QColor(200, 40, 160));
}

TEST_F(PaletteTest, ADraggedRowCarriesItsKindsRawValue) {
    QWidget* source = row("topApps");
    ASSERT_NE(source, nullptr);
    const QPoint start = source->rect().center();
    QTest::mousePress(source, Qt::LeftButton, {}, start);
    // This offset has a Manhattan length of 3, under Qt's default drag distance of 10; the later
    // move of 30 is beyond it.
    QTest::mouseMove(source, start + QPoint(2, 1));
    EXPECT_EQ(source->findChild<QDrag*>(), nullptr);  // not yet a drag

    QTest::mouseMove(source, start + QPoint(30, 0));
    QTest::mouseRelease(source, Qt::LeftButton, {}, start + QPoint(30, 0));

    // The offscreen platform ends a drag at once; the drag itself waits for the event loop.
    const auto* drag = source->findChild<QDrag*>();
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->mimeData()->formats(), (QStringList{tileKindMimeType, "text/plain"}));
    EXPECT_EQ(drag->mimeData()->data(tileKindMimeType), "topApps");
    EXPECT_EQ(drag->mimeData()->text(), "topApps");
    EXPECT_FALSE(drag->pixmap().isNull());
}

}  // namespace
}  // namespace brindlex
