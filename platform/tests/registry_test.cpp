/*
 * Checks the registry, a settings store with one database file per root, through its own functions
 * and through the dvreg program. Tests mostly write with put and read back with text, and look at
 * file modes and raw files where the stored form matters. Connections belong to a thread, so some
 * tests start a thread to get a fresh one or to act as another writer; such threads close their
 * own before they end. Child processes inherit the environment and so open the same store, which
 * is how shared access and a killed writer are tested.
 */
#include "platform/registry.h"

#include "tests/support/dovrintest.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace reg = platform::registry;
using reg::Root;
using reg::Status;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program with the test's environment and collects its stdout.
RunResult runProgram(const std::vector<std::string>& args) {
    RunResult result;
    int fds[2];
    // Both ends close on exec; the copy made on descriptor 1 doesn't, so the child keeps just that
    // one end of the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end had to be closed first: read reports end of file only when no writer
    // is left.
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // Reads to the end before waiting for the exit, as a child with a full pipe would block
        // and never finish. An interrupted read is tried again.
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) result.out.append(buf, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A death by signal is reported the shell's way: signal 9 gives 128 + 9 = 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(fds[0]);
    return result;
}

RunResult dvreg(std::vector<std::string> args) {
    args.insert(args.begin(), DVREG_PATH);
    return runProgram(args);
}

// Gives 0 for a missing path, which tests use to show that a file was not made. The mask keeps the
// set-id and sticky bits, so a match with 0700 rules those out too.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Any status but Ok gives the same placeholder, so a failed read and a missing value look alike
// here.
std::string text(Root root, const std::string& key, const std::string& name) {
    reg::Value v;
    return reg::readValue(root, key, name, v) == Status::Ok ? v.data : "<none>";
}

} // namespace

class PlatformRegistryTest : public DovrinTest {
protected:
    void TearDown() override {
        // Closed before the base class cleans up, so this thread has no store open by then.
        reg::closeConnections();
        DovrinTest::TearDown();
    }
    Status put(const std::string& key, const std::string& name, const std::string& data,
               reg::Kind kind = reg::Kind::String, Root root = Root::User) {
        return reg::writeValue(root, key, name, reg::Value{kind, data});
    }
};

TEST_F(PlatformRegistryTest, KeysAndNamesIgnoreCaseAndKeepTheirSpelling) {
    ASSERT_EQ(put("Software\\Pellix\\Dovrin", "MonitorDigits", "1"), Status::Ok);
    EXPECT_EQ(text(Root::User, "SOFTWARE\\pellix\\\\DOVRIN\\", "monitordigits"), "1");

    ASSERT_EQ(put("software\\PELLIX\\dovrin", "MONITORDIGITS", "2"), Status::Ok);
    std::vector<reg::NamedValue> vals;
    ASSERT_EQ(reg::values(Root::User, "Software\\Pellix\\Dovrin", vals), Status::Ok);
    ASSERT_EQ(vals.size(), 1u);
    // The second write matched the first by case-blind name: the data changed, the first spelling
    // stayed.
    EXPECT_EQ(vals[0].name, "MonitorDigits");
    EXPECT_EQ(vals[0].value.data, "2");

    std::vector<std::string> keys;
    ASSERT_EQ(reg::subKeyNames(Root::User, "\\software\\", keys), Status::Ok);
    EXPECT_EQ(keys, std::vector<std::string>{"Pellix"});

    // Root-level lists work on a fresh store too.
    ASSERT_EQ(reg::subKeyNames(Root::User, "", keys), Status::Ok);
    EXPECT_EQ(keys, std::vector<std::string>{"Software"});
}

