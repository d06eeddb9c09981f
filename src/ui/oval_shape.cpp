/*
 * Paints an antialiased ellipse; each setter stores its colour and calls update(), so the next
 * paint uses it.
 */
#include "ui/oval_shape.h"

#include <QPainter>
#include <QPalette>

namespace qm571 {

OvalShape::OvalShape(QWidget* parent) : QWidget(parent), border_(palette().color(QPalette::Base)) {}

void OvalShape::setFillColor(const QColor& c) {
    fill_ = c;
    update();
}

void OvalShape::setBorderColor(const QColor& c) {
    border_ = c;
    update();
}

void OvalShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(border_);
    p.setBrush(fill_);
    // Shrinking by one pixel keeps the pen's right and bottom edge inside the widget.
    p.drawEllipse(rect().adjusted(0, 0, -1, -1));
}

}  // namespace qm571
