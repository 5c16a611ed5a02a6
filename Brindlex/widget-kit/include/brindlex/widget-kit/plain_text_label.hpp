#pragma once

#include <QString>
#include <QWidget>

class QTextLayout;

namespace brindlex {

// A widget that draws a plain text of its own; the text is also its accessible name.
class PlainTextWidget : public QWidget {
  public:
    void setText(const QString& text);
    const QString& text() const { return text_; }

  protected:
    using QWidget::QWidget;

  private:
    QString text_;
};

// A label for text from outside the app: drawn only as plain text, never read as markup or as a
// mnemonic. A long text either wraps, at word boundaries where it can and anywhere else where a
// word is wider than the line, or stays on one line and ends in "…". Its accessible name is the
// whole text.
class PlainTextLabel final : public PlainTextWidget {
    Q_OBJECT

  public:
    enum class Overflow { wrap, elide };

    explicit PlainTextLabel(Overflow overflow, QWidget* parent = nullptr);

    // Horizontal alignment of the lines.
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return overflow_ == Overflow::wrap; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Breaks the text into lines of `width`; gives the height they take.
    int layOut(QTextLayout& layout, int width) const;

    Overflow overflow_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace brindlex
