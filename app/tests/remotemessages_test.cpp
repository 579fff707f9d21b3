// A caller hears the mailbox's messages over the phone: call 1 leaves a message, call 2 keys the
// mailbox's code and works the message keys. Speech is off; every system sound is a marker tone
// that the far end's recording of the line shows.

#include "app/tests/answerfixture.h"

#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/mailoxserver.h"
#include "mailbox/remote.h"
#include "mailbox/remotemessageform.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "telephony/playaudio.h"
#include "telephony/testsupport/fakespeech.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace answertest;
using platform::tapi::Op;

namespace {

constexpr double kNotifyHz = 400, kMsg1Hz = 520, kMsg2Hz = 700, kMenuHz = 850, kClearedHz = 1200,
                 kNoMoreHz = 1300, kByeHz = 1800, kSecondHz = 1500, kBackHz = 2000;

struct Row {
    const char* name;
    int messages;  // left in call 1 (and a second call before it for 2)
    bool fax;      // the one record is a fax
    const char* keys; // after the menu, one at a time
};

class RemoteMessages : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        std::filesystem::create_directories(homePath("System Sounds"));
        const std::pair<const char*, double> sounds[] = {
            {"Notify.wav", kNotifyHz},        {"msg1.wav", kMsg1Hz},
            {"msg2.wav", kMsg2Hz},            {"menu.wav", kMenuHz},
            {"Message Cleared.wav", kClearedHz}, {"No More Messages.wav", kNoMoreHz},
            {"Bye Bye.wav", kByeHz},          {"gotomailbox.wav", kBackHz}};
        for (const auto& [file, hz] : sounds)
            WriteWave8k(homePath(std::string("System Sounds/") + file), ToneSamples(hz, 600));
        giveMainTheMessageCode();
        editHooks_ = [](MainFormHooks&) {};
        MailboxHooks h = GetMailboxHooks();
        FillRemoteMessageFormHook(h);
        SetMailboxHooks(h);
    }
    void TearDown() override {
        MailboxHooks h = GetMailboxHooks();
        h.remoteMessageForm = nullptr;
        SetMailboxHooks(h);
        AnswerTest::TearDown();
    }

    bool connected() {
        return form_->Call().State().Line && form_->Call().State().Line->IsConnected();
    }
    bool callOver() {
        return !form_->Call().State().Messenger &&
               !form_->Call().MessengerWindowCloseTimer()->running() && !connected();
    }
    // A call that leaves a message of the tone.
    void leaveMessage(double hz) {
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(
            advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 40000));
        ASSERT_TRUE(advanceUntil([&] { return far().heardTone(kBeepHz, clock_.ticks() - 300,
                                                              clock_.ticks()); },
                                 8000));
        clock_.advance(600);
        far().sendTone(hz, 2000, 8000);
        ASSERT_TRUE(advanceUntil([&] { return callOver(); }, 60000)) << notes();
        ASSERT_TRUE(advanceUntil(
            [&] { return !form_->Call().State().MessengerActive && sim_->lineIsOpen(0); }, 8000));
    }
    // Waits for the tone to start on the line; its time, -1 when it never came.
    std::int64_t waitTone(double hz, std::int64_t maxMs) {
        std::int64_t at = -1;
        advanceUntil(
            [&] {
                if (far().heardTone(hz, clock_.ticks() - 300, clock_.ticks())) at = clock_.ticks();
                return at >= 0;
            },
            maxMs);
        return at;
    }
    std::vector<RXCALL> history() {
        std::ifstream in(homePath("RX Call History.log"), std::ios::binary);
        std::vector<RXCALL> out;
        RXCALL r{};
        while (in.read(reinterpret_cast<char*>(&r), sizeof r)) out.push_back(r);
        return out;
    }
};

} // namespace

