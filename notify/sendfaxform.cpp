/*
 * Sends one queued item in a small tool window that frees itself when done. Show arms
 * SendFaxTimer, whose tick fills the session's properties from the item and dials; StatusTimer
 * then polls the session while Sending is true. A finish or failure arms ShutdownTimer, which
 * closes the window, and FreeLater deletes it after the current event. The destructor sends the
 * owner the final outcome. The item is held only through a handle that can run empty, so each step
 * locks it anew and copes with its absence.
 */
#include "notify/sendfaxform.h"

#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "notify/coverpage.h"
#include "notify/faxviewerseam.h"
#include "platform/fax/faxsession.h"
#include "platform/safeformat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using platform::fax::FaxStatus;

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // An empty search text would match at every position and the loop would never end.
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a value that contains its own placeholder
    // isn't expanded again and again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

TSendFaxForm::TSendFaxForm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("SendFaxForm");
    GroupBox1 = new QGroupBox("Status", this);
    GroupBox1->setObjectName("GroupBox1");
    StatusLabel = new QLabel("Not Connected", GroupBox1);
    StatusLabel->setObjectName("StatusLabel");
    QFont bold = StatusLabel->font();
    bold.setBold(true);
    StatusLabel->setFont(bold);
    FaxLabel2 = new QLabel("--", GroupBox1);
    FaxLabel2->setObjectName("FaxLabel2");
    FaxLabel2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PagesLabel = new QLabel("--", GroupBox1);
    PagesLabel->setObjectName("PagesLabel");
    ProgressBar1 = new QProgressBar(GroupBox1);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setToolTip("Percent complete for this page");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->hide();
    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(StatusLabel);
    auto* pages = new QHBoxLayout;
    pages->addWidget(FaxLabel2, 1);
    pages->addWidget(PagesLabel, 1);
    group->addLayout(pages);
    group->addWidget(ProgressBar1);

    SpeedButton1 = formkit::button("SpeedButton1", "View", this);
    SpeedButton1->setToolTip("View this fax");
    // Enabled by Show once the viewer's copy of the fax exists.
    SpeedButton1->setEnabled(false);
    CloseButton = formkit::button("CloseButton", "Close", this);
    HelpButton = formkit::button("HelpButton", "Help", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SpeedButton1);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    buttons->addWidget(HelpButton);
    auto* main = new QVBoxLayout(this);
    main->addWidget(GroupBox1, 1);
    main->addLayout(buttons);
    setMinimumSize(320, 160);

    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelp("Send_Fax"); });

    SendFaxTimer.setInterval(0);
    SendFaxTimer.setOnTimer([this] { SendFaxTimerTimer(); });
    // This timer runs from construction on; Sending decides whether a tick does anything, so
    // starting or ending a send needs no timer call.
    StatusTimer.setOnTimer([this] {
        if (Sending) PollStatus();
    });
    StatusTimer.start(1000);
    ShutdownTimer.setInterval(0);
    ShutdownTimer.setOnTimer([this] { ShutdownTimerTimer(); });
}

// Ends a session still in progress, removes the temporary files and makes the last report.
// OnSendEvent is called from here, so the owner must still be there when the window is freed, or
// must have cleared the pointer.
TSendFaxForm::~TSendFaxForm() {
    SendFaxTimer.stop();
    StatusTimer.stop();
    ShutdownTimer.stop();
    try {
        if (FaxmanJr1) {
            // Removed first, so that cancelling can't call back into a window that is being
            // destroyed.
            FaxmanJr1->OnMessage = nullptr;
            FaxmanJr1->CancelFax();
        }
        FaxmanJr1.reset();
        if (!coverFile_.empty()) ::unlink(coverFile_.c_str());
        if (!LastFaxCopy.empty()) ::unlink(LastFaxCopy.c_str());
        const std::shared_ptr<SendFaxItem> item = Item.lock();
        // An abort overrides whatever status the item had reached, and does so before the report
        // below reads it.
        if (item && UserAborted) {
            item->SetStatus(SendFaxItem::kCancelled);
            item->StatusTextValue = "User abort";
        }
        if (OnSendEvent && item) OnSendEvent(item->Status, item->StatusTextValue, OwnerData);
        else if (OnSendEvent) OnSendEvent(UserAborted ? 6 : Succeeded ? 4 : 5, "", OwnerData);
    } catch (...) {
    }
}

void TSendFaxForm::Log(const std::string& text) {
    if (LogEnabled && OnSendEvent) OnSendEvent(0, text, OwnerData);
}

