/*
 * Tests the greeting frame's preset conversion, its New, Edit and Listen buttons and its handling
 * of the system volume. The frame's RunModal is replaced by the fixture's answer, which recognises
 * a dialog by its type, notes what it was given and returns a result at once, so no modal loop
 * waits for a user. Tests steer it through kind_, chosen_, onEditor_ and onRecorder_, then read
 * back the recorded fields, the files in the greetings folder and the frame's own state.
 * ThreadPlayer stands in for playback and reports its end from a second thread.
 */
#include "widgets/greetingframe.h"

#include "foundation/core/tfile.h"
#include "platform/paths.h"
#include "telephony/edittextform.h"
#include "telephony/recordwaveform.h"
#include "widgets/tests/widgetstest.h"
#include "widgets/volumeframe.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

class GreetingFrame : public WidgetsTest {
protected:
    void SetUp() override {
        WidgetsTest::SetUp();
        ASSERT_TRUE(SetSystemVolume(70));
        // Read back instead of assuming 70, so later comparisons use the level the mixer really
        // reports.
        systemVolume_ = SystemVolume();
        frame_ = std::make_unique<TTGreetingFrame>();
        // The frame keeps a plain pointer to tags_, which is declared before frame_ and so
        // outlives it.
        frame_->Tags = &tags_;
        platform::makeFolders(frame_->GreetingsFolder);
        frame_->RunModal = [this](QDialog* dialog) { return answer(dialog); };
    }
    void TearDown() override {
        frame_.reset();
        // No event loop runs here, so objects waiting in deleteLater are destroyed by hand while
        // the base fixture is still set up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WidgetsTest::TearDown();
    }

    // Answers the frame's dialogs: the kind question with kind_, the file dialog with the name
    // it proposes (or chosen_), the editor and the recorder with their handlers.
    int answer(QDialog* dialog) {
        // kind_ doubles as the dialog's result: a file kind picks what New makes, and
        // QDialog::Rejected cancels.
        if (qobject_cast<TTextOrWaveForm*>(dialog)) return kind_;
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            // value(0) gives an empty string when nothing is selected, so a missing proposal shows
            // up as a failed comparison and not as a bad index.
            proposed_ = files->selectedFiles().value(0).toStdString();
            if (!chosen_.empty()) files->selectFile(QString::fromStdString(chosen_));
            return QDialog::Accepted;
        }
        if (auto* editor = qobject_cast<TEditTextForm*>(dialog)) {
            ++editorRuns_;
            // Copied before onEditor_ runs, so this is the text the frame handed over, whatever
            // the handler types into the memo.
            editorText_ = editor->Text;
            editor->show(); // fills the memo
            // With no handler set the editor counts as cancelled, whereas the recorder below
            // counts as accepted.
            const int result = onEditor_ ? onEditor_(*editor) : int(QDialog::Rejected);
            editor->hide();
            return result;
        }
        if (auto* recorder = qobject_cast<TRecordWaveForm*>(dialog)) {
            ++recorderRuns_;
            recordedFile_ = recorder->WaveFilePath();
            maxSeconds_ = int(recorder->MaxSeconds);
            // Sampled while the recorder would be open, the moment at which a custom volume has to
            // be in force.
            volumeDuring_ = SystemVolume();
            if (onRecorder_) return onRecorder_();
            return QDialog::Accepted;
        }
        // A dialog the fixture does not know fails the test and is cancelled, so the run goes on.
        ADD_FAILURE() << "unexpected dialog " << dialog->objectName().toStdString();
        return QDialog::Rejected;
    }

    std::string greeting(const std::string& name) const { return frame_->GreetingsFolder + name; }

    DefaultTextTags tags_;
    std::unique_ptr<TTGreetingFrame> frame_;
    int systemVolume_ = 0;
    int kind_ = TTextOrWaveForm::kWaveFile;
    std::string proposed_;
    std::string chosen_;
    int editorRuns_ = 0;
    std::string editorText_;
    std::function<int(TEditTextForm&)> onEditor_;
    int recorderRuns_ = 0;
    std::string recordedFile_;
    int maxSeconds_ = 0;
    // -1 means that no recorder has run yet.
    int volumeDuring_ = -1;
    std::function<int()> onRecorder_;
};

