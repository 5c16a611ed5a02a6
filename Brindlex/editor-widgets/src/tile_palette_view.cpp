/*
 * Builds the palette of tiles: a search field and category chips above a scrolling list of
 * sections, whose rows can be added by button or dragged out. User input goes to TilePalette,
 * which holds the query, the category and the samples; its signals come back to showSections and
 * showSamples, which redraw from its state. Widgets for all categories and kinds are created once
 * in the constructor, and filtering only hides, shows and rearranges them. Chips and sections are
 * matched to categories by index, so both must stay in the order of TileCategory::allCases().
 */
#include <brindlex/editor-widgets/tile_palette_view.hpp>

#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <brindlex/editor/tile_kind_drag.hpp>
#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/labels.hpp>
#include <brindlex/widget-kit/layout.hpp>
#include <brindlex/widget-kit/style.hpp>
#include <brindlex/widget-kit/symbols.hpp>

namespace brindlex {

using veskcore::TileCategory;
using veskcore::TileKind;

namespace {

// A category whose symbol name has no drawing here gets the same grid of four squares as the "All"
// chip.
Symbol symbolOf(TileCategory category) {
    return symbolNamed(category.symbol()).value_or(Symbol::squareGrid2x2);
}

// Leaves the painter without a pen and with the brush set, so callers that draw text afterwards
// must set a pen first.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, radius, radius);
}

// A scroll area that shows its parent's background through it.
QScrollArea* clearScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area becomes the content's owner, which is why callers may create the content
    // without a parent.
    scroll->setWidget(content);
    style::styled(scroll->verticalScrollBar());
    // After setWidget, which turns the content's own background on.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

// The small spinner that stands in for a picture the phone has not sent yet. It turns only while
// it is shown.
class BusyIndicator final : public QWidget {
  public:
    explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(18, 18);
        setAccessibleName("Loading");
        // Eight spokes at 100 ms a step make a full turn in 0.8 seconds.
        timer_.setInterval(100);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % spokes;
            update();
        });
    }

  protected:
    // Hiding a row also hides its children, so rows that are filtered out stop their timers too.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        for (int spoke = 0; spoke < spokes; ++spoke) {
            // Steps since this spoke was the leading one. At step 2, spoke 2 has age 0 and spoke 1
            // has age 1, while spoke 3 gives (2 - 3 + 8) % 8 = 7. Adding `spokes` keeps the
            // remainder from going negative. The value passed for the colour falls from 0.85 at
            // age 0 to 0.22 at age 7.
            const int age = (step_ - spoke + spokes) % spokes;
            painter.setPen(QPen(style::white(0.85 - 0.09 * age), 1.8, Qt::SolidLine, Qt::RoundCap));
            // The outer end at 8 plus half the pen's width makes 8.9, which just fits in the 9
            // from the centre to the edge.
            painter.drawLine(QPointF(0, -4), QPointF(0, -8));
            painter.rotate(360.0 / spokes);
        }
    }

  private:
    static constexpr int spokes = 8;
    QTimer timer_;
    int step_ = 0;
};

// The row's add button: a plus on a disc of the accent colour.
class AddButton final : public QAbstractButton {
  public:
    explicit AddButton(QWidget* parent) : QAbstractButton(parent) {
        // Larger than the symbol, which is drawn 20 wide with 4 to spare on each side, so clicks
        // just beside the disc still count.
        setFixedSize(28, 28);
        focusOnTabOnly(this);
        setCursor(Qt::PointingHandCursor);
        setToolTip("Add to this page");
        setAccessibleName("Add to this page");
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintSymbol(painter, Symbol::plusCircleFill, QRectF(4, 4, 20, 20),
                    isDown() ? style::white(0.7) : style::white(1), style::accent());
    }
};

