/*
 * Takes mail jobs from a shared queue and sends them one at a time by MAPI, SMTP or both, from a
 * window driven by timers. LoadMailQueue turns jobs into items, MainTimerTimer picks one as
 * current_ and prepares its attachment, then SendMailTimer, or RASStartTimer when a dial-up
 * connection is named, leads to SendCurrentMail. SMTP runs on a worker thread and posts its
 * outcome back, and attemptDone then retries or hands the mail to FinishMail, which deletes the
 * job, reports the result and frees current_. While current_ is set, MainTimerTimer picks no other
 * mail. Shutdown by countdown, time-out, abort or window close meets in FormClose, which does its
 * work once.
 */
#include "sendmail/dvsendmailform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/secretstore.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "notify/mailjob.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "sendmail/nextaddress.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The first three are timer intervals in milliseconds: 4 seconds between queue polls, 15 minutes
// for the time-out and 10 seconds for the closing countdown. kRetrySeconds is in seconds, because
// it is added to unixTime() for Due and multiplied by 1000 where it sets a timer.
constexpr std::int64_t kMainInterval = 4000;
constexpr std::int64_t kTimeout = 900000;
constexpr std::int64_t kCloseDelay = 10000;
constexpr std::int64_t kRetrySeconds = 30;

constexpr const char* kMailStringsKey =
    "Software\\Pellix\\Dovrin\\Settings\\Default\\Strings\\Mail";

// Guards g_hooks, which is read and replaced as a whole.
std::mutex g_hooksMutex;
SendMailHooks g_hooks;

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks for the dot in the file name alone, so a dot in a folder name does not count:
// "rec.old/call" has no extension, while "rec.old/call.WAV" matches "wav" because case is ignored.
bool hasExtension(const std::string& path, const char* ext) {
    const std::string name = fileNameOf(path);
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && CTString::EqualsNoCase(name.substr(dot + 1), ext);
}

// The name with its extension changed (or "." and the extension added when it has none).
std::string withExtension(const std::string& name, const std::string& ext) {
    // Expects a bare file name, as PrepareMp3Attachment passes: "call.wav" with "mp3" gives
    // "call.mp3", and "a.b.wav" gives "a.b.mp3". In a full path, the last dot could belong to a
    // folder.
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + ext;
}

// Reads the leading decimal digits and ignores what follows: "25x" gives 25, while empty or
// non-numeric text gives 0. Missing job fields therefore become 0, which for Authenticate means
// off.
int number(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

} // namespace

// Hands out a copy made under the lock. Callers run the hooks from their copy after the lock is
// released, so a slow hook does not hold up SetSendMailHooks, and a hook may itself replace the
// hooks without deadlock.
SendMailHooks GetSendMailHooks() {
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

void SetSendMailHooks(const SendMailHooks& hooks) {
    std::lock_guard lock(g_hooksMutex);
    g_hooks = hooks;
}

// One SMTP attempt on its worker thread. The window may go while it runs: the outcome then
// settles the job from the window's destructor, so a sent mail is never sent again.
struct TDVSendMailForm::SmtpRun {
    // The worker writes sent and error first and sets done last, so a thread that sees done as
    // true also sees the finished values of the other two.
    std::atomic<bool> done{false};
    bool sent = false;
    std::string error;
    bool handled = false; // the window took the outcome
    // The job number, window handle and ID are copied from the item, so the destructor can settle
    // the job when current_ has already been cleared.
    int jobNumber = 0;
    std::string hwnd;
    int id = 0;
};

TDVSendMailForm::TDVSendMailForm(QWidget* parent, std::string instance)
    : QWidget(parent), instance_(std::move(instance)) {
    // The instance name is what MarkTaken writes on a job and what LoadMailQueue compares with, so
    // two senders need different names. A caller that gives none gets a fresh UUID.
    if (instance_.empty())
        instance_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    setObjectName("DVSendMailForm");
    setWindowTitle("Dovrin Send Mail");
    setMinimumSize(560, 480);

    auto* layout = new QVBoxLayout(this);
    GroupBox1 = new QGroupBox("Email Information", this);
    GroupBox1->setObjectName("GroupBox1");
    auto* info = new QFormLayout(GroupBox1);
    auto field = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setReadOnly(true);
        return e;
    };
    ToEdit = field("ToEdit");
    SubjectEdit = field("SubjectEdit");
    AttachmentEdit = field("AttachmentEdit");
    BodyMemo = new QPlainTextEdit(this);
    BodyMemo->setObjectName("BodyMemo");
    BodyMemo->setReadOnly(true);
    BodyMemo->setMaximumHeight(80);
    info->addRow("To:", ToEdit);
    info->addRow("Subject:", SubjectEdit);
    info->addRow("Body:", BodyMemo);
    info->addRow("Attachment:", AttachmentEdit);
    layout->addWidget(GroupBox1);

    auto* listLabel = new QLabel("E-Mails To Send", this);
    layout->addWidget(listLabel);
    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({"", "To", "Subject", "Attachment", "Status"});
    layout->addWidget(ListView1, 1);

    layout->addWidget(new QLabel("Status", this));
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName("Memo2");
    Memo2->setReadOnly(true);
    // Mouse presses in a text edit arrive at its viewport, not at the edit itself, so the filter
    // has to sit there for Memo2Click to be reached.
    Memo2->viewport()->installEventFilter(this);
    layout->addWidget(Memo2, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    AbortButton = new QPushButton("Abort", this);
    AbortButton->setObjectName("AbortButton");
    AbortButton->setAutoDefault(false);
    buttons->addWidget(AbortButton);
    layout->addLayout(buttons);
    connect(AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });

    // The timers are connected here but none is started; FormShow starts the cycle when the window
    // is first shown.
    MainTimer.setOnTimer([this] { MainTimerTimer(); });
    SendMailTimer.setOnTimer([this] { SendMailTimerTimer(); });
    RASStartTimer.setOnTimer([this] { RASStartTimerTimer(); });
    CloseTimer.setOnTimer([this] { CloseTimerTimer(); });
    TimeoutTimer.setOnTimer([this] { TimeoutTimerTimer(); });
}

