// The choice that typed touch tones make over a small mailbox tree: which candidate acts on a
// full match, how many could still match while the caller types, and the gate in front of the
// owner's options.

#include "mailbox/mailboxnodes.h"
#include "mailbox/tests/mailboxtest.h"
#include "mailbox/timeframes.h"
#include "mailbox/tonematch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Main (MsgCode "9?", ToPrevious "#", options: RepeatGreeting "1", RecordNow "91",
//       GetStatus "400", Hangup "*", an entry-only DialThis "55")
//   Sales "1", Support "2", Closed "3" (never active), Late "3"
// Billing: global on "7"; Nightly: global on "#"
// The prefix test lets a pattern stay a candidate while the digits share its first key, so
// the keys of the fixture begin with different keys wherever a count is to be 1.
class ToneMatch : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        mainNode = tree.NewMailbox(nullptr);
        main = CMailBoxNodes::MailboxOf(mainNode);
        main->Name = "Main";
        main->ToActivate = "";
        main->MsgCode = "9?";
        main->ToPrevious = "#";
        // Each entry is an option type and its key: type 12 on "1", 4 on "91", 7 on "400", 2 on
        // "*" and 9 on "55". Of these, type 7 is the one that belongs to the owner.
        main->Remotes.SetText("12&1&;4&91&;7&400&;2&*&;9&55&;");
        // Index 4 is the fifth entry above. Reordering the text would make a different option
        // entry-only.
        main->Remotes.Items(4)->IV = OnEnter;

        sales = child("Sales", "1");
        child("Support", "2");
        // Closed comes before Late on the same key, so a search has to step over an inactive match
        // to reach the active one.
        closed = child("Closed", "3");
        closed->ActiveTimes = neverActive();
        late = child("Late", "3");

        billing = top("Billing", "7");
        // Set with OR, so that the other flags of the new mailbox stay as they are.
        billing->OtherFlags |= kMbGlobalKey;
        nightly = top("Nightly", "#");
        nightly->OtherFlags |= kMbGlobalKey;
    }

    CMailBoxNode* child(const char* name, const char* key) {
        CMailBoxNode* m = CMailBoxNodes::MailboxOf(tree.NewMailbox(mainNode));
        m->Name = name;
        m->ToActivate = key;
        return m;
    }
    CMailBoxNode* top(const char* name, const char* key) {
        CMailBoxNode* m = CMailBoxNodes::MailboxOf(tree.NewMailbox(nullptr));
        m->Name = name;
        m->ToActivate = key;
        // Leaves these mailboxes without options, so they take part through their key and flag
        // alone.
        m->Remotes.Clear();
        return m;
    }
    // Builds the text of a list with one item whose seven days have no hours. A mailbox with this
    // text in ActiveTimes is inactive at whatever time the test runs, so no clock has to be
    // pinned.
    static std::string neverActive() {
        std::string week;
        for (int day = 0; day < 7; ++day)
            week += "-1:0:0;-1:0:0; ";
        CTimeFrameItems items;
        items.Add()->Week.SetText(week);
        return items.GetText();
    }

    // By default the caller has not entered the access code and has not come from another mailbox.
    // The current mailbox is Main throughout.
    ToneMatchState state(const std::string& digits, bool unlocked = false,
                         CMailBoxNode* previous = nullptr) const {
        ToneMatchState s;
        s.CurrentNode = mainNode;
        s.Digits = digits;
        s.MsgCodeMatched = unlocked;
        s.PreviousMailbox = previous;
        return s;
    }
    // Number and text must both agree exactly; the place among the notes does not matter.
    static bool hasNote(const std::vector<ToneNote>& notes, int number, const std::string& text) {
        return std::find(notes.begin(), notes.end(), ToneNote{number, text}) != notes.end();
    }

    // The pointers below lead into this tree, and the fixture does not delete them itself.
    CMailBoxNodes tree;
    CTreeNode* mainNode = nullptr;
    CMailBoxNode *main = nullptr, *sales = nullptr, *closed = nullptr, *late = nullptr;
    CMailBoxNode *billing = nullptr, *nightly = nullptr;
};

