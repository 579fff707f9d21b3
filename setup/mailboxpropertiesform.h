#pragma once

// The mailbox properties dialog: every setting of one mailbox on five pages (General with its
// sub-pages, Remote Messaging, Remote Options, Notification, Active Times). It edits copies of
// the mailbox's settings and writes them into the mailbox only when OK is accepted; the
// sub-dialogs it opens change only those copies.

#include "foundation/core/inifile.h"
#include "mailbox/mailboxform.h"
#include "mailbox/remote.h"
#include "mailbox/tags.h"
#include "platform/clock.h"
#include "setup/editors.h"
#include "telephony/audiopreset.h"
#include "telephony/edittags.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TPickTimesFrame;
class TStringsEditorForm;
class TTGreetingFrame;
struct MailboxHooks;

// One choice of what happens after the greeting, read from a numbered string of the table.
struct CPostGreetingOption {
    std::int32_t Id = -1;
    std::int32_t Flag = -1;
    std::string Description;
    std::string Help;
    std::string OText1, OText2, OText3;
    std::string OHint1, OHint2, OHint3;

    // From the record's name=value lines.
    void FromText(const std::string& text);
};

// Tags as the text editor and "Get Sound" list them; the default text is the tags' SampleText.
class MailboxTagList : public CTagList {
public:
    explicit MailboxTagList(CTags& tags) : tags_(tags) {}
    int Count() const override;
    std::string TagName(int index) const override;
    std::string TagDescription(int index) const override;
    std::string DefaultText() const override { return tags_.SampleText; }
    std::string ExpandTags(const std::string& text) override { return tags_.ExpandTags(text); }

private:
    CTags& tags_;
};

// A mailbox's ";"-separated lists (fax files, copies, message sources): blank parts are
// dropped when a list is read.
std::vector<std::string> SplitMailboxList(const std::string& text);
std::string JoinMailboxList(const std::vector<std::string>& parts);

class TMailBoxPropertiesForm : public QDialog, public MailboxPropertiesDialog {
    Q_OBJECT
public:
    static constexpr std::int64_t kUpdateMs = 300;
    static constexpr const char* kSection = "TMailBoxPropertiesForm";

    explicit TMailBoxPropertiesForm(QWidget* parent = nullptr);
    ~TMailBoxPropertiesForm() override;

    // Modal; 1 when OK was accepted (the mailbox then holds the edits).
    int ShowModal() override;

    // "GreetingFlags" of an option id; -1 for an unknown id.
    static std::int32_t OptionFlag(std::int32_t id);
    // String n of the section; a missing one is the table's error text, also logged.
    std::string ReadString(int n);

    // --- Steps
    void LoadFromMailbox();
    void SaveToMailbox(CMailBoxNode& mailbox);
    void ShowOption();
    void UpdateControls();
    void FillPreviewTags(CMailboxTags& tags);
    void ScheduleUpdate();
    void UpdateFormTimerTimer();
    // The option record of the selected row (the first when none is selected); null without
    // any.
    const CPostGreetingOption* SelectedOption() const;
    void OkButtonClick();

    // --- Sub-dialogs and buttons
    void AltSoundButtonClick();
    void AudioNotifyButtonClick();
    void SendMailSetupClick();
    void NetNotifySetupClick();
    void YacSetupClick();
    void SetupLogButtonClick();
    void RemoteNewClick();
    void RemotePropertiesClick();
    void RemoteDeleteClick();
    void FaxAddClick();
    void FaxViewClick();
    void FaxDeleteClick();
    void ImageBrowseClick();
    void ImageEditClick();
    void ImageClearClick();
    void MessageStringsProperties(int row);
    void RemoteHeaderClick(int column);
    // Refills the remote list from Remotes.
    void FillRemoteList();

    // --- What the dialog edits until OK
    CINIFile Strings;
    CRemotes Remotes;
    std::vector<std::string> RemoteGuids;
    std::string LogAndBackupText;
    std::string ImageFile;
    CAudioPreset AltSound;
    CAudioPreset AlertMsg;
    std::string MailObj;
    std::string LANNotifyFile;
    std::string NotifyYac;
    bool SortAscending = true;
    int SortColumn = 1;
    CMailboxTags PreviewTags;
    MailboxTagList PreviewTagList{PreviewTags};
    std::vector<CPostGreetingOption> Options;
    platform::Timer UpdateFormTimer;
    // Caption sample updates run so far (tests).
    int Updates = 0;

