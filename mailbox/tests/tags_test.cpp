/*
 * Checks how tags in a message text are replaced by values of the moment, the call and the
 * mailbox. CTags knows the time tags, CCallerTags adds the call's, and CMailboxTags adds the
 * mailbox's. Tag names come from the string table under numbered keys, while the values come from
 * the clock and the public fields of the tag object, so a test sets fields and then calls
 * ExpandTags. Tags are replaced one after another, which is why the order of definitions and the
 * cleaning of caller values matter. The fixture fixes the table, time zone and clock.
 */
#include "mailbox/remote.h"
#include "mailbox/tags.h"
#include "tests/support/dovrintest.h"

#include "foundation/core/inifile.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// A string table of our own: the tag names differ from the shipped ones where the sample texts
// do not need them, so the test shows that names come from the table.
const char* const kTable = "[STARTINI]\n"
                           "STR1=111\n"
                           "[CTags]\n"
                           "BASE000=NAME=<time>\\r\\nDESCRIPTION=time of day\n"
                           "BASE001=NAME=<hh>\\r\\nDESCRIPTION=hour\n"
                           "BASE002=NAME=<mm>\\r\\nDESCRIPTION=minute\n"
                           "BASE003=NAME=<date>\\r\\nDESCRIPTION=date in words\n"
                           "BASE004=NAME=<ampm>\\r\\nDESCRIPTION=AM or PM\n"
                           "BASE005=NAME=<month>\\r\\nDESCRIPTION=month name\n"
                           "BASE006=NAME=<mo>\\r\\nDESCRIPTION=month number\n"
                           "BASE007=NAME=<dd>\\r\\nDESCRIPTION=day of the month\n"
                           "BASE008=NAME=<yyyy>\\r\\nDESCRIPTION=year\n"
                           "BASE009=NAME=<day of week>\\r\\nDESCRIPTION=day name\n"
                           "BASE010=NAME=<wd>\\r\\nDESCRIPTION=weekday number\n"
                           "BASE011=NAME=<day segment>\\r\\nDESCRIPTION=part of the day\n"
                           "BASE012=NAME=<!repeat>\\r\\nDESCRIPTION=first\n"
                           "BASE013=NAME=<!repeat>\\r\\nDESCRIPTION=again\n"
                           "BASE014=NAME=<br>\\r\\nDESCRIPTION=line break\n"
                           "CALLER100=NAME=<name>\\r\\nDESCRIPTION=caller\n"
                           "CALLER101=NAME=<number>\\r\\nDESCRIPTION=number\n"
                           "CALLER102=NAME=<type>\\r\\nDESCRIPTION=type\n"
                           "CALLER103=NAME=<length>\\r\\nDESCRIPTION=length\n"
                           "MAILBOX200=NAME=<mailbox>\\r\\nDESCRIPTION=mailbox\n"
                           "MAILBOX201=NAME=<count>\\r\\nDESCRIPTION=count\n"
                           "MAILBOX202=NAME=<messages>\\r\\nDESCRIPTION=word\n"
                           "MAILBOX203=NAME=<code>\\r\\nDESCRIPTION=access code\n"
                           "MAILBOX204=NAME=<k204>\\r\\nDESCRIPTION=previous mailbox\n"
                           "MAILBOX205=NAME=<k205>\\r\\nDESCRIPTION=rewind\n"
                           "MAILBOX206=NAME=<k206>\\r\\nDESCRIPTION=forward\n"
                           "MAILBOX207=NAME=<k207>\\r\\nDESCRIPTION=previous message\n"
                           "MAILBOX208=NAME=<k208>\\r\\nDESCRIPTION=next\n"
                           "MAILBOX209=NAME=<k209>\\r\\nDESCRIPTION=clear\n"
                           "MAILBOX210=NAME=<k210>\\r\\nDESCRIPTION=delete\n"
                           "MAILBOX211=NAME=<extra>\\r\\nDESCRIPTION=extra\n"
                           "MAILBOX212=NAME=<menu>\\r\\nDESCRIPTION=remote menu\n"
                           "MAILBOX213=no definition here\n"
                           "MAILBOX214=NAME=<never>\\r\\nDESCRIPTION=after the end\n"
                           "[ENDINI]\n"
                           "STR1=999\n";

