/*
 * Tests how CMailBoxNotifies finishes a call, decides whether and how to notify, finds the due
 * time, and runs call log and backup. Most tests are tables: each row sets up the mailbox, builds
 * a new call record, and checks the queue, the refusal reason and the notes. Expected notes are
 * given by number and read from the notes table, so the checks follow its wording. Rows of a table
 * share one fixture, so what a row leaves in the queue, the notes or the mailbox is still there
 * for the next unless the loop resets it.
 */
#include "mailbox/tests/mailboxtest.h"

#include "foundation/core/inifile.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/remote.h"
#include "mailbox/timeframes.h"
#include "platform/paths.h"
#include "platform/safeformat.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// GoogleTest builds a new fixture for each test, so mailbox, notes and queue start fresh there.
// Wave files are named by their length in seconds, which the expected lengths and
// minimum-recording cases depend on.
class CallNotifications : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        platform::makeFolders(homePath("Messages"));
        empty_ = makeWave("Messages/empty.wav", 0);
        wave05_ = makeWave("Messages/half.wav", 0.5);
        wave3_ = makeWave("Messages/three.wav", 3);
        wave10_ = makeWave("Messages/ten.wav", 10);
        mailbox_ = std::make_unique<CMailBoxNode>();
        mailbox_->Name = "Main";
        // This is the starting point for tests that leave the flags alone. A test that assigns
        // NotifyFlags loses both and must name a way to notify again.
        mailbox_->NotifyFlags = kNotifyEveryCaller | kNotifyEMail;
        mailbox_->MailObj = "TO=owner@example.org";
        notifies_.Notes = &notes_;
        // Stands in for the reading of mail settings: substr(3) cuts off "TO=", and a second
        // address is added so that a list of recipients can be checked. The settings need at least
        // three characters, since substr throws beyond the end.
        seams_->set(&MailboxHooks::mailRecipients, [](const std::string& settings) {
            return std::vector<std::string>{settings.substr(3), "copy@example.org"};
        });
    }

    // Builds a voice call as it looks before FinishMessage: no result flags, length or mailbox
    // GUID. Name and RawName differ in letter case, so a check can tell which of them was used.
    RXCALL voiceCall(const std::string& file, const char* number = "713-555-1212") {
        RXCALL r{};
        r.Kind = kRxVoice;
        r.MessageId = 4711;
        RXCALL::SetField(r.Number, number);
        RXCALL::SetField(r.Name, "ANN SMITH");
        RXCALL::SetField(r.RawName, "Ann Smith");
        RXCALL::SetField(r.MessageFile, file);
        // Starts as heard, so that the change to unheard by FinishMessage can be seen.
        r.Heard = 1;
        return r;
    }

    static std::string noteText(int n) {
        CINIFile table("notes.ini");
        table.SetSection("TMainForm");
        return table.ReadNumbered(n);
    }
    // The note was added (its text up to the first placeholder).
    bool noted(int n) const {
        const std::string text = noteText(n);
        // A text that cannot be read must count as not noted, because an empty search text would
        // be found in any notes. Without a placeholder find gives npos and the whole text is
        // compared.
        return !text.empty() &&
               notes_.Text().find(text.substr(0, text.find('%'))) != std::string::npos;
    }

    std::string empty_, wave05_, wave3_, wave10_;
    std::unique_ptr<CMailBoxNode> mailbox_;
    CNotes notes_;
    // Declared after notes_ and therefore destroyed before it, as it holds a pointer to the notes.
    CMailBoxNotifies notifies_;
};

} // namespace