TEST_F(RemoteMessages, KeysOverTheLine) {
    openForm();
    // Two messages, 1 kHz then 1.5 kHz.
    leaveMessage(kVoiceHz);
    leaveMessage(kSecondHz);
    ASSERT_EQ(form_->Incoming().Records().Count(), 2u);
    const std::string firstFile =
        RXCALL::FieldText(form_->Incoming().Records().First()->Record.MessageFile);
    const std::string secondFile =
        RXCALL::FieldText(form_->Incoming().Records().Last()->Record.MessageFile);

    // Call 3 keys the code during the greeting.
    ring("Alice", "5551234567", 4);
    ASSERT_TRUE(advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 40000));
    ASSERT_TRUE(advanceUntil([&] { return connected(); }, 5000));
    clock_.advance(1200);
    far().keys("123");
    ASSERT_GE(waitTone(kNotifyHz, 8000), 0) << notes();
    // Without a header the first message plays after the notice: the 1 kHz marker.
    ASSERT_GE(waitTone(kVoiceHz, 4000), 0) << notes();
    // Next during the first message: header 2 and the second message, not the rest of the first.
    far().keys("5");
    const std::int64_t next = clock_.ticks();
    ASSERT_GE(waitTone(kMsg2Hz, 3000), 0) << notes();
    ASSERT_GE(waitTone(kSecondHz, 4000), 0);
    EXPECT_FALSE(far().heardTone(kVoiceHz, next + 300, clock_.ticks()));
    // The menu, then delete the second message.
    ASSERT_GE(waitTone(kMenuHz, 15000), 0);
    far().keys("7");
    ASSERT_GE(waitTone(kClearedHz, 3000), 0) << notes();
    // Past the end: "No More Messages"; two moves more and the third says goodbye.
    ASSERT_GE(waitTone(kNoMoreHz, 4000), 0) << notes();
    clock_.advance(700);
    far().keys("5");
    ASSERT_GE(waitTone(kNoMoreHz, 3000), 0);
    clock_.advance(700);
    far().keys("5");
    ASSERT_GE(waitTone(kByeHz, 3000), 0) << notes();
    // The messenger takes the call back; the caller hangs up.
    ASSERT_TRUE(advanceUntil(
        [&] {
            return form_->Call().State().Messenger &&
                   !form_->Call().State().Messenger->State().RemoteMessages;
        },
        5000));
    const auto& texts = form_->Call().State().Messenger->State().EventTexts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "checked voice mail"), texts.end());
    far().hangUp();
    ASSERT_TRUE(advanceUntil([&] { return callOver(); }, 60000)) << notes();
    // The deleted message's record is marked to be dropped, and the window drops such records
    // at the end of the call; the first one is still new. The wave file stays.
    int firstSeen = 0;
    for (const RXCALL& r : history()) {
        const std::string file = RXCALL::FieldText(r.MessageFile);
        if (file == firstFile) {
            ++firstSeen;
            EXPECT_EQ(r.Heard, 0);
        }
        if (file == secondFile) {
            EXPECT_EQ(r.Heard, 3) << "the deleted message";
        }
    }
    EXPECT_EQ(firstSeen, 1);
    EXPECT_TRUE(std::filesystem::exists(secondFile)) << "delete only marks the record";
}

TEST_F(RemoteMessages, NoUnreadMessages) {
    openForm();
    ring("Alice", "5551234567", 4);
    ASSERT_TRUE(advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 40000));
    ASSERT_TRUE(advanceUntil([&] { return connected(); }, 5000));
    clock_.advance(1200);
    far().keys("123");
    ASSERT_GE(waitTone(kNotifyHz, 8000), 0) << notes();
    const std::int64_t noMore = waitTone(kNoMoreHz, 4000);
    ASSERT_GE(noMore, 0) << "an empty list goes on as past the end\n" << notes();
    // Taken back about 2 s after the sound ends: the messenger's own sound.
    const std::int64_t back = waitTone(kBackHz, 6000);
    ASSERT_GE(back, 0) << notes();
    EXPECT_GE(back - noMore, 2000);
    EXPECT_LE(back - noMore, 3500);
    EXPECT_FALSE(form_->Call().State().Messenger->State().RemoteMessages);
}

