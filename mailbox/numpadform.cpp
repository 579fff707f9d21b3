#include "mailbox/numpadform.h"

#include "foundation/gui/formkit.h"

#include <QGridLayout>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int kColumnGap = 10;
constexpr int kRowGap = 4;
constexpr int kColumns = 3;
constexpr int kRows = 4;
// Keys grow with the panel up to this many times their least size, then the grid stays centred.
constexpr int kMostGrowth = 3;
// Of the room beyond the least size, the keys take this many parts to each part around them.
constexpr int kKeyStretch = 3;

} // namespace

TNumPadForm::TNumPadForm(QWidget* parent) : QWidget(parent) {
    setObjectName("TNumPadForm");
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_DeleteOnClose);

    struct Key {
        QPushButton** button;
        const char* name;
        const char* caption;
        void (TNumPadForm::*click)();
    };
    const Key keys[12] = {
        {&Button1, "Button1", "1", &TNumPadForm::Button1Click},
        {&Button2, "Button2", "2", &TNumPadForm::Button2Click},
        {&Button3, "Button3", "3", &TNumPadForm::Button3Click},
        {&Button4, "Button4", "4", &TNumPadForm::Button4Click},
        {&Button5, "Button5", "5", &TNumPadForm::Button5Click},
        {&Button6, "Button6", "6", &TNumPadForm::Button6Click},
        {&Button7, "Button7", "7", &TNumPadForm::Button7Click},
        {&Button8, "Button8", "8", &TNumPadForm::Button8Click},
        {&Button9, "Button9", "9", &TNumPadForm::Button9Click},
        {&ButtonA, "ButtonA", "*", &TNumPadForm::ButtonAClick},
        {&Button0, "Button0", "0", &TNumPadForm::Button0Click},
        {&ButtonP, "ButtonP", "#", &TNumPadForm::ButtonPClick},
    };
    // The grid in the middle of the form; stretches around it take what the keys leave.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kColumnGap);
    grid->setVerticalSpacing(kRowGap);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(kRows + 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(kColumns + 1, 1);
    for (int row = 1; row <= kRows; ++row)
        grid->setRowStretch(row, kKeyStretch);
    for (int column = 1; column <= kColumns; ++column)
        grid->setColumnStretch(column, kKeyStretch);
    for (std::size_t i = 0; i < 12; ++i) {
        QPushButton* b = formkit::button(keys[i].name, keys[i].caption, this);
        b->setMinimumSize(kButtonSize, kButtonSize);
        b->setMaximumSize(kMostGrowth * keySide(), kMostGrowth * keySide());
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        b->setFocusPolicy(Qt::NoFocus); // a key click leaves the keyboard focus where it was
        connect(b, &QPushButton::clicked, this,
                [this, click = keys[i].click] { (this->*click)(); });
        grid->addWidget(b, 1 + int(i) / kColumns, 1 + int(i) % kColumns);
        *keys[i].button = b;
        Buttons[i] = b;
    }
    if (!parent) resize(sizeHint());
}

TNumPadForm::~TNumPadForm() = default;

void TNumPadForm::keyClick(QPushButton* button) {
    if (!OnKey || !button) return;
    const std::string caption = button->text().toStdString();
    if (caption.empty()) return;
    OnKey(0, caption[0], OwnerValue);
}

void TNumPadForm::Button1Click() {
    keyClick(Button1);
}
void TNumPadForm::Button2Click() {
    keyClick(Button2);
}
void TNumPadForm::Button3Click() {
    keyClick(Button3);
}
void TNumPadForm::Button4Click() {
    keyClick(Button4);
}
void TNumPadForm::Button5Click() {
    keyClick(Button5);
}
void TNumPadForm::Button6Click() {
    keyClick(Button6);
}
void TNumPadForm::Button7Click() {
    keyClick(Button7);
}
void TNumPadForm::Button8Click() {
    keyClick(Button8);
}
void TNumPadForm::Button9Click() {
    keyClick(Button9);
}
void TNumPadForm::ButtonAClick() {
    keyClick(ButtonA);
}
void TNumPadForm::Button0Click() {
    keyClick(Button0);
}
void TNumPadForm::ButtonPClick() {
    keyClick(ButtonP);
}

int TNumPadForm::keySide() const {
    // A key holds its caption with room around it, and is never below the designed 28 pixels.
    return std::max(kButtonSize, fontMetrics().height() + 12);
}

QSize TNumPadForm::sizeHint() const {
    const int side = keySide();
    return {kColumns * side + (kColumns - 1) * kColumnGap, kRows * side + (kRows - 1) * kRowGap};
}

QSize TNumPadForm::minimumSizeHint() const {
    return {kColumns * kButtonSize + (kColumns - 1) * kColumnGap,
            kRows * kButtonSize + (kRows - 1) * kRowGap};
}