TDVSendMailForm::~TDVSendMailForm() {
    alive_.reset(); // queued outcomes are settled here, not by the posted calls
    MainTimer.stop();
    SendMailTimer.stop();
    RASStartTimer.stop();
    CloseTimer.stop();
    TimeoutTimer.stop();
    // Waits for a running attempt to end, so the fields of smtp_ are final when they are read
    // below. The timers are stopped first and alive_ is already gone, so calls posted by the
    // worker find it expired and leave the window alone.
    smtpThread_.join();
    if (smtp_) {
        // An attempt that ended after its window went: a sent mail is final.
        if (!smtp_->handled && smtp_->sent) {
            mailqueue::DeleteJob(smtp_->jobNumber);
            if (smtp_->hwnd != "0" && !smtp_->hwnd.empty()) {
                auto report = GetSendMailHooks().reportResult;
                report
                    ? report(smtp_->hwnd, smtp_->id, true, "Mail sent successfully")
                    : ReportMailResultOnBus(smtp_->hwnd, smtp_->id, true, "Mail sent successfully");
            }
        }
    }
    if (!closed_) FormClose();
}

std::string TDVSendMailForm::MailFolder() const {
    return mailFolder_ ? mailFolder_->path().toStdString() : std::string();
}

// Makes the temporary folder on first use and returns the same one until RemoveTempFile drops it.
// On failure it returns an empty string and keeps no half-made object, so the next call tries
// again; callers have to test for empty.
std::string TDVSendMailForm::ensureMailFolder() {
    if (!mailFolder_) {
        mailFolder_ = std::make_unique<QTemporaryDir>(
            QString::fromStdString(CTFile::TempFolder() + "dvsendmail-XXXXXX"));
        if (!mailFolder_->isValid()) {
            mailFolder_.reset();
            return {};
        }
    }
    return mailFolder_->path().toStdString();
}

void TDVSendMailForm::AddStatus(const std::string& line) {
    Memo2->appendPlainText(QString::fromStdString(line));
}

// Lets the user's registry settings replace a built-in text. PrepareMp3Attachment uses the result
// as a format, so a replacement has to take the same arguments in the same order: length and size
// limit for "Mail10", length alone for "Mail11".
std::string TDVSendMailForm::mailText(const char* value, const char* defaultText) {
    CRegistry reg(HKEY_CURRENT_USER);
    reg.SetBasePath(kMailStringsKey);
    return reg.ReadStringDefault(value, defaultText);
}

// --- The queue ---------------------------------------------------------------------------

