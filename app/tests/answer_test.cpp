// The main window's answer policy, caller identification and messenger choices, on the real
// window with the simulated modem and the manual clock.

#include "app/tests/answerfixture.h"

#include "app/incominglist.h"
#include "app/notifydispatch.h"
#include "app/tests/named.h"

#include "mailbox/hooks.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "foundation/core/tfile.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/audiopreset.h"
#include "telephony/testsupport/scopedhooks.h"
#include "telephony/ringpattern.h"

#include <QLabel>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <QTreeView>

using namespace answertest;

namespace {

// Rings the window's open line n times through the answer policy; the ring it answered on, or
// 0 when it did not.
int ringUntilAnswered(TMainForm& f, int rings) {
    // Stopping at the first ring that sets AnswerRequested makes the loop index the ring that
    // answered. The clock stands still between these rings, so timed commands don't fall due here.
    for (int i = 1; i <= rings; ++i) {
        f.Call().OnRing(true);
        if (f.Call().State().AnswerRequested) return i;
    }
    return 0;
}

// Selects the mailbox in the mailbox window's tree.
bool selectMailbox(TMailBoxForm& form, const std::string& guid) {
    // The iterator walks nested items as well as top-level ones, and yields null past the last,
    // which ends the loop.
    QTreeWidgetItemIterator it(form.TreeView1);
    for (; *it; ++it) {
        auto* item = static_cast<TMailBoxTreeItem*>(*it);
        // An item may carry no mailbox, so the pointer is checked before its GUID is read.
        if (item->MailBox() && item->MailBox()->GUID == guid) {
            // Making the item current is what a later ExclusivelyActiveMenuClick acts on, so the
            // selection has to come before that call.
            form.TreeView1->setCurrentItem(item);
            return true;
        }
    }
    return false;
}

// The announcement queue's player: it keeps what it was asked to play and, like the one on the
// PC, plays a wave file only where it is.
class SoundPlayer final : public CPlayOrSayPlayer {
public:
    // The vector is borrowed, not copied, so the test can read the requests while the player
    // belongs to the window. It has to outlive the player.
    explicit SoundPlayer(std::vector<std::string>& asked) : asked_(asked) {}
    void SetProfile(const std::string&) override {}
    void SetDevice(int) override {}
    void UseSpeech(TSAPIX*) override {}
    void SetRepeat(int) override {}
    void SetDoneCallback(std::function<void(int)>) override {}
    void SetSpeechCallback(std::function<void(int, int)>) override {}
    void LoadSpeech() override {}
    bool IsBusy() override { return false; }
    std::int32_t PlayPreset(const CAudioPreset& sound) override {
        // The request is kept before the file is looked for. A test can thus tell a sound that was
        // not asked for at all from one that was asked for and is missing.
        asked_.push_back(sound.POS);
        return CTFile::FileExists(sound.POS) ? 1000 : 0;
    }
    void Stop() override {}

private:
    std::vector<std::string>& asked_;
};

} // namespace

// =============================================================================================
// AnswerPolicy

using AnswerPolicy = AnswerTest;

