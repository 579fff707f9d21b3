/*
 * Runs the message window modally against the virtual speaker and checks what it shows, plays,
 * stores and returns. The window tests make a form, schedule clicks and checks with at(), then
 * enter ExecModal, which returns once the window has closed. The callbacks have to be set before
 * ExecModal because they run while it waits. The Play Next choice travels through the registry, so
 * it can be set before a form exists and read after closing.
 */
#include "telephony/playwaveform.h"

#include "foundation/core/registry.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "telephony/tests/gui/wavetest.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

namespace {

constexpr std::size_t kSamples = 8000; // one second

class TPlayWaveFormTest : public WaveWindowTest {
protected:
    void SetUp() override {
        WaveWindowTest::SetUp();
        file_ = homePath("msg1.wav");
        // The values climb by 7 and wrap in 16 bits; as 7 is odd, none repeats within 65,536
        // samples, so a lost or shifted sample shows up.
        data_ = ramp(kSamples);
        writeWave(file_, data_);
    }

    // A form as the message list makes it.
    TPlayWaveForm* makeForm(const std::string& file) {
        TPlayWaveForm* form = nullptr;
        // ASSERT cannot be used in a function that returns a pointer, so a failure hands null to
        // the caller, which asserts on it.
        EXPECT_TRUE(SafeCreateForm(form));
        if (!form) return nullptr;
        form->SetCaller("Sam Taylor");
        form->SetCalledFrom("713-555-1212");
        form->SetWhen("Monday 8:00 AM");
        // Has to match the subkey in setPlayNext and playNext, or the tests and the form would use
        // different stored choices.
        form->Profile = "Office";
        form->ShowQuitButton(true);
        form->SetOutputDevice(0);
        form->SetWaveFile(file);
        return form;
    }
    static void setPlayNext(bool on) {
        CRegistry reg;
        reg.SetSubKey("Office");
        reg.WriteString("Play Next", on ? "1" : "0");
    }
    static std::string playNext() {
        CRegistry reg;
        reg.SetSubKey("Office");
        return reg.ReadString("Play Next");
    }

    std::string file_;
    std::vector<std::int16_t> data_;
};

// Playing starts between 500 and 1500 ms. A start near 1000 ends the one-second message near 2000
// and closes the window near 6000, which the checks at 5900 and 7000 bracket.
TEST_F(TPlayWaveFormTest, PlaysByItselfAndWithPlayNextClosesAsKeepFourSecondsAfterTheEnd) {
    setPlayNext(true);
    speaker_->startCapture();
    QPointer<TPlayWaveForm> form(makeForm(file_));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->CallerLabel->text(), "Sam Taylor");
    EXPECT_EQ(form->WaveFile->text(), "msg1.wav");
    EXPECT_EQ(form->WaveFile->toolTip().toStdString(), file_);
    EXPECT_FALSE(form->PlayButton->icon().isNull());
    EXPECT_FALSE(form->EraseButton->icon().isNull());
    EXPECT_TRUE(form->PlayButton->isEnabled());
    std::vector<std::string> seen;
    bool ended = false;
    at(500, [&] {
        EXPECT_TRUE(form->PlayNextCheckBox->isChecked());
        seen.push_back(form->StatusLabel->text().toStdString());
    });
    at(1500, [&] {
        seen.push_back(form->StatusLabel->text().toStdString());
        EXPECT_FALSE(form->PlayButton->isEnabled()); // while it plays, Stop ends it
    });
    at(2500, [&] {
        seen.push_back(form->StatusLabel->text().toStdString());
        ended = !form->StopButton->isEnabled();
        EXPECT_TRUE(form->PlayButton->isEnabled());
    });
    // Still open just before the four seconds are over.
    at(5900, [&] { EXPECT_TRUE(form && form->isVisible()); });
    // If the window does not close by itself, Quit ends the modal loop, so the kKeep check fails
    // instead of the test hanging.
    at(30000, [&] {
        if (form && form->isVisible()) form->QuitButton->click(); // safety net
    });
    const std::int64_t start = clock_.ticks();
    const int modal = ExecModal(form);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Result, TPlayWaveForm::kKeep);
    EXPECT_EQ(modal, QDialog::Accepted);
    EXPECT_TRUE(ended);
    EXPECT_LT(clock_.ticks() - start, 7000);
    EXPECT_EQ(seen, (std::vector<std::string>{"Click the play button to hear message", "Playing",
                                              "Done playing"}));
    EXPECT_EQ(asSamples(speaker_->capture()), data_);
    EXPECT_EQ(playNext(), "1");
}

