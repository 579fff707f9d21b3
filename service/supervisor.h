#pragma once

// The service's supervisor: reads the run files once, keeps one slot per file with its watcher,
// handles the control codes and stops the programs when the service stops. Everything runs on
// the event loop of the service process.

#include "foundation/core/service.h"
#include "service/submitter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ProcessSlot {
    std::string FileName;
    RunFile Values;
    std::unique_ptr<CSubmitterThread> Watcher;
};

class PellixSupervisor {
public:
    PellixSupervisor();
    ~PellixSupervisor();

    // Reads the run files of the folder, sorted by name. The folder must be root's and not
    // group- or other-writable, each file a regular file (not a link) with the same rules;
    // anything else is refused and logged.
    void LoadRunFiles(const std::string& folder);
    // LoadRunFiles of the service's folder, then starts every slot in order.
    void ServiceMain();

    void StartProcessSlot(int n);
    // Stops one slot; done runs once the program has ended (or was left running).
    void StopProcessSlot(int n, std::function<void()> done);
    // Stops every slot from the last to the first.
    void StopAll(std::function<void()> done);

    // The control codes: 1 stop, 2 pause, 3 continue, 4 interrogate, 5 shutdown, 128..255
    // restart a slot (255: all).
    void ServiceCtrlHandler(int code);
    // Runs once the service has stopped (after code 1 or 5).
    void SetOnStopped(std::function<void()> onStopped) { onStopped_ = std::move(onStopped); }

    int SlotCount() const { return static_cast<int>(slots_.size()); }
    ProcessSlot& Slot(int n) { return slots_[static_cast<std::size_t>(n)]; }

private:
    void stopFrom(int n, std::function<void()> done);
    void waitForEnd(int n, std::int64_t deadline, std::function<void()> done);

    std::vector<ProcessSlot> slots_;
    bool stopping_ = false;
    std::function<void()> onStopped_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
