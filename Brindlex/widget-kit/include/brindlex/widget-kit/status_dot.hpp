#pragma once

#include <QColor>
#include <QWidget>

namespace brindlex {

// A filled circle of 8 × 8 in a state's colour, beside the text that names the state.
class StatusDot final : public QWidget {
  public:
    explicit StatusDot(QWidget* parent = nullptr);

    void setColour(const QColor& colour);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
};

}  // namespace brindlex
