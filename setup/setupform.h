#pragma once

// "Setup": the modal dialog that edits one profile's settings. Showing it reads every value
// (writing the defaults of missing ones); OK builds every value first and stores the record and
// the named values in one transaction, so a failed store changes nothing and keeps the dialog
// open with the reason. The distinctive-ring tab edits "RingPatterns.dat" and trains patterns
// with the main window's line.

#include "foundation/core/inifile.h"
#include "foundation/core/regsetup.h"
#include "setup/editors.h"
#include "telephony/ringpattern.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CMailBoxNodes;
class CPlayAudio;
class CTAPI;
class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TGetInitStringFrame;
class TPickTimesFrame;
class TSAPIX;

// The defaults of the named values the dialog reads; the one table, also where the main window
// reads a value with a default of its own ("DRRBLength", "MonitorON").
const char* SetupDefault(const std::string& name);

class TSetup : public QDialog {
    Q_OBJECT
public:
    explicit TSetup(QWidget* parent = nullptr);
    ~TSetup() override;

    std::string SetProfile(const std::string& profile);

    // --- Fields the opener sets ---------------------------------------------------------------
    std::string Profile;
    std::unique_ptr<CRegSetup> Settings;
    void* Owner = nullptr;
    std::function<void(int, int, void*)> ResetLine;
    TSAPIX* SharedSpeech = nullptr;
    // Loaded in this dialog when the user switches speech on; in use before the shared one.
    std::unique_ptr<TSAPIX> OwnSpeech;
    CMailBoxNodes* Mailboxes = nullptr;
    std::unique_ptr<CTAPI> Line;
    CINIFile Strings;
    bool Loading = true;
    bool Training = false;
    QTreeWidgetItem* TrainingItem = nullptr;
    // The reason of the last OK that could not be stored ("" after a stored OK).
    std::string SaveError;

    TSAPIX* ActiveSpeech() const { return OwnSpeech ? OwnSpeech.get() : SharedSpeech; }
    std::string IniText(int number);

    // --- Distinctive-ring training, called by the main window --------------------------------
    int RingBlockLength() const;
    void ShowTrainingState(bool ready, const std::string& reason);
    void OnTrainingDone(const RingPattern& measured);

    // --- Handlers -----------------------------------------------------------------------------
    void FormShow();
    void OkButtonClick();
    void HelpButtonClick();
    void FillModemList();
    void UpdateEnables();
    void MaxCallersEditExit();
    void ModemComboBoxChange();
    void ConfigureModemsClick();
    void WillModemWorkClick();
    void FindCommPort();
    void ResetMessagesClick();
    void InstallFaxDriversClick();
    void FaxViewerTestClick();
    void UninstallServiceClick();
    bool EditBackupSettings(int pages);
    void FlashSetupClick();
    void LanSetupClick();
    void YacSetupClick();
    void PlayTestClick();
    void SpeechTestClick();
    // Loads the dialog's own speech object (version 5, or 0 for any) with the voice box's voice
    // on the chosen playing device and speaks the text; false with the user told why.
    bool LoadSpeech(int version, const std::string& text);
    void RefreshSpeechControls(bool reload);
    void UpdateSpeechEnables();
    void UseSpeechClick(bool checked);
    void SpeechDriversClick();
    void ProVoicesClick();
    void DateDefaultClick();
    // The address "Get Professional Voices" opens: the profile's "ProVoicesURL", else the
    // speech engine's voice list.
    std::string ProVoicesAddress();
    void UseRingSchedulesClick();
    void AnswerOnComboBoxChange();

    // The ring pattern list.
    QTreeWidgetItem* AddPatternItem(const RingPattern& record);
    void RefreshPatternList();
    bool EditRingPattern(QTreeWidgetItem* item);
    void AddPatternClick();
    void TrainClick();
    void PropertiesClick();
    void DeletePatternClick();
    static RingPattern* PatternOf(QTreeWidgetItem* item);

    // --- Controls (objectName as the member) --------------------------------------------------
    QTabWidget* PageControl = nullptr;
    QWidget* GeneralTab = nullptr;
    QWidget* RingTab = nullptr;
    QWidget* RingSchedulesTab = nullptr;
    QWidget* DialingTab = nullptr;
    QWidget* MessagesTab = nullptr;
    QWidget* SpeechTab = nullptr;
    QWidget* FaxTab = nullptr;
    QWidget* SystemTab = nullptr;
    QWidget* DistinctiveRingTab = nullptr;

    QGroupBox* ModemGroup = nullptr;
    QComboBox* ModemComboBox = nullptr;
    QCheckBox* ConnectAtStartupCheckBox = nullptr;
    QPushButton* WillModemWorkButton = nullptr;
    QPushButton* ConfigureModemsButton = nullptr;
    QLineEdit* MaxCallersEdit = nullptr;
    QLineEdit* DateFormatEdit = nullptr;
    QPushButton* DateDefaultButton = nullptr;
    QCheckBox* MinimizeToTrayCheckBox = nullptr;
    QCheckBox* ShowHintsCheckBox = nullptr;
    QCheckBox* LogCallsCheckBox = nullptr;
    QPushButton* LogSetupButton = nullptr;
    QCheckBox* AutoStartCheckBox = nullptr;
    QCheckBox* RunAsServiceCheckBox = nullptr;
    QCheckBox* RunWebServerCheckBox = nullptr;
    QMenu* ServiceMenu = nullptr;

