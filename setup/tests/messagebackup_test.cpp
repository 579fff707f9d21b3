/*
 * Tests the backup engine behind the settings dialog: building file names and log lines from tag
 * formats, reading and writing the settings text, copying messages as wave or MP3, and appending
 * to the call log. A CBackup is given a caller name, its Settings are adjusted, and it then works
 * on call records made by makeCall. Failures are reported through the return value, an empty path
 * or 0, and the tests check these results together with the files on disk.
 */
#include "setup/messagebackup.h"

#include "foundation/core/mp3encode.h"
#include "foundation/core/rxcall.h"
#include "tests/support/dovrintest.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A file with its folders.
void put(const std::string& path, const std::string& text) {
    // Folders that already exist are no error here, so the helper can be called repeatedly for the
    // same place.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFileText(path, text);
}

// 2005-03-09 07:04:05 UTC
constexpr std::int32_t k2005 = 1110351845;
// 1999-12-31 23:59:58 UTC
constexpr std::int32_t k1999 = 946684798;

// Builds a voice or fax record. An empty file means a call without a message, and everything not
// set here is zero, including ResultFlags. The length of 3725 seconds is 1 hour, 2 minutes and 5
// seconds, which the log prints as 1:2:05.
RXCALL makeCall(std::int32_t time, int kind, const std::string& number = "713-555-1212",
                const std::string& name = "Record Name", const std::string& file = "") {
    RXCALL call{};
    call.Time = time;
    call.Kind = kind;
    RXCALL::SetField(call.Number, number);
    RXCALL::SetField(call.Name, name);
    RXCALL::SetField(call.Digits, "2468");
    RXCALL::SetPath(call.MessageFile, file);
    call.Length = 3725;
    return call;
}

// Fixes the time zone to UTC so that the expected times, such as 070405 for k2005, hold on any
// machine. The zone is set after the base SetUp, and tzset() makes the C library take it over.
class MessageBackup : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        setEnv("TZ", "UTC");
        ::tzset();
    }
};