// Time tags depend on the clock, the time zone and the string table, so all three are fixed before
// a test makes its tag object. Without that, the expected texts would change with the day and the
// machine.
class TextTags : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // The zone is given as a full rule, so no zone files are needed. The C library has to be
        // told with tzset before the local time is used.
        setEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        ::tzset();
        writeFileText(homePath("dovrinpro.ini"), kTable);
        // Monday 5 January 2026, 14:05 local time.
        clock_.setWallMs(TDateTime::EncodeDateTime(2026, 1, 5, 14, 5, 0).ToUnixSeconds() * 1000);
    }
    void TearDown() override {
        // The base goes first, so that the tzset after it reads the TZ left behind by the base's
        // own cleanup.
        DovrinTest::TearDown();
        ::tzset();
    }
};

TEST_F(TextTags, SampleTextsExpand) {
    // No field is set here: the expected texts come from the defaults, such as the name Sam Taylor
    // and the number 713-555-1212, and from the fixed time of Monday 14:05.
    CCallerTags caller;
    EXPECT_EQ(caller.ExpandTags(caller.SampleText),
              "Good monday afternoon. We are not home. So please leave a message after the "
              "beep. Bye bye.");
    CMailboxTags mailbox;
    EXPECT_EQ(mailbox.ExpandTags(mailbox.SampleText),
              "voice call in mailbox My Mailbox from Sam Taylor 7 1 3 5 5 5 1 2 1 2 at 2:05 PM");
}

TEST_F(TextTags, TimeValuesAndDefinitions) {
    CTags tags;
    // <hh> counts 24 hours and neither it nor <mm> is padded, so 14:05 gives "14:5". <wd> is 2 for
    // a Monday, which makes Sunday 1.
    EXPECT_EQ(tags.ExpandTags("<hh>:<mm> <ampm> <date> <month> <mo>/<dd>/<yyyy> <wd>"),
              "14:5 PM monday january 5 2026 january 1/5/2026 2");
    // Only the time tags; the definitions stop at the first key without a NAME.
    EXPECT_EQ(tags.Count(), 14);
    ASSERT_NE(tags.FindTag("<!repeat>"), nullptr);
    EXPECT_EQ(tags.FindTag("<!repeat>")->id, 13); // defined twice: first place, later id
    EXPECT_EQ(tags.FindTag("<!repeat>")->DESCRIPTION, "again");
    // Place and id are different things: the entry at place 12 has the id 13.
    EXPECT_EQ(tags.Item(12)->NAME, "<!repeat>");
    EXPECT_EQ(tags.FindTag("<TIME>"), nullptr); // letter case counts

    CMailboxTags mailbox;
    // MAILBOX213 has no NAME and ends the reading, so the valid definition after it is never
    // reached.
    EXPECT_EQ(mailbox.FindTag("<never>"), nullptr);
    // A tag that isn't defined stays in the text. <!repeat> is defined but gets no value here, so
    // it must come through unchanged too.
    EXPECT_EQ(mailbox.ExpandTags("<unknown> stays, <!repeat> is the player's"),
              "<unknown> stays, <!repeat> is the player's");

    tags.DeleteTag(0);
    EXPECT_EQ(tags.FindTag("<time>"), nullptr);
    tags.DeleteAll();
    EXPECT_EQ(tags.Count(), 0);
}

TEST_F(TextTags, EmptyTableReplacesNothing) {
    // This table is complete but has no [CTags] section. The object then has no tags, and the text
    // must come back as it was instead of losing its tags.
    writeFileText(homePath("dovrinpro.ini"), "[STARTINI]\nSTR1=111\n[ENDINI]\nSTR1=999\n");
    CMailboxTags tags;
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_EQ(tags.ExpandTags(tags.SampleText), tags.SampleText);
}