int TDVSendMailForm::LoadMailQueue() {
    // Counts the jobs added by this call. Callers use it to tell whether there is new work, and
    // the heading in the status lines is written once, before the first of them.
    int read = 0;
    // A job's password is a reference into the secret store, or scrambled.
    auto revealed = [this](const std::string& stored, const char* what) {
        std::string why;
        std::string password = secrets::Reveal(stored, &why);
        if (!why.empty()) AddStatus(std::string("The ") + what + " cannot be read: " + why);
        return password;
    };
    for (const int jobNumber : mailqueue::JobNumbers()) {
        // Finished items stay in items_, so a job number that was handled in this session is not
        // loaded a second time.
        bool known = false;
        for (const auto& item : items_)
            if (item->JobNumber == jobNumber) known = true;
        if (known) continue;
        MailJobRecord job;
        if (!mailqueue::ReadJob(jobNumber, job) || job.Taken == instance_) continue;
        // Untaken, or left by an instance that no longer runs: ours now.
        if (!mailqueue::MarkTaken(job.Number, instance_)) continue;
        if (read == 0) {
            AddStatus("");
            AddStatus("**** Adding EMail(s) to list ****");
        }
        auto item = std::make_unique<CSendMailItem>();
        item->JobNumber = job.Number;
        item->SendType = number(job.SendType);
        item->MP3Ext = job.MP3Ext;
        item->Authenticate = number(job.Authenticate) != 0;
        item->MaxTry = number(job.MaxTry);
        item->MaxSize = number(job.MaxSize);
        item->BitRate = number(job.BitRate);
        item->Port = std::to_string(number(job.Port));
        item->Subject = job.Subject;
        item->Body = job.Body;
        item->To = job.To;
        item->From = job.From;
        item->Password = revealed(job.Password, "password");
        item->Server = job.Server;
        item->UserName = job.UserName;
        item->MakeMP3 = number(job.MakeMP3);
        item->Attachment = job.Attachment;
        item->ID = number(job.ID);
        item->RASConnectionName = job.RASConnectionName;
        item->RASUserName = job.RASUserName;
        item->RASPassword = revealed(job.RASPassword, "dial-up password");
        item->HWND = job.HWND;
        // Due is the present second and PickNextMail wants an earlier one, so a mail loaded at
        // 1000 can be picked from 1001 on, in practice at the next tick of the main timer.
        item->Due = platform::clock().unixTime();
        // The row is appended together with its item, because UpdateQueueView finds the row of
        // items_[i] by the index i. Removing or sorting rows would show states against the wrong
        // mail.
        auto* row = new QTreeWidgetItem(ListView1);
        row->setText(1, QString::fromStdString(item->To).replace("\r\n", "; "));
        row->setText(2, QString::fromStdString(item->Subject));
        row->setText(3, QString::fromStdString(fileNameOf(item->Attachment)));
        items_.push_back(std::move(item));
        // New work cancels a closing countdown that may be running.
        CloseTimer.stop();
        ++read;
    }
    return read;
}

// Makes the first waiting item in list order current, not the one that is due longest. The
// comparison is strict, and dueNow widens it by one second for the redial timer: with Due at 1030
// and the clock at 1030, a plain call finds nothing, while dueNow compares 1030 with 1031 and
// takes it.
CSendMailItem* TDVSendMailForm::PickNextMail(bool dueNow) {
    const std::int64_t now = platform::clock().unixTime() + (dueNow ? 1 : 0);
    for (const auto& item : items_) {
        if (item->State == 0 && item->Due != 0 && item->Due < now) {
            // The items are held by unique_ptr, so this pointer stays valid when LoadMailQueue
            // later makes the vector grow.
            current_ = item.get();
            current_->Busy = true;
            ShowCurrentMail();
            BodyMemo->setPlainText(QString::fromStdString("\n" + current_->Body));
            return current_;
        }
    }
    return nullptr;
}

void TDVSendMailForm::ShowCurrentMail() {
    if (!current_) return;
    ToEdit->setText(QString::fromStdString(current_->To).replace("\r\n", "; "));
    SubjectEdit->setText(QString::fromStdString(current_->Subject));
    BodyMemo->setPlainText(QString::fromStdString(current_->Body));
    AttachmentEdit->setText(QString::fromStdString(current_->Attachment));
}

void TDVSendMailForm::UpdateQueueView() {
    static const char* const kStates[] = {"Pending", "Sending", "Sent", "Failed"};
    for (std::size_t i = 0; i < items_.size(); ++i) {
        QTreeWidgetItem* row = ListView1->topLevelItem(static_cast<int>(i));
        if (!row) continue;
        const CSendMailItem& item = *items_[i];
        // Clamping keeps an unexpected State from reading outside the four names.
        row->setText(0, kStates[std::clamp(item.State, 0, 3)]);
        row->setText(3, QString::fromStdString(fileNameOf(item.Attachment)));
        row->setText(4, QString::fromStdString(item.Result));
    }
}

bool TDVSendMailForm::AllMailDone() const {
    // An empty list counts as not done, so MainTimerTimer goes on polling when the window started
    // without mail.
    if (items_.empty()) return false;
    for (const auto& item : items_)
        if (!item->Finished) return false;
    return true;
}

// --- The cycle ---------------------------------------------------------------------------

void TDVSendMailForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event whenever the window is shown again, for example after being hidden.
    // The cycle must start once, or the queue greeting and the timers would be repeated.
    if (shownOnce_) return;
    shownOnce_ = true;
    move(0, 0);
    FormShow();
}

void TDVSendMailForm::FormShow() {
    if (LoadMailQueue() > 0) {
        TimeoutTimer.start(kTimeout);
    } else {
        AddStatus("No Emails to send");
        AddStatus("Shutting down in 10 seconds. Click here to abort closing");
        CloseTimer.start(kCloseDelay);
    }
    // The poll also runs while the window counts down with an empty queue, so a job that arrives
    // within those 10 seconds is loaded and stops the countdown.
    MainTimer.start(kMainInterval);
}

void TDVSendMailForm::MainTimerTimer() {
    if (closing_ || AllMailDone()) return;
    LoadMailQueue();
    // The queue is read even while a mail is under way, so new jobs show up in the list, but the
    // next one is not picked until FinishMail or a failed dial has cleared current_.
    if (current_) return;
    CSendMailItem* item = PickNextMail();
    if (!item) return;
    CloseTimer.stop();
    // The time-out starts afresh with each mail picked here, so it measures the time since the
    // last pick and not the life of the window.
    TimeoutTimer.start(kTimeout);
    item->State = 1;
    UpdateQueueView();
    AddStatus("Setting up to send to: " + item->To);
    if (item->SendType & 1) {
        AddStatus("Host   = " + item->Server);
        AddStatus("Port   = " + item->Port);
        AddStatus("UserID = " + item->UserName);
    }
    if (item->SendType & 2)
        AddStatus((item->SendType & 4) ? "Will use extended MAPI" : "Will use simple MAPI");
    AddStatus("");
    // A wave file is converted when the job asks for MP3 and gives a size limit above zero;
    // otherwise the attachment goes out as it is.
    if (hasExtension(item->Attachment, "wav") && item->MakeMP3 > 0 && item->MaxSize > 0) {
        const std::weak_ptr<int> alive = alive_;
        const std::string attachment =
            PrepareMp3Attachment(item->Attachment, item->MaxSize, item->MP3Ext, item->BitRate);
        // The MP3 maker is a hook that may let events run, so by now the window may be destroyed,
        // closing, or done with this mail. The alive test has to come first, because the other two
        // read members.
        if (alive.expired() || closing_ || current_ != item) return;
        // The result is empty when no MP3 was made or it is too big. The mail is still sent,
        // without the recording, and the note added to the body tells the recipient why.
        item->Attachment = attachment;
        item->Body += " " + MP3Note;
    }
    if (!item->RASConnectionName.empty()) {
        AddStatus("Will dial up to the Internet in a moment");
        RASStartTimer.setEnabled(false);
        RASStartTimer.start(10000);
    } else {
        SendMailTimer.setEnabled(false);
        SendMailTimer.start(1000);
    }
}

void TDVSendMailForm::SendMailTimerTimer() {
    // The timer is stopped first, so one start leads to one attempt; a further try needs
    // attemptDone or the dial-up path to start it again.
    SendMailTimer.stop();
    if (!current_) return;
    ++current_->Attempts;
    const RasOps ras = GetSendMailHooks().ras;
    if (current_->RASConnectionName.empty() || (ras.isConnected && ras.isConnected()))
        SendCurrentMail();
    else
        RASStartTimer.start(1000);
}

