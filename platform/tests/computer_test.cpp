/*
 * Checks host address lookup, available memory and free disk space, mainly that failures give the
 * agreed fallback: an empty address, 0 bytes of memory, or -1 with the error number for a disk.
 */
#include "platform/computer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

TEST(Computer, AddressesOfHostNames) {
    EXPECT_FALSE(platform::hostName().empty());
    EXPECT_EQ(platform::firstIPv4Address("localhost"), "127.0.0.1");
    EXPECT_EQ(platform::firstIPv4Address("127.0.0.7"), "127.0.0.7");
    EXPECT_EQ(platform::firstIPv4Address(""), "");
    EXPECT_EQ(platform::firstIPv4Address("no host.invalid"), "");
}

TEST(Computer, AvailableMemoryFromTheMemoryReport) {
    QTemporaryDir tmp;
    const std::string file = tmp.path().toStdString() + "/meminfo";
    // The report counts in kB while the result is in bytes: 2048 kB gives 2048 * 1024 = 2097152.
    struct Case {
        const char* what;
        const char* text;
        std::int64_t bytes;
    } cases[] = {
        {"present", "MemTotal:  8000 kB\nMemFree:  100 kB\nMemAvailable:   2048 kB\n", 2048 * 1024},
        {"missing", "MemTotal:  8000 kB\nMemFree:  100 kB\n", 0},
        {"damaged", "MemAvailable: lots\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read.
        std::ofstream(file) << c.text;
        EXPECT_EQ(platform::availableMemory(file), c.bytes);
    }
    EXPECT_EQ(platform::availableMemory(file + ".none"), 0);
    EXPECT_GT(platform::availableMemory(), 0);
}

TEST(Computer, FreeDiskOfAFolderOrWhyNot) {
    QTemporaryDir tmp;
    // Starts at -1 so that the 0 seen after a success must have been written by the call.
    int error = -1;
    EXPECT_GE(platform::freeDiskBytes(tmp.path().toStdString(), &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(platform::freeDiskBytes(tmp.path().toStdString() + "/none", &error), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(platform::freeDiskBytes("", &error), -1);
    EXPECT_EQ(error, ENOENT);
}

} // namespace