TEST_F(CallNotifications, FinishingAVoiceMessage) {
    // "kept" is the return value, "fileStays" tells whether the record still names an existing
    // file, and the two can differ: a recording of length 0 is not kept, yet its file stays and
    // the taken flag is set. With 3 seconds against a minimum of 5 the record loses its file name
    // and gets the too-short flag.
    struct Case {
        const char* name;
        std::string* file; // null: no message file
        int minRecord;
        bool conversation;
        std::uint32_t flags;
        bool kept;
        bool fileStays;
        int length;
        int note;
    } cases[] = {
        {"no sound at all", &empty_, 0, false, kRxMessageTaken, false, true, 0, 266},
        {"half a second counts as one", &wave05_, 1, false, kRxMessageTaken, true, true, 1, 206},
        {"shorter than the minimum", &wave3_, 5, false, kRxMessageTooShort, false, false, 3, 205},
        {"long enough", &wave10_, 5, false, kRxMessageTaken, true, true, 10, 206},
        {"a recorded conversation", &wave10_, 5, true, kRxConversationRecorded, true, true, 10,
         206},
        {"no file", nullptr, 0, false, 0, false, false, 0, 207},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.Clear();
        notifies_.Clear();
        mailbox_->MinRecord = c.minRecord;
        RXCALL call = voiceCall(c.file ? *c.file : std::string());
        std::vector<std::string> events;
        EXPECT_EQ(notifies_.FinishMessage(&call, nullptr, "", false, 0, c.conversation, &events,
                                          nullptr, mailbox_.get()),
                  c.kept);
        EXPECT_EQ(call.ResultFlags, c.flags);
        EXPECT_EQ(call.Length, c.length);
        // FinishMessage writes the mailbox's GUID into the record, also when no message is kept.
        EXPECT_EQ(RXCALL::FieldText(call.MailBoxGUID), mailbox_->GUID);
        EXPECT_TRUE(noted(c.note));
        EXPECT_TRUE(noted(272));
        if (c.fileStays) {
            EXPECT_TRUE(CTFile::FileExists(RXCALL::FieldText(call.MessageFile)));
        } else {
            EXPECT_EQ(RXCALL::FieldText(call.MessageFile), "");
        }
        if (c.length >= 1) {
            EXPECT_EQ(call.Heard, 0);
        }
        // A notification follows with a message, or without one unless 0x100 refuses it.
        EXPECT_EQ(notifies_.Count(), 1);
    }

    // 0x100: no notification for a call whose message is gone.
    notifies_.Clear();
    // Added to the fixture's flags, so every caller still qualifies and the lost message is the
    // one ground for refusal: 3 seconds are below the minimum of 5.
    mailbox_->NotifyFlags |= kNotifyNotWithoutMessage;
    mailbox_->MinRecord = 5;
    RXCALL shortCall = voiceCall(makeWave("Messages/short.wav", 3));
    EXPECT_FALSE(notifies_.FinishMessage(&shortCall, nullptr, "", false, 0, false, nullptr, nullptr,
                                         mailbox_.get()));
    EXPECT_EQ(notifies_.Count(), 0);
    EXPECT_EQ(notifies_.Reason, noteText(309));

    // A recording that was all silence and was cut away.
    notes_.Clear();
    RXCALL silent = voiceCall("");
    // The record has no file, and the player state explains why: its 8 must appear in note 249.
    // The members not given here keep their defaults.
    LinePlayerState player{true, 8};
    notifies_.FinishMessage(&silent, nullptr, "", false, 0, false, nullptr, &player,
                            mailbox_.get());
    EXPECT_NE(notes_.Text().find(platform::safeFormat(noteText(249), "8")), std::string::npos);
}

