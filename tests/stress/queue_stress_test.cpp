// The announcement queue on the real clock with the virtual PC speaker and a real speech object:
// announcements and mailbox reminders (spoken texts and wave files) added, taken out and the
// queue paused and resumed at random while it plays, round after round until enough of them
// have started. Whatever the timing, nothing may be lost (every announcement the rounds did not
// take out plays), nothing may play to its end twice, the queue must be empty at the end, and
// nothing may find the device busy or fail to start.

#include "platform/audio.h"
#include "platform/clock.h"
#include "telephony/hooks.h"
#include "telephony/playorsayque.h"
#include "telephony/tsapix.h"
#include "tests/stress/stress.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace queue_stress_test {

namespace {

// What the queue's player began to play and which ends it told the queue of, by sound (every
// sound of the run is a text or a file of its own).
struct Plays {
    std::map<std::string, int> started;
    std::map<std::string, int> ended;
    std::vector<std::string> again; // started once more after its end was told
    int starts = 0;
};

// The real player on the PC, counting what the queue has it do.
class CountingPlayer final : public CPlayOrSayPlayer {
public:
    CountingPlayer(std::unique_ptr<CPlayOrSayPlayer> real, Plays& plays)
        : real_(std::move(real)), plays_(plays) {}

    void SetProfile(const std::string& profile) override { real_->SetProfile(profile); }
    void SetDevice(int waveOutId) override { real_->SetDevice(waveOutId); }
    void UseSpeech(TSAPIX* speech) override { real_->UseSpeech(speech); }
    void SetRepeat(int count) override { real_->SetRepeat(count); }
    void SetDoneCallback(std::function<void(int)> done) override {
        if (!done) return real_->SetDoneCallback(nullptr);
        real_->SetDoneCallback([this, done = std::move(done)](int reason) {
            ++plays_.ended[playing_];
            done(reason); // may let this player go
        });
    }
    void SetSpeechCallback(std::function<void(int, int)> speech) override {
        real_->SetSpeechCallback(std::move(speech));
    }
    void LoadSpeech() override { real_->LoadSpeech(); }
    bool IsBusy() override { return real_->IsBusy(); }
    std::int32_t PlayPreset(const CAudioPreset& sound) override {
        playing_ = sound.POS;
        const std::int32_t r = real_->PlayPreset(sound);
        if (r) {
            if (plays_.ended[sound.POS] > 0) plays_.again.push_back(sound.POS);
            ++plays_.started[sound.POS];
            ++plays_.starts;
        }
        return r;
    }
    void Stop() override { real_->Stop(); }

private:
    std::unique_ptr<CPlayOrSayPlayer> real_;
    Plays& plays_;
    std::string playing_;
};

class QueueStress : public StressTest {
protected:
    void SetUp() override {
        StressTest::SetUp();
        if (HasFatalFailure()) return;
        hooks_ = GetTelephonyHooks();
        TelephonyHooks counting = hooks_;
        counting.playOrSayPlayer = [this] {
            return std::make_unique<CountingPlayer>(MakePlayOrSayPlayer(), plays_);
        };
        SetTelephonyHooks(counting);
        speech_ = std::make_unique<TSAPIX>(&platform::host(), this);
        speech_->LoadSettings("Default");
        speech_->m_nWaveOutId = platform::kWaveMapper;
        ASSERT_TRUE(speech_->Load());
        ASSERT_NE(PlayOrSayInit("Default", platform::kWaveMapper, speech_.get()), nullptr);
    }
    void TearDown() override {
        PlayOrSayShutdown();
        speech_.reset();
        SetTelephonyHooks(hooks_);
        StressTest::TearDown();
    }

    // The sounds the queue lists.
    static std::set<std::string> listed(const CPlayOrSayQue& que) {
        std::set<std::string> sounds;
        for (int i = 0; i < que.Count(); ++i)
            sounds.insert(que.Item(i)->m_Sound.POS);
        return sounds;
    }

    TelephonyHooks hooks_;
    Plays plays_;
    std::unique_ptr<TSAPIX> speech_;
};

// What became of one sound the rounds added.
struct Fate {
    bool announcement = true; // else a mailbox reminder
    bool listed = true;
    bool takenOut = false; // by the rounds
    bool went = false;     // by the queue: played, or dropped
};

} // namespace

