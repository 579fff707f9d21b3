/*
 * Drives the mail sender's window through whole jobs, with fakes in place of SMTP, MAPI, the MP3
 * maker and the result report. A typical test writes a job to the queue, opens the window, moves
 * clock_ forward and compares what the fakes recorded with the mail queue and the memo text. Times
 * in the tests therefore count from the last start() and add up over the advance calls. The bus
 * test uses a private bus, and the last test runs the real MP3 step and measures its output with
 * outside tools.
 */
#include "foundation/core/ctstring.h"
#include "notify/mailjob.h"
#include "platform/automation/automation.h"
#include "platform/registry.h"
#include "sendmail/dvsendmailform.h"
#include "sendmail/mp3step.h"
#include "sendmail/sendmailbus.h"
#include "sendmail/sendmailhooks.h"
#include "tests/support/dovrintest.h"
#include "tests/support/privatebus.h"
#include "tests/support/testwave.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace reg = platform::registry;

namespace {

struct Report {
    std::string bus;
    int id;
    bool sent;
    std::string reason;
};

// Tests steer the fakes through smtpOutcomes, mapiWorks and mp3Size, which have to be set before
// the clock reaches the attempt they are meant for. The other containers fill up over the whole
// test, across several windows, unless the test clears them.
class MailSender : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        SendMailHooks hooks;
        hooks.sendSmtp = [this](const SmtpMail& mail, std::string& error,
                                const std::function<void(const std::string&)>&) {
            // This hook runs on a worker thread while the test body runs on its own, so the record
            // and the outcome list are changed under the mutex.
            std::lock_guard lock(mutex);
            smtpMails.push_back(mail);
            bool ok = true;
            // An attempt uses up one entry, and an empty list means success: {false, false} fails
            // two attempts and would let a third through.
            if (!smtpOutcomes.empty()) {
                ok = smtpOutcomes.front();
                smtpOutcomes.pop_front();
            }
            if (!ok) error = "535 authentication failed";
            return ok;
        };
        hooks.sendMapi = [this](const CSendMailItem& item, bool extended, std::string& error) {
            mapiCalls.push_back({item.Attachment, extended});
            if (!mapiWorks) error = "the mail client refused";
            return mapiWorks;
        };
        hooks.reportResult = [this](const std::string& bus, int id, bool sent,
                                    const std::string& reason) {
            reports.push_back({bus, id, sent, reason});
            return true;
        };
        hooks.makeMp3 = [this](const std::string&, const std::string& mp3, int) {
            mp3Made = mp3;
            // A real file of mp3Size bytes is written, because the window compares the size of the
            // finished MP3 with the job's MaxSize.
            writeFileText(mp3, std::string(static_cast<std::size_t>(mp3Size), 'm'));
            return Mp3Outcome{true, false, ""};
        };
        SetSendMailHooks(hooks);
    }
    void TearDown() override {
        // The window goes first, while the fakes and the members they use through this are still
        // there; an attempt under way ends inside the window's destruction.
        form.reset();
        SetSendMailHooks({});
        reg::closeConnections();
        DovrinTest::TearDown();
    }

    int queue(const std::string& hwnd = "org.pellix.Dovrin.Default", int id = 7,
              const std::string& sendType = "1", const std::string& maxTry = "2") {
        // The two recipients are separated by CR LF to exercise the splitting of the list, and the
        // password is stored scrambled, so a test that sees "secret-pw" in the SMTP mail has
        // proved the way back. The returned Number identifies the job in the queue; the id is what
        // comes back in the report.
        MailJobRecord job;
        job.SendType = sendType;
        job.MaxTry = maxTry;
        job.To = "a@x.org\r\nb@y.org";
        job.From = "dovrin@x.org";
        job.Subject = "Call";
        job.Body = "Body";
        job.Server = "127.0.0.1";
        job.Password = CTString::Scramble("secret-pw");
        job.ID = std::to_string(id);
        job.HWND = hwnd;
        EXPECT_TRUE(mailqueue::WriteJob(job));
        return job.Number;
    }
    TDVSendMailForm& start() {
        // The new window is built before the assignment destroys an old one. A test that opens a
        // second window calls form.reset() first, or two would be alive on the same queue for a
        // moment.
        form = std::make_unique<TDVSendMailForm>();
        form->show();
        return *form;
    }
    std::string memo() const { return form->Memo2->toPlainText().toStdString(); }
    bool memoHas(const std::string& text) const { return memo().find(text) != std::string::npos; }

    std::unique_ptr<TDVSendMailForm> form;
    std::mutex mutex;
    std::vector<SmtpMail> smtpMails;
    std::deque<bool> smtpOutcomes;
    std::vector<std::pair<std::string, bool>> mapiCalls;
    bool mapiWorks = true;
    std::vector<Report> reports;
    std::string mp3Made;
    long mp3Size = 1000;
};

} // namespace

