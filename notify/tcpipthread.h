#pragma once

// The one-shot TCP sender: one text over one TCP connection on a worker thread, then closed;
// nothing is read back. Every sender runs on a worker of one process-wide list, which drops the
// finished ones and joins the rest at shutdown, bounded by the time-outs. The result box and
// OnDone reach the UI thread through the clock; the worker touches no widget.

#include "platform/signal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CTCPIPThread {
public:
    // (sender, user data, success); called on the UI thread.
    using DoneCallback = std::function<void(CTCPIPThread* thread, void* userData, bool success)>;

    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kSendTimeoutMs = 10000;

    void* UserData = nullptr;
    bool ShowResult = false;
    std::string Host; // a dotted IPv4 address or a host name
    std::string Message;
    std::string ErrorText; // the reason of a failure, empty on success
    std::uint16_t Port = 0;
    DoneCallback OnDone;
    // Set on the worker once the outcome is known (before the box and OnDone are posted).
    std::shared_ptr<platform::Signal> Finished;
    // Called on the worker once connected, before the send: lets a test's peer act first.
    std::function<void()> OnConnected;
    int ConnectTimeoutMs = kConnectTimeoutMs;
    int SendTimeoutMs = kSendTimeoutMs;

    // The outcome, valid once the send ran.
    bool Succeeded() const { return succeeded_; }

    // Hands the filled sender to the process-wide list and runs it on a worker of its own.
    static void Start(std::shared_ptr<CTCPIPThread> sender);
    // Waits until every started sender has ended and its calls to the UI thread have run
    // (shutdown, tests).
    static void JoinAll();

    // The lookup, connect, send and close on the calling thread; the outcome.
    bool Execute();

    static constexpr const char* kLookupFailed =
        "Failed to lookup name check the IP address or name.";
    static constexpr const char* kConnectFailed = "Failed to connect. Host may not be listening.";

private:
    bool succeeded_ = false;
};
