#pragma once

// The watcher of one process slot: waits the start pause, starts the slot's program as its
// account, and restarts it after every end that is not listed as normal. It runs on the
// supervisor's event loop; every pause is a timer of the platform clock.

#include "service/systemuser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SubmitterConfig {
    int SlotNumber = 0;
    bool StayAlive = false;
    std::string CommandLine;
    std::vector<std::string> Arguments; // the program (absolute) and its arguments
    std::string UserName;
    std::string NormalExitList = "2";
    std::int64_t PauseStart = 1000;
    // Gets every message of the watcher ("Msg from process %d: %s" in the log).
    std::function<void(int slot, const std::string& text)> Message;
};

class CSubmitterThread {
public:
    enum class State { Idle, Waiting, Starting, Watching, Ended };

    static constexpr int kRetries = 5;
    static constexpr std::int64_t kRetryPause = 10000;
    static constexpr int kStartLimit = 10000;

    explicit CSubmitterThread(SubmitterConfig config);
    // Cancels the pending pauses; a running program is left alone.
    ~CSubmitterThread();
    CSubmitterThread(const CSubmitterThread&) = delete;
    CSubmitterThread& operator=(const CSubmitterThread&) = delete;

    // Begins: 1000 ms, then the start pause, then the start.
    void Resume();

    // The stop path: from now on nothing is started and an end is not restarted.
    void MarkStopping() { stopping_ = true; }
    bool Stopping() const { return stopping_; }
    // True while the started program has not been reaped.
    bool ProgramRunning();
    // Sends a signal to the program unless it has been reaped; false when nothing was sent.
    bool SendSignal(int signalNumber);
    // Reaps the program when it has ended; true when it is gone.
    bool ReapIfEnded();

    State CurrentState() const { return state_; }
    int StartCount() const { return startCount_; }
    pid_t ProgramPid() const { return pid_; }
    // Called once when the watcher ends on its own (not after the stop path's end).
    void SetOnEnded(std::function<void()> onEnded) { onEnded_ = std::move(onEnded); }

    // Whether the code is in the comma-separated list (each token read from its leading
    // digits after an optional sign, 0 when none, at most 12 characters of it).
    static bool IsNormalExit(const std::string& list, int code);
    // The next token of text from pos, or false at the end.
    static bool NextToken(const std::string& text, std::size_t& pos, std::string& token,
                          std::size_t limit = 12, char separator = ',');

private:
    void send(const std::string& text);
    void afterFirstPause();
    void firstStart();
    void retry();
    void watch();
    void restart();
    bool startProgram();
    void end(const std::string& text);
    void schedule(std::int64_t ms, void (CSubmitterThread::*step)());
    void closeProgram();

    SubmitterConfig config_;
    State state_ = State::Idle;
    bool stopping_ = false;
    int startCount_ = 0;
    int attempts_ = 0;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool reaped_ = true;
    int exitCode_ = 0;
    bool exitedNormally_ = false; // ended with an exit code (not by a signal)
    std::uint64_t timer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> onEnded_;
    StartedProgram bus_; // the slot's own session bus of a headless start without one
    std::string busAddress_;
};