TEST_F(TextTags, NumberTag) {
    struct Case {
        const char* number;
        bool formatting;
        const char* spoken;
    };
    // An empty number and one of all zeros are spoken as "Unknown number"; for the zeros this
    // holds with formatting on or off. Otherwise formatting drops the dashes and puts a blank
    // between digits, so that each is spoken by itself.
    const Case cases[] = {
        {"000-000-0000", true, "Unknown number"},
        {"000-000-0000", false, "Unknown number"},
        {"", true, "Unknown number"},
        {"713-555-1212", true, "7 1 3 5 5 5 1 2 1 2"},
        {"713-555-1212", false, "713-555-1212"},
    };
    for (const Case& c : cases) {
        CCallerTags tags;
        tags.Number = c.number;
        tags.NumberFormatting = c.formatting;
        EXPECT_EQ(tags.ExpandTags("<number>"), c.spoken) << c.number << " " << c.formatting;
    }
}

TEST_F(TextTags, CallAndMailboxValues) {
    struct Length {
        int seconds;
        const char* text;
    };
    // Minutes don't roll over into hours: 3600 seconds give "60:00". Zero and negative lengths
    // give a plain "0", and 75 gives "1:15".
    for (const Length& l :
         {Length{75, "1:15"}, Length{0, "0"}, Length{3600, "60:00"}, Length{-5, "0"}}) {
        CCallerTags tags;
        tags.Length = l.seconds;
        EXPECT_EQ(tags.ExpandTags("<length>"), l.text) << l.seconds;
    }
    struct Count {
        const char* count;
        const char* word;
    };
    // The word is chosen by the number and not by the text: "01" counts as one and takes
    // "message", while <count> still shows "01".
    for (const Count& c : {Count{"0", "messages"}, Count{"1", "message"}, Count{"2", "messages"},
                           Count{"01", "message"}}) {
        CMailboxTags tags;
        tags.MessageCount = c.count;
        EXPECT_EQ(tags.ExpandTags("<count> <messages>"), std::string(c.count) + " " + c.word);
    }

    // Every field gets a different value, so two tags that were mixed up would show in the result.
    // Only the access code is spread out into single digits; the keys stay as given.
    CMailboxTags keys;
    keys.PreviousMailboxKey = "0";
    keys.RewindKey = "1";
    keys.ForwardKey = "3";
    keys.PreviousMessageKey = "4";
    keys.NextKey = "6";
    keys.ClearKey = "*";
    keys.DeleteKey = "7";
    keys.RemoteMenu = "Press 9 for sales";
    keys.AccessCode = "1234";
    keys.MailboxName = "Sales";
    keys.Type = "fax";
    keys.ExtraValue = "42";
    EXPECT_EQ(keys.ExpandTags("<k204>|<k205>|<k206>|<k207>|<k208>|<k209>|<k210>|<menu>|<code>|"
                              "<mailbox>|<type>|<extra>"),
              "0|1|3|4|6|*|7|Press 9 for sales|1 2 3 4|Sales|fax|42");
}

TEST_F(TextTags, TextFileTemplates) {
    const std::string file = homePath("greeting.TXT");
    writeFileText(file, "Hello <name>,\r\nthis is <mailbox>.");
    CCallerTags caller;
    // Caller tags take a name ending in .txt, in either letter case, as a template and expand the
    // file's text. The line break in the file disappears, and <mailbox> stays because it belongs
    // to CMailboxTags.
    EXPECT_EQ(caller.ExpandTags(file), "Hello Sam Taylor,this is <mailbox>.");
    CMailboxTags mailbox;
    EXPECT_EQ(mailbox.ExpandTags(file), file); // a file name stays a file name
    CCallerTags missing;
    // A file that can't be found leaves the name itself as the text.
    EXPECT_EQ(missing.ExpandTags(homePath("none.txt")), homePath("none.txt"));
}

TEST_F(TextTags, LineBreaksOnlyThroughTheTag) {
    CTags tags;
    // Line breaks already in the text are removed, and the one from <br> remains. The removal
    // therefore has to come before that tag is replaced.
    EXPECT_EQ(tags.ExpandTags("Line one\r\nLine two<br>Line three"),
              "Line oneLine two\r\nLine three");
}

