/*
 * Runs a line engine against a simulated modem in virtual time and keeps what the engine reports
 * in lists. Building the pair hands the engine static callbacks and a user pointer to the fixture,
 * through which each report finds its way back and is stored. The open, offer and connect helpers
 * build on one another to bring the line to a wanted state, and the lookup helpers then read the
 * lists. Reports from queued work arrive when the manual clock runs or advances, so a test must
 * move the clock before it looks.
 */
#pragma once

// The line engine on the simulated modem and the manual clock, with an owner that records every
// line event, phone event, caller ID and ring-pattern stage it is given.

#include "telephony/ctapi.h"

#include "platform/clock.h"
#include "platform/tapi/simmodem.h"
#include "tests/support/dovrintest.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TapiFixture : public DovrinTest {
public:
    struct Event {
        int code;
        std::string text;
        std::int64_t time;
    };
    struct CallerId {
        int present;
        std::string name;
        std::string number;
        std::int64_t time;
    };
    // The record is kept as a copy, so it stays readable after the callback returns, and the
    // thread id shows where the callback ran.
    struct Stage {
        int stage;
        std::optional<RingPattern> record; // none for null
        std::thread::id thread;
    };

    void SetUp() override {
        DovrinTest::SetUp();
        make();
    }
    void TearDown() override {
        tapi.reset();
        sim.reset();
        DovrinTest::TearDown();
    }

    // A test may call this again for other lines. The old engine goes first because it was given a
    // raw pointer to the modem that the next assignment destroys.
    void make(std::vector<platform::tapi::LineSpec> specs = {platform::tapi::LineSpec{}}) {
        tapi.reset();
        sim = std::make_unique<platform::tapi::SimModem>(std::move(specs));
        tapi = std::make_unique<CTAPI>(sim.get());
        callbacks.OnLineEvent = &TapiFixture::onLine;
        callbacks.OnPhoneEvent = &TapiFixture::onPhone;
        callbacks.OnCallerID = &TapiFixture::onCallerId;
        tapi->m_pUser = this;
        tapi->m_pCallbacks = &callbacks;
        tapi->m_pRingPatternCallback = &TapiFixture::onStage;
        tapi->m_bLog = true;
        events.clear();
        phoneEvents.clear();
        callerIds.clear();
        stages.clear();
    }

    static void onLine(int code, const char* text, void* user) {
        static_cast<TapiFixture*>(user)->events.push_back({code, text, platform::clock().ticks()});
    }
    static void onPhone(int code, const char* text, void* user) {
        static_cast<TapiFixture*>(user)->phoneEvents.push_back(
            {code, text, platform::clock().ticks()});
    }
    static void onCallerId(int present, const char* name, const char* number, void* user) {
        static_cast<TapiFixture*>(user)->callerIds.push_back(
            {present, name, number, platform::clock().ticks()});
    }
    static void onStage(int stage, RingPattern* record, void* user) {
        auto* self = static_cast<TapiFixture*>(user);
        self->stages.push_back({stage, record ? std::optional<RingPattern>(*record) : std::nullopt,
                                std::this_thread::get_id()});
    }

    // The events other than diagnostics, as codes.
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& e : events)
            if (e.code != kEvLog) out.push_back(e.code);
        return out;
    }
    std::vector<int> phoneCodes() const {
        std::vector<int> out;
        for (const auto& e : phoneEvents)
            out.push_back(e.code);
        return out;
    }
    // The pointer leads into the events vector, so the next reported event or a clear makes it
    // invalid.
    const Event* find(int code) const {
        for (const auto& e : events)
            if (e.code == code) return &e;
        return nullptr;
    }
    std::size_t countOf(int code) const {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [code](const Event& e) { return e.code == code; }));
    }
    bool logged(const std::string& text) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& e) { return e.code == kEvLog && e.text == text; });
    }

    // A failed ASSERT leaves this helper but not the test that called it.
    void open() {
        ASSERT_EQ(0, tapi->InitLine());
        ASSERT_EQ(0, tapi->OpenLine(0));
        clock_.runPending();
    }
    // A call offered to the open line and accepted, not answered.
    void offer() {
        open();
        far().offer();
        clock_.runPending();
        ASSERT_NE(0u, tapi->CallHandle());
        events.clear();
    }
    // An owned call offered, accepted and answered; connected more than 3 s ago unless asked.
    void connect(bool settle = true) {
        offer();
        ASSERT_GT(tapi->Answer(), 0);
        clock_.runPending();
        ASSERT_NE(nullptr, find(kEvConnected));
        // Settling puts 5000 ms behind the call, well past the 3 s mark; passing false leaves it
        // just connected.
        if (settle) clock_.advance(5000);
        events.clear();
        sim->clearOps();
    }

    platform::tapi::FarEnd& far() { return sim->farEnd(0); }

    std::unique_ptr<platform::tapi::SimModem> sim;
    std::unique_ptr<CTAPI> tapi;
    // The engine is given the address of this struct, so it must outlive tapi; TearDown destroys
    // the engine while the struct still exists.
    CTAPICallbacks callbacks;
    std::vector<Event> events;
    std::vector<Event> phoneEvents;
    std::vector<CallerId> callerIds;
    std::vector<Stage> stages;
};
