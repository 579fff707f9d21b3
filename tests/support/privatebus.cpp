/*
 * Runs a dbus-daemon as a direct child and points this process and its later children at it
 * through the environment. The constructor writes a config, forks and reads the address from the
 * daemon's standard output; only then does it save and replace the address variable. The
 * destructor puts the variable back, so overlapping buses of one kind must go in the reverse order
 * of their making.
 */
#include "tests/support/privatebus.h"

#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An empty XDG_DATA_HOME counts as unset, as the XDG rules have it.
std::string defaultServiceDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/dbus-1/services";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.local/share/dbus-1/services";
}

// Covers element text, which is where the paths go. It takes one pass, so the ampersand of a
// replacement is not escaped again.
std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reads the first line the daemon prints (its address), waiting at most timeoutMs of real time.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    // The pipe may hand over the address in pieces, so bytes are gathered until a newline shows
    // up.
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        char buf[256];
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        line.append(buf, static_cast<size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

} // namespace

PrivateBus::PrivateBus(Kind kind, std::string serviceDir)
    : kind_(kind), serviceDir_(serviceDir.empty() ? defaultServiceDir() : std::move(serviceDir)) {
    QDir().mkpath(QString::fromStdString(serviceDir_));
    // Socket paths are short (108 bytes): the folder comes from the temporary root, not the test's.
    dir_.emplace(QDir::tempPath() + "/dvbus-XXXXXX");
    if (!dir_->isValid()) {
        error_ = "cannot make the bus folder";
        return;
    }
    const std::string dir = dir_->path().toStdString();
    const std::string config = dir + "/bus.conf";
    {
        std::ofstream out(config, std::ios::trunc);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>"
            << (kind_ == Kind::Session ? "session" : "system")
            << "</type>\n"
               "  <listen>unix:path="
            << xmlEscaped(dir)
            << "/bus</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <servicedir>"
            << xmlEscaped(serviceDir_)
            << "</servicedir>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow user=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        if (!out) {
            error_ = "cannot write " + config;
            return;
        }
    }

    int fds[2];
    // Both ends close on exec; dup2 below gives the child a copy without that flag, so the daemon
    // keeps just its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const std::string configArg = "--config-file=" + config;
    // With --nofork the daemon stays the forked process itself, so pid_ is the one to signal and
    // to wait for.
    const char* argv[] = {"dbus-daemon", "--nofork", "--print-address", configArg.c_str(), nullptr};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (child == 0) {
        // The daemon goes with the test even when the test dies.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl; one that died before it
        // shows as a changed parent pid.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        ::execvp("dbus-daemon", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = child;
    // The parent's write end is closed by now, so a failed exec gives end of file at once, not
    // after 20 s.
    address_ = readLine(fds[0], 20000);
    ::close(fds[0]);
    if (address_.empty()) {
        error_ = "dbus-daemon printed no address";
        stop();
        return;
    }
    const char* var = addressVariable();
    if (const char* old = std::getenv(var)) savedAddress_ = old;
    ::setenv(var, address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    stop();
    // A non-empty address means the constructor got as far as changing the variable. Without a
    // saved value it was unset before and is unset again.
    if (!address_.empty()) {
        if (savedAddress_)
            ::setenv(addressVariable(), savedAddress_->c_str(), 1);
        else
            ::unsetenv(addressVariable());
    }
}

const char* PrivateBus::addressVariable() const {
    return kind_ == Kind::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
}

const char* PrivateBus::busSwitch() const {
    return kind_ == Kind::Session ? "--session" : "--system";
}

QDBusConnection PrivateBus::connect() {
    static int serial = 0;
    // Qt keeps connections by name for the whole process and hands back the existing one for a
    // known name. The static counter is shared by all buses, so names do not repeat.
    const QString name = QStringLiteral("privatebus-%1-%2").arg(::getpid()).arg(++serial);
    connections_.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
}

void PrivateBus::stop() {
    for (const QString& name : connections_)
        QDBusConnection::disconnectFromBus(name);
    connections_.clear();
    // Makes a second call harmless: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A few seconds of real time for the daemon to end, then it is killed.
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no child left to wait for. 300 rounds of 10 ms give the daemon
        // about 3 s.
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

// XDG_DATA_HOME must be set before the bus is made, because the bus derives its activation folder
// from it.
void BusTest::SetUp() {
    DovrinTest::SetUp();
    xdg_.emplace();
    ASSERT_TRUE(xdg_->isValid());
    setEnv("XDG_DATA_HOME", xdgDataHome());
    bus_.emplace(PrivateBus::Kind::Session);
    ASSERT_TRUE(bus_->running()) << bus_->error();
}

// The buses go first and restore their address variables, then DovrinTest puts back the rest of
// the environment. The data folder goes last, after the daemons that use it.
void BusTest::TearDown() {
    systemBus_.reset();
    bus_.reset();
    DovrinTest::TearDown();
    xdg_.reset();
}

PrivateBus& BusTest::systemBus() {
    if (!systemBus_)
        systemBus_.emplace(PrivateBus::Kind::System, xdgDataHome() + "/dbus-1/system-services");
    return *systemBus_;
}
