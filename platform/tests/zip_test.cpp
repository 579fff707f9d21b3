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
        static const char data[] = "payload";
        zip_source_t* src = zip_source_buffer(za, data, std::strlen(data), 0);
        const zip_int64_t i = zip_file_add(za, name, src, 0);
        ASSERT_GE(i, 0) << name;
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
    setMtime(homePath("Messages/msg7.wav"), 1700000000);
    const std::string archive = homePath("a.zip");

    platform::ZipArchive zip;
    ASSERT_TRUE(zip.openForAdding(archive));
    EXPECT_EQ(zip.addFile("Messages/msg7.wav", homePath("Messages/msg7.wav"), false), 0);
    EXPECT_EQ(zip.addFile("MailBoxes.xml", homePath("MailBoxes.xml"), true), 0);
    EXPECT_EQ(zip.addFile("none.txt", homePath("none.txt"), false), platform::kZipUnchanged);
    ASSERT_TRUE(zip.close()) << zip.lastMessage();
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(run("unzip", {"-Z1", QString::fromStdString(archive)}),
              "Messages/msg7.wav\nMailBoxes.xml\n");
    EXPECT_EQ(run("unzip", {"-p", QString::fromStdString(archive), "MailBoxes.xml"}), "<xml/>");

    // Unchanged: the same size and time; a changed file is replaced in place.
    ASSERT_TRUE(zip.openForAdding(archive));
    EXPECT_EQ(zip.addFile("Messages/msg7.wav", homePath("Messages/msg7.wav"), false),
              platform::kZipUnchanged);
    put(homePath("MailBoxes.xml"), "<xml>new</xml>");
    setMtime(homePath("MailBoxes.xml"), 1700000100);
    EXPECT_EQ(zip.addFile("MailBoxes.xml", homePath("MailBoxes.xml"), true), 0);
    ASSERT_TRUE(zip.close());
    EXPECT_EQ(run("unzip", {"-p", QString::fromStdString(archive), "MailBoxes.xml"}),
              "<xml>new</xml>");

    ASSERT_TRUE(zip.openForReading(archive));
    EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"Messages/msg7.wav", "MailBoxes.xml"}));
    const std::string out = homePath("restore");
    fs::create_directory(out);
    ASSERT_TRUE(zip.extract("Messages/msg7.wav", out)) << zip.lastMessage();
    EXPECT_EQ(readFileText(out + "/Messages/msg7.wav"), "wave bytes");
    EXPECT_FALSE(zip.extract("missing.wav", out));
}

TEST_F(ZipArchive, ExtractRefusesEntriesThatLeaveTheFolder) {
    const std::string archive = homePath("hostile.zip");
    writeHostileArchive(archive);
    const std::string out = homePath("out");
    fs::create_directory(out);
    platform::ZipArchive zip;
    ASSERT_TRUE(zip.openForReading(archive));
    for (const char* name : {"../x", "/abs", "C:x", "a\\..\\..\\x", "link"}) {
        EXPECT_FALSE(zip.extract(name, out)) << name;
        EXPECT_FALSE(zip.lastMessage().empty()) << name;
    }
    EXPECT_FALSE(fs::exists(home() + "/x"));
    EXPECT_FALSE(fs::exists(out + "/link"));
    EXPECT_FALSE(fs::exists("/abs"));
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
    for (const char* good : {"a", "Messages/msg7.wav", "Personal Sounds/x.y.wav", "Greetings/"})
        EXPECT_TRUE(platform::ZipArchive::SafeEntryName(good)) << good;
}

} // namespace
