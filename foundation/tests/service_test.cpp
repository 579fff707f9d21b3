/*
 * Checks how Dovrin is set up as a system service: run files that hold the command line for a
 * profile, the systemd unit, and the calls made to systemctl. CServiceSetup writes the run files,
 * and RunFile reads them back, so the two are tested as a pair. The fixture replaces systemctl,
 * the root check and the account lookup, which lets the tests see each call and force failures
 * without touching the computer. One test at the end uses the real systemd and skips itself where
 * it cannot do so. The command line and parameter texts are also tested alone.
 */
#include "foundation/core/ctstring.h"
#include "foundation/core/service.h"
#include "foundation/core/tfile.h"
#include "platform/cmdline.h"
#include "platform/paths.h"
#include "platform/servicemanager.h"
#include "tests/support/dovrintest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives 0 for a file that cannot be looked at, so a check for a mode also fails when the file is
// missing. The mask drops the file type and keeps the permission bits.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A service folder of its own, a stand-in systemctl on PATH that records its arguments and
// answers the LoadState question from a file, systemd "running", root, and an account list
// that knows "Fax".
class ServiceSetupTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // Only named here and not created, so the code under test has to make the folders below
        // it.
        serviceDir = homePath("service");
        bin = homePath("bin");
        platform::makeFolders(bin);
        setEnv("DOVRIN_SERVICE_DIR", serviceDir);
        const char* path = std::getenv("PATH");
        // The test's folder comes first, so its systemctl is found before a real one. The rest of
        // PATH stays, because the script needs dirname and cat.
        setEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
        // Each argument is logged with a "|" after it and each call on a line of its own, so
        // "daemon-reload" reads "daemon-reload|". A file named fail- and the command makes that
        // command print the file as its error and exit with 5. Enable and disable change the state
        // that show reports, so a test can install and then ask.
        writeFileText(bin + "/systemctl", R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s|' "$@" >> "$dir/systemctl.log"
printf '\n' >> "$dir/systemctl.log"
if [ -f "$dir/fail-$1" ]; then cat "$dir/fail-$1" >&2; exit 5; fi
case "$1" in
show) cat "$dir/loadstate" 2>/dev/null || echo not-found ;;
enable) echo loaded > "$dir/loadstate" ;;
disable) echo not-found > "$dir/loadstate" ;;
esac
exit 0
)");
        ::chmod((bin + "/systemctl").c_str(), 0755);
        // The functions read the members on each call, so a test can change systemd or root
        // midway.
        platform::setSystemdCheck([this] { return systemd; });
        CService::SetAdminTest([this] { return root; });
        CServiceSetup::SetAccountCheck([](const std::string& account) { return account == "Fax"; });
    }
    void TearDown() override {
        // The functions hold a pointer to this fixture and have to go before it does.
        platform::setSystemdCheck(nullptr);
        CService::SetAdminTest(nullptr);
        CServiceSetup::SetAccountCheck(nullptr);
        DovrinTest::TearDown();
    }

    // A missing log reads as empty text, so after clearCalls an empty result means that systemctl
    // was not called.
    std::string calls() const { return readFileText(bin + "/systemctl.log"); }
    void clearCalls() const { ::unlink((bin + "/systemctl.log").c_str()); }
    void setLoadState(const std::string& state) const {
        writeFileText(bin + "/loadstate", state + "\n");
    }
    std::string runFolder() const { return serviceDir + "/run/"; }
    std::string unitFile() const { return serviceDir + "/systemd/DovrinService.service"; }

    // The account is optional; a test that needs one has to use "Fax", the only name the account
    // check knows.
    static CServiceParams params(const std::string& profile, const std::string& account = "") {
        CServiceParams p;
        p.UserName = profile;
        p.LogonName = account;
        p.ProgramPath = "/opt/dovrin/bin/dovrin";
        p.WaitTime = 5;
        return p;
    }

    std::string serviceDir;
    std::string bin;
    bool systemd = true;
    bool root = true;
};