// Each case opens a window of its own, puts the call state directly into it and rings up to six
// times. For example, ring 4 with TollRing 2 and one new message answers on ring 2, but without
// new messages the toll saver leaves it at 4.
TEST_F(AnswerPolicy, TheRingThatAnswersAndTheStatusItShows) {
    struct Case {
        const char* name;
        int ringToAnswer;
        bool callerId;
        bool tollSave;
        int newMessages;
        bool dontAnswer;
        int answeredOn; // 0: not within 6 rings
        int string;     // the status string of the last ring
    };
    // A ring to answer of 1 waits for the caller ID: six rings without one bring no answer, while
    // with one the first ring answers. The waiting case also has the toll saver on with a new
    // message, so it shows that the toll saver's ring 2 does not apply there.
    const Case cases[] = {
        {"ring 4", 4, false, false, 0, false, 4, 68},
        {"toll saver with a new message", 4, false, true, 1, false, 2, 67},
        {"toll saver without new messages", 4, false, true, 0, false, 4, 68},
        {"on caller id, none yet", 1, false, true, 1, false, 0, 68},
        {"on caller id, present", 1, true, false, 0, false, 1, 68},
        {"never", 0, false, false, 0, false, 0, 66},
        {"don't answer", 4, true, false, 0, true, 0, 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm& f = openForm([&](CRegSetup& s) {
            // Both values are written in every case, the switched-off one too, because the profile
            // keeps what an earlier case wrote.
            s.WriteString("TollSave", c.tollSave ? "1" : "0");
            s.WriteString("TollRing", "2");
        });
        named<QAction>(f, "DontAnswerMenu")->setChecked(c.dontAnswer);
        // The state is set after the window opened, since opening applies the profile's own answer
        // ring of 4.
        f.Call().State().RingToAnswer = c.ringToAnswer;
        f.Call().State().GotCallerID = c.callerId;
        f.Call().State().NewMessageCount = c.newMessages;
        const int on = ringUntilAnswered(f, 6);
        EXPECT_EQ(on, c.answeredOn);
        // An unanswered case has had all six rings, so its last status is that of ring 6.
        const int ring = on ? on : 6;
        // String 68 takes two numbers, the current ring and the ring to answer on, and the others
        // take the ring alone. The caller-ID case without an ID thus fills it with 6 and 1.
        const std::string expected =
            c.string == 68 ? platform::safeFormat(f.GetString(68), ring, c.ringToAnswer)
                           : platform::safeFormat(f.GetString(c.string), ring);
        // An empty string would be found in any notes, so the search below would prove nothing
        // without this check.
        EXPECT_FALSE(f.GetString(c.string).empty());
        // The last ring's decision is noted (an answer then shows "Answering" as the status).
        EXPECT_NE(notes().find(expected), std::string::npos) << expected;
        // Each ring flashes the light and re-queues the ring hang-up 20 s on.
        EXPECT_EQ(numLockToggles_, ring);
        // The ring hang-up must still be queued while nobody answered, and must be gone once the
        // call is answered.
        EXPECT_EQ(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp), on == 0);
        closeForm();
        // The counter belongs to the fixture and outlives the window, so it starts again from zero
        // for the next case.
        numLockToggles_ = 0;
    }
}

// The second argument is the priority. Ring 5 at priority 1 loses to ring 3 at priority 2, yet
// ring 6 at -1 is taken although -1 is the lower number. That -1 then becomes the priority in
// force.
TEST_F(AnswerPolicy, APriorityBelowTheOneInForceIsRefusedAndTheScheduleAlwaysWins) {
    TMainForm& f = openForm();
    f.Call().SetAnswerRing(3, 2);
    f.Call().SetAnswerRing(5, 1);
    EXPECT_EQ(f.Call().State().RingToAnswer, 3);
    EXPECT_NE(notes().find("was not taken"), std::string::npos) << notes();
    f.Call().SetAnswerRing(6, -1);
    EXPECT_EQ(f.Call().State().RingToAnswer, 6);
    EXPECT_EQ(f.Call().State().RingPriority, -1);
}

TEST_F(AnswerPolicy, TheTollSaverHintNamesTheRingItAnswersOn) {
    TMainForm& f = openForm([](CRegSetup& s) {
        s.WriteString("TollSave", "1");
        s.WriteString("TollRing", "3");
    });
    // The new message is counted before the ring is set, so the toll saver already applies when
    // SetAnswerRing runs and the panel is read.
    f.Call().State().NewMessageCount = 1;
    f.Call().SetAnswerRing(4, -1);
    EXPECT_EQ(f.StatusPanelGlyph(0), 6);
    EXPECT_EQ(f.StatusPanelHintText(0), "Toll saver is active will answer on ring 3");
    // Ringing confirms the hint: the toll saver's ring 3 comes before the scheduled ring 4.
    EXPECT_EQ(ringUntilAnswered(f, 4), 3);
}