TEST_F(TPlayWaveFormTest, MovingTheTrackBarAfterTheEndKeepsTheWindowOpen) {
    setPlayNext(true);
    QPointer<TPlayWaveForm> form(makeForm(file_));
    ASSERT_TRUE(form);
    bool open = false;
    // 3000 lies between the end of the message and the automatic close. By 12000 that close would
    // be long past, so an open window shows the move called it off.
    at(3000, [&] { form->TrackBar1->setValue(30); });
    at(12000, [&] {
        open = form && form->isVisible();
        if (form) form->EraseButton->click();
    });
    const int modal = ExecModal(form);
    ASSERT_TRUE(form);
    EXPECT_TRUE(open);
    EXPECT_EQ(modal, 6);
    EXPECT_EQ(form->Result, TPlayWaveForm::kErase);
}

TEST_F(TPlayWaveFormTest, EachButtonGivesItsResultAndPlayNextIsStoredOnClose) {
    struct Case {
        const char* button;
        int result;
        bool playNext;
    };
    const Case cases[] = {{"CloseButton", TPlayWaveForm::kKeep, true},
                          {"EraseButton", TPlayWaveForm::kErase, false},
                          {"QuitButton", TPlayWaveForm::kQuit, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Storing the opposite first proves that closing wrote the value: for CloseButton "0" is
        // stored, the box is checked and "1" must come back.
        setPlayNext(!c.playNext);
        QPointer<TPlayWaveForm> form(makeForm(file_));
        ASSERT_TRUE(form);
        at(200, [&] {
            form->PlayNextCheckBox->setChecked(c.playNext);
            form->findChild<QPushButton*>(c.button)->click();
        });
        ExecModal(form);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->Result, c.result);
        EXPECT_EQ(playNext(), c.playNext ? "1" : "0");
        clock_.runPending();
        // Qt holds a deferred delete back until a suitable event loop runs. There is none here, so
        // the event is sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(form); // freed after closing
    }
}

TEST_F(TPlayWaveFormTest, TheTrackBarSetsWherePlayingStartsInTheData) {
    struct Case {
        int position;
        std::size_t firstSample;
    };
    // At 100 the last whole sample plays, nothing past the data is read.
    const Case cases[] = {{0, 0}, {50, kSamples / 2}, {100, kSamples - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        speaker_->startCapture();
        QPointer<TPlayWaveForm> form(makeForm(file_));
        ASSERT_TRUE(form);
        form->TrackBar1->setValue(c.position);
        at(4000, [&] { form->QuitButton->click(); });
        ExecModal(form);
        const std::vector<std::int16_t> played = asSamples(speaker_->capture());
        speaker_->stopCapture();
        // Position 50 leaves 8000 - 4000 = 4000 samples, 100 leaves a single one. The assert also
        // keeps front() and back() off an empty vector.
        ASSERT_EQ(played.size(), kSamples - c.firstSample);
        EXPECT_EQ(played.front(), data_[c.firstSample]);
        EXPECT_EQ(played.back(), data_.back());
        EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
    }
}

TEST_F(TPlayWaveFormTest, OffsetsAreWholeSamplesInsideTheData) {
    EXPECT_EQ(TPlayWaveForm::DataOffsetFor(16000, 2, 50), 8000u);
    EXPECT_EQ(TPlayWaveForm::DataOffsetFor(16000, 2, 100), 15998u);
    // 33 percent of 16002 is 5280.66; the result is cut to 5280, a multiple of the 4-byte block.
    EXPECT_EQ(TPlayWaveForm::DataOffsetFor(16002, 4, 33), 5280u);
    EXPECT_EQ(TPlayWaveForm::DataOffsetFor(1, 2, 100), 0u);
    // A position beyond 100 still lands on the last whole sample, 100 - 2 = 98.
    EXPECT_EQ(TPlayWaveForm::DataOffsetFor(100, 2, 250), 98u);
}

TEST_F(TPlayWaveFormTest, AMissingFileDisablesPlayAndNothingPlays) {
    speaker_->startCapture();
    QPointer<TPlayWaveForm> form(makeForm(homePath("gone.wav")));
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->PlayButton->isEnabled());
    std::string status;
    // By 3000 a readable message would have started and ended, so the unchanged first status shows
    // that playing never began.
    at(3000, [&] {
        status = form->StatusLabel->text().toStdString();
        form->CloseButton->click();
    });
    ExecModal(form);
    EXPECT_EQ(status, "Click the play button to hear message");
    EXPECT_TRUE(speaker_->capture().empty());
    EXPECT_TRUE(boxes_.empty());
}

} // namespace
