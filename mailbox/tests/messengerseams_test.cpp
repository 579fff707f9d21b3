// The rules around the messenger's later windows and remote commands: a caller's command as an
// argument vector and its start, the safe file of a greeting recorded over the phone, the
// message sources a caller may hear, the fax port and the factory defaults.

#include "mailbox/mailboxnodes.h"
#include "mailbox/messengerseams.h"
#include "mailbox/tests/mailboxtest.h"
#include "platform/clock.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace {

using Args = std::vector<std::string>;

// Commands that start something are checked with a real program: writeRecorder installs a shell
// script, the test launches it, and linesOf waits for what it wrote. Tests that replace the
// launcher or a form factory do so through seams_.
class ToneMatchSeams : public MailboxTest {
protected:
    // A stand-in program that writes its folder and arguments, one a line, to "<program>.out".
    std::string writeRecorder(const std::string& folder, const std::string& name) {
        platform::makeFolders(folder);
        const std::string file = folder + "/" + name;
        // The script prints its working folder first, then each argument on its own line. It
        // writes to a temporary name and renames it at the end, so linesOf, which waits only for
        // the file to exist, can't read a half-written list.
        writeFileText(file, "#!/bin/sh\n"
                            "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                            "> \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
        ::chmod(file.c_str(), 0755);
        return file;
    }
    // The lines the stand-in wrote; empty when it did not run within 10 s.
    static Args linesOf(const std::string& program) {
        const std::string out = program + ".out";
        platform::RealClock real;
        const std::int64_t start = real.ticks();
        // The wait uses the real clock because another process has to make progress meanwhile. If
        // the limit passes, the file is read anyway and the empty text gives an empty list, which
        // then fails the caller's comparison.
        while (!std::filesystem::exists(out) && real.ticks() - start < 10000)
            real.sleep(10);
        Args lines;
        std::string text = readFileText(out);
        for (std::size_t b = 0; b < text.size();) {
            // A last line without a newline still counts, a newline at the very end adds no extra
            // line, and an empty argument in the middle is kept as an empty string.
            std::size_t e = text.find('\n', b);
            if (e == std::string::npos) e = text.size();
            lines.push_back(text.substr(b, e - b));
            b = e + 1;
        }
        return lines;
    }
};

TEST_F(ToneMatchSeams, ACommandBecomesAnArgumentVector) {
    struct Case {
        const char* value;
        const char* digits;
        const char* file;
        Args arguments;
    } cases[] = {
        {R"("/opt/my tools/run" --code=<digits> "a b")",
         "42",
         "/opt/my tools/run",
         {"--code=42", "a b"}},
        // Shell syntax is plain text: no word is split or run by it.
        {R"("prog" x; rm -rf $(id) `id` <digits>|cat)",
         "7",
         "prog",
         {"x;", "rm", "-rf", "$(id)", "`id`", "7|cat"}},
        {R"("prog" "say <digits> now" <digits><digits>)", "05", "prog", {"say 05 now", "0505"}},
        // Without a quoted file the whole value is the file (a document or an address).
        {"https://example.com/?q=<digits>", "123", "https://example.com/?q=123", {}},
        {"/home/me/notes.txt", "", "/home/me/notes.txt", {}},
        {R"("/bin/<digits>/x")", "9", "/bin/9/x", {}},
    };
    // The quoted first part becomes File and the rest splits at blanks, with double quotes holding
    // a piece together. Digits are put in as text, so "05" keeps its zero and two placeholders in
    // a row give "0505".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string error;
        std::optional<ProgramCommand> command = RunProgramCommand(c.value, c.digits, &error);
        ASSERT_TRUE(command) << error;
        EXPECT_EQ(command->File, c.file);
        EXPECT_EQ(command->Arguments, c.arguments);
    }

    // The placeholder is matched with its letter case, so <DIGITS> is ordinary text.
    EXPECT_TRUE(HasDigitsPlaceholder("\"run\" <digits>"));
    EXPECT_FALSE(HasDigitsPlaceholder("\"run\" <DIGITS>"));
}

