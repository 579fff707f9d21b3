/*
 * Drives the backup engine from end to end: managers turn real files in the test's home folder
 * into requests, the process-wide CBackupThread works through them as clock_ is advanced, and the
 * resulting archive, log and registry values are checked. A request is not done when the call
 * returns, so the tests advance the clock first and look afterwards. Archives are read back with
 * the unzip program, not with the engine's own code. FakeZip is put in through a setup hook where
 * additions have to fail or other threads have to cut in.
 */
#include "setup/backupmanager.h"
#include "setup/backupthread.h"
#include "setup/testsupport/scopedhooks.h"

#include "foundation/core/registry.h"
#include "platform/zip.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

namespace fs = std::filesystem;

// A file with its folders.
void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFileText(path, text);
}

struct ProcResult {
    int code = -1;
    std::string out;
};
ProcResult run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString()};
}

std::string registryValue(const std::string& name, const std::string& profile = "Default") {
    CRegistry reg;
    reg.SetSubKey("Backup\\" + profile);
    return reg.ReadString(name);
}
void setRegistryValue(const std::string& name, const std::string& value) {
    CRegistry reg;
    reg.SetSubKey("Backup\\Default");
    reg.WriteString(name, value);
}

// The age counts back from platform::clock() and not straight from the system time, so that it
// fits the time the tests run in. An age of 3600 gives a file last changed one hour before that
// now.
void setAge(const std::string& path, std::int64_t seconds) {
    const time_t t = time_t(platform::clock().unixTime() - seconds);
    utimbuf times{t, t};
    ::utime(path.c_str(), &times);
}

class Collector : public CBackupReceiver {
public:
    void OnBackupReport(const CBackupReport& report) override { reports.push_back(report); }
    std::vector<CBackupReport> reports;
};

// Delegates to libzip; counts and may fail additions, and runs a hook inside the first one.
class FakeZip : public BackupZipArchive {
public:
    // Kept outside the archive objects: the hook makes a new FakeZip on each call, and the count
    // has to carry on across all of them.
    struct Shared {
        std::atomic<int> adds{0};
        int failWith = 0;
        std::function<void()> insideFirstAdd;
    };
    explicit FakeZip(Shared& shared) : s_(shared) {}
    bool Open(const std::string& archive) override { return zip_.openForAdding(archive); }
    int Add(const std::string& entry, const std::string& file, bool whole) override {
        // The count goes up before anything can fail, so refused additions are counted too. The
        // old value is 0 just once per Shared, which is why the hook runs only inside the first
        // addition.
        if (s_.adds++ == 0 && s_.insideFirstAdd) s_.insideFirstAdd();
        if (s_.failWith) return s_.failWith;
        return zip_.addFile(entry, file, whole);
    }
    bool Close() override { return zip_.close(); }
    std::string LastMessage() const override {
        return s_.failWith ? "refused" : zip_.lastMessage();
    }

private:
    Shared& s_;
    platform::ZipArchive zip_;
};

class BackupEngine : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // The archive name holds the date; with the zone fixed, the day does not depend on where
        // the test runs. tzset makes the C library take up the changed variable.
        setEnv("TZ", "UTC");
        ::tzset();
    }
    // The worker belongs to the whole process and not to one test, so it is stopped here before
    // the base class is torn down; otherwise work left over could run into the next test.
    void TearDown() override {
        hooks_.set(&SetupHooks::backupZip, nullptr);
        CBackupThread::Process().Stop();
        DovrinTest::TearDown();
    }
    ScopedSetupHooks hooks_;
    std::string archive() const { return homePath("Backups/AutoBackup(Default)-1-5-2026.zip"); }
    std::string log() const { return readFileText(homePath("LOGS/AutoBackup(Default).txt")); }
    // Eight files that a full backup takes, and one under Other that it has to leave out. MSG8.WAV
    // shows that the extension matches in upper case as well.
    void seed() {
        put(homePath("schedcalls.xml"), "<sched/>");
        put(homePath("RX Call History.log"), "history");
        put(homePath("MailBoxes.xml"), "<mailboxes>main</mailboxes>");
        put(homePath("Messages/msg7.wav"), "RIFF7");
        put(homePath("Messages/msg7.txt"), "note");
        put(homePath("Messages/MSG8.WAV"), "RIFF8");
        put(homePath("Greetings/hello.wav"), "RIFFg");
        put(homePath("Personal Sounds/ding.snd"), "ding");
        put(homePath("Other/skip.wav"), "not backed up");
    }
};

