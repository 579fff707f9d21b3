/*
 * Drives an answered call on the simulated line and measures what came of it. The rig is made
 * first, then the call is answered, acted on and run to its close, each step advancing the virtual
 * clock through the rig. Times are offsets from the rig's StartedAt, so they mean something only
 * once the messenger has started. The measuring methods read the far end's audio and the rig's
 * reports, which remain after the messenger is freed.
 */
#include "tests/e2e/messengertest.h"

#include "mailbox/mailboxioform.h"
#include "tests/support/testwave.h"

#include <algorithm>
#include <cmath>

namespace messengercalls {

int loudFrames(const std::vector<std::int16_t>& audio, std::int64_t first, std::int64_t last,
               double rms) {
    int frames = 0;
    // 160 samples are 20 ms at 8 kHz. An incomplete last frame is dropped: 0 to 400 gives two
    // frames and ignores 80 samples. The range must lie within the audio, as nothing here checks
    // it.
    for (std::int64_t f = first; f + 160 <= last; f += 160) {
        double energy = 0;
        for (std::int64_t i = f; i < f + 160; ++i)
            energy += double(audio[i]) * audio[i];
        if (std::sqrt(energy / 160) > rms) ++frames;
    }
    return frames;
}

} // namespace messengercalls

using namespace messengercalls;

CRegistry MessengerCallTest::profileSettings() {
    CRegistry settings;
    settings.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
    settings.SetSubKey("Default");
    return settings;
}

void MessengerCallTest::useSpeech(bool on) {
    profileSettings().WriteString("UseSpeech", on ? "1" : "0");
}

void MessengerCallTest::writeGreeting(const std::string& name, double hz) {
    WriteWave8k(homePath("Greetings/" + name), ToneSamples(hz, kGreetingMs));
}

void MessengerCallTest::makeRig(const std::string& mailboxes) {
    rig_ = std::make_unique<CallRig>(clock_);
    ASSERT_TRUE(rig_->LoadMailboxes(mailboxes));
}

void MessengerCallTest::TearDown() {
    freeRig();
    DovrinTest::TearDown();
}

void MessengerCallTest::runTo(std::int64_t ms) {
    // The condition never holds, so the rig runs for the full remaining time; a moment already
    // past is left alone.
    if (at(ms) > clock_.ticks()) rig_->AdvanceUntil([] { return false; }, at(ms) - clock_.ticks());
}

bool MessengerCallTest::until(const std::function<bool()>& done, std::int64_t maxMs) {
    return rig_->AdvanceUntil(done, maxMs);
}

void MessengerCallTest::answerCall(const std::string& number, const std::string& name) {
    ASSERT_EQ(0, rig_->Open());
    rig_->IncomingCall(name, number, 2, 6000);
    ASSERT_TRUE(rig_->AdvanceUntil([&] { return rig_->StartedAt >= 0; }, 15000))
        << "the call was not answered";
}

void MessengerCallTest::speakAfterBeep(int lengthMs) {
    // Looks back over the last 400 ms, and waits until that much has passed so the window cannot
    // begin before the messenger did.
    ASSERT_TRUE(until([&] { return since() > 400 && heard(kBeepHz, since() - 400, since()); }))
        << "no beep";
    runTo(since() + 1100);
    far().sendTone(kVoiceHz, lengthMs, 8000);
}

void MessengerCallTest::runUntilClosed() {
    // Evaluated anew at each poll, because another messenger may be made while the call runs.
    const auto made = [&] { return static_cast<std::size_t>(rig_->MessengersMade); };
    ASSERT_TRUE(
        rig_->AdvanceUntil([&] { return count(MailBoxIOEvent::SessionClosed) >= made(); }, 240000))
        << "the messenger did not close; status: "
        << (messenger() ? messenger()->StatusText() : std::string("(gone)"));
    // Must come before the null check, which expects the closed messenger to be freed.
    CallRig::FreeDeferred();
    EXPECT_EQ(messenger(), nullptr) << "the messenger was not freed";
    EXPECT_EQ(count(MailBoxIOEvent::SessionClosed), made());
}

void MessengerCallTest::traceOnFailure() {
    if (!HasFailure()) return;
    std::string trace = "connected at " + std::to_string(rig_->ConnectedAt) + ", started at " +
                        std::to_string(rig_->StartedAt) + ", disconnected at " +
                        std::to_string(rig_->DisconnectedAt) + "\n";
    for (const auto& r : rig_->Reports)
        trace += "report " + std::to_string(int(r.event)) + " \"" + r.text + "\" at +" +
                 std::to_string(rel(r.at)) + " file \"" + messageFile(r) + "\" flags " +
                 std::to_string(r.record.ResultFlags) + " length " +
                 std::to_string(r.record.Length) + "\n";
    ADD_FAILURE() << trace << "notes:\n" << notes();
}

bool MessengerCallTest::heard(double hz, std::int64_t fromMs, std::int64_t toMs) const {
    return rig_->Far().heardTone(hz, at(fromMs), at(toMs));
}

bool MessengerCallTest::heardAnywhere(double hz, std::int64_t fromMs, std::int64_t toMs) const {
    // Windows start every 100 ms and must fit whole: 2000 to 3500 tries 2000 up to 3100, and a
    // span under 400 ms gives false.
    for (std::int64_t t = fromMs; t + 400 <= toMs; t += 100)
        if (heard(hz, t, t + 400)) return true;
    return false;
}

std::size_t MessengerCallTest::greetingsHeard(double hz) const {
    const auto heard = rig_->Far().sentAudio();
    const auto what = ToneSamples(hz, kGreetingMs);
    std::size_t n = 0;
    // Matches sample for sample, so a greeting cut short does not count.
    for (auto it = std::search(heard.begin(), heard.end(), what.begin(), what.end());
         it != heard.end(); it = std::search(it + 1, heard.end(), what.begin(), what.end()))
        ++n;
    return n;
}

std::int64_t MessengerCallTest::heardSamplesAt(const std::vector<std::int16_t>& what) const {
    const auto audio = rig_->Far().sentAudio();
    const auto it = std::search(audio.begin(), audio.end(), what.begin(), what.end());
    if (it == audio.end()) return -1;
    // Eight samples make a millisecond: a match at sample 16000 lies 2000 ms after the audio's
    // start.
    return rel(rig_->Far().sentAudioStart() + (it - audio.begin()) / 8);
}

const CallRig::Report& MessengerCallTest::first(MailBoxIOEvent e) const {
    // Static, so the returned reference stays valid when there is no report.
    static const CallRig::Report none{};
    const CallRig::Report* r = rig_->FirstReport(e);
    return r ? *r : none;
}

std::int64_t MessengerCallTest::reportAt(MailBoxIOEvent e) const {
    const CallRig::Report* r = rig_->FirstReport(e);
    return r ? rel(r->at) : -1;
}

int MessengerCallTest::notificationsFor(const std::string& mailboxName) const {
    int n = 0;
    for (int i = 0; i < rig_->Notifies.Count(); ++i)
        if (rig_->Notifies.Items(i)->MailboxName == mailboxName) ++n;
    return n;
}