TEST_F(MailSender, SendsReportsAndClosesTenSecondsAfterTheLast) {
    queue();
    start();
    // Loaded in this second: not picked before the next one.
    EXPECT_EQ(form->PickNextMail(), nullptr);
    clock_.advance(1000);
    // Picking a mail does not take it out of the queue: the window is destroyed right after this,
    // and the next one still finds the job and sends it once.
    ASSERT_NE(form->PickNextMail(), nullptr);
    form.reset();
    // A new window takes the job over from the one that went.
    start();
    clock_.advance(5000);
    ASSERT_EQ(smtpMails.size(), 1u);
    EXPECT_EQ(smtpMails[0].to, (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_EQ(smtpMails[0].password, "secret-pw");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bus, "org.pellix.Dovrin.Default");
    EXPECT_EQ(reports[0].id, 7);
    EXPECT_TRUE(reports[0].sent);
    EXPECT_TRUE(mailqueue::ReadJobs().empty());
    EXPECT_TRUE(memoHas("**** Done sending Email(s) ****"));
    EXPECT_FALSE(memoHas("secret-pw"));
    // Still open 14 s after the start and closed by 15.5 s, which fits a ten second delay after a
    // mail sent between 4 and 5 s.
    clock_.advance(9000);
    EXPECT_FALSE(form->Closed());
    clock_.advance(1500);
    EXPECT_TRUE(form->Closed());
}

TEST_F(MailSender, RetriesAfterThirtySecondsThenFails) {
    // queue() asks for at most 2 tries, so these two failures use them up. The first shows in the
    // memo alone; the report and the removal from the queue come with the second.
    smtpOutcomes = {false, false};
    queue();
    start();
    clock_.advance(5000);
    ASSERT_EQ(smtpMails.size(), 1u);
    EXPECT_TRUE(memoHas("EMail: Failed 1 time(s) Reason: 535 authentication failed"));
    // At 34 s the wait of thirty seconds is not over yet; at 35.5 s it is, and the second attempt
    // has been made.
    clock_.advance(29000);
    EXPECT_EQ(smtpMails.size(), 1u);
    clock_.advance(1500);
    EXPECT_EQ(smtpMails.size(), 2u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].sent);
    EXPECT_EQ(reports[0].reason, "Max try of 2 reached we failed: 535 authentication failed");
    EXPECT_TRUE(mailqueue::ReadJobs().empty());
}

