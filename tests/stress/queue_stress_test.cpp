// The announcement queue on the real clock with the virtual PC speaker and a real speech object:
// announcements and mailbox reminders (spoken texts and wave files) added, taken out and the
// queue paused and resumed at random while it plays. Once the churn ends, every announcement
// left must play and go, and nothing may find the device busy or fail to start.

#include "platform/audio.h"
#include "platform/clock.h"
#include "telephony/playorsayque.h"
#include "telephony/tsapix.h"
#include "tests/stress/stress.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace queue_stress_test {

namespace {

class QueueStress : public StressTest {
protected:
    void SetUp() override {
        StressTest::SetUp();
        if (HasFatalFailure()) return;
        chime_ = homePath("chime.wav");
        WriteWave8k(chime_, ToneSamples(800, 400));
        speech_ = std::make_unique<TSAPIX>(&platform::host(), this);
        speech_->LoadSettings("Default");
        speech_->m_nWaveOutId = platform::kWaveMapper;
        ASSERT_TRUE(speech_->Load());
        ASSERT_NE(PlayOrSayInit("Default", platform::kWaveMapper, speech_.get()), nullptr);
    }
    void TearDown() override {
        PlayOrSayShutdown();
        speech_.reset();
        StressTest::TearDown();
    }

    std::string chime_;
    std::unique_ptr<TSAPIX> speech_;
};

} // namespace

TEST_F(QueueStress, AddsAndRemovalsWhileItPlays) {
    CPlayOrSayQue& que = *PlayOrSayQue();
    int announced = 0, reminders = 0, removed = 0, pauses = 0, n = 0;
    while (timeLeft()) {
        switch (pick(0, 7)) {
        case 0:
        case 1:
            if (que.Count() < 6) {
                // An announcement to say, or a sound choice that plays the chime.
                const std::string what =
                    pick(0, 2)
                        ? "Announcement " + std::to_string(++n)
                        : "VOL=-1\r\nMIN=0\r\nCYL=0\r\nUSR=\r\nPOS=" + chime_ + "\r\nUSE=1\r\n";
                PlayOrSayAnnounce(what, pick(0, 1));
                ++announced;
            }
            break;
        case 2: {
            // A mailbox reminder, repeating minutes apart.
            PlayOrSayItemPtr item = que.NewItem();
            item->m_Key = "box" + std::to_string(pick(1, 3));
            item->m_Sound.POS = "You have new messages in mailbox " + item->m_Key.substr(3);
            item->m_Sound.MIN = 2;
            ++reminders;
            break;
        }
        case 3:
            if (que.Count() > 0) {
                que.RemoveAt(pick(0, que.Count() - 1));
                ++removed;
            }
            break;
        case 4:
            removed += que.Count();
            removed -= que.RemoveByKey(pick(0, 1) ? "x" : "box" + std::to_string(pick(1, 3)));
            break;
        case 5:
            // The line takes the owner's attention for a moment.
            que.Enable(false);
            pump(pick(0, 300));
            que.Enable(true);
            ++pauses;
            break;
        case 6:
            que.Purge();
            break;
        default:
            break;
        }
        pump(pick(0, 200));
    }
    for (const char* key : {"box1", "box2", "box3"})
        que.RemoveByKey(key);
    que.Enable(true);
    const int left = que.Count();
    EXPECT_TRUE(pumpUntil([&] { return que.Count() == 0; }, 30000))
        << que.Count() << " announcements did not play";
    for (int i = 0; i < que.Count(); ++i)
        EXPECT_EQ(que.Item(i)->m_nFailures, 0) << que.Item(i)->m_Sound.POS;
    const std::string log = debugLog();
    int started = 0;
    for (auto at = log.find("Started "); at != std::string::npos; at = log.find("Started ", at + 1))
        ++started;
    std::printf("%d announcements, %d reminders, %d removed, %d pauses; %d started, %d played at "
                "the end\n",
                announced, reminders, removed, pauses, started, left);
    EXPECT_GT(started, 0);
    EXPECT_EQ(busyDeviceLines(), "");
    EXPECT_EQ(log.find("Failed to start"), std::string::npos) << log;
}

} // namespace queue_stress_test
