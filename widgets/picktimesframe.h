#pragma once

// The editor of a named list of time frames, each with an optional value chosen from a list:
// one row per entry, the embedded week editor for the selected one, the first gap of the
// schedule and a test of which entry applies at a moment. The frame owns the list.

#include "mailbox/timeframes.h"

#include <QFrame>

#include <memory>
#include <string>

class QAction;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimeEdit;
class QToolButton;
class TWeekTimeFrame;

class TPickTimesFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr int kImageRole = Qt::UserRole + 1;      // 0 weekly, 1 date range
    static constexpr int kStateImageRole = Qt::UserRole + 2; // 0 weekly, 1 range, 2 expired

    explicit TPickTimesFrame(QWidget* parent = nullptr);
    ~TPickTimesFrame() override;

    // In the host's order: SetText, Init, then GetText on OK.
    void SetText(const std::string& text);
    void Init();
    std::string GetText();
    void MakeSingleSchedule(int value);
    // Lets the list go (the frame's destruction does it too); the frame is then empty.
    void FreeItems();

    // The row's entry, or null.
    CTimeFrameItem* EntryOf(QListWidgetItem* row) const;
    void EditRow(QListWidgetItem* row);
    void StoreRow(QListWidgetItem* row);
    void RefreshRows();

    // Handlers.
    void AddClick();
    void DeleteClick();
    void RenameClick();
    void HolesClick();
    void TestClick();
    void One247ScheduleButtonClick();
    void HelpButtonClick();

    std::unique_ptr<CTimeFrameItems> Items;
    int MinCount = 1;
    int MaxCount = 12; // 0: no limit
    QListWidgetItem* CurrentRow = nullptr;

    QGroupBox* ScheduledGroup = nullptr;
    QListWidget* TimesListView = nullptr;
    QAction* Add1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* Rename1 = nullptr;
    QPushButton* HelpButton = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QPushButton* One247ScheduleButton = nullptr;
    QGroupBox* PropertiesGroup = nullptr;
    QWidget* ValuePanel = nullptr;
    QLabel* ValueLabel = nullptr;
    QComboBox* ValueComboBox = nullptr;
    TWeekTimeFrame* WeekTimeFrame1 = nullptr;
    QGroupBox* TestGroup = nullptr;
    QDateEdit* TestDatePicker = nullptr;
    QTimeEdit* TestTimePicker = nullptr;
    QToolButton* SpeedButton3 = nullptr;

private:
    static void weekChanged(std::intptr_t user);
    QListWidgetItem* addRow(CTimeFrameItem* entry);
    void updateActions();
    int loading_ = 0;
};
