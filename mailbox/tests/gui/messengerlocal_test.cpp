// A local call: the messenger talks to the user at the PC on the virtual devices, and the user
// drives it with the keypad of its tools tab. The start mailboxes of a new profile answer; their
// greetings are marker tones, so what reached the speaker tells which mailbox greeted.

#include "foundation/core/notes.h"
#include "foundation/core/registry.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/numpadform.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/paths.h"
#include "telephony/wavedevice.h"
#include "tests/support/testwave.h"

#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// heard() rebuilds the greetings from these values and compares them sample by sample, so pitch,
// length and the third argument 9000 must be the same there and in SetUp, or no match is found.
constexpr double kMainHz = 600, kSpecialHz = 900;
constexpr int kGreetingMs = 1500;

struct Report {
    MailBoxIOEvent event;
    std::string text;
};

// The owner pointer must be the address of a std::vector<Report>, which the test passes as
// OwnerData; the cast cannot check it.
void onReport(MailBoxIOEvent event, const std::string& text, void* owner) {
    static_cast<std::vector<Report>*>(owner)->push_back({event, text});
}

class MessengerLocal : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        // Only the ClockPacedOutput type offers the capture that heard() reads, so a device of
        // another type gives a null pointer and stops the set-up at the assertion.
        speaker_ = std::dynamic_pointer_cast<platform::ClockPacedOutput>(host_->outputDevice(0));
        ASSERT_TRUE(speaker_);
        CRegistry settings;
        // The settings go under "Default" because the tree, the messenger's setup and the wave
        // device all name that profile.
        settings.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
        settings.SetSubKey("Default");
        settings.WriteString("UseSpeech", "0");
        WriteWave8k(homePath("Greetings/MainGreeting.wav"),
                    ToneSamples(kMainHz, kGreetingMs, 9000));
        WriteWave8k(homePath("Greetings/SpecialGreeting.wav"),
                    ToneSamples(kSpecialHz, kGreetingMs, 9000));
        tree_.SetProfile("Default");
        tree_.Load(platform::dataWritePath("MailBoxes.xml"));
    }
    void TearDown() override {
        // The messenger goes first, while the host, the speaker and the objects it was given still
        // exist. The global host pointer is cleared before host_ is destroyed, so it never points
        // to a freed host.
        messenger_.reset();
        GuiTest::TearDown();
        speaker_.reset();
        platform::setHost(nullptr);
        host_.reset();
    }

    // How often the speaker played the whole marker.
    std::size_t heard(double hz) const {
        const std::vector<std::uint8_t> bytes = speaker_->capture();
        const platform::WaveFormatEx f = speaker_->captureFormat();
        // The marker is compared as 16-bit mono at 8000 samples a second. A capture in another
        // format counts as nothing heard, not as an error.
        if (f.samplesPerSec != 8000 || f.channels != 1 || f.bitsPerSample != 16) return 0;
        std::vector<std::int16_t> played(bytes.size() / 2);
        std::memcpy(played.data(), bytes.data(), played.size() * 2);
        const std::vector<std::int16_t> what = ToneSamples(hz, kGreetingMs, 9000);
        std::size_t n = 0;
        // A match must be complete and exact: 1500 ms is 12,000 equal samples in a row, so a
        // greeting cut short by a key does not count. The search goes on one sample after the
        // start of the last match.
        for (auto it = std::search(played.begin(), played.end(), what.begin(), what.end());
             it != played.end(); it = std::search(it + 1, played.end(), what.begin(), what.end()))
            ++n;
        return n;
    }
    bool closed() const {
        return std::any_of(reports_.begin(), reports_.end(), [](const Report& r) {
            return r.event == MailBoxIOEvent::SessionClosed;
        });
    }
    // Moves the manual clock in 20 ms steps and tests the condition before each one, so 5000 ms is
    // at most 250 steps. It returns quietly when the time runs out; the caller has to check the
    // condition again.
    void advanceUntil(const std::function<bool()>& done, std::int64_t maxMs) {
        for (std::int64_t t = 0; t < maxMs && !done(); t += 20)
            clock_.advance(20);
    }

    // Members are destroyed in reverse order, so messenger_, declared last, goes before the tree,
    // notes and reports it has pointers to.
    std::unique_ptr<platform::Host> host_;
    std::shared_ptr<platform::ClockPacedOutput> speaker_;
    CMailBoxNodes tree_;
    CNotes notes_;
    std::vector<Report> reports_;
    std::unique_ptr<TMailBoxIOForm> messenger_;
};