// Two rings 3 s apart must leave a single answer command, counted from the second ring. With
// AutoTime 6 it is due 9 s after the first ring, not 6, and distinctive ringing adds 2 s more.
TEST_F(AnswerPolicy, TheTimedAutoAnswerMovesToAutoTimeAfterEveryRing) {
    for (const bool distinctive : {false, true}) {
        SCOPED_TRACE(distinctive);
        TMainForm& f = openForm([&](CRegSetup& s) {
            s.WriteString("AutoRec", "1");
            s.WriteString("AutoTime", "6");
            s.WriteString("DRing", distinctive ? "1" : "0");
        });
        // With 0 no ring count leads to an answer, so the queued command can come from the timed
        // answer alone.
        f.Call().State().RingToAnswer = 0;
        f.Call().OnRing(true);
        // Three seconds is less than AutoTime, so the first ring's answer is still waiting when
        // the second ring moves it.
        clock_.advance(3000);
        f.Call().OnRing(true);
        int answers = 0;
        std::int64_t due = 0;
        // At gives null past the last item, which ends the loop. Counting the matches shows
        // whether the second ring replaced the first answer or added another.
        for (int i = 0; CCmdQueItem* item = f.Call().State().CommandQueue.At(i); ++i)
            if (item->Code == CCmdQue::kAnswer) {
                ++answers;
                due = item->Due;
            }
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(due - clock_.unixTime(), distinctive ? 8 : 6);
        closeForm();
    }
}

