/*
 * Turns a QLabel into something clickable. The mouse handlers set the hover and pressed flags and
 * call restyle, which derives colour and underline from them, so a handler that changes a flag
 * must call it too.
 */
#include "widgets/activelabel.h"

#include <QEnterEvent>
#include <QMouseEvent>

TActiveLabel::TActiveLabel(QWidget* parent) : QLabel(parent), normal_(Qt::blue) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    restyle();
}

TActiveLabel::TActiveLabel(const QString& text, QWidget* parent) : TActiveLabel(parent) {
    setText(text);
}

void TActiveLabel::SetNormalColor(const QColor& color) {
    normal_ = color;
    restyle();
}

void TActiveLabel::CancelPress() {
    pressed_ = false;
    restyle();
}

void TActiveLabel::restyle() {
    QPalette p = palette();
    // Pressed wins over the normal colour; hovering changes the underline alone.
    p.setColor(QPalette::WindowText, pressed_ ? QColor(Qt::red) : normal_);
    setPalette(p);
    QFont f = font();
    f.setUnderline(hover_ || pressed_);
    setFont(f);
}

void TActiveLabel::enterEvent(QEnterEvent* event) {
    hover_ = true;
    restyle();
    QLabel::enterEvent(event);
}

void TActiveLabel::leaveEvent(QEvent* event) {
    hover_ = false;
    restyle();
    QLabel::leaveEvent(event);
}

void TActiveLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        restyle();
    }
    QLabel::mousePressEvent(event);
}

void TActiveLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Kept before the flag is cleared, since the click test below needs it. After CancelPress it
    // is false, so the release gives no click.
    const bool wasPressed = pressed_;
    pressed_ = false;
    restyle();
    QLabel::mouseReleaseEvent(event);
    // A press that became a drag was cancelled by the owner.
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        emit clicked();
}
