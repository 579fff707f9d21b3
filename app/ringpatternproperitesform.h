#pragma once

// The dialog that edits one distinctive-ring pattern in place: its name, the three trained ring
// intervals, what the pattern does (a mailbox, never answer, the fax line), the ring to answer
// on and whether it takes part in matching. OK writes the record; Cancel leaves it untouched.

#include <QDialog>

struct RingPattern;
class CMailBoxNodes;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;

class TRingPatternProperitesForm : public QDialog {
    Q_OBJECT
public:
    TRingPatternProperitesForm(RingPattern& pattern, CMailBoxNodes& mailboxes,
                               QWidget* parent = nullptr);

    void FormShow();
    void OKButtonClick();
    void SpeedButton1Click();

    QLineEdit* NameEdit = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QLineEdit* Pattern1Edit = nullptr;
    QLineEdit* Pattern2Edit = nullptr;
    QLineEdit* Pattern3Edit = nullptr;
    QRadioButton* MailboxButton = nullptr;
    QRadioButton* NeverAnswerButton = nullptr;
    QRadioButton* FaxLineButton = nullptr;
    QComboBox* AnswerOnComboBox = nullptr;
    QCheckBox* EnabledButton = nullptr;
    QComboBox* MailBoxesComboBox = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    RingPattern& pattern_;
    CMailBoxNodes& mailboxes_;
    bool shown_ = false;
};

// Shows the dialog modally on the record; true when it ended with OK and the record was updated.
bool EditRingPattern(RingPattern& pattern, CMailBoxNodes& mailboxes, QWidget* parent = nullptr);