TEST_F(AnswerPolicy, TheRingSoundIsFoundAndAMissingOneIsNotedOnceACall) {
    std::vector<std::string> asked;
    // The hooks start from those in force and only the player is exchanged, so the rest of the
    // telephony behaves as in the other tests.
    ScopedTelephonyHooks telephony(GetTelephonyHooks());
    telephony.set(&TelephonyHooks::playOrSayPlayer,
                  [&] { return std::make_unique<SoundPlayer>(asked); });
    const std::string own = homePath("Personal Sounds/ring.wav");
    const std::string shipped =
        platform::joinPath(platform::resourceFolder(), "System Sounds/Notify.wav");
    struct Case {
        const char* name;
        const char* setting; // "AP_Ring"; null: the default, "Personal Sounds\ring.wav"
        bool ownCopy;        // the program folder holds Personal Sounds/ring.wav
        std::string played;  // empty: none is there
    };
    // The profile keeps a value written: the cases of the default come first.
    const Case cases[] = {
        {"the default, in the program folder", nullptr, true, own},
        {"the default, not there", nullptr, false, ""},
        {"a bare name among the shipped sounds", "Notify.wav", false, shipped},
        {"a name with a folder, shipped only", "System Sounds\\Notify.wav", false, shipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy of an earlier case would otherwise be found by the case that expects the
        // default to be missing.
        std::filesystem::remove(own);
        if (c.ownCopy) WriteWave8k(own, ToneSamples(800, 200));
        TMainForm& f = openForm([&](CRegSetup& s) {
            // Without a setting nothing is written, which leaves the default name in force.
            if (c.setting) s.WriteString("AP_Ring", c.setting);
        });
        // Two calls of three rings each, each hung up before the answer on ring 4.
        for (int call = 1; call <= 2; ++call) {
            SCOPED_TRACE(call);
            // The list is shared by both calls, so it is emptied to count the three rings of this
            // call alone.
            asked.clear();
            ring("Alice", "5551234567", 3);
            // Three rings 6 s apart fit into these 18 s, and the profile's answer ring of 4 is not
            // reached.
            clock_.advance(3 * 6000);
            // The notes are taken before the hang-up, so they hold what the rings wrote and
            // nothing of how the call ended.
            const std::string heard = notes();
            far().hangUp();
            // The next call may start only after the ring count has gone back to 0, otherwise its
            // rings would be counted on from this call.
            ASSERT_TRUE(advanceUntil([&] { return f.Call().State().RingCount == 0; }, 40000))
                << notes();
            if (c.played.empty()) {
                // The failure text is built only when the check fails, and the list then has a
                // front element to show.
                EXPECT_TRUE(asked.empty()) << asked.front();
                const std::string missing = "The ring sound " + own + " is not there";
                const std::size_t at = heard.find(missing);
                EXPECT_NE(at, std::string::npos) << heard;
                // A second match would mean a note for each ring. Both calls expect exactly one,
                // so the note must come back for a new call. If the first search failed, at + 1
                // wraps to 0 and this merely repeats it.
                EXPECT_EQ(heard.find(missing, at + 1), std::string::npos) << heard;
            } else {
                EXPECT_EQ(asked, std::vector<std::string>(3, c.played));
            }
        }
        closeForm();
    }
}

// =============================================================================================
// CallerActions

using CallerActions = AnswerTest;

// Callers send bare digits and names unlike the entries', so the entry has to be found by its
// formatted number. Ring 14 in an entry turns into a ring to answer of 0, which is never. The
// stranger keeps the profile's ring 4 and his own name.
TEST_F(CallerActions, ThePhoneBookEntryDecidesHowTheCallIsTreated) {
    // The phone book belongs to the fixture, so these entries serve the window of every case.
    addEntry("Hang Up Harry", "555-000-0002", 2, 0);
    addEntry("Greeting Gina", "555-000-0016", 16, 0);
    addEntry("Ring Three", "555-000-0003", 0, 3);
    addEntry("Ring Never", "555-000-0014", 0, 14);
    struct Case {
        const char* callerName;
        const char* number;
        int callMode;
        int ringToAnswer;
        bool answered;
        std::uint32_t resultFlags;
        const char* name;
    };
    const Case cases[] = {
        {"HARRY", "5550000002", 4, 0, true, 2, "Hang Up Harry"},
        {"GINA", "5550000016", 1, 4, false, 0, "Greeting Gina"},
        {"THREE", "5550000003", 3, 3, false, 0, "Ring Three"},
        {"NEVER", "5550000014", 3, 0, false, 0, "Ring Never"},
        {"STRANGER", "5559999999", 3, 4, false, 0, "STRANGER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callerName);
        TMainForm& f = openForm();
        f.Call().OnRing(true);
        f.Call().OnCallerID(true, c.callerName, c.number);
        ASSERT_NE(f.Call().State().CurrentCallRecord, nullptr);
        // The record belongs to the open window, so every check on it comes before closeForm.
        const RXCALL& r = *f.Call().State().CurrentCallRecord;
        EXPECT_EQ(f.Call().State().CallMode, c.callMode);
        EXPECT_EQ(f.Call().State().RingToAnswer, c.ringToAnswer);
        EXPECT_EQ(f.Call().State().AnswerRequested, c.answered);
        // Bit 2 is singled out, so other result flags may be set without failing the case.
        EXPECT_EQ(r.ResultFlags & 2, c.resultFlags);
        // Name takes the phone-book entry's name when there is one, while RawName keeps what the
        // line sent.
        EXPECT_EQ(RXCALL::FieldText(r.Name), c.name);
        EXPECT_EQ(RXCALL::FieldText(r.RawName), c.callerName);
        EXPECT_EQ(f.Incoming().Records().Count(), 1);
        EXPECT_NE(f.Call().State().CurrentCallRow, 0u);
        closeForm();
    }
}

TEST_F(CallerActions, ASecondCallerIdUpdatesAndABlankNameIsUnknown) {
    TMainForm& f = openForm();
    // The size is 0 while there is no history file, so the growth can be measured whether or not
    // the file exists yet.
    const auto before = historySize();
    f.Call().OnRing(true);
    f.Call().OnCallerID(true, "  ", "5551234567");
    ASSERT_NE(f.Call().State().CurrentCallRecord, nullptr);
    RXCALL* r = f.Call().State().CurrentCallRecord;
    EXPECT_EQ(RXCALL::FieldText(r->Name), "Unknown");
    EXPECT_EQ(RXCALL::FieldText(r->Number), "555-123-4567");
    EXPECT_EQ(historySize(), before + sizeof(RXCALL));
    EXPECT_EQ(f.Call().IncomingRowText(f.Call().State().CurrentCallRow, 1), "Unknown");
    f.Call().OnCallerID(true, "Alice", "5551234567");
    // The same pointer, an unchanged record count and an unchanged file size together show that
    // the second caller ID rewrites the call instead of adding another.
    EXPECT_EQ(f.Call().State().CurrentCallRecord, r);
    EXPECT_EQ(RXCALL::FieldText(r->Name), "Alice");
    // A later caller ID reaches the list while the call goes on.
    EXPECT_EQ(f.Call().IncomingRowText(f.Call().State().CurrentCallRow, 1), "Alice");
    EXPECT_EQ(f.Call().IncomingRowText(f.Call().State().CurrentCallRow, 2), "555-123-4567");
    EXPECT_EQ(f.Incoming().Records().Count(), 1);
    EXPECT_EQ(historySize(), before + sizeof(RXCALL));
}

TEST_F(CallerActions, TheYacTextIsTheCallFormatFilledAndNothingElse) {
    ScopedMailboxHooks hooks;
    std::vector<std::string> sent;
    hooks.set(&MailboxHooks::broadcastYac,
              [&](const std::string&, const std::function<std::string(const std::string&)>& e) {
                  // The hook is handed a function that fills a format for the current call.
                  // Calling it here captures the finished text without sending anything.
                  sent.push_back(e(""));
                  return true;
              });
    std::vector<std::string> popups;
    // The edit has to be in place before openForm, because makeForm applies it to the hooks that
    // the window is built with.
    editHooks_ = [&](MainFormHooks& h) {
        h.ShowCallerIdPopup = [&](TMainForm&, const std::string& name, const std::string& number,
                                  int seconds, const std::string& profile) {
            popups.push_back(name + "|" + number + "|" + std::to_string(seconds) + "|" + profile);
        };
    };
    TMainForm& f = openForm([](CRegSetup& s) {
        s.WriteString("UseYac", "1");
        s.Record().Flags4 |= 8;
        s.Record().FlashSeconds = 7;
    });
    f.Call().OnRing(true);
    f.Call().OnCallerID(true, "Al~ice %s", "5551234567");
    ASSERT_EQ(sent.size(), 1u);
    // The tilde separates name from number in this text, so the one inside the name is dropped.
    // The %s comes through as it stands, which shows that the name is not itself used as a format.
    EXPECT_EQ(sent[0], "@CALLAlice %s~555-123-4567");
    ASSERT_EQ(popups.size(), 1u);
    // The popup gets the name with its tilde, as there is no separator to protect, and
    // FlashSeconds 7 arrives as the third field.
    EXPECT_EQ(popups[0], "Al~ice %s|555-123-4567|7|Default");
}

// A name of the caller's own gives key 1. A blank name or one that many callers share, in any
// letter case, gives key 0, so the number identifies the caller. If the number is blank or all
// zeros as well, nothing is left to block by.
TEST_F(CallerActions, BlockingKeysByNumberWhenTheNameIsShared) {
    struct Case {
        const char* name;
        const char* number;
        bool block;
        int key;
    };
    const Case cases[] = {
        {"Alice", "555-123-4567", true, 1}, {"PRIVATE", "555-123-4567", true, 0},
        {"Unknown", "555-123-4567", true, 0}, {"anonymous", "555-123-4567", true, 0},
        {"OUT OF AREA", "555-123-4567", true, 0}, {"UNAVAILABLE", "555-123-4567", true, 0},
        {"Blocked", "555-123-4567", true, 0}, {"", "555-123-4567", true, 0},
        {"Unknown", "000-000-0000", false, 0}, {"", "000-000-0000", false, 0},
        {"PRIVATE", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.number);
        const BlockKey key = MainCall::BlockKeyFor(c.name, c.number);
        EXPECT_EQ(key.Block, c.block);
        // Where blocking is refused the key has no meaning, so the table's 0 is not compared.
        if (c.block) {
            EXPECT_EQ(key.Key, c.key);
        }
    }

    // From the list: a withheld caller's entry is found by its number only.
    TMainForm& f = openForm();
    f.Call().OnRing(true);
    f.Call().OnCallerID(true, "PRIVATE", "5551234567");
    ASSERT_NE(f.Incoming().Model()->rowCount(), 0);
    // The index comes from the view's own model, since a view accepts only indexes of the model it
    // shows.
    f.Incoming().ListView()->setCurrentIndex(f.Incoming().ListView()->model()->index(0, 0));
    f.Call().BlockCallerClick();
    CContact* entry = book_.FindCaller("PRIVATE", "555-123-4567");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Key, 0);
    EXPECT_EQ(entry->Action, 16);
    EXPECT_NE(entry->Greeting.find("Solicitor-Plus.wav"), std::string::npos);
    // Another withheld caller shares the name but not the number and must not be caught by the new
    // entry.
    EXPECT_EQ(book_.FindCaller("PRIVATE", "555-999-0000"), nullptr);
}

TEST_F(CallerActions, FamilyMessagesNeverShareAFile) {
    TMainForm& f = openForm();
    std::vector<std::string> files;
    // The recorder stands in for the recording window: it writes a real wave file and reports
    // success, so the record that follows has a file to point at.
    f.Call().SetFamilyMessageRecorder([&](const std::string& file) {
        files.push_back(file);
        WriteWave8k(file, ToneSamples(kVoiceHz, 500));
        return true;
    });
    f.Call().FamilyMessageMenuClick();
    // The test does not advance the clock between the two clicks, so a file name made from the
    // time alone would come out the same twice.
    f.Call().FamilyMessageMenuClick();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);
    EXPECT_EQ(f.Incoming().Records().Count(), 2);
    for (const CallRecordNode& node : f.Incoming().Records()) {
        EXPECT_EQ(RXCALL::FieldText(node.Record.Name), "Family Message");
        EXPECT_EQ(node.Record.ResultFlags, 1024u);
        EXPECT_TRUE(std::filesystem::exists(RXCALL::FieldText(node.Record.MessageFile)));
    }
    // A cancelled recording leaves no record and no file.
    f.Call().SetFamilyMessageRecorder([&](const std::string& file) {
        files.push_back(file);
        return false;
    });
    f.Call().FamilyMessageMenuClick();
    EXPECT_EQ(f.Incoming().Records().Count(), 2);
    EXPECT_FALSE(std::filesystem::exists(files.back()));
}