TEST_F(ToneMatchSeams, BadDigitsAndEmptyCommandsRefuse) {
    struct Case {
        const char* value;
        const char* digits;
    } cases[] = {
        {R"("prog" <digits>)", "12A"}, // a keypad letter
        {R"("prog" <digits>)", "1*"},  {R"("prog" <digits>)", "#"},
        {R"("prog" <digits>)", "1 2"}, {"", ""},
        {R"("  " arg)", ""},
    };
    // Where the value has a placeholder, a letter, star, pound sign or blank among the digits
    // refuses the whole command. A command without a file name is refused as well, whether the
    // value is empty or the quotes hold only blanks. Each refusal must leave a message in error.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + c.digits);
        std::string error;
        EXPECT_FALSE(RunProgramCommand(c.value, c.digits, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(ToneMatchSeams, TheDefaultLauncherStartsAnArgumentVector) {
    const std::string folder = homePath("my tools");
    const std::string program = writeRecorder(folder, "argvdump");
    // The folder name contains a blank, so the program must be quoted. Outside quotes "one;$(touch
    // pwned)" splits at its blank into two arguments; inside quotes the text stays one argument,
    // with 314 put in.
    std::optional<ProgramCommand> command = RunProgramCommand(
        "\"" + program + "\" one;$(touch pwned) \"<digits> two; $(touch pwned)\" '*'", "314");
    ASSERT_TRUE(command);
    std::string error;
    ASSERT_TRUE(LaunchProgram(*command, error)) << error;
    // The first line is the program's own folder, which shows that the launcher makes it the
    // working folder. The single quotes around the star arrive unchanged, so no shell has removed
    // them or expanded the star.
    EXPECT_EQ(linesOf(program),
              (Args{folder, "one;$(touch", "pwned)", "314 two; $(touch pwned)", "'*'"}));
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists(homePath("pwned")));

    // An address goes to the desktop's opener as one argument.
    const std::string bin = homePath("bin");
    const std::string opener = writeRecorder(bin, "xdg-open");
    const char* path = std::getenv("PATH");
    setEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    // Two lines are expected, the working folder and the address. The argument "ignored" must not
    // arrive, and the blank and semicolon in the address must not split it.
    ASSERT_TRUE(LaunchProgram({"https://example.com/a b?q=1;2", {"ignored"}}, error)) << error;
    Args opened = linesOf(opener);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], "https://example.com/a b?q=1;2");

    // A missing program is reported with the shell's reason.
    EXPECT_FALSE(LaunchProgram({homePath("no such program"), {}}, error));
    // Finding the text at position 0 makes this a check of the beginning only, as the rest of the
    // message depends on the system.
    EXPECT_EQ(error.rfind("Failed to ", 0), 0u) << error;
}

