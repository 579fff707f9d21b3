/*
 * Starts one configured program under a given account, watches it and starts it again after an
 * exit that is not normal. No step blocks on the program: each does its part and has the platform
 * clock call the next. The way leads from Resume() through the first pause and the first start to
 * watch(), with retry() and restart() for failures. Setting stopping_ ends the chain at the next
 * step that tests it. The program is followed through its pidfd, and ReapIfEnded() alone collects
 * its exit code.
 */
#include "service/submitter.h"

#include "platform/clock.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kServiceStartMarker = "<s>";

// Fills in the first "%s" and leaves the rest alone, so percent signs in a command line come
// through unchanged.
std::string format(const char* pattern, const std::string& a) {
    std::string text(pattern);
    auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, a);
    return text;
}

} // namespace

CSubmitterThread::CSubmitterThread(SubmitterConfig config) : config_(std::move(config)) {}

// Clearing alive_ first makes a step that the clock still holds return without touching this
// object. The program itself gets no signal here; its descriptor is merely closed. A session bus
// that is ended is also waited for, so no zombie stays behind.
CSubmitterThread::~CSubmitterThread() {
    *alive_ = false;
    if (timer_) platform::clock().cancel(timer_);
    closeProgram();
    // A program left running on purpose keeps its bus.
    if (bus_.Pid > 0 && config_.StayAlive) {
        ::kill(bus_.Pid, SIGTERM);
        ::waitpid(bus_.Pid, nullptr, 0);
    }
    if (bus_.PidFd >= 0) ::close(bus_.PidFd);
}

void CSubmitterThread::send(const std::string& text) {
    if (config_.Message) config_.Message(config_.SlotNumber, text);
}

// The callback tests alive before it uses any member, as the object may be gone by then. timer_ is
// cleared ahead of the step, because the step may schedule the next one and its id must not be
// overwritten. There is room for one id, so one step is pending at a time.
void CSubmitterThread::schedule(std::int64_t ms, void (CSubmitterThread::*step)()) {
    std::weak_ptr<bool> alive = alive_;
    timer_ = platform::clock().schedule(ms, [this, alive, step] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        timer_ = 0;
        (this->*step)();
    });
}

void CSubmitterThread::Resume() {
    state_ = State::Waiting;
    startCount_ = 0;
    schedule(1000, &CSubmitterThread::afterFirstPause);
}

void CSubmitterThread::afterFirstPause() {
    if (stopping_) return end("Exiting");
    // Kept between 0 and 100,000 ms: 250,000 becomes 100,000 and -5 becomes 0. A pause above 5,000
    // drops to 2,000 when a user is logged on, so 30,000 is reported as 30 sec. but lasts 2
    // seconds.
    std::int64_t pause = config_.PauseStart > 100000 ? 100000 : config_.PauseStart;
    if (pause < 0) pause = 0;
    if (pause != 0) {
        CSystemUserUtility utility;
        CUserInfoItem item;
        if (pause > 5000 && utility.GetLoggedOnUser(item) == 1) {
            send(item.UserName + " is currently logged on so not waiting " +
                 std::to_string(pause / 1000) + " sec. to run application");
            pause = 2000;
        }
        send("Waiting " + std::to_string(pause) + "ms until starting process");
    }
    schedule(pause, &CSubmitterThread::firstStart);
}

void CSubmitterThread::firstStart() {
    if (stopping_) return end("Exiting");
    state_ = State::Starting;
    bool started = startProgram();
    // A program that is not monitored gets this one start; if it fails, retry() is not called.
    if (!config_.StayAlive) {
        send("Don't need to monitor this program so exiting");
        // Still reaped quietly, so no zombie is left; never restarted nor stopped.
        state_ = State::Ended;
        if (started) schedule(1000, &CSubmitterThread::watch);
        return;
    }
    if (started) {
        state_ = State::Watching;
        schedule(1000, &CSubmitterThread::watch);
    } else {
        retry();
    }
}

// Counts failed starts in a row. With kRetries at 3, say, the first three failures each lead to
// another try and the fourth gives up.
void CSubmitterThread::retry() {
    ++attempts_;
    if (attempts_ <= kRetries) {
        send("Failed to start program " + std::to_string(attempts_) +
             " times waiting 10 seconds and will try again.");
        schedule(kRetryPause, &CSubmitterThread::restart);
        return;
    }
    // Never falls back to the service's own account: the user learns of it instead.
    std::string text = "Dovrin service failed to run \"" + config_.CommandLine + "\" " +
                       std::to_string(attempts_) +
                       " times and is giving up. For now Run Dovrin directly from your desktop.";
    send(text);
    CSystemUserUtility utility;
    ServiceAccount account;
    if (utility.LookUpAccount(config_.UserName, account))
        CSystemUserUtility::AppendServiceSay(account, text);
    end("Exiting");
}

// A program that has never run goes through retry() and its limit. Once it has run, a start that
// fails is tried again after the pause without counting as an attempt.
void CSubmitterThread::restart() {
    if (stopping_) return end("Exiting");
    state_ = State::Starting;
    if (startProgram()) {
        // A start that worked clears the row of failures.
        attempts_ = 0;
        state_ = State::Watching;
        schedule(1000, &CSubmitterThread::watch);
    } else if (startCount_ == 0) {
        retry();
    } else {
        send("NOT Normal Exit: \"" + std::to_string(exitCode_) + "\"");
        schedule(kRetryPause, &CSubmitterThread::restart);
    }
}

