#pragma once

// "Caller ID Format": the dialog that edits the installation's caller-ID pattern.

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

class TCallerIDFormat : public QDialog {
    Q_OBJECT
public:
    explicit TCallerIDFormat(QWidget* parent = nullptr);

    // Shown in the edit by FormShow; OK replaces it with the edit's text.
    std::string Value;

    void FormShow();
    void Button1Click();
    void OKButtonClick();
    void HelpButtonClick();

    QLineEdit* CIDFormatEdit = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};
