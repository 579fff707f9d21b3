/*
 * Starts gnome-keyring-daemon as a direct child, unlocks it through a pipe and polls the bus until
 * its name appears. The daemon finds the bus and its data folder through the inherited environment
 * while the poll goes through bus_, so bus_ must be the session bus made last. Ending is by
 * SIGTERM, then by SIGKILL after about 3 s.
 */
#include "tests/support/secretservice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

SecretServicePeer::SecretServicePeer(PrivateBus& bus) : bus_(bus) {
    // Its control socket goes below a short runtime folder of its own.
    runtime_.emplace(QDir::tempPath() + "/dvkeyring-XXXXXX");
    if (!runtime_->isValid()) {
        error_ = "cannot make the runtime folder";
        return;
    }
    int input[2];
    // With close on exec the daemon does not inherit the write end; if it held that, its input
    // would never end.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const std::string runtime = runtime_->path().toStdString();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(input[0], STDIN_FILENO);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // --unlock takes the password from standard input; --foreground keeps the daemon as the
        // forked process, so pid_ stays right.
        const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--components=secrets",
                              "--unlock", nullptr};
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(input[0]);
    pid_ = child;
    // The login collection's password on its input; the end of the input ends it.
    const char password[] = "test";
    // sizeof counts the closing zero byte, so 5 - 1 = 4 bytes go out.
    if (::write(input[1], password, sizeof password - 1) < 0) error_ = "cannot unlock";
    ::close(input[1]);
    QDBusConnection connection = bus_.connect();
    // A few seconds of real time for the daemon to take its name.
    for (int i = 0; i < 500; ++i) {
        if (connection.interface()->isServiceRegistered("org.freedesktop.secrets")) return;
        int status = 0;
        // This wait also reaps the child, after which its pid may be used again; -1 keeps stop()
        // from signalling a stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "gnome-keyring-daemon ended at once";
            return;
        }
        ::usleep(10000);
    }
    error_ = "gnome-keyring-daemon did not take its name";
    stop();
}

SecretServicePeer::~SecretServicePeer() { stop(); }

void SecretServicePeer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            return;
        }
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
