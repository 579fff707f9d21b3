/*
 * Scrolls a label's text leftwards: each timer tick moves an offset and asks for a repaint, and
 * painting draws the text shifted by that offset. While the timer is off, the label paints itself
 * as usual.
 */
#include "contacts/scrolltext.h"

#include <QFontMetrics>
#include <QPainter>

TScrollText::TScrollText(QWidget* parent) : QLabel(parent) {
    timer_.setOnTimer([this] { step(); });
    timer_.setInterval(kStepMs);
}

void TScrollText::StartScrolling() {
    timer_.setEnabled(true);
}

void TScrollText::StopScrolling() {
    timer_.setEnabled(false);
    offset_ = 0;
    update();
}

int TScrollText::cycle() const {
    const QFontMetrics metrics(font());
    return metrics.horizontalAdvance(text()) + metrics.horizontalAdvance(QStringLiteral("    "));
}

void TScrollText::step() {
    const int length = cycle();
    // The remainder carries the surplus pixels over the wrap, so the movement stays even: with a
    // cycle of 101 and an offset of 100, the next offset is 1.
    offset_ = length > 0 ? (offset_ + kStepPixels) % length : 0;
    update();
}

void TScrollText::paintEvent(QPaintEvent* event) {
    if (!Scrolling() || text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const int length = cycle();
    // The text and, behind it, its next round, so the panel is never left blank.
    for (int x = area.left() - offset_; x < area.right(); x += length)
        painter.drawText(QRect(x, area.top(), length, area.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}
