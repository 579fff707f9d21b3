#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/testsupport/scopedhooks.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/support/dovrintest.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// access follows symbolic links, so a link whose target is missing counts as not existing.
bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Stand-in programs that write their folder and arguments to "<program>.out", a desktop of
// fixture XDG folders with its associations, and the real xdg-mime in between.
class ShellTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        bin = homePath("my tools");
        platform::makeFolders(bin);
        docs = homePath("docs");
        platform::makeFolders(docs);
        applications = homePath("xdg/data/applications");
        platform::makeFolders(applications);
        platform::makeFolders(homePath("xdg/config"));
        const char* path = std::getenv("PATH");
        setEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
        setEnv("XDG_CONFIG_HOME", homePath("xdg/config"));
        // This folder is not created, which keeps the machine's own mimeapps.list files out of the
        // lookup.
        setEnv("XDG_CONFIG_DIRS", homePath("xdg/none"));
        setEnv("XDG_DATA_HOME", homePath("xdg/data"));
        setEnv("XDG_DATA_DIRS", systemData());
        setEnv("XDG_CURRENT_DESKTOP", "");
        // xdg-utils recognises a desktop by variables such as these and may then ask that
        // desktop's own tools; without them it falls back to its generic lookup in the fixture
        // folders.
        for (const char* name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG",
                                 "XDG_MENU_PREFIX", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
            unsetEnv(name);

        writeRecorder("xdg-open");
        for (const char* name : {"editor", "tiffview", "pngview", "browser", "viewer", "calc"})
            writeRecorder(name);
    }

    // The system's MIME database alone, without the system's applications.
    static std::string systemData() {
        // Static, so the tests of one process share the folder and its link, and it is removed
        // when the process ends.
        static QTemporaryDir dir;
        std::string mime = dir.path().toStdString() + "/mime";
        // The link is made on the first call only. The result is dropped on purpose: on a system
        // without a MIME database the link dangles, exists stays false, and a later attempt merely
        // fails because the link is already there.
        if (!exists(mime)) (void)!::symlink("/usr/share/mime", mime.c_str());
        return dir.path().toStdString();
    }

    // The script writes its folder on the first line and one argument on each further line. It
    // fills a temporary file and renames it at the end, so once ".out" exists it is complete and a
    // polling reader never sees half of it.
    void writeRecorder(const std::string& name) {
        const std::string file = bin + "/" + name;
        writeFileText(file, "#!/bin/sh\n"
                            "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                            "> \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
        ::chmod(file.c_str(), 0755);
    }
    std::string program(const std::string& name) const { return bin + "/" + name; }
    // The stand-in's path as an Exec line writes it (its folder has a blank).
    std::string quoted(const std::string& name) const { return "\"" + program(name) + "\""; }
    // Without this a second check would find the old output at once and pass or fail on the
    // earlier start.
    void forget(const std::string& name) const { ::unlink((program(name) + ".out").c_str()); }

    // The folder and arguments a stand-in was started with; empty when it was not started
    // within 10 s.
    std::vector<std::string> startedWith(const std::string& name) const {
        const std::string out = program(name) + ".out";
        platform::RealClock real;
        const std::int64_t start = real.ticks();
        while (!exists(out) && real.ticks() - start < 10000)
            real.sleep(10);
        std::vector<std::string> lines;
        std::string text = readFileText(out);
        // Splits at line ends. The final line end adds no empty entry, because b then equals the
        // size and the loop stops: "/d\na\n" gives "/d" and "a". An empty argument in between is
        // kept as an empty string.
        for (std::size_t b = 0; b < text.size();) {
            std::size_t e = text.find('\n', b);
            if (e == std::string::npos) e = text.size();
            lines.push_back(text.substr(b, e - b));
            b = e + 1;
        }
        return lines;
    }
    // Drops the folder line. An empty result can mean either that the program was not started or
    // that it was started without arguments; startedWith tells the two apart.
    std::vector<std::string> argumentsOf(const std::string& name) const {
        std::vector<std::string> lines = startedWith(name);
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }

    // Makes desktopId the default application of the MIME type, with the Exec line given.
    void associate(const std::string& mimeType, const std::string& desktopId,
                   const std::string& exec) {
        writeFileText(applications + "/" + desktopId, "[Desktop Entry]\nType=Application\nName=" +
                                                          desktopId + "\nExec=" + exec + "\n");
        // The list grows with each call and both files below are rewritten from it, so earlier
        // associations stay in force. A test that gives the same MIME type a new program clears
        // defaults first, or the old line would remain ahead of the new one.
        defaults += mimeType + "=" + desktopId + "\n";
        writeFileText(homePath("xdg/config/mimeapps.list"), "[Default Applications]\n" + defaults);
        // xdg-mime passes over a mimeapps.list entry whose program it cannot find (a quoted
        // path, or one that does not exist), and then takes the desktop database's cache.
        writeFileText(applications + "/mimeinfo.cache", "[MIME Cache]\n" + defaults);
    }

    // Writes under the "Office" key, the same name the fax test passes to ViewFax, so that ViewFax
    // reads what was set here.
    void setSetting(const std::string& name, const std::string& value) {
        CRegistry settings;
        settings.SetSubKey("Office");
        settings.WriteString(name, value);
    }

    std::string bin, docs, applications, defaults;
    ScopedFoundationHooks hooks_;
    // Must stay below hooks_, since members are initialized in the order of their declaration and
    // this reference binds to a part of it.
    std::vector<RecordedBox>& boxes = hooks_.boxes;
};

