/*
 * Writes small INI tables to the test's home folder and checks how CINIFile and CINIValuesDVP read
 * them back: quoting, escapes, comments, repeated names, missing keys and the start and end marks.
 * A typical test writes a table, opens it by path, chooses a section with SetSection and then
 * reads keys, since ReadString, ReadNumbered and HasKey work on the chosen section. Later tests
 * cover rereading after a change on disk and where a name without a folder is looked up, and end
 * by checking the shipped tables themselves.
 */
#include "foundation/core/inifile.h"
#include "tests/support/dovrintest.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each entry exercises one parsing rule. The byte order mark must not hide what follows it, and
// the backslashes doubled for C++ reach the file as single ones, so STR1 holds the escapes \r and
// \n as text. Prompts comes back later in lower case to show that both parts act as one section,
// in which the earlier STR1 wins.
const char* const kTable = "\xEF\xBB\xBF"
                           "; a comment line\r\n"
                           "[STARTINI]\r\n"
                           "STR1=111\r\n"
                           "[Prompts]\r\n"
                           "STR1=first\\r\\nsecond\r\n"
                           "STR2=keep\\\\rback\r\n"
                           "STR3=say \\\"hi\\\"\r\n"
                           "STR4=One=1\\r\\nTwo=2\\r\\nThree=3\r\n"
                           "STR5= a;b#c \r\n"
                           "STR6=\"  padded  \"\r\n"
                           "STR7='single'\r\n"
                           "STR8=\"unmatched\r\n"
                           "STR9=first wins\r\n"
                           "str9=second\r\n"
                           "  ; indented comment=not a key\r\n"
                           "#hash=a key\r\n"
                           "Empty=\r\n"
                           "[prompts]\r\n"
                           "STR10=merged\r\n"
                           "STR1=shadowed\r\n"
                           "[ENDINI]\n"
                           "STR1=999\n";

class INIFileTest : public DovrinTest {
protected:
    // Returns the full path, because a name with a folder part bypasses the folder search that
    // BareNamesComeFromTheDataThenTheResourceFolder checks.
    std::string writeTable(const std::string& name, const std::string& text) {
        std::string path = homePath(name);
        writeFileText(path, text);
        return path;
    }
};

TEST_F(INIFileTest, ReadsValuesByTheProfileRules) {
    CINIFile ini(writeTable("table.ini", kTable));
    ini.SetSection("PROMPTS");
    struct Case {
        const char* key;
        std::string value;
    };
    // For STR2 the file holds two backslashes before the r: the second one and the r become a
    // carriage return, the first is left alone. STR5 loses its outer blanks but keeps ; and #,
    // which start no comment inside a value. A matched pair of quotes is removed and protects the
    // blanks within it, while the lone quote of STR8 stays.
    const Case cases[] = {
        {"STR1", "first\r\nsecond"}, {"STR2", "keep\\\rback"}, // a backslash before \r stays
        {"STR3", "say \"hi\""},      {"STR5", "a;b#c"},
        {"STR6", "  padded  "},      {"STR7", "single"},
        {"STR8", "\"unmatched"},     {"str9", "first wins"},
        {"#hash", "a key"},          {"Empty", ""},
        {"STR10", "merged"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadString(c.key), c.value) << c.key;
        // The error code tells an empty value from a missing key: Empty reads as "" with code 0.
        EXPECT_EQ(ini.ErrorCode(), 0) << c.key;
    }
    EXPECT_EQ(ini.ReadNumbered(1), "first\r\nsecond");
    // ReadText names its own section, so the earlier SetSection does not matter here.
    EXPECT_EQ(ini.ReadText("startini", "str1"), "111");
    EXPECT_FALSE(ini.HasKey("; indented comment"));
    // Keys come in the order of first appearance and with their first spelling. The repeated str9
    // and STR1 add nothing, and STR10 from the second prompts part follows Empty.
    std::vector<std::string> keys = {"STR1", "STR2", "STR3", "STR4",  "STR5",  "STR6",
                                     "STR7", "STR8", "STR9", "#hash", "Empty", "STR10"};
    EXPECT_EQ(ini.SectionKeys(), keys);
}

TEST_F(INIFileTest, MissingKeySetsTheErrorUntilTheNextCall) {
    std::string path = writeTable("table.ini", kTable);
    CINIFile ini(path);
    ini.SetSection("Prompts");
    EXPECT_EQ(ini.ReadString("STR99"), "");
    EXPECT_EQ(ini.ErrorCode(), 1);
    EXPECT_EQ(ini.ErrorText(), "INIError: Missing string Key=STR99 Section=Prompts File=" + path);
    // A successful lookup clears the error left by the failed one, so a caller must read ErrorCode
    // before making another call.
    EXPECT_TRUE(ini.HasKey("STR1"));
    EXPECT_EQ(ini.ErrorCode(), 0);
    EXPECT_EQ(ini.ErrorText(), "");

    // A file that does not exist behaves like an empty table: reads fail with code 1 and nothing
    // is thrown.
    CINIFile none(homePath("missing.ini"));
    none.SetSection("Prompts");
    EXPECT_EQ(none.ReadString("STR1"), "");
    EXPECT_EQ(none.ErrorCode(), 1);
    EXPECT_FALSE(none.IsComplete());
    EXPECT_TRUE(none.SectionKeys().empty());
}

