#pragma once

// The program's own message box, which can press its default button after a number of seconds
// (for questions that may meet an unattended program), and the plain box behind the core's box
// hook.

#include "platform/clock.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
class QTextEdit;
class QWidget;

// The answer of ShowMsgBox. Deliberately not a truth value: "another box is open" must never
// pass for OK.
enum class MsgBoxResult : int {
    Ok = 1,
    Cancel = 0,
    Busy = -1, // another message box is open; nothing was shown
};

// The button a time-out presses. Questions whose OK destroys data default to Cancel.
enum class MsgBoxDefault : int {
    Ok = 1,
    Cancel = 2,
};

// The desktop's icon the box shows: a box with a Cancel button asks, one without tells.
enum class MsgBoxKind : int {
    Auto,
    Information,
    Question,
    Warning,
};

// Shows the text with an OK button and, when cancelCaption is not empty, a Cancel button; with
// a time-out (seconds, 0 = none) the default button is pressed when it runs out. Unattended
// runs show nothing, log the text and answer with the default button at once.
MsgBoxResult ShowMsgBox(const std::string& text, int timeOutSeconds, const std::string& okCaption,
                        MsgBoxDefault defaultButton, const std::string& cancelCaption);
MsgBoxResult ShowMsgBoxDefaultOk(const std::string& text, int timeOutSeconds,
                                 const std::string& okCaption, const std::string& cancelCaption);

// True while a message box is open.
bool MsgBoxOpen();

// A box text for a Qt control: CR LF and a lone CR become line breaks.
QString BoxDisplayText(const std::string& text);

class TTMsgBoxForm : public QDialog {
    Q_OBJECT
public:
    explicit TTMsgBoxForm(QWidget* parent = nullptr);
    ~TTMsgBoxForm() override;

    // The fields, set before the box shows.
    std::string MessageText;
    std::string OkCaption = "OK";
    std::string CancelCaption; // empty: no Cancel button
    int Result = 0;            // 1 OK, 2 Cancel, 0 closed otherwise
    MsgBoxDefault DefaultButton = MsgBoxDefault::Ok;
    MsgBoxKind Kind = MsgBoxKind::Auto;
    std::uint16_t TimeOut = 0; // seconds, 0 = none
    std::int64_t EndTime = 0;  // calendar seconds, 0 = no count-down

    // The controls, named as objectName.
    QTextEdit* MessageLabel = nullptr;
    QLabel* IconLabel = nullptr;
    QWidget* Panel = nullptr;
    QLabel* TimeLeftLabel = nullptr;
    QLabel* TimeOutLabel = nullptr;
    QLabel* Label1 = nullptr; // "Click here to stop timer"
    QPushButton* Button1 = nullptr;
    QPushButton* CancelButton = nullptr;
    platform::Timer Timer1;

    void Button1Click();
    void CancelButtonClick();
    void Label1Click();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void formShow();
    void pressDefault();
    bool shownOnce_ = false;
};

// The plain box of the core's hook (FoundationHooks::plainBox): the text in a box with the
// title, an OK button and the flags' icon (unattended runs log the text and answer OK).
int ShowQtPlainBox(const std::string& text, const std::string& title, unsigned flags);