// =============================================================================================
// MailboxChoice

using MailboxChoice = AnswerTest;

// The session is started under the name X, so the entry is found by its number. An exclusive
// mailbox goes before the entry's, a forced one is used for a caller without an entry, and a GUID
// that matches no mailbox falls back to the active one.
TEST_F(MailboxChoice, TheMailboxAMessengerStartsIn) {
    addEntry("Sales Sam", "555-000-0001", 0, 0, kSales);
    struct Case {
        const char* name;
        const char* number;
        const char* forced;
        const char* exclusive;
        const char* mailbox;
    };
    const Case cases[] = {
        {"entry", "555-000-0001", "", "", kSales},
        {"forced", "5559999999", kSales, "", kSales},
        {"exclusive beats the entry", "555-000-0001", "", kMain, kMain},
        {"unknown caller: the active mailbox", "5559999999", "", "", kMain},
        {"a GUID of no mailbox: the active mailbox", "5559999999", "NOPE", "", kMain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm& f = openForm();
        ASSERT_NE(f.MailBoxForm(), nullptr);
        // The first character tells whether the case names an exclusive mailbox at all.
        if (*c.exclusive) {
            ASSERT_TRUE(selectMailbox(*f.MailBoxForm(), c.exclusive));
            f.MailBoxForm()->ExclusivelyActiveMenuClick();
            ASSERT_EQ(f.MailBoxForm()->ExclusiveGUID(), c.exclusive);
        }
        // The forced mailbox counts for one start. The check after the start expects it to be
        // empty, so that the next call does not inherit it.
        f.Call().State().ForcedMailbox = c.forced;
        ASSERT_TRUE(f.Call().StartMailboxSession("X", c.number, 0, true));
        EXPECT_EQ(f.Call().SessionMailboxGUID(), c.mailbox);
        EXPECT_TRUE(f.Call().State().ForcedMailbox.empty());
        // A second start while one runs is refused and leaves the call alone.
        f.Call().QueueLineCommand(20, CCmdQue::kHangUp);
        EXPECT_FALSE(f.Call().StartMailboxSession("X", c.number, 0, true));
        EXPECT_TRUE(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp));
        closeForm();
    }
}