void TDVSendMailForm::SendCurrentMail() {
    CSendMailItem* item = current_;
    // smtp_ and smtpThread_ hold a single run, so no new attempt begins until the earlier one has
    // set done.
    if (!item || (smtp_ && !smtp_->done)) return;
    ShowCurrentMail();
    AddStatus(platform::safeFormat("Sending mail attempt %d", item->Attempts) + LastFailure);
    // SendType is a set of bits: 1 for SMTP, 2 for MAPI, and 4 to choose extended MAPI when 2 is
    // set. So 3 uses both ways, 7 both with extended MAPI, and 4 alone names no way. That ends the
    // mail at once, since another try would meet the same value.
    if ((item->SendType & 3) == 0) {
        const std::string reason = platform::safeFormat(
            "SendType %d names no way of sending (1 SMTP, 2 MAPI, 3 both)", item->SendType);
        AddStatus("EMail: " + reason);
        item->State = 3;
        item->Result = reason;
        FinishMail(false, reason);
        return;
    }
    mapiSent_ = false;
    if (item->SendType & 2) {
        AddStatus("Sending MAPI mail");
        // The copy lives in the mail's own folder and goes with it.
        if (!item->Attachment.empty() &&
            QFileInfo::exists(QString::fromStdString(item->Attachment))) {
            const std::string folder = ensureMailFolder();
            const std::string source = item->Attachment;
            std::string name = fileNameOf(source);
            // On a retry the attachment is already the prefixed copy. "call.mp3" becomes
            // "MAPI-call.mp3" on the first try and keeps that name on the second, where copy
            // equals source and nothing is copied.
            if (name.rfind("MAPI-", 0) != 0) name = "MAPI-" + name;
            const std::string copy = folder.empty() ? std::string() : folder + "/" + name;
            if (!copy.empty() && copy != source) {
                // QFile::copy does not overwrite, so an earlier copy has to go first. The test
                // that copy differs from source keeps this from deleting the very file to be sent.
                // If copying fails, the attachment stays the source file.
                QFile::remove(QString::fromStdString(copy));
                if (QFile::copy(QString::fromStdString(source), QString::fromStdString(copy)))
                    item->Attachment = copy;
            }
        }
        const auto sendMapi = GetSendMailHooks().sendMapi;
        ErrorText.clear();
        if (sendMapi)
            mapiSent_ = sendMapi(*item, (item->SendType & 4) != 0, ErrorText);
        else
            ErrorText = "MAPI sending is not available on this system";
        AddStatus(mapiSent_ ? "MAPI mail sent successfully or is in your outbox."
                            : "MAPI mail failed reason: " + ErrorText);
    }
    // Without SMTP the MAPI result decides the attempt now. With both, it waits in mapiSent_ until
    // smtpDone combines the two.
    if (!(item->SendType & 1)) {
        attemptDone(mapiSent_, ErrorText);
        return;
    }

    SmtpMail mail;
    mail.server = item->Server;
    mail.port = number(item->Port);
    mail.authenticate = item->Authenticate;
    mail.userName = item->UserName;
    mail.password = item->Password;
    mail.from = item->From;
    // Both recipient lists collect into the same list, so what is left out of either is shown in
    // the status lines while the mail goes on.
    std::vector<std::string> skipped;
    mail.to = ListAddresses(item->To, &skipped);
    mail.bcc = ListAddresses(item->Bcc, &skipped);
    mail.replyTo = ListAddresses(item->From, nullptr);
    for (const auto& line : skipped)
        AddStatus("EMail: " + line);
    mail.subject = item->Subject;
    mail.body = item->Body;
    mail.attachment = item->Attachment;
    if (const char* ca = std::getenv("DOVRIN_SMTP_CA_FILE")) mail.caFile = ca;
    mail.date = platform::clock().unixTime();

    // The run is shared by the window, the worker and the posted call, so the outcome survives
    // whichever of them goes first. The mail is passed by value, so the worker does not read the
    // item.
    auto run = std::make_shared<SmtpRun>();
    run->jobNumber = item->JobNumber;
    run->hwnd = item->HWND;
    run->id = item->ID;
    smtp_ = run;
    auto sendSmtp = GetSendMailHooks().sendSmtp;
    if (!sendSmtp) sendSmtp = SendSmtpMail;
    const std::weak_ptr<int> alive = alive_;
    platform::Clock* clock = &platform::clock();
    smtpThread_ = platform::WorkerThread([this, run, mail, sendSmtp, alive, clock] {
        auto status = [this, alive, clock](const std::string& text) {
            // Widgets may be touched only on the window's thread, so the worker posts its status
            // lines instead of calling AddStatus. The alive test runs inside the posted call,
            // because the window can go between posting and running.
            clock->post([this, alive, text] {
                if (!alive.expired()) AddStatus("EMail: " + text);
            });
        };
        std::string error;
        const bool sent = sendSmtp(mail, error, status);
        run->sent = sent;
        run->error = error;
        run->done = true;
        clock->post([this, run, alive] {
            // FinishMail marks the run as handled when the mail was ended early, for example by an
            // abort. A late outcome must then not be credited to the mail that is current by now.
            if (alive.expired() || run->handled) return;
            run->handled = true;
            smtpDone(run->sent, run->error);
        });
    });
}

void TDVSendMailForm::smtpDone(bool sent, const std::string& error) {
    if (!current_ || closed_) return;
    if (!sent) ErrorText = error;
    // One way that worked is enough: with SendType 3, a mail that MAPI took and SMTP failed counts
    // as sent and is not retried, which would hand it to MAPI twice.
    attemptDone(sent || mapiSent_, sent ? std::string() : error);
}