// Asks without waiting whether the program has ended. The answer is kept in reaped_, because an
// exit code can be collected once only. An end by signal becomes 128 plus its number, so 9 gives
// 137.
bool CSubmitterThread::ReapIfEnded() {
    if (reaped_) return true;
    siginfo_t info{};
    int rc = ::waitid(P_PIDFD, static_cast<id_t>(pidFd_), &info, WEXITED | WNOHANG);
    if (rc != 0) {
        // An interrupted call says nothing about the program, so it counts as running and the next
        // check asks again.
        if (errno == EINTR) return false;
        reaped_ = true; // not our child any more
        return true;
    }
    // With WNOHANG a program still running also returns 0; the zero left in si_pid tells the two
    // apart.
    if (info.si_pid == 0) return false;
    reaped_ = true;
    exitedNormally_ = info.si_code == CLD_EXITED;
    exitCode_ = exitedNormally_ ? info.si_status : 128 + info.si_status;
    closeProgram();
    return true;
}

bool CSubmitterThread::ProgramRunning() {
    return !ReapIfEnded();
}

// The pidfd stands for this very process, whereas its number could have passed to another one. The
// result is false if the program has ended.
bool CSubmitterThread::SendSignal(int signalNumber) {
    if (ReapIfEnded()) return false;
    return ::syscall(SYS_pidfd_send_signal, pidFd_, signalNumber, nullptr, 0) == 0;
}

void CSubmitterThread::closeProgram() {
    if (pidFd_ >= 0) ::close(pidFd_);
    pidFd_ = -1;
}

void CSubmitterThread::watch() {
    if (!ReapIfEnded()) {
        schedule(1000, &CSubmitterThread::watch);
        return;
    }
    // The order of these tests matters: a program not monitored ends silently, a stop comes before
    // any restart, and a listed exit code comes before the limit.
    if (!config_.StayAlive) return; // started once, reaped, done
    if (stopping_) return end("Exiting");
    if (exitedNormally_ && IsNormalExit(config_.NormalExitList, exitCode_))
        return end("Normal Exit: \"" + std::to_string(exitCode_) + "\"");
    // Counts starts that worked, the first included, so the program runs at most kStartLimit
    // times.
    if (startCount_ >= kStartLimit)
        return end("Too many non normal exits quitting: \"" + std::to_string(exitCode_) + "\"");
    send("NOT Normal Exit: \"" + std::to_string(exitCode_) + "\"");
    schedule(kRetryPause, &CSubmitterThread::restart);
}

// Returns true with a fresh pidfd to watch. On failure the reason has been sent already, and the
// caller decides whether to try again.
bool CSubmitterThread::startProgram() {
    if (stopping_) return false;
    CSystemUserUtility utility;
    ServiceAccount account;
    bool system = CSystemUserUtility::IsSystemAccount(config_.UserName);
    std::vector<std::string> argv = config_.Arguments;
    argv.push_back(kServiceStartMarker);
    if (!utility.LookUpAccount(config_.UserName, account)) {
        send("Failed to create process " + config_.CommandLine + " reason: " + utility.ErrorText());
        return false;
    }
    auto env = CSystemUserUtility::ProgramEnvironment(account, system, busAddress_);
    // Done once for the slot: a restart finds bus_.Pid set and gets the address through
    // busAddress_. Without a bus the program is still started.
    if (!env.count("DBUS_SESSION_BUS_ADDRESS") && bus_.Pid <= 0) {
        // Its D-Bus peers need a session bus: one for the slot, as the account.
        if (utility.StartSessionBus(account, env, bus_, busAddress_))
            env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
        else
            send("No session bus: " + utility.ErrorText());
    }
    send(format("About to create process %s", config_.CommandLine) + " as \"" + account.Name +
         "\"");
    StartedProgram started;
    if (!utility.StartAs(account, argv, env, started)) {
        send("Failed to create process " + config_.CommandLine + " reason: " + utility.ErrorText());
        return false;
    }
    // The descriptor of the previous run is closed before its place is taken, or it would leak.
    // Clearing reaped_ makes ReapIfEnded() look at the new process.
    closeProgram();
    pid_ = started.Pid;
    pidFd_ = started.PidFd;
    reaped_ = false;
    ++startCount_;
    send("Process created OK: " + config_.CommandLine);
    return true;
}

void CSubmitterThread::end(const std::string& text) {
    send(text);
    state_ = State::Ended;
    if (onEnded_) {
        // Called through a copy, so the callback may replace onEnded_ or destroy this object. For
        // that reason nothing here touches a member afterwards, and callers return straight away.
        auto fn = onEnded_;
        fn();
    }
}

// Skips leading blanks and control characters, then reads up to the separator and steps over it.
// With a comma, "0, 5" gives "0" and "5", while ",5" gives an empty token first. Characters beyond
// the limit are dropped but still passed over, so the next call starts at the next field.
bool CSubmitterThread::NextToken(const std::string& text, std::size_t& pos, std::string& token,
                                 std::size_t limit, char separator) {
    while (pos < text.size() && static_cast<signed char>(text[pos]) <= 32)
        ++pos;
    if (pos >= text.size()) return false;
    token.clear();
    while (pos < text.size() && text[pos] != separator) {
        if (token.size() < limit) token += text[pos];
        ++pos;
    }
    if (pos < text.size()) ++pos; // the separator
    return true;
}

// Reads an optional sign and digits and stops at anything else, so "+7" is 7 and "-1x" is -1; a
// token without digits counts as 0. An empty list matches nothing, and even exit code 0 then leads
// to a restart.
bool CSubmitterThread::IsNormalExit(const std::string& list, int code) {
    std::size_t pos = 0;
    std::string token;
    while (NextToken(list, pos, token)) {
        std::size_t i = 0;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        long long value = 0;
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
            value = value * 10 + (token[i] - '0');
        if (negative) value = -value;
        if (value == code) return true;
    }
    return false;
}