// The number has no entry in the phone book, so the call mode's bit 16 alone has to bring the
// greeting and the hang-up after it.
TEST_F(MailboxChoice, ABlockedCallGetsTheSolicitorGreetingOnly) {
    TMainForm& f = openForm();
    f.Call().State().CallMode |= 16;
    ASSERT_TRUE(f.Call().StartMailboxSession("X", "5559999999", 0, true));
    ASSERT_NE(f.Call().State().Messenger, nullptr);
    const MessengerSetup& setup = f.Call().State().Messenger->SetupInUse();
    EXPECT_TRUE(setup.HangUpAfterGreeting);
    EXPECT_NE(setup.GreetingOverride.find("Solicitor-Plus.wav"), std::string::npos);
}

// The message taken goes to the call's existing record and each copy adds another with its own
// message number, three in all. Closing the session then marks every one as notified.
TEST_F(MailboxChoice, CopiesMakeARecordPerMailboxAndTheCloseFilesThem) {
    TMainForm& f = openForm();
    f.Call().State().Answered = true;
    // The call's record is started before the session, so the messenger has one to work on and the
    // message events have one to fill.
    f.Call().StartCallRecord("Alice", "555-123-4567");
    ASSERT_TRUE(f.Call().StartMailboxSession("Alice", "555-123-4567", 0, false));
    TMailBoxIOForm* m = f.Call().State().Messenger;
    ASSERT_NE(m, nullptr);
    RXCALL::SetField(m->CallRecord()->Digits, "42");
    f.Call().OnSessionEvent(MailBoxIOEvent::MessageTaken, kMain);
    f.Call().OnSessionEvent(MailBoxIOEvent::MessageCopy, kSales);
    f.Call().OnSessionEvent(MailBoxIOEvent::MessageCopy, "5B00A02");
    ASSERT_EQ(f.Incoming().Records().Count(), 3);
    std::vector<std::string> guids;
    std::vector<std::int32_t> ids;
    for (const CallRecordNode& node : f.Incoming().Records()) {
        guids.push_back(RXCALL::FieldText(node.Record.MailBoxGUID));
        ids.push_back(node.Record.MessageId);
    }
    EXPECT_EQ(guids, (std::vector<std::string>{kMain, kSales, "5B00A02"}));
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    // The size is read after the copies were made, so the change seen below comes from the close.
    const auto before = historySize();
    // The close takes two steps. The messenger pointer is cleared at once, but MessengerActive
    // stays set while the close timer runs, so the call does not yet count as finished.
    MainCall::OnMessengerEvent(MailBoxIOEvent::SessionClosed, "", &f.Call());
    EXPECT_TRUE(f.Call().MessengerWindowCloseTimer()->running());
    EXPECT_EQ(f.Call().State().Messenger, nullptr);
    EXPECT_TRUE(f.Call().State().MessengerActive);
    // The manual clock has to be moved for the close timer to fire, and the checks after it rely
    // on what it does.
    clock_.advance(1500);
    EXPECT_FALSE(f.Call().MessengerWindowCloseTimer()->running());
    EXPECT_EQ(f.Notifications().NotificationTimer()->interval(), 4000);
    EXPECT_NE(historySize(), before);
    for (const CallRecordNode& node : f.Incoming().Records()) {
        EXPECT_EQ(node.Record.Notified, 1);
        EXPECT_EQ(RXCALL::FieldText(node.Record.Digits), "42");
    }
}