TEST_F(GreetingFrame, PresetRoundTrip) {
    TCustomVolumeFrame* volume = frame_->TCustomVolumeFrame1;
    // 55 is set first so that loading VOL -1 can be seen to leave it there.
    volume->SetVolume(55);
    CAudioPreset preset;
    preset.VOL = -1;
    preset.MIN = 5;
    preset.USE = false;
    preset.POS = greeting("hello.wav");
    // The file has to exist: a greeting found in the greetings folder is shown by its bare name,
    // and UpdatePreset turns that name back into the full path.
    writeFileText(preset.POS, "RIFF");
    frame_->SetPresetText(preset.Format());
    EXPECT_TRUE(volume->SpeechNotifyMixerButton->isChecked()) << "VOL -1 leaves the volume alone";
    EXPECT_EQ(volume->VolumeTrackBar->value(), 55);
    EXPECT_EQ(frame_->GreetingEdit->text(), "hello.wav");
    CAudioPreset* back = frame_->UpdatePreset();
    // USE went in as false. It comes back true because the field holds a greeting; the cleared
    // field at the end of the test gives USE=0.
    EXPECT_TRUE(back->USE);
    EXPECT_EQ(back->MIN, 5);
    EXPECT_EQ(back->VOL, 55);
    EXPECT_EQ(back->POS, greeting("hello.wav"));

    preset.VOL = 40;
    frame_->SetPreset(preset);
    EXPECT_TRUE(volume->SpeechNotifyMixerButton->isChecked());
    EXPECT_FALSE(volume->VolumeTrackBar->isHidden());
    EXPECT_EQ(volume->VolumeTrackBar->value(), 40);
    EXPECT_EQ(frame_->UpdatePreset()->VOL, 40);
    // Unchecking the box hides the track bar and makes the preset carry -1, although the bar stood
    // at 40.
    volume->SpeechNotifyMixerButton->click();
    EXPECT_TRUE(volume->VolumeTrackBar->isHidden());
    EXPECT_EQ(frame_->UpdatePreset()->VOL, -1);
    // Unchecked by SetVolume(-1), the track bar shows the system volume.
    volume->SetVolume(-1);
    EXPECT_EQ(volume->VolumeTrackBar->value(), systemVolume_);

    frame_->GreetingEdit->clear();
    const std::string text = frame_->GetPresetText();
    EXPECT_NE(text.find("USE=0"), std::string::npos) << text;
    EXPECT_EQ(text.find("POS="), std::string::npos) << text;
}

TEST_F(GreetingFrame, NewProposesAFreeNameAndEditsIt) {
    // Takes the name New.wav, so the proposal has to move on to New1.wav.
    writeFileText(greeting("New.wav"), "RIFF");
    frame_->NewGreetingButton->click();
    EXPECT_EQ(CTFile::NameOf(proposed_), "New1.wav");
    EXPECT_EQ(recorderRuns_, 1);
    EXPECT_EQ(recordedFile_, greeting("New1.wav"));
    EXPECT_EQ(maxSeconds_, TTGreetingFrame::kRecordSeconds);
    EXPECT_EQ(frame_->GetGreetingFile(), greeting("New1.wav"));

    // A host's base name names the file; a new text file gets the tags' default text and opens
    // in the editor.
    frame_->DefaultName = "Front Office";
    kind_ = TTextOrWaveForm::kTextFile;
    frame_->NewGreetingButton->click();
    EXPECT_EQ(CTFile::NameOf(proposed_), "Front Office.txt");
    EXPECT_EQ(readFileText(greeting("Front Office.txt")), tags_.defaultText);
    EXPECT_EQ(editorRuns_, 1);
    EXPECT_EQ(editorText_, tags_.defaultText);

    // Cancelling the kind question makes nothing.
    kind_ = QDialog::Rejected;
    // Cleared so that a name left from the previous round cannot hide whether the file dialog was
    // opened again.
    proposed_.clear();
    frame_->NewGreetingButton->click();
    EXPECT_TRUE(proposed_.empty());
}

