#pragma once

// The program's one-line input dialog: a caption, an optional explanatory text, an edit that can
// hide its characters and limit its length, an optional browse button for file names, and a
// time-out that cancels it after 90 seconds.

#include "platform/clock.h"

#include <QDialog>

#include <string>

class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

class TGetTextForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTimeOutMs = 90000;

    explicit TGetTextForm(QWidget* parent = nullptr);
    ~TGetTextForm() override;

    // The fields, set before showing.
    bool Password = false;
    int MaxLength = 0;        // 0 = no limit
    std::string Text;         // the starting text, and the entered text after OK
    std::string Caption;      // of GroupBox; empty keeps "Enter text below"
    std::string BrowseFilter; // "Text (*.txt)|*.txt"; empty hides BrowseButton

    // Shows the dialog modally; QDialog::Accepted after OK. Unattended runs show nothing and
    // answer Rejected at once.
    int ShowModal();

    void BitBtn1Click();
    void BrowseButtonClick();
    void Timer1Timer();

    QGroupBox* GroupBox = nullptr;
    QLineEdit* TextEdit = nullptr;
    QToolButton* BrowseButton = nullptr;
    QLabel* Label1 = nullptr;
    QWidget* Panel = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* CancelButton = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    platform::Timer Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void formShow();
    bool shownOnce_ = false;
};

// A file filter of the system's form ("Text (*.txt)|*.txt|All (*.*)|*.*") in Qt's form
// ("Text (*.txt);;All (*.*)").
QString QtFileFilter(const std::string& filter);

// Makes the dialog through the safe form creation; the caller sets the fields and shows it with
// ShowModal. The dialog frees itself after it closes. Null when it cannot be made.
TGetTextForm* NewGetTextForm(QWidget* owner = nullptr);

// 1 when the user pressed OK (the entered text is then in text), else 0 (text unchanged).
int InputTextPrompt(QWidget* owner, std::string& text, const std::string& caption,
                    const std::string& prompt, const std::string& browseFilter);
int InputText(QWidget* owner, std::string& text, const std::string& caption,
              const std::string& browseFilter);
