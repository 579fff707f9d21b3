/*
 * Drives the recording window through its buttons and checks the labels, the wave file and the
 * message boxes. Samples go from the virtual microphone through the form into a file, or from a
 * prepared file through the form to the virtual speaker. As the window runs modally, the clicks
 * are scheduled with at() before ExecModal, and files and captured sound are examined after it
 * returns.
 */
#include "telephony/recordwaveform.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "telephony/tests/gui/wavetest.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

class TRecordWaveFormTest : public WaveWindowTest {
protected:
    // Device 0 is the one the fixture holds as mic_ and speaker_, so fed and captured samples pass
    // through this form. The default of 90 seconds is far longer than these recordings, so only a
    // test that passes a smaller maximum reaches it.
    TRecordWaveForm* makeForm(const std::string& file, std::uint32_t maxSeconds = 90) {
        TRecordWaveForm* form = nullptr;
        EXPECT_TRUE(SafeCreateForm(form));
        if (!form) return nullptr;
        form->WaveInId = 0;
        form->WaveOutId = 0;
        form->RecordToFile = true;
        form->MaxSeconds = maxSeconds;
        form->EnableRecord(true);
        form->SetWaveFile(file);
        return form;
    }
    static std::string text(QLabel* label) { return label->text().toStdString(); }
};