TEST_F(BackupEngine, ForcedFullBackupZipsTheDataFilesInOrderAndStampsLastBackup) {
    seed();
    {
        CBackupManager manager("");
        EXPECT_EQ(manager.ArchivePath, archive());
        manager.FullBackup(true);
        EXPECT_EQ(registryValue("LastBackup"), "0"); // not before the set has run
        clock_.advance(4000);
        EXPECT_FALSE(registryValue("LastBackup").empty());
        EXPECT_NE(registryValue("LastBackup"), "0");
    }
    const ProcResult list = run("unzip", {"-Z1", QString::fromStdString(archive())});
    // The order counts, not just the set: -Z1 prints the names as they stand in the archive. The
    // single files come first, then the folders, and in Messages both sound files come before the
    // text file; MSG8 precedes msg7 as upper-case letters sort first in byte order.
    EXPECT_EQ(list.out, "schedcalls.xml\nRX Call History.log\nMailBoxes.xml\nMessages/MSG8.WAV\n"
                        "Messages/msg7.wav\nMessages/msg7.txt\nGreetings/hello.wav\n"
                        "Personal Sounds/ding.snd\n");
    EXPECT_EQ(run("unzip", {"-p", QString::fromStdString(archive()), "MailBoxes.xml"}).out,
              "<mailboxes>main</mailboxes>");
    EXPECT_EQ(run("unzip", {"-p", QString::fromStdString(archive()), "Messages/msg7.wav"}).out,
              "RIFF7");
    const std::string text = log();
    EXPECT_NE(text.find("\r\n\r\n***** Starting backup thread"), std::string::npos);
    EXPECT_EQ(text.find("\r\r"), std::string::npos) << "every line break is one CR LF";
    EXPECT_NE(text.find("A full backup has been requested\r\n"), std::string::npos);
    EXPECT_NE(text.find("SUCCESS:   Adding MailBoxes.xml                    to "
                        "AutoBackup(Default)-1-5-2026.zip\r\n"),
              std::string::npos)
        << text;
    // seed() writes no Contacts.xml, so this shows that an absent file is logged as not needed and
    // does not fail the set.
    EXPECT_NE(
        text.find("Don't need to add Contacts.xml                     \"It does not exists\""),
        std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(archive().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(homePath("Backups").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BackupEngine, UnchangedFilesAreNotAddedAgain) {
    seed();
    CBackupManager manager("");
    manager.FullBackup(true);
    clock_.advance(4000);
    // Even a forced run compares files with what the archive already holds, so the second one
    // finds MailBoxes.xml unchanged and leaves it alone.
    manager.FullBackup(true);
    clock_.advance(4000);
    EXPECT_NE(
        log().find("Don't need to add MailBoxes.xml                    \"It already exists in "
                   "backup and has not changed\""),
        std::string::npos);
}

TEST_F(BackupEngine, WorkerReportsIdleOnlyAfterFiftySeconds) {
    CBackupManager manager("");
    // No request is queued, so the worker is idle from the start. It is still there after 50
    // seconds and gone by 53, when it has logged its end and Stopped is set.
    ASSERT_TRUE(manager.StartThread(true));
    clock_.advance(50000);
    EXPECT_TRUE(manager.HasWorker());
    EXPECT_EQ(log().find("There are no more files"), std::string::npos);
    clock_.advance(3000);
    EXPECT_FALSE(manager.HasWorker());
    EXPECT_TRUE(manager.Stopped);
    EXPECT_NE(log().find("There are no more files to backup... will stop thread."),
              std::string::npos);
    EXPECT_NE(log().find("Backup is done. ("), std::string::npos);
}

TEST_F(BackupEngine, FirstUnforcedBackupRunsSixtySecondsAfterTheDailyCheck) {
    seed();
    setRegistryValue("LastBackup", "46000"); // long before today
    CBackupManager manager("");
    manager.CheckDailyBackup();
    clock_.advance(59000);
    EXPECT_FALSE(fs::exists(archive()));
    clock_.advance(4000);
    EXPECT_TRUE(fs::exists(archive()));
    // A day already backed up is not backed up again by the check.
    clock_.advance(60000);
    const std::string stamped = registryValue("LastBackup");
    EXPECT_NE(stamped, "46000");
    manager.CheckDailyBackup();
    clock_.advance(70000);
    EXPECT_EQ(registryValue("LastBackup"), stamped);
}

TEST_F(BackupEngine, FailingAdditionRunsTenTimesAndLeavesLastBackup) {
    put(homePath("MailBoxes.xml"), "<m/>");
    FakeZip::Shared shared;
    // Any value other than 0 makes FakeZip refuse. With just one file present, the ten additions
    // counted below are all tries of that same file.
    shared.failWith = 7;
    hooks_.set(&SetupHooks::backupZip, [&] { return std::make_unique<FakeZip>(shared); });
    CBackupManager manager("");
    manager.FullBackup(true);
    clock_.advance(120000);
    EXPECT_EQ(shared.adds.load(), 10);
    EXPECT_EQ(registryValue("LastBackup"), "0");
    const std::string text = log();
    std::size_t failures = 0;
    for (std::size_t at = text.find("FAILED:     Adding MailBoxes.xml"); at != std::string::npos;
         at = text.find("FAILED:     Adding MailBoxes.xml", at + 1))
        ++failures;
    EXPECT_EQ(failures, 10u);
    EXPECT_NE(text.find("Reason: \"refused\""), std::string::npos);
    // The failed day is not tried again by the check.
    manager.CheckDailyBackup();
    // LastBackup is still 0 here, yet the count has to stay at 10: the check must not start the
    // failed day over.
    clock_.advance(120000);
    EXPECT_EQ(shared.adds.load(), 10);
}

TEST_F(BackupEngine, PurgeDeletesOnlyThisProfilesOldArchives) {
    struct Case {
        const char* name;
        int keep4;
        std::int64_t ageSeconds;
        bool gone;
    };
    const std::int64_t day = 86400;
    // An archive outlives Keep4 by up to a day: with 15 it stays at 15 days and 100 seconds and
    // goes at 16 days and 100 seconds. A Keep4 of 0 works as 1, so there the same two steps lie at
    // 1 and 2 days. Files of another profile or with another prefix stay even at 40 days.
    const Case cases[] = {
        {"AutoBackup(Default)-1-1-2026.zip", 15, 15 * day + 100, false},
        {"AutoBackup(Default)-1-2-2026.zip", 15, 16 * day + 100, true},
        {"AutoBackup(Shop)-1-2-2026.zip", 15, 40 * day, false},
        {"Other-1-2-2026.zip", 15, 40 * day, false},
        {"AutoBackup(Default)-1-3-2026.zip", 0, 1 * day + 100, false},
        {"AutoBackup(Default)-1-4-2026.zip", 0, 2 * day + 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be stored before the manager is created, which takes up Keep4 as it is
        // constructed.
        setRegistryValue("Keep4", std::to_string(c.keep4));
        const std::string path = homePath(std::string("Backups/") + c.name);
        put(path, "zip");
        setAge(path, c.ageSeconds);
        CBackupManager manager("");
        EXPECT_EQ(manager.Keep4, c.keep4 <= 0 ? 1 : c.keep4);
        manager.PurgeOldArchives();
        EXPECT_EQ(!fs::exists(path), c.gone);
        fs::remove(path);
    }
    // A link named like an archive stays, and so does what it points to.
    put(homePath("elsewhere/old.zip"), "keep");
    setAge(homePath("elsewhere/old.zip"), 40 * day);
    fs::create_symlink(homePath("elsewhere/old.zip"),
                       homePath("Backups/AutoBackup(Default)-9.zip"));
    // A stale libzip file goes, a fresh one (a write under way) stays.
    put(homePath("Backups/AutoBackup(Default)-1-5-2026.zip.aB3dE6"), "old");
    setAge(homePath("Backups/AutoBackup(Default)-1-5-2026.zip.aB3dE6"), 3600);
    put(homePath("Backups/AutoBackup(Default)-1-5-2026.zip.fresh1"), "new");
    // Keep4 is still 0 from the last case and so counts as 1; the 40-day-old target would be due
    // if the link were followed. The stale libzip file is only an hour old, so it goes by a much
    // shorter limit than the archives.
    CBackupManager manager("");
    manager.PurgeOldArchives();
    EXPECT_TRUE(fs::is_symlink(homePath("Backups/AutoBackup(Default)-9.zip")));
    EXPECT_TRUE(fs::exists(homePath("elsewhere/old.zip")));
    EXPECT_FALSE(fs::exists(homePath("Backups/AutoBackup(Default)-1-5-2026.zip.aB3dE6")));
    EXPECT_TRUE(fs::exists(homePath("Backups/AutoBackup(Default)-1-5-2026.zip.fresh1")));
}

TEST_F(BackupEngine, LogOverTheLimitIsDeletedWhenTheArchiveNameIsWorkedOut) {
    for (const auto& [size, stays] : {std::pair{200000, true}, std::pair{200001, false}}) {
        put(homePath("LOGS/AutoBackup(Default).txt"), std::string(size_t(size), 'x'));
        // Constructing the manager is enough to work out the name and so to check the log. 200000
        // bytes are still allowed, one more is not.
        CBackupManager manager("");
        EXPECT_EQ(fs::exists(homePath("LOGS/AutoBackup(Default).txt")), stays) << size;
    }
}

TEST_F(BackupEngine, UnsafeProfileNamesNoArchive) {
    // A name of this run's own: the folder above the home is shared with other programs.
    const std::string outside = "unsafe-profile-" + std::to_string(::getpid());
    ASSERT_FALSE(fs::exists(home() + "/../" + outside));
    CBackupManager manager("../" + outside);
    // The name would lead out of the home folder, so the manager answers with an empty archive
    // name, and neither kind of request below leaves a worker or a file.
    EXPECT_EQ(manager.ArchiveName(), "");
    manager.FullBackup(true);
    manager.BackupFile(homePath("MailBoxes.xml"));
    clock_.advance(5000);
    EXPECT_FALSE(fs::exists(home() + "/../" + outside));
    EXPECT_FALSE(manager.HasWorker());
}

TEST_F(BackupEngine, RequestsHandedOverWhileZippingAreNotLost) {
    for (int i = 0; i < 40; ++i)
        put(homePath("Messages/m" + std::to_string(i) + ".wav"), "w" + std::to_string(i));
    put(homePath("first.txt"), "first");
    FakeZip::Shared shared;
    CBackupManager manager("");
    const std::string target = manager.ArchivePath;
    const std::string data = home() + "/";
    shared.insideFirstAdd = [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = t * 10; i < t * 10 + 10; ++i) {
                    CBackupRequest r;
                    r.Type = "TOZIP";
                    r.Source = data + "Messages/m" + std::to_string(i) + ".wav";
                    r.Destination = target;
                    r.DataFolder = data;
                    CBackupThread::Process().AddRequest(r);
                }
            });
        // Joining inside the hook means that all 40 requests are handed over before the first
        // addition returns. This also needs AddRequest not to wait for the archive being written,
        // or the test would hang here.
        for (std::thread& t : threads)
            t.join();
    };
    hooks_.set(&SetupHooks::backupZip, [&] { return std::make_unique<FakeZip>(shared); });
    manager.BackupFile(homePath("first.txt"));
    clock_.advance(10000);
    const ProcResult list = run("unzip", {"-Z1", QString::fromStdString(target)});
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(list.out.find("Messages/m" + std::to_string(i) + ".wav\n"), std::string::npos)
            << i;
    EXPECT_NE(list.out.find("first.txt\n"), std::string::npos);
}

TEST_F(BackupEngine, UnknownRequestTypeFails) {
    auto collector = std::make_shared<Collector>();
    CBackupRequest r;
    r.Type = "BOGUS";
    r.Owner = collector;
    CBackupThread::Process().AddRequest(r);
    clock_.advance(4000);
    ASSERT_EQ(collector->reports.size(), 1u);
    EXPECT_EQ(collector->reports[0].Code, 5);
    EXPECT_EQ(collector->reports[0].Result, 2);
    EXPECT_EQ(collector->reports[0].Text, "Unknown Request");
}

TEST_F(BackupEngine, TwoManagersWriteOneValidArchive) {
    seed();
    CBackupManager window("");
    CBackupManager dialog("");
    window.FullBackup(true);
    dialog.FullBackup(true);
    clock_.advance(4000);
    const ProcResult test = run("unzip", {"-tq", QString::fromStdString(archive())});
    EXPECT_EQ(test.code, 0) << test.out;
    const ProcResult list = run("unzip", {"-Z1", QString::fromStdString(archive())});
    // One line per entry: eight is the number of files seed() provides for the backup, so the
    // second manager's requests added no duplicates.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 8) << list.out;
}

} // namespace
