#pragma once

// The network layer of the LAN notification: the back ends (the host enumerator and the
// LAN-message sender), CNetClass over them for one worker, and the worker CNetThread.

#include "notify/netenums.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One entry an enumerator finds, with the entries it contains. Display types: 1 domain,
// 2 server, 3 share, 6 network, 7 root; others are unknown.
struct NetEntry {
    int DisplayType = 0;
    std::string Name;
    std::string Address; // a host's address, "" to look the name up
    std::uint16_t Port = 0; // a host's advertised port, 0 for the default
    std::vector<NetEntry> Children;
};

class NetEnumerator {
public:
    virtual ~NetEnumerator() = default;
    // The entries at the top of the network; stops early when cancel is set.
    virtual std::vector<NetEntry> Browse(const std::atomic<bool>& cancel) = 0;
};

// Result codes of a send, in the messenger's numbers.
enum : int {
    kNetOk = 0,
    kNetAccessDenied = 5,
    kNetNotSupported = 50,
    kNetInvalidParameter = 87,
    kNetNameNotFound = 2273,
};

class NetMessenger {
public:
    virtual ~NetMessenger() = default;
    // One message to one host; a result code.
    virtual int Send(const std::string& address, std::uint16_t port, const std::string& sender,
                     const std::string& text) = 0;
};

// The back ends every CNetClass is made with. The program fills them at start-up; tests put
// fakes in. Empty enumerator: no hosts are found; empty messenger: every send fails (50).
struct NetBackends {
    std::function<std::unique_ptr<NetEnumerator>()> enumerator;
    std::function<std::unique_ptr<NetMessenger>()> messenger;
    // The membership (0 unknown, 1 domain, 2 workgroup). Empty: 2.
    std::function<int()> membership;
    // The port of hosts that advertise none ("LANPort").
    std::atomic<int> defaultPort{10628};
};
NetBackends& netBackends();

class CNetThread;

class CNetClass {
public:
    using ProgressFn = std::function<void(const std::string& text, bool& keepGoing)>;

    explicit CNetClass(CNetThread* owner = nullptr);
    ~CNetClass();
    CNetClass(const CNetClass&) = delete;
    CNetClass& operator=(const CNetClass&) = delete;

    CNetThread* Owner = nullptr;
    std::atomic<bool> Cancel{false};
    int Membership = 0;
    std::string DomainName;
    std::string LastError;
    std::string ComputerName;
    std::unique_ptr<CNetEnums> NetworkRoot;
    ProgressFn OnProgress;
    // The typed hosts (the target file's extra names), listed under the domain "hosts".
    std::vector<std::string> TypedHosts;

    // "D*" sends to every host of domain D.
    bool NetSend(const std::string& target, const std::string& message);
    CNetEnums* EnumerateNetwork();
    std::string TakeErrorText();

    // The node an entry fills at a level: the fresh root itself, once, else a new child.
    static CNetEnums* NodeForEntry(CNetEnums& level, bool& rootFilled, const NetEntry& entry);
    // The text of a send's result code.
    static std::string ResultCodeText(int code);

private:
    struct Host {
        std::string Name;
        std::string Address;
        std::uint16_t Port = 0;
    };
    bool progress(const std::string& text);
    void fill(CNetEnums& level, bool& rootFilled, const std::vector<NetEntry>& entries);
    void collectHosts(const std::vector<NetEntry>& entries);
    std::vector<Host> hostsOf(const std::string& target);

    std::unique_ptr<NetMessenger> messenger_;
    bool browsed_ = false;
    std::vector<NetEntry> found_;
    std::vector<std::pair<std::string, Host>> foundHosts_; // (domain, host)
};

class CNetThread {
public:
    // (user data, event type, step, text, request); runs on the UI thread.
    using NetEventFn = std::function<void(void* userData, int type, int step,
                                          const std::string& text, CNetRequestItem* request)>;

    // Made suspended: fill it, then Resume.
    static std::shared_ptr<CNetThread> Create();
    ~CNetThread();
    CNetThread(const CNetThread&) = delete;
    CNetThread& operator=(const CNetThread&) = delete;

    void* UserData = nullptr;
    std::string MessageText;
    CNetRequestItems Requests;
    std::unique_ptr<CNetworkContainer> Targets;
    // The owner's callback and the owner's life: an event or end notice whose owner is gone is
    // not delivered.
    NetEventFn OnNetEvent;
    // Events and the end notice reach the callbacks only while the owner lives.
    void SetOwner(std::weak_ptr<void> owner) {
        owner_ = std::move(owner);
        hasOwner_ = true;
    }
    // The end-of-thread notice on the UI thread (also after a terminate or an exception).
    std::function<void(CNetThread* thread)> OnTerminate;
    // Typed hosts for a "network" request (PrepareNetSend takes them from the file).
    std::vector<std::string> TypedHosts;

    // Runs on the owner's thread before Resume; the number of requests.
    int PrepareNetSend(const std::string& targetFile, const std::string& messageText);
    // Starts the worker (once).
    void Resume();
    // Asks the worker to stop: remaining requests are skipped, no event 10 follows.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Clears the callbacks (under the thread's lock) so nothing more reaches the owner.
    void Detach();
    bool Finished() const { return finished_.load(); }

    // Asks every running thread to stop and dispatches until they have ended, at most ms.
    static void StopAll(std::int64_t ms = 5000);
    static int RunningCount();

    void Execute();

private:
    CNetThread() = default;
    // Hands one event to the owner on the UI thread and waits until it was handled.
    void event(int type, int step, const std::string& text = {}, CNetRequestItem* request = nullptr);
    void report(int type, int step, const std::string& text, CNetRequestItem* request);
    bool ownerGone() const { return hasOwner_ && owner_.expired(); }
    void endNotice();
    void walk(CNetEnums& node, int& count);

    std::mutex mutex_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::unique_ptr<CNetClass> net_;
    std::weak_ptr<CNetThread> self_;
    std::weak_ptr<void> owner_;
    bool hasOwner_ = false;
};