// The sample picture of a row, or the spinner, with the add button in its top trailing corner.
class SampleArea final : public QWidget {
  public:
    explicit SampleArea(QWidget* parent)
        : QWidget(parent), busy_(new BusyIndicator(this)), add_(new AddButton(this)) {
        setFixedHeight(96);
        // The width is ignored so that the column decides it, not the contents.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    AddButton* addButton() const { return add_; }

    // There are three states: no value shows the spinner, a null image shows just the empty plate,
    // and any other image is painted.
    void setPicture(std::optional<QImage> picture) {
        picture_ = std::move(picture);
        busy_->setVisible(!picture_);
        update();
    }

  protected:
    // The two children are in no layout, so they are placed again at each new size.
    void resizeEvent(QResizeEvent*) override {
        busy_->move((width() - busy_->width()) / 2, (height() - busy_->height()) / 2);
        add_->move(width() - add_->width(), 0);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        fillRounded(painter, rect(), 10, style::grey(0.035));
        if (!picture_ || picture_->isNull()) {
            return;
        }
        // The phone renders at two pixels a point; shown whole, as large as the area allows.
        const QRectF room = QRectF(rect()).adjusted(6, 6, -6, -6);
        // Scaling to the room fits the picture whole, enlarging it if need be. In an area 160 wide
        // the room is 148 × 84; a picture of 200 × 100 pixels starts as 100 × 50, grows to 148 ×
        // 74 and is centred with 5 left above and below.
        QSizeF size = QSizeF(picture_->size()) / 2;
        size.scale(room.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(room.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *picture_);
    }

  private:
    std::optional<QImage> picture_;
    BusyIndicator* busy_;
    AddButton* add_;
};

// What a row's drag shows under the pointer: the kind's title on a grey plate.
QPixmap dragImage(const QString& title) {
    const QFont font = style::systemFont(13, QFont::DemiBold);
    const QFontMetrics metrics(font);
    // Leaves 10 points of plate on each side of the text.
    const QSize size(metrics.horizontalAdvance(title) + 20, metrics.height() + 20);
    constexpr int pixelsPerPoint = 2;
    QPixmap pixmap(size * pixelsPerPoint);
    // From here on the painter works in points: a plate of 100 × 36 is stored as 200 × 72 pixels.
    pixmap.setDevicePixelRatio(pixelsPerPoint);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    fillRounded(painter, QRectF(QPointF(), size), 10, style::grey(0.2));
    painter.setFont(font);
    painter.setPen(style::primaryText());
    painter.drawText(QRect(QPoint(), size), Qt::AlignCenter, title);
    return pixmap;
}

}  // namespace

// A category chip, or "All": its symbol and title on a capsule, filled with the accent colour
// while selected.
class PaletteChip final : public QAbstractButton {
  public:
    PaletteChip(Symbol symbol, const QString& title, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), title_(title) {
        setText(controlText(title));
        // A click toggles the chip by itself; showSections then sets the checked state of all
        // chips from the palette's category.
        setCheckable(true);
        focusOnTabOnly(this);
        setFont(style::systemFont(11));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The widths follow the painting below: margin, symbol, gap, title, margin. A title 40 wide
    // gives 8 + 11 + 4 + 40 + 8 = 71. The size policy is fixed, so a change to the offsets in
    // paintEvent has to be made here as well, or the title is cut off or left uneven.
    QSize sizeHint() const override {
        const QFontMetrics metrics = fontMetrics();
        return {8 + symbolSize + 4 + metrics.horizontalAdvance(title_) + 8,
                4 + std::max(symbolSize, metrics.height()) + 4};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF box = rect();
        // A radius of half the height makes the ends full half circles.
        fillRounded(painter, box, box.height() / 2,
                    isChecked() ? [] {
                        QColor fill = style::accent();
                        fill.setAlphaF(0.3f);
                        return fill;
                    }()
                                : style::grey(0.16));
        const QColor ink = isChecked() ? style::primaryText() : style::secondaryText();
        const double top = (box.height() - symbolSize) / 2;
        paintSymbol(painter, symbol_, QRectF(8, top, symbolSize, symbolSize), ink);
        // Needed for the text, because fillRounded took the pen away and paintSymbol restores the
        // painter as it found it.
        painter.setPen(ink);
        painter.drawText(box.adjusted(8 + symbolSize + 4, 0, -8, 0), Qt::AlignVCenter, title_);
    }

  private:
    static constexpr int symbolSize = 11;
    Symbol symbol_;
    QString title_;
};

// One kind: its sample, title and description on a rounded plate that can be dragged anywhere.
class PaletteRow final : public QWidget {
  public:
    // The palette is kept by reference in the click handler, so it must outlive the row.
    PaletteRow(TilePalette& palette, TileKind kind, QWidget* parent)
        : QWidget(parent), kind_(kind), sample_(new SampleArea(this)) {
        setObjectName(qText(kind.rawValue()));
        setAccessibleName(qText(kind.title()));
        setToolTip(qText(kind.subtitle()));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto* column = laidOut<QVBoxLayout>(this, {8, 8, 8, 8}, 6);
        column->addWidget(sample_);
        auto* title =
            new TextLines(style::systemFont(12, QFont::DemiBold), style::primaryText(), 1, this);
        title->setText(qText(kind.title()));
        column->addWidget(title);
        auto* subtitle = new TextLines(style::systemFont(10), style::secondaryText(), 2, this);
        subtitle->setText(qText(kind.subtitle()));
        column->addWidget(subtitle);
        connect(sample_->addButton(), &QAbstractButton::clicked, this,
                [&palette, kind] { palette.add(kind); });
    }