// A caller who hung up and said nothing left no message, whatever the trimming settings; with
// sound, or with the caller still on the line, the recording is the message as before.
TEST_F(CallNotifications, TheSilenceOfAHungUpCallIsNoMessage) {
    // Going by the rows, the player values are trimming, the number shown in the silence note,
    // caller hung up, and sound heard. A message is dropped just when the caller hung up without
    // sound; the first two rows show that trimming makes no difference.
    struct Case {
        const char* name;
        LinePlayerState player;
        bool kept;
    } cases[] = {
        {"hung up, silent, no trimming", {false, 8, true, false}, false},
        {"hung up, silent, trimming", {true, 8, true, false}, false},
        {"hung up after speaking", {false, 8, true, true}, true},
        {"silent, still on the line", {false, 8, false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifies_.Clear();
        // Set anew in each round, because the second half of the loop adds the flag that refuses
        // calls without a message.
        mailbox_->NotifyFlags = kNotifyEveryCaller | kNotifyEMail;
        // The file has to be made again for every call, since a dropped message is also deleted
        // from the disk.
        const std::string file = makeWave("Messages/call.wav", 3);
        RXCALL call = voiceCall(file);
        EXPECT_EQ(notifies_.FinishMessage(&call, nullptr, "", false, 0, false, nullptr, &c.player,
                                          mailbox_.get()),
                  c.kept);
        EXPECT_EQ(CTFile::FileExists(file), c.kept);
        EXPECT_EQ(RXCALL::FieldText(call.MessageFile), c.kept ? file : "");
        EXPECT_EQ((call.ResultFlags & kRxMessageTaken) != 0, c.kept);
        // Every caller is still told of, as a call without a message.
        ASSERT_EQ(notifies_.Count(), 1);
        // The queued notification must have lost the file name too, so the silence has to be dealt
        // with before the call is queued.
        EXPECT_EQ(RXCALL::FieldText(notifies_.Items(0)->Call.MessageFile), c.kept ? file : "");

        // A mailbox that tells only of messages tells nothing of it.
        notifies_.Clear();
        mailbox_->NotifyFlags |= kNotifyNotWithoutMessage;
        RXCALL again = voiceCall(makeWave("Messages/call.wav", 3));
        notifies_.FinishMessage(&again, nullptr, "", false, 0, false, nullptr, &c.player,
                                mailbox_.get());
        EXPECT_EQ(notifies_.Count(), c.kept ? 1 : 0);
    }
}

TEST_F(CallNotifications, WhoIsNotified) {
    mailboxfakes::FakeContacts contacts;
    PhoneBookEntry* never = contacts.Add("Never", "1", kContactNeverNotify);
    PhoneBookEntry* wants = contacts.Add("Wants", "2", kContactNotify);
    PhoneBookEntry* plain = contacts.Add("Plain", "3", 0);
    // The entry's never-notify flag wins even when the mailbox notifies for every caller. The
    // entry's notify flag counts where the mailbox notifies for phone-book callers. A non-zero
    // reasonNote refuses the notification and is itself the note written.
    struct Case {
        const char* name;
        std::int32_t flags;
        PhoneBookEntry* entry;
        int reasonNote;
        bool notified;
        int note;
    } cases[] = {
        {"never for this caller", kNotifyEveryCaller, never, 0, false, 287},
        {"every caller", kNotifyEveryCaller, plain, 0, true, 212},
        {"phone-book caller who asks", kNotifyPhoneBookCallers, wants, 0, true, 321},
        {"phone-book caller who does not", kNotifyPhoneBookCallers, plain, 0, false, 320},
        {"not in the phone book", kNotifyPhoneBookCallers, nullptr, 0, false, 322},
        {"nobody", 0, plain, 0, false, 319},
        {"the caller's own reason", kNotifyEveryCaller, plain, 301, false, 301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.Clear();
        notifies_.Clear();
        // With e-mail always present, no row can be refused for lack of a way to notify, so the
        // outcome depends on the caller alone.
        mailbox_->NotifyFlags = c.flags | kNotifyEMail;
        RXCALL call = voiceCall(wave10_);
        notifies_.FinishMessage(&call, c.entry, "", false, c.reasonNote, false, nullptr, nullptr,
                                mailbox_.get());
        EXPECT_EQ(notifies_.Count(), c.notified ? 1 : 0);
        EXPECT_TRUE(noted(c.note));
        // The row without an entry expects no notification; the check below reads c.entry, so a
        // row that expects one needs an entry.
        if (c.notified) {
            // The phone-book name replaces the caller-ID name.
            EXPECT_EQ(notifies_.Items(0)->CallerName, c.entry->DisplayName);
            EXPECT_NE(notes_.Text().find("Notifications added"), std::string::npos);
        }
    }
}

TEST_F(CallNotifications, RefusalsAndTheOffSwitch) {
    // The order of the checks shows in the reasons. With the off flag and the caller's switch both
    // set, the flag's 303 is given and not the switch's 301. The off flag with nothing set up
    // gives 323, and a bare kNotifyPager counts as nothing set up, while kNotifyByCall counts as a
    // way.
    struct Case {
        const char* name;
        std::int32_t flags;
        int offSwitch;
        int reason;
    } cases[] = {
        {"off, with a way set up", kNotifyOff | kNotifyEMail, 0, 303},
        {"off, with a pager", kNotifyOff | kNotifyByCall, 0, 303},
        {"off, nothing set up", kNotifyOff | kNotifyPager, 0, 323},
        {"switched off by the caller", kNotifyEMail, 1, 301},
        {"switch and flag", kNotifyOff | kNotifyYAC, 1, 303},
        {"nothing to notify by", kNotifyEveryCaller, 0, 317},
        {"not for a voice call", kNotifyEMail | kNotifyNotForVoice, 0, 310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mailbox_->NotifyFlags = c.flags;
        mailbox_->NotifyOff = c.offSwitch;
        RXCALL call = voiceCall(wave10_);
        EXPECT_FALSE(notifies_.AddForMessage(mailbox_.get(), &call, false, "Ann", ""));
        // Text 317 has a placeholder, which is filled with "0" here; the other reasons are
        // compared as they stand in the table.
        const std::string expected =
            c.reason == 317 ? platform::safeFormat(noteText(317), "0") : noteText(c.reason);
        EXPECT_EQ(notifies_.Reason, expected);
        EXPECT_EQ(notifies_.Count(), 0);
    }
    // Without a mailbox the call is refused with its own reason, and the null call record does no
    // harm.
    EXPECT_FALSE(notifies_.AddForMessage(nullptr, nullptr, false, "Ann", ""));
    EXPECT_EQ(notifies_.Reason, noteText(318));

    // A fax call with 0x200.
    mailbox_->NotifyOff = 0;
    // E-mail is set up and would do, so the refusal comes from the fax kind alone. The voice
    // counterpart in the table gives 310.
    mailbox_->NotifyFlags = kNotifyEMail | kNotifyNotForFax;
    RXCALL fax = voiceCall(wave10_);
    fax.Kind = kRxFax;
    EXPECT_FALSE(notifies_.AddForMessage(mailbox_.get(), &fax, false, "Ann", ""));
    EXPECT_EQ(notifies_.Reason, noteText(304));
}

TEST_F(CallNotifications, PhoneBeatsPagerAndPagerDataIsDigitsOnly) {
    mailbox_->NotifyPreDial = "5550100";
    mailbox_->NotifyPostDial = "#";
    // With both flags set a single notification is made, for the phone. It takes the pre-dial text
    // unchanged as its number and the last argument, "42", as its digits.
    mailbox_->NotifyFlags = kNotifyPhone | kNotifyPager;
    RXCALL call = voiceCall(wave10_);
    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &call, true, "Ann", "42"));
    CMailBoxNotify* phone = notifies_.Items(0);
    EXPECT_TRUE(phone->Phone);
    EXPECT_FALSE(phone->Pager);
    EXPECT_EQ(phone->Number, "5550100");
    EXPECT_EQ(phone->Digits, "42");
    EXPECT_EQ(RXCALL::FieldText(phone->Call.Number), "713-555-1212");

    // A pre-dial text without a comma at its end gets five as a pause, while one that ends in a
    // comma is left alone. From the caller's number digits, * and # remain and the post-dial "#"
    // follows: "1,,!W;9*2#x" becomes "19*2#" and then "19*2##".
    struct Case {
        const char* preDial;
        const char* callerNumber;
        const char* number;
        const char* data;
    } cases[] = {
        {"5550100", "713-555-1212", "5550100,,,,,", "7135551212#"},
        {"5550100,", "713-555-1212", "5550100,", "7135551212#"},
        // The caller controls caller ID: no pauses, flash or dial commands from it.
        {"5550100", "1,,!W;9*2#x", "5550100,,,,,", "19*2##"},
    };
    // The phone flag must go, or the phone would win again and no pager data would be made.
    mailbox_->NotifyFlags = kNotifyPager;
    for (const Case& c : cases) {
        notifies_.Clear();
        mailbox_->NotifyPreDial = c.preDial;
        RXCALL pagerCall = voiceCall(wave10_, c.callerNumber);
        ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &pagerCall, false, "Ann", ""));
        CMailBoxNotify* pager = notifies_.Items(0);
        EXPECT_TRUE(pager->Pager);
        EXPECT_FALSE(pager->Phone);
        EXPECT_EQ(pager->Number, c.number);
        EXPECT_EQ(pager->PagerData, c.data);
    }
}