    QComboBox* StartRingComboBox = nullptr;
    QCheckBox* SayCallerCheckBox = nullptr;
    QPushButton* SayWhatButton = nullptr;
    QPushButton* RingerSoundButton = nullptr;
    QGroupBox* FlashGroup = nullptr;
    QComboBox* FlashSecondsComboBox = nullptr;
    QPushButton* FlashSetupButton = nullptr;
    QCheckBox* LanNotifyCheckBox = nullptr;
    QPushButton* LanSetupButton = nullptr;
    QCheckBox* YacCheckBox = nullptr;
    QPushButton* YacSetupButton = nullptr;
    QComboBox* AnswerOnComboBox = nullptr;
    QPushButton* UseRingSchedulesButton = nullptr;
    TPickTimesFrame* PickTimesFrame = nullptr;

    QLineEdit* FirstMinutesEdit = nullptr;
    QLineEdit* FirstCostEdit = nullptr;
    QLineEdit* AdditionalCostEdit = nullptr;
    QCheckBox* SayNumberCheckBox = nullptr;
    QPushButton* CallerIdFormatButton = nullptr;

    QCheckBox* BackupCheckBox = nullptr;
    QPushButton* BackupSetupButton = nullptr;
    QSlider* SensitivityTrackBar = nullptr;
    QLabel* SensitivityLabel = nullptr;
    QComboBox* SilenceComboBox = nullptr;
    QCheckBox* AutoRecCheckBox = nullptr;
    QComboBox* AutoRecMailboxComboBox = nullptr;
    QComboBox* RingThresholdComboBox = nullptr;
    QCheckBox* AutoFaxCheckBox = nullptr;
    QPushButton* ResetMessagesButton = nullptr;

    QGroupBox* UseSpeechGroup = nullptr;
    QComboBox* VersionComboBox = nullptr;
    QComboBox* VoiceComboBox = nullptr;
    QCheckBox* ModemVoicesCheckBox = nullptr;
    QPushButton* ProVoicesButton = nullptr;
    QPushButton* SpeechDriversButton = nullptr;
    QSlider* VolumeTrackBar = nullptr;
    QSlider* PitchTrackBar = nullptr;
    QSlider* SpeedTrackBar = nullptr;
    QPushButton* SpeechTestButton = nullptr;

    std::vector<QRadioButton*> FViewButtons; // choices 1 to 5
    QLineEdit* FViewProgramEdit = nullptr;
    QLabel* AssociatedLabel = nullptr;
    QPushButton* FViewTestButton = nullptr;
    QLineEdit* PortEdit = nullptr;
    QPushButton* GetPortButton = nullptr;
    QComboBox* FaxClassComboBox = nullptr;
    QCheckBox* DetectFaxCheckBox = nullptr;
    QCheckBox* FaxOnlyCheckBox = nullptr;
    QCheckBox* PrintFaxCheckBox = nullptr;
    QComboBox* CopyFaxComboBox = nullptr;
    QPushButton* InstallFaxDriversButton = nullptr;
    TGetInitStringFrame* RXInitFrame = nullptr;
    TGetInitStringFrame* TXInitFrame = nullptr;
    TGetInitStringFrame* RSInitFrame = nullptr;

    QComboBox* OutputDeviceComboBox = nullptr;
    QComboBox* InputDeviceComboBox = nullptr;
    QPushButton* PlayTestButton = nullptr;
    QCheckBox* AXServerCheckBox = nullptr;
    QCheckBox* AXGetCheckBox = nullptr;

    QCheckBox* DRingCheckBox = nullptr;
    QTreeWidget* PatternListView = nullptr;
    QSlider* BlockLengthTrackBar = nullptr;
    QLabel* BlockLengthLabel = nullptr;
    QSlider* VarianceTrackBar = nullptr;
    QLabel* VarianceLabel = nullptr;
    QLabel* TrainingLabel = nullptr;
    QAction* AddPatternAction = nullptr;
    QAction* TrainAction = nullptr;
    QAction* PropertiesAction = nullptr;
    QAction* DeletePatternAction = nullptr;

    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

    // The kelvane installer in the executables' folder ("" when it is not installed).
    static std::string FaxDriverInstaller();

    // Cancel: nothing stored; a fax viewer choice that "Test" stored goes back.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    // Files dropped from the file manager: a program dropped on the fax viewer's program field
    // becomes that field's path; other drops are taken and left alone.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The LAN targets the ring notification's editor wrote; put in place on OK.
    PendingFiles lanFiles_;
    // A control bound to a named value: a check box ("1"/"0") or a line edit (as typed).
    struct Bound {
        QWidget* widget;
        std::string value;
    };
    void buildGeneral();
    void buildRing();
    void buildDialing();
    void buildMessages();
    void buildSpeech();
    void buildFax();
    void buildSystem();
    void buildDistinctiveRing();
    QCheckBox* boundCheck(QWidget* tab, const char* name, const QString& caption,
                          const char* value);
    QLineEdit* boundEdit(QWidget* tab, const char* name, const QString& label, const char* value);
    void loadValues();
    void loadRingPatterns();
    // Every value as stored at OK, the record prepared in Settings.
    std::vector<std::pair<std::string, std::string>> collectValues();
    std::vector<RingPattern> patternsBottomUp() const;
    void speak(const std::string& text);
    void closeLine();

    std::vector<Bound> bound_;
    QWidget* layoutOf_ = nullptr;
    std::string loadedFView_;
    std::string loadedFViewProgram_;
    bool fviewTested_ = false;
    std::vector<std::string> mailboxGuids_;
    std::vector<std::string> loadedPatternBytes_;
    bool shown_ = false;
    std::string runAsUserName_;
    std::unique_ptr<CPlayAudio> player_;
    // The announcement presets ("AP_Ring", "AP_SayOnCall") as edited, stored at OK.
    std::vector<std::pair<std::string, std::string>> presets_;
    void editAnnouncement(const std::string& value, const std::string& caption,
                          const std::string& sample);
};
