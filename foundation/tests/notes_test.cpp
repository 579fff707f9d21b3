/*
 * Runs CNotes, CNote and CLog against a clock the tests move by hand and a small text table in
 * notes.ini, then compares the resulting lines, files and window contents. The fixture writes the
 * table before a test body runs, so note numbers resolve to known texts. Printed minutes and
 * seconds are predictable because they follow the advances made in the test. The notes window is a
 * recording fake handed out through the debugView hook.
 */
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// IsWindow and Visible both follow alive, so Close makes the view report itself gone while the
// test still holds the object and can read what it received.
class FakeNotesView : public DebugView {
public:
    bool IsWindow() const override { return alive; }
    bool Visible() const override { return alive; }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void SetText(const std::string& t) override {
        text = t;
        lines.clear();
    }
    void SetCaption(const std::string& c) override { caption = c; }
    bool RestorePlacement(const std::string& key) override {
        placementKey = key;
        return true;
    }
    void Close() override { alive = false; }

    bool alive = true;
    std::vector<std::string> lines;
    std::string text, caption, placementKey;
};

// Runs body with the process's file size limit at bytes: a write past it fails, as on a disk that
// fills up half-way through a save.
template <class Body> void withFileSizeLimit(rlim_t bytes, Body body) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default. When it is ignored, the oversized write fails with
    // EFBIG and the code under test has to handle it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit drops. The hard limit stays, so an unprivileged process may raise the
    // soft one again afterwards.
    limited.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

class NotesTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        writeFileText(homePath("notes.ini"), "[TMainForm]\n"
                                             "STR0=<T>Header\n"
                                             "STR5=%s%s%n%d\n"
                                             "STR6=<H2>Sent: %s\n"
                                             "STR7=Ring\n"
                                             "STR8=100%% %s\n");
    }

    ScopedFoundationHooks hooks_{FoundationHooks{}};
};

TEST_F(NotesTest, FormatLaysOutEachTag) {
    struct Case {
        std::uint32_t ms;
        const char* text;
        const char* line;
    };
    // Plain text starts after 12 characters and H2 text after 10, and a BR continues at the same
    // column. Seconds are cut, so 65000 ms shows 01:05, but exactly 1000 still shows 00:00 while
    // 1001 shows 00:01. A tab becomes two spaces.
    const Case cases[] = {
        {0, "<T>Title", "\r\nTitle"},
        {65000, "<H>Head", "\r\n01:05 Head"},
        {500, "<H1>one<BR>two", "        one\r\n        two"},
        {2000, "<H2>Sub<BR>more", "00:02     Sub\r\n          more"},
        {125000, "plain<BR>next", "02:05       plain\r\n            next"},
        {999, "<T>a<T>b", "\r\nab"}, // the tag goes everywhere
        {1000, "tab\there", "00:00       tab  here"},
        {1001, "x", "00:01       x"},
    };
    for (const Case& c : cases) {
        CNote note(c.ms);
        note.Format(c.text);
        EXPECT_EQ(note.Line, c.line) << c.text;
    }
    CNote dated(0);
    dated.Format("<T>at <DATETIME>");
    EXPECT_EQ(dated.Line.find("<DATETIME>"), std::string::npos);
    EXPECT_GT(dated.Line.size(), std::string("\r\nat ").size());
}

TEST_F(NotesTest, TheFirstNoteBringsTheHeader) {
    CNotes notes;
    clock_.advance(999);
    EXPECT_EQ(notes.AddNote(7), "00:00       Ring");
    ASSERT_EQ(notes.Count(), 2u);
    EXPECT_EQ(notes.Item(0).Line, "\r\nHeader");
    // 999 + 61002 is 62001 ms, shown as 01:02. Counting from the first note would give 61002 ms
    // and 01:01, so this pins the start to the creation of the notes.
    clock_.advance(61002);
    EXPECT_EQ(notes.AddNoteText("later"), "01:02       later");
    EXPECT_EQ(notes.Count(), 3u);
    EXPECT_EQ(notes.Text(), "\r\nHeader\r\n00:00       Ring\r\n01:02       later\r\n");

    notes.Clear();
    EXPECT_EQ(notes.Count(), 0u);
    // Clear restarts both the time and the header: 2000 ms later the next note reads 00:02 and
    // brings the header along again.
    clock_.advance(2000);
    EXPECT_EQ(notes.AddNoteText("again"), "00:02       again");
    EXPECT_EQ(notes.Count(), 2u);
}

TEST_F(NotesTest, FormatNotesFillOnlyTheirText) {
    CNotes notes;
    EXPECT_EQ(notes.AddNoteFormat(6, "message"), "00:00     Sent: message");
    // Extra placeholders in a table text stay as they are.
    EXPECT_EQ(notes.AddNoteFormat(5, "A"), "00:00       A%s%n%d");
    EXPECT_EQ(notes.AddNoteFormat(8, "sure"), "00:00       100% sure");
    // With -1 the argument is the note itself and its percent signs are left alone. A number the
    // table lacks gives an empty text, but the line still carries its time.
    EXPECT_EQ(notes.AddNoteFormat(-1, "%s raw %n"), "00:00       %s raw %n");
    EXPECT_EQ(notes.AddNoteFormat(424242, "x"), "00:00       ");
    EXPECT_EQ(notes.AddNote(424242), "00:00       ");
}

