#pragma once

// Questions and hints the user may silence: "Don't show this message again if I click OK"
// remembers the OK for the key in "response.ini" of the data folder, and later questions with
// that key (compared without case) are answered at once with the remembered value. The window
// also notes each answer by message number in "MESSAGES.MSG" beside it. Unattended runs show
// nothing and remember nothing: OK for a hint, Cancel ("No") for a question with two buttons.

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// Flags of the question.
enum AppMessageFlags : unsigned {
    kAppMessageOkCancel = 1,
    kAppMessageYesNo = 4,
};

class TShowAppMessage : public QDialog {
    Q_OBJECT
public:
    explicit TShowAppMessage(QWidget* parent = nullptr);

    // The answer for the key: the remembered one, or the window's (1 OK or "Yes", 2 Cancel,
    // "No" or closed), or 0 when the window cannot be made.
    static std::int32_t ShowAppMessageOnce(const std::string& key, const std::string& text,
                                           unsigned flags);
    // The data folder's files.
    static std::string ResponseFile();
    static std::string MessagesFile();

    std::string Text;
    std::int32_t MessageNumber = 0;
    bool Remember = false;
    unsigned Flags = 0;

    QPlainTextEdit* MessageMemoBox = nullptr;
    QWidget* Panel1 = nullptr;
    QCheckBox* DontShowAgain = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void FormShow();
    void FormResize();
    void OKButtonClick();
    void CancelButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void noteAnswer(std::int32_t button);
    bool shown_ = false;
};
