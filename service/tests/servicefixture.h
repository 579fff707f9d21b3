#pragma once

// Shared pieces of the service tests: root check, a throw-away account, the probe's records.

#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Ends the session buses and probes the tests left behind: children of this process, and
// orphans of a killed service once the process is their subreaper.
inline void endLeftPrograms() {
    if (DIR* proc = ::opendir("/proc")) {
        while (struct dirent* entry = ::readdir(proc)) {
            std::string pid = entry->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat = fileText("/proc/" + pid + "/stat");
            auto close = stat.rfind(')');
            auto open = stat.find('(');
            if (close == std::string::npos || open == std::string::npos) continue;
            std::string name = stat.substr(open + 1, close - open - 1);
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            long ppid = 0;
            rest >> state >> ppid;
            if (ppid != ::getpid() || (name != "dbus-daemon" && name != "svcprobe")) continue;
            ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
            ::waitpid(static_cast<pid_t>(std::stol(pid)), nullptr, 0);
        }
        ::closedir(proc);
    }
}