TEST_F(ServiceSetupTest, RunFileHoldsTheServiceLinesAndNoPassword) {
    CServiceParams p = params("Office", "Fax");
    p.Password = "secret";
    // Above the limit of 200 seconds, so PauseStart below is 200 * 1000 = 200000 milliseconds.
    p.WaitTime = 250;
    CServiceSetup setup;
    ASSERT_TRUE(setup.WriteRunFile(p)) << setup.ErrorText();

    const std::string file = runFolder() + "Office.run";
    EXPECT_EQ(p.RunFileName(), file);
    // The account goes into the UserName line, while the profile, which the parameters call
    // UserName, becomes the second argument of CommandLine. The password given is not passed on:
    // what stands in its line unscrambles to an empty text, as checked below.
    EXPECT_EQ(readFileText(file), "[Process]\r\n"
                                  "CommandLine=\"/opt/dovrin/bin/dovrin\" \"Office\"\r\n"
                                  "UserInterface=yes\r\n"
                                  "PauseStart=200000\r\n"
                                  "PauseEnd=1000\r\n"
                                  "StayAlive=1\r\n"
                                  "NormalExit=2\r\n"
                                  "UserName=Fax\r\n"
                                  "Password=01\r\n");
    // Only the owner may read the run file or enter its folder.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(runFolder()), 0700u);
    // Only the finished file is left in the folder.
    EXPECT_EQ(CTFile::ListFiles(runFolder() + "*.*"), std::vector<std::string>{file});

    RunFile run;
    std::string error;
    ASSERT_TRUE(run.Read(file, &error)) << error;
    EXPECT_EQ(run.Arguments(), (std::vector<std::string>{"/opt/dovrin/bin/dovrin", "Office"}));
    EXPECT_EQ(run.PauseStartMs(), 200000);
    EXPECT_TRUE(run.StaysAlive());
    EXPECT_EQ(CTString::Unscramble(run.Password), "");
    EXPECT_EQ(RunFile::List(), std::vector<std::string>{file});
}

