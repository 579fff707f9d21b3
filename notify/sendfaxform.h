#pragma once

// The fax send window: a small status window that dials the item's recipient through its
// dialer, sends the item's files (a cover page first when one is named) over the fax session,
// polls the session once a second, keeps the item's status up to date and reports every change
// and, when it is freed, the item's final status to its owner.

#include "notify/sendfaxitem.h"
#include "platform/clock.h"

#include <QWidget>

#include <memory>
#include <string>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
namespace platform::fax {
class FaxDialer;
class FaxSession;
} // namespace platform::fax

using SendFaxCallback = void (*)(int code, const std::string& text, void* owner);

class TSendFaxForm : public QWidget {
    Q_OBJECT
public:
    explicit TSendFaxForm(QWidget* parent = nullptr);
    ~TSendFaxForm() override;

    // In: set before Show.
    void* OwnerData = nullptr;
    bool Sending = false;
    bool Succeeded = false;
    bool UserAborted = false;
    bool LogEnabled = false;
    int Port = 0;
    int FaxClass = 0;
    std::string LastStatus;
    std::string Profile;
    std::string LastFaxCopy;
    std::string InitString;
    std::string ResetString;
    SendFaxItemHandle Item;
    SendFaxCallback OnSendEvent = nullptr;
    std::shared_ptr<platform::fax::FaxDialer> Dialer;

    // The window's steps (public for the owner and the tests).
    void Show();
    void Log(const std::string& text);
    void ShowStatus(int code, const std::string& text);
    void SendFaxTimerTimer();
    void PollStatus();
    void CloseButtonClick();
    void SpeedButton1Click();
    platform::fax::FaxSession* Session() { return FaxmanJr1.get(); }
    // The banner with "<name>", "<date-time>" and "<fax number>" filled in.
    static std::string FillBanner(const std::string& banner, const SendFaxItem& item,
                                  const std::string& dateTime);

    QGroupBox* GroupBox1 = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* FaxLabel2 = nullptr;
    QLabel* PagesLabel = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* HelpButton = nullptr;

    platform::Timer SendFaxTimer;
    platform::Timer StatusTimer;
    platform::Timer ShutdownTimer;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FaxmanJr1Message();
    void ShutdownTimerTimer();
    void FreeLater();
    int closeDelay(bool rootKey);

    std::unique_ptr<platform::fax::FaxSession> FaxmanJr1;
    std::string coverFile_; // the cover page made for this send, removed with the window
    bool freeing_ = false;
    int barPage_ = -1; // the page the progress bar shows (pages completed when it began)
};
