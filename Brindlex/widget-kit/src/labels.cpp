/*
 * Provides text widgets for fixed spaces and for rows with a picture. TextLines breaks its text
 * itself at each paint and shortens the last line when text is left over, while its height stays
 * that of the given number of lines. SymbolLabel sets an icon beside a QLabel made by
 * plainLabel(), whose two forms build labels that show markup as it is written.
 */
#include <brindlex/widget-kit/labels.hpp>

#include <algorithm>
#include <vector>

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

#include <brindlex/widget-kit/layout.hpp>

namespace brindlex {

// The font is set first because fontMetrics() reads it for the height. With a line spacing of 16
// and two lines the height is 32, even for a short text. The ignored width policy lets the layout
// choose the width whatever the text's length.
TextLines::TextLines(const QFont& font, const QColor& colour, int lines, QWidget* parent)
    : PlainTextWidget(parent), colour_(colour), lines_(lines) {
    setFont(font);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(fontMetrics().lineSpacing() * lines_);
}

QSize TextLines::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().lineSpacing() * lines_};
}

QSize TextLines::minimumSizeHint() const {
    return {0, fontMetrics().lineSpacing() * lines_};
}

void TextLines::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_);
    const QFontMetrics metrics = fontMetrics();
    const int width = std::max(1, this->width());
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    std::vector<QTextLine> lines;
    layout.beginLayout();
    while (static_cast<int>(lines.size()) < lines_) {
        // An invalid line means the text is used up, so a short text ends before lines_ is
        // reached.
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, metrics.lineSpacing() * static_cast<int>(lines.size())));
        lines.push_back(line);
    }
    layout.endLayout();
    for (const QTextLine& line : lines) {
        // Compares addresses, which works only because the loop takes references; a copy would
        // never match the stored line.
        const bool last = &line == &lines.back();
        // With 20 characters and a last line that starts at 8 and holds 7, 15 is less than 20, so
        // everything from 8 on is elided.
        if (last && line.textStart() + line.textLength() < text().size()) {
            // The rest of the text does not fit: the last line shows as much as it can, then "…".
            const QString rest = text().mid(line.textStart()).simplified();
            // drawText() places the baseline, while line.y() is the top of the line, hence the
            // ascent.
            painter.drawText(QPointF(0, line.y() + metrics.ascent()),
                             metrics.elidedText(rest, Qt::ElideRight, width));
        } else {
            line.draw(&painter, QPointF(0, 0));
        }
    }
}

SymbolLabel::SymbolLabel(Symbol symbol, const QFont& font, const QColor& colour, int symbolSize,
                         QWidget* parent)
    : QWidget(parent) {
    // The gap is a third of the symbol but at least 4: a symbol of 18 gives 6, one of 9 gives 4.
    auto* row = laidOut<QHBoxLayout>(this, {}, std::max(4, symbolSize / 3));
    auto* icon = new QLabel(this);
    icon->setPixmap(symbolIcon(symbol, colour).pixmap(symbolSize, symbolSize));
    icon->setFixedSize(symbolSize, symbolSize);
    row->addWidget(icon);
    text_ = plainLabel({}, font, colour, this);
    row->addWidget(text_);
    row->addStretch();
}

void SymbolLabel::setText(const QString& text) {
    if (text == text_->text()) {
        return;
    }
    text_->setText(text);
    setAccessibleName(text);
    updateGeometry();  // the label's own request stops at this widget's layout
}

// The fixed format stops QLabel from guessing: "<b>x</b>" is shown with its tags.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setFont(font);
    // Changes a copy of the label's palette, so roles other than the text colour keep their
    // values.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace brindlex