// Repeated texts are dropped, so the owner hears of changes only and not of every poll.
void TSendFaxForm::ShowStatus(int code, const std::string& text) {
    if (text == LastStatus) return;
    LastStatus = text;
    if (OnSendEvent) OnSendEvent(code, text, OwnerData);
}

// The send starts two seconds after the window appears, and closing it within that time means
// nothing is dialled. Without an item the window is shown but no send is armed.
void TSendFaxForm::Show() {
    const std::shared_ptr<SendFaxItem> item = Item.lock();
    if (item) {
        setWindowTitle(QString::fromStdString("Sending Fax To: " + item->RecipientName + " " +
                                              item->RecipientNumber));
        SendFaxTimer.start(2000);
        // A copy of this window's own for the viewer, removed with the window.
        const std::string file = platform::fax::SplitFaxFiles(item->FaxFileName).empty()
                                     ? std::string()
                                     : platform::fax::SplitFaxFiles(item->FaxFileName).front();
        std::error_code ec;
        if (!file.empty() && fs::exists(file, ec)) {
            std::string pattern = CTFile().AppFolder() + "LastFax-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            const int fd = ::mkstemp(name.data());
            if (fd >= 0) {
                ::close(fd);
                // Stored before the copy is tried, so the destructor removes the file even when
                // copying fails. The View button is enabled only when the copy succeeded.
                LastFaxCopy = name.data();
                fs::copy_file(file, LastFaxCopy, fs::copy_options::overwrite_existing, ec);
                SpeedButton1->setEnabled(!ec);
            }
        }
    }
    show();
}

// "From <name>, <fax number>" with the name "Office" and the number "100" gives "From Office,
// 100". Placeholders may occur more than once, and other text is left alone.
std::string TSendFaxForm::FillBanner(const std::string& banner, const SendFaxItem& item,
                                     const std::string& dateTime) {
    std::string out = banner;
    replaceAll(out, "<name>", item.FromName);
    replaceAll(out, "<date-time>", dateTime);
    replaceAll(out, "<fax number>", item.FromFaxNumber);
    return out;
}

// The delay before the window closes itself, in milliseconds. The default is 2000 with rootKey and
// 4000 without; a setting of 0 or less becomes 1, so the timer still fires.
int TSendFaxForm::closeDelay(bool rootKey) {
    CRegSetup settings;
    settings.SetProfile(rootKey ? std::string() : Profile);
    const int ms = settings.ReadInt("TXFaxCloseDelay", rootKey ? "2000" : "4000");
    return ms > 0 ? ms : 1;
}

