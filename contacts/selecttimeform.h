#pragma once

// "Schedule Properties": everything about one call schedule. The dialog works on its own values
// (the controls, its copy of the call times); the schedule it was given changes only on OK.

#include "contacts/hooks.h"
#include "contacts/schedules.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CContact;
class CMailBoxNodes;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMimeData;
class QPoint;
class QPushButton;
class QAction;
class QRandomGenerator;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TContactTreeFrame;
class TSAPIX;
class TTGreetingFrame;

class TSelectTimeForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinDelay = 1000;
    static constexpr int kMaxDelay = 60000;
    static constexpr int kMinGap = 2000; // seconds between two blind-date calls
    static constexpr int kMaxGap = 3599;
    static constexpr int kMaxImport = 1024;
    static constexpr int kPreviewRecords = 5;
    static constexpr const char* kPlaceKey = "SchedForm";
    static constexpr const char* kMissingMailbox = "(missing mailbox)";
    static constexpr const char* kBlindDateMessage =
        "This is Dovrin. If your date is going well then press 1 and I will not call again. "
        "Otherwise just pretend your talking to someone and your needed elsewhere. Good luck "
        "with everything and I hope I was able to help. Bye bye.";
    // The call of a times row (pointer as quintptr), and whether it shows the passed mark.
    static constexpr int kCallRole = Qt::UserRole + 1;
    static constexpr int kPassedRole = Qt::UserRole + 2;

    explicit TSelectTimeForm(QWidget* parent = nullptr);
    ~TSelectTimeForm() override;

    // --- Set by the opener
    std::string Profile = "Default";
    CScheduleTime* Schedule = nullptr;   // not owned; written on OK
    CMailBoxNodes* MailBoxes = nullptr;  // none: the process's tree
    TSAPIX* Speech = nullptr;            // not owned

    // --- Seams; empty: the real dialogs
    // A date and time, 0 on Cancel (the pick-time dialog).
    std::function<TDateTime(const std::string& caption, TDateTime initial)> PickTime;
    // A line of text; true on OK with the text in text (the text dialog).
    std::function<bool(std::string& text, const std::string& caption, int maxLength)> AskText;
    // The source of the blind-date gaps; none: the process's generator.
    QRandomGenerator* Random = nullptr;

    // The showing steps (run once; the first show runs them when the opener did not).
    void Prepare();
    void LoadFromSchedule();
    void StoreSchedule();
    // Fills the dialog's call times and message for a new blind date.
    void SetupBlindDate();

    // --- Handlers
    void OKClick();
    void HelpClick();
    void ResponseClick();
    void ManualEditChange();
    void AddButtonClick();
    void DeletePeopleClick();
    void ChangeNumberClick();
    void ImportClick();
    void PeopleMenuPopup();
    void AddTimeClick();
    void EditTimeClick();
    void DeleteTimeClick();
    void UpdateTimeButtons();
    void SpeedButton1Click();
    void PlaceButtons();

    // --- People list
    // Adds the entries as rows before the row (at the end for none).
    void AddEntries(const std::vector<CContact*>& entries, QTreeWidgetItem* before);
    bool AcceptsDrop(const QObject* source, const QMimeData* data) const;
    // A drop of entries from the phone book frame at a point of the list's viewport.
    void DropEntries(const QObject* source, const QMimeData* data, const QPoint& at);
    void AddPeopleRow(const std::string& name, const std::string& number,
                      QTreeWidgetItem* before = nullptr, const std::string& company = {});

    // --- Times list
    // The calls the dialog works on.
    CBlindDateCalls& Calls() { return calls_; }
    // A row's text ("%-9s %s" of the day word and the time).
    static std::string CallRowText(TDateTime when);
    void FillTimes();
    // The daily preview's text.
    std::string DailyPreviewText() const;

    // --- Controls, named as objectName
    QTabWidget* PageControl1 = nullptr;
    QWidget* GeneralTab = nullptr;
    QWidget* WhoTab = nullptr;
    QWidget* OptionsTab = nullptr;
    QCheckBox* EnabledButton = nullptr;
    QLineEdit* NameEdit = nullptr;
    QComboBox* MailBoxesComboBox = nullptr;
    QLineEdit* DelayEdit = nullptr;
    QGroupBox* MessageGroup = nullptr;
    TTGreetingFrame* GreetingFrame = nullptr;
    QWidget* KindPanel = nullptr;

    QGroupBox* YearlyGroup = nullptr;
    QDateEdit* YearlyDatePicker = nullptr;
    QTimeEdit* YearlyTimePicker = nullptr;
    QGroupBox* DailyGroup = nullptr;
    QDateEdit* DailyTimePicker = nullptr;     // the date, as named
    QTimeEdit* DailyDateTimePicker = nullptr; // the time, as named
    QLineEdit* AltRescheduleEdit = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QGroupBox* WeeklyGroup = nullptr;
    QListWidget* WeeklyListBox = nullptr;
    QTimeEdit* WeeklyDateTimePicker = nullptr;
    QGroupBox* BlindDateGroupBox = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QPushButton* AddTimeButton = nullptr;
    QPushButton* DeleteTimeButton = nullptr;
    QPushButton* EditTimeButton = nullptr;
    QMenu* TimesMenu = nullptr;
    QAction* AddTimeMenu = nullptr;
    QAction* DeleteTimeMenu = nullptr;
    QAction* EditTimeMenu = nullptr;

    QGroupBox* PhoneBookGroup = nullptr;
    TContactTreeFrame* ContactFrame = nullptr;
    QGroupBox* PeopleGroup = nullptr;
    QTreeWidget* ToCallListView = nullptr;
    QMenu* PeopleMenu = nullptr;
    QAction* DeletePeopleMenu = nullptr;
    QAction* ChangeNumberMenu = nullptr;
    QAction* ImportMenu = nullptr;
    QGroupBox* ManualGroup = nullptr;
    QLineEdit* ManualNameEdit = nullptr;
    QLineEdit* ManualAddEdit = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* FileButton = nullptr;

    QGroupBox* RequiresResponseGroup = nullptr;
    QLabel* CallBackLabel = nullptr;
    QLineEdit* CallBackMinutesEdit = nullptr;
    QLabel* MaxTryLabel = nullptr;
    QLineEdit* MaxTryEdit = nullptr;
    QGroupBox* DNCGroup = nullptr;
    QTimeEdit* DNCFromTime = nullptr;
    QTimeEdit* DNCToTime = nullptr;
    QCheckBox* RecordCallButton = nullptr;

    QWidget* ButtonPanel = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

private:
    void buildGeneral();
    void buildWho();
    void buildOptions();
    void loadPlace();
    void savePlace();
    void fillMailboxes();
    void showKindGroup(QGroupBox* group);
    TDateTime pick(const std::string& caption, TDateTime initial);
    bool askText(std::string& text, const std::string& caption, int maxLength);
    int randomGap();
    CBlindDateCall* callOf(const QTreeWidgetItem* row) const;
    QTreeWidgetItem* rowOf(const CBlindDateCall* call) const;

    bool prepared_ = false;
    CBlindDateCalls calls_;
    std::vector<std::string> mailboxGuids_;
};

// Opens the editor on the request's schedule; true after OK. run shows the dialog (empty:
// modally, through ExecModal) and gives its result.
bool EditScheduleInEditor(const ScheduleEditRequest& request,
                          const std::function<int(TSelectTimeForm&)>& run = {});
// Puts the editor into the phone book's schedule-editor hook.
void FillScheduleEditorHook(ContactsHooks& hooks);
