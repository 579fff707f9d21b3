/*
 * Turns each accepted run file into a numbered slot and drives that slot's watcher through start,
 * stop and restart. Loading fills the slot list, starting hands the slot's values to a new
 * watcher, and stopping runs through callbacks: waitForEnd comes back by timer until the program
 * is reaped or its deadline passes, then calls the done it was given. Stopping all slots and
 * restarting are built on that callback, so they can go on after the calling method has returned.
 * The slots must not be reloaded while such a stop is pending, because it refers to its slot by
 * number.
 */
#include "service/supervisor.h"

#include "platform/clock.h"
#include "platform/servicemanager.h"
#include "platform/text.h"
#include "service/servicelog.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Longest wait in milliseconds between two looks at a program that was asked to end.
constexpr std::int64_t kEndPoll = 50;

// Accepts root as the only owner and no write permission for group or others: mode 0644 passes,
// 0664 does not. It is applied to the folder and to the files, since whoever can write either one
// decides what gets started.
bool safeOwner(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// At least one character must stand before the ending, so "a.run" passes and a bare ".run" does
// not. Case is ignored.
bool endsWithRun(const std::string& name) {
    if (name.size() < 5) return false;
    return platform::text::asciiLower(name.substr(name.size() - 4)) == ".run";
}

// Reads one run file through a descriptor that cannot follow a link; the error text when it
// is refused.
bool readRunFile(int folderFd, const std::string& name, RunFile& values, std::string& error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO named like a run file; the type check below
    // then refuses it.
    int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The checks ask the open descriptor, not the name, so they hold for the very file that is
    // read even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    if (!safeOwner(st)) {
        ::close(fd);
        error = "not root's or writable by others";
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return values.Parse(text, &error);
}

} // namespace

PellixSupervisor::PellixSupervisor() = default;

PellixSupervisor::~PellixSupervisor() {
    *alive_ = false;
}

