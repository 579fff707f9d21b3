// A test program for the service: appends what it was started with to a file, then ends with
// a given code after a given time. Usage: svcprobe FILE CODE MS end|ignore|zero [...]
// On SIGTERM: "end" ends with 143, "ignore" goes on, "zero" ends with 0.

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern char** environ;

namespace {
FILE* out = nullptr;
const char* mode = "end";

void onTerm(int) {
    if (std::strcmp(mode, "ignore") == 0) return;
    ::_exit(std::strcmp(mode, "zero") == 0 ? 0 : 143);
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 64;
    mode = argv[4];
    struct sigaction action {};
    action.sa_handler = onTerm;
    ::sigaction(SIGTERM, &action, nullptr);
    out = std::fopen(argv[1], "a");
    if (!out) return 65;
    std::fprintf(out, "start pid=%d\n", static_cast<int>(::getpid()));
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "arg=%s\n", argv[i]);
    std::fprintf(out, "uid=%d\ngid=%d\n", static_cast<int>(::getuid()),
                 static_cast<int>(::getgid()));
    gid_t groups[64];
    int count = ::getgroups(64, groups);
    for (int i = 0; i < count; ++i)
        std::fprintf(out, "group=%d\n", static_cast<int>(groups[i]));
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) std::fprintf(out, "cwd=%s\n", cwd);
    for (char** e = environ; *e; ++e)
        std::fprintf(out, "env=%s\n", *e);
    int fds = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (struct dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++fds;
        ::closedir(dir);
    }
    std::fprintf(out, "fds=%d\nready\n", fds - 2); // less the listing and the record file
    std::fclose(out);
    long ms = std::strtol(argv[3], nullptr, 10);
    struct timespec pause {
        ms / 1000, (ms % 1000) * 1000000
    };
    while (::nanosleep(&pause, &pause) != 0) {
    }
    return std::atoi(argv[2]);
}