TEST_F(GreetingFrame, ListsAndWordsAreEditedAsWords) {
    const std::string wave = greeting("a.wav");
    // The wave file exists, yet the " ++ " behind it makes the text a list. That is why Edit must
    // open the text editor and not the recorder.
    writeFileText(wave, "RIFF");
    onEditor_ = [](TEditTextForm& editor) {
        // The line feed must come back as a blank, since the field holds a single line:
        // "Hello\nthere" becomes "Hello there".
        editor.Memo1->setPlainText("Hello\nthere ++ b.txt");
        return int(QDialog::Accepted);
    };
    frame_->SetGreetingFile(wave + " ++ b.txt");
    frame_->EditButton->click();
    EXPECT_EQ(recorderRuns_, 0);
    EXPECT_EQ(editorRuns_, 1);
    EXPECT_EQ(editorText_, wave + " ++ b.txt");
    EXPECT_EQ(frame_->GreetingEdit->text(), "Hello there ++ b.txt");

    // Cancel keeps the words.
    onEditor_ = nullptr;
    frame_->EditButton->click();
    EXPECT_EQ(frame_->GreetingEdit->text(), "Hello there ++ b.txt");
}

TEST_F(GreetingFrame, TextFileIsReadAndWrittenWhole) {
    std::string text;
    for (int line = 0; text.size() < 70000; ++line)
        text += "Line " + std::to_string(line) + " of a long greeting text\r\n";
    // Exactly 70000 characters, more than a 16-bit length can count (65535). The cut may fall
    // anywhere in a line, even between CR and LF.
    text.resize(70000);
    const std::string file = greeting("long.txt");
    writeFileText(file, text);
    // Accepts without typing, so any change in the file comes from the way through the editor and
    // back.
    onEditor_ = [](TEditTextForm&) { return int(QDialog::Accepted); };
    frame_->SetGreetingFile(file);
    frame_->EditButton->click();
    ASSERT_EQ(editorRuns_, 1);
    EXPECT_EQ(editorText_.size(), text.size());

    std::string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Builds the text the file should hold after OK: CR LF counts as one break, so "a\r\nb"
        // becomes "a b" with one blank and not two. The bound on i + 1 covers a CR that the cut
        // left as the last character, which then takes the next branch.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            expected += ' ';
            ++i;
        } else if (text[i] == '\r') {
            expected += ' ';
        } else {
            expected += text[i];
        }
    }
    EXPECT_EQ(readFileText(file), expected);

    // Cancel writes nothing.
    writeFileText(file, text);
    onEditor_ = nullptr;
    frame_->EditButton->click();
    EXPECT_EQ(readFileText(file), text);
}

// A player whose done callback comes from a thread of its own, as the real one's may.
class ThreadPlayer : public GreetingPreviewPlayer {
public:
    // Destroying a std::thread that is still joinable ends the program, so the player waits for
    // its thread first.
    ~ThreadPlayer() override { join(); }
    void Prepare(int waveOutId, int, TSAPIX*) override { out = waveOutId; }
    void SetDoneCallback(std::function<void()> fn) override { done = std::move(fn); }
    bool IsBusy() override { return busy; }
    std::int32_t PlayPreset(const CAudioPreset& preset) override {
        played = preset.POS;
        // A preset with USE off does not start: busy stays false and the result is 0.
        busy = preset.USE;
        return busy ? 1 : 0;
    }
    void Stop() override {
        ++stops;
        busy = false;
    }
    void finishFromThread() {
        // Assigning to a joinable std::thread would also end the program, so an earlier run is
        // joined before the new one starts.
        join();
        thread = std::thread([this] {
            // Cleared before the callback, so whoever asks IsBusy from inside it already sees an
            // idle player.
            busy = false;
            if (done) done();
        });
        // Waiting here means the callback has fully returned when the test goes on, which leaves
        // no race in the checks that follow.
        join();
    }
    void join() {
        if (thread.joinable()) thread.join();
    }

