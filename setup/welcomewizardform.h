#pragma once

// "Setup Wizard": the first run of a profile. It finds a voice modem that passes a small test,
// checks that the PC plays sound, tries the speech engine, asks for the local area codes, and
// once per user offers to copy the data of an older installation. It writes into the main
// window's settings store: named values directly, record fields into the record the window holds
// (the window saves it). The modem search and the copy run as small steps on the clock, so the
// window stays responsive between devices and lines.

#include "foundation/core/filename.h"
#include "platform/clock.h"
#include "telephony/wavedevice.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class CRegSetup;
class CTAPI;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TSAPIX;
namespace platform::tapi {
class LineProvider;
}

class TWelcomeWizardForm : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int64_t kDeviceWaitMs = 3000;
    static constexpr std::int64_t kCopyLineWaitMs = 100;

    explicit TWelcomeWizardForm(QWidget* parent = nullptr);
    ~TWelcomeWizardForm() override;

    CRegSetup* Settings = nullptr; // not owned
    std::string Profile = "Default";
    std::string OldFolder;
    int Page = 0;
    std::unique_ptr<TSAPIX> Speech;
    CFileName FileNames;
    CWaveDevice Devices;
    // The line provider the search asks; null: the process's own.
    platform::tapi::LineProvider* Provider = nullptr;

    void FormShow();
    void ShowPage(int n);
    void SaveSettings();
    // Starts the search; it goes on through the clock, device by device.
    void FindModems(bool showAll);
    bool Searching() const { return finder_ != nullptr; }
    void TestSoundClick();
    void TestSpeechClick();
    bool FindOlderInstall();
    // Starts the copy; it goes on through the clock, a line at a time.
    void CopyOldFiles();
    bool Copying() const { return copyStep_ >= 0; }
    // The number of files the last copy took, counted as it goes.
    int CopiedTotal() const { return copiedTotal_; }
    void DoneClick();

    // Whether a device of this name is tested at all when not showing all devices.
    static bool SkippedDevice(const std::string& name);

    QStackedWidget* Pages = nullptr;
    QLabel* HeadingLabel = nullptr;
    QLabel* OlderInstallLabel = nullptr;
    QLabel* BeforeLabel = nullptr;
    QPushButton* CopyButton = nullptr;
    QPlainTextEdit* CopyMemo = nullptr;
    QPushButton* FindModemsButton = nullptr;
    QRadioButton* CompatibleButton = nullptr;
    QRadioButton* ShowAllButton = nullptr;
    QLabel* StatusLabel = nullptr;
    QComboBox* ModemList = nullptr;
    QPushButton* TestSoundButton = nullptr;
    QComboBox* DeviceList = nullptr;
    QPushButton* TestSpeechButton = nullptr;
    QLineEdit* SpeechEdit = nullptr;
    QPlainTextEdit* SpeechMemo = nullptr;
    QPushButton* DownloadButton = nullptr;
    QLineEdit* AreaCodeEdit = nullptr;
    QCheckBox* TenDigitBox = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* DoneButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void testNextDevice();
    void endSearch();
    void copyNextStep();
    bool askToSave();
    void finishClose();
    void updateNext();

    bool shown_ = false;
    bool closing_ = false;
    bool searched_ = false; // a search ended: the wizard may go on without a modem
    // The search.
    std::unique_ptr<CTAPI> finder_;
    std::vector<std::string> deviceNames_;
    std::size_t nextDevice_ = 0;
    bool showAll_ = false;
    std::vector<std::string> found_;
    // The copy.
    int copyStep_ = -1;
    int copiedTotal_ = 0;
    bool copyFailed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Shows the wizard modally on the store and profile, then frees it. False, with a line in the
// debug log, where nobody can answer it: started by the service, or on the offscreen platform.
bool RunWelcomeWizard(CRegSetup& settings, const std::string& profile, bool startedByService,
                      QWidget* parent);

// Copies the regular files of a folder that match the pattern into the destination folder: no
// link is followed and no file there is replaced. The number copied, and failures counted apart.
struct CopyCount {
    int Copied = 0;
    int Failed = 0;
};
CopyCount CopyNewFiles(const std::string& folder, const std::string& pattern,
                       const std::string& destination);
