/*
 * Checks how remote options are read, stored, matched and described, one at a time as CRemote and
 * in order as CRemotes. Text goes in through SetText or the setters and must come back the same
 * from GetText, although some types store their values in another form. Menu texts combine a
 * default from the string table with the option's key and values, and Find picks the option for a
 * trigger and the keys pressed. The fixture writes a small string table before each test, while
 * mailbox names and most summary texts come from a lookup function or hooks that the tests supply.
 */
#include "mailbox/remote.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include "foundation/core/ctstring.h"

#include <string>
#include <vector>

namespace {

// The number after STR is the option type: STR2 belongs to Hangup. T is the type's name and DM its
// default menu text. STR34 holds the text used when "Default" is asked for. The doubled
// backslashes put the characters \r\n into the file as text, which keeps each entry on one line.
const char* const kTable = "[STARTINI]\n"
                           "STR1=111\n"
                           "[TRemotePropertiesForm]\n"
                           "STR0=T=Mailbox\\r\\nDM=For <param1> press <code>\n"
                           "STR2=T=Hang up\\r\\nDM=To hang up press <code>\n"
                           "STR34=T=Default\\r\\nDM=Press <code>\n"
                           "[ENDINI]\n"
                           "STR1=999\n";

class RemoteOptions : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        writeFileText(homePath("dovrinpro.ini"), kTable);
    }
    void TearDown() override {
        // The lookup is set by a free function, not by a member of the fixture, so it is cleared
        // here to keep one test's function from answering in the next.
        SetMailboxNameLookup(nullptr);
        DovrinTest::TearDown();
    }

    // Starting from empty hooks means that a test sees only those it sets itself.
    ScopedMailboxHooks hooks_{MailboxHooks{}};
};

TEST_F(RemoteOptions, ShortForm) {
    CRemotes list;
    // The short form is type, key and values, separated by & and ended by a semicolon. "7&100&;"
    // gives type GetStatus with key "100" and no values. It has no field for the trigger, which
    // becomes ByKey, or for the menu text, which stays empty.
    list.SetText("2&*&;7&100&;");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0)->Type, Hangup);
    EXPECT_EQ(list.Items(0)->KY, "*");
    EXPECT_EQ(list.Items(1)->Type, GetStatus);
    EXPECT_EQ(list.Items(1)->KY, "100");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list.Items(i)->IV, ByKey);
        EXPECT_EQ(list.Items(i)->ValueCount(), 0);
        EXPECT_EQ(list.Items(i)->MT, "");
    }

    // Values are separated by tabs within the third field. The second record has an empty key
    // field, and that must win over the key its type would bring.
    list.SetText("9&5&555-1234\t\t30;1&&;");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0)->Type, DialThis);
    EXPECT_EQ(list.Items(0)->GetValues(), "555-1234\t30"); // the empty piece is left out
    EXPECT_EQ(list.Items(1)->KY, "");                      // the key field wins over "80"
}

