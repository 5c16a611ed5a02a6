/*
 * Draws a row of equally wide segments, one for each page title, and reports a click on one by its
 * index through picked. The owner passes titles and selection to setPages(), which rebuilds the
 * segments only when the titles differ and otherwise just moves the check mark. The widest title
 * sets the size hint, and placeSegments() divides whatever width the picker really gets. The
 * picker paints the ground and the hairlines, and its child segments paint their titles and the
 * selected box over them.
 */
#include "page_picker.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QPainter>

#include <brindlex/widget-kit/display_text.hpp>
#include <brindlex/widget-kit/layout.hpp>
#include <brindlex/widget-kit/style.hpp>

namespace brindlex {

namespace {

constexpr int widest = 420;
constexpr int padding = 10;  // on either side of a title
constexpr int inset = 2;     // between the picker's edge and its segments

}  // namespace

class PageSegment final : public QAbstractButton {
  public:
    PageSegment(const QString& title, QWidget* parent) : QAbstractButton(parent), title_(title) {
        // The title is painted from title_; the button's own text is what Qt's accessibility
        // support reads.
        setText(controlText(title));
        setCheckable(true);
        focusOnTabOnly(this);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }

    // A pixel more than the advance: eliding measures the text apart from its rounding.
    int naturalWidth() const { return fontMetrics().horizontalAdvance(title_) + 1 + 2 * padding; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(style::grey(0.42));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        }
        painter.setPen(isChecked() ? style::white(1) : style::primaryText());
        // The margin shrinks with a narrow segment so that some room for text is left: 10 on each
        // side at a width of 100, but 5 at a width of 20.
        const QRect room =
            rect().adjusted(std::min(padding, width() / 4), 0, -std::min(padding, width() / 4), 0);
        painter.drawText(room, Qt::AlignCenter,
                         fontMetrics().elidedText(title_, Qt::ElideRight, room.width()));
    }

  private:
    QString title_;
};

PagePicker::PagePicker(QWidget* parent) : QWidget(parent) {
    setAccessibleName("Page");
    setMaximumWidth(widest);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFont(style::font(TextStyle::body));
}

// An index in selected that has no segment checks nothing.
void PagePicker::setPages(const std::vector<QString>& titles, std::optional<int> selected) {
    if (titles != titles_) {
        for (PageSegment* segment : segments_) {
            delete segment;
        }
        segments_.clear();
        titles_ = titles;
        segmentWidth_ = 0;
        // New segments start unchecked. Forgetting the old index makes the comparison below see a
        // change even if the same page stays selected; otherwise no new segment would be checked.
        selected_.reset();
        for (std::size_t i = 0; i < titles_.size(); ++i) {
            auto* segment = new PageSegment(titles_[i], this);
            connect(segment, &QAbstractButton::clicked, this,
                    [this, i] { emit picked(static_cast<int>(i)); });
            segments_.push_back(segment);
            segmentWidth_ = std::max(segmentWidth_, segment->naturalWidth());
        }
        // Placed here because a resize event comes only if the picker's size changes, and shown
        // explicitly because children added to a visible widget stay hidden.
        placeSegments();
        for (PageSegment* segment : segments_) {
            segment->show();
        }
        updateGeometry();
    }
    if (selected != selected_) {
        // Visits the old index, then the new one. Going from 0 to 2, index == selected is false
        // for 0, which is unchecked, and true for 2, which is checked.
        for (const auto index : {selected_, selected}) {
            if (index && *index >= 0 && static_cast<std::size_t>(*index) < segments_.size()) {
                segments_[static_cast<std::size_t>(*index)]->setChecked(index == selected);
            }
        }
        selected_ = selected;
        // The hairlines depend on which segments are checked, and the picker draws them itself.
        update();
    }
}

QSize PagePicker::sizeHint() const {
    // Segments share the width equally, so each needs the room of the widest title.
    const auto count = static_cast<qint64>(segments_.size());
    // Three segments of 80 ask for 2 * 2 + 240 = 244; six would need 484 and are held to 420,
    // where long titles end in an ellipsis. The product is taken in 64 bits so that many wide
    // titles cannot overflow it.
    return {static_cast<int>(std::min<qint64>(widest, 2 * inset + count * segmentWidth_)),
            fontMetrics().height() + 12};
}

QSize PagePicker::minimumSizeHint() const {
    return {std::min(sizeHint().width(), 60), sizeHint().height()};
}

void PagePicker::resizeEvent(QResizeEvent*) {
    placeSegments();
}

void PagePicker::placeSegments() {
    // Equal shares of the width; the remainder's pixels go one each to the first segments.
    const int room = std::max(0, width() - 2 * inset);
    const auto count = static_cast<int>(segments_.size());
    int x = inset;
    for (int i = 0; i < count; ++i) {
        // At a width of 305 with three segments the room is 301, so the shares are 101, 100 and
        // 100, starting at 2, 103 and 203 and ending exactly at the right inset. Without segments
        // the loop does not run, so nothing is divided by zero.
        const int share = room / count + (i < room % count ? 1 : 0);
        segments_[static_cast<std::size_t>(i)]->setGeometry(x, inset, share, height() - 2 * inset);
        x += share;
    }
}

void PagePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::grey(0.22));
    painter.drawRoundedRect(rect(), 7, 7);
    // Hairlines between neighbours that are both unselected.
    painter.setPen(QPen(style::white(0.12), 1));
    for (std::size_t i = 1; i < segments_.size(); ++i) {
        if (segments_[i - 1]->isChecked() || segments_[i]->isChecked()) {
            continue;
        }
        // The half pixel puts the line on the middle of a pixel column, so that antialiasing does
        // not spread it over two.
        const double x = segments_[i]->geometry().left() + 0.5;
        painter.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
    }
}

}  // namespace brindlex
