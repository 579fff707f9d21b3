// The remembered-answer box: the window's answers, what is remembered in "response.ini" and
// what comes back from it without a window.

#include "app/showappmessage.h"
#include "foundation/core/tfile.h"
#include "foundation/testsupport/guitest.h"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class AppMessageOnce : public GuiTest {};

} // namespace

TEST_F(AppMessageOnce, AnswersTable) {
    // None marks the cases that must be settled from the file alone, so a window there is an
    // error.
    enum Press { None, Ok, Cancel };
    struct Case {
        const char* what;
        const char* responses; // "response.ini" before, null for none
        const char* key;
        unsigned flags;
        Press press; // None: no window may show
        bool tick;
        int result;
        const char* after; // "response.ini" after
    } cases[] = {
        {"OK ticked is remembered", nullptr, "DelCaller", 1, Ok, true, 1, "DelCaller=1\r\n"},
        {"then returned at once, any case", "DelCaller=1\r\n", "DELCALLER", 1, None, false, 1,
         "DelCaller=1\r\n"},
        {"OK unticked", nullptr, "DelCaller", 1, Ok, false, 1, ""},
        {"Cancel ticked", nullptr, "DelCaller", 1, Cancel, true, 2, ""},
        {"Yes and No", nullptr, "Ask", 4, Cancel, false, 2, ""},
        {"OK alone", nullptr, "Hint", 0, Ok, true, 1, "Hint=1\r\n"},
        {"a hand-written answer", "Other=1\r\nDelMsg=2\r\n", "DelMsg", 1, None, false, 2,
         "Other=1\r\nDelMsg=2\r\n"},
        {"no number", "DelMsg=yes\r\n", "DelMsg", 1, None, false, 0, "DelMsg=yes\r\n"},
    };
    // Without this the box would answer by itself and the cases that press a button would find no
    // window.
    attended();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The response file is left from the case before, so it is removed first. A failure
        // because there is none does not matter.
        std::remove(TShowAppMessage::ResponseFile().c_str());
        if (c.responses) writeFileText(TShowAppMessage::ResponseFile(), c.responses);
        int windows = 0;
        // The press is planned before the box is opened, because ShowAppMessageOnce returns only
        // once it has its answer.
        at(50, [&] {
            auto* box = findWindow<TShowAppMessage>();
            if (!box) return;
            ++windows;
            // Flags 1 and 4 both bring the second button, and 4 also turns the captions into Yes
            // and No. Flags 0 leaves OK alone.
            const bool two = c.flags & 5;
            EXPECT_EQ(box->CancelButton->isVisible(), two);
            EXPECT_EQ(box->OKButton->text(), c.flags & 4 ? "Yes" : "OK");
            if (c.flags & 4) {
                EXPECT_EQ(box->CancelButton->text(), "No");
            }
            EXPECT_TRUE(box->DontShowAgain->isVisible());
            // The tick has to be set before the click, which ends the box and reads it.
            box->DontShowAgain->setChecked(c.tick);
            (c.press == Cancel ? box->CancelButton : box->OKButton)->click();
        });
        EXPECT_EQ(TShowAppMessage::ShowAppMessageOnce(c.key, "Delete it?", c.flags), c.result);
        // A case without a window returns before the planned look at 50 ms. Moving the clock past
        // it lets the look run now, not in the next case.
        clock_.advance(100);
        EXPECT_EQ(windows, c.press == None ? 0 : 1);
        EXPECT_EQ(CTFile::ReadAllText(TShowAppMessage::ResponseFile()), c.after);
    }
}

// With nobody there a question gets 2, the refusal, and a plain notice gets 1. Neither is written
// down, but an answer remembered earlier still counts.
TEST_F(AppMessageOnce, UnattendedRunsAnswerSafelyAndRememberNothing) {
    EXPECT_EQ(TShowAppMessage::ShowAppMessageOnce("DelCaller", "Delete?", 1), 2);
    EXPECT_EQ(TShowAppMessage::ShowAppMessageOnce("Hint", "Note this.", 0), 1);
    EXPECT_FALSE(CTFile::FileExists(TShowAppMessage::ResponseFile()));
    writeFileText(TShowAppMessage::ResponseFile(), "DelCaller=1\r\n");
    EXPECT_EQ(TShowAppMessage::ShowAppMessageOnce("DelCaller", "Delete?", 1), 1);
}

TEST_F(AppMessageOnce, EachAnswerIsNotedByMessageNumber) {
    attended();
    auto answer = [&](std::int32_t number, bool ok) {
        TShowAppMessage* box = new TShowAppMessage;
        box->Remember = true;
        box->MessageNumber = number;
        box->Text = "x";
        // The click is planned for 20 ms, before show, and the 50 ms below carry it out. The box
        // is then deleted by hand.
        at(20, [box, ok] { (ok ? box->OKButton : box->CancelButton)->click(); });
        box->show();
        clock_.advance(50);
        delete box;
    };
    answer(7, true);
    answer(8, false);
    answer(7, false);
    const std::string data = readFileText(TShowAppMessage::MessagesFile());
    // Three answers make two records of three 32-bit numbers, 2 × 12 = 24 bytes, as message 7 is
    // kept once. The size is asserted first so that the copy below cannot read past the data.
    ASSERT_EQ(data.size(), 24u);
    std::int32_t records[6];
    std::memcpy(records, data.data(), sizeof records);
    EXPECT_EQ(records[0], 7);
    EXPECT_EQ(records[1], 1);
    EXPECT_EQ(records[2], 2); // overwritten in place by the later answer
    // The third number of a record is the answer. Message 7 was first accepted with 1 and later
    // refused with 2, and it keeps its place ahead of message 8.
    EXPECT_EQ(records[3], 8);
    EXPECT_EQ(records[5], 2);
}