TEST_F(MailSender, TheWaysOfEachSendType) {
    struct Case {
        const char* sendType;
        bool smtpWorks, mapiWorks;
        std::size_t smtpCalls, mapiCalls;
        bool sent;
    };
    // Type 1 goes by SMTP, 2 by MAPI, 3 by both, and 6 by MAPI with the extended flag. In the
    // first row of type 3 SMTP fails and MAPI works, which still counts as sent. Types 4 and 0
    // call neither hook and fail with a reason of their own.
    const std::vector<Case> cases = {
        {"1", true, true, 1, 0, true},  {"2", true, true, 0, 1, true},
        {"3", false, true, 1, 1, true}, {"3", true, true, 1, 1, true},
        {"6", true, true, 0, 1, true},  {"4", true, true, 0, 0, false},
        {"0", true, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        smtpMails.clear();
        mapiCalls.clear();
        reports.clear();
        smtpOutcomes = {c.smtpWorks};
        mapiWorks = c.mapiWorks;
        // One try at most, so a failure is reported at once instead of after the thirty second
        // wait.
        queue("org.pellix.Dovrin.Default", 1, c.sendType, "1");
        start();
        clock_.advance(5000);
        EXPECT_EQ(smtpMails.size(), c.smtpCalls) << c.sendType;
        EXPECT_EQ(mapiCalls.size(), c.mapiCalls) << c.sendType;
        ASSERT_EQ(reports.size(), 1u) << c.sendType;
        EXPECT_EQ(reports[0].sent, c.sent) << c.sendType;
        if (!c.sent) {
            EXPECT_NE(reports[0].reason.find("names no way"), std::string::npos);
        }
        if (c.mapiCalls) {
            EXPECT_EQ(mapiCalls[0].second, std::string(c.sendType) == "6");
        }
        form.reset();
    }
}

TEST_F(MailSender, AJobWithinTheCloseDelayAndTheMemoClick) {
    start();
    EXPECT_TRUE(memoHas("No Emails to send"));
    clock_.advance(9000);
    queue("0");
    // This makes 10.1 s since the start, just past the close delay. The job written at 9 s has to
    // keep the window open, although nothing told the window about it.
    clock_.advance(1100); // the close timer reads the queue once more
    EXPECT_FALSE(form->Closed());
    EXPECT_EQ(form->Items().size(), 1u);
    clock_.advance(6000);
    EXPECT_EQ(smtpMails.size(), 1u);
    EXPECT_TRUE(reports.empty()); // "0": nobody is told
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport because a QPlainTextEdit gets its mouse events through it. The click
    // stops the closing for good, as the 60 s below show.
    QCoreApplication::sendEvent(form->Memo2->viewport(), &press);
    EXPECT_TRUE(memoHas("Stopped"));
    clock_.advance(60000);
    EXPECT_FALSE(form->Closed());
}

TEST_F(MailSender, AbortEndsTheMailAndLeavesTheRestQueued) {
    queue("org.pellix.Dovrin.Default", 1);
    const int second = queue("org.pellix.Dovrin.Default", 2);
    start();
    clock_.advance(4000); // the first is picked
    ASSERT_NE(form->CurrentItem(), nullptr);
    // An abort is a final result: the current mail is reported as failed and leaves the queue
    // without another try. The second job was not begun, so it is neither reported nor removed.
    form->AbortButton->click();
    EXPECT_TRUE(form->Closed());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, "User abort");
    const auto left = mailqueue::ReadJobs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Number, second);
    // The next sender takes it over.
    form.reset();
    start();
    clock_.advance(5000);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].id, 2);
    EXPECT_TRUE(reports[1].sent);
}

TEST_F(MailSender, AWindowGoneMidSendNeverSendsTwice) {
    platform::Signal release;
    SendMailHooks hooks = GetSendMailHooks();
    // The fixture's fake is kept and called after the wait, so the mail is recorded only once
    // release is set. With a time-out of -1 the worker waits for as long as it takes.
    auto realFake = hooks.sendSmtp;
    hooks.sendSmtp = [&](const SmtpMail& mail, std::string& error,
                         const std::function<void(const std::string&)>& status) {
        platform::clock().waitSignal(release, -1);
        return realFake(mail, error, status);
    };
    SetSendMailHooks(hooks);
    queue();
    start();
    clock_.advance(5000); // the attempt is under way
    EXPECT_TRUE(smtpMails.empty());
    // Set before the reset, since the destruction takes in the outcome of the running attempt:
    // straight after it the mail is recorded, reported and out of the queue. With the worker still
    // blocked there would be no outcome to take in.
    release.set();
    form.reset();
    EXPECT_EQ(smtpMails.size(), 1u);
    EXPECT_TRUE(mailqueue::ReadJobs().empty());
    ASSERT_EQ(reports.size(), 1u);
    start();
    // Time enough for a second window to pick up and send a job that had been left behind.
    clock_.advance(20000);
    EXPECT_EQ(smtpMails.size(), 1u);
}

