#pragma once

// An on-screen telephone keypad ("1".."9", "*", "0", "#") that reports each pressed key to its
// owner and does nothing else. It has no border and is docked into another window through that
// window's layout; its keys, 28 pixels at least, grow with the room it gets, in a centred 3 x 4
// grid.
//
// The owner creates it (SafeCreateForm), sets OwnerValue and OnKey, gives it its parent panel
// and shows it. Each key calls OnKey (0, key, OwnerValue); without a callback keys are ignored.
// Closing it frees it (posted).

#include <QWidget>

#include <array>

class QPushButton;

// (code, key character, owner value)
using NumPadCallback = void (*)(int code, char key, void* owner);

class TNumPadForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonSize = 28;

    explicit TNumPadForm(QWidget* parent = nullptr);
    ~TNumPadForm() override;

    void* OwnerValue = nullptr;
    NumPadCallback OnKey = nullptr;

    // The buttons, named as objectName, with their key as caption.
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* ButtonA = nullptr; // "*"
    QPushButton* Button0 = nullptr;
    QPushButton* ButtonP = nullptr; // "#"
    // In keypad order: 1, 2, 3, 4, 5, 6, 7, 8, 9, *, 0, #.
    std::array<QPushButton*, 12> Buttons{};

    // Click handlers: each reports its button's key.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void ButtonAClick();
    void Button0Click();
    void ButtonPClick();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void keyClick(QPushButton* button);
    int keySide() const;
};