void TDVSendMailForm::attemptDone(bool sent, const std::string& reason) {
    CSendMailItem* item = current_;
    if (!item) return;
    if (sent) {
        item->State = 2;
        item->Result = "Mail sent successfully";
        FinishMail(true, "Mail sent successfully");
        return;
    }
    LastFailure = reason;
    AddStatus(platform::safeFormat("EMail: Failed %d time(s) Reason: %s", item->Attempts, reason));
    // Attempts was raised before sending, so without dial-up a MaxTry of 3 retries after attempts
    // 1 and 2 and gives up after the third. A MaxTry of 0 or 1 means a single attempt.
    if (item->Attempts < item->MaxTry) {
        AddStatus(platform::safeFormat("EMail: Will try again in 30 seconds up to %d time(s)",
                                       item->MaxTry));
        AddStatus(" ");
        // current_ is kept through the wait, so the retry comes from this timer and other mails
        // wait behind it. State goes back to 0 so the list shows the mail as pending.
        SendMailTimer.start(kRetrySeconds * 1000);
        item->Busy = false;
        item->State = 0;
        item->Due = platform::clock().unixTime() + kRetrySeconds;
        item->Result = reason;
        UpdateQueueView();
        return;
    }
    const std::string failed =
        platform::safeFormat("Max try of %d reached we failed", item->MaxTry);
    item->Result = reason;
    AddStatus("EMail: " + failed);
    AddStatus("EMail: Done");
    item->State = 3;
    // The main program shows the result's reason with the call: the last failure says why.
    FinishMail(false, reason.empty() ? failed : failed + ": " + reason);
}

// Ends the current mail for good and returns true when no unfinished mail is left. Callers set
// State and Result beforehand, because the list is redrawn from them here.
bool TDVSendMailForm::FinishMail(bool sent, const std::string& reason) {
    if (allDone_) return true;
    AddStatus("**** Done sending this E-mail ****");
    RemoveTempFile();
    CSendMailItem* item = current_;
    if (item) {
        mailqueue::DeleteJob(item->JobNumber); // final: sent, failed or aborted
        // An attempt still under way (the mail was aborted) reports nothing more.
        if (smtp_ && smtp_->jobNumber == item->JobNumber) smtp_->handled = true;
    }
    // This has to come before AllMailDone is asked: it sets Finished, without which the last mail
    // would still count as open and the countdown would not start.
    ReportMailResult(item, sent, reason);
    current_ = nullptr;
    if (!AllMailDone()) {
        AddStatus("**** Setting up to send another ****");
        MainTimer.start(6000);
        UpdateQueueView();
        return false;
    }
    allDone_ = true;
    AddStatus("**** Done sending Email(s) ****");
    AddStatus("Shutting down in 10 seconds. Click here to abort closing");
    CloseTimer.start(kCloseDelay);
    UpdateQueueView();
    return true;
}

void TDVSendMailForm::ReportMailResult(CSendMailItem* item, bool sent, const std::string& reason) {
    if (!item) return;
    // An empty or "0" handle means that there is no window to tell. The item is marked finished in
    // either case, and also when the report fails, so an absent receiver does not hold up the
    // queue.
    if (!item->HWND.empty() && item->HWND != "0") {
        auto report = GetSendMailHooks().reportResult;
        const bool told = report ? report(item->HWND, item->ID, sent, reason)
                                 : ReportMailResultOnBus(item->HWND, item->ID, sent, reason);
        if (!told) AddStatus("The result could not be reported to " + item->HWND);
    }
    item->Busy = false;
    item->Finished = true;
}

void TDVSendMailForm::RemoveTempFile() {
    // Tries again to remove a folder that could not be removed earlier, for instance because a
    // file in it was still open.
    if (!staleFolder_.empty()) {
        if (QDir(QString::fromStdString(staleFolder_)).removeRecursively()) staleFolder_.clear();
    }
    if (!mailFolder_) return;
    const std::string path = mailFolder_->path().toStdString();
    if (mailFolder_->remove()) {
        AddStatus("Removed " + path);
    } else {
        AddStatus("Failed to remove" + path);
        staleFolder_ = path;
    }
    // Turns off the folder object's own removal, so that resetting it does not delete again. A
    // folder that resisted is left to staleFolder_ and the next call.
    mailFolder_->setAutoRemove(false);
    mailFolder_.reset();
}

// --- MP3 ---------------------------------------------------------------------------------

