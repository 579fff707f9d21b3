/*
 * Splits and joins command-line text, and starts programs from argument vectors by two routes.
 * Text goes through splitCommandLineParts and back through quoteArgument, which must agree on the
 * same separators and escapable characters or a joined line would not split back the same. Both
 * start routes resolve the name with findProgram and build argv with argumentVector. runProgram
 * then spawns, drains a pipe and waits, while startDetached forks twice and learns of a failed
 * start through a pipe that a successful exec closes.
 */
#include "platform/cmdline.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Shared by the splitter, which removes a backslash before these, and quoteArgument, which adds
// one; a change to the set affects both directions.
bool isEscapable(char c) {
    return c == '"' || c == '\\' || c == '`' || c == '$';
}

// Characters that make an argument need quotes (besides being empty).
bool needsQuotes(char c) {
    return isSeparator(c) || isEscapable(c) || c == '\'' || c == '\v' || c == '\f';
}

} // namespace

std::vector<CommandLinePart> splitCommandLineParts(std::string_view line) {
    std::vector<CommandLinePart> parts;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && isSeparator(line[i]))
            ++i;
        if (i >= n) break;
        // A part starts at the first character that is not a separator, even if that is a quote,
        // so an empty pair of quotes still yields an argument: x "" gives x at [0, 1) and an empty
        // text at [2, 4).
        CommandLinePart part;
        part.begin = i;
        bool quoted = false;
        for (; i < n; ++i) {
            char c = line[i];
            if (quoted) {
                if (c == '"') {
                    quoted = false;
                } else if (c == '\\' && i + 1 < n && isEscapable(line[i + 1])) {
                    part.text += line[++i];
                } else {
                    part.text += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (isSeparator(c)) {
                break;
            } else {
                part.text += c;
            }
        }
        part.end = i;
        parts.push_back(std::move(part));
    }
    return parts;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    for (CommandLinePart& part : splitCommandLineParts(line))
        arguments.push_back(std::move(part.text));
    return arguments;
}

// Any character from needsQuotes puts the whole argument in quotes, and only the escapable ones
// also get a backslash: a$b becomes "a\$b", while a b becomes "a b". An empty argument becomes "",
// since otherwise it would vanish when the line is split.
std::string quoteArgument(std::string_view argument, bool always) {
    bool plain = !always && !argument.empty();
    for (char c : argument)
        if (needsQuotes(c)) plain = false;
    if (plain) return std::string(argument);
    std::string quoted = "\"";
    for (char c : argument) {
        if (isEscapable(c)) quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string joinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        // The line is empty only before the first argument, because even an empty argument adds
        // its two quotes.
        if (!line.empty()) line += ' ';
        line += quoteArgument(argument);
    }
    return line;
}

namespace {

// The regular-file test is needed because folders usually carry the execute bit too and would pass
// access alone.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// argv for exec: the program's own name first, as given by the caller.
std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Folds both kinds of ending into one number: exit(3) gives 3, and death by signal 9 gives 128 + 9
// = 137.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

// A signal handler in this process can interrupt the wait, so EINTR tries again; any other failure
// returns -1 with errno set.
pid_t waitForChild(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Marks every descriptor from 3 up close-on-exec; safe between fork and exec.
void closeOtherFilesOnExec() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
    long top = ::sysconf(_SC_OPEN_MAX);
    if (top < 0 || top > 65536) top = 65536;
    for (int fd = 3; fd < top; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

std::string findProgram(const std::string& program) {
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return program;
    const char* env = std::getenv("PATH");
    std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry count: for "/bin:" the second round starts at 5, the size,
    // and searches the current folder, as an empty entry means in PATH.
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string folder = path.substr(start, colon - start);
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        start = colon + 1;
    }
    return "";
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::string* output) {
    // Cleared first, so a failed start never leaves text from an earlier run.
    if (output) output->clear();
    std::string path = findProgram(program);
    if (path.empty()) return -ENOENT;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -errno;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so 1 and 2 survive into the program.
    // The actions run in the order added, so closing from 3 up has to come after both copies.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked-signal mask and ignored signals are inherited through exec; the program gets an
    // empty mask and the default SIGPIPE whatever this process has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = argumentVector(program, arguments);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so error is negated below and errno is not
    // consulted. The file run is path, while argv[0] stays the name as given.
    int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        return -error;
    }

    constexpr std::size_t kMaximumOutput = 1 << 20;
    std::string text;
    char buffer[4096];
    // Reading comes before waiting, because a program that fills the pipe would block and never
    // end. The end of input arrives only when no write end is open, which is why the parent closed
    // its own above.
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Beyond the limit the loop goes on reading and discards the data, so the program is not
        // held up. With 1048000 bytes kept and 4096 read, only 576 are added.
        if (text.size() < kMaximumOutput)
            text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                      kMaximumOutput - text.size()));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (waitForChild(pid, &status) < 0) return -errno;
    if (output) *output = std::move(text);
    return exitStatusOf(status);
}

int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder) {
    std::string path = findProgram(program);
    if (path.empty()) return ENOENT;

    // Everything the children use is made before fork: after it only calls that are safe in
    // the child of a threaded process.
    std::vector<char*> argv = argumentVector(program, arguments);
    const char* directory = folder.empty() ? nullptr : folder.c_str();
    const char* file = path.c_str();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;

    // The middle process exits right after the second fork, so the program is handed to another
    // parent and leaves no zombie here. Both children leave through _exit, which skips exit
    // handlers and the flushing of buffers copied from this process.
    pid_t middle = ::fork();
    if (middle < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (middle == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t child = ::fork();
        if (child < 0) {
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(1);
        }
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            int error = 0;
            if (directory && ::chdir(directory) != 0) error = errno;
            if (error == 0) {
                int null = ::open("/dev/null", O_RDONLY);
                // If descriptor 0 was closed, open may return 0 itself; it is then already in
                // place and must not be closed.
                if (null >= 0 && null != 0) {
                    ::dup2(null, 0);
                    ::close(null);
                }
                closeOtherFilesOnExec();
                ::execve(file, argv.data(), environ);
                error = errno;
            }
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(0);
    }

    ::close(report[1]);
    // Reaps the middle process, which does not wait for the program, so this is short.
    int status = 0;
    waitForChild(middle, &status);
    int error = 0;
    ssize_t n;
    // Blocks until the program's exec closes the last write end, giving 0 bytes, or until a child
    // has written its errno.
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) return error != 0 ? error : EIO;
    return 0;
}

} // namespace platform