TEST_F(ToneMatchSeams, TheLauncherHookTakesOver) {
    std::vector<ProgramCommand> started;
    // With a hook set, LaunchProgram starts nothing itself: the hook receives the command, and its
    // return value and error text reach the caller unchanged.
    seams_->set(&MailboxHooks::programLauncher,
                [&](const ProgramCommand& command, std::string& error) {
                    started.push_back(command);
                    if (command.File == "fails") {
                        error = "Failed to open(fails) Reason:test";
                        return false;
                    }
                    return true;
                });
    std::string error;
    EXPECT_TRUE(LaunchProgram({"prog", {"1"}}, error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(LaunchProgram({"fails", {}}, error));
    EXPECT_EQ(error, "Failed to open(fails) Reason:test");
    // An exception from the hook must not escape LaunchProgram. It comes back as false with some
    // text in error.
    seams_->set(&MailboxHooks::programLauncher, [](const ProgramCommand&, std::string&) -> bool {
        throw std::runtime_error("boom");
    });
    EXPECT_FALSE(LaunchProgram({"prog", {}}, error));
    EXPECT_FALSE(error.empty());
    // Only two commands are listed because the throwing hook replaced the recording one before the
    // third launch.
    EXPECT_EQ(started, (std::vector<ProgramCommand>{{"prog", {"1"}}, {"fails", {}}}));
}

TEST_F(ToneMatchSeams, AGreetingRecordedOverThePhoneStaysInGreetings) {
    struct Case {
        const char* name;
        const char* safe;
    } cases[] = {
        {"Sales", "Sales"},         {"../../etc/passwd", "etcpasswd"},
        {"a\\b/c", "abc"},          {"a./.b", "ab"},
        {"....", "Mailbox"},        {"", "Mailbox"},
        {"v1.2 Team", "v1.2 Team"},
    };
    // Slashes and backslashes are removed, and dots that meet only once a slash is gone go too:
    // "a./.b" gives "ab". A single dot inside a name stays, as in "v1.2 Team". If nothing is left,
    // the name is "Mailbox".
    for (const Case& c : cases)
        EXPECT_EQ(SafeMailboxFileName(c.name), c.safe) << c.name;
    EXPECT_EQ(RemoteGreetingPath("../x"),
              platform::joinPath(platform::programFolder(), "Greetings/x-remote.wav"));

    CMailBoxNode mailbox;
    mailbox.Name = "Sales/..";
    const std::string remote = RemoteGreetingPath("Sales/..");
    struct Target {
        int type;
        const char* greeting;
        const char* value; // null: none
        std::string path;
        bool isGreeting;
    } targets[] = {
        {RecordGreeting, "/g/hello.WAV", nullptr, "/g/hello.WAV", true},
        {RecordGreeting, "/g/hello.txt", "/v/ignored.wav", remote, true},
        {RecordFile, "/g/hello.wav", "/v/memo.wav", "/v/memo.wav", false},
        {RecordFile, "/g/hello.wav", "/v/memo.mp3", remote, false},
        {RecordFile, "/g/hello.wav", "   ", "/g/hello.wav", true},
        {RecordFile, "", nullptr, remote, true},
    };
    // RecordGreeting ignores the option's value and uses the mailbox greeting if it is a .wav
    // file, in either letter case. RecordFile uses its own value first: a .wav is taken as it is,
    // another extension leads to the remote file, and a blank or absent value falls back to the
    // greeting rule. IsGreeting is false only where RecordFile has a value that isn't blank.
    for (const Target& t : targets) {
        CRemote option;
        option.SetType(t.type);
        // A null leaves the option without any value, which is a different case from the value of
        // three blanks above.
        if (t.value) option.SetValue(0, t.value);
        mailbox.Greeting = t.greeting;
        RemoteRecordingTarget target = RemoteRecordingFile(option, mailbox);
        EXPECT_EQ(target.Path, t.path) << t.type << " " << t.greeting;
        EXPECT_EQ(target.IsGreeting, t.isGreeting) << t.type << " " << t.greeting;
    }
}

TEST_F(ToneMatchSeams, MessageSourcesLeaveOutMailboxesNotToBeListed) {
    CMailBoxNodes tree;
    auto make = [&tree](std::int32_t security) {
        CMailBoxNode* m = CMailBoxNodes::MailboxOf(tree.NewMailbox(nullptr));
        m->SecurityFlags = security;
        return m;
    };
    CMailBoxNode* own = make(kSecNotListable); // its own messages are still heard
    CMailBoxNode* open = make(0);
    // This is the one entry that must drop out. The next mailbox has kSecPassword alone and stays,
    // so a password by itself doesn't remove a source.
    CMailBoxNode* hidden = make(kSecNotListable | kSecPassword);
    CMailBoxNode* other = make(kSecPassword);
    const std::string gone = "DEADBEEF";
    const std::string tooLong(40, 'A');
    // Semicolons, commas and blanks all separate entries, and empty pieces between them are
    // skipped. A GUID that the tree doesn't know is kept, and one of 40 characters is cut to 32.
    own->MsgGUID = own->GUID + ";" + open->GUID + ", " + hidden->GUID + "  " + other->GUID + ";;" +
                   gone + "," + tooLong;
    EXPECT_EQ(RemoteMessageSources(*own, &tree),
              (Args{own->GUID, open->GUID, other->GUID, gone, tooLong.substr(0, 32)}));
    // Without a tree the process tree (the one made last) decides.
    EXPECT_EQ(RemoteMessageSources(*own).size(), 5u);
    own->MsgGUID.clear();
    // An empty list stays empty; the mailbox's own GUID is not added in its place.
    EXPECT_TRUE(RemoteMessageSources(*own, &tree).empty());
}

TEST_F(ToneMatchSeams, FaxPortAndFactories) {
    struct Case {
        const char* setting;
        int port;
    } cases[] = {{"", 4},          {" 3 ", 3},   {"COM3", 4}, {"0", 4},
                 {"65535", 65535}, {"70000", 4}, {"-2", 4}};
    // Blanks around the number are ignored. Text that isn't a number, zero, a negative number and
    // 70000 all give the default of 4, while 65535 is still accepted.
    for (const Case& c : cases)
        EXPECT_EQ(FaxPort(c.setting, 4), c.port) << c.setting;

    EXPECT_EQ(MakeRXFaxForm(), nullptr);
    EXPECT_EQ(MakeRemoteMessageForm(), nullptr);
    // Without a hook the factory returns null, and a hook that throws must have the same result,
    // so callers need only the null check.
    seams_->set(&MailboxHooks::rxFaxForm,
                []() -> std::unique_ptr<FaxReceiveView> { throw std::runtime_error("x"); });
    EXPECT_EQ(MakeRXFaxForm(), nullptr);
}

} // namespace
