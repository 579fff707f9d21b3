#pragma once

// A fax session the windows' tests script: they set the status it reports, fire its messages
// and read what the window asked of it. Runs on the UI thread only.

#include "platform/fax/faxsession.h"

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>

namespace platform::fax {

class ScriptedFaxSession final : public FaxSession {
public:
    FaxStatus Scripted;
    int ReceiveCalls = 0;
    short ReceiveMode = -1;
    int SendCalls = 0;
    int CancelCalls = 0;
    bool ThrowOnStart = false;
    std::shared_ptr<platform::tapi::MediaChannel> GivenChannel;
    std::shared_ptr<FaxDialer> GivenDialer;
    // Run by CancelFax (after the count), e.g. to make the session finish.
    std::function<void(ScriptedFaxSession&)> OnCancel;
    bool* Destroyed = nullptr;

    ~ScriptedFaxSession() override {
        if (Destroyed) *Destroyed = true;
    }
    void SetChannel(std::shared_ptr<platform::tapi::MediaChannel> c) override {
        GivenChannel = std::move(c);
    }
    void SetDialer(std::shared_ptr<FaxDialer> d) override { GivenDialer = std::move(d); }
    void Receive(short mode) override {
        ++ReceiveCalls;
        ReceiveMode = mode;
        if (ThrowOnStart) throw std::runtime_error("the session cannot start");
    }
    void SendFax() override {
        ++SendCalls;
        if (ThrowOnStart) throw std::runtime_error("the session cannot start");
    }
    void CancelFax() override {
        ++CancelCalls;
        if (OnCancel) OnCancel(*this);
    }
    FaxStatus Status() const override { return Scripted; }

    // The session's message, as the engine would post it.
    void Message(const std::string& text) {
        if (OnMessage) OnMessage(text, true);
    }
};

} // namespace platform::fax
