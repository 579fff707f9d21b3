#pragma once

// The editor of one time frame: a weekly pattern (a start and stop time per week day) or one
// date range that may renew monthly or yearly, in the frame's text form.

#include "mailbox/timeframes.h"

#include <QDate>
#include <QFrame>
#include <QTime>

#include <cstdint>
#include <string>

class QCheckBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QAction;

class TWeekTimeFrame : public QFrame {
    Q_OBJECT
public:
    using ChangeFunction = void (*)(std::intptr_t user);

    explicit TWeekTimeFrame(QWidget* parent = nullptr);

    void SetTimeFrameText(const std::string& text);
    std::string GetTimeFrameText();

    // Steps of the editor.
    void Reset();
    void ShowDay(int index);
    void StoreDay(int index);
    void AllTimeActiveButtonClick();
    void SetAllDaysSameClick();
    void DateRangeChange();
    void DayCheckChanged(int index);
    void DaySelected(int index);

    CTimeFrame Frame;
    std::string Text;
    int CurrentDay = 0;
    ChangeFunction OnChange = nullptr;
    std::intptr_t OnChangeUser = 0;

    QTabWidget* PageControl1 = nullptr;
    QWidget* AnyDayTab = nullptr;
    QWidget* RangeTab = nullptr;
    QCheckBox* AllTimeActiveButton = nullptr;
    QListWidget* ListBox1 = nullptr;
    QAction* SetAllDaysSame1 = nullptr;
    QLabel* StartTimeLabel = nullptr;
    QLabel* StopTimeLabel = nullptr;
    QTimeEdit* DateTimePicker1 = nullptr;
    QTimeEdit* DateTimePicker2 = nullptr;
    QDateEdit* StartDateRange = nullptr;
    QTimeEdit* StartTimeRange = nullptr;
    QDateEdit* StopDateRange = nullptr;
    QTimeEdit* StopTimeRange = nullptr;
    QRadioButton* NeverRenewButton = nullptr;
    QRadioButton* RenewMonthlyButton = nullptr;
    QRadioButton* RenewYearlyButton = nullptr;

private:
    bool weeklyShowing() const;
    void changed();
    int loading_ = 0;
};

// Conversions between the foundation's date-time values and the pickers'.
QDate ToQDate(TDateTime value);
QTime ToQTime(TDateTime value);
TDateTime FromQDate(const QDate& date);
TDateTime FromQTime(const QTime& time);
// Today (the process clock's local date).
QDate TodayDate();