TEST_F(RemoteMessages, RewindForwardAndAFax) {
    openForm();
    leaveMessage(kVoiceHz);
    // A received fax for the same mailbox after it.
    const std::string faxFile = homePath("Messages/fax.tif");
    std::ofstream(faxFile) << "II*";
    RXCALL& fax = form_->Incoming().Records().Append()->Record;
    fax.Kind = kRxFax;
    RXCALL::SetField(fax.Name, "Fax Sender");
    RXCALL::SetField(fax.MailBoxGUID, kMain);
    RXCALL::SetPath(fax.MessageFile, faxFile);

    ring("Alice", "5551234567", 4);
    ASSERT_TRUE(advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 40000));
    ASSERT_TRUE(advanceUntil([&] { return connected(); }, 5000));
    clock_.advance(1200);
    far().keys("123");
    ASSERT_GE(waitTone(kVoiceHz, 12000), 0) << notes();
    TMailBoxIOForm* messenger = form_->Call().State().Messenger;
    CPlayAudio& line = *messenger->State().LineAudio;
    auto window = [&] {
        return dynamic_cast<TRemoteMessageForm*>(messenger->State().RemoteMessages.get());
    };
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->ItemCount(), 2);

    // Once, after more than a second: the message again from 20 % earlier.
    ASSERT_TRUE(advanceUntil([&] { return line.PlayProgress() >= 0.5; }, 10000));
    const double before = line.PlayProgress();
    far().keys("1");
    ASSERT_TRUE(advanceUntil([&] { return window()->StartMessagePlayTimer.running(); }, 1000));
    EXPECT_NEAR(window()->ReadingPosition(), before - 0.2, 0.08);
    // Twice within half a second: the header again.
    clock_.advance(1200);
    far().keys("11");
    ASSERT_GE(waitTone(kMsg1Hz, 3000), 0) << notes();
    // Forward at 80 % resumes at 90 %, not at the end.
    ASSERT_GE(waitTone(kVoiceHz, 4000), 0);
    ASSERT_TRUE(advanceUntil([&] { return line.PlayProgress() >= 0.8; }, 10000));
    far().keys("2");
    ASSERT_TRUE(advanceUntil([&] { return window()->StartMessagePlayTimer.running(); }, 1000));
    EXPECT_DOUBLE_EQ(window()->ReadingPosition(), 0.9);
    // Previous at the first message does nothing.
    ASSERT_GE(waitTone(kMenuHz, 15000), 0);
    clock_.advance(700);
    far().keys("4");
    const std::int64_t previous = clock_.ticks();
    advanceUntil([] { return false; }, 3000, 100);
    EXPECT_EQ(window()->Index(), 0);
    EXPECT_FALSE(far().heardTone(kMsg1Hz, previous, clock_.ticks()));
    EXPECT_FALSE(far().heardTone(kVoiceHz, previous, clock_.ticks()));
    // Next: the fax's header, then the fax is skipped to the end of the list.
    far().keys("5");
    const std::int64_t header = waitTone(kMsg2Hz, 3000);
    ASSERT_GE(header, 0) << notes();
    const std::int64_t end = waitTone(kNoMoreHz, 5000);
    ASSERT_GE(end, 0) << notes();
    EXPECT_FALSE(far().heardTone(kMenuHz, header + 700, end));
}

// --- E-mail read to the caller -----------------------------------------------------------------

