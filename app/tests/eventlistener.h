/*
 * Turns each event of MainEventSink into a call of the std::function member for it, so a test can
 * watch one event with a lambda and leave the others unset. Each override checks its member first,
 * because calling an empty std::function throws std::bad_function_call. The arguments go on
 * unchanged and nothing is queued: the handler runs inside the override and ends before it
 * returns.
 */
#pragma once

// The window's automation events as functions a test sets; an unset one is ignored.

#include "app/mainformhooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A handler that captures a test's locals by reference has to be unset, or the listener gone,
// before those locals end.
struct EventListener final : MainEventSink {
    std::function<void(const std::string& tone)> Tone;
    std::function<void(int error)> DialError;
    std::function<void()> CallConnected;
    std::function<void()> ModemConnected;
    std::function<void(int ring)> Ring;
    std::function<void(const std::string& realName, const std::string& friendlyName,
                       const std::string& number)>
        CallerID;
    std::function<void()> ModemDisconnect;
    std::function<void()> CallDisconnected;
    std::function<void(std::int32_t id, bool success)> CallOutDone;

    void OnTone(const std::string& tone) override {
        if (Tone) Tone(tone);
    }
    void OnDialError(int error) override {
        if (DialError) DialError(error);
    }
    void OnCallConnected() override {
        if (CallConnected) CallConnected();
    }
    void OnModemConnected() override {
        if (ModemConnected) ModemConnected();
    }
    void OnRing(int ring) override {
        if (Ring) Ring(ring);
    }
    void OnCallerID(const std::string& realName, const std::string& friendlyName,
                    const std::string& number) override {
        if (CallerID) CallerID(realName, friendlyName, number);
    }
    void OnModemDisconnect() override {
        if (ModemDisconnect) ModemDisconnect();
    }
    void OnCallDisconnected() override {
        if (CallDisconnected) CallDisconnected();
    }
    void OnCallOutDone(std::int32_t id, bool success) override {
        if (CallOutDone) CallOutDone(id, success);
    }
};
