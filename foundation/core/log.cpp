/*
 * Appends time-stamped entries to a debug log file and mirrors them into an optional live window.
 * Text enters through WriteDebugLine, goes to WriteLine of the process-wide log and ends in
 * writeEntry, which stamps it, appends it to the file and hands it to showInView. Nothing is
 * written until Enable(true) has succeeded on that log. The process-wide pointer and the entry
 * state change under one recursive mutex, so entries from several threads come out whole and in
 * order.
 */
#include "foundation/core/log.h"

#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kKeptLogBytes = 20000;
// The largest offset that still fits the six digits of an entry's first number.
constexpr std::uint32_t kBaseTickSpan = 999999;

// Orders every append and guards the process-wide log pointer. Recursive, because writing an
// entry may show it in a window whose code logs in turn.
std::recursive_mutex& logMutex() {
    // A function-local static is built on first use, so a CLog constructed during static
    // initialization can already lock it.
    static std::recursive_mutex m;
    return m;
}

CLog* processLog = nullptr; // guarded by logMutex()
std::atomic<bool> detailedLogging{false};
thread_local bool inWriteDebugLine = false;

std::uint32_t nowTick() {
    return static_cast<std::uint32_t>(platform::clock().ticks());
}

std::string shortDateToday() {
    return QLocale::system()
        .toString(platform::clock().localDateTime().date(), QLocale::ShortFormat)
        .toStdString();
}

std::string programFile() {
    char exe[PATH_MAX + 1];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", exe, PATH_MAX);
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

bool onUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object every thread counts as the UI thread, and showInView then
    // calls the window directly.
    return !app || QThread::currentThread() == app->thread();
}

void appendToFile(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    // write may take only part of the line, so the loop goes on from what is done; an interrupted
    // call is repeated, while another error drops the rest.
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

CLog::CLog() {
    std::lock_guard lock(logMutex());
    // A later CLog writes to the same path, but WriteDebugLine does not reach it while the first
    // one is registered.
    if (!processLog) {
        processLog = this;
        detailedLogging = false;
    }
    baseTick_ = nowTick();
    CTFile file;
    std::string folder = file.AppFolder() + "LOGS/";
    file.MakeFolder(folder);
    path_ = folder + "Debug.log";
}

CLog::~CLog() {
    try {
        std::lock_guard lock(logMutex());
        if (processLog == this) processLog = nullptr;
        // enabled_ must still be true here, because WriteVersionInfo checks it; it is cleared only
        // after the closing lines.
        if (enabled_) {
            WriteVersionInfo();
            writeEntry("\r\n******** END " + shortDateToday() + "*************\r\n\r\n\r\n");
        }
        enabled_ = false;
    } catch (...) {
    }
}

CLog* CLog::ProcessLog() {
    std::lock_guard lock(logMutex());
    return processLog;
}

void CLog::Enable(bool on) {
    try {
        std::lock_guard lock(logMutex());
        if (!on) {
            enabled_ = false;
            return;
        }
        if (enabled_ || path_.empty()) return;
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) {
            // Opening for writing is a probe: if it fails, the log stays off and the file is left
            // untrimmed.
            int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            ::close(fd);
            if (st.st_size > kKeptLogBytes) CTFile::KeepTail(path_, kKeptLogBytes);
        } else {
            int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) return;
            ::close(fd);
        }
        enabled_ = true;
        writeEntry("\r\n\r\n\r\n****** START " + shortDateToday() + "******\r\n\r\n");
    } catch (...) {
    }
}

void CLog::WriteLine(const std::string& text) {
    try {
        std::lock_guard lock(logMutex());
        if (!enabled_) return;
        // The marker replaces the whole entry: other text in the same line is not written.
        if (text.find("<VINFO>") != std::string::npos) {
            WriteVersionInfo();
            return;
        }
        writeEntry(text);
    } catch (...) {
    }
}

void CLog::WriteVersionInfo() {
    std::lock_guard lock(logMutex());
    if (!enabled_) return;
    writeEntry("Application Version " + CFileInfo("thisapp").VersionText() + " " + __DATE__ + " " +
               programFile());
    writeEntry("WinVer " + OsVersionName());
}

void CLog::writeEntry(const std::string& text) {
    std::uint32_t now = nowTick();
    // Unsigned subtraction stays right when the tick wraps. With base 5000, previous 1004000 and
    // now 1005500, the offset 1000500 exceeds the span, so the base moves to now and the entry
    // starts "000000:001500 ".
    if (now - baseTick_ > kBaseTickSpan) baseTick_ = now;
    std::uint32_t delta = hasPrevious_ ? now - previousTick_ : 0;
    previousTick_ = now;
    hasPrevious_ = true;
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%06u:%06u ", now - baseTick_, delta);
    std::string entry = numbers + text;
    appendToFile(path_, entry + "\r\n");
    showInView(entry);
}

void CLog::showInView(const std::string& entry) {
    if (!view_) return;
    if (onUiThread()) {
        if (view_->IsWindow() && view_->Visible()) view_->AddLine(entry);
        return;
    }
    // The posted task holds a weak pointer and its own copy of the entry, so it does not keep a
    // dropped window alive.
    std::weak_ptr<DebugView> weak = view_;
    platform::clock().post([weak, entry] {
        if (auto view = weak.lock())
            if (view->IsWindow() && view->Visible()) view->AddLine(entry);
    });
}

void CLog::ToggleView() {
    std::shared_ptr<DebugView> view;
    {
        std::lock_guard lock(logMutex());
        view = view_;
        // The pointer is taken out under the lock, but Close runs after this block has released
        // it.
        view_.reset();
    }
    if (view && view->IsWindow())
        view->Close();
    else
        ShowView();
}

void CLog::ShowView() {
    std::shared_ptr<DebugView> view;
    try {
        view = MakeDebugView();
    } catch (...) {
        std::lock_guard lock(logMutex());
        // If making the window throws, this log also stops being the target of WriteDebugLine.
        if (processLog == this) processLog = nullptr;
        detailedLogging = false;
        return;
    }
    if (!view) return; // no window library in this program
    {
        std::lock_guard lock(logMutex());
        view_ = view;
    }
    // The log so far goes into the window only; writing it again would double the file.
    CTFile file;
    view->SetText(file.ReadTextFile(path_));
    // Comes after SetText, so that the version lines follow the older text in the window; they go
    // to the file too.
    WriteVersionInfo();
    std::lock_guard lock(logMutex());
    if (processLog == this) detailedLogging = true;
}

bool CLog::ViewVisible() {
    std::lock_guard lock(logMutex());
    if (view_ && view_->IsWindow() && view_->Visible()) return true;
    // Asking has a side effect: a closed or hidden window is let go and gets no further entries.
    view_.reset();
    return false;
}

// ---------------------------------------------------------------------------------------------

std::string WriteDebugLine(const std::string& text) {
    if (inWriteDebugLine) return text;
    inWriteDebugLine = true;
    try {
        // Held across WriteLine, so the log cannot be destroyed meanwhile: its destructor needs
        // the same mutex to clear the pointer.
        std::lock_guard lock(logMutex());
        if (processLog) processLog->WriteLine(text);
    } catch (...) {
    }
    inWriteDebugLine = false;
    return text;
}

std::string WriteDebugLineAndMark(const std::string& text) {
    WriteDebugLine(text);
    return "";
}

std::string AddCallNote(int /*noteNumber*/, const std::string& text) {
    return WriteDebugLine(text);
}

bool DetailedLogging() {
    return detailedLogging;
}

void SetDetailedLogging(bool on) {
    detailedLogging = on;
}

std::string OsVersionName() {
    return "";
}