std::string TDVSendMailForm::PrepareMp3Attachment(const std::string& wave, int maxSize,
                                                  const std::string& ext, int bitRate) {
    MP3Attached = false;
    MP3Note.clear();
    // Clears what an earlier mail left, so the folder made next starts empty.
    RemoveTempFile();
    const std::string folder = ensureMailFolder();
    if (folder.empty()) {
        MP3Note = platform::safeFormat("Failed to make .mp3 file, reason: %s",
                                       std::string("no private folder can be made"));
        AddStatus(MP3Note);
        return {};
    }
    // The MP3 goes into the mail's own folder, never beside the user's recording.
    const std::string mp3 =
        folder + "/" + withExtension(fileNameOf(wave), ext.empty() ? "mp3" : ext);
    AddStatus("About to make MP3 from " + wave);
    // Polling pauses while the MP3 maker runs. A maker that throws is caught below, so the timer
    // is started again unless the window is gone or closing.
    MainTimer.stop();
    Mp3Outcome outcome;
    const std::weak_ptr<int> alive = alive_;
    try {
        auto make = GetSendMailHooks().makeMp3;
        outcome = make ? make(wave, mp3, bitRate) : Mp3Outcome{false, false, "no MP3 maker"};
    } catch (...) {
        if (alive.expired()) return {};
        AddStatus("Exception making mp3 file");
        outcome = Mp3Outcome{false, false, "Exception making mp3 file"};
    }
    if (alive.expired() || closing_) return {};
    MainTimer.start(kMainInterval);
    if (outcome.aborted) {
        AddStatus("User aborted make MP3");
        // Stopping the MP3 maker counts as aborting the mail: this ends the current mail and
        // closes the window, and the caller then notices closing_ and goes no further.
        AbortButtonClick();
        return {};
    }
    if (outcome.made) {
        CtWave reader;
        // The length for the note comes from the wave file, the size from the MP3 that would be
        // sent. The limit itself is allowed: with maxSize 1000000, a file of 1000000 bytes is
        // attached and one of 1000001 is not.
        const int length = static_cast<int>(reader.FileSeconds(wave));
        const qint64 size = QFileInfo(QString::fromStdString(mp3)).size();
        if (size > maxSize) {
            MP3Note = platform::safeFormat(
                mailText("Mail10", "A %d second message was taken but it's size is greater then "
                                   "%d bytes, therefore it was not sent."),
                length, maxSize);
            AddStatus("Made MP3 but too big to send");
        } else {
            MP3Note = platform::safeFormat(
                mailText("Mail11", "Message is %d seconds and is attached to this email."), length);
            AddStatus("Made MP3 " + mp3);
            MP3Attached = true;
        }
    } else {
        MP3Note = platform::safeFormat("Failed to make .mp3 file, reason: %s", outcome.reason);
        AddStatus(MP3Note);
    }
    return MP3Attached ? mp3 : std::string();
}

// --- Dial-up -----------------------------------------------------------------------------

void TDVSendMailForm::RASStartTimerTimer() {
    RASStartTimer.stop();
    // After a failed dial current_ is empty, so the mail to redial is picked again here, with
    // dueNow because the timer can fire in the very second the mail falls due.
    if (!current_ && !PickNextMail(true)) {
        CloseTimer.start(kCloseDelay);
        return;
    }
    CSendMailItem* item = current_;
    ++item->Attempts;
    const RasOps ras = GetSendMailHooks().ras;
    const bool connected = ras.isConnected && ras.isConnected();
    if (!connected) {
        if (!ras.dial) {
            // Goes through the same path as a failed dial, so the mail is retried up to MaxTry and
            // then fails with this reason.
            OnRasEvent(true, "Dial-up networking is not available on this system");
            return;
        }
        const std::weak_ptr<int> alive = alive_;
        RasCallbacks callbacks;
        // Dialling reports later, when the window may be gone, hence the alive test. Exceptions
        // stop here so that they do not pass into the code that makes the call.
        callbacks.state = [this, alive](bool error, const std::string& text) {
            if (alive.expired()) return;
            try {
                OnRasEvent(error, text);
            } catch (...) {
            }
        };
        callbacks.connected = [this, alive] {
            if (alive.expired() || !current_) return;
            // Dial attempts were counted in the same field. Starting again from zero gives the
            // mail its full number of sending tries once the line is up.
            current_->Attempts = 0;
            SendMailTimer.start(2000);
        };
        callbacks.hungUp = [] {};
        ras.dial(item->RASConnectionName, item->RASUserName, item->RASPassword, callbacks);
        return;
    }
    const std::string entry = ras.connectedEntry ? ras.connectedEntry() : std::string();
    // A connection that is already up is used when it is the one the mail names. Another one is
    // hung up first, and the timer returns after 15 seconds to dial the right entry.
    if (entry == item->RASConnectionName) {
        SendMailTimer.start(1000);
    } else {
        AddStatus("Hanging up current connection");
        if (ras.hangUp) ras.hangUp();
        RASStartTimer.start(15000);
    }
}

