// The service log's size limit: past 1 MiB the older half goes, whole lines only.

#include "service/servicelog.h"

#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

class ServiceLog : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        setEnv("DOVRIN_SERVICE_DIR", homePath("svc"));
        service::InitServiceContext(); // makes the folders and the first lines
    }
    // Old lines "old 000000" ... up to at least the size, numbered so the kept part shows.
    static int fillTo(const std::string& path, std::size_t size) {
        std::string text = readFileText(path);
        int n = 0;
        char line[32];
        while (text.size() < size) {
            std::snprintf(line, sizeof line, "old %06d\n", n++);
            text += line;
        }
        writeFileText(path, text);
        return n;
    }
};

TEST_F(ServiceLog, GrowingPastOneMebibyteDropsTheOlderHalfAtALineEnd) {
    constexpr std::size_t kLimit = 1024 * 1024;
    const std::string path = service::serviceLogPath();
    struct Case {
        std::size_t size;
        bool trimmed;
    };
    for (const Case c : {Case{kLimit - 100, false}, Case{kLimit, true}, Case{kLimit + 5000, true}}) {
        writeFileText(path, "");
        const int lines = fillTo(path, c.size);
        const std::size_t before = readFileText(path).size();
        service::WriteServiceLog("newest\n");
        const std::string text = readFileText(path);
        const std::string last = "old " + std::string(6 - std::to_string(lines - 1).size(), '0') +
                                 std::to_string(lines - 1) + "\n";
        ASSERT_GE(text.size(), last.size() + 20) << c.size;
        EXPECT_EQ(text.substr(text.size() - 7), "newest\n") << c.size;
        EXPECT_NE(text.find(last), std::string::npos) << c.size; // the newest old line stays
        if (c.trimmed) {
            EXPECT_LE(text.size(), kLimit / 2 + 64) << c.size;
            EXPECT_GT(text.size(), kLimit / 2 - 64) << c.size;
            EXPECT_EQ(text.rfind("old ", 0), 0u) << c.size; // begins with a whole line
            EXPECT_EQ(text.find("old 000000"), std::string::npos) << c.size;
        } else {
            EXPECT_GT(text.size(), before) << c.size;
            EXPECT_EQ(text.find("old 000000"), 0u) << c.size;
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

} // namespace
