#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <brindlex/widget-kit/plain_text_label.hpp>
#include <brindlex/widget-kit/symbols.hpp>

namespace brindlex {

// A label shown as plain text, never read as markup; its accessible name is its text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// The same in a font and colour of its own.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour,
                   QWidget* parent = nullptr);

// Plain text on at most `lines` lines, the last one cut with "…" when the text runs on; it always
// takes the height of all its lines, so that texts of different lengths line up side by side.
class TextLines final : public PlainTextWidget {
  public:
    TextLines(const QFont& font, const QColor& colour, int lines, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
    int lines_;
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

}  // namespace brindlex