    void setPicture(std::optional<QImage> picture) { sample_->setPicture(std::move(picture)); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        fillRounded(painter, rect(), 12, style::grey(0.12));
    }

    // Only remembers where the press began. Presses on the sample arrive here too, since
    // SampleArea does not handle them, while the add button keeps its own.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            pressedAt_ = event->position().toPoint();
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        // The drag waits until the pointer has moved far enough, so that a shaky click starts
        // nothing. With a start distance of 10, a move by (6, 3) counts 9 and waits, and one by
        // (6, 4) counts 10 and starts.
        if (!pressedAt_ || (event->position().toPoint() - *pressedAt_).manhattanLength() <
                               QApplication::startDragDistance()) {
            return;
        }
        // Cleared before exec, which blocks until the drop: the release that ends a drag may not
        // reach this widget, and a leftover press would start another drag on the next move.
        pressedAt_.reset();
        // Not deleted here, as Qt disposes of the drag once it is over.
        auto* drag = new QDrag(this);
        drag->setMimeData(tileKindMimeData(kind_));
        const QPixmap image = dragImage(qText(kind_.title()));
        drag->setPixmap(image);
        // The middle of the image in points. The pixmap reports pixels, so 200 × 72 at a ratio of
        // 2 is divided by 4 and gives (50, 18).
        drag->setHotSpot(QPoint(image.width(), image.height()) / (2 * image.devicePixelRatio()));
        drag->exec(Qt::CopyAction);
    }

    void mouseReleaseEvent(QMouseEvent*) override { pressedAt_.reset(); }

  private:
    TileKind kind_;
    SampleArea* sample_;
    std::optional<QPoint> pressedAt_;
};

TilePaletteView::TilePaletteView(TilePalette& palette, QWidget* parent)
    : QWidget(parent), palette_(palette) {
    auto* column = laidOut<QVBoxLayout>(this, {}, 0);

    auto* header = new QWidget(this);
    auto* headerColumn = laidOut<QVBoxLayout>(header, {16, 16, 16, 8}, 8);
    headerColumn->addWidget(
        plainLabel("Add Tile", style::font(TextStyle::headline), style::primaryText()));
    search_ = new QLineEdit(header);
    search_->setPlaceholderText("Search tiles or categories");
    search_->setAccessibleName("Search tiles or categories");
    style::styled(search_);
    headerColumn->addWidget(search_);

    auto* chipRow = new QWidget;
    auto* chips = laidOut<QHBoxLayout>(chipRow, {}, 6);
    chips_.push_back(new PaletteChip(Symbol::squareGrid2x2, "All", chipRow));
    for (const TileCategory category : TileCategory::allCases()) {
        chips_.push_back(new PaletteChip(symbolOf(category), qText(category.title()), chipRow));
    }
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        chips->addWidget(chips_[i]);
        // Chip 0 is "All", so chip i stands for category i - 1.
        connect(chips_[i], &QAbstractButton::clicked, this, [this, i] {
            if (i == 0) {
                palette_.pressAll();
            } else {
                palette_.pressChip(TileCategory::allCases()[i - 1]);
            }
        });
    }
    chips->addStretch();
    auto* strip = clearScrollArea(chipRow, header);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll area would otherwise claim more height than one line of chips. The chips share a
    // font and a symbol size, so the first one's height suits them all.
    strip->setFixedHeight(chips_.front()->sizeHint().height());
    headerColumn->addWidget(strip);
    column->addWidget(header);

