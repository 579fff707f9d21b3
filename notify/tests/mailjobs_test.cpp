/*
 * Checks how a notification becomes mail jobs in the registry queue and how the mail sender is
 * started afterwards. Settings made by one helper go into a notifier, QueueMails expands the tags
 * and writes one job per group of recipients, and ReadJobs reads the queue back for comparison.
 * The start of the sender goes through a scoped hook, which counts the attempts and can make them
 * fail. The queue is shared by all notifiers of a test, so cases that count jobs from zero first
 * delete its key. One test reads the queue from a second thread while jobs are being written.
 */
#include "foundation/core/rxcall.h"
#include "mailbox/hooks.h"
#include "notify/mailhooks.h"
#include "notify/mailjob.h"
#include "notify/mailnotify.h"
#include "notify/testsupport/scopedhooks.h"
#include "platform/registry.h"
#include "tests/support/dovrintest.h"
#include "tests/support/testwave.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace reg = platform::registry;

namespace {

class MailJobs : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // The five phrases are replaced by bracketed numbers, so the tail of a job's body shows
        // which phrases were chosen.
        writeFileText(homePath("dovrinpro.ini"),
                      "[MailNotify]\nSTR1=[1]\nSTR2=[2]\nSTR3=[3]\nSTR4=[4]\nSTR5=[5]\n");
    }
    void TearDown() override {
        // The registry connections are closed before the base fixture takes down the environment
        // they were opened in.
        reg::closeConnections();
        DovrinTest::TearDown();
    }

    // Returns the settings in their text form, which the tests either parse back into a
    // CSendMailObj or hand to the hooks as it is. The recipients are "flag|address" entries
    // separated by semicolons.
    static std::string settingsWith(const std::string& recipients) {
        CSendMailObj s;
        s.SetRecipients(recipients);
        s.Subject = "<name> <number> <type>";
        s.Body = "<name>|<length>|<digits>";
        s.From = "dovrin@x.org";
        s.SetPassword("pw");
        return s.ToText();
    }

    // The mail sender's starts, none for real.
    ScopedNotifyHooks hooks_;
};

} // namespace