    // --- Controls, named as objectName
    QTabWidget* PageControl1 = nullptr;
    QTabWidget* GeneralPages = nullptr;
    QWidget* GeneralTab = nullptr;
    QWidget* GreetingTab = nullptr;
    QWidget* RecordingTab = nullptr;
    QWidget* OptionsTab = nullptr;
    QWidget* SecurityTab = nullptr;
    QWidget* FaxFilesTab = nullptr;
    QWidget* RemoteMessagingTab = nullptr;
    QWidget* RemoteOptionsTab = nullptr;
    QWidget* NotificationTab = nullptr;
    QWidget* ActiveTimesTab = nullptr;
    QTabWidget* MessagingPages = nullptr;

    // General
    QLineEdit* MailBoxNameEdit = nullptr;
    QLineEdit* MailBoxActivateEdit = nullptr;
    QLineEdit* PreviousMailboxEdit = nullptr;
    QCheckBox* GlobalButton = nullptr;
    QLineEdit* CaptionTemplateEdit = nullptr;
    QLabel* CaptionSampleLabel = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* ImageBrowseButton = nullptr;
    QPushButton* ImageEditButton = nullptr;
    QPushButton* ImageClearButton = nullptr;
    // Greeting
    TTGreetingFrame* TTGreetingFrame1 = nullptr;
    QComboBox* WaitSecondsComboBox = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* OptionHelpLabel = nullptr;
    QLabel* OptionLabel = nullptr;
    QLineEdit* OptionEdit = nullptr;
    QCheckBox* OptionButton1 = nullptr;
    QCheckBox* OptionButton2 = nullptr;
    QComboBox* MailBoxesComboBox = nullptr;
    QPushButton* FaxFilesButton = nullptr;
    // Recording Message
    QGroupBox* SilenceDetectionGroup = nullptr;
    QCheckBox* RemoveSilenceButton = nullptr;
    QCheckBox* SolelySilenceDetectionButton = nullptr;
    QComboBox* MaximumRecordTimeComboBox = nullptr;
    QLineEdit* RemoveIfSecondsEdit = nullptr;
    QCheckBox* NoBeepAfterGreetingButton = nullptr;
    QCheckBox* NoBeepAfterRecordingButton = nullptr;
    // Options
    QRadioButton* PostHangupButton = nullptr;
    QRadioButton* PostWaitForCallerInputButton = nullptr;
    QRadioButton* PostGoToMailBoxButton = nullptr;
    QComboBox* PostMailBoxesComboBox = nullptr;
    QCheckBox* AcceptFaxButton = nullptr;
    QCheckBox* HearGreetingButton = nullptr;
    QCheckBox* HearMessageButton = nullptr;
    QCheckBox* LogCallersWithMessageButton = nullptr;
    QCheckBox* DenyTonesButton = nullptr;
    QCheckBox* EchoTonesButton = nullptr;
    QCheckBox* DeferDisconnectsPlayButton = nullptr;
    QLineEdit* ToneDelayEdit = nullptr;
    QPushButton* ToneDelayHelpButton = nullptr;
    QPushButton* AltSoundButton = nullptr;
    QListWidget* CopyToListBox = nullptr;
    QCheckBox* LoggingButton = nullptr;
    QCheckBox* BackupMessagesButton = nullptr;
    QPushButton* SetupLogButton = nullptr;
    // Security
    QGroupBox* UseSecurityGroup = nullptr;
    QRadioButton* UseParentsSecurityButton = nullptr;
    QRadioButton* SpecifyOwnButton = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* VerifyPasswordEdit = nullptr;
    QCheckBox* HideMailBoxButton = nullptr;
    // Fax Files
    QListWidget* FaxOnDemandListView = nullptr;
    QMenu* FaxPopupMenu = nullptr;
    // Remote Messaging
    QLineEdit* MessagePasswordEdit = nullptr;
    QListWidget* RemoteMailBoxList = nullptr;
    QComboBox* CurrentMessageComboBox = nullptr;
    QComboBox* ForwardMessageComboBox = nullptr;
    QComboBox* PreviousMessageComboBox = nullptr;
    QComboBox* NextMessageComboBox = nullptr;
    QComboBox* DeleteMessageComboBox = nullptr;
    QComboBox* RemoveMessageComboBox = nullptr;
    TStringsEditorForm* MessageStringsEditorForm = nullptr;
    QPushButton* StringsDefaultButton = nullptr;
    // Remote Options
    QTreeWidget* RemoteAccessListView = nullptr;
    QMenu* RemotePopupMenu = nullptr;
    // Notification
    QGroupBox* NotifyAbortGroup = nullptr;
    QCheckBox* AbortNoMessageButton = nullptr;
    QCheckBox* AbortNoFaxButton = nullptr;
    QCheckBox* AbortVoiceCallButton = nullptr;
    QRadioButton* PageAlways = nullptr;
    QRadioButton* PageNormal = nullptr;
    TPickTimesFrame* NotifyTimesFrame = nullptr;
    QGroupBox* AlertMessagesGroup = nullptr;
    QComboBox* MsgRepeatComboBox = nullptr;
    QPushButton* AudioNotifyButton = nullptr;
    QGroupBox* EnableNotificationsGroup = nullptr;
    QGroupBox* PagerNotifyGroup = nullptr;
    QLineEdit* PagerNumber = nullptr;
    QRadioButton* NumberToPagerButton = nullptr;
    QRadioButton* NumberToCellPhoneButton = nullptr;
    QLineEdit* PostPageNumber = nullptr;
    QCheckBox* MsgAutoPlayButton = nullptr;
    QPushButton* PagerInfoButton = nullptr;
    QGroupBox* SendMailNotifyGroup = nullptr;
    QPushButton* SendMailSetupButton = nullptr;
    QGroupBox* NetNotifyGroup = nullptr;
    QPushButton* NetNotifySetupButton = nullptr;
    QGroupBox* UseYacNotifyGroup = nullptr;
    QPushButton* YacSetupButton = nullptr;
    // Active Times
    TPickTimesFrame* ActivePickTimesFrame = nullptr;

    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The LAN targets the notification's editor wrote; put in place on OK.
    PendingFiles lanFiles_;
    QWidget* buildGeneralPage();
    QWidget* buildGreetingPage();
    QWidget* buildRecordingPage();
    QWidget* buildOptionsPage();
    QWidget* buildSecurityPage();
    QWidget* buildFaxFilesPage();
    QWidget* buildMessagingPage();
    QWidget* buildRemoteOptionsPage();
    QWidget* buildNotificationPage();
    QWidget* buildActiveTimesPage();
    void connectUpdates();