// Writes a run file and splits its command line again, with names that hold blanks, quotes,
// backslashes and shell characters. The profile also names the file, and an empty one gives
// Default.run.
TEST_F(ServiceSetupTest, CommandLineSplitsBackIntoProgramAndProfile) {
    struct Case {
        std::string program, profile, file;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        // An empty profile: the quoted path and one blank, and no second argument.
        {"/opt/dovrin/bin/dovrin", "", "Default.run", {"/opt/dovrin/bin/dovrin"}},
        {"/opt/dovrin/bin/dovrin",
         "My Office",
         "My Office.run",
         {"/opt/dovrin/bin/dovrin", "My Office"}},
        {"/opt/my \"odd\" $dir\\x/dovrin",
         "Jo's `x`;",
         "Jo's `x`;.run",
         {"/opt/my \"odd\" $dir\\x/dovrin", "Jo's `x`;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        CServiceParams p = params(c.profile);
        p.ProgramPath = c.program;
        CServiceSetup setup;
        ASSERT_TRUE(setup.WriteRunFile(p)) << setup.ErrorText();
        RunFile run;
        ASSERT_TRUE(run.Read(runFolder() + c.file));
        EXPECT_EQ(run.Arguments(), c.arguments);
        if (c.profile.empty()) {
            // The reader would hide a stray empty argument or a missing blank, so the raw line is
            // checked too.
            EXPECT_NE(readFileText(runFolder() + c.file)
                          .find("\r\nCommandLine=\"" + c.program + "\" \r\n"),
                      std::string::npos);
        }
    }
}

// Each row breaks one rule, and the error text must name that rule. After all of them the run
// folder must still hold no file.
TEST_F(ServiceSetupTest, UnsafeOrCutParametersAreRefused) {
    struct Case {
        CServiceParams p;
        const char* error; // part of the error text
    };
    CServiceParams unknown = params("Office", "Nobody");
    // One character over the limit of 31. The account is also unknown, but the length is what gets
    // reported.
    CServiceParams longAccount = params("Office", std::string(32, 'f'));
    CServiceParams up = params("../x");
    CServiceParams option = params("-x");
    CServiceParams longProgram = params("Office");
    // The path has 251 characters and would fit alone. With its two quotes, a blank and the eight
    // characters of "Office" in quotes, the command line comes to 262, over the limit of 259.
    longProgram.ProgramPath = "/" + std::string(250, 'p');
    CServiceParams lineBreak = params("Office");
    // Written as it stands, this would end the CommandLine line and add a StayAlive line of its
    // own.
    lineBreak.ProgramPath = "/opt/dovrin\r\nStayAlive=0";
    const Case cases[] = {
        {unknown, "no account \"Nobody\""},
        {longAccount, "longer than 31 characters"},
        {up, "profile name \"../x\""},
        {option, "profile name \"-x\""},
        {longProgram, "longer than 259 characters"},
        {lineBreak, "program path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        CServiceSetup setup;
        EXPECT_FALSE(setup.WriteRunFile(c.p));
        EXPECT_NE(setup.ErrorText().find(c.error), std::string::npos) << setup.ErrorText();
    }
    EXPECT_TRUE(CTFile::ListFiles(runFolder() + "*.*").empty());
    // Where "../x" would have put its file: one level above the run folder.
    EXPECT_FALSE(exists(serviceDir + "/x.run"));
}

TEST_F(ServiceSetupTest, FailedWriteIsReported) {
    platform::makeFolders(serviceDir);
    // A file in the folder's place fails for root as well, where missing permissions would not
    // stop the write.
    writeFileText(serviceDir + "/run", "a file where the folder belongs");
    CServiceSetup setup;
    EXPECT_FALSE(setup.WriteRunFile(params("Office")));
    // Checks only that the text begins this way; what follows is left open.
    EXPECT_EQ(setup.ErrorText().rfind(
                  "Failed to create run service file \"" + runFolder() + "Office.run\"", 0),
              0u)
        << setup.ErrorText();
}

TEST_F(ServiceSetupTest, InstallWritesAndEnablesTheUnit) {
    CServiceSetup setup;
    EXPECT_FALSE(setup.IsInstalled());
    // IsInstalled has already asked systemctl, and that call must not count among those of
    // Install.
    clearCalls();
    ASSERT_TRUE(setup.Install(true)) << setup.ErrorText();
    // The state is asked first, then systemd reloads its units, and only then is the unit enabled,
    // because enabling needs systemd to know the new file.
    EXPECT_EQ(calls(), "show|-p|LoadState|--value|DovrinService.service|\n"
                       "daemon-reload|\n"
                       "enable|DovrinService.service|\n");
    EXPECT_EQ(modeOf(unitFile()), 0644u);
    // Compares with the function's own output, so this checks the name, description and program
    // passed in; the wording of the unit is fixed in the next test.
    EXPECT_EQ(readFileText(unitFile()),
              platform::serviceUnitText(
                  {"DovrinService", "Dovrin - Runs Dovrin when system starts",
                   platform::joinPath(platform::executableFolder(), "PellixService")}));
    EXPECT_TRUE(setup.IsInstalled());

    // Installed already: nothing is written or changed.
    ::unlink(unitFile().c_str());
    clearCalls();
    EXPECT_TRUE(setup.Install(true));
    EXPECT_EQ(calls(), "show|-p|LoadState|--value|DovrinService.service|\n");
    EXPECT_FALSE(exists(unitFile()));
}

TEST_F(ServiceSetupTest, UnitTextEscapesTheProgramPath) {
    // Percent signs are doubled because a single one starts a specifier in a unit file. The quotes
    // keep the path with blanks in one piece, and "$HOME" stays as written.
    EXPECT_EQ(platform::serviceUnitText({"DovrinService", "Dovrin - 100% up",
                                         "/opt/my apps/100%/$HOME x/PellixService"}),
              "[Unit]\n"
              "Description=Dovrin - 100%% up\n"
              "\n[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/opt/my apps/100%%/$HOME x/PellixService\"\n"
              "KillMode=process\n"
              "TimeoutStopSec=10min\n"
              "\n[Install]\n"
              "WantedBy=multi-user.target\n");
    // What systemd could not read as one path is not written at all.
    EXPECT_EQ(platform::serviceUnitText({"DovrinService", "Dovrin", "relative/PellixService"}), "");
    EXPECT_EQ(platform::serviceUnitText({"DovrinService", "Dovrin", "/opt/a\nb"}), "");
    // Quotes of either kind and backslashes in the path are refused, not escaped; the empty text
    // tells the caller that there is no unit to write.
    for (const char* program : {"/opt/a\"b/PellixService", "/opt/a\\b/PellixService", "/opt/a'b/P"})
        EXPECT_EQ(platform::serviceUnitText({"DovrinService", "Dovrin", program}), "") << program;
}

// systemd's own reader accepts the unit as written, also for a program path that needs quoting
// and escaping; the analysis reads the file alone and needs no running systemd.
TEST_F(ServiceSetupTest, TheWrittenUnitPassesSystemdVerify) {
    const std::string analyze = "/usr/bin/systemd-analyze";
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_TRUE(exists(analyze)) << "systemd-analyze is missing: run scripts/deps --test";
    for (const std::string& folder : {homePath("apps"), homePath("my apps/100%/$HOME x")}) {
        platform::makeFolders(folder);
        const std::string program = folder + "/PellixService";
        // The program has to exist and be executable, because the analysis also looks at the file
        // named in ExecStart.
        writeFileText(program, "#!/bin/sh\nexit 0\n");
        ::chmod(program.c_str(), 0755);
        ::unlink(unitFile().c_str());
        ASSERT_TRUE(platform::createService({"DovrinService", "Dovrin - 100% up", program}).ok);
        ASSERT_TRUE(exists(unitFile()));

        // Warnings go to the error output, so it is joined to the text that is read. The quotes
        // keep the shell from splitting the path of the unit.
        const std::string command = analyze + " verify '" + unitFile() + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string said;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            said.append(buffer, n);
        // The status is 0 only if the analysis ran and ended with exit code 0.
        const int status = ::pclose(pipe);
        EXPECT_EQ(status, 0) << folder << ": " << said;
        EXPECT_EQ(said, "") << folder; // a line systemd could not read is only a warning
    }
    // A path systemd would refuse to run gets no unit, and the reason says why.
    ::unlink(unitFile().c_str());
    // Fails before anything is written, which is why no unit file may exist afterwards.
    const platform::ServiceReply refused =
        platform::createService({"DovrinService", "Dovrin", homePath("a\"b") + "/PellixService"});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.reason.find("systemd cannot run"), std::string::npos) << refused.reason;
    EXPECT_FALSE(exists(unitFile()));
}

// The service is shared by all profiles, so deleting a run file removes it only when no other run
// file is left. Here Office.run goes first and changes nothing else, then Default.run takes the
// service with it.
TEST_F(ServiceSetupTest, LastRunFileRemovesTheService) {
    CServiceSetup setup;
    ASSERT_TRUE(setup.Install(true));
    ASSERT_TRUE(setup.WriteRunFile(params("Office")));
    ASSERT_TRUE(setup.WriteRunFile(params("")));
    clearCalls();

    EXPECT_TRUE(setup.DeleteRunFile("Office"));
    EXPECT_FALSE(exists(runFolder() + "Office.run"));
    // While Default.run remains, systemctl is not even asked for the state.
    EXPECT_EQ(calls(), "");
    EXPECT_TRUE(exists(unitFile()));

    EXPECT_FALSE(setup.DeleteRunFile("Office")); // nothing left to delete
    EXPECT_TRUE(setup.DeleteRunFile(""));        // Default.run, the last one
    // The unit is disabled while systemd still knows it, and the reload at the end makes systemd
    // forget the file that was removed.
    EXPECT_EQ(calls(), "show|-p|LoadState|--value|DovrinService.service|\n"
                       "disable|DovrinService.service|\n"
                       "daemon-reload|\n");
    EXPECT_FALSE(exists(unitFile()));
    EXPECT_FALSE(setup.IsInstalled());

    EXPECT_FALSE(setup.DeleteRunFile("../service/systemd/x"));
}

TEST_F(ServiceSetupTest, StopAsksWithoutWaiting) {
    // The state is asked before the stop, so without this the call would end at "OpenService
    // failed".
    setLoadState("loaded");
    CService service;
    EXPECT_TRUE(service.Stop("DovrinService"));
    // Searches the log, because the question for the state stands before this call. With
    // --no-block systemctl returns once the job is queued.
    EXPECT_NE(calls().find("stop|--no-block|DovrinService.service|\n"), std::string::npos);

    writeFileText(bin + "/fail-stop", "Job for DovrinService.service failed.\n");
    EXPECT_FALSE(service.Stop("DovrinService"));
    // The 5 is the exit code from the script, followed by its error text without the line end.
    EXPECT_EQ(service.ErrorText(),
              "ControlService failed, error code = 5 Job for DovrinService.service failed.");

    setLoadState("not-found");
    // Fails at the question for the state, so the error is that of opening the service and not of
    // deleting it.
    EXPECT_FALSE(service.Delete("DovrinService"));
    EXPECT_EQ(service.ErrorText().rfind("OpenService failed ", 0), 0u) << service.ErrorText();
}

TEST_F(ServiceSetupTest, StartAsksWithoutWaiting) {
    setLoadState("loaded");
    CServiceSetup setup;
    EXPECT_TRUE(setup.Start());
    EXPECT_NE(calls().find("start|--no-block|DovrinService.service|\n"), std::string::npos);

    writeFileText(bin + "/fail-start", "Job for DovrinService.service failed.\n");
    EXPECT_FALSE(setup.Start());
    EXPECT_EQ(setup.ErrorText(),
              "StartService failed, error code = 5 Job for DovrinService.service failed.");

    // The fail-start file is still there, so the different error shows that the state is checked
    // before a start is tried.
    setLoadState("not-found");
    EXPECT_FALSE(setup.Start());
    EXPECT_EQ(setup.ErrorText().rfind("OpenService failed ", 0), 0u) << setup.ErrorText();
}

// Both conditions are checked before systemctl is called. Installing, removing and stopping must
// all give the same reason, and the log must stay empty.
TEST_F(ServiceSetupTest, NoManagerWithoutSystemdOrRoot) {
    struct Case {
        bool systemd, root;
        std::string error;
    };
    const Case cases[] = {
        {false, true, "OpenSCManager failed systemd is not running on this computer"},
        {true, false, std::string("OpenSCManager failed ") + std::strerror(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The functions set in SetUp read these members, so the new values count from the next
        // call.
        systemd = c.systemd;
        root = c.root;
        clearCalls();
        CServiceSetup setup;
        EXPECT_FALSE(setup.Install(true));
        EXPECT_EQ(setup.ErrorText(), c.error);
        EXPECT_FALSE(setup.Remove());
        EXPECT_EQ(setup.ErrorText(), c.error);
        CService service;
        EXPECT_FALSE(service.Stop("DovrinService"));
        EXPECT_EQ(service.ErrorText(), c.error);
        EXPECT_EQ(calls(), "");
    }
}

TEST(RunFileParams, FromTextReadsNormalisesAndWritesBack) {
    struct Case {
        const char* text;
        int waitTime;
        const char* profile;
    };
    // A number is brought into the range 1 to 200: -3 becomes 1 and 500 becomes 200. Text that is
    // no number as a whole, such as "12abc", gives 0, the same as a missing line. Key names ignore
    // case, blanks around a value are dropped, "(null)" counts as empty, and the first of two
    // equal keys wins.
    const Case cases[] = {
        {"", 0, ""},
        {"WaitTime=-3\r\n", 1, ""},
        {"waittime=500\r\nUSERNAME= Office \r\n", 200, "Office"},
        {"WaitTime=12abc\nUserName=(null)\n", 0, ""},
        {"WaitTime= 30 \r\nUserName=Home\r\nUserName=Other\r\n", 30, "Home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CServiceParams p;
        p.ProgramPath = "/opt/dovrin";
        p.FromText(c.text);
        EXPECT_EQ(p.WaitTime, c.waitTime);
        EXPECT_EQ(p.UserName, c.profile);
        // The text has no line for the program, so reading it must leave the path alone.
        EXPECT_EQ(p.ProgramPath, "/opt/dovrin");
    }

    CServiceParams p;
    p.UserName = "Office";
    p.LogonName = "Fax";
    p.Password = "secret";
    p.WaitTime = 7;
    const std::string text = p.ToText();
    // Here the password is kept, in scrambled form, unlike in the run file, so that FromText can
    // give it back.
    EXPECT_EQ(text, "WaitTime=7\r\nLogonName=Fax\r\nPassword=" + CTString::Scramble("secret") +
                        "\r\nUserName=Office\r\n");
    CServiceParams back;
    back.FromText(text);
    EXPECT_EQ(back.Password, "secret");
    EXPECT_EQ(back.LogonName, "Fax");
    EXPECT_EQ(back.UserName, "Office");
    EXPECT_EQ(back.WaitTime, 7);
    EXPECT_FALSE(back.ProgramPath.empty()); // the running program
}

TEST(RunFileReader, DefaultsLimitsAndSections) {
    RunFile run;
    // Only the lines below the Process section count, whatever its case, so the CommandLine under
    // Other is passed over. Of the two that remain the first wins, and blanks around name and
    // value are dropped.
    ASSERT_TRUE(run.Parse("; written by hand\n"
                          "[Other]\nCommandLine=/bin/false\n"
                          "[process]\n"
                          "  commandline = \"/opt/dovrin\" \"Office\"  \n"
                          "CommandLine=/bin/second\n"
                          "PauseEnd=0\n"));
    EXPECT_EQ(run.CommandLine, "\"/opt/dovrin\" \"Office\"");
    // A zero that is written counts as a value and is not replaced by a default, while the missing
    // PauseStart gives 1000.
    EXPECT_EQ(run.PauseEndMs(), 0);
    EXPECT_EQ(run.PauseStartMs(), 1000);
    EXPECT_EQ(run.UserInterface, "N");
    EXPECT_EQ(run.NormalExit, "2");
    EXPECT_FALSE(run.StaysAlive());
    EXPECT_EQ(run.UserName, "");

    std::string error;
    // The slash and 259 letters make 260 characters, one more than is allowed. A line that is too
    // long fails the parse instead of being cut.
    EXPECT_FALSE(run.Parse("[Process]\nCommandLine=/" + std::string(259, 'x') + "\n", &error));
    EXPECT_EQ(error, "CommandLine is longer than 259 characters");
    EXPECT_FALSE(run.Parse("[Process]\nUserName=" + std::string(32, 'u') + "\n", &error));

    EXPECT_FALSE(run.Read("/nonexistent/Office.run", &error));
    // The message must name the file, so that the caller can show it as it is.
    EXPECT_NE(error.find("/nonexistent/Office.run"), std::string::npos);
}

// Joining must quote so that splitting gives back the same list, with empty arguments, quotes,
// backslashes and tabs. Splitting alone accepts more: quotes may open in the middle of a word, so
// a"b c"d is one argument, and inside quotes a backslash is dropped only before a quote or another
// backslash, so \x keeps it.
TEST(RunFileCommandLine, JoinAndSplitAreInverse) {
    const std::vector<std::vector<std::string>> cases = {
        {"/usr/bin/dovrin", "Office"},
        {"/opt/my apps/dovrin", "", "a\"b", "c\\d", "$(touch x)", "`id`", "x;y", "'q'"},
        {"C:\\Program Files\\Dovrin\\dovrin.exe", "\\\"", "tab\there"},
    };
    for (const auto& arguments : cases)
        EXPECT_EQ(platform::splitCommandLine(platform::joinCommandLine(arguments)), arguments);

    // The forms found in desktop entries and hand-written lines.
    EXPECT_EQ(platform::splitCommandLine(R"(  a"b c"d  "e\"f\\g\x"  h )"),
              (std::vector<std::string>{"ab cd", "e\"f\\g\\x", "h"}));
    // A quote that is not closed runs to the end of the line and is no error.
    EXPECT_EQ(platform::splitCommandLine("\"unterminated arg"),
              std::vector<std::string>{"unterminated arg"});
    // Blanks alone give no argument, not one empty argument.
    EXPECT_TRUE(platform::splitCommandLine(" \t ").empty());
}

// The real thing: only where systemd runs and the test runs as root.
class ServiceSetupSystemd : public DovrinTest {};

TEST_F(ServiceSetupSystemd, InstallsAndRemovesTheUnit) {
    struct stat st {};
    // The folder /run/systemd/system exists only where systemd was started as the init system, so
    // an installed but idle systemd is not enough.
    if (::geteuid() != 0 || ::lstat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode))
        GTEST_SKIP() << "needs systemd and root";
    // With the variable set, the unit would go into a folder that the real systemd does not read.
    unsetEnv("DOVRIN_SERVICE_DIR");
    CServiceSetup setup;
    // Has to come before Install: with a service already there, the Remove below would take away
    // the computer's own installation.
    if (setup.IsInstalled()) GTEST_SKIP() << "the service is installed on this computer";

    ASSERT_TRUE(setup.Install(true)) << setup.ErrorText();
    std::string unit;
    // The cat command succeeds only for a unit that systemd can find, so it shows that the file
    // was put in the right place, and after Remove that it is gone.
    EXPECT_EQ(platform::runProgram("systemctl", {"cat", "DovrinService.service"}, &unit), 0);
    EXPECT_NE(unit.find("PellixService"), std::string::npos) << unit;
    EXPECT_TRUE(setup.Remove()) << setup.ErrorText();
    EXPECT_NE(platform::runProgram("systemctl", {"cat", "DovrinService.service"}), 0);
}

} // namespace