TEST_F(CallNotifications, EveryWayIsPreparedFromTheMailbox) {
    mailbox_->NotifyFlags = kNotifyEMail | kNotifyLAN | kNotifyYAC | kNotifyEveryCaller;
    mailbox_->LANNotifyFile = "office";
    mailbox_->NotifyYac = "Yac";
    RXCALL call = voiceCall(wave10_);
    // AddForMessage is called directly, so the result that FinishMessage would store is set by
    // hand. The length of 12 differs from the 10-second file, which shows that the text is made
    // from the record and not from the file.
    call.ResultFlags = kRxMessageTaken;
    call.Length = 12;
    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &call, false, "Ann", ""));
    CMailBoxNotify* n = notifies_.Items(0);
    EXPECT_EQ(n->MailboxName, "Main");
    EXPECT_TRUE(n->EMail);
    EXPECT_EQ(n->MailSettings, "TO=owner@example.org");
    // Both addresses come from the recipients hook of the fixture and are joined by a comma
    // without a blank.
    EXPECT_NE(notes_.Text().find(
                  platform::safeFormat(noteText(315), "owner@example.org,copy@example.org")),
              std::string::npos);

    // Asserted together, since the lines below read through LanNotify.
    ASSERT_TRUE(n->LAN && n->LanNotify);
    EXPECT_EQ(n->LanNotify->Id, 4711);
    EXPECT_EQ(n->LanNotify->TargetFile, "office");
    EXPECT_EQ(n->LanNotify->CallerName, "Ann");
    EXPECT_EQ(n->LanNotify->Number, "713-555-1212");
    EXPECT_EQ(n->LanNotify->MessageFile, wave10_);
    EXPECT_EQ(n->LanNotify->ResultText, "Took message\r\nThe message is 12 seconds long.");

    EXPECT_TRUE(n->YAC);
    // YacTextWithMessage returns its text unchanged when no hook is set, so the part from "|MSG="
    // on shows that a hook ran. The message follows the sample text of CMailboxTags, and its time
    // is that of the clock as MailboxTest leaves it.
    EXPECT_EQ(n->SpecialText,
              "Yac|MSG=Voice call in mailbox Main from Ann 713-555-1212 at 8:00 AM");
}