namespace {

// The e-mail reader as the window sees it: a fixed mailbox and what it was asked.
struct MailoxScript {
    std::vector<MAPIMessage> messages;
    int created = 0;
    std::vector<std::pair<long, std::string>> searches; // (field, text)
};

class FakeMailox final : public IDVMailox {
public:
    explicit FakeMailox(MailoxScript& s) : s_(s) { ++s_.created; }
    int CanUse() override { return 1; }
    bool SearchMessages(long Field, const std::string& Folder, const std::string& SearchString,
                        long& Count) override {
        (void)Folder;
        s_.searches.emplace_back(Field, SearchString);
        Count = long(s_.messages.size());
        return Count > 0;
    }
    bool GetMessage(long Index, MAPIMessage& Message) override {
        if (Index < 0 || Index >= long(s_.messages.size())) return false;
        Message = s_.messages[std::size_t(Index)];
        return true;
    }

private:
    MailoxScript& s_;
};

struct MailRow {
    const char* name;
    bool reader;        // an e-mail reader is there
    int msPerWord;      // of the fake speech
    MAPIMessage message;
    const char* expectSaid; // a text the speech was given, "" for none
    const char* notSaid;    // a text it must not have been given
};

class RemoteEmail : public RemoteMessages {
protected:
    void SetUp() override {
        RemoteMessages::SetUp();
        // Option "6" of the main mailbox reads the unread e-mail of the inbox.
        CRemotes remotes;
        CRemote* option = remotes.Add();
        option->SetType(ReadUnreadEMail);
        option->SetKey("6");
        option->SetValue(0, "INBOX");
        std::ifstream in(homePath("MailBoxes.xml"));
        std::string xml((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const std::string empty = "<Remotes />";
        std::string text;
        for (char c : remotes.GetText())
            text += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;")
                  : c == '>' ? std::string("&gt;") : std::string(1, c);
        xml.replace(xml.find(empty), empty.size(), "<Remotes>" + text + "</Remotes>");
        std::ofstream(homePath("MailBoxes.xml"), std::ios::trunc) << xml;
        speech_ = std::make_unique<fakespeech::Sapi5Fake>();
    }
    void TearDown() override {
        mailboxHooks_.set(&MailboxHooks::mailoxServer, nullptr);
        RemoteMessages::TearDown();
        speech_.reset();
    }
    bool said(const std::string& part) const {
        for (const std::string& s : speech_->script.spoken)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
    std::string spoken() const {
        std::string all;
        for (const std::string& s : speech_->script.spoken)
            all += s + "\n";
        return all;
    }
    std::unique_ptr<fakespeech::Sapi5Fake> speech_;
    MailoxScript mail_;
    ScopedMailboxHooks mailboxHooks_{GetMailboxHooks()};
};

} // namespace

TEST_F(RemoteEmail, ReadToTheCaller) {
    MAPIMessage plain;
    plain.From = "Bob Smith";
    plain.Subject = "Lunch";
    plain.Body = "See you at noon.";
    plain.DateTime = 46010.5;
    MAPIMessage tricky = plain;
    tricky.Subject = "Hi <silence msec=\"60000\"/> x.wav";
    MAPIMessage empty = plain;
    empty.Body.clear();
    MAPIMessage endless = plain;
    endless.Body = "one two three four five six seven eight nine ten eleven twelve thirteen";
    const MailRow rows[] = {
        {"one unread message", true, 20, plain, "Message 1, From: Bob Smith", ""},
        {"outside text stays words", true, 20, tricky, "silence msec", "<silence"},
        {"an empty body", true, 20, empty, "This messages body is empty or contains HTML.", ""},
        {"no reader", false, 20, plain, "the e-mail reader cannot be used", "Message 1"},
        {"the speech never ends the body", true, 150000, endless, "Message 1, From: Bob Smith", ""},
    };
    for (const MailRow& row : rows) {
        SCOPED_TRACE(row.name);
        mail_ = MailoxScript();
        mail_.messages = {row.message};
        if (row.reader)
            mailboxHooks_.set(&MailboxHooks::mailoxServer,
                              [this] { return std::make_unique<FakeMailox>(mail_); });
        else
            mailboxHooks_.set(&MailboxHooks::mailoxServer, nullptr);
        speech_->script.spoken.clear();
        speech_->script.msPerWord = 20;
        openForm([](CRegSetup& s) { s.WriteString("UseSpeech", "1"); });
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(
            advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 40000));
        ASSERT_TRUE(advanceUntil([&] { return connected(); }, 5000));
        TMailBoxIOForm* messenger = form_->Call().State().Messenger;
        clock_.advance(1200);
        // Before the code the e-mail option is not understood.
        far().keys("6");
        advanceUntil([] { return false; }, 3500, 100);
        EXPECT_EQ(mail_.created, 0);
        EXPECT_FALSE(messenger->State().RemoteMessages);
        // The code: the (empty) voice messages, then back in the mailbox.
        far().keys("123");
        ASSERT_TRUE(advanceUntil([&] { return bool(messenger->State().RemoteMessages); }, 5000))
            << notes();
        ASSERT_TRUE(advanceUntil([&] { return !messenger->State().RemoteMessages; }, 30000))
            << notes();
        clock_.advance(500);
        far().keys("6");
        ASSERT_TRUE(advanceUntil([&] { return bool(messenger->State().RemoteMessages); }, 5000));
        if (row.reader) {
            ASSERT_TRUE(advanceUntil([&] { return said("You have 1 unread message."); }, 10000));
            ASSERT_EQ(mail_.searches.size(), 1u);
            EXPECT_EQ(mail_.searches[0], std::make_pair(1L, std::string()));
        }
        // From the header on, the speech may take its time.
        speech_->script.msPerWord = row.msPerWord;
        const std::int64_t began = clock_.ticks();
        const std::int64_t limit = row.msPerWord > 1000 ? 1500000 : 60000;
        ASSERT_TRUE(advanceUntil(
            [&] { return !messenger->State().RemoteMessages || !form_->Call().State().Messenger; },
            limit, 100))
            << notes();
        if (*row.expectSaid) {
            EXPECT_TRUE(said(row.expectSaid)) << row.expectSaid;
        }
        if (*row.notSaid) {
            EXPECT_FALSE(said(row.notSaid)) << row.notSaid;
        }
        if (!row.reader) {
            EXPECT_LE(clock_.ticks() - began, 6000) << "back 2 s after the refusal";
        }
        if (row.msPerWord > 1000) {
            // 3 min after the body began, then twenty more minutes, and no longer.
            EXPECT_GE(clock_.ticks() - began, 180000 + 20 * 60000) << notes();
            EXPECT_LE(clock_.ticks() - began, 180000 + 21 * 60000 + 20000);
        }
        far().hangUp();
        advanceUntil([&] { return callOver(); }, 60000);
        closeForm();
    }
}

namespace {

// The main mailbox's option "6" is the given one instead of the unread e-mail.
class RemoteEmailKinds : public RemoteEmail {
protected:
    void useOption(std::int32_t type, const std::vector<std::string>& values) {
        CRemotes remotes;
        CRemote* option = remotes.Add();
        option->SetType(type);
        option->SetKey("6");
        for (std::size_t i = 0; i < values.size(); ++i)
            option->SetValue(int(i), values[i]);
        std::ifstream in(homePath("MailBoxes.xml"));
        std::string xml((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const std::size_t from = xml.find("<Remotes>");
        const std::size_t to = xml.find("</Remotes>");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        std::string text;
        for (char c : remotes.GetText())
            text += c == '&'   ? std::string("&amp;")
                    : c == '<' ? std::string("&lt;")
                    : c == '>' ? std::string("&gt;")
                               : std::string(1, c);
        xml.replace(from, to - from, "<Remotes>" + text);
        std::ofstream(homePath("MailBoxes.xml"), std::ios::trunc) << xml;
    }
    // A call that keys the code and, back in the mailbox, the option; its messenger.
    TMailBoxIOForm* callIntoTheOption() {
        mailboxHooks_.set(&MailboxHooks::mailoxServer,
                          [this] { return std::make_unique<FakeMailox>(mail_); });
        openForm([](CRegSetup& s) { s.WriteString("UseSpeech", "1"); });
        ring("Alice", "5551234567", 4);
        if (!advanceUntil([&] { return connected() && form_->Call().State().Messenger; }, 40000))
            return nullptr;
        TMailBoxIOForm* messenger = form_->Call().State().Messenger;
        clock_.advance(1200);
        far().keys("123");
        if (!advanceUntil([&] { return bool(messenger->State().RemoteMessages); }, 5000) ||
            !advanceUntil([&] { return !messenger->State().RemoteMessages; }, 30000))
            return nullptr;
        clock_.advance(500);
        far().keys("6");
        if (!advanceUntil([&] { return bool(messenger->State().RemoteMessages); }, 5000))
            return nullptr;
        return messenger;
    }
    static MAPIMessage mail(const char* from, const char* subject, const char* body, double when) {
        MAPIMessage m;
        m.From = from;
        m.Subject = subject;
        m.Body = body;
        m.DateTime = when;
        return m;
    }
};

} // namespace

// The e-mail of a day: today's at first, "*" a day further back, "0" a day nearer, and no
// nearer than today.
TEST_F(RemoteEmailKinds, TheDaysEmailWalksBackAndForthByDays) {
    useOption(ReadTodaysEMail, {"INBOX"});
    mail_.messages = {mail("Bob Smith", "Lunch", "See you at noon.", 46010.5),
                      mail("Ann Lee", "Tickets", "Two for Friday.", 46010.25)};
    TMailBoxIOForm* messenger = callIntoTheOption();
    ASSERT_NE(messenger, nullptr) << notes();
    ASSERT_TRUE(
        advanceUntil([&] { return said("The newest is from friday december 19 2025"); }, 10000))
        << spoken() << notes();
    EXPECT_TRUE(said("You have 2 ")) << spoken();
    ASSERT_TRUE(advanceUntil([&] { return said("Message 1, From: Bob Smith"); }, 10000));
    for (const char* key : {"*", "0"}) {
        SCOPED_TRACE(key);
        const std::size_t searches = mail_.searches.size();
        far().keys(key);
        ASSERT_TRUE(advanceUntil([&] { return mail_.searches.size() > searches; }, 5000))
            << notes();
        clock_.advance(3000);
    }
    ASSERT_FALSE(said("There is no newer e-mail."));
    far().keys("0");
    ASSERT_TRUE(advanceUntil([&] { return said("There is no newer e-mail."); }, 5000)) << notes();
    const std::vector<std::pair<long, std::string>> searched{{32, "0"}, {32, "1"}, {32, "0"}};
    EXPECT_EQ(mail_.searches, searched) << "today is as near as it gets";
    far().hangUp();
    advanceUntil([&] { return callOver(); }, 60000);
    closeForm();
}

// A subject search: only the newest match, read from the first marker to the second.
TEST_F(RemoteEmailKinds, ASearchReadsTheNewestMatchBetweenItsMarkers) {
    useOption(SearchEMail, {"INBOX", "Invoice", "FROM=\"Dear\" TO=\"Regards\"", "1"});
    mail_.messages = {
        mail("Shop", "Invoice 1", "Header. Dear Jo, the old bill. Regards, Shop", 46009.5),
        mail("Shop", "Invoice 2", "Header. Dear Jo, pay the new bill. Regards, Shop", 46011.5),
        mail("Shop", "Invoice 3", "Header. Dear Jo, an older one. Regards, Shop", 46008.5)};
    TMailBoxIOForm* messenger = callIntoTheOption();
    ASSERT_NE(messenger, nullptr) << notes();
    ASSERT_TRUE(advanceUntil([&] { return said("Dear Jo, pay the new bill."); }, 20000)) << notes();
    EXPECT_TRUE(said("Message dated: "));
    EXPECT_FALSE(said("Regards")) << "the text ends before the second marker";
    EXPECT_FALSE(said("Header.")) << "and starts at the first";
    EXPECT_FALSE(said("the old bill"));
    EXPECT_FALSE(said("an older one"));
    const std::vector<std::pair<long, std::string>> searched{{8, "Invoice"}};
    EXPECT_EQ(mail_.searches, searched);
    far().hangUp();
    advanceUntil([&] { return callOver(); }, 60000);
    closeForm();
}

// The caller leaves a message, hangs up and calls right back to check it: the message is
// there, whatever step of the first call is still to come.
TEST_F(RemoteMessages, AMessageIsThereForACallerWhoCallsRightBack) {
    openForm();
    ring("Alice", "5551234567", 4);
    ASSERT_TRUE(advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 40000));
    ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 2000));
    clock_.advance(2500);
    far().hangUp();
    clock_.advance(100);