TEST_F(INIFileTest, NumberedValueFindsTheNameInAnyCase) {
    CINIFile ini(writeTable("table.ini", kTable));
    ini.SetSection("Prompts");
    // STR4 unescapes to three lines, One=1, Two=2 and Three=3, and the name is searched among
    // them. An unknown name and an unknown key both give an empty string.
    EXPECT_EQ(ini.ReadNumberedValue(4, "tWO"), "2");
    EXPECT_EQ(ini.ReadNumberedValue(4, "three"), "3");
    EXPECT_EQ(ini.ReadNumberedValue(4, "Four"), "");
    EXPECT_EQ(ini.ReadNumberedValue(77, "One"), "");
}

TEST_F(INIFileTest, CompleteOnlyWithBothMarks) {
    struct Case {
        const char* text;
        bool complete;
    };
    // Both marks need their section, key and exact value: 998 and 999x are refused just like a
    // missing section.
    const Case cases[] = {
        {"[STARTINI]\nSTR1=111\n[ENDINI]\nSTR1=999\n", true},
        {"[STARTINI]\nSTR1=111\n[MISC]\nSTR1=x\n", false},
        {"[MISC]\nSTR1=x\n[ENDINI]\nSTR1=999\n", false},
        {"[STARTINI]\nSTR1=111\n[ENDINI]\nSTR1=998\n", false},
        {"[STARTINI]\nSTR1=111\n[ENDINI]\nSTR1=999x\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        CINIFile ini(writeTable("marks.ini", c.text));
        EXPECT_EQ(ini.IsComplete(), c.complete) << c.text;
    }
}

TEST_F(INIFileTest, LongLinesAndLineEndings) {
    // The length shows that a line is not cut at some fixed buffer size. The table also mixes CR
    // LF with a bare LF.
    std::string value(5000, 'v');
    CINIFile ini(writeTable("long.ini", "[S]\nSTR1=" + value + "\r\nSTR2=lf only\n"));
    ini.SetSection("S");
    EXPECT_EQ(ini.ReadNumbered(1), value);
    EXPECT_EQ(ini.ReadNumbered(2), "lf only");
}

TEST_F(INIFileTest, ReadsTheFileAgainWhenItChanges) {
    std::string path = writeTable("live.ini", "[S]\nSTR1=old\n");
    CINIFile ini(path);
    ini.SetSection("S");
    EXPECT_EQ(ini.ReadNumbered(1), "old");
    // The new text is exactly as long as the old one, so comparing file sizes alone would miss the
    // change.
    writeFileText(path, "[S]\nSTR1=new\n");
    EXPECT_EQ(ini.ReadNumbered(1), "new");
    CINIFile other(path);
    other.SetSection("S");
    EXPECT_EQ(other.ReadNumbered(1), "new");
    ::unlink(path.c_str());
    EXPECT_EQ(ini.ReadNumbered(1), "");
}

TEST_F(INIFileTest, BareNamesComeFromTheDataThenTheResourceFolder) {
    // A table in the current folder is never read.
    std::string cwd = homePath("cwd");
    ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
    writeFileText(cwd + "/dovrinpro.ini", "[MISC]\nSTR1=from the current folder\n");
    // The current folder belongs to the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);

    CINIValuesDVP shipped("MISC");
    EXPECT_EQ(shipped.FileName(), resources() + "/dovrinpro.ini");
    EXPECT_NE(shipped.ReadNumbered(1), "from the current folder");

    // From here on the data folder has its own table, which wins over the shipped one of the same
    // name.
    writeTable("dovrinpro.ini", "[MISC]\nSTR1=from the data folder\n");
    CINIValuesDVP own("MISC");
    EXPECT_EQ(own.FileName(), homePath("dovrinpro.ini"));
    EXPECT_EQ(own.ReadNumbered(1), "from the data folder");
    // The argument is only the number part of the key: "1" reads STR1 of MISC.
    EXPECT_EQ(IniMiscString("1"), "from the data folder");
    EXPECT_EQ(IniMiscString("424242"), "");

    CINIFile byPath(cwd + "\\dovrinpro.ini"); // a folder part is used as it stands
    byPath.SetSection("MISC");
    EXPECT_EQ(byPath.FileName(), cwd + "/dovrinpro.ini");
    EXPECT_EQ(byPath.ReadNumbered(1), "from the current folder");

    // Only EXPECT checks stand between the two folder changes, so a failed one still reaches this
    // line.
    ASSERT_EQ(::chdir(old), 0);
}

TEST_F(INIFileTest, ShippedTablesAreWhole) {
    CINIValuesDVP table;
    EXPECT_EQ(table.FileName(), resources() + "/dovrinpro.ini");
    EXPECT_TRUE(table.IsComplete());

    // The marks stand first and last: a file cut anywhere before its end mark is incomplete.
    std::string text = readFileText(resources() + "/dovrinpro.ini");
    // The last occurrence is taken, as the end mark closes the table.
    std::size_t endMark = text.rfind("STR1=999");
    ASSERT_NE(endMark, std::string::npos);
    // Cuts after each line that ends before the mark, including the one that leaves [ENDINI]
    // without its key. When no newline is left, find gives npos, which is larger than endMark and
    // ends the loop.
    for (std::size_t at = text.find('\n'); at < endMark; at = text.find('\n', at + 1)) {
        CINIFile part(writeTable("cut.ini", text.substr(0, at + 1)));
        EXPECT_FALSE(part.IsComplete()) << "cut after byte " << at;
    }

    CINIFile notes("notes.ini");
    notes.SetSection("TMainForm");
    EXPECT_EQ(notes.FileName(), resources() + "/notes.ini");
    EXPECT_TRUE(notes.HasKey("STR0"));
    EXPECT_FALSE(notes.ReadNumbered(0).empty());
}

} // namespace
