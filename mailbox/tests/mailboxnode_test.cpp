/*
 * Checks a mailbox object's storage, texts and lists against exact expected values. For storage, a
 * mailbox is written as name and value items to a tree node, saved as XML and read into a fresh
 * object; older data is built by hand as such nodes. The text tests set a few fields and compare
 * the caption, menus, status and announcements. Several of them first fix the clock, memory or
 * disk values through the fixture, because times and sizes are part of the expected sentences.
 */
#include "mailbox/tests/mailboxtest.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/xmlwrap.h"
#include "mailbox/callrecords.h"
#include "mailbox/timeframes.h"

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using MailboxNode = MailboxTest;

// Copies the items in their stored order, so comparing two results also compares the order and
// would show an item written twice.
std::vector<std::pair<std::string, std::string>> itemsOf(CTreeNode* node) {
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < node->ItemCount(); ++i)
        items.emplace_back(node->GetItem(i)->Name, node->GetItem(i)->Value);
    return items;
}

std::vector<std::string> keysOf(CTreeNode* node) {
    std::vector<std::string> keys;
    for (const auto& item : itemsOf(node))
        keys.push_back(item.first);
    return keys;
}

} // namespace

TEST_F(MailboxNode, NewMailboxRoundTripsThroughTheFile) {
    CMailBoxNode mailbox;
    mailbox.Name = "Sales";
    mailbox.MsgRewind = "*";
    mailbox.NotifyFlags = 0x1082;
    mailbox.MailObj = "TO=a@example.org";
    mailbox.Sessions.SetText("last=\"monday\"");
    mailbox.SetPassword("s3cret");
    // LogAndBkup is read back only when an option that uses it is set. Without this line the value
    // written below would come back empty, as the last case of the next test shows.
    mailbox.AnyOption = kAnyBackupCopy;
    mailbox.LogAndBkup = "DIR=/backup";
    CTimeFrameItems times;
    times.Add()->Week.SetText("-1:0:0;-1:0:0; 8:0:0;17:0:0; ");
    mailbox.ActiveTimes = times.GetText(); // items hold character code 1
    // An XML parser turns a plain CR LF into LF, so this text comes back whole only if the writer
    // protects the carriage return.
    mailbox.AltSound.POS = "line one\r\nline two";
    mailbox.AltSound.VOL = 70;

    // The defaults of a new mailbox.
    EXPECT_EQ(mailbox.Remotes.Count(), 2);
    EXPECT_EQ(mailbox.Remotes.Items(0)->Type, Hangup);
    EXPECT_EQ(mailbox.Remotes.Items(0)->KY, "*");
    EXPECT_EQ(mailbox.Remotes.Items(1)->Type, GetStatus);
    EXPECT_EQ(mailbox.Remotes.Items(1)->KY, "100");
    ASSERT_EQ(mailbox.STRINGS2.Lines.size(), 20u);
    EXPECT_EQ(mailbox.STRINGS2.Lines.front(), "STR100=Header <name>");
    EXPECT_EQ(mailbox.MessageString(119), "S119 ");
    EXPECT_EQ(mailbox.AlertMsg.POS, "Alert <mailbox> <message count>");
    EXPECT_TRUE(mailbox.AlertMsg.USE);
    // A new mailbox names itself as the target for its messages.
    EXPECT_EQ(mailbox.CopyTo, mailbox.GUID);
    EXPECT_EQ(mailbox.Greeting, homePath("Greetings/Default Greeting.wav"));
    // In bits this is 0x100D, which includes 0x1000, the disconnect bit that the next test sees
    // added to old data. The 146 below is 0x92.
    EXPECT_EQ(mailbox.OtherFlags, 4109);
    EXPECT_EQ(mailbox.RecordingFlags, 146);

    CXMLWrap out;
    CTreeNode* node = out.Root()->AddChild();
    mailbox.WriteItem(node);
    // The complete list in writing order: an item that is added, dropped or moved makes the
    // comparison fail.
    const std::vector<std::string> order = {
        "Ver",           "GUID",           "SecurityFlags",  "AnyOption",   "OtherFlags",
        "Name",          "Greeting",       "CapTemplate",    "ToActivate",  "ToPrevious",
        "GreetingFlags", "RecordingFlags", "Password",       "PreLink",     "PostLink",
        "Image",         "RecordWait",     "MaxRecord",      "MinRecord",   "MsgRewind",
        "MsgForward",    "MsgPrevious",    "MsgNext",        "MsgDelete",   "MsgClear",
        "MsgCode",       "MsgGUID",        "MsgAutoPlay",    "ActiveTime",  "ActiveTimes",
        "STRINGS2",      "DialStr",        "NotifySubject",  "NotifyBody",  "NotifyTime",
        "NotifyTimes",   "NotifyPreDial",  "NotifyPostDial", "NotifyFlags", "ToneDelay",
        "LANNotifyFile", "LogAndBkup",     "AltSound",       "AlertMsg",    "MailObj",
        "CopyTo",        "NotifyYac",      "FODFiles",       "Sessions",    "Remotes"};
    EXPECT_EQ(keysOf(node), order);
    EXPECT_NE(node->GetString("Password"), "s3cret"); // stored scrambled
    EXPECT_EQ(node->GetString("ToneDelay"), "500");

    const std::string file = homePath("one.xml");
    ASSERT_TRUE(out.SaveXML(file));
    CXMLWrap in;
    ASSERT_TRUE(in.ReadXML(file));
    ASSERT_EQ(in.Root()->ChildCount(), 1);
    // This object starts with defaults and a GUID of its own, so the equal values below can only
    // come from the file.
    CMailBoxNode back;
    back.ReadItem(in.Root()->GetChild(0));

    CXMLWrap again;
    // The second writing goes to a tree of its own, which leaves the first node unchanged for the
    // comparison.
    CTreeNode* node2 = again.Root()->AddChild();
    back.WriteItem(node2);
    // Reading gives an option without a menu text its type's default one, and an empty
    // NotifyTimes the always-active item; all else comes back as it was written.
    auto settled = [](CTreeNode* n) {
        auto items = itemsOf(n);
        std::erase_if(items, [](const auto& item) {
            return item.first == "Remotes" || item.first == "NotifyTimes";
        });
        return items;
    };
    EXPECT_EQ(settled(node2), settled(node));
    EXPECT_EQ(CTimeFrameItems(back.NotifyTimes).Items(0)->NAME, "Main Notify Time");
    // The options were left out of the comparison above, so their types and keys are checked one
    // by one.
    ASSERT_EQ(back.Remotes.Count(), 2);
    EXPECT_EQ(back.Remotes.Items(0)->Type, Hangup);
    EXPECT_EQ(back.Remotes.Items(0)->KY, "*");
    EXPECT_EQ(back.Remotes.Items(1)->Type, GetStatus);
    EXPECT_EQ(back.Remotes.Items(1)->KY, "100");
    EXPECT_EQ(back.GUID, mailbox.GUID);
    // The file holds the scrambled form, so this also proves that reading reverses it.
    EXPECT_EQ(back.GetPassword(), "s3cret");
    EXPECT_EQ(back.MsgRewind, "*");
    EXPECT_EQ(back.AltSound.POS, "line one\r\nline two");
    EXPECT_EQ(back.AltSound.VOL, 70);
    EXPECT_EQ(back.Sessions.GetText(), "last=\"monday\"");
    EXPECT_EQ(back.STRINGS2.GetText(), mailbox.STRINGS2.GetText());
    EXPECT_EQ(back.AlertMsg.POS, mailbox.AlertMsg.POS);
    EXPECT_EQ(back.LogAndBkup, "DIR=/backup");
    EXPECT_EQ(back.ActiveTimes, mailbox.ActiveTimes);
}