TEST_F(PlatformRegistryTest, TextAndBinaryValuesStayApart) {
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    ASSERT_EQ(put("K", "Blob", std::string("\0\x01\xff", 3), reg::Kind::Binary), Status::Ok);
    ASSERT_EQ(put("K", "Empty", "", reg::Kind::Binary), Status::Ok);
    ASSERT_EQ(put("K", "Text", ""), Status::Ok);
    reg::Value v;
    ASSERT_EQ(reg::readValue(Root::User, "K", "Blob", v), Status::Ok);
    EXPECT_EQ(v.kind, reg::Kind::Binary);
    EXPECT_EQ(v.data, std::string("\0\x01\xff", 3));
    ASSERT_EQ(reg::readValue(Root::User, "K", "Empty", v), Status::Ok);
    EXPECT_EQ(v.kind, reg::Kind::Binary);
    EXPECT_TRUE(v.data.empty());
    ASSERT_EQ(reg::readValue(Root::User, "K", "Text", v), Status::Ok);
    EXPECT_EQ(v.kind, reg::Kind::String);
    EXPECT_EQ(reg::readValue(Root::User, "K", "Missing", v), Status::NotFound);
    EXPECT_EQ(reg::readValue(Root::User, "NoKey", "Text", v), Status::NotFound);
}

TEST_F(PlatformRegistryTest, RootsAreSeparateOwnerOnlyStoresMadeOnlyByWrites) {
    const std::string dir = registryDir() + "/new/registry";
    setEnv("DOVRIN_REGISTRY_DIR", dir);
    reg::Value v;
    EXPECT_EQ(reg::readValue(Root::User, "Software", "X", v), Status::NotFound);
    EXPECT_EQ(reg::keyExists(Root::User, "Software"), Status::NotFound);
    EXPECT_EQ(modeOf(dir), 0u) << "a read made the store";

    ASSERT_EQ(put("Software\\Pellix", "X", "1"), Status::Ok);
    EXPECT_EQ(reg::keyExists(Root::Machine, "Software"), Status::NotFound);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir + "/user.db"), 0600u);
    // The machine file appears with the first write to that root, not along with the user file.
    EXPECT_EQ(modeOf(dir + "/machine.db"), 0u);

    ASSERT_EQ(put("Software\\Other", "Y", "2", reg::Kind::String, Root::Machine), Status::Ok);
    EXPECT_EQ(modeOf(dir + "/machine.db"), 0600u);
    EXPECT_EQ(reg::keyExists(Root::Machine, "Software\\Pellix"), Status::NotFound);
    EXPECT_EQ(reg::keyExists(Root::User, "Software\\Other"), Status::NotFound);
}

TEST_F(PlatformRegistryTest, AStoreOfOursIsMadeOwnerOnlyAgainWhenOpened) {
    const std::string dir = registryDir() + "/restored";
    setEnv("DOVRIN_REGISTRY_DIR", dir);
    ASSERT_EQ(put("K", "n", "1"), Status::Ok);
    // This thread's connection stays open, so the WAL files are there too. A backup restored
    // under a umask of 022 looks like this:
    const std::string db = dir + "/user.db";
    for (const std::string& file : {db, db + "-wal", db + "-shm"}) {
        ASSERT_NE(modeOf(file), 0u) << file;
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0) << file;
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);

    // Another thread opens the store afresh.
    std::thread([] {
        reg::Value v;
        EXPECT_EQ(reg::readValue(Root::User, "K", "n", v), Status::Ok);
        reg::closeConnections();
    }).join();
    // The thread's open alone must tighten the modes; this thread's connection made no call since
    // the chmod.
    EXPECT_EQ(modeOf(dir), 0700u);
    for (const std::string& file : {db, db + "-wal", db + "-shm"})
        EXPECT_EQ(modeOf(file), 0600u) << file;
}