// =============================================================================================
// TestCall

using TestCall = AnswerTest;

// Neither the entry nor the window gives a ring to answer on, so a test call could not come to an
// end. The user gets a box instead, and not even the first ring takes place.
TEST_F(TestCall, ACallerThatWouldNeverBeAnsweredRingsNothing) {
    addEntry("Zero", "555-000-0000", 0, 0);
    TMainForm& f = openForm();
    f.Call().State().RingToAnswer = 0;
    f.Call().TestCall("Zero", "555-000-0000");
    // The box is not raised inside TestCall itself, so the clock is moved a little before the
    // requests are counted.
    clock_.advance(10);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].Text, f.GetString(64));
    EXPECT_EQ(f.Call().State().RingCount, 0);
    EXPECT_FALSE(f.Call().TestCallRunning());
}

// The first ring comes within the call to TestCall, the caller ID and ring 2 follow within 3 s,
// and the messenger runs after 3 s more. Its LocalCall setting shows that no real line is used.
TEST_F(TestCall, ATestCallRingsOnTheClockAndStartsTheTestMessenger) {
    TMainForm& f = openForm();
    f.Call().State().RingToAnswer = 2;
    f.Call().TestCall("Tess", "5550001111");
    EXPECT_EQ(f.Call().State().RingCount, 1);
    EXPECT_TRUE(f.Call().TestCallRunning());
    clock_.advance(3000);
    EXPECT_TRUE(f.Call().State().GotCallerID);
    EXPECT_EQ(f.Call().State().RingCount, 2);
    clock_.advance(3000);
    EXPECT_FALSE(f.Call().TestCallRunning());
    ASSERT_NE(f.Call().State().Messenger, nullptr);
    EXPECT_TRUE(f.Call().State().Messenger->SetupInUse().LocalCall);
}