TEST_F(ShellTest, OpenGivesADocumentToTheOpenerAsOneArgument) {
    associate("text/plain", "editor.desktop", quoted("editor") + " %f");
    // The name holds a quote, a command substitution, a semicolon and blanks. It has to arrive as
    // one unchanged argument; a file "x" in either folder would show that a shell had run the
    // "touch x" inside it.
    const std::string document = docs + "/o'neil $(touch x);rm -rf x.txt";
    writeFileText(document, "notes");

    CShell shell;
    ASSERT_TRUE(shell.Open(document)) << shell.ErrorText();
    EXPECT_EQ(argumentsOf("xdg-open"), std::vector<std::string>{document});
    EXPECT_FALSE(exists(docs + "/x"));
    EXPECT_FALSE(exists(bin + "/x"));

    // A relative name goes as an absolute path.
    forget("xdg-open");
    // getcwd allocates the buffer itself here, hence the free below. The working directory belongs
    // to the whole process, so it is put back before the test goes on.
    char* before = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(docs.c_str()), 0);
    EXPECT_TRUE(shell.Open("o'neil $(touch x);rm -rf x.txt"));
    EXPECT_EQ(::chdir(before), 0);
    std::free(before);
    EXPECT_EQ(argumentsOf("xdg-open"), std::vector<std::string>{document});
}

TEST_F(ShellTest, OpenStartsAProgramWithItsParametersInItsFolder) {
    CShell shell;
    // The quotes around the program separate its path, which has a blank, from the parameters. The
    // first recorded line must be bin: the program runs in its own folder, not in that of the
    // test.
    ASSERT_TRUE(shell.Open("\"" + program("viewer") + "\" a \"b c\"")) << shell.ErrorText();
    EXPECT_EQ(startedWith("viewer"), (std::vector<std::string>{bin, "a", "b c"}));
}

