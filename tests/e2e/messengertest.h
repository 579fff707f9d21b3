#pragma once

// The shared fixture of the whole-call messenger tests: the call rig on the test's clock, the
// steps of one answered call (answer, let the caller act, run to the close) and what the far end
// heard and the owner was told, in milliseconds from the messenger's start.

#include "foundation/core/registry.h"
#include "tests/support/callrig.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace messengercalls {

// The markers of every call: the caller speaks at 1 kHz, the beep is 200 Hz, greetings last 1 s.
inline constexpr double kVoiceHz = 1000, kBeepHz = 200;
inline constexpr int kGreetingMs = 1000;

// The test name of a table row: the row's name.
struct ScenarioName {
    template <class Scenario>
    std::string operator()(const ::testing::TestParamInfo<Scenario>& info) const {
        return info.param.name;
    }
};

// How many 20 ms frames of samples [first, last) have an RMS above rms.
int loudFrames(const std::vector<std::int16_t>& audio, std::int64_t first, std::int64_t last,
               double rms);

} // namespace messengercalls

class MessengerCallTest : public DovrinTest {
public:
    // The settings of the "Default" profile.
    static CRegistry profileSettings();

    CallRig& rig() { return *rig_; }
    platform::tapi::FarEnd& far() { return rig_->Far(); }
    TMailBoxIOForm* messenger() { return rig_->Messenger(); }

    // Ticks relative to the messenger's start, and back.
    std::int64_t since() const { return clock_.ticks() - rig_->StartedAt; }
    std::int64_t at(std::int64_t ms) const { return rig_->StartedAt + ms; }
    std::int64_t rel(std::int64_t ticks) const { return ticks - rig_->StartedAt; }
    // Lets the call run until the messenger's start plus ms.
    void runTo(std::int64_t ms);
    // Runs until the condition holds; false after maxMs.
    bool until(const std::function<bool()>& done, std::int64_t maxMs = 30000);

    // --- The call's steps ---------------------------------------------------------------
    // Opens the line and answers the caller's call from the number at the second ring, until
    // the messenger has started.
    void answerCall(const std::string& number = "7135551212",
                    const std::string& name = "Ann Smith");
    // The caller speaks the voice marker once the beep has ended.
    void speakAfterBeep(int lengthMs);
    // Runs until every messenger of the test has closed, frees them and checks each closed
    // once.
    void runUntilClosed();
    // When the test has failed: what the call did and its notes.
    void traceOnFailure();

    // --- What the far end heard -----------------------------------------------------------
    bool heard(double hz, std::int64_t fromMs, std::int64_t toMs) const;
    // Whether the far end heard the tone in any 400 ms window of the span.
    bool heardAnywhere(double hz, std::int64_t fromMs, std::int64_t toMs) const;
    // How often the far end heard the greeting marker whole.
    std::size_t greetingsHeard(double hz) const;
    // Milliseconds from the messenger's start to where the far end heard the samples first,
    // -1 when it did not.
    std::int64_t heardSamplesAt(const std::vector<std::int16_t>& what) const;

    // --- What the owner was told ------------------------------------------------------------
    std::size_t count(MailBoxIOEvent e) const { return rig_->ReportsOf(e).size(); }
    // The first report of the kind (an empty one when there is none).
    const CallRig::Report& first(MailBoxIOEvent e) const;
    // When the first report of the kind came, -1 when none did.
    std::int64_t reportAt(MailBoxIOEvent e) const;
    static std::string messageFile(const CallRig::Report& r) {
        return RXCALL::FieldText(r.record.MessageFile);
    }
    // Notifications for the mailbox of that name.
    int notificationsFor(const std::string& mailboxName) const;
    std::string notes() const { return rig_->Notes.Text(); }
    bool noted(const std::string& text) const { return notes().find(text) != std::string::npos; }

protected:
    // Writes a greeting marker of kGreetingMs into the program folder.
    void writeGreeting(const std::string& name, double hz);
    // Sets "UseSpeech" of the profile.
    static void useSpeech(bool on);
    // Makes the rig on the clock with the mailboxes of the fixture file.
    void makeRig(const std::string& mailboxes);
    void freeRig() { rig_.reset(); }
    void TearDown() override;

    std::unique_ptr<CallRig> rig_;
};
