#pragma once

// The window that reads a mailbox's messages, or the user's e-mail, to a caller over the phone:
// one list of messages, the mailbox's message keys, and a flow driven by five single-shot timers
// and the ends of what the line player says or plays.

#include "foundation/core/inifile.h"
#include "mailbox/hooks.h"
#include "mailbox/mailoxserver.h"
#include "mailbox/messengerseams.h"
#include "platform/clock.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QTreeWidget;
class QWidget;
struct RXCALL;

class TRemoteMessageForm final : public RemoteMessagesView {
public:
    TRemoteMessageForm();
    ~TRemoteMessageForm() override;

    void Setup(const RemoteMessagesSetup& setup) override;
    QWidget* Widget() override;
    void Start() override;
    void ToneReceived(char tone) override;
    void Finish(bool report) override;
    std::string SummaryText() const override;

    // A hung player keeps the call no longer than this many 60 s waits in a row.
    static constexpr int kMaxCloseExtensions = 20;

    // The timers, by the names the window's flow uses.
    platform::Timer MessageHeaderStartTimer;
    platform::Timer StartMessagePlayTimer;
    platform::Timer PlayMenuTimer;
    platform::Timer CloseTimer;
    platform::Timer ProgressTimer;
    // Runs while disconnects are ignored, so a caller who hangs up is not kept on the line.
    platform::Timer LineWatchTimer;

    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTreeWidget* ListView1 = nullptr;

    // For tests and the window's own view.
    int Index() const { return index_; }
    int ItemCount() const { return int(items_.size()); }
    double ReadingPosition() const { return position_; }
    bool Finished() const { return finished_; }

private:
    enum class Ending { None, Plain, Header, WaveDone };
    struct Item {
        std::uint64_t handle = 0; // voice: the record's node
        long mailIndex = -1;      // e-mail: the index in the reader's list
    };

    void ResetAllTimers();
    void Say(const std::string& text, int step, Ending ending = Ending::Plain);
    bool PlayWaveFile(const std::string& file, int step);
    void SayFrom(const std::string& text, double position);
    void PlayHeader();
    void PlayMenu();
    bool EmailMenu(char digit);
    bool LoadEmail(long field, const std::string& text);
    void AddAction(const std::string& text);
    void Status(const std::string& text);

    void onHeaderTimer();
    void onPlayTimer();
    void onCloseTimer();
    void onProgressTimer();
    void onLineWatch();
    void pastTheEnd();
    void endingDone();
    void stepAfterSay(int step);
    void stepAfterWave(int step);
    void stopPlayers();
    void attachLine(Ending ending);
    void suppress(bool on);
    void setClose(std::int64_t ms);
    static void onLineDone(void* user, int reason);

    RXCALL* recordOf(const Item& item) const;
    RXCALL* current() const;
    void addVoiceItem(RXCALL& record);
    void addMailItem(long index, const MAPIMessage& message);
    void removeItem(int index);
    void selectItem(int index);
    bool emailMode() const { return mailox_ != nullptr; }
    bool searchOption() const;
    std::string mailboxText(int n) const;
    std::string formText(int n);
    std::string systemSound(const std::string& name) const;
    std::string mailDateText(double dateTime) const;

    RemoteMessagesSetup setup_;
    QPointer<QWidget> widget_;
    CINIFile strings_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    void* lineUser_ = nullptr;
    void* pcUser_ = nullptr;

    bool useSpeech_ = true;
    bool started_ = false;
    bool finished_ = false;
    std::vector<Item> items_;
    int index_ = 0;
    std::uint64_t currentHandle_ = 0;
    int pastEnd_ = 0;
    bool headerPending_ = false;
    double position_ = 0;
    std::int64_t lastKey_ = 0;
    int daysBack_ = 0;
    int step_ = 0;
    Ending ending_ = Ending::None;
    std::string folder_;
    std::vector<std::string> summary_;
    std::unique_ptr<IDVMailox> mailox_;
    int closeExtensions_ = 0;
};

// Puts the real window behind MailboxHooks::remoteMessageForm.
void FillRemoteMessageFormHook(MailboxHooks& hooks);