TEST_F(MailSender, DialUpErrorRedialsThenGivesUp) {
    int dials = 0;
    SendMailHooks hooks = GetSendMailHooks();
    hooks.ras.isConnected = [] { return false; };
    hooks.ras.dial = [&](const std::string& entry, const std::string&, const std::string& password,
                         const RasCallbacks& cb) {
        ++dials;
        EXPECT_EQ(entry, "ISP");
        EXPECT_EQ(password, "dial-pw");
        // The error arrives while dial is still running, so the window has to cope with a callback
        // from inside its own call.
        cb.state(true, "No dial tone");
    };
    hooks.ras.hangUp = [] {};
    SetSendMailHooks(hooks);
    MailJobRecord job;
    job.To = "a@x.org";
    job.MaxTry = "2";
    job.RASConnectionName = "ISP";
    job.RASPassword = CTString::Scramble("dial-pw");
    job.HWND = "org.pellix.Dovrin.Default";
    ASSERT_TRUE(mailqueue::WriteJob(job));
    start();
    clock_.advance(14100);
    EXPECT_EQ(dials, 1);
    EXPECT_TRUE(memoHas("Redialing ISP in 30 seconds attempt 1 of 2"));
    // The first failed dial starts a wait of thirty seconds, and the second reaches MaxTry. The
    // mail then fails with the network reason and SMTP is never tried.
    clock_.advance(30500);
    EXPECT_EQ(dials, 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, "Can't connect to network max try of 2 exceeded");
    EXPECT_TRUE(smtpMails.empty());
}

TEST_F(MailSender, AnMp3OfMaxSizeIsAttachedOneByteMoreIsNot) {
    // The tone lasts 2 seconds, the figure both body texts below quote.
    WriteWave8k(homePath("Messages/m.wav"), ToneSamples(440, 2000));
    // MaxSize is inclusive: 5000 bytes are attached, while at 5001 the mail still goes out, with
    // no attachment and a sentence in the body that says why.
    for (const long size : {5000L, 5001L}) {
        smtpMails.clear();
        mp3Size = size;
        MailJobRecord job;
        job.To = "a@x.org";
        job.Body = "Body";
        job.MakeMP3 = "1";
        job.MaxSize = "5000";
        job.MP3Ext = "mp3";
        job.Attachment = homePath("Messages/m.wav");
        ASSERT_TRUE(mailqueue::WriteJob(job));
        start();
        clock_.advance(5000);
        ASSERT_EQ(smtpMails.size(), 1u);
        // Made in the mail's own folder, never beside the recording, and gone with the mail.
        EXPECT_EQ(QFileInfo(QString::fromStdString(mp3Made)).fileName(), "m.mp3");
        EXPECT_NE(mp3Made, homePath("Messages/m.mp3"));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(mp3Made)));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(homePath("Messages/m.wav"))));
        if (size == 5000) {
            EXPECT_EQ(smtpMails[0].attachment, mp3Made);
            EXPECT_EQ(smtpMails[0].body,
                      "Body Message is 2 seconds and is attached to this email.");
        } else {
            EXPECT_EQ(smtpMails[0].attachment, "");
            EXPECT_EQ(smtpMails[0].body, "Body A 2 second message was taken but it's size is "
                                         "greater then 5000 bytes, therefore it was not sent.");
        }
        form.reset();
    }
}