void PellixSupervisor::LoadRunFiles(const std::string& folder) {
    // Destroys the old slots together with their watchers; numbering starts again at 0.
    slots_.clear();
    service::WriteServiceLog("Looking for .runs in " + folder);
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (folderFd < 0 || ::fstat(folderFd, &st) != 0 || !safeOwner(st)) {
        service::WriteServiceLog("Refused the run-file folder " + folder + ": " +
                                 (folderFd < 0 ? std::string(std::strerror(errno))
                                               : std::string("not root's or writable by others")));
        if (folderFd >= 0) ::close(folderFd);
        service::WriteServiceLog("found 0 .runs");
        return;
    }
    std::vector<std::string> names;
    // closedir also closes the descriptor behind the stream, so it gets a duplicate; folderFd is
    // still needed to open the files.
    if (DIR* dir = ::fdopendir(::dup(folderFd))) {
        while (struct dirent* entry = ::readdir(dir))
            if (endsWithRun(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    // readdir promises no order, and this one is by characters: "10.run" comes before "2.run" and
    // gets the lower slot number.
    std::sort(names.begin(), names.end());
    service::WriteServiceLog("found " + std::to_string(names.size()) + " .runs");
    for (const auto& name : names) {
        ProcessSlot slot;
        slot.FileName = name;
        std::string error;
        if (!readRunFile(folderFd, name, slot.Values, error)) {
            service::WriteServiceLog("Refused run file " + folder + name + ": " + error);
            continue;
        }
        auto args = slot.Values.Arguments();
        if (args.empty() || args.front().empty() || args.front().front() != '/') {
            service::WriteServiceLog("Refused run file " + folder + name +
                                     ": the program is not an absolute path");
            continue;
        }
        // The number is the place in the list, so a refused file takes none: if the second of
        // three files is refused, the third becomes process 1.
        service::WriteServiceLog("Process " + std::to_string(slots_.size()) + " = " +
                                 slot.Values.CommandLine);
        slots_.push_back(std::move(slot));
    }
    ::close(folderFd);
}

void PellixSupervisor::ServiceMain() {
    service::WriteServiceLog("Service Started");
    LoadRunFiles(platform::serviceRunFolder());
    service::WriteServiceLog("About to run " + std::to_string(slots_.size()) + " processes");
    for (int n = 0; n < SlotCount(); ++n) {
        service::WriteServiceLog("Process " + std::to_string(n));
        StartProcessSlot(n);
    }
    service::WriteServiceLog("Done starting processes");
}

void PellixSupervisor::StartProcessSlot(int n) {
    if (n < 0 || n >= SlotCount()) return;
    ProcessSlot& slot = Slot(n);
    SubmitterConfig config;
    config.SlotNumber = n;
    config.StayAlive = slot.Values.StaysAlive();
    config.CommandLine = slot.Values.CommandLine;
    config.Arguments = slot.Values.Arguments();
    config.UserName = slot.Values.UserName;
    config.NormalExitList = slot.Values.NormalExit;
    config.PauseStart = slot.Values.PauseStartMs();
    config.Message = [](int number, const std::string& text) {
        service::WriteServiceLog("Msg from process " + std::to_string(number) + ": " + text);
    };
    // A watcher's stop mark cannot be taken back, so every start makes a new watcher. The
    // assignment also destroys one the slot still holds.
    slot.Watcher = std::make_unique<CSubmitterThread>(std::move(config));
    slot.Watcher->Resume();
}

void PellixSupervisor::StopProcessSlot(int n, std::function<void()> done) {
    // done has to run here too, because stopFrom relies on it to go on to the next lower slot.
    if (n < 0 || n >= SlotCount() || !Slot(n).Watcher) {
        if (done) done();
        return;
    }
    ProcessSlot& slot = Slot(n);
    CSubmitterThread& watcher = *slot.Watcher;
    if (watcher.Stopping() && slot.Values.StaysAlive()) {
        service::WriteServiceLog("Slot " + std::to_string(n) + " is being stopped already");
        return;
    }
    // Marked before any signal goes out; otherwise the watcher could take the end as one to
    // restart.
    watcher.MarkStopping();
    if (!slot.Values.StaysAlive()) {
        service::WriteServiceLog("Not terminating process " + slot.Values.CommandLine);
        // The program goes on; the watcher object stays so it keeps reaping it.
        if (done) done();
        return;
    }
    std::int64_t pause = slot.Values.PauseEndMs();
    service::WriteServiceLog("Setting up to terminate " + slot.Values.CommandLine +
                             " pause=" + std::to_string(pause));
    if (pause > 0 && watcher.SendSignal(SIGTERM)) {
        service::WriteServiceLog("Posting quit");
        waitForEnd(n, platform::clock().ticks() + pause, std::move(done));
        return;
    }
    // The deadline is already reached, so waitForEnd either reaps the program at once or goes
    // straight to SIGKILL.
    waitForEnd(n, platform::clock().ticks(), std::move(done));
}

void PellixSupervisor::waitForEnd(int n, std::int64_t deadline, std::function<void()> done) {
    if (!Slot(n).Watcher) {
        if (done) done();
        return;
    }
    CSubmitterThread& watcher = *Slot(n).Watcher;
    if (watcher.ReapIfEnded()) {
        service::WriteServiceLog("Terminated process OK");
    } else if (platform::clock().ticks() < deadline) {
        // The timer can fire after the supervisor is destroyed, so the callback checks this flag
        // before it touches any member.
        std::weak_ptr<bool> alive = alive_;
        // The last wait is cut to the time left: a pause of 120 ms gives waits of 50, 50 and 20.
        std::int64_t wait = std::min(kEndPoll, deadline - platform::clock().ticks());
        platform::clock().schedule(wait, [this, alive, n, deadline, done] {
            if (auto lock = alive.lock(); lock && *lock) waitForEnd(n, deadline, done);
        });
        return;
    } else {
        service::WriteServiceLog("About to terminate");
        if (watcher.SendSignal(SIGKILL)) {
            // SIGKILL cannot be refused; the reap follows at once.
            while (!watcher.ReapIfEnded())
                ::usleep(1000);
            service::WriteServiceLog("Terminated process OK");
        } else {
            service::WriteServiceLog("Failed to terminated process might already be terminated");
        }
    }
    // Emptied before done runs, because done may be StartProcessSlot, which puts a new watcher
    // here.
    Slot(n).Watcher.reset();
    service::WriteServiceLog("Thread " + std::to_string(n) + " done");
    if (done) done();
}

void PellixSupervisor::stopFrom(int n, std::function<void()> done) {
    if (n < 0) {
        if (done) done();
        return;
    }
    // The next lower slot is not touched until this one has finished, so the end pauses of the
    // slots add up.
    StopProcessSlot(n, [this, n, done] { stopFrom(n - 1, done); });
}

void PellixSupervisor::StopAll(std::function<void()> done) {
    stopFrom(SlotCount() - 1, std::move(done));
}

void PellixSupervisor::ServiceCtrlHandler(int code) {
    switch (code) {
    case 1:
    case 5:
        // A repeated stop or shutdown is dropped, so the slots are not stopped twice and
        // onStopped_ is not called again.
        if (stopping_) return;
        stopping_ = true;
        service::WriteServiceLog(code == 1 ? "Stopping" : "SERVICE_CONTROL_SHUTDOWN");
        StopAll([this] {
            service::WriteServiceLog("Service stopped");
            if (onStopped_) onStopped_();
        });
        return;
    case 2:
        service::WriteServiceLog("SERVICE_CONTROL_PAUSE");
        return;
    case 3:
        service::WriteServiceLog("continue");
        return;
    case 4:
        service::WriteServiceLog("interrogate");
        return;
    default:
        break;
    }
    service::WriteServiceLog("default");
    if (code < 128 || code > 255) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
        service::WriteServiceLog(std::string("Unrecognized opcode ") + hex);
        return;
    }
    if (stopping_) return;
    // Code 130 means slot 2. With 3 slots, codes 131 to 254 match nothing, and 255 gives 127,
    // which restarts all.
    int n = code - 128;
    if (n < SlotCount()) {
        StopProcessSlot(n, [this, n] { StartProcessSlot(n); });
    } else if (n == 127) {
        // The starts are in the callback, so the first slot starts again only after the stop chain
        // has passed slot 0.
        StopAll([this] {
            for (int i = 0; i < SlotCount(); ++i)
                StartProcessSlot(i);
        });
    }
}