    auto* list = new QWidget;
    auto* listColumn = laidOut<QVBoxLayout>(list, {14, 0, 14, 14}, 10);
    noMatch_ =
        plainLabel("No tiles match.", style::font(TextStyle::body), style::secondaryText(), list);
    noMatch_->setContentsMargins(0, 20, 0, 0);
    listColumn->addWidget(noMatch_);
    for (const TileCategory category : TileCategory::allCases()) {
        auto* box = new QWidget(list);
        auto* boxColumn = laidOut<QVBoxLayout>(box, {}, 10);
        auto* heading = new SymbolLabel(symbolOf(category), style::systemFont(11, QFont::DemiBold),
                                        style::secondaryText(), 12, box);
        heading->setText(qText(category.title()));
        heading->setContentsMargins(0, 6, 0, 0);
        boxColumn->addWidget(heading);
        auto* grid = new QGridLayout;
        grid->setSpacing(10);
        // Equal stretch and equal minimum widths give both columns the same share, so that a lone
        // row takes one column and not the full width.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        grid->setColumnMinimumWidth(0, 10);
        grid->setColumnMinimumWidth(1, 10);
        boxColumn->addLayout(grid);
        for (const TileKind kind : category.kinds()) {
            // Created here but not yet placed; showSections puts rows into the grid. The map holds
            // one row for a kind, so a kind must belong to one category only.
            rows_[kind] = new PaletteRow(palette_, kind, box);
        }
        listColumn->addWidget(box);
        sections_.push_back({box, grid});
    }
    // Takes up the spare height, so that a short list stays at the top.
    listColumn->addStretch();
    auto* scroll = clearScrollArea(list, this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll, 1);

    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { palette_.setQuery(text.toStdString()); });
    connect(&palette_, &TilePalette::filterChanged, this, &TilePaletteView::showSections);
    connect(&palette_, &TilePalette::samplesChanged, this, &TilePaletteView::showSamples);
    // The signals tell only of later changes, so the palette's present state is shown once by
    // hand.
    showSections();
    showSamples();
}

TilePaletteView::~TilePaletteView() = default;

// Brings chips, sections and rows in line with the palette's filter. Each grid is emptied and
// filled again, so that the remaining rows close up without holes.
void TilePaletteView::showSections() {
    const auto category = palette_.category();
    chips_.front()->setChecked(!category);
    for (std::size_t i = 1; i < chips_.size(); ++i) {
        // With no category chosen the optional is empty and equals none of them, which leaves only
        // "All" checked.
        chips_[i]->setChecked(category == TileCategory::allCases()[i - 1]);
    }
    const std::vector<PaletteSection> shown = palette_.sections();
    noMatch_->setVisible(shown.empty());
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const TileCategory category = TileCategory::allCases()[i];
        // The palette's list may lack sections that do not match, so its indices differ from those
        // of sections_ and the section is looked up by category.
        const auto section = std::find_if(shown.begin(), shown.end(),
                                          [&](const auto& s) { return s.category == category; });
        QGridLayout* grid = sections_[i].grid;
        while (grid->count() > 0) {
            delete grid->takeAt(0);  // the layout item only; the row stays
        }
        // A row taken out of the grid keeps its parent and its last place, so it would stay
        // visible there if it were not hidden.
        for (const TileKind kind : category.kinds()) {
            rows_.at(kind)->hide();
        }
        if (section != shown.end()) {
            for (std::size_t k = 0; k < section->kinds.size(); ++k) {
                PaletteRow* row = rows_.at(section->kinds[k]);
                // Fills two columns from left to right: the fourth kind, k = 3, lands in row 1,
                // column 1.
                grid->addWidget(row, static_cast<int>(k / 2), static_cast<int>(k % 2));
                row->show();
            }
        }
        sections_[i].box->setVisible(section != shown.end());
    }
}

// Hidden rows are updated as well, so a row that a later filter brings back already has its
// picture. A kind without a sample yet shows the spinner.
void TilePaletteView::showSamples() {
    for (const auto& [kind, row] : rows_) {
        row->setPicture(palette_.sample(kind));
    }
}

}  // namespace brindlex