TEST_F(TRecordWaveFormTest, RecordsTheFedInputIntoTheFileUntilStop) {
    const std::string file = homePath("Greetings/greet.wav");
    CTFile().MakeFolder(homePath("Greetings"));
    const std::vector<std::int16_t> fed = ramp(16000); // two seconds
    // The length is in bytes, two for each sample. Feeding ahead of the form is fine because the
    // samples are kept until recording starts; the file is later expected to begin with them.
    mic_->feed(fed.data(), fed.size() * 2);
    QPointer<TRecordWaveForm> form(makeForm(file));
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->PlayButton->isEnabled()); // nothing there yet
    EXPECT_FALSE(form->NormalizeButton->isEnabled());
    EXPECT_FALSE(form->RecordButton->icon().isNull());
    EXPECT_FALSE(form->PlayButton->icon().isNull());
    // This window shows the whole path, while the playing window shows only the file name and
    // leaves the path to the tool tip.
    EXPECT_EQ(text(form->WaveFile), file);
    EXPECT_EQ(form->WaveFile->toolTip().toStdString(), file);
    // Collects four states in order: before the click, right after it, 100 ms later and after
    // Stop. The text changes from "Recording" to "Recording Message" between the second and the
    // third.
    std::vector<std::string> status{text(form->StatusLabel)};
    at(100, [&] {
        form->RecordButton->click();
        status.push_back(text(form->StatusLabel));
    });
    at(200, [&] {
        status.push_back(text(form->StatusLabel));
        EXPECT_FALSE(form->CloseButton->isEnabled());
        EXPECT_FALSE(form->RecordButton->isEnabled());
        EXPECT_TRUE(form->StopButton->isEnabled());
        EXPECT_FALSE(form->NormalizeButton->isEnabled());
        EXPECT_TRUE(form->Recorded);
    });
    // Recording has run for 2.4 seconds, but the labels still show two whole seconds: 2 * 8000
    // samples * 2 bytes = 32,000.
    at(2500, [&] {
        EXPECT_EQ(text(form->TotalBytesLabel), "32,000");
        EXPECT_EQ(text(form->RecordTimeLabel), "0:02");
        form->StopButton->click();
    });
    at(3000, [&] {
        status.push_back(text(form->StatusLabel));
        EXPECT_TRUE(form->PlayButton->isEnabled());
        EXPECT_TRUE(form->NormalizeButton->isEnabled());
        // After Stop the labels change meaning: the time is given in words and the byte count is
        // the size of the whole file, header included.
        EXPECT_EQ(text(form->WaveFormatLabel), "8000hz 16 Bit Mono");
        EXPECT_EQ(text(form->RecordTimeLabel), "2 seconds");
        EXPECT_EQ(text(form->TotalBytesLabel), CTFile::FileSizeText(file) + " bytes");
        form->CloseButton->click();
    });
    ExecModal(form);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Result, 1);
    EXPECT_EQ(status, (std::vector<std::string>{"Click the Record button to begin", "Recording",
                                                "Recording Message", "Done Recording Message"}));
    const std::vector<std::int16_t> recorded = samplesOf(file);
    // Recording went on after the two fed seconds, so the file may be longer. The assert has to
    // come first, since the comparisons below would otherwise run past the end of recorded.
    ASSERT_GE(recorded.size(), fed.size());
    EXPECT_TRUE(std::equal(fed.begin(), fed.end(), recorded.begin()));
    // After the fed samples, silence.
    EXPECT_TRUE(std::all_of(recorded.begin() + std::ptrdiff_t(fed.size()), recorded.end(),
                            [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(TRecordWaveFormTest, TheMaximumSecondsEndAFileRecording) {
    const std::string file = homePath("long.wav");
    QPointer<TRecordWaveForm> form(makeForm(file, 3));
    ASSERT_TRUE(form);
    std::string status;
    // Stop is not clicked, so "Done Recording Message" can only come from the three-second
    // maximum.
    at(100, [&] { form->RecordButton->click(); });
    at(10000, [&] {
        status = text(form->StatusLabel);
        form->CancelButton->click();
    });
    ExecModal(form);
    ASSERT_TRUE(form);
    EXPECT_EQ(status, "Done Recording Message");
    // Cancel gives 0 where Close gives 1, yet the recorded file stays on disk and can be measured
    // below.
    EXPECT_EQ(form->Result, 0);
    const std::uint32_t seconds = CtWave().FileSeconds(file);
    EXPECT_GE(seconds, 3u);
    EXPECT_LE(seconds, 4u);
}

TEST_F(TRecordWaveFormTest, PlayingTheFileShowsItsStateAndCanBeStopped) {
    const std::string file = homePath("greet.wav");
    writeWave(file, ramp(8000 * 3));
    speaker_->startCapture();
    QPointer<TRecordWaveForm> form(makeForm(file));
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->PlayButton->isEnabled());
    EXPECT_EQ(text(form->WaveFormatLabel), "8000hz 16 Bit Mono");
    EXPECT_EQ(text(form->RecordTimeLabel), "3 seconds");
    // 3 * 8000 samples * 2 bytes = 48,000 bytes of data, plus the 44 header bytes that writeWave
    // puts in front.
    EXPECT_EQ(text(form->TotalBytesLabel), "48,044 bytes");
    std::string playing;
    at(100, [&] { form->PlayButton->click(); });
    at(1000, [&] {
        playing = text(form->StatusLabel);
        EXPECT_TRUE(form->StopButton->isEnabled());
        EXPECT_FALSE(form->CloseButton->isEnabled());
        EXPECT_FALSE(form->PlayButton->isEnabled());
        EXPECT_FALSE(form->NormalizeButton->isEnabled());
        form->StopButton->click();
    });
    at(1500, [&] {
        EXPECT_EQ(text(form->StatusLabel), "Done Playing");
        EXPECT_TRUE(form->CloseButton->isEnabled());
        EXPECT_TRUE(form->NormalizeButton->isEnabled());
        form->CloseButton->click();
    });
    ExecModal(form);
    EXPECT_EQ(playing, "Playing");
    const std::size_t played = speaker_->capture().size() / 2;
    // About 0.9 of the 3 seconds is heard before Stop. The bounds are wide on purpose: some sound
    // must have played, but not the whole file.
    EXPECT_GT(played, 0u);
    EXPECT_LT(played, 8000u * 3);
}

TEST_F(TRecordWaveFormTest, NormalizeSaysWhatItDid) {
    struct Case {
        const char* name;
        int peak; // 0: no file
        const char* message;
    };
    const Case cases[] = {{"loud", 30000, "Message does not need to be normalized"},
                          {"faint", 1000, "Message normalized"},
                          {"missing", 0, "Can't normalized"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list keeps growing, so without this the single-box check would fail from
        // the second case on.
        boxes_.clear();
        const std::string file = homePath(std::string(c.name) + ".wav");
        if (c.peak) writeWave(file, sine(8000, c.peak));
        QPointer<TRecordWaveForm> form(makeForm(file));
        ASSERT_TRUE(form);
        // Without a file the button waits for a recording; its handler still answers.
        EXPECT_EQ(form->NormalizeButton->isEnabled(), c.peak != 0);
        at(100, [&] {
            // Called directly because click() does nothing on a disabled button, and in the
            // "missing" case the button is disabled.
            form->NormalizeButtonClick();
            form->CancelButton->click();
        });
        ExecModal(form);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, c.message);
        EXPECT_EQ(boxes_[0].title, "");
    }
}

} // namespace