void TDVSendMailForm::OnRasEvent(bool error, const std::string& text) {
    if (!error) {
        AddStatus("Dial-up: " + text);
        if (current_) current_->Result = text;
        return;
    }
    AddStatus("RAS Error: " + text);
    const RasOps ras = GetSendMailHooks().ras;
    CSendMailItem* item = current_;
    if (!item) {
        if (ras.hangUp) ras.hangUp();
        return;
    }
    // Unlike a failed send, a failed dial gives up current_, so MainTimerTimer may take another
    // mail during the 30 seconds. RASStartTimer later picks one that is due.
    if (item->Attempts < item->MaxTry) {
        const std::string line =
            platform::safeFormat("Redialing %s in 30 seconds attempt %d of %d",
                                 item->RASConnectionName, item->Attempts, item->MaxTry);
        AddStatus("Dial-up: " + line);
        item->Result = line;
        LastFailure = text;
        RASStartTimer.start(30000);
        item->Busy = false;
        item->State = 0;
        item->Due = platform::clock().unixTime() + kRetrySeconds;
        current_ = nullptr;
    } else {
        const std::string line =
            platform::safeFormat("Can't connect to network max try of %d exceeded", item->MaxTry);
        AddStatus(line);
        item->Result = line;
        item->State = 3;
        FinishMail(false, line);
    }
    // The line is hung up after an error whether the mail will be redialled or has failed, so the
    // next dial starts from a closed connection.
    if (ras.hangUp) ras.hangUp();
}

// --- Closing -----------------------------------------------------------------------------

void TDVSendMailForm::CloseTimerTimer() {
    CloseTimer.stop();
    // Looks at the queue once more before closing. When a job has arrived, allDone_ is cleared,
    // because FinishMail returns early while it is set, and the main timer picks up the mail.
    if (LoadMailQueue() > 0) {
        allDone_ = false;
        return;
    }
    closeWindow();
}

void TDVSendMailForm::TimeoutTimerTimer() {
    TimeoutTimer.stop();
    // Closes without waiting for the current mail to finish and without deleting its job.
    AddStatus("Time-out: closing");
    closeWindow();
}

void TDVSendMailForm::Memo2Click() {
    if (!CloseTimer.running()) return;
    CloseTimer.stop();
    AddStatus("Stopped");
}

void TDVSendMailForm::AbortButtonClick() {
    // Ending the mail and closing the window can lead back here, so the flag lets the abort run
    // once. The current mail is final and its job is deleted; jobs still waiting are left in the
    // queue.
    if (aborting_) return;
    aborting_ = true;
    if (current_) {
        current_->State = 3;
        current_->Result = "User abort";
        FinishMail(false, "User abort");
    }
    closeWindow();
}

void TDVSendMailForm::WMUser() {
    if (closing_) return;
    LoadMailQueue();
}

void TDVSendMailForm::closeWindow() {
    if (closing_) return;
    // Set before close(), so that closeEvent and code resuming after the MP3 maker see that the
    // window is going. FormClose checks closed_ itself, so the call below does nothing when
    // closeEvent already ran it.
    closing_ = true;
    close();
    if (!closed_) FormClose();
}

void TDVSendMailForm::closeEvent(QCloseEvent* event) {
    closing_ = true;
    if (!closed_) FormClose();
    event->accept();
}

bool TDVSendMailForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo2->viewport() && event->type() == QEvent::MouseButtonPress) Memo2Click();
    // The press is passed on after the countdown is stopped, so selecting text in the status lines
    // still works.
    return QWidget::eventFilter(watched, event);
}

void TDVSendMailForm::FormClose() {
    if (closed_) return;
    // Both flags are set before the other steps, so a second call during the shutdown returns at
    // once and handlers that test them do no more work.
    closed_ = true;
    closing_ = true;
    MainTimer.stop();
    SendMailTimer.stop();
    RASStartTimer.stop();
    CloseTimer.stop();
    TimeoutTimer.stop();
    // The status lines go to the log when its folder is there.
    CTFile file;
    const std::string logs = file.AppFolder() + "LOGS";
    if (QFileInfo(QString::fromStdString(logs)).isDir()) {
        // Opened for appending, so each session adds its lines to the log. Lines added later, such
        // as those from RemoveTempFile below, appear in the window but not in the log.
        if (FILE* f = std::fopen((logs + "/DVSendMail.log").c_str(), "ab")) {
            const std::string text = Memo2->toPlainText().toStdString();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    // Jobs not final stay queued, marked as ours: the next sender takes them over.
    const RasOps ras = GetSendMailHooks().ras;
    if (ras.isConnected && ras.isConnected()) {
        if (ras.detach) ras.detach();
        if (ras.hangUp) ras.hangUp();
    }
    RemoveTempFile();
    current_ = nullptr;
    // Sent last, when timers, connection and temporary folder are dealt with, so a receiver finds
    // the window finished. It is also sent from the destructor when the window was not closed
    // before.
    emit closed();
}