TEST_F(MessengerLocal, KeypadOneInTheMainGreetingReachesSpecialMessages) {
    ASSERT_EQ(tree_.Count(), 2);
    CMailBoxNode* main = CMailBoxNodes::MailboxOf(tree_.Root()->GetChild(0));
    ASSERT_NE(main, nullptr);
    CMailBoxNode* special = nullptr;
    for (int i = 0; i < tree_.Count(); ++i)
        if (tree_.Items(i)->Name == "Special Messages") special = tree_.Items(i);
    ASSERT_NE(special, nullptr);
    // The bits are added to those already set, and in both mailboxes, because the call passes from
    // one to the other.
    for (CMailBoxNode* m : {main, special})
        m->RecordingFlags |= kRecSilenceDetection | kRecDoneHangUp;

    // Capturing starts before the messenger does, so that the start of the first greeting cannot
    // be missed.
    speaker_->startCapture();
    messenger_ = std::make_unique<TMailBoxIOForm>();
    TMailBoxIOForm& m = *messenger_;
    MessengerSetup setup;
    setup.LocalCall = true;
    setup.Profile = "Default";
    setup.CallerName = "Local call";
    setup.OwnerCallback = &onReport;
    setup.OwnerData = &reports_;
    setup.Notes = &notes_;
    CWaveDevice pc("Default");
    // The line side and the PC side get the same devices, since in a local call the user at the PC
    // is the caller.
    setup.PcRecordDevice = setup.LineRecordDevice = pc.InputDeviceId();
    setup.PcPlayDevice = setup.LinePlayDevice = pc.OutputDeviceId();
    setup.MailboxTree = &tree_;
    m.Setup(setup);
    m.SetNotify(true);
    m.SetCallRecord(nullptr);
    m.Start();
    m.Show();

    // A local call shows its tools with the keypad docked in the "keypad" tab.
    ASSERT_NE(m.Window(), nullptr);
    auto* tabs = m.Window()->findChild<QTabWidget*>("PageControl1");
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(tabs->isVisible());
    ASSERT_NE(m.State().Keypad, nullptr);
    EXPECT_EQ(m.State().Keypad->parentWidget(), m.Window()->findChild<QWidget*>("KeypadTab"));
    EXPECT_TRUE(m.State().Keypad->isVisible());
    for (const char* name : {"StopButton", "BitBtn1"}) { // hang-up and help pictures
        auto* b = m.Window()->findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_FALSE(b->icon().isNull()) << name;
    }
    auto* one = m.State().Keypad->findChild<QPushButton*>("Button1");
    ASSERT_NE(one, nullptr);

    // "1" while the main greeting plays.
    clock_.advance(1800);
    EXPECT_EQ(m.Caption(), "Messenger: " + main->Name);
    one->click();
    // The move to the other mailbox is seen by the window's caption. The check after it is needed
    // because the wait itself does not fail.
    advanceUntil([&] { return m.Caption() == "Messenger: Special Messages"; }, 5000);
    EXPECT_EQ(m.Caption(), "Messenger: Special Messages");

    // Special Messages greets, records the silent microphone and ends on silence.
    advanceUntil([&] { return closed(); }, 60000);
    ASSERT_TRUE(closed()) << m.StatusText();
    EXPECT_EQ(heard(kSpecialHz), 1u);
    // The key may cut the main greeting off before its marker is complete, so both 0 and 1 are
    // right here, while the special greeting must play through once.
    EXPECT_LE(heard(kMainHz), 1u);
    const auto taken = std::find_if(reports_.begin(), reports_.end(), [](const Report& r) {
        return r.event == MailBoxIOEvent::MessageTaken;
    });
    ASSERT_NE(taken, reports_.end());
    EXPECT_EQ(taken->text, special->GUID);
    EXPECT_TRUE(boxes_.empty()) << "the silence settings were unchanged: no question";
}

} // namespace
