/*
 * Exercises platform::ZipArchive on real files below the fixture's home folder and checks the
 * results with the unzip program and with the class's own reader. A typical test writes source
 * files, opens the archive for adding, adds entries and closes it; since close() can fail after
 * every addFile() succeeded, both results are checked. One ZipArchive object is opened again and
 * again within a test, also after a failed close. Modification times are set by hand, because size
 * and time decide whether an entry counts as unchanged.
 */
#include "platform/zip.h"
#include "tests/support/dovrintest.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <QProcess>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

namespace {

namespace fs = std::filesystem;

// A file with its folders.
void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFileText(path, text);
}

// Gives only what the program wrote to standard output; its exit code and error output are
// dropped, so a test that needs the exit code runs its own QProcess.
std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput().toStdString();
}

void setMtime(const std::string& path, time_t t) {
    utimbuf times{t, t};
    ::utime(path.c_str(), &times);
}

// An archive written with libzip itself, with entries a restore must refuse.
void writeHostileArchive(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const char* name : {"../x", "/abs", "C:x", "a\\..\\..\\x", "link", "ok/fine.txt"}) {
        // Static, because libzip reads a buffer source at zip_close(), and the 0 passed as its
        // last argument leaves the memory with the caller.
        static const char data[] = "payload";
        zip_source_t* src = zip_source_buffer(za, data, std::strlen(data), 0);
        const zip_int64_t i = zip_file_add(za, name, src, 0);
        ASSERT_GE(i, 0) << name;
        // Zip keeps a Unix file mode in the upper 16 bits of the external attributes, hence the
        // shift. The mode makes this entry a symbolic link whose target is the text "payload"; its
        // name alone would be acceptable.
        if (std::string(name) == "link")
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

class ZipArchive : public DovrinTest {};

TEST_F(ZipArchive, AddsListsKeepsUnchangedAndExtracts) {
    put(homePath("Messages/msg7.wav"), "wave bytes");
    put(homePath("MailBoxes.xml"), "<xml/>");
    // A fixed time, so that the second add below compares equal. Zip's basic time field counts in
    // steps of two seconds; the times set in these tests are even.
    setMtime(homePath("Messages/msg7.wav"), 1700000000);
    const std::string archive = homePath("a.zip");

    platform::ZipArchive zip;
    ASSERT_TRUE(zip.openForAdding(archive));
    EXPECT_EQ(zip.addFile("Messages/msg7.wav", homePath("Messages/msg7.wav"), false), 0);
    EXPECT_EQ(zip.addFile("MailBoxes.xml", homePath("MailBoxes.xml"), true), 0);
    // A source file that does not exist is no error: it gives the same result as an unchanged one
    // and leaves no entry, as the listing below shows.
    EXPECT_EQ(zip.addFile("none.txt", homePath("none.txt"), false), platform::kZipUnchanged);
    ASSERT_TRUE(zip.close()) << zip.lastMessage();
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // unzip -Z1 prints the bare entry names, one to a line in directory order; -p writes an
    // entry's content to standard output.
    EXPECT_EQ(run("unzip", {"-Z1", QString::fromStdString(archive)}),
              "Messages/msg7.wav\nMailBoxes.xml\n");
    EXPECT_EQ(run("unzip", {"-p", QString::fromStdString(archive), "MailBoxes.xml"}), "<xml/>");

    // Unchanged: the same size and time; a changed file is replaced in place.
    ASSERT_TRUE(zip.openForAdding(archive));
    EXPECT_EQ(zip.addFile("Messages/msg7.wav", homePath("Messages/msg7.wav"), false),
              platform::kZipUnchanged);
    // Both size and time differ now: 14 bytes instead of 6, and a time set explicitly rather than
    // left to the clock.
    put(homePath("MailBoxes.xml"), "<xml>new</xml>");
    setMtime(homePath("MailBoxes.xml"), 1700000100);
    EXPECT_EQ(zip.addFile("MailBoxes.xml", homePath("MailBoxes.xml"), true), 0);
    ASSERT_TRUE(zip.close());
    EXPECT_EQ(run("unzip", {"-p", QString::fromStdString(archive), "MailBoxes.xml"}),
              "<xml>new</xml>");

    ASSERT_TRUE(zip.openForReading(archive));
    EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"Messages/msg7.wav", "MailBoxes.xml"}));
    const std::string out = homePath("restore");
    // Just the target folder is made here; extract() has to create Messages below it.
    fs::create_directory(out);
    ASSERT_TRUE(zip.extract("Messages/msg7.wav", out)) << zip.lastMessage();
    EXPECT_EQ(readFileText(out + "/Messages/msg7.wav"), "wave bytes");
    EXPECT_FALSE(zip.extract("missing.wav", out));
}

