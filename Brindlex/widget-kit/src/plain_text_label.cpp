/*
 * Draws plain text either as one elided line or wrapped over as many lines as its width needs.
 * Setting the text renews the size hints and the painting; the layout then asks for those hints
 * and, when wrapping, for the height at a given width. Measuring and painting both go through
 * layOut(), so the lines break in the same places in both.
 */
#include <brindlex/widget-kit/plain_text_label.hpp>

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace brindlex {

namespace {

// Beyond this many average characters a wrapping label asks for no more width.
constexpr int preferredCharacters = 40;

}  // namespace

// Both calls at the end are needed: updateGeometry() has the layout ask for the hints again, and
// update() repaints even if the size stays the same.
void PlainTextWidget::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Layouts call heightForWidth() only when the policy has this flag, so an elided label keeps the
// height of one line.
PlainTextLabel::PlainTextLabel(Overflow overflow, QWidget* parent)
    : PlainTextWidget(parent), overflow_(overflow) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(overflow == Overflow::wrap);
    setSizePolicy(policy);
}

void PlainTextLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

// Stacks lines from the top and returns their total height, rounded up so that the last one is not
// cut: three lines of 15.4 give 46.2, so 47. A word wider than the line is broken inside.
int PlainTextLabel::layOut(QTextLayout& layout, int width) const {
    QTextOption option(alignment_);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.setFont(font());
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(height));
}

QSize PlainTextLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // The advance is rounded to whole pixels; one more keeps a lost fraction from eliding or
    // wrapping text that fits.
    const int natural = metrics.horizontalAdvance(text()) + 1;
    if (overflow_ == Overflow::elide) {
        return {natural, metrics.height()};
    }
    // With an average character of 7 pixels the width stops at 280: a text of 500 asks for 280 and
    // the height of its wrapped lines.
    const int width = std::min(natural, metrics.averageCharWidth() * preferredCharacters);
    return {width, heightForWidth(width)};
}

QSize PlainTextLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // Four average characters, or the whole text if that is narrower.
    const int width =
        std::min(metrics.horizontalAdvance(text()) + 1, metrics.averageCharWidth() * 4);
    return {width, overflow_ == Overflow::elide ? metrics.height() : heightForWidth(width)};
}

int PlainTextLabel::heightForWidth(int width) const {
    QTextLayout layout(text());
    // Never less than one line high, and a zero or negative width is measured as 1.
    return std::max(layOut(layout, std::max(width, 1)), QFontMetrics(font()).height());
}

void PlainTextLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    if (overflow_ == Overflow::elide) {
        const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width());
        painter.drawText(rect(), static_cast<int>(alignment_ | Qt::AlignVCenter), shown);
        return;
    }
    QTextLayout layout(text());
    layOut(layout, width());
    layout.draw(&painter, QPointF(0, 0));
}

// A new font changes the hints without passing through setText(), so the layout has to be told
// here.
void PlainTextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

}  // namespace brindlex
