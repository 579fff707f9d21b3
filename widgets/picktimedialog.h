#pragma once

// The small modal window that asks for one date and time.

#include "foundation/core/datetime.h"

#include <QDialog>

#include <string>

class QDateEdit;
class QGroupBox;
class QPushButton;
class QTimeEdit;

class TPickTimeDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPickTimeDialog(QWidget* parent = nullptr);

    void OKButtonClick();

    TDateTime Picked;

    QGroupBox* GroupBox1 = nullptr;
    QDateEdit* BlindDateStartDate = nullptr;
    QTimeEdit* BlindDateStartTime = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// The picked date plus time of day on OK, 0 on Cancel.
TDateTime PickDateTimeCaptioned(const std::string& caption, TDateTime initial);
TDateTime PickDateTime(TDateTime initial);