TEST_F(CallNotifications, ANewerMessageReplacesThePendingNotification) {
    RXCALL first = voiceCall(wave10_, "111");
    // FinishMessage, which would store the GUID, is not called here, so each record gets its
    // mailbox by hand.
    RXCALL::SetField(first.MailBoxGUID, mailbox_->GUID);
    RXCALL second = voiceCall(wave10_, "222");
    RXCALL::SetField(second.MailBoxGUID, mailbox_->GUID);
    RXCALL faxCall = voiceCall(wave10_, "333");
    RXCALL::SetField(faxCall.MailBoxGUID, mailbox_->GUID);

    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &first, false, "Ann", ""));
    // A fax forward the caller asked for is no message notification: it stays.
    notifies_.AddFaxForward(mailbox_.get(), nullptr, "5550199", &faxCall);
    // The queue holds the first message and the fax forward. The first is taken out and the new
    // one goes to the end, which moves the fax forward to place 0.
    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &second, false, "Bob", ""));
    ASSERT_EQ(notifies_.Count(), 2);
    EXPECT_TRUE(notifies_.Items(0)->FaxForward);
    EXPECT_EQ(RXCALL::FieldText(notifies_.Items(1)->Call.Number), "222");
    EXPECT_NE(notes_.Text().find(platform::safeFormat(noteText(316), "Main")), std::string::npos);

    // Keep-pending keeps both.
    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &first, true, "Ann", ""));
    EXPECT_EQ(notifies_.Count(), 3);
}