TEST_F(NotesTest, ShippedTableGivesTheHeader) {
    ::unlink(homePath("notes.ini").c_str());
    CNotes notes;
    notes.AddNoteText("x");
    ASSERT_EQ(notes.Count(), 2u);
    // The wording of the shipped header is left open: it must start with a line break, have text
    // and keep no tag.
    EXPECT_EQ(notes.Item(0).Line.rfind("\r\n", 0), 0u);
    EXPECT_GT(notes.Item(0).Line.size(), 2u);
    EXPECT_EQ(notes.Item(0).Line.find('<'), std::string::npos);
}

TEST_F(NotesTest, SaveOnlyWhenAllowed) {
    CNotes notes;
    notes.AddNoteText("one");
    std::string path = homePath("Messages-Notes-5.txt");
    EXPECT_FALSE(notes.SaveTo(path));
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);

    notes.SaveEnabled = true;
    EXPECT_TRUE(notes.SaveTo(path));
    EXPECT_EQ(readFileText(path), notes.Text());
    EXPECT_FALSE(notes.SaveTo(homePath("no/such/folder/n.txt")));

    notes.NotesFileName = homePath("saved.txt");
    EXPECT_TRUE(notes.Save());
    EXPECT_EQ(readFileText(homePath("saved.txt")), notes.Text());
}

TEST_F(NotesTest, ARewriteThatFailsHalfWayKeepsTheOldFile) {
    // The call notes saved again.
    const std::string notesFile = homePath("notes.txt");
    writeFileText(notesFile, "the notes saved before\r\n");
    CNotes notes;
    notes.SaveEnabled = true;
    for (int i = 0; i < 50; ++i)
        notes.AddNoteText("a line of the call's notes " + std::to_string(i));
    // The 50 notes take at least 42 bytes each, over 2100 in all, so the write breaks off at 500.
    // The old file survives only if it is replaced after a complete write.
    withFileSizeLimit(500, [&] { EXPECT_FALSE(notes.SaveTo(notesFile)); });
    EXPECT_EQ(readFileText(notesFile), "the notes saved before\r\n");
    EXPECT_TRUE(notes.SaveTo(notesFile));
    EXPECT_EQ(readFileText(notesFile), notes.Text());

    // The debug log cut to its last 20000 bytes when it is switched on.
    std::string big;
    for (int i = 0; i < 30000; ++i)
        big += char('a' + i % 26);
    CLog log;
    writeFileText(log.LogFileName(), big);
    // Keeping 20000 of the 30000 bytes would pass the 10000 limit, so the cut fails and the log
    // must stay whole.
    withFileSizeLimit(10000, [&] { log.Enable(true); });
    EXPECT_EQ(readFileText(log.LogFileName()), big);
    log.Enable(false);
    log.Enable(true);
    // The kept part starts at offset 10000, where the repeating alphabet stands at q, so a shifted
    // cut shows up. Text behind the 20000 bytes is not compared.
    EXPECT_EQ(readFileText(log.LogFileName()).substr(0, 20000), big.substr(10000));
    log.Enable(false);

    // No temporary file is left behind.
    EXPECT_EQ(CTFile::CountFiles(homePath(".notes.txt.*")), 0);
    EXPECT_EQ(CTFile::CountFiles(homePath("LOGS/.Debug.log.*")), 0);
}

TEST_F(NotesTest, NotesWindowFollowsTheNotes) {
    std::vector<std::shared_ptr<FakeNotesView>> views;
    hooks_.set(&FoundationHooks::debugView, [&views] {
        auto view = std::make_shared<FakeNotesView>();
        views.push_back(view);
        return view;
    });
    CNotes notes;
    EXPECT_EQ(notes.NotesWindow(), nullptr);
    writeFileText(homePath("Notes-5.txt"), "saved notes\r\n");
    notes.ShowFile(homePath("Notes-5.txt"));
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->text, "saved notes\r\n");
    EXPECT_EQ(views[0]->caption, "Notes-5.txt");
    EXPECT_EQ(views[0]->placementKey, "ShowNotesPos");

    notes.AddNoteText("live");
    // The two lines are the header and the live note. The file text shown before did not count as
    // a note.
    ASSERT_EQ(views[0]->lines.size(), 2u);
    EXPECT_EQ(views[0]->lines[1], "00:00       live");
    notes.Clear();
    EXPECT_EQ(views[0]->text, "");

    views[0]->Close();
    EXPECT_EQ(notes.NotesWindow(), nullptr);
    notes.OpenNotesWindow();
    // A closed view is not reused: opening again asks the hook for a second one.
    EXPECT_EQ(views.size(), 2u);
}

TEST_F(NotesTest, CallNotesGoToTheDebugLog) {
    CLog log;
    log.Enable(true);
    EXPECT_EQ(AddCallNote(327, "YAC failed: refused"), "YAC failed: refused");
    EXPECT_NE(readFileText(homePath("LOGS/Debug.log")).find(" YAC failed: refused\r\n"),
              std::string::npos);
}

} // namespace
