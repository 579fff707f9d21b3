#pragma once

// Paired runs for the benchmarks: our path and the peer a user would use instead, one after the
// other in the same run, so both meet the same machine load. The figure is the median of the
// per-pair ratios; a benchmark prints it last as "ratio R (goal ≤ G)".

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// DOVRIN_BENCH_GOAL_SCALE (a factor, 1 when unset) tightens every goal: an upper bound is
// multiplied by it, a lower bound divided. A tiny factor (0.001) makes each goal impossible,
// which shows that a benchmark does fail when its figure misses.
inline double goalScale() {
    static const double scale = [] {
        const char* text = std::getenv("DOVRIN_BENCH_GOAL_SCALE");
        const double v = text ? std::strtod(text, nullptr) : 1.0;
        return v > 0 ? v : 1.0;
    }();
    return scale;
}
inline double atMost(double goal) { return goal * goalScale(); }
inline double atLeast(double goal) { return goal / goalScale(); }

// Wall and CPU seconds of one run.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

inline double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// CPU seconds this process (self) or its waited-for children have used so far.
inline double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Times a piece of this process's own work.
inline Cost measure(const std::function<bool()>& work, bool* ok = nullptr) {
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    const bool good = work();
    Cost c;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    if (ok) *ok = good;
    return c;
}

// Runs programs as a pipeline (each one's output into the next one's input; the last one's
// output to /dev/null) and times it from the first start to the last exit. False when one
// cannot start or fails.
inline bool runPipeline(const std::vector<std::vector<std::string>>& commands, Cost& cost) {
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    int input = -1;
    bool ok = true;
    for (std::size_t i = 0; i < commands.size() && ok; ++i) {
        int fds[2] = {-1, -1};
        const bool last = i + 1 == commands.size();
        if (!last && ::pipe(fds) != 0) {
            ok = false;
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
        if (!last)
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (input >= 0) posix_spawn_file_actions_addclose(&actions, input);
        if (!last) {
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        }
        std::vector<char*> argv;
        for (const auto& a : commands[i])
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            ok = false;
        else
            pids.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
        if (input >= 0) ::close(input);
        input = -1;
        if (!last) {
            ::close(fds[1]);
            input = fds[0];
        }
    }
    if (input >= 0) ::close(input);
    for (pid_t pid : pids) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ok = false;
    }
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cost.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    return ok;
}

inline bool runCommand(const std::vector<std::string>& command, Cost& cost) {
    return runPipeline({command}, cost);
}

// This program's own file, to run one piece of our path as a process of its own: the peer pays
// its process start on every run, so the whole-process ratio compares like with like.
inline std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The costs of alternating runs of both sides.
struct Pairs {
    std::vector<Cost> ours, theirs;

    double ratio(bool cpu = false) const {
        std::vector<double> r;
        for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
            const double a = cpu ? ours[i].cpu : ours[i].wall;
            const double b = cpu ? theirs[i].cpu : theirs[i].wall;
            if (b > 0) r.push_back(a / b);
        }
        return median(r);
    }
    double oursWall() const { return medianOf(ours, false); }
    double theirsWall() const { return medianOf(theirs, false); }
    double oursCpu() const { return medianOf(ours, true); }
    double theirsCpu() const { return medianOf(theirs, true); }

private:
    static double medianOf(const std::vector<Cost>& v, bool cpu) {
        std::vector<double> x;
        for (const auto& c : v)
            x.push_back(cpu ? c.cpu : c.wall);
        return median(x);
    }
};

// One warm-up of each side, then `count` pairs, the side that goes first changing each time.
// Each side returns false on a failure, which ends the runs (the pairs so far are kept).
inline bool runPairs(int count, const std::function<bool(Cost&)>& ours,
                     const std::function<bool(Cost&)>& theirs, Pairs& pairs) {
    Cost warm;
    if (!ours(warm) || !theirs(warm)) return false;
    for (int i = 0; i < count; ++i) {
        Cost a, b;
        const bool ok = i % 2 ? (theirs(b) && ours(a)) : (ours(a) && theirs(b));
        if (!ok) return false;
        pairs.ours.push_back(a);
        pairs.theirs.push_back(b);
    }
    return true;
}

// One line of a table: what was measured, both sides' medians and the ratios.
inline void printPairs(const std::string& what, const Pairs& p, double goal) {
    goal = atMost(goal);
    std::printf("%-44s ours %8.3f s (cpu %8.3f)  peer %8.3f s (cpu %8.3f)  wall %.2f  cpu %.2f"
                "  goal %.2f %s\n",
                what.c_str(), p.oursWall(), p.oursCpu(), p.theirsWall(), p.theirsCpu(), p.ratio(),
                p.ratio(true), goal, p.ratio() <= goal ? "met" : "MISSED");
}

// The last line: 0 when the ratio is within its goal (scaled by goalScale), else 1.
inline int finish(double ratio, double goal) {
    goal = atMost(goal);
    std::printf("ratio %.2f (goal ≤ %.2g)\n", ratio, goal);
    return ratio <= goal ? 0 : 1;
}

// Numbers given on the command line (the sizes), or the defaults; "--pairs N" sets the pairs.
inline std::vector<double> sizes(int argc, char** argv, std::vector<double> defaults, int& pairs) {
    std::vector<double> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pairs" && i + 1 < argc) {
            pairs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(a.c_str(), &end);
        if (end && *end == '\0' && v > 0) {
            given.push_back(v);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    return given.empty() ? defaults : given;
}

} // namespace bench