TEST_F(PlatformRegistryTest, DeletingKeysAndValues) {
    ASSERT_EQ(put("A\\B\\C", "v", "1"), Status::Ok);
    ASSERT_EQ(put("A\\B", "v", "2"), Status::Ok);
    ASSERT_EQ(put("A2", "v", "3"), Status::Ok);

    EXPECT_EQ(reg::deleteValue(Root::User, "A\\B", "V"), Status::Ok);
    EXPECT_EQ(reg::deleteValue(Root::User, "A\\B", "v"), Status::NotFound);
    // Subkeys block a plain delete and values don't: B is refused because of C, then C goes
    // although it holds a value.
    EXPECT_EQ(reg::deleteKey(Root::User, "A\\B"), Status::NotEmpty);
    EXPECT_EQ(reg::deleteKey(Root::User, "A\\B\\C"), Status::Ok);
    EXPECT_EQ(reg::keyExists(Root::User, "A\\B\\C"), Status::NotFound);

    ASSERT_EQ(put("A\\B\\C\\D", "v", "4"), Status::Ok);
    EXPECT_EQ(reg::deleteTree(Root::User, "a"), Status::Ok);
    EXPECT_EQ(reg::keyExists(Root::User, "A"), Status::NotFound);
    // A2 begins with the same letter but is no child of A, so the tree delete must spare it.
    EXPECT_EQ(text(Root::User, "A2", "v"), "3");
    // A key made again under the old name starts empty.
    ASSERT_EQ(reg::createKey(Root::User, "A\\B\\C\\D"), Status::Ok);
    std::vector<reg::NamedValue> vals;
    ASSERT_EQ(reg::values(Root::User, "A\\B\\C\\D", vals), Status::Ok);
    EXPECT_TRUE(vals.empty());

    EXPECT_EQ(reg::deleteTree(Root::User, "Missing"), Status::NotFound);
    // A lone backslash and an empty path both name the root itself, which can't be deleted.
    EXPECT_EQ(reg::deleteKey(Root::User, "\\"), Status::Failed);
    EXPECT_EQ(reg::deleteTree(Root::User, ""), Status::Failed);
}

TEST_F(PlatformRegistryTest, AKeyMadeWithItsValuesRefusesAnExistingKey) {
    const std::vector<reg::NamedValue> job{{"To", {reg::Kind::String, "a@x.org"}},
                                           {"ID", {reg::Kind::String, "7"}}};
    ASSERT_EQ(reg::createKeyWithValues(Root::User, "Q\\1", job), Status::Ok);
    std::vector<reg::NamedValue> vals;
    ASSERT_EQ(reg::values(Root::User, "Q\\1", vals), Status::Ok);
    ASSERT_EQ(vals.size(), 2u);
    // Values come back sorted by name, not in the order written: ID before To.
    EXPECT_EQ(vals[0].name, "ID");
    EXPECT_EQ(vals[1].value.data, "a@x.org");

    // An existing key (in any case) is left exactly as it was.
    const std::vector<reg::NamedValue> other{{"To", {reg::Kind::String, "b@x.org"}},
                                             {"Extra", {reg::Kind::String, "1"}}};
    EXPECT_EQ(reg::createKeyWithValues(Root::User, "q\\1", other), Status::Exists);
    EXPECT_EQ(text(Root::User, "Q\\1", "To"), "a@x.org");
    EXPECT_EQ(text(Root::User, "Q\\1", "Extra"), "<none>");
    EXPECT_EQ(reg::createKeyWithValues(Root::User, "", other), Status::Failed);
}

