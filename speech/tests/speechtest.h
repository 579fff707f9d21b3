/*
 * Gives a speech test a controlled world and keeps a log of what its speech objects report.
 * SetUp() installs a host and takes its first speaker and microphone; make() then creates objects
 * whose callback is record(). That function appends to events_ and runs onEvent_, and codes() and
 * heard() read the log afterwards. Time moves when the test advances clock_, so runUntil() and
 * speakToCapture() need no real waiting. The sample helpers turn captured bytes into figures a
 * test can compare.
 */
#pragma once

// The fixture of the speech tests: the manual clock, a host with only the virtual devices, and
// objects whose callbacks are recorded.

#include "speech/access.h"
#include "speech/dvs5.h"
#include "speech/engine.h"
#include "speech/internal.h"

#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "tests/support/dovrintest.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A copy of one callback's arguments, so a test can look at them after the callback has returned.
// hasParams tells a null params pointer from a structure whose fields are zero.
struct Recorded {
    int event = 0;
    CALLBACK_PARAMS params;
    bool hasParams = false;
    std::string text, extra, properties;
    bool speaking = false; // Speaking() inside the callback
    CSAPI5* object = nullptr;
};

class SpeechTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        speaker_ = std::dynamic_pointer_cast<platform::ClockPacedOutput>(host_->outputDevice(0));
        mic_ = std::dynamic_pointer_cast<platform::ClockPacedInput>(host_->inputDevice(0));
        // The casts give null when a device is missing or of another kind. The fatal assertion
        // then keeps the test body from running on null pointers.
        ASSERT_TRUE(speaker_ && mic_);
    }

    void TearDown() override {
        // Newest first, and while the host they were created with is still in place.
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
            _DestroySAPI5(*it);
        objects_.clear();
        clock_.runPending();
        dvs5::clearFailures();
        dvs5::setSynthObserver(nullptr);
        // The engine is one shared instance, so a voice list set by one test would otherwise carry
        // over into the next.
        dvs5::Engine::instance().setVoicesForTest(std::nullopt);
        platform::setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    // A new object with its voice and the recording callback; destroyed by the fixture.
    CSAPI5* make(bool initialize = true) {
        CSAPI5* o = _CreateSAPI5(host_.get(), this);
        EXPECT_TRUE(o);
        if (!o) return nullptr;
        objects_.push_back(o);
        o->callback = &SpeechTest::record;
        if (initialize) {
            EXPECT_TRUE(o->InitializeTTS());
        }
        return o;
    }
    // Destroys an object made by make() early.
    void destroy(CSAPI5* o) {
        // Taken off the list first, so TearDown() does not destroy it a second time.
        std::erase(objects_, o);
        _DestroySAPI5(o);
    }

    // Static because it is called through a plain function pointer; user is the fixture that
    // make() handed to _CreateSAPI5.
    static void record(int event, CALLBACK_PARAMS* params, void* extra, const char* text,
                       const char* properties, void* user, CSAPI5* object) {
        auto* t = static_cast<SpeechTest*>(user);
        Recorded r;
        r.event = event;
        if (params) {
            r.params = *params;
            r.hasParams = true;
        }
        if (extra && event == SAPI5_EVENT_RECOGNITION) r.extra = static_cast<const char*>(extra);
        if (text) r.text = text;
        if (properties) r.properties = properties;
        r.speaking = object->Speaking();
        r.object = object;
        // Stored before the hook runs, so onEvent_ already finds this event in events_. The hook
        // gets the local copy, which stays valid if a nested event makes the vector grow.
        t->events_.push_back(r);
        if (t->onEvent_) t->onEvent_(r);
    }

    std::vector<int> codes(CSAPI5* of = nullptr, bool withDebug = false) const {
        std::vector<int> out;
        for (const auto& r : events_)
            if ((!of || r.object == of) && (withDebug || r.event != SAPI5_EVENT_DEBUG))
                out.push_back(r.event);
        return out;
    }
    bool heard(CSAPI5* of, int code) const {
        for (const auto& r : events_)
            if (r.object == of && r.event == code) return true;
        return false;
    }

    // Advances virtual time in steps until the condition holds or the time is up.
    bool runUntil(const std::function<bool()>& done, std::int64_t maxMs = 10000) {
        // The condition is tested before each 10 ms step and once more after the last, so one met
        // by the final step still counts.
        for (std::int64_t t = 0; t < maxMs; t += 10) {
            if (done()) return true;
            clock_.advance(10);
        }
        return done();
    }

    // A further output device, as a line would add one.
    std::shared_ptr<platform::ClockPacedOutput>
    addOutput(const std::string& name, std::vector<platform::WaveFormatEx> formats = {}) {
        platform::PacedDeviceOptions o;
        o.name = name;
        o.formats = std::move(formats);
        auto d = std::make_shared<platform::ClockPacedOutput>(std::move(o));
        lastDeviceId_ = host_->addOutputDevice(d);
        return d;
    }

    // Joins two bytes, low byte first: 0x34, 0x12 gives 0x1234. An odd last byte is dropped.
    static std::vector<std::int16_t> samples(const std::vector<std::uint8_t>& bytes) {
        std::vector<std::int16_t> s(bytes.size() / 2);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = std::int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return s;
    }
    // Root of the mean square, 0 for an empty range: samples 3 and -3 give 3.
    static double rms(const std::vector<std::int16_t>& s, std::size_t from = 0,
                      std::size_t count = SIZE_MAX) {
        double sum = 0;
        std::size_t n = 0;
        for (std::size_t i = from; i < s.size() && n < count; ++i, ++n)
            sum += double(s[i]) * s[i];
        return n ? std::sqrt(sum / double(n)) : 0.0;
    }
    // The longest run of near-silent samples.
    static std::size_t longestQuiet(const std::vector<std::int16_t>& s, int threshold = 200) {
        std::size_t best = 0, run = 0;
        for (auto v : s) {
            // With the threshold 200, the samples 0, 150, 500, 10 give runs of 1, 2, 0, 1, so the
            // result is 2.
            run = std::abs(v) < threshold ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    }

    // Speaks a text on the virtual speaker at 8 kHz and returns what was played.
    std::vector<std::uint8_t> speakToCapture(CSAPI5* o, const std::string& text) {
        speaker_->startCapture();
        EXPECT_TRUE(o->SpeakAndWait(text.c_str())) << o->GetLastError();
        clock_.runPending();
        speaker_->stopCapture();
        return speaker_->capture();
    }

    std::unique_ptr<platform::Host> host_;
    std::shared_ptr<platform::ClockPacedOutput> speaker_;
    std::shared_ptr<platform::ClockPacedInput> mic_;
    std::vector<CSAPI5*> objects_;
    std::vector<Recorded> events_;
    std::function<void(const Recorded&)> onEvent_;
    int lastDeviceId_ = -1;
};