TEST_F(CallNotifications, OutsideTheNotifyTimesANotificationWaits) {
    CTimeFrameItems times;
    // Seven pairs of start and end, Sunday first, with -1 for a day without times: Monday and
    // Tuesday are open from 8 to 17.
    times.Add()->Week.SetText("-1:0:0;-1:0:0; 8:0:0;17:0:0; 8:0:0;17:0:0; -1:0:0;-1:0:0; "
                              "-1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; ");
    mailbox_->NotifyTimes = times.GetText();
    RXCALL call = voiceCall(wave10_);

    setNow(2026, 1, 5, 12, 0); // Monday noon: due now
    // Keep-pending is true throughout this test, so earlier notifications stay and the indexes 0,
    // 1 and 2 follow the order of the calls.
    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &call, true, "Ann", ""));
    EXPECT_EQ(notifies_.Items(0)->DueTime, TDateTime::Now());

    setNow(2026, 1, 5, 18, 0); // Monday evening: the next morning
    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &call, true, "Ann", ""));
    const TDateTime due = notifies_.Items(1)->DueTime;
    // The due time may lie up to a quarter of an hour after the opening at 8:00, so a range is
    // checked and not one exact moment.
    EXPECT_GE(due, TDateTime::EncodeDateTime(2026, 1, 6, 8, 0, 0));
    EXPECT_LT(due, TDateTime::EncodeDateTime(2026, 1, 6, 8, 15, 0));
    EXPECT_TRUE(noted(311));
    EXPECT_NE(notes_.Text().find(noteText(329).substr(0, 10)), std::string::npos);

    // Weekly times come back every week: Tuesday evening waits for Monday.
    setNow(2026, 1, 6, 18, 0);
    ASSERT_TRUE(notifies_.AddForMessage(mailbox_.get(), &call, true, "Ann", ""));
    // 6 January 2026 is a Tuesday, and its times ended at 17:00. The next open day is Monday the
    // 12th, six days ahead and within the ten days searched.
    EXPECT_GE(notifies_.Items(2)->DueTime, TDateTime::EncodeDateTime(2026, 1, 12, 8, 0, 0));

    // No time at all ahead within ten days: nothing is added.
    std::string never;
    for (int day = 0; day < 7; ++day)
        never += "-1:0:0;-1:0:0; ";
    times.Items(0)->Week.SetText(never);
    // The mailbox keeps the times as text, so a change to the time frames has no effect until the
    // text is assigned again.
    mailbox_->NotifyTimes = times.GetText();
    EXPECT_FALSE(notifies_.AddForMessage(mailbox_.get(), &call, true, "Ann", ""));
    EXPECT_EQ(notifies_.Count(), 3);
    EXPECT_EQ(notifies_.Reason, noteText(328));
}

