#pragma once

// Shared pieces of the service tests: root check, a throw-away account, the probe's records.

#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define SKIP_UNLESS_ROOT()                                                                         \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: starts programs as other accounts"

// An account made with useradd for one test, removed after.
class TestAccount {
public:
    explicit TestAccount(const std::string& tag) {
        name_ = "dvt" + tag + std::to_string(::getpid() % 100000);
        std::string cmd = "useradd -m -s /bin/sh " + name_ + " >/dev/null 2>&1";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    ~TestAccount() {
        if (ok_) std::system(("userdel -r " + name_ + " >/dev/null 2>&1").c_str());
    }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool ok_ = false;
};

// The lines of a file; empty when it is missing.
inline std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int countOf(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const auto& l : lines)
        n += l == line;
    return n;
}

// Waits in real time (the probe is a real process) until pred holds; false after the limit.
template <typename Pred> bool waitReal(Pred pred, int limitMs = 10000) {
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A folder everybody may write, for the probe's records when it runs as another account.
inline std::string openFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0777);
    ::chmod(path.c_str(), 0777);
    return path;
}
