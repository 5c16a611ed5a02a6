#pragma once

#include <string_view>

#include <QBoxLayout>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QWidget>

#include "symbols.hpp"

namespace brindlex {

// Plain text on at most `lines` lines, the last one cut with "…" when the text runs on; it always
// takes the height of all its lines, so that texts of different lengths line up side by side.
class TextLines final : public QWidget {
  public:
    TextLines(const QFont& font, const QColor& colour, int lines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
    int lines_;
    QString text_;
};

// A symbol followed by a plain-text label.
class SymbolLabel final : public QWidget {
  public:
    SymbolLabel(Symbol symbol, const QFont& font, const QColor& colour, int symbolSize,
                QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_->text(); }

  private:
    QLabel* text_;
};

// UTF-8 text of the core's as Qt's.
inline QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A new row or column laying out `widget`.
template <class Box>
Box* laidOut(QWidget* widget, const QMargins& margins, int spacing) {
    auto* box = new Box(widget);
    box->setContentsMargins(margins);
    box->setSpacing(spacing);
    return box;
}

// A button reached with Tab that takes no focus when clicked, so that a click leaves the keyboard
// where it was: on the page, where Delete removes the selected tile.
inline void focusOnTabOnly(QWidget* button) {
    button->setFocusPolicy(Qt::TabFocus);
}

// A label for text from outside: shown as it is, never as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour,
                   QWidget* parent = nullptr);

}  // namespace brindlex