TEST_F(CallNotifications, TheLogTextStaysWithinItsField) {
    const std::string a(300, 'a');
    const std::string b(16, 'b');
    const std::string tooLong(318, 'x');
    // A text that does not fit is left out, and a later short one can still go in, as "two" does.
    // In the third row 300 + 1 + 16 + 1 = 318 characters are used: "c" no longer goes in, but the
    // comma before it stays. Entered digits follow as the last part.
    struct Case {
        std::vector<std::string> texts;
        std::string digits;
        std::string log;
    } cases[] = {
        {{"one", "two", "three"}, "", "one,two,three"},
        {{"one", tooLong, "two"}, "", "one,two"},
        {{a, b, "c"}, "", a + "," + b + ","},
        {{std::string(280, 'a'), "d"}, "12", std::string(280, 'a') + ",d,Digits entered: 12"},
        {{std::string(317, 'y')}, "", std::string(317, 'y')},
    };
    for (const Case& c : cases) {
        std::vector<std::string> events = c.texts;
        RXCALL call = voiceCall(wave10_);
        notifies_.FinishMessage(&call, nullptr, c.digits, false, 0, false, &events, nullptr,
                                mailbox_.get());
        const std::string log = RXCALL::FieldText(call.Note);
        EXPECT_EQ(log, c.log);
        EXPECT_LE(log.size(), 319u);
    }
}

TEST_F(CallNotifications, PurgeTakesDeletedOnesWhereverTheyStand) {
    for (const char* text : {"<reboot>1", "<reboot>2", "<reboot>3", "<reboot>4"})
        EXPECT_EQ(notifies_.AddSpecial(mailbox_.get(), text), 1);
    // Two neighbours are marked, because removing one moves the next into its place, where a loop
    // that simply steps on would miss it. Marking both that remain then covers the emptied queue.
    notifies_.Items(1)->Deleted = true;
    notifies_.Items(2)->Deleted = true;
    notifies_.PurgeDeleted();
    ASSERT_EQ(notifies_.Count(), 2);
    EXPECT_EQ(notifies_.Items(0)->SpecialText, "<reboot>1");
    EXPECT_EQ(notifies_.Items(1)->SpecialText, "<reboot>4");
    notifies_.Items(0)->Deleted = true;
    notifies_.Items(1)->Deleted = true;
    notifies_.PurgeDeleted();
    EXPECT_EQ(notifies_.Count(), 0);
}

TEST_F(CallNotifications, FaxFilesOfTheListedMailboxes) {
    CCallRecordList records;
    // Appends one fax record. Each row differs from a fax to be forwarded in at most one respect,
    // so a wrong result points to a single rule.
    auto fax = [&](const char* guid, int heard, const std::string& file) {
        RXCALL& r = records.Append()->Record;
        r.Kind = kRxFax;
        r.Heard = heard;
        RXCALL::SetField(r.MailBoxGUID, guid);
        RXCALL::SetField(r.MessageFile, file);
    };
    // Just the existence of these files matters, so a wave file under a fax name will do.
    const std::string f1 = makeWave("Messages/f1.tif", 0.1);
    const std::string f2 = makeWave("Messages/f2.tif", 0.1);
    fax("BBB", 0, f2);
    fax("aaa", 0, f1);
    fax("AAA", 1, f1);                   // read
    fax("AAA", 0, homePath("gone.tif")); // missing
    records.Append()->Record.Kind = kRxVoice;
    // The files follow the order of this list and not that of the records: f1 of AAA comes before
    // f2 of BBB, though BBB was appended first. The record with "aaa" is found as well, so letter
    // case does not count.
    mailbox_->MsgGUID = "AAA;BBB";
    notifies_.AddFaxForward(mailbox_.get(), &records, "5550199", nullptr);
    CMailBoxNotify* n = notifies_.Items(0);
    EXPECT_TRUE(n->FaxForward);
    EXPECT_EQ(n->Number, "5550199");
    ASSERT_TRUE(n->FaxFiles);
    EXPECT_EQ(*n->FaxFiles, (std::vector<std::string>{f1, f2}));

    // The list is split at semicolons and the blanks around a name go, while the one inside "price
    // list.tif" stays. The last semicolon adds no empty name. No mailbox is needed, and neither
    // file has been created.
    notifies_.AddFaxOnDemand(nullptr, "price list.tif; map.tif;", "5550100");
    EXPECT_EQ(*notifies_.Items(1)->FaxFiles,
              (std::vector<std::string>{"price list.tif", "map.tif"}));
}