TEST_F(RemoteOptions, RecordRoundTrips) {
    struct Case {
        const char* what;
        std::int32_t type;
        std::string key;
        std::string menu;
        std::vector<std::string> values; // as given to SetValue
    };
    // The cases cover what a one-line record could lose: line breaks inside a value, a scrambled
    // value, the "(null)" that marks a silent menu, a value equal to the padding "x", and an empty
    // value between two others.
    const Case cases[] = {
        {"go to mailbox", GoToMailBox, "3", "Press <code> for <param1>", {"1A2B3C"}},
        {"play two lines", PlayOrSayHere, "4", "", {"VOL=50\r\nPOS=hello\r\nUSE=1\r\n"}},
        {"send e-mail", SendEMail, "5", "Mail", {"To=a@b.example\r\nPassword=hunter2"}},
        {"silent menu", Hangup, "*", "(null)", {"x", "second"}},
        {"search with an empty value between", SearchEMail, "6", "", {"Inbox", "invoice", "", "1"}},
    };
    for (const Case& c : cases) {
        CRemote option;
        // The type is set before the key because SetType replaces KY for some types.
        option.SetType(c.type);
        // Using OnEnter for one case lets the trigger check below see a value other than ByKey.
        option.SetInvoke(c.type == SendEMail ? OnEnter : ByKey);
        option.KY = c.key;
        option.MT = c.menu;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            option.SetValue(int(i), c.values[i]);

        const std::string text = option.GetText();
        // A value may contain line breaks, but the record made from it must not.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << c.what;
        CRemote back;
        back.SetText(text);
        EXPECT_EQ(back.GetText(), text) << c.what;
        EXPECT_EQ(back.Type, c.type) << c.what;
        EXPECT_EQ(back.IV, option.IV) << c.what;
        EXPECT_EQ(back.KY, c.key) << c.what;
        // An empty menu text doesn't survive the trip: reading the record fills in the type's
        // default. A silent menu therefore has to be written as "(null)".
        EXPECT_EQ(back.MT, c.menu.empty() ? option.DefaultMenuText() : c.menu) << c.what;
        ASSERT_EQ(back.ValueCount(), int(c.values.size())) << c.what;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(back.GetValue(int(i)), c.values[i]) << c.what;
    }

    CRemote lines;
    lines.SetType(PlayOrSayHere);
    lines.SetValue(0, "one\r\ntwo");
    // StoredValues shows the form kept in the record, where a line break is written as <rn>;
    // GetValue turns it back.
    EXPECT_EQ(lines.StoredValues()[0], "one<rn>two");

    CRemote mail;
    mail.SetType(SendEMail);
    mail.SetValue(0, "Password=hunter2");
    EXPECT_TRUE(CTString::IsScrambledText(mail.StoredValues()[0]));
    EXPECT_EQ(mail.GetText().find("hunter2"), std::string::npos);

    // An older record with the e-mail settings stored plain reads them unchanged.
    CRemote plain;
    plain.SetText("ID=20\r\nIV=1\r\nKY=\r\nMT=Mail\r\nV0=To=c@d.example\r\n");
    EXPECT_EQ(plain.GetValue(0), "To=c@d.example");
}

TEST_F(RemoteOptions, ValuesAndKeys) {
    CRemote option;
    // Setting value 3 on an empty option fills places 0 to 2 with "x" so that positions hold. The
    // tab becomes a blank because tabs separate values in the list form.
    option.SetValue(3, "four\tth");
    EXPECT_EQ(option.StoredValues(), (std::vector<std::string>{"x", "x", "x", "four th"}));
    EXPECT_EQ(option.GetValue(4), "");
    // "(NULL)" and an empty string are not added, so the result stays at 4, the number of values
    // so far. "five" is then stored at index 4.
    EXPECT_EQ(option.AddValue("(NULL)"), 4);
    EXPECT_EQ(option.AddValue(""), 4);
    EXPECT_EQ(option.AddValue("five"), 4);

    struct Key {
        std::int32_t type;
        const char* key;
    };
    // The first three types bring their own key and overwrite "kept". RecordNow has none, so the
    // key already there stays.
    for (const Key& k : {Key{SpeakerPhone, "80"}, Key{Hangup, "*"}, Key{GetStatus, "100"},
                         Key{RecordNow, "kept"}}) {
        CRemote r;
        r.KY = "kept";
        r.SetType(k.type);
        EXPECT_EQ(r.KY, k.key) << k.type;
    }

    CRemote enter;
    enter.SetType(SendEMail);
    // Which triggers are allowed depends on the type: SendEMail may run by key or on entering but
    // not after a message, and Hangup by key or after a message but not on entering. A number that
    // is no trigger, such as 3, is refused.
    EXPECT_TRUE(enter.AllowedWhen(ByKey));
    EXPECT_TRUE(enter.AllowedWhen(OnEnter));
    EXPECT_FALSE(enter.AllowedWhen(AfterMessage));
    enter.SetType(Hangup);
    EXPECT_FALSE(enter.AllowedWhen(OnEnter));
    EXPECT_TRUE(enter.AllowedWhen(AfterMessage));
    EXPECT_FALSE(enter.AllowedWhen(3));
}

TEST_F(RemoteOptions, CopyKeepsEveryValue) {
    CRemote mail;
    mail.SetType(SendEMail);
    mail.KY = "55";
    const std::string settings(600, 'a'); // scrambled, it is twice as long again
    mail.SetValue(0, settings);
    mail.SetValue(2, "third"); // value 1 is the padding "x"
    mail.MT = "Mail to <param1>";
    CRemotes list;
    CRemote* copy = list.AddCopy(mail);
    EXPECT_EQ(copy->KY, "55");
    EXPECT_EQ(copy->Type, SendEMail);
    EXPECT_EQ(copy->GetValue(0), settings);
    EXPECT_EQ(copy->GetValue(2), "third");
    EXPECT_EQ(copy->MT, "Mail to <param1>");
    // Comparing the whole texts also covers the padding and the scrambled form, beyond the values
    // checked one by one above.
    EXPECT_EQ(copy->GetText(), mail.GetText());
    EXPECT_EQ(list.Remove(copy), 0);
}