    ring("Alice", "5551234567", 6);
    ASSERT_TRUE(advanceUntil([&] { return connected() && form_->Call().State().Messenger; }, 60000))
        << notes();
    clock_.advance(1200);
    far().keys("123");
    ASSERT_GE(waitTone(kNotifyHz, 8000), 0) << notes();
    EXPECT_GE(waitTone(kVoiceHz, 4000), 0) << "the message just left is offered\n" << notes();
    far().hangUp();
    ASSERT_TRUE(advanceUntil([&] { return callOver(); }, 60000)) << notes();
}

// The line goes while a caller hears his message (he hangs up, the user closes the modem):
// the call ends, the old engine is freed under the reading window, and the next caller is
// answered.
TEST_F(RemoteMessages, TheLineGoesWhileTheMessagePlays) {
    for (const bool userCloses : {false, true}) {
        SCOPED_TRACE(userCloses ? "the user closes the modem" : "the caller hangs up");
        openForm();
        leaveMessage(kVoiceHz);
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(
            advanceUntil([&] { return connected() && form_->Call().State().Messenger; }, 40000));
        clock_.advance(1200);
        far().keys("123");
        ASSERT_GE(waitTone(kVoiceHz, 12000), 0) << notes();
        if (userCloses) {
            form_->Call().ConnectMenuClick();
            ASSERT_FALSE(form_->Call().State().Line);
            ASSERT_TRUE(advanceUntil([&] { return callOver(); }, 60000)) << notes();
            form_->Call().ConnectMenuClick();
        } else {
            far().hangUp();
        }
        ASSERT_TRUE(advanceUntil([&] { return callOver() && sim_->lineIsOpen(0); }, 60000))
            << notes();
        EXPECT_EQ(form_->Incoming().Records().Count(), 2u);

        sim_->clearOps();
        ring("Bob", "5550001111", 4);
        ASSERT_TRUE(
            advanceUntil([&] { return connected() && form_->Call().State().Messenger; }, 40000))
            << notes();
        far().hangUp();
        ASSERT_TRUE(advanceUntil([&] { return callOver(); }, 60000)) << notes();
        closeForm();
    }
}

// The phone notification of a message calls the owner: the mailbox answers him, he keys its
// code and hears the message, nothing is recorded, and the placed call files no incoming record.
TEST_F(RemoteMessages, ANotificationCallPlaysTheMessageToTheOwner) {
    openForm();
    // Asked whether to abort the notifications: "Send".
    form_->SetTimedBox([](const MainBoxRequest&) { return MsgBoxResult::Cancel; });
    CMailBoxNode* box = FindMailboxByGUID(kMain);
    ASSERT_NE(box, nullptr);
    box->NotifyFlags = kNotifyEveryCaller | kNotifyPhone;
    box->NotifyPreDial = "5550199";
    leaveMessage(kVoiceHz);
    ASSERT_EQ(form_->Incoming().Records().Count(), 1u);
    const std::int32_t id = form_->Incoming().Records().First()->Record.MessageId;

    ASSERT_TRUE(advanceUntil([&] { return sim_->lastOp(Op::LineMakeCall) != nullptr; }, 20000))
        << notes();
    ASSERT_TRUE(advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 10000))
        << notes();
    const std::int64_t connected = clock_.ticks();
    ASSERT_GE(waitTone(kMainHz, 20000), 0) << notes();
    clock_.advance(200);
    far().keys("123");
    ASSERT_GE(waitTone(kNotifyHz, 8000), 0) << notes();
    EXPECT_GE(waitTone(kVoiceHz, 6000), 0) << "the owner hears the message\n" << notes();
    EXPECT_FALSE(far().heardTone(kBeepHz, connected, clock_.ticks())) << "no recording beep";
    far().hangUp();
    ASSERT_TRUE(advanceUntil([&] { return callOver(); }, 60000)) << notes();
    ASSERT_EQ(form_->Incoming().Records().Count(), 1u) << "the placed call files no record";
    EXPECT_EQ(form_->Incoming().Records().First()->Record.MessageId, id);
    EXPECT_EQ(history().size(), 1u);
}

