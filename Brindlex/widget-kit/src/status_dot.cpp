/*
 * Paints one antialiased disc that fills the widget's fixed square; setColour() stores the colour
 * and requests the repaint in which paintEvent() uses it.
 */
#include <brindlex/widget-kit/status_dot.hpp>

#include <QPainter>

namespace brindlex {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(8, 8);
}

void StatusDot::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(rect());
}

}  // namespace brindlex
