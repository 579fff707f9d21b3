#include "foundation/gui/formkit.h"

#include <QLabel>
#include <QPushButton>

namespace formkit {

QPushButton* button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

QLabel* valueLabel(const char* name, QWidget* parent, const char* text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace formkit