TEST_F(RemoteOptions, MenuTexts) {
    CRemote go;
    go.SetType(GoToMailBox);
    go.KY = "5";
    go.MT = "Press <code> for <param1>";
    go.SetValue(0, "1A2B");
    EXPECT_EQ(go.MenuPrompt(), "Press 5 for "); // no mailbox tree: no name
    // For GoToMailBox, <param1> stands for the mailbox's name, not for the GUID kept as value 0.
    // The name is looked up when the prompt is made, so the same option gives a new text here.
    SetMailboxNameLookup([](const std::string& guid) { return guid == "1A2B" ? "Sales" : ""; });
    EXPECT_EQ(go.MenuPrompt(), "Press 5 for Sales");

    CRemote fresh;
    fresh.KY = "1";
    // Reading the menu text of an option that has none also stores the default in MT, which the
    // next line checks.
    EXPECT_EQ(fresh.GetMenuText(), "For <param1> press <code>"); // the type's default
    EXPECT_EQ(fresh.MT, "For <param1> press <code>");
    // "Default" takes the text of STR34, "Press <code>", and not the type's own default, which was
    // just seen to be longer.
    fresh.SetMenuText("Default");
    EXPECT_EQ(fresh.MT, "Press <code>");
    // Setting an empty text makes the option silent. It is stored as "(null)" because an empty MT
    // would mean that the default applies.
    fresh.SetMenuText("");
    EXPECT_EQ(fresh.MT, "(null)");
    EXPECT_EQ(fresh.GetMenuText(), "");
    EXPECT_EQ(fresh.MenuPrompt(), "");
    EXPECT_EQ(fresh.TypeName(), "Mailbox");

    CRemote params;
    params.SetType(DialThis);
    // Parameters are numbered from 1 and values from 0, so <param2> is value 1, "Bob". There is no
    // third value, and <param3> stays in the text.
    params.MT = "Call <param2> at <param1>, <param3>";
    params.SetValue(0, "555");
    params.SetValue(1, "Bob");
    EXPECT_EQ(params.MenuPrompt(), "Call Bob at 555, <param3>");

    CRemotes list;
    CRemote* sales = list.Add();
    sales->KY = "1";
    sales->MT = "For sales press <code>";
    list.Add()->SetMenuText(""); // silent
    list.Add()->MT = "Greetings/menu.WAV";
    CRemote* bye = list.Add();
    bye->SetType(Hangup);
    bye->MT = "Goodbye <code>";
    // Prompts are joined by line breaks and the silent option adds nothing. A .wav name, in either
    // letter case, is set between " ++ " and a blank to stand apart from the spoken text.
    EXPECT_EQ(list.MenuText(), "For sales press 1\r\n ++ Greetings/menu.WAV \r\nGoodbye *");

    CRemotes silentFirst;
    // A silent option in first place must not leave a line break at the beginning.
    silentFirst.Add()->SetMenuText("");
    silentFirst.Add()->MT = "Only me";
    EXPECT_EQ(silentFirst.MenuText(), "Only me");
}