TEST_F(MailJobs, GroupsAndAttachments) {
    // A bare attachment name is looked up under Messages, so the wave is written there; the fax is
    // given by its full path instead.
    WriteWave8k(homePath("Messages/msg1.wav"), ToneSamples(440, 3000));
    writeFileText(homePath("fax1.tif"), "II*");
    struct Case {
        const char* what;
        std::string type;
        std::string attachment;
        bool attachFax;
        // Per job: addresses, attachment kept, body tail.
        std::vector<std::tuple<std::string, bool, std::string>> jobs;
    };
    // Flag 1 asks for the attachment, so a and c share one job and b gets another, even where
    // there is no attachment to tell them apart. Voice bodies start with [3] and fax bodies with
    // [1]. A file that exists but is not sent adds [5]; with no file at all, voice adds [4] and
    // fax adds [2].
    const std::vector<Case> cases = {
        {"voice, bare name",
         "Voice",
         "msg1.wav",
         true,
         {{"a@x.org\r\nc@x.org", true, "[3] "}, {"b@x.org", false, "[3][5]"}}},
        {"voice, none",
         "Voice",
         "",
         true,
         {{"a@x.org\r\nc@x.org", false, "[3][4]"}, {"b@x.org", false, "[3][4]"}}},
        {"fax kept",
         "Fax",
         homePath("fax1.tif"),
         true,
         {{"a@x.org\r\nc@x.org", true, "[1] A fax was received."},
          {"b@x.org", true, "[1] A fax was received."}}},
        {"fax, AttachFax off",
         "Fax",
         homePath("fax1.tif"),
         false,
         {{"a@x.org\r\nc@x.org", false, "[1][5]"}, {"b@x.org", false, "[1][5]"}}},
        {"fax, none",
         "Fax",
         "",
         true,
         {{"a@x.org\r\nc@x.org", false, "[1][2]"}, {"b@x.org", false, "[1][2]"}}},
    };
    for (const Case& c : cases) {
        // Empties the queue so that index i of the jobs read matches row i of this case.
        reg::deleteTree(reg::Root::User, mailqueue::kQueueKey);
        CMailNotify notify;
        CSendMailObj settings(settingsWith("1|a@x.org;0|b@x.org;1|c@x.org"));
        settings.AttachFax = c.attachFax;
        notify.SetMailSettings(settings);
        notify.Name = "Ann";
        notify.Number = "555";
        notify.Type = c.type;
        notify.Attachment = c.attachment;
        notify.ID = 17;
        // The return value counts jobs and not recipients: three addresses give 2.
        EXPECT_EQ(notify.QueueMails(), 2) << c.what;
        const auto jobs = mailqueue::ReadJobs();
        ASSERT_EQ(jobs.size(), c.jobs.size()) << c.what;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const auto& [to, kept, tail] = c.jobs[i];
            EXPECT_EQ(jobs[i].To, to) << c.what;
            // A name without a slash is expected as a path under Messages, a name with one stays
            // as given, and an empty name stays empty.
            const std::string full =
                c.attachment.find('/') == std::string::npos && !c.attachment.empty()
                    ? homePath("Messages/" + c.attachment)
                    : c.attachment;
            EXPECT_EQ(jobs[i].Attachment, kept ? full : "") << c.what << " job " << i;
            EXPECT_EQ(jobs[i].Subject, "Ann 555 " + c.type) << c.what;
            // Guards the next line, where a body shorter than the tail would make the unsigned
            // subtraction wrap around and substr throw.
            ASSERT_GE(jobs[i].Body.size(), tail.size());
            EXPECT_EQ(jobs[i].Body.substr(jobs[i].Body.size() - tail.size()), tail) << c.what;
            EXPECT_EQ(jobs[i].ID, "17");
            EXPECT_EQ(jobs[i].HWND, "0");
            // The plain password must not show up in the queued value.
            EXPECT_EQ(jobs[i].Password.find("pw"), std::string::npos);
        }
        if (c.attachment == "msg1.wav") {
            // The whole body for once: <length> gives 3 for the wave and <digits> gives nothing,
            // since no digits were set.
            EXPECT_EQ(jobs[0].Body, "Ann|3|[3] ");
        }
    }
}

TEST_F(MailJobs, CallerValuesNeverBreakAHeaderOrBecomeTags) {
    // The line break comes in as the tag, as CR LF and as a bare LF; none may reach the subject.
    for (const std::string name : {"X<crlf>Bcc: v@x.org", "X\r\nBcc: v@x.org", "X\nBcc: v@x.org"}) {
        reg::deleteTree(reg::Root::User, mailqueue::kQueueKey);
        CMailNotify notify;
        CSendMailObj settings(settingsWith("1|a@x.org"));
        // The template's own <crlf> must not break the subject line either.
        settings.Subject = "Call <name><crlf>from <number>";
        notify.SetMailSettings(settings);
        notify.Name = name;
        // A value that looks like a tag has to stay as text: the subject must hold "from <name>"
        // and not the caller's name.
        notify.Number = "<name>";
        notify.Type = "Voice";
        ASSERT_EQ(notify.QueueMails(), 1);
        const auto jobs = mailqueue::ReadJobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].Subject.find_first_of("\r\n"), std::string::npos) << jobs[0].Subject;
        EXPECT_NE(jobs[0].Subject.find("from <name>"), std::string::npos) << jobs[0].Subject;
        EXPECT_EQ(jobs[0].Body.find("Bcc: v@x.org\r"), std::string::npos);
    }
}