TEST_F(MailSender, TheMapiCopyLivesInTheMailsFolder) {
    writeFileText(homePath("fax.tif"), "II*");
    MailJobRecord job;
    job.SendType = "2";
    job.MaxTry = "2";
    job.To = "a@x.org";
    job.Attachment = homePath("fax.tif");
    ASSERT_TRUE(mailqueue::WriteJob(job));
    // The refusal forces a second attempt, so the copy is checked for two attempts, each of which
    // has to provide it anew or keep it until then.
    mapiWorks = false;
    start();
    clock_.advance(5000);
    clock_.advance(31000);
    ASSERT_EQ(mapiCalls.size(), 2u);
    for (const auto& [attachment, extended] : mapiCalls) {
        EXPECT_EQ(QFileInfo(QString::fromStdString(attachment)).fileName(), "MAPI-fax.tif");
        // rfind from position 0 matches at the very start only, so npos means that the copy does
        // not lie under home().
        EXPECT_EQ(attachment.rfind(home(), 0), std::string::npos);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(attachment)));
    }
}

TEST_F(MailSender, TheBusObjectTakesAReloadOnlyFromItsOwnUser) {
    PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error();
    start();
    DVSendMailBus object(form.get());
    ASSERT_TRUE(object.Claim(bus.connect()));
    QDBusConnection client = bus.connect();
    const QString stranger = client.baseService();
    // The client is given a user id one above our own, while other names keep the real one. Only
    // the caller's user thus differs between the refused call and the accepted one.
    platform::automation::setCallerUidLookup([stranger](const QDBusConnection&, const QString& s) {
        return std::optional<uid_t>(s == stranger ? ::getuid() + 1 : ::getuid());
    });
    auto reload = [&] {
        const QDBusMessage m = QDBusMessage::createMethodCall(kSendMailBusName, kSendMailPath,
                                                              "org.pellix.DVSendMail", "ReloadQueue");
        // BlockWithGui keeps the event loop running during the wait. The called object lives in
        // this same thread, and a plain Block would keep ReloadQueue from running until the
        // time-out.
        return client.call(m, QDBus::BlockWithGui, 5000);
    };
    EXPECT_EQ(reload().errorName(), "org.freedesktop.DBus.Error.AccessDenied");
    platform::automation::setCallerUidLookup({});
    EXPECT_EQ(reload().type(), QDBusMessage::ReplyMessage);
    object.Release();
}

TEST(Mp3Step, ASixteenKilohertzWavesMp3LastsAsLong) {
    platform::RealClock real;
    platform::setClock(&real);
    QTemporaryDir dir;
    const std::string wave = dir.filePath("w.wav").toStdString();
    std::vector<std::int16_t> samples;
    // 48000 samples at 16 kHz make 3 seconds of a 400 Hz sawtooth (40 samples a period) between
    // -10000 and 9500. Taken for 8 kHz, the same samples would last 6 seconds and fail the check
    // at the end.
    for (int i = 0; i < 16000 * 3; ++i)
        samples.push_back(static_cast<std::int16_t>((i % 40) * 500 - 10000));
    WriteWave8k(wave, samples, 16000);
    const std::string mp3 = dir.filePath("w.mp3").toStdString();
    const Mp3Outcome outcome = MakeMp3WithForm(wave, mp3, 48);
    // Reset before the first ASSERT can leave the function, because the clock is a local object
    // that the global pointer must not outlive.
    platform::setClock(nullptr);
    ASSERT_TRUE(outcome.made) << outcome.reason;
    const std::string decoded = dir.filePath("d.wav").toStdString();
    ASSERT_EQ(std::system(("lame --quiet --decode '" + mp3 + "' '" + decoded + "'").c_str()), 0);
    const std::string info = SoxInfo(decoded);
    FILE* p = ::popen(("sox --i -D '" + decoded + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    double seconds = 0;
    ASSERT_EQ(std::fscanf(p, "%lf", &seconds), 1);
    ::pclose(p);
    // The tolerance leaves room for the padding that MP3 encoding adds, as it works in whole
    // frames.
    EXPECT_NEAR(seconds, 3.0, 0.15) << info;
}