// Bytes that deflate cannot shrink, so that an entry's size in the archive is known.
std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        // The state wraps at 32 bits and its top byte is the output, so size and seed fix the
        // result and a test can build the expected bytes anew instead of keeping them. Seed 1
        // gives the state 1103527590 first, whose top byte is 65, 'A'.
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    return out;
}

TEST_F(ZipArchive, AddingToAnArchiveAppendsInPlaceAndKeepsItReadable) {
    put(homePath("Messages/msg1.wav"), "first message");
    const std::string archive = homePath("day.zip");
    platform::ZipArchive zip;
    ASSERT_TRUE(zip.openForAdding(archive));
    ASSERT_EQ(zip.addFile("Messages/msg1.wav", homePath("Messages/msg1.wav"), false), 0);
    ASSERT_TRUE(zip.close()) << zip.lastMessage();
    struct stat before {};
    ASSERT_EQ(::stat(archive.c_str(), &before), 0);
    // Kept to prove that the second session wrote behind these bytes and changed none of them, the
    // old directory included.
    const std::string oldBytes = readFileText(archive);

    // New entries (streamed, read whole, a name beyond ASCII) and a replaced one.
    put(homePath("Messages/msg2.wav"), noise(200000, 2));
    put(homePath("Calls.dat"), "calls 1");
    put(homePath("Messages/Grüße.wav"), "greeting");
    setMtime(homePath("Messages/msg2.wav"), 1700000000);
    ASSERT_TRUE(zip.openForAdding(archive));
    EXPECT_EQ(zip.addFile("Messages/msg2.wav", homePath("Messages/msg2.wav"), false), 0);
    EXPECT_EQ(zip.addFile("Calls.dat", homePath("Calls.dat"), true), 0);
    EXPECT_EQ(zip.addFile("Messages/Grüße.wav", homePath("Messages/Grüße.wav"), false), 0);
    // This entry exists already. Its new data must go behind the old, yet the name keeps its first
    // place in the listing below.
    put(homePath("Messages/msg1.wav"), "first message, again");
    setMtime(homePath("Messages/msg1.wav"), 1700000200);
    EXPECT_EQ(zip.addFile("Messages/msg1.wav", homePath("Messages/msg1.wav"), false), 0);
    ASSERT_TRUE(zip.close()) << zip.lastMessage();

    struct stat after {};
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the archive was rewritten, not added to";
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(readFileText(archive).substr(0, oldBytes.size()), oldBytes);
    const QString path = QString::fromStdString(archive);
    QProcess test;
    // -t checks the stored data against its CRCs, and the exit code tells the result; the dead
    // copy of msg1.wav must not disturb it.
    test.start("unzip", {"-tqq", path});
    ASSERT_TRUE(test.waitForFinished(30000));
    EXPECT_EQ(test.exitCode(), 0) << test.readAll().toStdString();
    EXPECT_EQ(run("unzip", {"-Z1", path}),
              "Messages/msg1.wav\nMessages/msg2.wav\nCalls.dat\nMessages/Grüße.wav\n");
    EXPECT_EQ(run("unzip", {"-p", path, "Messages/msg1.wav"}), "first message, again");
    EXPECT_EQ(run("unzip", {"-p", path, "Messages/msg2.wav"}), noise(200000, 2));
    EXPECT_EQ(run("unzip", {"-p", path, "Calls.dat"}), "calls 1");

    // Our reader sees the same, and the times it stored make a second add a no-op.
    ASSERT_TRUE(zip.openForAdding(archive));
    // Four, not five: the replaced msg1.wav counts once although both copies of its data are in
    // the file.
    EXPECT_EQ(zip.entryNames().size(), 4u);
    EXPECT_EQ(zip.addFile("Messages/msg2.wav", homePath("Messages/msg2.wav"), false),
              platform::kZipUnchanged);
    ASSERT_TRUE(zip.close());
    const std::string out = homePath("restore");
    fs::create_directory(out);
    ASSERT_TRUE(zip.openForReading(archive));
    ASSERT_TRUE(zip.extract("Messages/Grüße.wav", out)) << zip.lastMessage();
    EXPECT_EQ(readFileText(out + "/Messages/Grüße.wav"), "greeting");
}

