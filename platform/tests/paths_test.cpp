/*
 * Checks where the program keeps its data and how it finds a file. Each fixture test gets a
 * temporary tree and environment variables pointing into it, so the user's own folders stay out of
 * it. Writes go to the program folder, and reads prefer it over the shipped resources.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {
struct PathsFixture : ::testing::Test {
    QTemporaryDir tmp;
    std::string root() const { return tmp.path().toStdString(); }
    void SetUp() override {
        ::setenv("HOME", (root() + "/home").c_str(), 1);
        ::unsetenv("DOVRIN_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("DOVRIN_RESOURCES", (root() + "/shipped").c_str(), 1);
        platform::makeFolders(root() + "/shipped/System Sounds");
    }
    void TearDown() override {
        ::unsetenv("DOVRIN_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("DOVRIN_RESOURCES");
    }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    static unsigned mode(const std::string& path) {
        // Zeroed first, so a path that can't be read gives mode 0 and fails the comparison with
        // 0700.
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }
};
} // namespace

TEST_F(PathsFixture, ProgramFolderPrecedence) {
    EXPECT_EQ(platform::programFolder(), root() + "/home/.local/share/dovrin");
    ::setenv("XDG_DATA_HOME", (root() + "/xdg").c_str(), 1);
    EXPECT_EQ(platform::programFolder(), root() + "/xdg/dovrin");
    ::setenv("DOVRIN_HOME", (root() + "/mine/").c_str(), 1);
    // The explicit folder wins over both others, and its trailing slash is dropped.
    EXPECT_EQ(platform::programFolder(), root() + "/mine");
    // Asking for the folder was enough to create it, closed to other users.
    EXPECT_EQ(mode(root() + "/mine"), 0700u);
    EXPECT_EQ(mode(root() + "/xdg/dovrin"), 0700u);
}

TEST_F(PathsFixture, LookupPrefersTheProgramFolderAndWritesGoThere) {
    ::setenv("DOVRIN_HOME", (root() + "/data").c_str(), 1);
    write(root() + "/shipped/System Sounds/beep.wav", "shipped");
    EXPECT_EQ(platform::findDataFile("System Sounds\\beep.wav"),
              root() + "/shipped/System Sounds/beep.wav");

    // Asking for a write path also makes the folders above it; the write helper opens the file and
    // creates none.
    std::string own = platform::dataWritePath("System Sounds\\beep.wav");
    EXPECT_EQ(own, root() + "/data/System Sounds/beep.wav");
    write(own, "mine");
    EXPECT_EQ(platform::findDataFile("System Sounds/beep.wav"), own);

    // Neither has it: the program folder's path, nothing created.
    EXPECT_EQ(platform::findDataFile("missing.ini"), root() + "/data/missing.ini");
    struct stat st {};
    EXPECT_NE(::stat((root() + "/data/missing.ini").c_str(), &st), 0);
}

TEST(Paths, JoinAndDiskPath) {
    EXPECT_EQ(platform::diskPath("Messages\\msg1.wav"), "Messages/msg1.wav");
    // The slash at the joint is not doubled, and backslashes in the second part become slashes.
    EXPECT_EQ(platform::joinPath("/a/", "\\b\\c"), "/a/b/c");
    EXPECT_EQ(platform::joinPath("", "x"), "x");
    EXPECT_FALSE(platform::executableFolder().empty());
}