// Sets up the session and dials. Sending is set at the start, so a second tick can't start a
// second session, and every failure on the way ends in the catch below.
void TSendFaxForm::SendFaxTimerTimer() {
    SendFaxTimer.stop();
    if (Sending) return;
    Sending = true;
    Succeeded = false;
    UserAborted = false;
    try {
        FaxLabel2->setText("Pages to send:");
        FaxmanJr1 = NewFaxSession();
        FaxmanJr1->OnMessage = [this](const std::string&, bool) { FaxmanJr1Message(); };
        FaxmanJr1->SetDialer(Dialer);
        auto& p = FaxmanJr1->Props;
        // As in the receive window, a port outside 1 to 99 becomes 1, and the class setting maps 1
        // to 2, 2 to 3 and the rest to 1.
        if (Port < 1 || Port > 99) Port = 1;
        p.Port = Port;
        p.Class = FaxClass == 1 ? 2 : FaxClass == 2 ? 3 : 1;
        if (!InitString.empty()) p.DeviceInit = InitString;
        if (!ResetString.empty()) p.DeviceReset = ResetString;
        ShowStatus(0, platform::safeFormat("Sending faxes on port %d", Port));

        const std::shared_ptr<SendFaxItem> item = Item.lock();
        // Thrown so that a vanished item takes the same way out as any other failed start: Sending
        // is cleared and the window closes after its delay.
        if (!item) throw std::runtime_error("the item is gone");
        p.FaxFiles = item->FaxFileName;
        p.FaxName = item->RecipientName;
        p.FaxNumber = item->RecipientNumber;
        p.FaxCompany = item->RecipientCompany;
        const std::string now =
            platform::clock().localDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString();
        p.FaxBanner = FillBanner(item->Banner, *item, now);
        p.UserName = item->FromName;
        p.FaxComments = item->Comments;
        p.FaxResolution = item->HiResolution ? 1 : 0;
        p.FaxSubject = item->Subject;
        p.UserFaxNumber = item->FromFaxNumber;
        p.UserVoiceNumber = item->FromVoiceNumber;
        p.UserCompany = item->FromCompany;
        // A cover page that can't be made doesn't stop the fax: FaxCoverPage is left unset, the
        // reason is logged when MakeCoverPage gives one, and the files are sent without it.
        if (!item->CoverPage.empty()) {
            std::string pattern = QDir::tempPath().toStdString() + "/dovrin-cover-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            const int fd = ::mkstemp(name.data());
            if (fd >= 0) {
                ::close(fd);
                // Stored before the page is drawn, so the destructor also removes a file left by a
                // failed attempt.
                coverFile_ = name.data();
                std::string error;
                const std::string date =
                    platform::clock().localDateTime().toString("yyyy-MM-dd").toStdString();
                if (MakeCoverPage(item->CoverPage, *item, date, coverFile_, error))
                    p.FaxCoverPage = coverFile_;
                else
                    Log("Cover page: " + error);
            }
        }
        Log("Fax Files: " + item->FaxFileName);
        Log("Fax Cover Page: " + item->CoverPage);
        Log("Init String: " + InitString);
        item->SetStatus(SendFaxItem::kWaiting);
        StatusLabel->setText("Not Connected");
        ProgressBar1->hide();
        ProgressBar1->setValue(0);
        // No count of completed pages equals -1, so the first poll that gets that far resets the
        // bar and takes up page 0.
        barPage_ = -1;
        PagesLabel->setText("");
        ShowStatus(0, platform::safeFormat("Dialing %s", item->RecipientNumber));
        FaxmanJr1->SendFax();
    } catch (...) {
        Log("\t!E SendFax()");
        // A send that never started ends here instead of being polled for ever.
        Sending = false;
        if (const auto item = Item.lock()) item->SetStatus(SendFaxItem::kFailed);
        ShutdownTimer.start(closeDelay(false));
    }
}

// Handles three cases: the session has finished, it has an error but is still running, or it is
// making progress. The text put on the label is then copied to the item and, if it changed,
// reported to the owner.
void TSendFaxForm::PollStatus() {
    try {
        if (!FaxmanJr1) return;
        const FaxStatus st = FaxmanJr1->Status();
        std::shared_ptr<SendFaxItem> item = Item.lock();
        if (st.CurrentStatus == platform::fax::kFaxFinished) {
            // Cleared first, which ends the polling and keeps the later close from counting as an
            // abort.
            Sending = false;
            FaxLabel2->setText("");
            PagesLabel->setText("");
            if (st.ErrorCode == 0) {
                if (item) {
                    Succeeded = true;
                    // An engine failure noted by an earlier poll stays on the item even if the
                    // session then finishes without an error code.
                    if (item->Status != SendFaxItem::kFailedEngine) item->SetStatus(SendFaxItem::kSent);
                    StatusLabel->setText(QString::fromStdString(
                        platform::safeFormat("Sent %d %s successfully", st.Pages,
                                             std::string(st.Pages == 1 ? "Page" : "Pages"))));
                }
            } else if (item) {
                Succeeded = false;
                // A failed call is kept apart from other errors, so the owner can tell the two by
                // the item's status.
                item->SetStatus(st.ErrorCode == platform::fax::kFaxCallFailed
                                    ? SendFaxItem::kFailedEngine
                                    : SendFaxItem::kFailed);
                StatusLabel->setText(QString::fromStdString("Error: " + st.ErrorDesc));
                Log(StatusLabel->text().toStdString());
            }
            ShutdownTimer.start(closeDelay(false));
        } else if (st.ErrorCode != 0) {
            if (item) {
                // A failed call is cancelled, and the window closes once a later poll sees the
                // finish. A bad file arms the close here as well, with the rootKey delay. Other
                // errors are only shown while the session goes on.
                if (st.ErrorCode == platform::fax::kFaxCallFailed) {
                    item->SetStatus(SendFaxItem::kFailedEngine);
                    FaxmanJr1->CancelFax();
                } else if (st.ErrorCode == platform::fax::kFaxBadFile) {
                    item->SetStatus(SendFaxItem::kFailed);
                    ShutdownTimer.start(closeDelay(true));
                    FaxmanJr1->CancelFax();
                }
            }
            StatusLabel->setText(QString::fromStdString("Error: " + st.ErrorDesc));
        } else {
            int percent = -1;
            switch (st.CurrentStatus) {
            case platform::fax::kFaxIdle:
                // Leaves at once, so an idle session changes neither the label nor the item's
                // text.
                return;
            case platform::fax::kFaxLastConfirmed:
                // Set ahead of the finish, so that if the item is gone the destructor can report
                // success even when the finish is never polled.
                Succeeded = true;
                break;
            case 36:
                QApplication::beep();
                break;
            default:
                // Statuses 26 to 35 stand for tenths of the page: 26 gives 10 percent, 30 gives 50
                // and 35 gives 100. For other statuses percent stays -1 and the session's own
                // description is shown.
                if (st.CurrentStatus >= 26 && st.CurrentStatus <= 35)
                    percent = (st.CurrentStatus - 25) * 10;
            }
            // The bar shows how much of the current page went: it only grows while the page
            // is sent and starts again at 0 with the next page.
            if (st.PagesCompleted != barPage_) {
                barPage_ = st.PagesCompleted;
                ProgressBar1->setValue(0);
            }
            if (percent >= 0) {
                StatusLabel->setText(QString::fromStdString(
                    platform::safeFormat("Sending Page %d", st.PagesCompleted + 1)));
                ProgressBar1->show();
                // Taking the larger value keeps the bar from moving back: after 50, a status worth
                // 30 leaves it at 50.
                ProgressBar1->setValue(std::max(percent, ProgressBar1->value()));
            } else {
                StatusLabel->setText(QString::fromStdString(st.CurrentStatusDesc));
            }
            PagesLabel->setText(QString::number(st.Pages));
        }
        item = Item.lock(); // a row deleted meanwhile
        if (item) {
            item->StatusTextValue = StatusLabel->text().toStdString();
            ShowStatus(0, item->StatusTextValue);
        }
    } catch (...) {
        Log("\t!E ProcessSending");
    }
}