// The rows fix the order among full matches. "1" fits Sales and an option, and the child wins;
// "91" fits an option and the code "9?", and the option wins; "#" fits the way back and Nightly,
// and the way back wins. A locked owner option does not take part.
TEST_F(ToneMatch, PrecedenceOfAFullMatch) {
    using K = ToneActionKind;
    struct Case {
        const char* what;
        const char* digits;
        bool unlocked;
        bool withPrevious;
        K kind;
        const char* target; // the name of the mailbox entered, "" for none
        int options;        // options to run
    } cases[] = {
        {"a child beats an option on the same key", "1", false, false, K::ChildMailbox, "Sales", 0},
        {"an inactive child gives way to the next", "3", false, false, K::ChildMailbox, "Late", 0},
        {"an option beats the access code", "91", false, false, K::Options, "", 1},
        {"the access code when no option matches", "92", false, false, K::MsgCode, "", 0},
        {"an ungated owner-free option runs at once", "*", false, false, K::Options, "", 1},
        {"the owner's option before the code is no match", "400", false, false, K::None, "", 0},
        {"the owner's option after the code runs", "400", true, false, K::Options, "", 1},
        {"the way back beats a global mailbox", "#", false, true, K::ToPrevious, "Sales", 0},
        {"without a previous mailbox the way back is no candidate", "#", false, false,
         K::GlobalMailbox, "Nightly", 0},
        {"a global mailbox from anywhere", "7", false, false, K::GlobalMailbox, "Billing", 0},
        {"entry options have no key", "55", true, false, K::None, "", 0},
        {"a partial match acts on nothing", "40", true, false, K::None, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneAction a =
            ChooseToneAction(tree, state(c.digits, c.unlocked, c.withPrevious ? sales : nullptr));
        EXPECT_EQ(a.Kind, c.kind);
        // A null target has to be compared as an empty name, since options and the access code
        // enter no mailbox.
        EXPECT_EQ(a.Target ? a.Target->Name : "", c.target);
        if (a.Target) {
            // The node and the mailbox are returned separately and must belong together.
            EXPECT_EQ(a.TargetNode, tree.NodeOf(a.Target));
        }
        EXPECT_EQ(int(a.Options.size()), c.options);
        EXPECT_EQ(a.Acts(), c.kind != K::None);
        // When nothing acts, the typed digits are noted under 560. This holds for a partial match
        // such as "40" as well as for a locked option.
        if (!a.Acts()) {
            EXPECT_TRUE(hasNote(a.Notes, 560, c.digits));
        }
    }
}

TEST_F(ToneMatch, TheNotesOfTheChoice) {
    // An inactive child that matches before the target is named.
    ToneAction late3 = ChooseToneAction(tree, state("3"));
    EXPECT_TRUE(hasNote(late3.Notes, 292, "Closed"));
    // A locked owner option is reported as refused, never as one to run.
    ToneAction locked = ChooseToneAction(tree, state("400"));
    // Stops the test here if the list is empty, because the next line reads its first element.
    ASSERT_EQ(locked.Refused.size(), 1u);
    EXPECT_EQ(locked.Refused[0]->Type, GetStatus);
    EXPECT_TRUE(locked.Options.empty());
    // No buffer or no current node chooses nothing, not even a global mailbox.
    EXPECT_FALSE(ChooseToneAction(tree, state("")).Acts());
    // From Main, "7" would enter Billing, so the missing current node is the one thing that
    // prevents a choice.
    ToneMatchState nowhere = state("7");
    nowhere.CurrentNode = nullptr;
    EXPECT_FALSE(ChooseToneAction(tree, nowhere).Acts());
    // Without a previous mailbox (or with one that has left the tree) the way back alone
    // matches nothing.
    nightly->OtherFlags &= ~kMbGlobalKey;
    // Never added to the tree, so it plays a previous mailbox that is gone. Nightly has just lost
    // its global flag; otherwise "#" would still enter it and hide the result.
    CMailBoxNode stray;
    EXPECT_EQ(ChooseToneAction(tree, state("#")).Kind, ToneActionKind::None);
    EXPECT_EQ(ChooseToneAction(tree, state("#", false, &stray)).Kind, ToneActionKind::None);
    EXPECT_EQ(CountToneMatches(tree, state("#", false, &stray)).Count, 0);
    // The counterpart: with a previous mailbox that is in the tree, the same key works.
    EXPECT_EQ(ChooseToneAction(tree, state("#", false, sales)).Target, sales);
}

// In each row Count is Children plus one for each flag that is set. The digits "95" match the code
// "9?" in full and can no longer become "91", but the option still counts because its first key
// agrees, so the call waits.
TEST_F(ToneMatch, CandidatesThatCouldStillMatch) {
    struct Case {
        const char* what;
        const char* digits;
        bool unlocked;
        bool withPrevious;
        int count, children;
        bool option, msgCode, toPrevious, global;
        bool actsAtOnce;
    } cases[] = {
        {"child and option on one key wait", "1", false, false, 2, 1, true, false, false, false,
         false},
        {"the inactive child does not count", "3", false, false, 1, 1, false, false, false, false,
         true},
        {"a lone global mailbox acts at once", "7", false, false, 1, 0, false, false, false, true,
         true},
        {"the access code and an option wait", "9", false, false, 2, 0, true, true, false, false,
         false},
        {"a shared first key keeps an option a candidate", "95", false, false, 2, 0, true, true,
         false, false, false},
        {"a locked option is no candidate", "4", false, false, 0, 0, false, false, false, false,
         false},
        {"an unlocked partial waits", "40", true, false, 1, 0, true, false, false, false, false},
        {"an unlocked full match acts at once", "400", true, false, 1, 0, true, false, false, false,
         true},
        {"a lone option acts at once", "*", false, false, 1, 0, true, false, false, false, true},
        {"the way back and a global mailbox wait", "#", false, true, 2, 0, false, false, true, true,
         false},
        {"without a previous mailbox the global one acts at once", "#", false, false, 1, 0, false,
         false, false, true, true},
        {"nothing could match", "8", false, false, 0, 0, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneMatchState s = state(c.digits, c.unlocked, c.withPrevious ? sales : nullptr);
        ToneMatchCount n = CountToneMatches(tree, s);
        EXPECT_EQ(n.Count, c.count);
        EXPECT_EQ(n.Children, c.children);
        EXPECT_EQ(n.Option, c.option);
        EXPECT_EQ(n.MsgCode, c.msgCode);
        EXPECT_EQ(n.ToPrevious, c.toPrevious);
        EXPECT_EQ(n.Global, c.global);
        // Acting at once takes a single candidate and a full match. "1" already matches Sales but
        // has two candidates, "40" has one candidate but is incomplete, and "400" after the code
        // meets both conditions.
        EXPECT_EQ(ActsAtOnce(n, ChooseToneAction(tree, s)), c.actsAtOnce);
        // The opening note with the digits and the closing note with the count must be two
        // separate notes, and front() and back() need a list that is not empty.
        ASSERT_GE(n.Notes.size(), 2u);
        EXPECT_EQ(n.Notes.front(), (ToneNote{550, c.digits}));
        EXPECT_EQ(n.Notes.back(), (ToneNote{556, std::to_string(c.count)}));
    }
    ToneMatchCount three = CountToneMatches(tree, state("3"));
    EXPECT_TRUE(hasNote(three.Notes, 292, "Closed"));
    // The text for a child has a blank before the key, the one for a global mailbox below has
    // none; hasNote compares exactly.
    EXPECT_TRUE(hasNote(three.Notes, 551, "Late (3)"));
    EXPECT_TRUE(hasNote(CountToneMatches(tree, state("7")).Notes, 555, "Billing(7)"));
}

TEST_F(ToneMatch, OwnerOptionsAndTheGate) {
    for (int type = GoToMailBox; type <= YACMessage; ++type) {
        // The owner's types are written out as numbers, so a change in the order of the
        // enumeration fails here instead of silently moving an option in front of or behind the
        // gate.
        bool owner =
            type == 1 || type == 3 || (type >= 5 && type <= 8) || (type >= 13 && type <= 17);
        EXPECT_EQ(IsOwnerRemoteOption(type), owner) << type;
    }

    CRemoteGate gate;
    EXPECT_FALSE(gate.IsUnlocked(main->GUID));
    gate.Unlock(main->GUID);
    // A GUID counts as the same in either case. The cast to unsigned char is needed because
    // tolower is undefined for negative values other than EOF.
    std::string lower = main->GUID;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(gate.IsUnlocked(lower));
    // Unlocking one mailbox leaves the others locked, and an empty GUID does not count as
    // unlocked.
    EXPECT_FALSE(gate.IsUnlocked(sales->GUID));
    EXPECT_FALSE(gate.IsUnlocked(""));

    EXPECT_FALSE(gate.EntryFailed());
    EXPECT_FALSE(gate.EntryFailed());
    // The third failed entry is the first to return true.
    EXPECT_TRUE(gate.EntryFailed());
    EXPECT_EQ(gate.FailedEntries(), 3);
}

} // namespace
