#pragma once

// The speed-dial and scheduler form the main window embeds: three pages of 15 speed-dial
// buttons, the hot-key page and the call scheduler with the profile's schedules. A button click
// hands its label and number to the dial-button callback; the scheduler's timer hands every due
// schedule to the run-schedule callback. The form owns the schedule list and writes the file
// after every change.

#include "contacts/schedules.h"
#include "platform/clock.h"

#include <QWidget>

#include <array>
#include <memory>
#include <string>

class CMailBoxNodes;
class QAction;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class THotKeyForm;
class TSAPIX;

// What the dial-button callback gets.
struct SpeedDialRecord {
    std::string Label;
    std::string Number;
};

class TSpeedDialForm : public QWidget {
    Q_OBJECT
public:
    using DialButtonCallback = void (*)(const SpeedDialRecord& record, void* user);
    using RunScheduleCallback = void (*)(CScheduleTime& schedule, void* user);

    static constexpr int kFirstTickMs = 10000;
    static constexpr int kTickMs = 60000;
    static constexpr int kAfterEditMs = 3000;
    static constexpr int kEnabledImage = 4;
    static constexpr int kDisabledImage = 3;
    // The row's schedule (pointer as quintptr) and its state image.
    static constexpr int kScheduleRole = Qt::UserRole + 1;
    static constexpr int kStateImageRole = Qt::UserRole + 2;

    explicit TSpeedDialForm(QWidget* parent = nullptr);
    ~TSpeedDialForm() override;

    void SetProfile(const std::string& profile);
    void ShowForm(bool visible);
    void LoadSchedules(const std::string& path);
    void LoadSpeedDials();
    bool EditSchedule(CScheduleTime* schedule);
    void ReloadSchedules();
    void RefreshRows();

    // Handlers.
    void SDClick();
    void SpeedDialMenuPopup();
    void EditSpeedDialClick();
    void ClearSpeedDialClick();
    void RenamePageClick();
    void ScheduleMenuPopup();
    void NewScheduleClick(std::int32_t kind);
    void PropertiesClick();
    void DeleteClick();
    void EnableClick();
    void TestClick();
    void BackupClick();
    void RestoreClick();
    void Timer1Timer();

    // What the main window hands in.
    CMailBoxNodes* MailBoxes = nullptr;
    TSAPIX* Speech = nullptr;
    void* UserValue = nullptr;
    DialButtonCallback OnDialButton = nullptr;
    RunScheduleCallback OnRunSchedule = nullptr;

    std::string Profile;
    int CurrentButton = -1;
    std::string ScheduleFile;
    std::unique_ptr<CScheduleTimes> Schedules;

    QTabWidget* PageControl1 = nullptr;
    std::array<QPushButton*, 46> SD{}; // 1 to 45
    THotKeyForm* HotKeyForm = nullptr;
    QTreeWidget* CallScheduleListView = nullptr;
    QMenu* SpeedDialMenu = nullptr;
    QAction* EditSpeedDial = nullptr;
    QAction* ClearSpeedDial = nullptr;
    QMenu* PageMenu = nullptr;
    QAction* RenamePage = nullptr;
    QMenu* ScheduleMenu = nullptr;
    QAction* EnableMenu = nullptr;
    QAction* DeleteMenu = nullptr;
    QAction* TestMenu = nullptr;
    QAction* PropertiesMenu = nullptr;
    platform::Timer Timer1;

    // The schedule of a row.
    static CScheduleTime* ScheduleOf(QTreeWidgetItem* row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* addRow(CScheduleTime* schedule);
    void fillRow(QTreeWidgetItem* row);
    std::vector<QTreeWidgetItem*> selectedRows() const;
    void save();
    std::string pageKeyPath() const;
};