// Passes the session's text to the owner between two polls. The label and the item are left for
// PollStatus to update.
void TSendFaxForm::FaxmanJr1Message() {
    try {
        if (FaxmanJr1) ShowStatus(0, FaxmanJr1->Status().CurrentStatusDesc);
    } catch (...) {
    }
}

// Stopping the timer cancels a send that hasn't begun. For a running one this marks the abort and
// cancels; close() then leads to closeEvent, which does the rest.
void TSendFaxForm::CloseButtonClick() {
    SendFaxTimer.stop();
    if (Sending) {
        UserAborted = true;
        if (FaxmanJr1) FaxmanJr1->CancelFax();
    }
    close();
}

// A close during a send is refused and the window only hidden, so that the cancelled session has
// time to end. Polling is already stopped, so ShutdownTimer alone carries the window on, six
// seconds later. Outside a send the close is accepted and the window frees itself.
void TSendFaxForm::closeEvent(QCloseEvent* event) {
    SendFaxTimer.stop();
    StatusTimer.stop();
    try {
        if (Sending) {
            // Whichever way the window is closed during a send, it is the user's abort.
            UserAborted = true;
            ShutdownTimer.start(6000);
            if (FaxmanJr1) FaxmanJr1->CancelFax();
            StatusLabel->setText("Shutting down");
            event->ignore();
            hide();
            return;
        }
    } catch (...) {
    }
    event->accept();
    hide();
    FreeLater();
}

void TSendFaxForm::ShutdownTimerTimer() {
    ShutdownTimer.stop();
    // Must come before close(), or closeEvent would see a send still running, refuse again and
    // start another six seconds.
    Sending = false;
    close();
    if (!freeing_) FreeLater(); // a hidden window gets no close event
}

// Deletes the window from a posted call, because closeEvent and the timer handler are still
// running on this object when they ask for it. The flag keeps a second request from posting
// another delete.
void TSendFaxForm::FreeLater() {
    if (freeing_) return;
    freeing_ = true;
    // Becomes null if the window is destroyed by other means before the posted call runs, and
    // deleting null does nothing.
    QPointer<TSendFaxForm> self(this);
    platform::clock().post([self] { delete self.data(); });
}

// Opens the private copy made by Show, not the item's own file. Paths longer than 259 bytes are
// skipped.
void TSendFaxForm::SpeedButton1Click() {
    for (const std::string& part : platform::fax::SplitFaxFiles(LastFaxCopy)) {
        if (part.size() > 259) continue;
        CShell().ViewFax(Profile, part);
    }
}