TEST_F(MailboxNode, OlderItemsAreReadWithTheirRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> items;
        // An ASSERT that fails in one of these functions leaves only that function; the loop goes
        // on to the next case.
        std::function<void(CMailBoxNode&)> check;
    };
    // In the first case, 1 with the added bit 0x1000 gives 0x1001; the second has a version and
    // keeps its 1.
    const std::vector<Case> cases = {
        {"no Ver sets the disconnect bit",
         {{"OtherFlags", "1"}},
         [](CMailBoxNode& m) { EXPECT_EQ(m.OtherFlags, 0x1001); }},
        {"a current Ver keeps the flags",
         {{"Ver", "030126"}, {"OtherFlags", "1"}},
         [](CMailBoxNode& m) { EXPECT_EQ(m.OtherFlags, 1); }},
        {"GetStatus without Remotes adds an option",
         {{"Ver", "030126"},
          {"GetStatus", "0"},
          {"RunProgram", "55"},
          {"ProgramToRun", "/bin/true\t-x"}},
         [](CMailBoxNode& m) {
             // The two default options stay in front, and each of the two old settings adds one
             // behind them. The old GetStatus value "0" becomes the new option's key.
             ASSERT_EQ(m.Remotes.Count(), 4);
             EXPECT_EQ(m.Remotes.Items(0)->KY, "*");
             EXPECT_EQ(m.Remotes.Items(1)->KY, "100");
             EXPECT_EQ(m.Remotes.Items(2)->Type, GetStatus);
             EXPECT_EQ(m.Remotes.Items(2)->KY, "0");
             EXPECT_EQ(m.Remotes.Items(3)->Type, RunProgram);
             EXPECT_EQ(m.Remotes.Items(3)->GetValues(), "/bin/true\t-x");
         }},
        {"Remotes replace the defaults",
         {{"Remotes", "4&#&;"}},
         [](CMailBoxNode& m) {
             // The text is the type number, "&", the key and "&", closed by ";". Type 4 is
             // RecordNow with the key "#", and the two default options are gone.
             ASSERT_EQ(m.Remotes.Count(), 1);
             EXPECT_EQ(m.Remotes.Items(0)->Type, RecordNow);
         }},
        {"an empty ActiveTime is active at all times",
         {{"ActiveTime", ""}},
         [](CMailBoxNode& m) {
             CTimeFrameItems frames(m.ActiveTimes);
             ASSERT_EQ(frames.Count(), 1);
             EXPECT_EQ(frames.Items(0)->NAME, "Main Active Time");
             EXPECT_EQ(frames.Items(0)->Kind, CTimeFrame::kWeekly);
             EXPECT_TRUE(frames.Items(0)->Week.IsAlwaysActive());
             // NotifyTimes is not among the items at all and still gets its always-active entry.
             EXPECT_EQ(CTimeFrameItems(m.NotifyTimes).Items(0)->NAME, "Main Notify Time");
         }},
        {"NotifyFlags 9 reads as 0x301",
         {{"NotifyFlags", "9"}},
         [](CMailBoxNode& m) { EXPECT_EQ(m.NotifyFlags, 0x301); }},
        {"a missing number is 0, a missing caption template stays",
         {{"Name", "Old"}},
         [](CMailBoxNode& m) {
             // Missing items do not all act alike: the numbers become 0 and the access code is
             // emptied, although a new mailbox starts with "#817", while the caption template and
             // the 20 message texts keep their defaults.
             EXPECT_EQ(m.MaxRecord, 0);
             EXPECT_EQ(m.CapTemplate, "<2activate> <name> (<messages>)");
             EXPECT_EQ(m.MsgCode, "");
             EXPECT_EQ(m.STRINGS2.Lines.size(), 20u);
         }},
        {"a blank GUID and CopyTo are made new",
         {{"GUID", "  "}, {"CopyTo", ""}},
         [](CMailBoxNode& m) {
             // Two spaces count as blank. CopyTo is empty too and must get the newly made GUID,
             // not one of its own.
             EXPECT_FALSE(CTString::IsBlank(m.GUID));
             EXPECT_EQ(m.CopyTo, m.GUID);
         }},
        {"LogAndBkup is read only with its options",
         {{"LogAndBkup", "DIR=/x"}},
         [](CMailBoxNode& m) { EXPECT_EQ(m.LogAndBkup, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXMLWrap xml;
        CTreeNode* node = xml.Root()->AddChild();
        for (const auto& [key, value] : c.items)
            node->AddItem(key, value);
        CMailBoxNode mailbox;
        // Set beforehand to show that reading always turns notification on again, whatever the
        // items say.
        mailbox.NotifyOff = 1;
        mailbox.ReadItem(node);
        EXPECT_EQ(mailbox.NotifyOff, 0);
        c.check(mailbox);
    }
}

TEST_F(MailboxNode, ToneDelayIsNormalisedAndStoredSo) {
    // Zero stands for the default of 500 ms; other values are held between 50 and 3000, so 10
    // becomes 50, 5000 becomes 3000 and 1200 stays.
    const std::pair<int, int> cases[] = {{0, 500}, {10, 50}, {50, 50}, {1200, 1200}, {5000, 3000}};
    for (auto [stored, expected] : cases) {
        CXMLWrap xml;
        CTreeNode* node = xml.Root()->AddChild();
        node->AddItem("ToneDelay", std::to_string(stored));
        CMailBoxNode mailbox;
        mailbox.ReadItem(node);
        EXPECT_EQ(mailbox.ToneDelay(), expected) << stored;
        // Written over the node it was read from, so the corrected value replaces the old one in
        // storage as well.
        mailbox.WriteItem(node);
        EXPECT_EQ(node->GetInt("ToneDelay"), expected) << stored;
    }
}

TEST_F(MailboxNode, CaptionFollowsItsTemplate) {
    CMailBoxNode mailbox;
    mailbox.Name = "Main";
    mailbox.ToActivate = "0";
    mailbox.ToPrevious = "#";
    mailbox.UnreadCount = 2;
    // Made with the default template "<2activate> <name> (<messages>)".
    EXPECT_EQ(mailbox.Caption(), "0 Main (2)");
    mailbox.CapTemplate = "<name> (<messages>)";
    EXPECT_EQ(mailbox.Caption(), "Main (2)");
    mailbox.CapTemplate = "Box";
    // A template without a tag would give every mailbox the same caption, so the name is shown
    // instead.
    EXPECT_EQ(mailbox.Caption(), "Main");
    // A tag that occurs twice is replaced both times.
    mailbox.CapTemplate = "<2previous>/<name>/<name>";
    EXPECT_EQ(mailbox.Caption(), "#/Main/Main");
}

TEST_F(MailboxNode, LinkedGuidListsKeepEachGuidOnce) {
    CMailBoxNode mailbox;
    // Cleared first, because the lists are compared as whole texts below.
    mailbox.MsgGUID = "";
    mailbox.AddLinkedGUID(kListMsgGUID, "A1");
    EXPECT_EQ(mailbox.MsgGUID, "A1");
    mailbox.AddLinkedGUID(kListMsgGUID, "B2");
    mailbox.AddLinkedGUID(kListMsgGUID, "c3");
    mailbox.AddLinkedGUID(kListMsgGUID, "a1"); // listed already: moves to the end
    // Entries are compared without regard to case, so "a1" replaces "A1" and is kept in its new
    // spelling.
    EXPECT_EQ(mailbox.MsgGUID, "B2;c3;a1");
    EXPECT_TRUE(mailbox.HasMsgSource("C3"));
    // Only a whole entry matches; "C" is just the beginning of "c3".
    EXPECT_FALSE(mailbox.HasMsgSource("C"));

    // Commas and spaces around the entries are accepted on reading, and the list is written back
    // with plain semicolons.
    mailbox.CopyTo = "X, Y ;Z";
    EXPECT_TRUE(mailbox.RemoveLinkedGUID(kListCopyTo, "y"));
    EXPECT_EQ(mailbox.CopyTo, "X;Z");
    EXPECT_TRUE(mailbox.HasCopyTo("z"));
    // 3 is not the number of a list, so nothing is removed even though "X" stands in CopyTo.
    EXPECT_FALSE(mailbox.RemoveLinkedGUID(3, "X"));
    EXPECT_EQ(mailbox.CopyTo, "X;Z");
}

TEST_F(MailboxNode, MessageMenuTable) {
    CMailBoxNode mailbox;
    // The keys show up in brackets in the expected menus: S102 has the rewind key, S105 the next
    // key, and S106 the clear key followed by the delete key, hence 97. Keys left unset do not
    // appear.
    mailbox.MsgRewind = "1";
    mailbox.MsgNext = "5";
    mailbox.MsgClear = "9";
    mailbox.MsgDelete = "7";
    // These two lines belong to voice messages; the e-mail rows have E lines in their place.
    const std::string tail = "S108 S109 ";
    const std::string voice = "S105[5] S106[97] ";
    struct Case {
        bool email, search;
        int index, count;
        std::string menu;
    } cases[] = {
        {false, false, 0, 0, "S107 " + tail},
        {false, false, 0, 1, "S102[1] S103 " + voice + tail},
        {false, false, 2, 3, "S104 " + tail},
        {false, false, 1, 3, "S102[1] S103 S104 " + voice + tail},
        // The e-mail lines are in no mailbox's own texts: they come from the table.
        {true, true, 0, 2, "S102[1] S103 E17 E18 " + tail},
        {true, false, 1, 3, "S102[1] S103 S104 E19 E20 " + tail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mailbox.MessageMenuText(c.email, c.search, c.index, c.count), c.menu)
            << c.email << c.search << c.index << c.count;

    EXPECT_EQ(mailbox.MessageCountText(0), "None");
    EXPECT_EQ(mailbox.MessageCountText(1), "One");
    EXPECT_EQ(mailbox.MessageCountText(12), "Count 12");
}

TEST_F(MailboxNode, StatusTextWithFakeMemoryAndDisk) {
    setNow(2026, 1, 5, 14, 5);
    CMailBoxNode mailbox;
    // Type 2 with the key "*" is the hang-up option. In its menu text <code> is spoken as a word,
    // "Asterisk".
    mailbox.Remotes.SetText("2&*&;");
    mailbox.Remotes.Items(0)->SetMenuText("Press <code> to hang up.");
    CCallRecordList records;

    // A megabyte is counted as 1,000,000 bytes, so this is spoken as 1,500 megabytes.
    seams_->availableMemory = 1'500'000'000;
    seams_->freeDisk = 800'000'000;
    EXPECT_EQ(mailbox.StatusText(&records),
              "Dovrin status. Time is 14:05 P-M . None. Notification is active. Other remote "
              "access codes follow. Press  Asterisk  to hang up.<SILENCE MSEC='300'/>System "
              "information follows. Available physical memory, 1,500 megabytes. Free disk "
              "space, 800 megabytes. <SILENCE MSEC='300'/> Always remember, <SILENCE "
              "MSEC='300'/> I love you.");

    // Sizes are cut to whole units: 999,999 bytes is less than 1 megabyte. Disk space changes to
    // gigabytes only above 1,000 megabytes, so 1,000,000,000 is still in megabytes and
    // 1,001,000,000 is 1 gigabyte. Memory stays in megabytes, as the 1,500 above shows. A disk
    // value of -1 reads like a nearly full disk.
    struct Case {
        std::int64_t memory, disk;
        const char* memoryText;
        const char* diskText;
    } cases[] = {
        {999'999, 999'999, "Less than 1 megabytes", "Less than 1 megabyte."},
        {5'000'000, 1'000'000'000, "5 megabytes", "1,000 megabytes."},
        {5'000'000, 1'001'000'000, "5 megabytes", "1 gig a bytes."},
        {5'000'000, 2'500'000'000'000, "5 megabytes", "2,500 gig a bytes."},
        {5'000'000, -1, "5 megabytes", "Less than 1 megabyte."},
    };
    for (const Case& c : cases) {
        seams_->availableMemory = c.memory;
        seams_->freeDisk = c.disk;
        // Without a record list the text must still be complete, and it carries the additional
        // sentence checked below.
        const std::string text = mailbox.StatusText(nullptr);
        EXPECT_NE(text.find(std::string("memory, ") + c.memoryText), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("space, ") + c.diskText), std::string::npos) << text;
        EXPECT_NE(text.find("Because your testing"), std::string::npos);
    }

    // The other branch of both sentences: no options left to list, and notification switched off.
    mailbox.Remotes.Clear();
    mailbox.NotifyOff = 1;
    const std::string text = mailbox.StatusText(&records);
    EXPECT_NE(text.find("Notification is not active. There are no remote access options."),
              std::string::npos)
        << text;
}

TEST_F(MailboxNode, CountsOnlyUnheardMessagesWhoseFilesExist) {
    CMailBoxNode mailbox;
    mailbox.GUID = "AB12";
    // A real file is needed, because a message whose file is missing is not counted.
    const std::string wave = makeWave("msg1.wav", 1);
    CCallRecordList records;
    auto add = [&](const char* guid, int heard, const std::string& file) {
        RXCALL& r = records.Append()->Record;
        RXCALL::SetField(r.MailBoxGUID, guid);
        r.Heard = heard;
        RXCALL::SetField(r.MessageFile, file);
    };
    // Of the five records the first two count, the first one only because GUIDs are compared
    // without case. The third has been heard, the fourth has no file and the fifth belongs to
    // another mailbox.
    add("ab12", 0, wave);
    add("AB12", 0, wave);
    add("AB12", 1, wave);
    add("AB12", 0, homePath("missing.wav"));
    add("CD34", 0, wave);
    EXPECT_EQ(mailbox.CountNewMessages(&records), 2);
    EXPECT_EQ(mailbox.CountNewMessages(nullptr), 0);
    // The status text takes its number from the same count.
    EXPECT_NE(mailbox.StatusText(&records).find(" . Count 2. Notification"), std::string::npos);
}

TEST_F(MailboxNode, AlertAndAnnouncementExpandTheMailboxTags) {
    setNow(2026, 1, 5, 9, 30);
    CMailBoxNode mailbox;
    mailbox.Name = "Main";
    mailbox.UnreadCount = 3;
    EXPECT_EQ(mailbox.AlertText(), "Alert Main 3");

    // The braces set every field to zero, so what is not filled in below has a known value.
    RXCALL call{};
    RXCALL::SetField(call.Number, "555");
    call.Kind = kRxFax;
    call.PlaybackCount = 4;
    call.PlaybackNumber = 2;
    // One hour before the clock's 9:30, so that "8:30 AM" can only come from the call's own time.
    call.Time = static_cast<std::int32_t>(clock_.unixTime() - 3600);
    // Here <extra> is the playback number 2 and <message count> the playback count 4, not the
    // mailbox's 3 unread messages.
    EXPECT_EQ(mailbox.AnnouncementText(&call, "Ann",
                                       "<extra>/<message count> <type> <name> <mailbox> <time>"),
              "2/4 fax Ann Main 8:30 AM");
    // Without a call no sample number or caller is spoken.
    EXPECT_EQ(mailbox.AnnouncementText(nullptr, "Ann", "<name> <number> <message count> <time>"),
              "unknown Unknown number 3 9:30 AM");
}

TEST_F(MailboxNode, AccessCodeOfANewMailboxIsAProfileSetting) {
    CRegSetup settings;
    settings.SetProfile("Default");
    // Read before the first mailbox is made, since making one writes the default.
    EXPECT_EQ(settings.ReadValue("DefaultMsgCode"), "");
    CMailBoxNode first;
    EXPECT_EQ(first.MsgCode, "#817");
    EXPECT_EQ(settings.ReadValue("DefaultMsgCode"), "#817"); // written on first read

    settings.WriteString("DefaultMsgCode", "4242");
    CMailBoxNode second;
    EXPECT_EQ(second.MsgCode, "4242");
    EXPECT_TRUE(second.MatchesMsgCode("4242", false));
    // With true as the second argument the beginning of the code is enough, as while a caller is
    // still typing.
    EXPECT_TRUE(second.MatchesMsgCode("42", true));
    EXPECT_FALSE(second.MatchesMsgCode("#817", false));

    CRegSetup office;
    office.SetProfile("Office");
    office.WriteString("DefaultMsgCode", "99");
    // The profile passed to the constructor decides which setting is read; "Default" still holds
    // 4242.
    EXPECT_EQ(CMailBoxNode("Office").MsgCode, "99");
}

TEST_F(MailboxNode, NewGuidsDifferOnAStoppedClock) {
    // The clock does not move during the loop, so the time alone could not make the GUIDs
    // different.
    std::set<std::string> guids;
    for (int i = 0; i < 50; ++i) {
        CMailBoxNode mailbox;
        // The cast keeps isdigit defined for characters with a negative value.
        for (char c : mailbox.GUID)
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
        guids.insert(mailbox.GUID);
    }
    // A set drops duplicates, so 50 entries mean that no two GUIDs were the same.
    EXPECT_EQ(guids.size(), 50u);
}

TEST_F(MailboxNode, AssignCopiesSettingsButNotIdentityOrRunTimeState) {
    CMailBoxNode source;
    source.Name = "Sales";
    source.CapTemplate = "<name>";
    source.MinRecord = 4;
    // Above the limit of 3000, to show that the copy gets the corrected value instead of the raw
    // one.
    source.StoredToneDelay = 9000;
    source.Remotes.SetText("4&#&;");
    source.AltSound.POS = "beep.wav";
    // The unread count and the exclusive mark describe the running source mailbox and must not
    // reach the copy.
    source.UnreadCount = 5;
    source.Exclusive = true;
    source.PictureIndex = 3;

    CMailBoxNode copy;
    // Set on the target, so that the later 0 proves Assign resets it.
    copy.NotifyOff = 1;
    const std::string before = copy.GUID;
    copy.Assign(source);
    EXPECT_EQ(copy.Name, "Sales");
    EXPECT_EQ(copy.MinRecord, 4);
    EXPECT_EQ(copy.StoredToneDelay, 3000);
    ASSERT_EQ(copy.Remotes.Count(), 1);
    EXPECT_EQ(copy.Remotes.Items(0)->Type, RecordNow);
    EXPECT_EQ(copy.Remotes.Items(0)->KY, "#");
    EXPECT_EQ(copy.AltSound.POS, "beep.wav");
    EXPECT_EQ(copy.PictureIndex, 3);
    // The caption template is not copied: the target keeps its default although the source has
    // "<name>".
    EXPECT_EQ(copy.CapTemplate, "<2activate> <name> (<messages>)");
    EXPECT_EQ(copy.UnreadCount, 0);
    EXPECT_FALSE(copy.Exclusive);
    EXPECT_EQ(copy.NotifyOff, 0);
    // Assign makes a new GUID, neither the one the copy had before nor the source's, so two
    // mailboxes never share one.
    EXPECT_NE(copy.GUID, before);
    EXPECT_NE(copy.GUID, source.GUID);
    EXPECT_EQ(copy.CopyTo, source.CopyTo); // the mailbox window moves the GUIDs
}