TEST_F(RemoteOptions, Find) {
    CRemotes list;
    auto add = [&](std::int32_t type, std::int32_t iv, const char* key) {
        CRemote* r = list.Add();
        r->SetType(type);
        r->IV = iv;
        r->KY = key;
    };
    // The key is assigned after SetType inside add, since SetType would otherwise overwrite it for
    // types with a key of their own.
    add(RecordNow, OnEnter, "");
    add(SpeakerPhone, ByKey, "1");
    add(GetStatus, OnEnter, "");
    add(ForwardFax, AfterMessage, "");
    add(DialThis, ByKey, "2.");
    add(ToggleNotify, OnEnter, "7");

    std::vector<int> found;
    int start = 0;
    // start goes in as the first index to look at and comes out as the index found, or as Count
    // when nothing matches. The caller must add one before the next call, or the same option is
    // found again.
    while (CRemote* r = list.Find(&start, OnEnter, false, "")) {
        EXPECT_EQ(r, list.Items(start));
        found.push_back(start);
        ++start;
    }
    // The key plays no part for OnEnter: option 5 is found although it has the key "7" and an
    // empty one was asked for.
    EXPECT_EQ(found, (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(start, list.Count());

    start = 0;
    // A dot in an option's key matches one pressed key, so "2." answers to "25".
    EXPECT_EQ(list.Find(&start, ByKey, false, "25"), list.Items(4));
    EXPECT_EQ(start, 4);
    EXPECT_EQ(list.Find(nullptr, ByKey, false, "1"), list.Items(1));
    EXPECT_EQ(list.Find(nullptr, ByKey, false, "3"), nullptr);
    EXPECT_EQ(list.Find(nullptr, AfterMessage, false, "whatever"), list.Items(3));

    // While typing: the keys of options triggered otherwise count too.
    start = 0;
    EXPECT_EQ(list.Find(&start, ByKey, true, "7"), list.Items(5));
    EXPECT_EQ(start, 5);
    // With the typing flag set, a beginning is enough: "2" already finds "2.", which tells the
    // caller that more keys may follow.
    EXPECT_EQ(list.Find(nullptr, ByKey, true, "2"), list.Items(4));
    start = 0;
    // The typing search answers only for ByKey. Asked for OnEnter it finds nothing, even though
    // option 5 has both that trigger and the key.
    EXPECT_EQ(list.Find(&start, OnEnter, true, "7"), nullptr);
    EXPECT_EQ(start, list.Count());
}

TEST_F(RemoteOptions, Summaries) {
    std::string mailSeen;
    MailboxHooks hooks;
    hooks.lanMessageTemplate = [](const std::string& file) {
        return file == "office.lan" ? std::string("Call from <name>\r\nat <time>") : "";
    };
    hooks.mailRecipients = [&](const std::string& settings) {
        mailSeen = settings;
        return std::vector<std::string>{"a@b.example", "c@d.example"};
    };
    hooks.yacMessage = [](const std::string& settings) {
        return settings == "yac settings" ? "Ring!" : "";
    };
    // The whole set is replaced in one step, so the four kinds of summary below all use the same
    // hooks.
    hooks_.edit([&](MailboxHooks& inForce) { inForce = hooks; });

    CRemote lan;
    lan.SetType(LANNotify);
    lan.SetValue(0, "office.lan");
    // The template's line break becomes one blank, and its tags stay as they are because a summary
    // describes the option and no call is involved.
    EXPECT_EQ(lan.Summary(), "Call from <name> at <time>");

    CRemote mail;
    mail.SetType(SendEMail);
    mail.SetValue(0, "To=a@b.example\r\nPassword=hunter2");
    EXPECT_EQ(mail.Summary(), "a@b.example,c@d.example");
    EXPECT_EQ(mailSeen, "To=a@b.example\r\nPassword=hunter2"); // the hook reads it unscrambled

    CRemote yac;
    yac.SetType(YACMessage);
    yac.SetValue(0, "x");
    // YACMessage keeps its settings in value 1. Value 0 is filled with "x" to show that it isn't
    // the one passed to the hook.
    yac.SetValue(1, "yac settings");
    EXPECT_EQ(yac.Summary(), "Ring!");

    CRemote play;
    play.SetType(PlayOrSayHere);
    // Of the stored settings only the POS text is shown.
    play.SetValue(0, "VOL=50\r\nPOS=Dinner is ready\r\nUSE=1\r\n");
    EXPECT_EQ(play.Summary(), "Dinner is ready");

    CRemote dial;
    dial.SetType(DialThis);
    dial.SetValue(0, "555");
    dial.SetValue(1, "30");
    EXPECT_EQ(dial.Summary(), "555 & 30");

    // Without its hook the summary is empty, and the option itself is unchanged.
    hooks_.set(&MailboxHooks::mailRecipients, nullptr);
    EXPECT_EQ(mail.Summary(), "");
}

TEST_F(RemoteOptions, ListText) {
    CRemotes list;
    list.SetText("2&*&;7&100&;");
    const std::string text = list.GetText();
    CRemotes back;
    back.SetText(text);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(0)->Type, Hangup);
    EXPECT_EQ(back.Items(1)->KY, "100");
    // An empty menu text reads as the type's default.
    EXPECT_EQ(back.Items(0)->MT, "To hang up press <code>");
    // The stable form is compared from the second reading on. The first reading filled in the
    // default menu texts, so back already differs from the list it was made from.
    CRemotes again;
    again.SetText(back.GetText());
    EXPECT_EQ(again.GetText(), back.GetText());
    // SetText replaces the list's content, so an empty text empties it.
    back.SetText("");
    EXPECT_EQ(back.Count(), 0);
}

} // namespace