TEST_F(PlatformRegistryTest, ValuesWrittenOverAllOrNone) {
    ASSERT_EQ(reg::writeValue(Root::User, "P", "Kept", {reg::Kind::String, "old"}), Status::Ok);
    const std::vector<reg::NamedValue> batch{{"Kept", {reg::Kind::String, "new"}},
                                             {"Added", {reg::Kind::Binary, std::string("\0\1", 2)}}};
    // A failure inside the transaction leaves the key as it was, the first value included.
    reg::setBatchFaultForTests([] { return true; });
    // The last argument, false, allows an existing key; with the default this call would be
    // refused as Exists.
    EXPECT_EQ(reg::createKeyWithValues(Root::User, "P", batch, false), Status::Failed);
    // The hook stays in place until cleared and would fail the next batch as well.
    reg::setBatchFaultForTests(nullptr);
    EXPECT_EQ(text(Root::User, "P", "Kept"), "old");
    EXPECT_EQ(text(Root::User, "P", "Added"), "<none>");

    EXPECT_EQ(reg::createKeyWithValues(Root::User, "P", batch, false), Status::Ok);
    EXPECT_EQ(text(Root::User, "P", "Kept"), "new");
    reg::Value v;
    ASSERT_EQ(reg::readValue(Root::User, "P", "Added", v), Status::Ok);
    EXPECT_EQ(v.kind, reg::Kind::Binary);
    // A missing key is made.
    EXPECT_EQ(reg::createKeyWithValues(Root::User, "P\\Sub", batch, false), Status::Ok);
    EXPECT_EQ(text(Root::User, "P\\Sub", "Kept"), "new");
}

TEST_F(PlatformRegistryTest, AFileThatIsNoStoreIsLeftAsItIs) {
    const std::string path = registryDir() + "/user.db";
    std::string junk;
    for (int i = 0; i < 200; ++i)
        junk += "this is a text file, not a settings store\n";
    writeFileText(path, junk);

    // Output is caught across all five calls, so a message repeated by a later one would be
    // counted.
    testing::internal::CaptureStderr();
    reg::Value v;
    std::vector<std::string> keys;
    EXPECT_EQ(reg::readValue(Root::User, "K", "n", v), Status::Failed);
    EXPECT_EQ(reg::writeValue(Root::User, "K", "n", v), Status::Failed);
    EXPECT_EQ(reg::createKey(Root::User, "K"), Status::Failed);
    EXPECT_EQ(reg::subKeyNames(Root::User, "", keys), Status::Failed);
    EXPECT_EQ(reg::deleteTree(Root::User, "K"), Status::Failed);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(readFileText(path), junk);
    // One message, naming the file.
    auto first = err.find(path);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(path, first + 1), std::string::npos) << err;
    // The other root is not affected.
    EXPECT_EQ(put("K", "n", "1", reg::Kind::String, Root::Machine), Status::Ok);
}