TEST_F(MessageBackup, FileNames) {
    struct Case {
        std::int32_t time;
        int kind;
        bool mp3;
        const char* format;
        const char* caller;
        const char* expected;
    };
    // A fax becomes .tif even with UseMP3 set; for voice that setting decides between .mp3 and
    // .wav. In outside text, "../../x" loses its dots and slashes and becomes "x", and "a/b\c"
    // closes up to "abc".
    const Case cases[] = {
        {k1999, kRxVoice, false, CBackupLogSettings::kDefaultFileNameFormat, "Ann",
         "991231-235958 Ann 713-555-1212.wav"},
        {k2005, kRxVoice, true, CBackupLogSettings::kDefaultFileNameFormat, "Ann",
         "050309-070405 Ann 713-555-1212.mp3"},
        {k2005, kRxFax, true, "<digits>-<caller>", "Ann", "2468-Ann.tif"},
        // Tags of the caller's name are not expanded ("<caller>" comes last).
        {k2005, kRxVoice, false, "<caller>", "<year>", "<year>.wav"},
        // Outside text cannot name another folder.
        {k2005, kRxVoice, false, "<caller>", "../../x", "x.wav"},
        {k2005, kRxVoice, false, "<caller>", "a/b\\c\r\n", "abc.wav"},
        {k2005, kRxVoice, false, "plain", "Ann", "plain.wav"},
        // An empty caller name takes the record's.
        {k2005, kRxVoice, false, "<caller>", "", "Record Name.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CBackup backup("", c.caller);
        backup.Settings.UseMP3 = c.mp3;
        backup.Settings.FileNameFormat = c.format;
        const RXCALL call = makeCall(c.time, c.kind);
        EXPECT_EQ(backup.FormatFileName(&call), c.expected);
    }
    CBackup none;
    EXPECT_EQ(none.FormatFileName(nullptr), "");
    // Takes the last two digits as a number, so 2005 gives 5 and 2100 gives 0. The file name pads
    // it, which is how 05 appears in "050309" above.
    for (const auto& [year, digits] :
         {std::pair{1999, 99}, std::pair{2005, 5}, std::pair{2100, 0}, std::pair{1850, 50}})
        EXPECT_EQ(CBackup::YearDigits(year), digits) << year;
}

TEST_F(MessageBackup, LogLines) {
    const std::string wave = homePath("Messages/msg7.wav");
    put(wave, "RIFF");
    struct Case {
        int kind;
        std::string file;
        std::uint32_t flags;
        std::string caller;
        std::string format;
        std::string expected;
    };
    // Every record has a length of 3725, so NA comes from the missing file in the second case and
    // from the fax kind in the third. For a fax, <msg> stays empty even though a file is given.
    const Case cases[] = {
        {kRxVoice, wave, kRxHungUp, "Ann", "<type>|<length>|<msg>|<msgbkup>|<action>",
         "Voice|1:2:05|" + wave + "|none|Hung up "},
        {kRxVoice, "", 0, "Ann", "<type>|<length>|<msg>|<action>", "Voice|NA|none|no action taken"},
        {kRxFax, wave, 0, "Ann", "<type>|<length>|<msg>|", "Fax|NA||"},
        // "<name>" comes before "<date>": a name holding "<date>" is expanded.
        {kRxVoice, "", 0, "x<date>", "<name> <time>", "x3/9/2005 7:04:05 AM"},
        {kRxVoice, "", 0, "Ann", "<t>", "\t"},
        {kRxVoice, "", 0, "Ann", "<mailbox><t><number>", "Main\t713-555-1212"},
        // Control characters of outside text never start a new line.
        {kRxVoice, "", 0, "x\t=1\r\ny", "<name>", "x =1  y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CBackup backup("", c.caller);
        backup.Settings.LogLineFormat = c.format;
        RXCALL call = makeCall(k2005, c.kind, "713-555-1212", "Record Name", c.file);
        call.ResultFlags = c.flags;
        EXPECT_EQ(backup.FormatLogLine(&call, "Main"), c.expected);
    }
}

TEST_F(MessageBackup, SettingsTextMergesOverDefaults) {
    CBackupLogSettings s;
    EXPECT_EQ(s.BackupFolder, home() + "/LOGS/");
    EXPECT_EQ(s.LogFile, home() + "/LOGS/MyLoggedCalls.txt");
    // Covers four rules in one text: a key that is absent keeps its default (faxes stay on), an
    // empty FFMT falls back to the default format, a bare file name is placed in the home folder,
    // and MP3=0 switches a default off.
    s.FromText("MP3=0\r\nFFMT=\r\nLFILE=calls.txt\r\nDIR=Logs\\");
    EXPECT_FALSE(s.UseMP3);
    EXPECT_TRUE(s.BackupFaxes);
    EXPECT_EQ(s.FileNameFormat, CBackupLogSettings::kDefaultFileNameFormat);
    EXPECT_EQ(s.LogFile, home() + "/calls.txt");
    EXPECT_EQ(s.BackupFolder, home() + "/LOGS/"); // the old "Logs" is "LOGS"
    CBackupLogSettings back;
    back.FromText(s.ToText());
    EXPECT_EQ(back.ToText(), s.ToText());
    // The 18 characters are two lines of 7, each with its line break, and the 4 of "CPY=". This
    // pins the order of the keys as well as their spelling.
    EXPECT_EQ(s.ToText().substr(0, 18), "MP3=0\r\nFAX=1\r\nCPY=");
    CBackupLogSettings empty;
    empty.FromText("");
    EXPECT_EQ(empty.ToText(), CBackupLogSettings().ToText());
}

TEST_F(MessageBackup, CopiesGetUniqueNamesInsideTheFolder) {
    const std::string wave = homePath("Messages/msg7.wav");
    WriteWave8k(wave, ToneSamples(440, 500));
    // Three calls from Ann must give Ann, Ann1 and Ann2. Each pass uses a new CBackup, so the
    // number has to come from the files already in the folder.
    for (const char* caller : {"Ann", "Ann", "Ann", "../../x", "a/b"}) {
        CBackup backup("", caller);
        backup.Settings.UseMP3 = false;
        backup.Settings.FileNameFormat = "<caller>";
        const RXCALL call = makeCall(k2005, kRxVoice, "1", "n", wave);
        const std::string target = backup.CopyMessage(&call);
        ASSERT_FALSE(target.empty()) << caller;
        EXPECT_EQ(fs::path(target).parent_path().string(), home() + "/LOGS");
    }
    for (const char* name : {"Ann.wav", "Ann1.wav", "Ann2.wav", "x.wav", "ab.wav"})
        EXPECT_TRUE(fs::exists(homePath(std::string("LOGS/") + name))) << name;
    EXPECT_EQ(readFileText(homePath("LOGS/Ann2.wav")), readFileText(wave));

    // Just copy keeps the message's own name; a missing message copies nothing.
    CBackup just("", "Ann");
    just.Settings.UseMP3 = false;
    just.Settings.JustCopy = true;
    RXCALL call = makeCall(k2005, kRxVoice, "1", "n", wave);
    EXPECT_EQ(just.CopyMessage(&call), home() + "/LOGS/msg7.wav");
    RXCALL::SetPath(call.MessageFile, homePath("Messages/gone.wav"));
    EXPECT_EQ(just.CopyMessage(&call), "");
    // A folder that cannot be written gives "" and no planned path.
    just.Settings.BackupFolder = "/proc/";
    // The message exists again, so the empty result below can only come from the folder.
    RXCALL::SetPath(call.MessageFile, wave);
    EXPECT_EQ(just.CopyMessage(&call), "");
}

TEST_F(MessageBackup, Mp3CopyDecodes) {
    const std::string wave = homePath("Messages/msg9.wav");
    WriteWave8k(wave, ToneSamples(440, 2000));
    CBackup backup("", "Ann");
    // UseMP3 is left at its default, which is on, so the copy keeps the name msg9 but changes its
    // extension to .mp3.
    backup.Settings.JustCopy = true;
    const RXCALL call = makeCall(k2005, kRxVoice, "1", "n", wave);
    const std::string target = backup.CopyMessage(&call);
    ASSERT_EQ(target, home() + "/LOGS/msg9.mp3");
    ASSERT_GT(fs::file_size(target), 1000u);
    // Decodes with the lame command line program, which must be installed: if it cannot start,
    // waitForFinished returns false and the test stops there.
    QProcess lame;
    lame.start("lame", {"--quiet", "--decode", QString::fromStdString(target),
                        QString::fromStdString(homePath("back.wav"))});
    ASSERT_TRUE(lame.waitForFinished(30000));
    EXPECT_EQ(lame.exitCode(), 0);
    // Two seconds at 32000 samples of 2 bytes are about 128000 bytes, so the limit leaves room for
    // small differences in length while still catching a cut-off file.
    EXPECT_GT(fs::file_size(homePath("back.wav")), 100000u); // ~2 s at 32 kHz
}

TEST_F(MessageBackup, FailedMp3GivesNoPath) {
    const std::string wave = homePath("Messages/msg9.wav");
    WriteWave8k(wave, ToneSamples(440, 500));
    const std::string library = TMP3Encode::LibraryName();
    // The library name is shared by the whole process. It is put back before the last check, and
    // the copy is tested with EXPECT, not ASSERT, so a failure there cannot skip the reset and
    // break later tests.
    TMP3Encode::SetLibraryName("libmissing-encoder.so");
    CBackup backup("", "Ann");
    backup.Settings.JustCopy = true;
    const RXCALL call = makeCall(k2005, kRxVoice, "1", "n", wave);
    EXPECT_EQ(backup.CopyMessage(&call), "");
    TMP3Encode::SetLibraryName(library);
    // A failed encoding must not leave an empty or partial file that looks like a backup.
    EXPECT_FALSE(fs::exists(homePath("LOGS/msg9.mp3")));
}

TEST_F(MessageBackup, LogAppendAndSpreadsheetCopy) {
    const std::string log = homePath("LOGS/calls.txt");
    // The folder is made here because appending does not create it, as the missing folder near the
    // end of this test shows.
    fs::create_directories(homePath("LOGS"));
    CBackup backup("", "x\t=1\r\ny");
    backup.Settings.LogLineFormat = "<name><t><number>";
    const RXCALL call = makeCall(k2005, kRxVoice, "=2+3");
    EXPECT_EQ(backup.AppendLogLine(&call, "Main", "", log), 1);
    EXPECT_EQ(backup.AppendLogLine(&call, "Main", "", log), 1);
    // Tab, carriage return and line feed in the name each turn into one blank, which gives "x =1
    // y". The only real tab is the one from <t>, so a line keeps its two columns.
    EXPECT_EQ(readFileText(log), "x =1  y\t=2+3\r\nx =1  y\t=2+3\r\n");
    ASSERT_TRUE(CBackup::SpreadsheetCopy(log, homePath("CallLog4Excel.txt")));
    // A field that begins with "=" gets a quote in front, so a spreadsheet shows it as text and
    // does not calculate it. The name has its "=" in the middle of the field and stays unchanged.
    EXPECT_EQ(readFileText(homePath("CallLog4Excel.txt")), "x =1  y\t'=2+3\r\nx =1  y\t'=2+3\r\n");
    // "<msgbkup>" shows the path handed in, "none" without one.
    backup.Settings.LogLineFormat = "<msgbkup>";
    EXPECT_EQ(backup.AppendLogLine(&call, "Main", "/b/x.wav", log), 1);
    // The path handed to AppendLogLine stays in the object, so a later FormatLogLine still prints
    // it.
    EXPECT_EQ(backup.FormatLogLine(&call, "Main"), "/b/x.wav");
    EXPECT_EQ(backup.AppendLogLine(&call, "Main", "", homePath("no/such/folder/log.txt")), 0);
    // The path names an existing folder, which cannot be opened as a log file, so the result is 0
    // just as for the missing folder above.
    EXPECT_EQ(backup.AppendLogLine(&call, "Main", "", homePath("LOGS")), 0);
}

} // namespace