TEST_F(ShellTest, OpenFindsTheReasonOfAFailure) {
    // The explicit lengths fix how many bytes are written. In the second text the hex escape ends
    // before "g", which is no hex digit, so it is two control bytes and seven letters, nine in
    // all.
    writeFileText(docs + "/data.zzq", std::string("\x01\x02\x03\x04", 4));
    writeFileText(docs + "/broken", std::string("\x7f\x01garbage", 9));
    ::chmod((docs + "/broken").c_str(), 0755);
    struct Case {
        std::string command, reason;
    };
    // A missing file and a missing folder give different reasons. "data.zzq" exists but has no
    // program for its type, and "broken" may be executed by its mode but has no content the system
    // can run.
    const Case cases[] = {
        {docs + "/missing.txt", "The file was not found."},
        {docs + "/no folder/missing.txt", "The specified path was not found."},
        {docs + "/data.zzq", "There is no application associated with the given filename "
                             "extension."},
        {"\"" + docs + "/broken\" -x",
         "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Passing true makes a failure show a box as well as set ErrorText; the default shell
        // further down sets no box.
        CShell shell(true);
        boxes.clear();
        EXPECT_FALSE(shell.Open(c.command));
        // For a quoted command the message names the program alone, without its quotes and without
        // "-x".
        std::string file = c.command.front() == '"' ? docs + "/broken" : c.command;
        const std::string text = "Failed to open(" + file + ") Reason:" + c.reason;
        EXPECT_EQ(shell.ErrorText(), text);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].title, "");
        EXPECT_EQ(boxes[0].flags, static_cast<unsigned>(kBoxSystemModal));
    }
    CShell quiet;
    EXPECT_FALSE(quiet.Open(docs + "/missing.txt"));
    // The one box is left from the last case of the loop, so an unchanged count proves that the
    // default shell showed none.
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(ShellTest, BrowserAndMailAddresses) {
    struct Url {
        const char* address;
        const char* opened;
    };
    const Url urls[] = {
        {"example.com/http", "http://example.com/http"},
        {" www.example.com ", "http://www.example.com"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
        {"ftp://host/file", "ftp://host/file"},
        {"mailto:jo@example.com", "mailto:jo@example.com"},
    };
    for (const Url& u : urls)
        EXPECT_EQ(CShell::BrowserAddress(u.address), u.opened) << u.address;

    struct Mail {
        const char *address, *subject, *body, *link;
    };
    // Empty subjects and bodies leave out their field. A "%0A" already in the body passes
    // unchanged, but the lone percent sign in "100% sure" becomes "%25". Other characters go as
    // their UTF-8 bytes, "ü" as "%C3%BC". A "?" in the address is encoded, so "cc=" stays part of
    // the address and does not become a header field.
    const Mail mails[] = {
        {"jo@example.com", "", "", "mailto:jo@example.com"},
        {"jo@example.com", "", "Call me", "mailto:jo@example.com?body=Call%20me"},
        {"jo@example.com", "Fax & more?", "Line 1%0ALine 2",
         "mailto:jo@example.com?subject=Fax%20%26%20more%3F&body=Line%201%0ALine%202"},
        {"a+b@x.org,c@y.org", "100% sure", "Grüße=#1",
         "mailto:a+b@x.org,c@y.org?subject=100%25%20sure&body=Gr%C3%BC%C3%9Fe%3D%231"},
        {"x@y.org?cc=evil@z.org", "", "", "mailto:x@y.org%3Fcc=evil@z.org"},
    };
    for (const Mail& m : mails)
        EXPECT_EQ(CShell::MailToAddress(m.address, m.subject, m.body), m.link) << m.link;

    CShell shell;
    ASSERT_TRUE(shell.OpenURL("example.com/http"));
    EXPECT_EQ(argumentsOf("xdg-open"), std::vector<std::string>{"http://example.com/http"});
    forget("xdg-open");
    ASSERT_TRUE(shell.SendMail("jo@example.com", "", "Call me"));
    EXPECT_EQ(argumentsOf("xdg-open"),
              std::vector<std::string>{"mailto:jo@example.com?body=Call%20me"});

    ::unlink(program("xdg-open").c_str());
    setEnv("PATH", bin);
    EXPECT_FALSE(shell.OpenURL("example.com"));
    EXPECT_EQ(shell.ErrorText(),
              "Failed to open browswer(http://example.com) Reason:The file was not found.");
    EXPECT_FALSE(shell.SendMail("jo@example.com", "Hi", ""));
    EXPECT_EQ(shell.ErrorText(),
              "Failed to send mail(jo@example.com) Reason:The file was not found.");
}

TEST_F(ShellTest, AssociatedProgramIsTheDesktopCommandUpToTheFile) {
    struct Case {
        std::string exec, program;
    };
    // The result ends before the argument that holds the file code, so in the third case the whole
    // quoted "--file=%f" goes, and "--new" after it too. "%%" is no file code and stays doubled,
    // "\s" is read as a blank, and a command of "%f" alone leaves nothing.
    const Case cases[] = {
        {"\"/opt/x\" %f", "\"/opt/x\""},
        {"/usr/bin/calc --calc %U", "/usr/bin/calc --calc"},
        {"\"/opt/my app/x\" \"--file=%f\" --new", "\"/opt/my app/x\""},
        {"/opt/x --fmt=100%% %f", "/opt/x --fmt=100%%"},
        {"/opt/x\\s--flag %f", "/opt/x --flag"},
        {"/opt/x", "/opt/x"},
        {"%f", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        defaults.clear();
        associate("application/vnd.ms-excel", "x.desktop", c.exec);
        EXPECT_EQ(CShell::AssociatedProgram("*.xls"), c.program);
    }
    defaults.clear();
    associate("application/vnd.ms-excel", "x.desktop", "/opt/x %f");
    // A full path works as well as a pattern, and the extension is matched without regard to case.
    // An unknown or absent extension gives an empty string.
    EXPECT_EQ(CShell::AssociatedProgram("/data/list.XLS"), "/opt/x");
    EXPECT_EQ(CShell::AssociatedProgram("*.qqq"), "");
    EXPECT_EQ(CShell::AssociatedProgram("noextension"), "");
    EXPECT_EQ(CShell::WindowsVersionName(), "");
}

TEST_F(ShellTest, CommandWithFilePutsTheFileIntoItsArgument) {
    const std::string f = "/faxes/in 1.tif";
    struct Case {
        std::string command;
        std::vector<std::string> arguments;
    };
    // Each "%1" is replaced, also twice within one argument, and the blank in the file name does
    // not split it. A command without "%1" gets the file as its last argument, but an empty
    // command stays empty and does not turn the file into the program.
    const Case cases[] = {
        {"\"/opt/v\" --page \"%1\"", {"/opt/v", "--page", f}},
        {"/opt/v --file=%1,%1", {"/opt/v", "--file=" + f + "," + f}},
        {"\"/opt/my viewer\"", {"/opt/my viewer", f}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CShell::CommandWithFile(c.command, f), c.arguments) << c.command;
}

TEST_F(ShellTest, TextAndListsOpenInTheirPrograms) {
    // The programs are looked up by fixed types, plain text and Excel, and not by the type of the
    // file: the same .csv goes to the editor first and to the spreadsheet next.
    associate("text/plain", "editor.desktop", quoted("editor") + " %U");
    associate("application/vnd.ms-excel", "calc.desktop", quoted("calc") + " --calc %U");
    writeFileText(docs + "/-list.csv", "a,b\n");

    CShell shell;
    ASSERT_TRUE(shell.OpenInNotepad(docs + "/-list.csv"));
    EXPECT_EQ(argumentsOf("editor"), std::vector<std::string>{docs + "/-list.csv"});
    ASSERT_TRUE(shell.OpenInSpreadsheet(docs + "/-list.csv"));
    EXPECT_EQ(argumentsOf("calc"), (std::vector<std::string>{"--calc", docs + "/-list.csv"}));

    defaults.clear();
    // Both files have to be emptied, since xdg-mime would otherwise still find the editor through
    // the cache.
    writeFileText(homePath("xdg/config/mimeapps.list"), "");
    writeFileText(applications + "/mimeinfo.cache", "");
    EXPECT_FALSE(shell.OpenInNotepad(docs + "/-list.csv"));
    EXPECT_EQ(shell.ErrorText(), "Failed to open(notepad.exe) Reason:There is no application "
                                 "associated with the given filename extension.");
}

TEST_F(ShellTest, ViewFaxFollowsTheChosenViewer) {
    associate("image/tiff", "tiffview.desktop", quoted("tiffview") + " %f");
    associate("image/png", "pngview.desktop", quoted("pngview") + " --show %u");
    associate("text/html", "browser.desktop", quoted("browser") + " %u");
    const std::string fax = docs + "/fax 1.png";
    writeFileText(fax, "");
    setSetting("FViewProgram", quoted("viewer") + " --page \"%1\" --fit");

    std::string hooked;
    bool hookAnswer = false;
    bool hookThrows = false;
    // The lambda refers to the locals above, so each case changes the hook's behaviour by
    // assigning to them, without installing it again.
    hooks_.set(&FoundationHooks::faxViewer, [&](const std::string& file) {
        hooked = file;
        if (hookThrows) throw std::runtime_error("no viewer server");
        return hookAnswer;
    });
    const std::string unable =
        "Unable to use this fax viewer. This viewer is new and might not be installed yet.";

    struct Case {
        const char* choice; // "" leaves the setting missing
        bool hookThrows;
        const char* started;
        std::vector<std::string> arguments;
        std::vector<std::string> messages;
    };
    // The order matters: the first row needs FView to be missing, and nothing deletes it once a
    // later row has written it. For choice 5, a hook that answers false brings the message and
    // then the TIFF program, while one that throws brings the TIFF program silently. An unknown
    // choice such as 77 also ends at the TIFF program.
    const Case cases[] = {
        {"", false, "tiffview", {fax}, {}},
        {"1", false, "tiffview", {fax}, {}},
        {"2", false, "pngview", {"--show", fax}, {}},
        {"3", false, "viewer", {"--page", fax, "--fit"}, {}},
        {"4", false, "browser", {fax}, {}},
        {"5", false, "tiffview", {fax}, {unable}},
        {"5", true, "tiffview", {fax}, {}},
        {"77", false, "tiffview", {fax}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + (c.hookThrows ? " throws" : ""));
        if (*c.choice) setSetting("FView", c.choice);
        hookThrows = c.hookThrows;
        hooked.clear();
        boxes.clear();
        // Several rows start tiffview, so its earlier output has to go before each call.
        forget(c.started);
        // A default shell is used, yet the expected messages still appear as boxes: ViewFax shows
        // them without the constructor's flag.
        CShell shell;
        EXPECT_TRUE(shell.ViewFax("Office", fax));
        EXPECT_EQ(argumentsOf(c.started), c.arguments);
        std::vector<std::string> messages;
        for (const RecordedBox& b : boxes)
            messages.push_back(b.text);
        EXPECT_EQ(messages, c.messages);
        if (std::string(c.choice) == "5") {
            EXPECT_EQ(hooked, fax);
        }
    }
    CRegistry settings;
    settings.SetSubKey("Office");
    // An empty choice is not just treated as 1, it is stored as "1", which the read below
    // confirms.
    setSetting("FView", "");
    CShell().ViewFax("Office", fax);
    EXPECT_EQ(settings.ReadString("FView"), "1");

    // The fax viewer server shows it: nothing else happens.
    setSetting("FView", "5");
    hookAnswer = true;
    hookThrows = false;
    boxes.clear();
    // The file does not exist, yet the call succeeds: for choice 5 the hook is asked before the
    // file is looked for, and its true answer ends the call.
    EXPECT_TRUE(CShell().ViewFax("Office", docs + "/gone.tif"));
    EXPECT_TRUE(boxes.empty());

    // A missing fax file.
    setSetting("FView", "1");
    // The box count starts from zero here, as the previous step left no box.
    EXPECT_FALSE(CShell().ViewFax("Office", docs + "/gone.tif"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Fax file " + docs + "/gone.tif does not exist.");

    // A viewer that cannot be started.
    setSetting("FView", "3");
    setSetting("FViewProgram", docs + "/no such viewer");
    boxes.clear();
    // Unlike a missing fax, a viewer that fails to start still returns true, so the box is the
    // only sign of the failure.
    EXPECT_TRUE(CShell().ViewFax("Office", fax));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't run application " + docs + "/no such viewer to view fax");
}

} // namespace
