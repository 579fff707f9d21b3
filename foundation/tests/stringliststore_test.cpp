/*
 * Pins down two text formats: CStringListStore, which holds "name=value" lines and can fold them
 * into one line with a token in place of each line break, and CKeyValueList, which writes pairs as
 * key="value" with escapes. The tests mostly go round in a circle, from content to text and back
 * into a fresh object, and compare the two ends. Tables of small inputs then fix what happens to
 * defaults, odd numbers, long keys and broken text. Lines, Keys and Values are open to callers,
 * and some tests fill them directly.
 */
#include "foundation/core/stringliststore.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Held as a std::string so that it can be joined to literals with "+".
const std::string kToken(CStringListStore::kLineBreakToken);

// --- CStringListStore ----------------------------------------------------------------------

TEST(StringListStoreTest, OneLineStoredForm) {
    // The last line break is stored as a token too; without it Decode could not give back the text
    // with its final line end.
    const std::string text = "USE=1\r\nVOL=80\r\n";
    const std::string stored = CStringListStore::Encode(text);
    EXPECT_EQ(stored, "USE=1" + kToken + "VOL=80" + kToken);
    EXPECT_EQ(stored.find('\r'), std::string::npos);
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_EQ(CStringListStore::Decode(stored), text);

    // The constructor takes the stored form here and plain text with line ends in a later test, so
    // it accepts both.
    CStringListStore store(stored);
    EXPECT_EQ(store.Lines, (Lines{"USE=1", "VOL=80"}));
    EXPECT_EQ(store.GetText(), text);
    EXPECT_EQ(CStringListStore::Encode(store.GetText()), stored);
}

TEST(StringListStoreTest, OrdinaryTextIsTakenLineByLine) {
    // A CR LF pair is one break, and a lone CR or LF is one as well. An empty line in the middle
    // is kept, but a break at the very end adds no empty line.
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"a=1\nb=2", {"a=1", "b=2"}},
        {"a=1\r\nb=2\r\n", {"a=1", "b=2"}},
        {"a=1\rb=2\n\nc=3", {"a=1", "b=2", "", "c=3"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        CStringListStore store;
        store.SetText(c.text);
        EXPECT_EQ(store.Lines, c.lines) << c.text;
    }
}

TEST(StringListStoreTest, SetValueReplacesTheLineOfThatName) {
    CStringListStore store;
    // The result is the index of the line written: 0 and 1 for new lines, then 0 again because
    // "init" matches "Init". The line keeps its place but takes the new spelling of the name.
    EXPECT_EQ(store.SetValue("Init", "ATZ"), 0);
    EXPECT_EQ(store.SetValue("Port", "COM1"), 1);
    EXPECT_EQ(store.SetValue("init", "AT&F"), 0); // names compare without case
    EXPECT_EQ(store.Lines, (Lines{"init=AT&F", "Port=COM1"}));
    EXPECT_EQ(store.GetValue("INIT"), "AT&F");
    EXPECT_EQ(store.GetValue("Missing"), "");

    // Only the first "=" divides name from value, so the value may contain more of them.
    store.SetValue("Url", "a=b=c");
    EXPECT_EQ(store.GetValue("Url"), "a=b=c");
    // Lines can hold text that is no pair; asking for it by its full text finds no value.
    store.Lines.push_back("no equals sign");
    EXPECT_EQ(store.GetValue("no equals sign"), "");
}

TEST(StringListStoreTest, ReadsWithDefaults) {
    // "(NULL)" is stored text that reads as no value at all, so the readers give the default for
    // it, as they do for an empty or missing one.
    CStringListStore store("Null=(NULL)\r\nEmpty=\r\nNum=12abc\r\nNeg= -7\r\nWord=abc\r\n"
                           "Huge=99999999999\r\nHalf=0.5\r\nBad=1.5x\r\nName=Bob\r\n");
    EXPECT_EQ(store.GetValue("Null"), "");
    EXPECT_EQ(store.ReadString("Null", "dflt"), "dflt");
    EXPECT_EQ(store.ReadString("Empty", "dflt"), "dflt");
    EXPECT_EQ(store.ReadString("Missing", "dflt"), "dflt");
    EXPECT_EQ(store.ReadString("Name", "dflt"), "Bob");

    // ReadInt skips leading blanks and stops at the first character that is no digit, so "12abc"
    // gives 12. "abc" is a value without digits and gives 0, not the default 42. A number too
    // large for an int is held at INT_MAX.
    struct Case {
        const char* name;
        int value;
    } ints[] = {{"Num", 12},     {"Neg", -7},  {"Word", 0},      {"Empty", 42},
                {"Missing", 42}, {"Null", 42}, {"Huge", INT_MAX}};
    for (const auto& c : ints)
        EXPECT_EQ(store.ReadInt(c.name, 42), c.value) << c.name;
    EXPECT_EQ(store.GetInt("Missing"), 0);

    // ReadFloat is stricter than ReadInt: the whole value must be a number, so "1.5x" and "abc"
    // both give the default.
    EXPECT_DOUBLE_EQ(store.ReadFloat("Half", 9.0), 0.5);
    EXPECT_DOUBLE_EQ(store.ReadFloat("Bad", 9.0), 9.0);
    EXPECT_DOUBLE_EQ(store.ReadFloat("Word", 9.0), 9.0);
    EXPECT_DOUBLE_EQ(store.ReadFloat("Missing", 9.0), 9.0);
}

