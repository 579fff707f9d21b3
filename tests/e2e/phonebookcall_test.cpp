// Whole calls with the real phone book behind the messenger: the caller's entry chooses the
// mailbox and how the call is handled.

#include "contacts/contacts.h"
#include "foundation/core/filename.h"
#include "foundation/core/tfile.h"
#include "foundation/core/xmlwrap.h"
#include "mailbox/mailboxioform.h"
#include "platform/paths.h"
#include "tests/e2e/messengertest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace messengercalls;

constexpr const char* kMain = "5B00A01";
constexpr const char* kSales = "5B00A03";
// Each mailbox greets with its own pitch, so counting the greetings heard at 600 or 900 Hz tells
// which mailbox answered.
constexpr double kMainHz = 600, kSalesHz = 900;

class PhoneBookCall : public MessengerCallTest {
protected:
    // The phone book must be on disk before ForProfile loads it, and the rig must exist before it
    // can be given the book.
    void SetUp() override {
        MessengerCallTest::SetUp();
        useSpeech(false);
        writeGreeting("main.wav", kMainHz);
        writeGreeting("sales.wav", kSalesHz);
        writeGreeting("night.wav", 750);
        writeGreeting("again.wav", 1400);
        // The profile's phone book: a caller sent to Sales to hear its greeting only.
        CFileName names;
        ASSERT_TRUE(names.SetProfile("Default"));
        CXMLWrap xml;
        CTreeNode* folder = xml.Root()->AddChild();
        folder->AddItem("Name", "Callers");
        CTreeNode* entry = folder->AddChild();
        entry->AddItem("IsFolder", "0");
        entry->AddItem("CName", "Sales Rep");
        // Stored with dashes while the first test calls from 5551234567, so the lookup has to
        // match on digits and not on the exact text.
        entry->AddItem("Number", "555-123-4567");
        entry->AddItem("Key", "0");
        entry->AddItem("Action", "16");
        entry->AddItem("GUID", kSales);
        ASSERT_TRUE(xml.SaveXML(names.Contacts));

        makeRig("calls.xml");
        if (HasFatalFailure()) return;
        phoneBook_ = CContacts::ForProfile("Default");
        // The rig gets a bare pointer; phoneBook_ holds the reference that keeps the book alive
        // during the call.
        rig().PhoneBook = phoneBook_.get();
    }
    void TearDown() override {
        // The rig goes first because it still points into the phone book.
        freeRig();
        phoneBook_.reset();
        MessengerCallTest::TearDown();
    }

    static int messageFiles() {
        return CTFile::CountFiles(platform::joinPath(platform::programFolder(), "Messages/*.wav"));
    }

    // A fatal assertion leaves only the function it is in, so callers check HasFatalFailure after
    // this returns.
    void finishCall() {
        runUntilClosed();
        if (HasFatalFailure()) return;
        // The closed session does not prove that the line is free: the call must end and its
        // handle return to 0 within a further 4000 ms.
        EXPECT_TRUE(rig().AdvanceUntil(
            [&] { return !rig().Tapi().IsCallAlive() && rig().Tapi().CallHandle() == 0; }, 4000))
            << "the call was not dropped";
    }

    std::shared_ptr<CContacts> phoneBook_;
};

TEST_F(PhoneBookCall, AnEntryWithGreetingOnlyHearsItsMailboxAndIsHungUpOn) {
    // The caller ID name differs from the entry's, so finding "Sales Rep" below shows that the
    // contact came from the phone book.
    answerCall("5551234567", "SOMEONE");
    if (HasFatalFailure()) return;
    ASSERT_NE(messenger(), nullptr);
    ASSERT_TRUE(messenger()->SetupInUse().Contact.has_value());
    EXPECT_EQ(messenger()->SetupInUse().Contact->DisplayName, "Sales Rep");
    // The phone book reloads while the call runs: the messenger keeps its own copy.
    phoneBook_->Reload();
    far().sendTone(kVoiceHz, 3000, 8000);
    finishCall();
    if (HasFatalFailure()) return;

    EXPECT_EQ(greetingsHeard(kSalesHz), 1u);
    EXPECT_EQ(greetingsHeard(kMainHz), 0u);
    EXPECT_FALSE(heardAnywhere(kBeepHz, 0, since())) << "no beep: nothing is recorded";
    // A MessageTaken report comes even when nothing was recorded; the empty file name and the
    // folder count tell the two cases apart.
    ASSERT_EQ(count(MailBoxIOEvent::MessageTaken), 1u);
    EXPECT_TRUE(messageFile(first(MailBoxIOEvent::MessageTaken)).empty());
    EXPECT_EQ(messageFiles(), 0);
    traceOnFailure();
}

TEST_F(PhoneBookCall, ACallerNotInThePhoneBookLeavesAMessageInTheMainMailbox) {
    answerCall("7135551212", "Ann Smith");
    if (HasFatalFailure()) return;
    ASSERT_NE(messenger(), nullptr);
    EXPECT_FALSE(messenger()->SetupInUse().Contact.has_value());
    // The voice runs from 4.5 s to 7.5 s after the messenger's start, unlike the other test, where
    // it begins without this wait.
    runTo(4500);
    far().sendTone(kVoiceHz, 3000, 8000);
    finishCall();
    if (HasFatalFailure()) return;

    EXPECT_EQ(greetingsHeard(kMainHz), 1u);
    EXPECT_EQ(greetingsHeard(kSalesHz), 0u);
    ASSERT_EQ(count(MailBoxIOEvent::MessageTaken), 1u);
    const auto& taken = first(MailBoxIOEvent::MessageTaken);
    EXPECT_EQ(taken.text, kMain);
    EXPECT_FALSE(messageFile(taken).empty());
    EXPECT_EQ(messageFiles(), 1);
    traceOnFailure();
}

} // namespace