    // Atomic because the second thread writes it while the UI thread may read it.
    std::atomic<bool> busy{false};
    std::function<void()> done;
    std::string played;
    // Differs from the device number 3 used in the test, so a match proves that Prepare was called
    // with it.
    int out = -2;
    int stops = 0;
    std::thread thread;
};

TEST_F(GreetingFrame, ListenTogglesAndFinishesOnTheUiThread) {
    ThreadPlayer* player = nullptr;
    frame_->PlayerFactory = [&player] {
        auto made = std::make_unique<ThreadPlayer>();
        // The frame takes ownership of the player; this plain pointer is good for as long as the
        // frame keeps it.
        player = made.get();
        return made;
    };
    frame_->WaveOutDevice = 3;
    frame_->SetGreetingFile("Hello <!mailbox>");
    frame_->ListenButton->click();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->out, 3);
    EXPECT_EQ(player->played, "[Hello <!mailbox>]") << "expanded by the tags";
    EXPECT_EQ(frame_->ListenButton->text(), "Stop");

    // Listen while it plays stops it.
    frame_->ListenButton->click();
    EXPECT_EQ(player->stops, 1);
    EXPECT_EQ(frame_->ListenButton->text(), "Listen");

    // The end reported from another thread changes the caption once the UI thread runs.
    frame_->ListenButton->click();
    EXPECT_EQ(frame_->ListenButton->text(), "Stop");
    player->finishFromThread();
    // The callback has run on the other thread, but the button must not change there, so the
    // caption is still the old one until the UI thread's queue is served below.
    EXPECT_EQ(frame_->ListenButton->text(), "Stop");
    QCoreApplication::sendPostedEvents();
    clock_.runPending();
    EXPECT_EQ(frame_->ListenButton->text(), "Listen");

    // An empty field starts nothing.
    frame_->GreetingEdit->clear();
    frame_->ListenButton->click();
    EXPECT_EQ(frame_->ListenButton->text(), "Listen");
}

TEST_F(GreetingFrame, CustomVolumeHoldsForTheEditOnly) {
    const std::string wave = greeting("loud.wav");
    writeFileText(wave, "RIFF");
    frame_->SetGreetingFile(wave);
    frame_->TCustomVolumeFrame1->SetVolume(30);
    struct Case {
        const char* way;
        std::function<int()> recorder;
    };
    // Three ways out of the recorder, each of which must bring the system volume back. The
    // throwing lambda names its return type because it would otherwise be void and not fit
    // std::function<int()>.
    const Case cases[] = {
        {"OK", [] { return int(QDialog::Accepted); }},
        {"Cancel", [] { return int(QDialog::Rejected); }},
        {"the editor throws", []() -> int { throw std::runtime_error("editor failed"); }},
    };
    for (const Case& c : cases) {
        onRecorder_ = c.recorder;
        // Reset each round, or the 30 left by the round before would pass even if the recorder had
        // not been opened.
        volumeDuring_ = -1;
        // The exception is expected to leave EditButtonClick; what counts is the state checked
        // after the catch.
        try {
            frame_->EditButtonClick();
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(volumeDuring_, 30) << c.way;
        EXPECT_EQ(SystemVolume(), systemVolume_) << c.way;
    }
    // Without the box the volume is not touched.
    frame_->TCustomVolumeFrame1->SetVolume(-1);
    // Comparing levels alone would miss a write of the same value, so the mixer's writes are
    // counted too.
    const int writes = mixer_->writes;
    onRecorder_ = nullptr;
    frame_->EditButtonClick();
    EXPECT_EQ(volumeDuring_, systemVolume_);
    EXPECT_EQ(mixer_->writes, writes);
}

} // namespace