TEST_F(QueueStress, AddsAndRemovalsWhileItPlays) {
    // Rounds go on for the time given and until this many playbacks have begun.
    constexpr int kEnoughStarts = 8;
    // Rounds in which nothing begins to play for this long mean the queue is stuck.
    constexpr auto kStuck = std::chrono::minutes(2);
    CPlayOrSayQue& que = *PlayOrSayQue();
    const std::vector<std::int16_t> chime = ToneSamples(800, 400);
    std::map<std::string, Fate> fates;
    // What left the list since the last look went by the rounds' hand or by the queue's.
    auto look = [&](bool takenOut) {
        const std::set<std::string> now = listed(que);
        for (auto& [sound, fate] : fates)
            if (fate.listed && !now.count(sound)) {
                fate.listed = false;
                (takenOut ? fate.takenOut : fate.went) = true;
            }
    };
    int announced = 0, reminders = 0, removals = 0, pauses = 0, n = 0;
    int startsSeen = 0;
    auto lastStart = std::chrono::steady_clock::now();
    while (timeLeft() || plays_.starts < kEnoughStarts) {
        if (plays_.starts != startsSeen) {
            startsSeen = plays_.starts;
            lastStart = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastStart > kStuck) {
            ADD_FAILURE() << "nothing began to play for two minutes; " << plays_.starts
                          << " playbacks began";
            break;
        }
        look(false);
        switch (pick(0, 7)) {
        case 0:
        case 1:
            if (que.Count() < 6) {
                // An announcement to say, or a sound choice that plays a chime.
                ++n;
                std::string what = "Announcement " + std::to_string(n);
                std::string sound = what;
                if (!pick(0, 2)) {
                    sound = homePath("chime" + std::to_string(n) + ".wav");
                    WriteWave8k(sound, chime);
                    what = "VOL=-1\r\nMIN=0\r\nCYL=0\r\nUSR=\r\nPOS=" + sound + "\r\nUSE=1\r\n";
                }
                PlayOrSayAnnounce(what, pick(0, 1));
                look(false);
                fates[sound] = Fate{};
                ++announced;
            }
            break;
        case 2: {
            // A mailbox reminder, repeating minutes apart.
            PlayOrSayItemPtr item = que.NewItem();
            item->m_Key = "box" + std::to_string(pick(1, 3));
            item->m_Sound.POS = "You have new messages in mailbox " + item->m_Key.substr(3) +
                                ", reminder " + std::to_string(++n);
            item->m_Sound.MIN = 2;
            Fate fate;
            fate.announcement = false;
            fates[item->m_Sound.POS] = fate;
            ++reminders;
            break;
        }
        case 3:
            if (que.Count() > 0) {
                que.RemoveAt(pick(0, que.Count() - 1));
                look(true);
                ++removals;
            }
            break;
        case 4:
            que.RemoveByKey(pick(0, 1) ? "x" : "box" + std::to_string(pick(1, 3)));
            look(true);
            ++removals;
            break;
        case 5:
            // The line takes the owner's attention for a moment.
            que.Enable(false);
            pump(pick(0, 300));
            que.Enable(true);
            ++pauses;
            break;
        case 6:
            // What the queue would purge itself: nothing of this run is due to go.
            que.Purge();
            break;
        default:
            break;
        }
        pump(pick(0, 200));
    }
    look(false);
    for (const char* key : {"box1", "box2", "box3"})
        que.RemoveByKey(key);
    look(true);
    que.Enable(true);
    const int left = que.Count();
    EXPECT_TRUE(pumpUntil([&] { return que.Count() == 0 && !que.Current(); }, 120000))
        << que.Count() << " announcements did not play";
    look(false);

    int played = 0;
    for (const auto& [sound, fate] : fates) {
        const int began = plays_.started[sound];
        const int ended = plays_.ended[sound];
        if (fate.announcement) {
            EXPECT_LE(ended, 1) << sound << " played to its end " << ended << " times";
            if (!fate.takenOut) {
                EXPECT_GT(began, 0) << sound << " was lost: it went without playing";
            }
        } else {
            EXPECT_FALSE(fate.went) << sound << " was dropped";
        }
        if (ended > 0) ++played;
    }
    for (const std::string& sound : plays_.again)
        if (fates[sound].announcement) ADD_FAILURE() << sound << " began again after its end";
    std::printf("%d announcements, %d reminders, %d removals, %d pauses; %d playbacks began, %d "
                "sounds played to their end, %d played after the rounds\n",
                announced, reminders, removals, pauses, plays_.starts, played, left);
    EXPECT_EQ(busyDeviceLines(), "");
    const std::string log = debugLog();
    EXPECT_EQ(log.find("Failed to start"), std::string::npos) << log;
}

} // namespace queue_stress_test
