// Items to call or fax: the do-not-call window, copies, the fax defaults and the list.

#include "contacts/tests/scheduletest.h"
#include "contacts/todialitem.h"
#include "foundation/core/regsetup.h"

namespace {

using ToDialItems = ScheduleTest;

// A window that runs over midnight leaves both of its ends free for calls, while one within a day,
// or starting at midnight, blocks both. Equal ends mean no window at all.
TEST_F(ToDialItems, DoNotCallWindowTable) {
    struct Case {
        const char* what;
        int fromH, fromM, toH, toM;
        int nowH, nowM;
        bool allowed;
        int nextDay; // next allowed: days after today at the window's end; -1 now
    } cases[] = {
        {"over midnight, late", 22, 0, 7, 0, 23, 0, false, 1},
        {"over midnight, early", 22, 0, 7, 0, 6, 0, false, 0},
        {"over midnight, noon", 22, 0, 7, 0, 12, 0, true, -1},
        {"over midnight, at its start", 22, 0, 7, 0, 22, 0, true, -1},
        {"over midnight, at its end", 22, 0, 7, 0, 7, 0, true, -1},
        {"from midnight", 0, 0, 7, 0, 3, 0, false, 0},
        {"within a day, at its start", 9, 0, 17, 0, 9, 0, false, 0},
        {"within a day, at its end", 9, 0, 17, 0, 17, 0, false, 0},
        {"within a day, outside", 9, 0, 17, 0, 18, 0, true, -1},
        {"no window", 0, 0, 0, 0, 3, 0, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock is pinned and does not move within a case, so the results can be compared
        // exactly with Now().
        setNow(2024, 1, 15, c.nowH, c.nowM);
        CToDialItem item;
        // The date part of the arguments is dropped.
        item.SetDNDFrom(at(2020, 5, 5, c.fromH, c.fromM));
        item.SetDNDTo(at(2021, 6, 6, c.toH, c.toM));
        // A TDateTime holds the day in its whole part and the time of day in its fraction; below
        // 1.0 means that no date is left.
        EXPECT_LT(item.DNDFrom.value, 1.0);
        EXPECT_EQ(item.IsCallAllowedNow(), c.allowed);
        // With a window from 22:00 to 7:00, a call at 23:00 on the 15th must wait until 7:00 on
        // the 16th (nextDay 1), and one at 6:00 until 7:00 the same day (nextDay 0). An allowed
        // call gets the present moment.
        const TDateTime expected =
            c.nextDay < 0 ? TDateTime::Now() : at(2024, 1, 15 + c.nextDay, c.toH, c.toM);
        EXPECT_EQ(item.NextAllowedTime(), expected);
    }
}

TEST_F(ToDialItems, CopyDropsWindowNoteAndStatus) {
    // Each field gets a value unlike that of a new item, so a field that was not copied, or not
    // dropped, shows up below.
    CToDialItem source;
    source.KindValue = CToDialItem::kFax;
    source.RecipientNumber = "555-0100";
    source.RecipientName = "Anna";
    source.FaxFileName = "/tmp/a.tif";
    source.Subject = "Offer";
    source.Comments = "line 1\nline 2";
    source.Retries = 3;
    source.HiResolution = true;
    source.SendTime = TDateTime(45000.5);
    // Fractions of a day: 0.9 is 21:36 and 0.3 is 7:12.
    source.SetDNDFrom(TDateTime(0.9));
    source.SetDNDTo(TDateTime(0.3));
    source.NoteText = "moved";
    source.SetStatus(CToDialItem::kCancelled);
    source.StatusTextValue = "User abort";
    CToDialItem other;
    // The link belongs to the list the source is in. A copy that kept it would point into a list
    // it is not part of.
    source.Next = &other;

    const CToDialItem copy(source);
    EXPECT_EQ(copy.Kind(), CToDialItem::kFax);
    EXPECT_EQ(copy.RecipientNumber, "555-0100");
    EXPECT_EQ(copy.RecipientName, "Anna");
    EXPECT_EQ(copy.FaxFile(), "/tmp/a.tif");
    EXPECT_EQ(copy.Subject, "Offer");
    EXPECT_EQ(copy.Comments, "line 1\nline 2");
    EXPECT_EQ(copy.Retries, 3);
    EXPECT_TRUE(copy.HiResolution);
    EXPECT_EQ(copy.SendTime.value, 45000.5);
    EXPECT_EQ(copy.DNDFrom.value, 0.0);
    EXPECT_EQ(copy.DNDTo.value, 0.0);
    EXPECT_EQ(copy.Note(), "");
    EXPECT_EQ(copy.Status, CToDialItem::kWaiting);
    EXPECT_EQ(copy.StatusText(), "Waiting");
    EXPECT_EQ(copy.Next, nullptr);
}

// The code and the text are separate: kSending and kWaiting bring their own text, while kSent
// changes the code and leaves the last text standing.
TEST_F(ToDialItems, StatusCodesKeepOtherTexts) {
    CToDialItem item;
    item.SetStatus(CToDialItem::kSending);
    EXPECT_EQ(item.StatusText(), "Sending");
    item.SetStatus(CToDialItem::kSent);
    EXPECT_EQ(item.Status, CToDialItem::kSent);
    EXPECT_EQ(item.StatusText(), "Sending");
    item.SetStatus(CToDialItem::kWaiting);
    EXPECT_EQ(item.StatusText(), "Waiting");
}

TEST_F(ToDialItems, FaxDefaultsAreReadAndWrittenBack) {
    setNow(2024, 1, 15, 12, 0);
    {
        CRegSetup fax;
        fax.SetProfile("Fax");
        fax.WriteString("Banner", "<name> <date-time>");
        fax.WriteString("Retry", "3");
        fax.WriteString("Subject", "");
    }
    // The constructor reads the fax settings, so they have to be written before the item is made.
    const CToDialItem item;
    EXPECT_EQ(item.Kind(), CToDialItem::kUnset);
    EXPECT_EQ(item.Banner, "<name> <date-time>");
    EXPECT_EQ(item.Retries, 3);
    EXPECT_EQ(item.Subject, "New Fax");
    EXPECT_FALSE(item.HiResolution);
    EXPECT_EQ(item.StatusText(), "Waiting");
    // A new item is due five seconds from now. Whole seconds are compared, since a day fraction
    // cannot hold each of them exactly.
    EXPECT_EQ(item.SendTime.ToUnixSeconds(), TDateTime::Now().ToUnixSeconds() + 5);
    EXPECT_NE(item.CoverPage.find("Fax Covers/Generic.cpe"), std::string::npos);

    CRegSetup fax;
    fax.SetProfile("Fax");
    // Making the item also stored the values it settled on, including the resolution, which had
    // not been set.
    EXPECT_EQ(fax.ReadValue("Subject"), "New Fax");
    EXPECT_EQ(fax.ReadValue("Resolution"), "0");
    EXPECT_EQ(fax.ReadValue("Retry"), "3");
    EXPECT_EQ(fax.ReadValue("CoverPage"), item.CoverPage);
    // The others are read only.
    EXPECT_EQ(fax.ReadValue("Recipient"), "");
    CRegistry reg;
    reg.SetBasePath(fax.KeyPath());
    reg.WriteString("Resolution", "1");
    // A new item reads the settings again; the one made above keeps the resolution it started
    // with.
    EXPECT_TRUE(CToDialItem().HiResolution);
}

TEST_F(ToDialItems, ListAppendsCopiesInOrder) {
    CToDial list;
    CToDialItem item;
    item.RecipientNumber = "1";
    item.NoteText = "not copied";
    // Add gives the count after adding, so the first item yields 1 although Item finds it at index
    // 0.
    EXPECT_EQ(list.Add(item), 1);
    // The same object is changed and added again. Item 0 must still say "1", which holds only if
    // the list keeps copies.
    item.RecipientNumber = "2";
    EXPECT_EQ(list.Add(item), 2);
    EXPECT_EQ(list.Count(), 2);
    ASSERT_NE(list.Item(0), nullptr);
    EXPECT_NE(list.Item(0), &item);
    EXPECT_EQ(list.Item(0)->RecipientNumber, "1");
    EXPECT_EQ(list.Item(0)->Note(), "");
    // The list links its own copies in order of adding, and the last one ends the chain with null.
    EXPECT_EQ(list.Item(0)->Next, list.Item(1));
    EXPECT_EQ(list.Item(1)->RecipientNumber, "2");
    EXPECT_EQ(list.Item(1)->Next, nullptr);
    // An index past the end or below 0 gives null, so callers can test the result instead of the
    // range.
    EXPECT_EQ(list.Item(2), nullptr);
    EXPECT_EQ(list.Item(-1), nullptr);
}

} // namespace