    void loadGeneral();
    void loadGreeting();
    void loadRecording();
    void loadOptions();
    void loadSecurity();
    void loadMessaging();
    void loadNotification();
    void saveGeneral(CMailBoxNode& mailbox);
    void saveGreeting(CMailBoxNode& mailbox);
    void saveRecording(CMailBoxNode& mailbox);
    void saveOptions(CMailBoxNode& mailbox);
    void saveSecurity(CMailBoxNode& mailbox);
    void saveMessaging(CMailBoxNode& mailbox);
    void saveNotification(CMailBoxNode& mailbox);

    void showImage();
    void setRemoteRow(QTreeWidgetItem* row, CRemote* option);
    CRemote* optionOfRow(QTreeWidgetItem* row) const;
    void sortRemoteList();
    // The mailbox of a combo row (the list's order), or null.
    CMailBoxNode* comboMailbox(QComboBox* box) const;
    void fillMailboxCombo(QComboBox* box, const std::string& wantedGuid);
    void showPage(QWidget* page);
    bool loaded_ = false;
    std::vector<std::string> faxFiles_;
};

// Puts the mailbox properties dialog and the remote-option dialog into the mailboxes' hooks,
// and the LAN target, e-mail, YAC and message backup editors into the setup editors where they
// are empty.
void FillMailboxPropertiesHooks(MailboxHooks& hooks);
