/*
 * Lets tests drive speech code through script structs: the fakes consult the script at each call
 * and write back what they were given. For the library, Sapi5Fake installs a factory that makes
 * FakeSapi5 objects; Speak plays through the audio host, and the done message arrives at the same
 * message target as the queued start and word events, where proc turns them into callbacks. For
 * the older interface, FakeSapi4 makes itself the backend and hands out finder, audio, engine and
 * enumerator objects. These objects hold references to the script, so Sapi5Fake or FakeSapi4 must
 * outlive whatever it created.
 */
#pragma once

// Stand-ins for the two speech engines of the front end. The speech library's stand-in speaks a
// text as a marker tone on the bound output device (a fixed time per word) and reports start,
// one word event per word and, when the tone has been played, the end, as the library does:
// asynchronously, on the UI thread. The older interface's stand-in opens or fails at the step a
// test chooses and records what it is given.

#include "telephony/hooks.h"
#include "telephony/tsapix.h"

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/msgtarget.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fakespeech {

inline constexpr double kMarkerHz = 1000;
inline constexpr int kMarkerPeak = 16000;
inline constexpr unsigned kMsgEvent = 0x0400; // a queued start or word event

class FakeSapi5;

// The objects now alive. A scheduled or posted call may still carry a raw pointer after its object
// is gone, so it looks the pointer up here before using it.
inline std::set<FakeSapi5*>& liveFakes() {
    static std::set<FakeSapi5*> s;
    return s;
}

// Everything the tests set and read about the library's stand-in objects.
struct Sapi5Script {
    bool createFails = false;
    bool initFails = false;
    bool speakFails = false;
    int msPerWord = 100;
    int stopLagMs = 0; // after a stop the object still reports speaking this long
    std::vector<std::string> voices = {"Fake Voice One", "Fake Voice Two"};
    // Counts factory calls, including those that createFails turns into a null result.
    int created = 0;
    std::vector<std::string> setVoiceCalls;
    std::vector<std::pair<int, int>> audioOuts; // (format, device)
    // Texts that got past speakFails; volumes gains one entry along with each.
    std::vector<std::string> spoken;
    std::vector<int> volumes; // the volume of each utterance
    std::vector<std::string> spokenAndWaited;
    // The newest object, or null once that one is destroyed; it does not fall back to an older
    // object that still lives.
    FakeSapi5* last = nullptr;
};

class FakeSapi5 final : public Sapi5Object {
public:
    FakeSapi5(Sapi5Script& script, void* user) : script_(script), user_(user) {
        auto& t = platform::messageTargets();
        // The message class is shared by the objects, so only the first one registers it; the user
        // data set below leads proc back to the right object.
        if (!t.classRegistered("FakeSpeech")) t.registerClass("FakeSpeech", &FakeSapi5::proc);
        target_ = t.create("FakeSpeech");
        t.setUserData(target_, this);
        liveFakes().insert(this);
        script_.last = this;
    }
    // The output reports to target_, so it is closed before the target is destroyed.
    ~FakeSapi5() override {
        liveFakes().erase(this);
        if (script_.last == this) script_.last = nullptr;
        closeOutput();
        platform::messageTargets().destroy(target_);
    }

    bool InitializeTTS() override { return !script_.initFails; }
    void SetCallback(CSAPI5_CALLBACK cb) override { callback_ = cb; }
    bool SetAudioOut(int format, int device) override {
        script_.audioOuts.emplace_back(format, device);
        format_ = format;
        device_ = device;
        return true;
    }
    int CountVoices() override { return int(script_.voices.size()); }
    // A name too long for the buffer is cut to length - 1 characters and still counts as success.
    bool GetVoice(int index, char* buffer, int length) override {
        if (index < 0 || index >= CountVoices() || length <= 0) return false;
        std::snprintf(buffer, std::size_t(length), "%s",
                      script_.voices[std::size_t(index)].c_str());
        return true;
    }
    // The call is recorded before the lookup, so a test also sees names that are refused; an
    // unknown name leaves the current voice as it was.
    bool SetVoice(const char* name) override {
        script_.setVoiceCalls.emplace_back(name);
        for (const auto& v : script_.voices)
            if (v == name) {
                voice_ = v;
                return true;
            }
        return false;
    }
    // Returns the name's length whether or not it was copied. "Fake Voice One" has 14 characters,
    // so it is written from a length of 16 up, while a null buffer just asks for the size. Until
    // SetVoice succeeds the first scripted voice is reported, so voices must not be empty then.
    int GetCurrentVoice(char* buffer, int length) override {
        const std::string v = voice_.empty() ? script_.voices.front() : voice_;
        if (buffer && int(v.size()) < length - 1)
            std::snprintf(buffer, std::size_t(length), "%s", v.c_str());
        return int(v.size());
    }
    void SetPitch(int) override {}
    void SetSpeed(int) override {}
    void SetVolume(int volume) override { volume_ = volume; }
    int SetNotifyFlags(int flags) override { return flags; }

    // Starts the tone and returns without waiting for it. With speakFails nothing is recorded, but
    // a device that refuses to open leaves the text in spoken and the volume in volumes.
    bool Speak(const char* text) override {
        if (script_.speakFails) {
            error_ = "Fake refusal";
            return false;
        }
        script_.spoken.emplace_back(text);
        script_.volumes.push_back(volume_);
        // Ends an utterance still playing. This has to come before samples_ is resized, because
        // the old buffer points into that vector.
        closeOutput();
        words_ = 0;
        std::istringstream in{std::string(text)};
        for (std::string w; in >> w;)
            ++words_;
        // A blank text still plays one word's length, so it too has a tone and an end event.
        if (words_ == 0) words_ = 1;
        platform::WaveFormatEx f =
            format_ == 6 ? platform::pcmFormat(8000, 1, 16) : platform::pcmFormat(44100, 1, 16);
        // Three words at 100 ms give 8000 * 100 * 3 / 1000 = 2400 samples in format 6, and 13230
        // at 44100 Hz.
        const std::size_t n = std::size_t(f.samplesPerSec) * std::size_t(script_.msPerWord) *
                              std::size_t(words_) / 1000;
        samples_.resize(n);
        // Volume scales the peak linearly: at 50 it is 16000 * 50 / 100 = 8000, so the samples
        // show the volume in force when Speak was called.
        const double amp = kMarkerPeak * volume_ / 100.0;
        for (std::size_t i = 0; i < n; ++i)
            samples_[i] = std::int16_t(
                std::lrint(amp * std::sin(2 * M_PI * kMarkerHz * double(i) / f.samplesPerSec)));
        auto& h = platform::host();
        if (h.openOutput(&handle_, device_, f, platform::AudioCallback::toTarget(target_),
                         platform::kOpenMapped) != platform::kAudioOk) {
            handle_ = 0;
            error_ = "Fake device refused";
            return false;
        }
        buffer_ = std::make_unique<platform::WaveBuffer>();
        buffer_->data = reinterpret_cast<std::uint8_t*>(samples_.data());
        // The length is in bytes, two for each 16-bit sample.
        buffer_->length = std::uint32_t(samples_.size() * 2);
        h.prepareOutput(handle_, buffer_.get());
        h.write(handle_, buffer_.get());
        speaking_ = true;
        // Posted rather than fired directly, so the callback does not run inside Speak. Word
        // events carry the word's index from 0.
        platform::messageTargets().post(target_, kMsgEvent, SAPI5_EVENT_START, 0);
        for (int i = 0; i < words_; ++i)
            platform::messageTargets().post(target_, kMsgEvent, SAPI5_EVENT_WORD, i);
        return true;
    }
    bool SpeakAndWait(const char* text) override {
        script_.spokenAndWaited.emplace_back(text);
        return true;
    }
    bool StopSpeaking() override {
        // Read first, since closeOutput clears speaking_; the lag applies only when something was
        // being spoken.
        const bool was = speaking_;
        closeOutput();
        if (was && script_.stopLagMs > 0) {
            speaking_ = true;
            FakeSapi5* self = this;
            platform::clock().schedule(script_.stopLagMs, [self] {
                // The object may have been destroyed during the lag, hence the lookup before self
                // is touched.
                if (liveFakes().count(self)) self->speaking_ = false;
            });
        }
        return true;
    }
    bool Speaking() override { return speaking_; }
    std::string GetLastError() override { return error_; }

    const std::vector<std::int16_t>& lastSamples() const { return samples_; }

private:
    static std::intptr_t proc(platform::TargetId target, unsigned message, std::uintptr_t w,
                              std::intptr_t l) {
        auto* self = static_cast<FakeSapi5*>(platform::messageTargets().userData(target));
        if (!self || !liveFakes().count(self)) return 0;
        if (message == kMsgEvent) {
            if (!self->speaking_) return 0; // purged
            self->fire(int(w), l);
        } else if (message == platform::kMsgWaveOutDone && self->buffer_ &&
                   reinterpret_cast<platform::WaveBuffer*>(l) == self->buffer_.get() &&
                   self->speaking_) {
            // Closed before the end is reported, so the callback finds Speaking() false and may
            // start the next utterance itself.
            self->closeOutput();
            self->fire(SAPI5_EVENT_END, 0);
        }
        return 0;
    }

    void fire(int event, std::intptr_t l) {
        CALLBACK_PARAMS p;
        p.lParam = std::int32_t(l);
        if (callback_) callback_(event, &p, nullptr, nullptr, nullptr, user_, nullptr);
    }

    // Clears speaking_ even when no output is open. The reset gives the queued buffer back before
    // it is unprepared, and the handle goes last. samples_ is kept, so lastSamples() can be read
    // after the end.
    void closeOutput() {
        speaking_ = false;
        if (!handle_) return;
        auto& h = platform::host();
        h.resetOutput(handle_);
        if (buffer_) h.unprepareOutput(handle_, buffer_.get());
        h.closeOutput(handle_);
        handle_ = 0;
    }

    Sapi5Script& script_;
    void* user_;
    platform::TargetId target_ = 0;
    CSAPI5_CALLBACK callback_ = nullptr;
    int format_ = 34;
    int device_ = -1;
    int volume_ = 100;
    int words_ = 0;
    bool speaking_ = false;
    std::string voice_;
    std::string error_;
    platform::AudioHandle handle_ = 0;
    std::unique_ptr<platform::WaveBuffer> buffer_;
    std::vector<std::int16_t> samples_;
};

// Installs the library's stand-in (TelephonyHooks::sapi5) for the life of the object, and then
// puts back the factory it found; the other hooks are left as they are then.
class Sapi5Fake {
public:
    Sapi5Fake() {
        TelephonyHooks hooks = GetTelephonyHooks();
        previous_ = hooks.sapi5;
        // The factory captures this, which is why the object cannot be copied.
        hooks.sapi5 = [this](void*, void* user) -> std::unique_ptr<Sapi5Object> {
            ++script.created;
            if (script.createFails) return nullptr;
            return std::make_unique<FakeSapi5>(script, user);
        };
        SetTelephonyHooks(std::move(hooks));
    }
    ~Sapi5Fake() {
        TelephonyHooks hooks = GetTelephonyHooks();
        hooks.sapi5 = std::move(previous_);
        SetTelephonyHooks(std::move(hooks));
    }
    Sapi5Fake(const Sapi5Fake&) = delete;
    Sapi5Fake& operator=(const Sapi5Fake&) = delete;
    Sapi5Script script;

private:
    Sapi5Factory previous_;
};

// --- The older interface ----------------------------------------------------------------------

struct Sapi4Script {
    // The step that fails: Create in CreateFinder, Audio in CreateAudioDestination, Find and
    // Select in the finder's methods of those names.
    enum class FailAt { Nothing, Create, Find, Audio, Select };
    FailAt failAt = FailAt::Nothing;
    // Returned by DeviceNumSet after the device has been recorded; textResult does the same for
    // TextData.
    sapi4::Result deviceResult = sapi4::kOk;
    sapi4::Result textResult = sapi4::kOk;
    std::vector<Sapi4ModeInfo> modes;
    std::vector<std::string> finds; // the mode name of each Find
    std::vector<int> devices;       // each DeviceNumSet
    std::vector<std::u16string> texts;
    std::vector<std::size_t> textBytes;
    int resets = 0;
    // Raised and lowered by Engine's constructor and destructor, so 0 shows that every engine was
    // released.
    int engines = 0; // open now
};

class FakeSapi4 final : public sapi4::Backend {
public:
    class Engine final : public sapi4::Engine {
    public:
        explicit Engine(Sapi4Script& s) : s_(s) { ++s_.engines; }
        ~Engine() override { --s_.engines; }
        sapi4::Result TextData(int, std::uint32_t, const std::u16string& text, std::size_t bytes,
                               CTestBufNotify*, const SpeechGuid&) override {
            s_.texts.push_back(text);
            s_.textBytes.push_back(bytes);
            return s_.textResult;
        }
        sapi4::Result AudioReset() override {
            ++s_.resets;
            return sapi4::kOk;
        }

    private:
        Sapi4Script& s_;
    };
    class Audio final : public sapi4::AudioDestination {
    public:
        explicit Audio(Sapi4Script& s) : s_(s) {}
        sapi4::Result DeviceNumSet(int device) override {
            s_.devices.push_back(device);
            return s_.deviceResult;
        }

    private:
        Sapi4Script& s_;
    };
    class Finder final : public sapi4::Finder {
    public:
        explicit Finder(Sapi4Script& s) : s_(s) {}
        // Matches on the mode name alone, exactly, and the first match wins. With the default
        // modes an empty name finds "Mary" and "Sam" finds the second; an unknown name fails and
        // leaves found untouched.
        sapi4::Result Find(const Sapi4ModeInfo& wanted, Sapi4ModeInfo& found) override {
            s_.finds.push_back(wanted.modeName);
            if (s_.failAt == Sapi4Script::FailAt::Find) return sapi4::kFail;
            for (const auto& m : s_.modes)
                if (wanted.modeName.empty() || m.modeName == wanted.modeName) {
                    found = m;
                    return sapi4::kOk;
                }
            return sapi4::kFail;
        }
        // The mode id and audio destination are ignored: any request gets a new engine unless the
        // script fails this step.
        sapi4::Result Select(const SpeechGuid&, std::unique_ptr<sapi4::Engine>& engine,
                             const std::shared_ptr<sapi4::AudioDestination>&) override {
            if (s_.failAt == Sapi4Script::FailAt::Select) return sapi4::kFail;
            engine = std::make_unique<Engine>(s_);
            return sapi4::kOk;
        }

    private:
        Sapi4Script& s_;
    };
    class Modes final : public sapi4::ModeEnum {
    public:
        explicit Modes(Sapi4Script& s) : s_(s) {}
        sapi4::Result Reset() override {
            next_ = 0;
            return sapi4::kOk;
        }
        // Continues where the previous call stopped, until Reset. Running out is still kOk, so the
        // end shows only in fetched: with two modes, asking for five gives 2, then 0.
        sapi4::Result Next(unsigned count, Sapi4ModeInfo* modes, unsigned* fetched) override {
            unsigned n = 0;
            while (n < count && next_ < s_.modes.size())
                modes[n++] = s_.modes[next_++];
            *fetched = n;
            return sapi4::kOk;
        }

    private:
        Sapi4Script& s_;
        std::size_t next_ = 0;
    };

    FakeSapi4() {
        Sapi4ModeInfo a;
        a.modeName = "Mary";
        a.features = sapi4::kFeatureTelephone;
        Sapi4ModeInfo b;
        b.modeName = "Sam";
        b.features = 0x1;
        script.modes = {a, b};
        sapi4::setBackend(this);
    }
    // Leaves no backend set instead of restoring an earlier one, so two of these must not overlap.
    ~FakeSapi4() override { sapi4::setBackend(nullptr); }

    sapi4::Result CreateFinder(std::unique_ptr<sapi4::Finder>& finder) override {
        if (script.failAt == Sapi4Script::FailAt::Create) return sapi4::kClassNotRegistered;
        finder = std::make_unique<Finder>(script);
        return sapi4::kOk;
    }
    sapi4::Result CreateAudioDestination(std::shared_ptr<sapi4::AudioDestination>& a) override {
        if (script.failAt == Sapi4Script::FailAt::Audio) return sapi4::kClassNotRegistered;
        a = std::make_shared<Audio>(script);
        return sapi4::kOk;
    }
    sapi4::Result CreateModeEnum(std::unique_ptr<sapi4::ModeEnum>& modes) override {
        modes = std::make_unique<Modes>(script);
        return sapi4::kOk;
    }

    Sapi4Script script;
};

} // namespace fakespeech