TEST_F(TextTags, CallerIdCannotReachOtherTagsOrThePlayList) {
    CMailboxTags tags;
    tags.AccessCode = "4321";
    struct Case {
        const char* name;
        const char* number;
        bool formatting;
        const char* expanded;
    };
    // A caller's name and number come from outside, and a tag inside them would be replaced by a
    // later definition. Angle brackets are therefore taken out of them. So is "++", which sets off
    // sound files in a menu text, and a dot becomes a blank, so "msg1.wav" no longer reads as a
    // file name.
    const Case cases[] = {
        {"<code>", "555", true, "Hi code from 5 5 5"},
        {"<mailbox>", "1<code>", false, "Hi mailbox from 1code"},
        {"x ++ msg1.wav", "555", true, "Hi x  msg1 wav from 5 5 5"},
    };
    for (const Case& c : cases) {
        tags.CallerName = c.name;
        tags.Number = c.number;
        tags.NumberFormatting = c.formatting;
        const std::string text = tags.ExpandTags("Hi <name> from <number>");
        EXPECT_EQ(text, c.expanded) << c.name;
        // "4 3 2 1" is the access code as <code> would speak it, so finding it would mean that the
        // caller's text had been expanded.
        EXPECT_EQ(text.find("4 3 2 1"), std::string::npos) << c.name;
    }
    // The user's own values keep the order rule: a later tag's NAME is replaced again.
    tags.MailboxName = "<code>";
    // <mailbox> is defined before <code>, so the name it puts in is still there when <code> gets
    // its turn.
    EXPECT_EQ(tags.ExpandTags("<mailbox>"), "4 3 2 1");
}

// The shipped string table: both sample texts expand fully, every tag id of the program has a
// definition, and every remote option type has a name and a default menu text.
TEST_F(TextTags, ShippedStringTable) {
    // With the fixture's table gone, the program falls back on the shipped one. The remove must
    // succeed, or the checks below would run against the small table.
    ASSERT_EQ(std::remove(homePath("dovrinpro.ini").c_str()), 0);
    // A table that isn't complete stops the test here, before it can show up as many missing tags.
    ASSERT_TRUE(CINIValuesDVP().IsComplete());
    CCallerTags caller;
    // A '<' left in the result means a sample text uses a tag that the shipped table doesn't name.
    const std::string greeting = caller.ExpandTags(caller.SampleText);
    EXPECT_EQ(greeting.find('<'), std::string::npos) << greeting;
    CMailboxTags mailbox;
    const std::string notice = mailbox.ExpandTags(mailbox.SampleText);
    EXPECT_EQ(notice.find('<'), std::string::npos) << notice;

    // One CMailboxTags object is enough for all three groups of ids, since it holds the time and
    // caller tags besides its own.
    for (int id : {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  14,  100, 101,
                   102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212}) {
        bool defined = false;
        for (int i = 0; i < mailbox.Count(); ++i) {
            const CTag* tag = mailbox.Item(i);
            // The search goes by id over the whole list, because the place of an entry need not
            // equal its id.
            if (tag->id != id) continue;
            defined = true;
            EXPECT_FALSE(tag->NAME.empty()) << id;
            EXPECT_FALSE(tag->DESCRIPTION.empty()) << id;
        }
        EXPECT_TRUE(defined) << id;
    }

    CRemote option;
    // The loop relies on the option types being consecutive numbers from GoToMailBox to
    // YACMessage. A type added after YACMessage is not covered until this bound is moved.
    for (int type = GoToMailBox; type <= YACMessage; ++type) {
        option.SetType(type);
        EXPECT_FALSE(option.TypeName().empty()) << type;
        EXPECT_NE(option.DefaultMenuText().find("<code>"), std::string::npos) << type;
    }
    // Lower case is used on purpose: "default" must select the default text just as "Default"
    // does.
    option.SetMenuText("default");
    EXPECT_FALSE(option.MT.empty());
}

} // namespace
