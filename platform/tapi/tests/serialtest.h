#pragma once

// The serial line against the modem emulator in the test's own folder, on the real clock: the
// serial side runs in real time, so waits are real and generous, and checks are of content.

#include "platform/clock.h"
#include "platform/tapi/modememulator.h"
#include "platform/tapi/serialmodem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SerialFixture : public ::testing::Test {
protected:
    void SetUp() override { platform::setClock(nullptr); }
    void TearDown() override {
        if (HasFailure())
            for (const auto& l : logLines)
                std::fprintf(stderr, "log: %s\n", l.c_str());
        modem.reset();
        // What the modem still posted runs now, while nothing of it is left.
        platform::clock().waitDispatching(20);
        emulator.reset();
    }

    std::string linkPath() const { return dir.path().toStdString() + "/ttyVoice"; }

    void make(platform::tapi::ModemEmulatorOptions options = {}, std::string reset = "ATZ",
              const std::function<void(platform::tapi::SerialModemConfig&)>& tweak = {}) {
        emulator = std::make_unique<platform::tapi::ModemEmulator>(linkPath(), options);
        platform::tapi::SerialModemConfig c;
        c.device = linkPath();
        c.resetString = std::move(reset);
        c.replyTimeoutMs = 1000;
        c.log = [this](const std::string& s) { logLines.push_back(s); };
        if (tweak) tweak(c);
        modem = std::make_unique<platform::tapi::SerialModem>(c);
    }

    // Initialises an application whose messages are kept in `messages`.
    platform::tapi::LineApp init(platform::tapi::LineProvider& p) {
        platform::tapi::LineApp app = 0;
        std::uint32_t n = 0;
        EXPECT_EQ(0, p.lineInitialize(&app, "test", [this](const platform::tapi::TapiMessage& m) {
            messages.push_back(m);
        }, &n));
        return app;
    }

    // Dispatches until pred holds or ms pass; true when it held.
    static bool pump(const std::function<bool()>& pred, int ms = 10000) {
        auto end = platform::clock().ticks() + ms;
        while (!pred()) {
            if (platform::clock().ticks() > end) return false;
            platform::clock().waitDispatching(5);
        }
        return true;
    }

    bool has(std::uint32_t msg, std::int64_t p1 = -1) const {
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
            return m.msg == msg && (p1 < 0 || m.p1 == p1);
        });
    }
    bool hasState(std::uint32_t state, std::int64_t mode = -1) const {
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
            return m.msg == platform::tapi::LINE_CALLSTATE && m.p1 == state &&
                   (mode < 0 || m.p2 == mode);
        });
    }
    const platform::tapi::TapiMessage* last(std::uint32_t msg) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->msg == msg) return &*it;
        return nullptr;
    }
    bool logged(const std::string& part) const {
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& s) { return s.find(part) != std::string::npos; });
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::tapi::ModemEmulator> emulator;
    std::unique_ptr<platform::tapi::SerialModem> modem;
    std::vector<platform::tapi::TapiMessage> messages;
    std::vector<std::string> logLines;
};
