#pragma once

// The debug log of a process: "LOGS/Debug.log" in the data folder, one entry
// "%06d:%06d <text>" per line (ms since the log's base tick, ms since the previous line),
// written only while switched on. The first CLog made is the process-wide log that
// WriteDebugLine writes to from any thread.

#include <cstdint>
#include <memory>
#include <string>

class DebugView;

class CLog {
public:
    CLog();
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // The process-wide log, or none.
    static CLog* ProcessLog();

    void Enable(bool on);
    bool Enabled() const { return enabled_; }
    void WriteLine(const std::string& text);
    void WriteVersionInfo();

    // The live window.
    void ToggleView();
    void ShowView();
    bool ViewVisible();

    const std::string& LogFileName() const { return path_; }

private:
    void writeEntry(const std::string& text);
    void showInView(const std::string& entry);

    bool enabled_ = false;
    std::uint32_t previousTick_ = 0;
    bool hasPrevious_ = false;
    std::uint32_t baseTick_ = 0;
    std::string path_;
    std::shared_ptr<DebugView> view_;
};

// Writes one line to the process-wide log and returns the text. A line written while the same
// thread is already inside WriteDebugLine is dropped.
std::string WriteDebugLine(const std::string& text);
// As WriteDebugLine; returns "".
std::string WriteDebugLineAndMark(const std::string& text);
// Writes the text to the debug log and returns it; the note number is not used.
std::string AddCallNote(int noteNumber, const std::string& text);

// Set once the live log window of the process-wide log was opened; other parts then write their
// detailed lines.
bool DetailedLogging();
void SetDetailedLogging(bool on);

// The name of the operating system's version for the version lines; "" on this system.
std::string OsVersionName();