TEST_F(ZipArchive, AFailedAddLeavesTheArchiveAsItWasAndReplacementsDoNotPileUp) {
    const std::string archive = homePath("day.zip");
    put(homePath("a.wav"), "a");
    platform::ZipArchive zip;
    ASSERT_TRUE(zip.openForAdding(archive));
    ASSERT_EQ(zip.addFile("a.wav", homePath("a.wav"), false), 0);
    ASSERT_TRUE(zip.close());
    const std::string was = readFileText(archive);

    // The streamed file is gone by the close: nothing of the add stays in the file.
    put(homePath("big.wav"), noise(300000, 1));
    put(homePath("gone.wav"), "gone");
    ASSERT_TRUE(zip.openForAdding(archive));
    // The large entry goes first, so that a good deal of data may already be written when the
    // close meets the missing file.
    ASSERT_EQ(zip.addFile("big.wav", homePath("big.wav"), false), 0);
    ASSERT_EQ(zip.addFile("gone.wav", homePath("gone.wav"), false), 0);
    // Must come after addFile(), which has accepted the file by then; removed earlier, it would
    // merely count as unchanged and the close would have nothing to fail on.
    fs::remove(homePath("gone.wav"));
    EXPECT_FALSE(zip.close());
    EXPECT_FALSE(zip.lastMessage().empty());
    EXPECT_EQ(readFileText(archive), was);

    // A file replaced day-long leaves dead bytes behind; the archive is rewritten before
    // they outweigh the live ones.
    const std::size_t live = 1500000;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        put(homePath("Calls.dat"), noise(live, unsigned(round)));
        // The size is the same in every round, so the time alone tells that the file changed;
        // without a new one the add would return kZipUnchanged.
        setMtime(homePath("Calls.dat"), 1700000000 + 10 * round);
        ASSERT_TRUE(zip.openForAdding(archive));
        ASSERT_EQ(zip.addFile("Calls.dat", homePath("Calls.dat"), true), 0);
        ASSERT_TRUE(zip.close()) << zip.lastMessage();
        // The limit is 3000000 + 1048576 + 65536 = 4114112 bytes. An archive that kept every dead
        // copy would hold 4500000 bytes of noise after the third round and fail there.
        EXPECT_LT(fs::file_size(archive), 2 * live + (1u << 20) + 65536);
        EXPECT_EQ(run("unzip", {"-p", QString::fromStdString(archive), "Calls.dat"}),
                  noise(live, unsigned(round)));
    }
    // Neither big.wav nor gone.wav from the failed session may turn up after the later appends and
    // rewrites.
    EXPECT_EQ(run("unzip", {"-Z1", QString::fromStdString(archive)}), "a.wav\nCalls.dat\n");
}

