/*
 * Works the MP3 form in its two modes: automatic, run modally until it closes itself, and manual,
 * through its buttons. Tests that encode write a tone with writeTone, build the form with
 * makeForm, and let the fixture's clock stand in for waiting. Results are read from the form's
 * fields, from the boxes gathered in boxes_, and from the files on disk, with the lame and soxi
 * commands as outside judges of the MP3. TMPDIR points to a directory of the test's own, so
 * leftover temporary files can be counted. A closed form is destroyed by a posted DeferredDelete
 * event, which the tests deliver themselves.
 */
#include "foundation/gui/makemp3form.h"

#include "foundation/core/mp3encode.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/testsupport/guitest.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Low byte first, as RIFF needs whatever the host's byte order is: 32000 is 0x7D00 and becomes 00
// 7D.
std::string le16(std::uint16_t v) {
    return {char(v & 0xff), char(v >> 8)};
}
// The brace list builds the string from single chars, so zero bytes are kept and the result is
// four bytes long: 8000 becomes 40 1F 00 00.
std::string le32(std::uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

// A PCM wave file of a 440 Hz tone; `trailing` bytes of another chunk may follow the samples.
void writeTone(const std::string& path, std::uint32_t rate, std::uint16_t channels, double seconds,
               std::size_t trailing = 0) {
    // A frame is one sample for each channel, so 32000 Hz for 1.5 s is 48000 frames whether mono
    // or stereo.
    const auto frames = std::size_t(rate * seconds);
    std::string samples;
    for (std::size_t i = 0; i < frames; ++i) {
        auto v = std::int16_t(std::lrint(8000 * std::sin(2 * M_PI * 440 * double(i) / rate)));
        // The same value goes to each channel in turn. A stereo file therefore has twice the
        // samples, and reading it as mono would double its length.
        for (unsigned c = 0; c < channels; ++c)
            samples += le16(std::uint16_t(v));
    }
    // Bytes in one frame: 2 for mono, 4 for stereo. The byte rate in the header is this times the
    // sample rate, so 8000 Hz mono gives 16000.
    const std::uint16_t align = std::uint16_t(channels * 2);
    std::string body = "WAVE" + std::string("fmt ") + le32(16) + le16(1) + le16(channels) +
                       le32(rate) + le32(rate * align) + le16(align) + le16(16) + "data" +
                       le32(std::uint32_t(samples.size())) + samples;
    // The filler is not silence and is long enough to be noticed. 32000 bytes read as 16-bit mono
    // samples at 32 kHz would add 16000 samples, or half a second.
    if (trailing) body += "LIST" + le32(std::uint32_t(trailing)) + std::string(trailing, '\x55');
    // The RIFF size counts what follows the size field itself, including the "WAVE" tag and the
    // trailing chunk, so it can be written only once the body is complete.
    writeFileText(path, "RIFF" + le32(std::uint32_t(body.size())) + body);
}

// Asks soxi for one number about a sound file. A program that cannot start, runs past 10 s or
// fails gives -1, which no expected rate, channel count or length can match.
long soxi(const std::string& what, const std::string& path) {
    QProcess p;
    p.start("soxi", {QString::fromStdString(what), QString::fromStdString(path)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return -1;
    return p.readAllStandardOutput().trimmed().toLong();
}

// The MP3 decoded by the lame command into a wave file.
bool decode(const std::string& mp3, const std::string& wave) {
    QProcess p;
    p.start("lame",
            {"--decode", "--quiet", QString::fromStdString(mp3), QString::fromStdString(wave)});
    // The exit status is tested before the exit code because the code means something only after a
    // normal exit, not after a crash.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

constexpr long kFrame = 1152; // samples of one MPEG frame

class Mp3 : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        attended();
        tmp_ = homePath("tmp");
        QDir().mkpath(QString::fromStdString(tmp_));
        setEnv("TMPDIR", tmp_);
    }
    void TearDown() override {
        // The library name is set on the class, not on a form, and so outlives the test that
        // changed it. Putting it back here keeps a made-up name from reaching the next test.
        TMP3Encode::SetLibraryName("libmp3lame.so.0");
        GuiTest::TearDown();
    }

    // A form with its names set, not yet shown.
    TMakeMP3Form* makeForm(const std::string& wave, const std::string& mp3, bool autoMode) {
        TMakeMP3Form* form = NewMakeMP3Form();
        EXPECT_NE(form, nullptr);
        form->WaveFile = wave;
        form->Mp3File = mp3;
        form->Bitrate = 48;
        form->AutoMode = autoMode;
        return form;
    }
    // Counts plain files, not folders, in the directory that TMPDIR names.
    std::size_t temporaryFiles() const {
        return QDir(QString::fromStdString(tmp_)).entryList(QDir::Files).size();
    }

    std::string tmp_;
};

} // namespace

TEST_F(Mp3, AutoModeConvertsAndClosesByItself) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
        double seconds;
        std::size_t trailing;
    } cases[] = {
        {"an 8 kHz message", 8000, 1, 3, 0},
        {"a 22050 Hz source keeps its length", 22050, 1, 2, 0},
        {"a stereo 32 kHz file is converted, not read as mono", 32000, 2, 1.5, 0},
        {"a 32 kHz file is encoded as it is, without what follows its samples", 32000, 1, 2, 32000},
    };
    // The expected length follows from the duration alone: 3 s at 8 kHz must come out as 96000
    // samples at 32 kHz. The stereo case must give 48000, where reading it as mono would give
    // 96000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wave = homePath("msg.wav");
        const std::string mp3 = homePath("msg.mp3");
        writeTone(wave, c.rate, c.channels, c.seconds, c.trailing);
        const std::string before = readFileText(wave);
        QPointer<TMakeMP3Form> form = makeForm(wave, mp3, true);
        const std::int64_t shown = clock_.ticks();
        std::int64_t closed = -1;
        // The time is taken when the form finishes, so nothing that happens between that moment
        // and the return of ExecModal is counted.
        QObject::connect(form, &QDialog::finished, [&] { closed = clock_.ticks(); });
        ExecModal(form);
        // The form must outlive its modal run, since its fields are read below. It goes when the
        // deferred deletion is delivered at the end of the loop.
        ASSERT_FALSE(form.isNull());
        EXPECT_TRUE(form->Succeeded);
        EXPECT_EQ(form->ResultText, "");
        EXPECT_FALSE(form->UserAborted);
        EXPECT_EQ(form->MsgLabel->text(), "Done");
        EXPECT_EQ(form->GetOutputFileName(), mp3);
        EXPECT_EQ(form->EncodeButton->text(), "Encode");
        EXPECT_EQ(form->EncodeButton->toolTip(), "Make the MP3 File");
        EXPECT_EQ(closed - shown, 4000); // started after 2 s, closed 2 s after "Done"
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(temporaryFiles(), 0u);
        EXPECT_EQ(readFileText(wave), before);

        const std::string decoded = homePath("decoded.wav");
        ASSERT_TRUE(decode(mp3, decoded));
        EXPECT_EQ(soxi("-r", decoded), 32000);
        EXPECT_EQ(soxi("-c", decoded), 1);
        const long want = std::lround(32000 * c.seconds);
        // An encoder works in whole frames, so the length may be off by up to 1152 samples, 36 ms
        // at 32 kHz. The 16000 samples of a trailing chunk taken for sound would be far outside
        // that.
        EXPECT_NEAR(soxi("-s", decoded), want, kFrame);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(Mp3, AbortEndsTheEncodingWithoutDone) {
    const std::string wave = homePath("long.wav");
    // The 8 kHz source makes a converted 32 kHz copy necessary, which is the temporary file
    // counted below. Thirty seconds leave plenty still to encode when the abort comes.
    writeTone(wave, 8000, 1, 30);
    QPointer<TMakeMP3Form> form = makeForm(wave, homePath("long.mp3"), false);
    form->show();
    ASSERT_TRUE(form->EncodeButton->isEnabled());
    form->EncodeButton->click();
    EXPECT_EQ(form->EncodeButton->text(), "Abort");
    EXPECT_EQ(temporaryFiles(), 1u); // the 32 kHz copy
    form->EncodeButton->click();     // the encoder has not begun: it stops after its first chunk
    EXPECT_TRUE(form->UserAborted);
    EXPECT_FALSE(form->Succeeded);
    EXPECT_FALSE(form->isVisible());
    // The encoder takes its next step only when the clock moves. The form's deletion is delivered
    // after that.
    clock_.advance(100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(boxes_.empty()); // no "Created." box
    EXPECT_EQ(temporaryFiles(), 0u);
    // What was written stays.
    EXPECT_TRUE(CTFile::FileExists(homePath("long.mp3")));
    // The whole 30 s at 48 kbit/s would be 180000 bytes. Staying under half of that, 90000, shows
    // that the encoding was cut short.
    EXPECT_LT(CTFile::FileSize(homePath("long.mp3")), 30 * 48000 / 8 / 2);
}

TEST_F(Mp3, AMissingLibraryIsReported) {
    const std::string wave = homePath("msg.wav");
    writeTone(wave, 8000, 1, 1);
    TMP3Encode::SetLibraryName("libdovrin-no-such-encoder.so.0");

    // Automatic: the text in the message line, no box, closed 4 s after the error.
    QPointer<TMakeMP3Form> form = makeForm(wave, homePath("msg.mp3"), true);
    const std::int64_t shown = clock_.ticks();
    std::int64_t closed = -1;
    QObject::connect(form, &QDialog::finished, [&] { closed = clock_.ticks(); });
    ExecModal(form);
    ASSERT_FALSE(form.isNull());
    EXPECT_FALSE(form->Succeeded);
    EXPECT_EQ(form->ResultText, "Error loading VASKENC.DLL");
    EXPECT_EQ(form->MsgLabel->text(), "Error loading VASKENC.DLL");
    // Plain text keeps the label from reading an error message as markup.
    EXPECT_EQ(form->MsgLabel->textFormat(), Qt::PlainText);
    // The same 2 s before the start as on success, but the error stays for 4 s where "Done" stays
    // for 2.
    EXPECT_EQ(closed - shown, 2000 + 4000);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(temporaryFiles(), 0u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // By hand: a box, and the window stays.
    form = makeForm(wave, homePath("msg.mp3"), false);
    form->show();
    form->EncodeButton->click();
    // The library is loaded after the click has returned, so the error and its box need the clock
    // to move first.
    clock_.advance(10);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Error creating MP3 file");
    EXPECT_EQ(boxes_[0].title, " ");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ResultText, "Error loading VASKENC.DLL");
    EXPECT_EQ(form->EncodeButton->text(), "Start");
    form->OKButton->click();
}

TEST_F(Mp3, StartNeedsTwoNamesAndBrowseProposesTheMp3Name) {
    QPointer<TMakeMP3Form> form = makeForm("", "", false);
    form->show();
    struct Case {
        const char* wave;
        const char* mp3;
        bool enabled;
    } cases[] = {
        {"   ", "x.mp3", false},  {"a.wav", "", false}, {"a.wav", " \t ", false},
        {"a.wav", "b.mp3", true}, {"", "", false},
    };
    // Names made of blanks count as empty. The last case comes right after the one that enables
    // the button, so it also shows that clearing the names disables it again.
    for (const Case& c : cases) {
        form->InputFileName->setText(c.wave);
        form->OutputFileName->setText(c.mp3);
        EXPECT_EQ(form->EncodeButton->isEnabled(), c.enabled) << "'" << c.wave << "' '" << c.mp3;
    }

    QDir().mkpath(QString::fromStdString(homePath("rec.d")));
    struct Pick {
        const char* file;
        const char* proposed;
    } picks[] = {{"rec.d/msg.wav", "rec.d/msg.mp3"}, {"rec.d/msg", "rec.d/msg.mp3"}};
    for (const Pick& p : picks) {
        const std::string file = homePath(p.file);
        writeFileText(file, "RIFF");
        // Browsing blocks until the file dialog closes, so the answer is scheduled before the
        // click. The captured `file` is still alive then.
        at(50, [&] {
            auto* dialog = findWindow<QFileDialog>("OpenDialog1");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Pick a wave file");
            EXPECT_EQ(dialog->nameFilters(), QStringList{"Wave Files (*.wav)"});
            answerFileDialog(dialog, file);
        });
        form->BrowseFiles->click();
        EXPECT_EQ(form->InputFileName->text().toStdString(), file);
        EXPECT_EQ(form->OutputFileName->text().toStdString(), homePath(p.proposed));
    }
    form->OKButton->click();
}

TEST_F(Mp3, ABitRateOffTheListIsRefusedBeforeStarting) {
    const std::string wave = homePath("msg.wav");
    writeTone(wave, 8000, 1, 1);
    // A number that is not offered, a word, and zero: the box can be typed into, so each of these
    // can reach the button.
    for (const char* rate : {"33", "fast", "0"}) {
        SCOPED_TRACE(rate);
        boxes_.clear();
        QPointer<TMakeMP3Form> form = makeForm(wave, homePath("msg.mp3"), false);
        form->show();
        form->BitrateComboBox->setCurrentText(rate);
        form->EncodeButton->click();
        EXPECT_EQ(form->EncodeButton->text(), "Start");
        EXPECT_NE(form->MsgLabel->text().toStdString().find(std::string("\"") + rate + "\""),
                  std::string::npos);
        // No clock step is needed before this check: the refusal happens within the click, before
        // the encoder is involved.
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "Error creating MP3 file");
        // Gives anything that had been started after all the time to create its file before the
        // next check looks for one.
        clock_.advance(10);
        EXPECT_FALSE(CTFile::FileExists(homePath("msg.mp3")));
        EXPECT_EQ(temporaryFiles(), 0u);
        form->OKButton->click();
    }
}

// Closing the window before the encoder has loaded its library: the encoder stops by itself and
// whatever it still reports reaches no one.
TEST_F(Mp3, ClosingWhileTheLibraryLoadsIsClean) {
    const std::string wave = homePath("msg.wav");
    writeTone(wave, 8000, 1, 5);
    for (const char* library : {"libmp3lame.so.0", "libdovrin-no-such-encoder.so.0"}) {
        SCOPED_TRACE(library);
        TMP3Encode::SetLibraryName(library);
        QPointer<TMakeMP3Form> form = makeForm(wave, homePath("msg.mp3"), false);
        form->show();
        form->EncodeButton->click();
        // The clock has not moved since the start, so loading the library is still ahead when the
        // window closes.
        form->OKButton->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull());
        // The form is already destroyed here. The encoder now gets its turn, with a library that
        // loads or one that does not, and must not reach back to the form.
        clock_.advance(100);
        // A second delivery, for objects whose deletion was posted while the clock moved.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(temporaryFiles(), 0u);
    }
}