TEST_F(CallNotifications, LogAndBackupRunInTheirOrder) {
    CRegSetup settings;
    settings.SetProfile("Default");
    mailbox_->AnyOption = kAnyCallLog | kAnyBackupCopy;
    mailbox_->LogAndBkup = "LFILE=mailbox.log";
    // Asked before the profile's settings are written, so the mailbox's own options are enough for
    // a yes.
    EXPECT_TRUE(notifies_.NeedsLogOrBackup(mailbox_.get()));
    settings.WriteString("MSGBackup", "1");
    settings.WriteString("MSGLog", "1");
    settings.WriteString("MSGBkupText", "LFILE=profile.log");

    mailboxfakes::FakeContacts contacts;
    RXCALL call = voiceCall(wave10_);
    call.ResultFlags = kRxMessageTaken;
    EXPECT_FALSE(
        notifies_.LogAndBackupMessage(&call, contacts.Add("Ann S.", "x", 0), mailbox_.get()));
    EXPECT_EQ(call.Notified, 1);
    // Both writers are made and given their settings first, the mailbox's before the profile's.
    // Copying must come before logging, because each log line holds the path of the backup copy.
    // The phone-book name is used for both.
    const std::vector<std::string> expected = {
        "make Ann S.",
        "settings LFILE=mailbox.log",
        "make Ann S.",
        "settings LFILE=profile.log",
        "copy " + wave10_,
        "copy " + wave10_,
        "log mailbox.log Main /backup/msg.wav",
        "log profile.log Main /backup/msg.wav",
    };
    EXPECT_EQ(seams_->backups.calls, expected);
    EXPECT_TRUE(noted(209));
    EXPECT_TRUE(noted(270) || notes_.Text().find("/backup/msg.wav") != std::string::npos);
    // One event for the call, although two writers ran. Its texts are the caller-ID name, the
    // phone-book name, the number, the file and the result.
    ASSERT_EQ(seams_->events.size(), 1u);
    EXPECT_EQ(seams_->events[0],
              "NewMessage|ANN SMITH|Ann S.|713-555-1212|" + wave10_ + "|Took message");

    // Nothing copied: the notes say so, the logs still run.
    seams_->backups.calls.clear();
    seams_->backups.copyTarget = "";
    notes_.Clear();
    notifies_.LogAndBackupMessage(&call, nullptr, mailbox_.get());
    EXPECT_TRUE(noted(208));
    EXPECT_TRUE(noted(269));
    // The log line ends in a blank because the path after it is empty.
    EXPECT_EQ(seams_->backups.calls.back(), "log profile.log Main ");

    // Only the profile's backup.
    settings.WriteString("MSGLog", "0");
    // With the mailbox's options cleared and the profile's log off, one writer remains and it only
    // copies. No entry is passed, so its name comes from the record's RawName, "Ann Smith".
    mailbox_->AnyOption = 0;
    seams_->backups.calls.clear();
    notifies_.LogAndBackupMessage(&call, nullptr, mailbox_.get());
    EXPECT_EQ(seams_->backups.calls,
              (std::vector<std::string>{"make Ann Smith", "settings LFILE=profile.log",
                                        "copy " + wave10_}));
    settings.WriteString("MSGBackup", "0");
    EXPECT_FALSE(notifies_.NeedsLogOrBackup(mailbox_.get()));
    EXPECT_FALSE(notifies_.LogAndBackupMessage(nullptr, nullptr, mailbox_.get()));
}