TEST_F(MailJobs, NoJobOverwritten) {
    for (int i = 1; i <= 12; ++i) {
        CMailNotify notify;
        notify.SetMailSettings(CSendMailObj(settingsWith("1|a@x.org")));
        notify.ID = i;
        ASSERT_EQ(notify.QueueMails(), 1);
        EXPECT_EQ(notify.LastJobNumber, i);
    }
    const auto jobs = mailqueue::ReadJobs();
    // Twelve jobs go past one digit, so the check of the order also shows that job 10 comes after
    // job 9 and not after job 1, as it would when sorted as text.
    ASSERT_EQ(jobs.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(jobs[i].ID, std::to_string(i + 1));
    // A freed number is used again; the others stay.
    ASSERT_TRUE(mailqueue::DeleteJob(3));
    // After job 3 is gone the next job takes the gap at 3, not number 13.
    CMailNotify notify;
    notify.SetMailSettings(CSendMailObj(settingsWith("1|a@x.org")));
    notify.QueueMails();
    EXPECT_EQ(notify.LastJobNumber, 3);
}

TEST_F(MailJobs, AReaderNeverSeesAJobMissingAValue) {
    std::atomic<bool> done{false};
    std::atomic<int> partial{0}, seen{0};
    std::thread reader([&] {
        while (!done) {
            std::vector<std::string> names;
            reg::subKeyNames(reg::Root::User, mailqueue::kQueueKey, names);
            for (const auto& n : names) {
                std::vector<reg::NamedValue> values;
                // A listed key whose values cannot be read is passed over, and only a readable job
                // with fewer or more than 23 values counts as partial.
                if (reg::values(reg::Root::User, mailqueue::kQueueKey + n, values) !=
                    reg::Status::Ok)
                    continue;
                ++seen;
                if (values.size() != 23) ++partial;
            }
        }
        // The reader closes the connections from its own thread before it ends; TearDown does the
        // same on the test's thread.
        reg::closeConnections();
    });
    for (int i = 0; i < 12; ++i) {
        CMailNotify notify;
        notify.SetMailSettings(CSendMailObj(settingsWith("1|a@x.org;0|b@x.org")));
        notify.QueueMails();
    }
    done = true;
    // The join comes before the counters are checked and before the locals that the reader refers
    // to go out of scope.
    reader.join();
    EXPECT_EQ(partial, 0);
    // Twelve passes with two recipients of different flags make two jobs each, 24 in all.
    EXPECT_EQ(mailqueue::ReadJobs().size(), 24u);
}

TEST_F(MailJobs, AFailedStartKeepsTheJobs) {
    // Makes the start report this reason; the attempt is still counted in senderStarts.
    hooks_.senderFailure = "no such program";
    CMailNotify notify;
    notify.SetMailSettings(CSendMailObj(settingsWith("1|a@x.org")));
    ASSERT_EQ(notify.QueueMails(), 1);
    EXPECT_FALSE(notify.StartMailSender());
    EXPECT_EQ(notify.ErrorText, "Send Mail failed\r\nReason: no such program");
    EXPECT_EQ(mailqueue::ReadJobs().size(), 1u);
    EXPECT_EQ(hooks_.senderStarts, 1);
}

TEST_F(MailJobs, OnePassQueuesEachRecipientOnce) {
    CMailNotify notify;
    notify.SetMailSettings(CSendMailObj(settingsWith("1|a@x.org")));
    EXPECT_EQ(notify.QueueMails(), 1);
    // The same notifier is used again with other settings. A recipient left over from the first
    // pass would give a third job or a wrong address in the second.
    notify.SetMailSettings(CSendMailObj(settingsWith("1|b@x.org")));
    EXPECT_EQ(notify.QueueMails(), 1);
    const auto jobs = mailqueue::ReadJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].To, "b@x.org");
}

TEST_F(MailJobs, TheRemoteOptionQueuesWithAFreshNotifierAndAsksNoResult) {
    MailboxHooks hooks;
    FillMailNotifyHooks(hooks);
    RXCALL call{};
    // The caller's number carries a line break, which must not get into the subject on this path
    // either.
    RXCALL::SetField(call.Number, "555\r\nBcc: v@x.org");
    call.Kind = kRxVoice;
    EXPECT_TRUE(hooks.sendMail(settingsWith("1|a@x.org;0|b@x.org"), call, "Ann", "Box"));
    // Two jobs are queued, but the sender is started once for both.
    EXPECT_EQ(hooks_.senderStarts, 1);
    const auto jobs = mailqueue::ReadJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].HWND, "0");
    EXPECT_EQ(jobs[0].Subject.find_first_of("\r\n"), std::string::npos);
    // The flags are dropped and the order of the addresses is kept.
    EXPECT_EQ(hooks.mailRecipients(settingsWith("1|a@x.org;0|b@x.org")),
              (std::vector<std::string>{"a@x.org", "b@x.org"}));
}