// A caller who hears his messages and then goes away, or stays on the line and says nothing:
// the line is free again soon after, for the next caller.
TEST_F(RemoteMessages, ACallerWhoGoesOrFallsSilentFreesTheLine) {
    struct Case {
        const char* name;
        const char* key;   // pressed 1 s into the message, "" for none
        bool hangUp;       // 1 s into the message (after the key)
        std::int64_t freeWithinMs; // from then
    };
    const Case cases[] = {
        {"hangs up during a long message", "", true, 4000},
        {"presses a key of no use and hangs up", "8", true, 4000},
        {"stays silent after the code", "", false, 10 * 60000},
        {"presses a key of no use and stays silent", "8", false, 10 * 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nobody at the PC: after 5 min the line-hang check hangs up.
        openForm([](CRegSetup& s) { s.WriteString("CheckLineHang", "300"); });
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(
            advanceUntil([&] { return form_->Call().State().Messenger != nullptr; }, 40000));
        ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 30000));
        clock_.advance(30500);
        far().hangUp();
        ASSERT_TRUE(advanceUntil([&] { return callOver() && sim_->lineIsOpen(0); }, 60000))
            << notes();

        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(
            advanceUntil([&] { return connected() && form_->Call().State().Messenger; }, 40000));
        clock_.advance(1200);
        far().keys("123");
        ASSERT_GE(waitTone(kVoiceHz, 12000), 0) << notes();
        clock_.advance(1000);
        if (*c.key) far().keys(c.key);
        clock_.advance(1000);
        if (c.hangUp) far().hangUp();
        ASSERT_TRUE(advanceUntil([&] { return callOver() && sim_->lineIsOpen(0); },
                                 c.freeWithinMs, 100))
            << notes();
        if (!c.hangUp) {
            EXPECT_GE(sim_->count(Op::LineDrop), 1u) << "the program hung up";
        }
        ASSERT_EQ(form_->Incoming().Records().Count(), 2u);

        sim_->clearOps();
        ring("Bob", "5550001111", 4);
        ASSERT_TRUE(
            advanceUntil([&] { return connected() && form_->Call().State().Messenger; }, 40000))
            << notes();
        far().hangUp();
        ASSERT_TRUE(advanceUntil([&] { return callOver(); }, 60000)) << notes();
        closeForm();
    }
}
