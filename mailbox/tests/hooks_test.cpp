/*
 * Checks the functions through which mailbox code asks questions, reports events and opens other
 * windows, first with no hooks filled in and then with one set nested in another. The first test
 * calls them on an empty struct and then reads the log for what the defaults wrote. The second
 * shows that each call uses the set in force at that moment, and that the end of a scope brings
 * the earlier set back.
 */
#include "mailbox/hooks.h"

#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "mailbox/messengerseams.h"
#include "mailbox/remote.h"
#include "mailbox/seams.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class MailboxHooksTest : public DovrinTest {};

TEST_F(MailboxHooksTest, AnEmptyStructGivesTheDefaults) {
    ScopedMailboxHooks hooks{MailboxHooks{}};
    // The log has to be on before the calls, because their lines are looked for in Debug.log at
    // the end.
    CLog log;
    log.Enable(true);

    // No automation object: the events go nowhere.
    FireAutomationGreetingStart();
    FireAutomationNewMessage("Ann", "Ann S.", "555", "m.wav", "new");
    // The seams that do nothing.
    EXPECT_EQ(YacTextWithMessage("IP=1.2.3.4", "Ring"), "IP=1.2.3.4");
    EXPECT_EQ(MakeBackup("Default", "Ann"), nullptr);
    EXPECT_FALSE(ShowRemoteProperties(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ShowPlayMessage(PlayMessageRequest{}), 0);
    EXPECT_EQ(MakeRXFaxForm(), nullptr);
    EXPECT_EQ(MakeRemoteMessageForm(), nullptr);
    CRemote mail;
    mail.SetType(SendEMail);
    mail.SetValue(0, "TO=a@b.example");
    EXPECT_EQ(mail.Summary(), "");
    // The defaults that act: the box answers its default (Yes), the computer answers.
    EXPECT_TRUE(AskYesNo("Delete the mailbox?"));
    EXPECT_GT(AvailableMemory(), 0);
    EXPECT_GE(FreeDisk(home()), 0);
    // The shell's fax viewer: a missing file is told.
    CRegistry settings;
    settings.SetSubKey("Default");
    settings.WriteString("FView", "1");
    EXPECT_FALSE(ViewFaxFile("Default", homePath("gone.tif")));

    const std::string text = readFileText(homePath("LOGS/Debug.log"));
    EXPECT_NE(text.find("OTHR:MsgBox \"Delete the mailbox?\" answered Yes"), std::string::npos);
    EXPECT_NE(text.find("Fax file " + homePath("gone.tif") + " does not exist."),
              std::string::npos);
}

TEST_F(MailboxHooksTest, AScopedFillerRestoresThePreviousHooks) {
    MailboxHooks outer;
    // The outer set answers No and the inner one Yes, so the answer alone tells which set is in
    // force.
    outer.question = [](const std::string&) { return false; };
    ScopedMailboxHooks first(outer);
    {
        ScopedMailboxHooks second;
        second.answerYes = true;
        EXPECT_TRUE(AskYesNo("Sure?"));
        EXPECT_EQ(second.questions, std::vector<std::string>{"Sure?"});
        FireAutomationRecordStart();
        FireAutomationNewMessage("Ann", "Ann S.", "555", "m.wav", "new");
        EXPECT_EQ(second.events,
                  (std::vector<std::string>{"RecordStart", "NewMessage|Ann|Ann S.|555|m.wav|new"}));
        ASSERT_NE(MakeBackup("Default", "Ann"), nullptr);
        EXPECT_EQ(second.backups.calls, std::vector<std::string>{"make Ann"});
        // The exception must stay inside the firing function; if it came out, it would end this
        // test as a failure.
        second.set(&MailboxHooks::events, [](MailboxEvent, const std::vector<std::string>&) {
            throw std::runtime_error("the sink's own fault");
        });
        FireAutomationGreetingDone(); // dropped
    }
    EXPECT_FALSE(AskYesNo("Sure?"));
    // The outer set never had an event sink, so the throwing one has gone with the inner scope.
    EXPECT_FALSE(GetMailboxHooks().events);
    EXPECT_EQ(MakeBackup("Default", "Ann"), nullptr);
}

} // namespace
