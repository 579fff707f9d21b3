// A message recorded on the simulated line with the profile's message backup and call log on:
// the notification step's copy lands in the backup folder and the call in the log, through the
// program's wiring of the settings subsystem.

#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnotify.h"
#include "setup/wiring.h"
#include "tests/e2e/messengertest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace messengercalls;

class MessageBackupCall : public MessengerCallTest {
protected:
    void SetUp() override {
        MessengerCallTest::SetUp();
        useSpeech(false);
        writeGreeting("main.wav", 600);
        writeGreeting("sales.wav", 900);
        writeGreeting("night.wav", 750);
        writeGreeting("again.wav", 1400);
        CRegistry settings = profileSettings();
        settings.WriteString("MSGBackup", "1");
        settings.WriteString("MSGLog", "1");
        settings.WriteString("MSGBkupText",
                             "MP3=0\r\nFFMT=<caller> <number>\r\nDIR=" + homePath("Copies") +
                                 "\r\nLFILE=" + homePath("Copies/calls.txt") +
                                 "\r\nLFMT=<name><t><number><t><msgbkup>");
        std::filesystem::create_directories(homePath("Copies"));
        makeRig("calls.xml");
        if (HasFatalFailure()) return;
        rig().Seams.edit([](MailboxHooks& hooks) { FillSetupMailboxHooks(hooks); });
    }
};

TEST_F(MessageBackupCall, RecordedMessageIsCopiedAndLogged) {
    answerCall("7135551212", "Ann Smith");
    if (HasFatalFailure()) return;
    runTo(4500);
    far().sendTone(kVoiceHz, 3000, 8000);
    runUntilClosed();
    if (HasFatalFailure()) return;
    ASSERT_EQ(count(MailBoxIOEvent::MessageTaken), 1u);
    const std::string message = messageFile(first(MailBoxIOEvent::MessageTaken));
    ASSERT_FALSE(message.empty());

    // The notification step of the taken message.
    RXCALL record = first(MailBoxIOEvent::MessageTaken).record;
    CMailBoxNotifies notifies;
    notifies.SetProfile("Default");
    ASSERT_TRUE(notifies.NeedsLogOrBackup(rig().Mailbox("5B00A01")));
    notifies.LogAndBackupMessage(&record, nullptr, rig().Mailbox("5B00A01"));

    const std::string copy = homePath("Copies/Ann Smith 7135551212.wav");
    ASSERT_TRUE(std::filesystem::exists(copy)) << notes();
    EXPECT_EQ(readFileText(copy), readFileText(message));
    EXPECT_EQ(readFileText(homePath("Copies/calls.txt")),
              "Ann Smith\t7135551212\t" + copy + "\r\n");
    traceOnFailure();
}

} // namespace