TEST(StringListStoreTest, LongValueIsKeptWhole) {
    const std::string value(5000, 'x');
    CStringListStore store;
    store.SetValue("Long", value);
    // A second line after the long one shows that the long value neither loses its end nor runs
    // into what follows.
    store.SetValue("After", "1");
    CStringListStore back(CStringListStore::Encode(store.GetText()));
    EXPECT_EQ(back.GetValue("Long"), value);
    EXPECT_EQ(back.GetValue("After"), "1");
}

// --- CKeyValueList -------------------------------------------------------------------------

TEST(KeyValueListTest, EscapesQuotesAndBackslashes) {
    CKeyValueList list;
    // Keys and Values are parallel lists, so the value at an index belongs to the key at the same
    // index and both need equal lengths.
    list.Keys = {"Name", "Quote", "Path", "Empty"};
    list.Values = {"Bob", "say \"hi\"", "C:\\dir\\", ""};
    const std::string text = list.GetText();
    // Pairs follow each other without a separator, so the closing quote alone ends a value. The
    // backslash at the end of "C:\dir\" must therefore be doubled, or it would escape that quote
    // and the value would run on into the next pair.
    EXPECT_EQ(text, R"(Name="Bob"Quote="say \"hi\""Path="C:\\dir\\"Empty="")");

    CKeyValueList back;
    back.SetText(text);
    EXPECT_EQ(back.Keys, list.Keys);
    EXPECT_EQ(back.Values, list.Values);
}

TEST(KeyValueListTest, ParseCases) {
    // The lengths lie on both sides of the limit: 80 is the longest key accepted, and 81 and 90
    // are refused.
    const std::string key80(80, 'k');
    const std::string key81(81, 'k');
    const std::string key90(90, 'k');
    // Pairs read before a fault are kept. With an overlong key, neither that key nor the sound
    // pair "c" after it is taken.
    struct Case {
        std::string text;
        Lines keys, values;
    } cases[] = {
        // blanks before a key, anything between "=" and the quote
        {R"(  a= "1"  b=x"2")", {"a", "b"}, {"1", "2"}},
        // a backslash before another character stays with it
        {R"(k="a\nb\\c")", {"k"}, {"a\\nb\\c"}},
        // a key of 80 characters is read, a longer one ends the parse
        {"a=\"1\"" + key80 + "=\"2\"", {"a", key80}, {"1", "2"}},
        {"a=\"1\"" + key81 + "=\"2\"c=\"3\"", {"a"}, {"1"}},
        {"a=\"1\"" + key90 + "=\"2\"c=\"3\"", {"a"}, {"1"}},
        // no quoted value: the key stays with an empty one, the parse ends
        {R"(a="1"b=)", {"a", "b"}, {"1", ""}},
        // an unclosed value keeps what was read
        {R"(a="1"b="open)", {"a", "b"}, {"1", "open"}},
        {"", {}, {}},
        {"no pairs here", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CKeyValueList list;
        list.SetText(c.text);
        EXPECT_EQ(list.Keys, c.keys);
        EXPECT_EQ(list.Values, c.values);
        EXPECT_EQ(list.Count(), int(c.keys.size()));
    }
}

TEST(KeyValueListTest, LongTextsAndValuesAreReadWhole) {
    CKeyValueList list;
    for (int i = 0; i < 10; ++i) {
        list.Keys.push_back("K" + std::to_string(i));
        // Each value has its own length and letter, so a mix-up between pairs would show, and ends
        // in the two characters that need escaping. For i = 3 it is 2003 times "d", then a quote
        // and a backslash.
        list.Values.push_back(std::string(2000 + i, char('a' + i)) + "\"\\");
    }
    CKeyValueList back;
    back.SetText(list.GetText());
    EXPECT_EQ(back.Count(), 10);
    EXPECT_EQ(back.Keys, list.Keys);
    EXPECT_EQ(back.Values, list.Values);

    // Parse appends; SetText starts afresh.
    EXPECT_EQ(back.Parse(R"(extra="1")"), 11);
    // The 11 above is the total held after parsing, ten earlier pairs and the new one, not the
    // number just read. SetText drops them all before it reads "only".
    back.SetText(R"(only="1")");
    EXPECT_EQ(back.Count(), 1);
}

} // namespace