// The pattern result arrives after two rings. Asking for ring 2 therefore answers at once, unless
// a phone-book entry has set ring 6 at priority 2, which then stands.
TEST_F(AnswerPolicy, ARingPatternResultActsByItsFlagsAndYieldsToTheEntry) {
    struct Case {
        const char* name;
        std::int32_t flags;
        std::int32_t answerOn;
        bool entryRing; // a phone-book entry set the ring first (priority 2)
        bool hangUp, fax, answered;
        int ringToAnswer;
    };
    const Case cases[] = {
        {"never answer", RingPattern::kNeverAnswer, 0, false, true, false, false, 4},
        {"fax line", RingPattern::kFaxLine, 0, false, false, true, false, 4},
        {"answer on ring 2", 0, 2, false, false, false, true, 0},
        {"the entry's ring stands", 0, 2, true, false, false, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm& f = openForm();
        if (c.entryRing) {
            f.Call().State().EntryRingSet = 1;
            f.Call().SetAnswerRing(6, 2);
        }
        f.Call().OnRing(true);
        f.Call().OnRing(true);
        // Each ring queues a hang-up of its own, so the queue is emptied to leave only one that
        // the pattern asks for.
        f.Call().State().CommandQueue.Clear();
        // The fields not set below start as zero, so a case acts through its flags and its ring
        // alone.
        RingPattern pattern{};
        std::snprintf(pattern.Name, sizeof pattern.Name, "Second line");
        pattern.Flags = c.flags;
        pattern.AnswerOnRing = c.answerOn;
        MainCall::OnRingPatternCallback(0, &pattern, &f.Call());
        EXPECT_TRUE(f.Call().State().PatternMatched);
        EXPECT_EQ(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp), c.hangUp);
        EXPECT_EQ(f.Call().State().FaxPending, c.fax);
        EXPECT_EQ(f.Call().State().AnswerRequested, c.answered);
        EXPECT_EQ(f.Call().State().RingToAnswer, c.ringToAnswer);
        closeForm();
    }
    // Without a result nothing changes.
    TMainForm& f = openForm();
    // A null pattern means that no result came, and the callback must accept it.
    MainCall::OnRingPatternCallback(0, nullptr, &f.Call());
    EXPECT_FALSE(f.Call().State().PatternMatched);
}
