// The ring pattern properties dialog on a record, through OK and Cancel of the modal dialog.

#include "app/ringpatternproperitesform.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "telephony/ringpattern.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Drives the modal pattern dialog through a table of cases. A row prepares a record, a step
// scheduled beforehand finds the open dialog, edits its widgets and clicks OK or Cancel, and the
// row's check then compares the record before and after. The rows share one mailbox list but start
// from a freshly built record, so no case depends on an earlier one.
class RingPatternDialog : public GuiTest {};

TEST_F(RingPatternDialog, OkWritesWhatIsShownAndCancelNothing) {
    CMailBoxNodes mailboxes;
    mailboxes.Load(homePath("MailBoxes.xml"));
    // Two mailboxes are needed: the first is the default and the fallback, the second shows that a
    // stored choice is kept, and the cancel row picks index 1.
    ASSERT_GE(mailboxes.Count(), 2);
    const std::string first = mailboxes.Items(0)->GUID;
    const std::string second = mailboxes.Items(1)->GUID;

    // `stored` alters the record before the dialog opens and `edit` works on the open dialog;
    // either may be null. `ok` picks the button and is also the result expected from
    // EditRingPattern.
    struct Row {
        const char* name;
        std::function<void(RingPattern&)> stored;
        std::function<void(TRingPatternProperitesForm&)> edit; // none: nothing touched
        bool ok;
        std::function<void(const RingPattern& before, const RingPattern& after)> check;
    };
    const Row rows[] = {
        {"a disabled pattern stays disabled", [](RingPattern& p) { p.Enabled = 0; }, nullptr, true,
         [](const RingPattern&, const RingPattern& a) { EXPECT_EQ(0, a.Enabled); }},
        {"an enabled one stays enabled", [](RingPattern& p) { p.Enabled = 1; }, nullptr, true,
         [](const RingPattern&, const RingPattern& a) { EXPECT_EQ(1, a.Enabled); }},
        {"a deleted mailbox gives the first",
         [](RingPattern& p) { SetRingPatternMailbox(p, "{GONE}"); }, nullptr, true,
         [&](const RingPattern&, const RingPattern& a) {
             // "{GONE}" matches no loaded mailbox, so OK writes the GUID of the first one in its
             // place.
             EXPECT_EQ(first, RingPatternMailbox(a));
         }},
        {"the stored mailbox is kept", [&](RingPattern& p) { SetRingPatternMailbox(p, second); },
         nullptr, true,
         [&](const RingPattern&, const RingPattern& a) {
             EXPECT_EQ(second, RingPatternMailbox(a));
         }},
        {"letters give 0", nullptr,
         [](TRingPatternProperitesForm& d) {
             d.Pattern2Edit->setText("abc");
             d.Pattern3Edit->setText("1200");
         },
         true,
         [](const RingPattern& b, const RingPattern& a) {
             // The untouched field keeps 900, while "abc" turns the stored 400 into 0 and "1200"
             // is read as a number.
             EXPECT_EQ(b.Interval1, a.Interval1);
             EXPECT_EQ(0, a.Interval2);
             EXPECT_EQ(1200, a.Interval3);
         }},
        {"answer-on 12 is kept", [](RingPattern& p) { p.AnswerOnRing = 12; }, nullptr, true,
         [](const RingPattern&, const RingPattern& a) { EXPECT_EQ(12, a.AnswerOnRing); }},
        {"a picked ring replaces it", [](RingPattern& p) { p.AnswerOnRing = 12; },
         [](TRingPatternProperitesForm& d) { d.AnswerOnComboBox->setCurrentIndex(3); }, true,
         [](const RingPattern&, const RingPattern& a) { EXPECT_EQ(3, a.AnswerOnRing); }},
        {"flags from the choice, the name cut to 23",
         [](RingPattern& p) { p.Flags = RingPattern::kNeverAnswer; },
         [](TRingPatternProperitesForm& d) {
             EXPECT_TRUE(d.NeverAnswerButton->isChecked());
             d.FaxLineButton->setChecked(true);
             d.NameEdit->setText("A very long pattern name indeed");
         },
         true,
         [](const RingPattern& b, const RingPattern& a) {
             // The comparison is for equality, so the stored never-answer flag has to be gone and
             // not merely joined by the fax one.
             EXPECT_EQ(RingPattern::kFaxLine, a.Flags);
             EXPECT_EQ("A very long pattern nam", RingPatternName(a));
             EXPECT_EQ(b.SampleSeconds, a.SampleSeconds);
         }},
        {"cancel leaves every byte", [](RingPattern& p) { p.AnswerOnRing = 12; },
         [](TRingPatternProperitesForm& d) {
             d.NameEdit->setText("Changed");
             d.EnabledButton->setChecked(false);
             d.Pattern1Edit->setText("1");
             d.NeverAnswerButton->setChecked(true);
             d.AnswerOnComboBox->setCurrentIndex(2);
             d.MailBoxesComboBox->setCurrentIndex(1);
         },
         false,
         [](const RingPattern& b, const RingPattern& a) {
             // Comparing the raw bytes also covers fields that have no widget in the dialog.
             EXPECT_EQ(0, std::memcmp(&b, &a, sizeof a));
         }},
    };
    attended();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RingPattern p = EmptyRingPattern();
        SetRingPatternName(p, "Office");
        p.Interval1 = 900;
        p.Interval2 = 400;
        p.SampleSeconds = 4;
        p.Enabled = 1;
        SetRingPatternMailbox(p, first);
        if (r.stored) r.stored(p);
        // Taken after `stored` has run, so the checks compare with what the dialog was given and
        // not with the defaults above.
        const RingPattern before = p;
        // Has to be scheduled before EditRingPattern, which does not return until a button of the
        // dialog is clicked.
        at(20, [&] {
            auto* d = findWindow<TRingPatternProperitesForm>();
            ASSERT_NE(nullptr, d);
            EXPECT_EQ("Ring Pattern Properites", d->windowTitle());
            EXPECT_EQ(before.Enabled != 0, d->EnabledButton->isChecked());
            if (r.edit) r.edit(*d);
            (r.ok ? d->OKButton : d->CancelButton)->click();
        });
        EXPECT_EQ(r.ok, EditRingPattern(p, mailboxes));
        r.check(before, p);
    }
}

} // namespace