TEST_F(ZipArchive, AnAppendCutOffBeforeItsDirectoryIsDroppedOnTheNextOpen) {
    const std::string archive = homePath("day.zip");
    put(homePath("a.wav"), "a");
    platform::ZipArchive zip;
    ASSERT_TRUE(zip.openForAdding(archive));
    ASSERT_EQ(zip.addFile("a.wav", homePath("a.wav"), false), 0);
    ASSERT_TRUE(zip.close());
    put(homePath("b.wav"), "b");
    ASSERT_TRUE(zip.openForAdding(archive));
    ASSERT_EQ(zip.addFile("b.wav", homePath("b.wav"), false), 0);
    ASSERT_TRUE(zip.close());
    const std::string whole = readFileText(archive);

    // What a killed append leaves: a local header and far more data than any reader searches
    // for an end record, and no directory.
    writeFileText(archive, whole + std::string("PK\x03\x04", 4) + noise(200000, 9));
    put(homePath("c.wav"), "c");
    ASSERT_TRUE(zip.openForAdding(archive)) << zip.lastMessage();
    EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"a.wav", "b.wav"}));
    ASSERT_EQ(zip.addFile("c.wav", homePath("c.wav"), false), 0);
    ASSERT_TRUE(zip.close()) << zip.lastMessage();
    EXPECT_EQ(readFileText(archive).substr(0, whole.size()), whole);
    // The 200000 bytes of noise must be gone; 1000 bytes leave room for the one-byte entry and a
    // new directory.
    EXPECT_LT(fs::file_size(archive), whole.size() + 1000);
    EXPECT_EQ(run("unzip", {"-Z1", QString::fromStdString(archive)}), "a.wav\nb.wav\nc.wav\n");
    QProcess test;
    test.start("unzip", {"-tqq", QString::fromStdString(archive)});
    ASSERT_TRUE(test.waitForFinished(30000));
    EXPECT_EQ(test.exitCode(), 0);
}

TEST_F(ZipArchive, ExtractRefusesEntriesThatLeaveTheFolder) {
    const std::string archive = homePath("hostile.zip");
    writeHostileArchive(archive);
    const std::string out = homePath("out");
    fs::create_directory(out);
    platform::ZipArchive zip;
    ASSERT_TRUE(zip.openForReading(archive));
    // Seen from the target folder, the first name climbs out with slashes and the fourth with
    // backslashes; both would end at x beside it, which is looked for below. The last is refused
    // for its type.
    for (const char* name : {"../x", "/abs", "C:x", "a\\..\\..\\x", "link"}) {
        EXPECT_FALSE(zip.extract(name, out)) << name;
        EXPECT_FALSE(zip.lastMessage().empty()) << name;
    }
    EXPECT_FALSE(fs::exists(home() + "/x"));
    EXPECT_FALSE(fs::exists(out + "/link"));
    EXPECT_FALSE(fs::exists("/abs"));
    // Same open archive as before: a refused entry does not keep a good one from being extracted.
    EXPECT_TRUE(zip.extract("ok/fine.txt", out));

    // A folder of the target that is a link is not followed.
    fs::remove_all(out + "/ok");
    fs::create_directory(homePath("elsewhere"));
    fs::create_directory_symlink(homePath("elsewhere"), out + "/ok");
    EXPECT_FALSE(zip.extract("ok/fine.txt", out));
    EXPECT_FALSE(fs::exists(homePath("elsewhere/fine.txt")));
}

TEST_F(ZipArchive, SafeEntryNames) {
    for (const char* bad :
         {"", "/x", "\\x", "..", "a/../b", "a\\..\\b", "./a", "C:x", "a//b", "a\nb"})
        EXPECT_FALSE(platform::ZipArchive::SafeEntryName(bad)) << bad;
    // Dots within a name are fine, and so is one slash at the end, while an empty part in the
    // middle, as in "a//b", is refused above.
    for (const char* good : {"a", "Messages/msg7.wav", "Personal Sounds/x.y.wav", "Greetings/"})
        EXPECT_TRUE(platform::ZipArchive::SafeEntryName(good)) << good;
}

} // namespace
