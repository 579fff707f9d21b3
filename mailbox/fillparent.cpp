/*
 * Filters the events of a widget and its current parent, refitting the widget when either the
 * parent or its size changes, and lets every event pass on.
 */
#include "mailbox/fillparent.h"

#include <QEvent>

CFillParent::CFillParent(QWidget* widget) : QObject(widget), widget_(widget) {
    widget_->installEventFilter(this);
    watchParent();
}

bool CFillParent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_ && event->type() == QEvent::ParentChange)
        watchParent();
    else if (watched == parent_ && event->type() == QEvent::Resize)
        fit();
    return false;
}

void CFillParent::watchParent() {
    if (parent_) parent_->removeEventFilter(this);
    // A window can have a parent widget too, but it is left at its own geometry.
    parent_ = widget_->isWindow() ? nullptr : widget_->parentWidget();
    if (parent_) parent_->installEventFilter(this);
    fit();
}

void CFillParent::fit() {
    if (parent_) widget_->setGeometry(parent_->rect());
}