TEST_F(PlatformRegistryTest, DvregCommands) {
    // Exit codes: 0 for success, 1 for something not found, 2 for wrong usage or bad data.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    // The order matters, as cases work on one store and read what earlier ones wrote. Keys may use
    // either slash, hex input may hold spaces (0a ff00 comes back as 0aff00), and a line break in
    // a value is printed as \n to keep one value on one line. Deleting k removes K with its
    // subkey, so the next list finds nothing.
    const Case cases[] = {
        {{"set", "Software\\Pellix\\Dovrin\\Settings\\Default", "MonitorDigits", "1"}, 0, ""},
        {{"get", "SOFTWARE\\pellix\\dovrin\\settings\\default", "monitordigits"}, 0, "1\n"},
        {{"get", "Software/Pellix/Dovrin/Settings/Default/", "MonitorDigits"}, 0, "1\n"},
        {{"get", "Software", "Missing"}, 1, ""},
        {{"--machine", "list", "Software"}, 1, ""},
        {{"--machine", "list", ""}, 0, ""},
        {{"set", "--binary", "K/Sub", "Blob", "0a ff00"}, 0, ""},
        {{"set", "--binary", "K", "Blob", "0g"}, 2, ""},
        {{"set", "K", "b", "line\nbreak"}, 0, ""},
        {{"set", "K", "A", "x=y"}, 0, ""},
        {{"get", "k\\sub", "BLOB"}, 0, "0aff00\n"},
        {{"list", "K"}, 0, "Sub\\\nA=x=y\nb=line\\nbreak\n"},
        {{"dump", "K"}, 0, "[K]\nA=x=y\nb=line\\nbreak\n\n[K\\Sub]\nBlob=hex:0aff00\n"},
        {{"delete", "K\\Sub", "blob"}, 0, ""},
        {{"delete", "K\\Sub", "blob"}, 1, ""},
        {{"delete", "k"}, 0, ""},
        {{"list", "K"}, 1, ""},
        {{"delete", "/"}, 2, ""},
        {{"get", "K"}, 2, ""},
        {{"frobnicate"}, 2, ""},
        {{}, 2, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += " '" + a + "'";
        RunResult r = dvreg(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << "dvreg" << shown;
        EXPECT_EQ(r.out, c.out) << "dvreg" << shown;
    }
}

TEST_F(PlatformRegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    // After sh -c the script's next arguments are $0 and $1, here the dvreg path and the prefix,
    // giving names a1 to a500 and b1 to b500. The first failed write ends the loop with 1, so a
    // writer turned away by the other shows up in the exit status.
    const std::string loop = "for i in $(seq 500); do \"$0\" set K \"$1$i\" \"$i\" || exit 1; done";
    std::vector<pid_t> pids;
    for (const char* prefix : {"a", "b"}) {
        std::vector<std::string> args = {"/bin/sh", "-c", loop, DVREG_PATH, prefix};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
        pids.push_back(pid);
    }
    // Waiting starts once both are running; waiting inside the loop above would run them one after
    // the other.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<reg::NamedValue> vals;
    ASSERT_EQ(reg::values(Root::User, "K", vals), Status::Ok);
    EXPECT_EQ(vals.size(), 1000u);
    EXPECT_EQ(text(Root::User, "K", "a500"), "500");
    EXPECT_EQ(text(Root::User, "K", "b1"), "1");
}

TEST_F(PlatformRegistryTest, ReadsSeeWhatOtherProcessesAndThreadsChanged) {
    // Each read below comes after the key was read once, so it could be answered from what
    // this connection remembers; every change made elsewhere must still show.
    ASSERT_EQ(put("K\\Sub", "v", "1"), Status::Ok);
    ASSERT_EQ(put("K\\Other", "v", "x"), Status::Ok);
    // This read gives the connection something to remember, which the change made by dvreg must
    // then override.
    EXPECT_EQ(text(Root::User, "k\\sub", "v"), "1");
    EXPECT_EQ(dvreg({"set", "K\\Sub", "v", "2"}).exitCode, 0);
    EXPECT_EQ(text(Root::User, "K\\Sub", "V"), "2");
    // The key made again elsewhere (its row id may be the old one's or another key's).
    EXPECT_EQ(dvreg({"delete", "K"}).exitCode, 0);
    EXPECT_EQ(text(Root::User, "K\\Sub", "v"), "<none>");
    EXPECT_EQ(dvreg({"set", "K\\Other", "v", "y"}).exitCode, 0);
    // Other came back before Sub, the reverse of the first time, so an id remembered for Sub could
    // now lead to Other's values.
    EXPECT_EQ(dvreg({"set", "K\\Sub", "w", "3"}).exitCode, 0);
    EXPECT_EQ(text(Root::User, "K\\Sub", "v"), "<none>");
    EXPECT_EQ(text(Root::User, "K\\Sub", "w"), "3");
    EXPECT_EQ(text(Root::User, "K\\Other", "v"), "y");
    EXPECT_EQ(reg::createKey(Root::User, "K\\Sub"), Status::Ok);

    // This process's own deletes and another thread's writes.
    EXPECT_EQ(reg::deleteTree(Root::User, "K"), Status::Ok);
    EXPECT_EQ(text(Root::User, "K\\Sub", "w"), "<none>");
    EXPECT_EQ(reg::keyExists(Root::User, "K\\Sub"), Status::NotFound);
    ASSERT_EQ(put("K\\Sub", "w", "4"), Status::Ok);
    EXPECT_EQ(text(Root::User, "K\\Sub", "w"), "4");
    std::thread([] {
        reg::deleteTree(Root::User, "K");
        reg::writeValue(Root::User, "K\\New", "w", reg::Value{reg::Kind::String, "5"});
        reg::writeValue(Root::User, "K\\Sub", "w", reg::Value{reg::Kind::String, "6"});
        reg::closeConnections();
    }).join();
    EXPECT_EQ(text(Root::User, "K\\Sub", "w"), "6");
    EXPECT_EQ(text(Root::User, "K\\New", "w"), "5");
}

TEST_F(PlatformRegistryTest, AWriterKilledAtAnyPointLeavesEveryCommittedValue) {
    ASSERT_EQ(put("K", "last", "0"), Status::Ok);
    reg::closeConnections(); // the child opens its own
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has no way out of its loop, so it never reaches the checks below and runs until
    // killed.
    if (child == 0) {
        // Values in order, each followed by the count; keys made and removed on the way.
        for (int i = 1;; ++i) {
            const std::string n = std::to_string(i);
            // The value is written before the count, so a count of n promises that v1 to vn are
            // stored.
            reg::writeValue(Root::User, "K\\W", "v" + n, reg::Value{reg::Kind::String, n});
            // Every seventh round drops the keys gathered under Tmp, so the kill may also land in
            // a tree delete.
            if (i % 7 == 0) reg::deleteTree(Root::User, "K\\Tmp");
            reg::createKey(Root::User, "K\\Tmp\\" + n);
            reg::writeValue(Root::User, "K", "last", reg::Value{reg::Kind::String, n});
        }
    }
    // Anything but digits gives -1, so a failed read also breaks the check that the count never
    // falls.
    auto number = [](const std::string& t) {
        return t.empty() || t.find_first_not_of("0123456789") != std::string::npos ? -1
                                                                                   : std::stoi(t);
    };
    // Read while it writes: the count never goes back.
    int seen = 0;
    // A limit in case the child gets stuck; the check for 300 comes after the kill so that a
    // failure doesn't leave the child running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen < 300 && std::chrono::steady_clock::now() < deadline) {
        const int now = number(text(Root::User, "K", "last"));
        EXPECT_GE(now, seen);
        seen = std::max(seen, now);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GE(seen, 300);

    const int last = number(text(Root::User, "K", "last"));
    EXPECT_GE(last, seen);
    std::vector<reg::NamedValue> vals;
    ASSERT_EQ(reg::values(Root::User, "K\\W", vals), Status::Ok);
    // The kill may fall between the two writes of a round: with last at 300 there are 300 values,
    // or 301 if v301 was stored but not yet counted.
    EXPECT_TRUE(vals.size() == std::size_t(last) || vals.size() == std::size_t(last) + 1)
        << vals.size() << " values, last " << last;
    for (int i = 1; i <= last; ++i)
        ASSERT_EQ(text(Root::User, "K\\W", "v" + std::to_string(i)), std::to_string(i));
    // The store must still take writes, so the dead process left no lock behind.
    EXPECT_EQ(put("K", "after", "1"), Status::Ok);
}

TEST_F(PlatformRegistryTest, AutostartExecQuotesThePath) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping apply. Inside the quotes a double quote, dollar, backtick or
    // backslash gets a backslash, then the desktop file's string rules double each backslash: a
    // quote ends up with two in front and a backslash becomes four. A line break belongs to the
    // second layer alone and becomes \n. Percent is doubled because a single one starts a field
    // code.
    const Case cases[] = {
        {"/usr/bin/dovrin", R"("/usr/bin/dovrin")"},
        {"/opt/my apps/dv%1/dovrin", R"("/opt/my apps/dv%%1/dovrin")"},
        {"/a\"b$c`d\\e", R"("/a\\"b\\$c\\`d\\\\e")"},
        {"/x\ny", R"("/x\ny")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reg::desktopExecValue(c.path), c.exec) << c.path;
}
