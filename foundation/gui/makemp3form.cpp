/*
 * Runs a dialog that prepares a wave file and has an encoder thread turn it into an MP3. The start
 * handler checks the bit rate, obtains a wave in the required format and starts the thread, whose
 * progress, error and completion come back through a static callback. The encoder pointer marks a
 * run in progress and turns the start button into an abort button. Closing stops both timers, asks
 * a running encoder to abort and drops the token that its reports depend on. In automatic mode one
 * timer presses the start button and another the close button, so both modes share the same
 * handlers.
 */
#include "foundation/gui/makemp3form.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "platform/safeformat.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// These delays apply in automatic mode only: the pause between showing and starting, then the time
// the outcome stays visible. An error stays up twice as long as a success.
constexpr int kStartDelayMs = 2000;
constexpr int kCloseAfterDoneMs = 2000;
constexpr int kCloseAfterErrorMs = 4000;

bool validBitrate(int rate) {
    return std::find(std::begin(TMakeMP3Form::kBitrates), std::end(TMakeMP3Form::kBitrates),
                     rate) != std::end(TMakeMP3Form::kBitrates);
}

std::string bitrateList() {
    std::string list;
    for (int rate : TMakeMP3Form::kBitrates)
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

// A name that holds a printable character (codes 33 to 127).
bool usableName(const QString& name) {
    // In UTF-8 the bytes of a non-ASCII character are all 128 or above and do not count, so é.wav
    // passes because of its dot and extension. Blanks alone do not pass.
    const QByteArray bytes = name.toUtf8();
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 33 && u <= 127;
    });
}

// The name with its extension (the part of the file name from its last dot) made ".mp3".
QString mp3NameFor(const QString& wave) {
    // A dot before the last slash belongs to a folder: /a.b/song becomes /a.b/song.mp3, while
    // /a/song.wav becomes /a/song.mp3. With neither a dot nor a slash both positions are -1, and
    // the extension is simply appended.
    const qsizetype slash = wave.lastIndexOf('/');
    const qsizetype dot = wave.lastIndexOf('.');
    return (dot > slash ? wave.left(dot) : wave) + ".mp3";
}

} // namespace

TMakeMP3Form::TMakeMP3Form(QWidget* parent) : QDialog(parent) {
    setObjectName("TMakeMP3Form");
    setWindowTitle("Make a MP3 File");
    // Qt defers this deletion to the event loop instead of doing it inside close(), which leaves
    // the result fields readable just after closing.
    setAttribute(Qt::WA_DeleteOnClose);

    WaveGroup = new QGroupBox("Wave file to convert ", this);
    WaveGroup->setObjectName("WaveGroup");
    InputFileName = new QLineEdit(WaveGroup);
    InputFileName->setObjectName("InputFileName");
    BrowseFiles = formkit::button("BrowseFiles", "Browse", WaveGroup);
    auto* waveRows = new QVBoxLayout(WaveGroup);
    waveRows->addLayout(formkit::fieldRow(nullptr, InputFileName, BrowseFiles));

    Mp3Group = new QGroupBox("MP3 file to create ", this);
    Mp3Group->setObjectName("Mp3Group");
    OutputFileName = new QLineEdit(Mp3Group);
    OutputFileName->setObjectName("OutputFileName");
    BrowseMP3Files = formkit::button("BrowseMP3Files", "Browse", Mp3Group);
    BitrateComboBox = new QComboBox(Mp3Group);
    BitrateComboBox->setObjectName("BitrateComboBox");
    // The user can type any text here, so the start handler checks the rate again instead of
    // relying on the list.
    BitrateComboBox->setEditable(true);
    for (int rate : kBitrates)
        BitrateComboBox->addItem(QString::number(rate));
    BitrateComboBox->setCurrentText("48");
    auto* bitrateLabel = new QLabel("Bit rate (kbit/s)", Mp3Group);
    bitrateLabel->setObjectName("BitrateLabel");
    auto* bitrateRow = formkit::fieldRow(bitrateLabel, BitrateComboBox);
    // Inserting the stretch at the front shifts the other items, so the position of the combo box
    // is looked up afterwards.
    bitrateRow->insertStretch(0, 1);
    bitrateRow->setStretch(bitrateRow->indexOf(BitrateComboBox), 0);
    auto* mp3Rows = new QVBoxLayout(Mp3Group);
    mp3Rows->addLayout(formkit::fieldRow(nullptr, OutputFileName, BrowseMP3Files));
    mp3Rows->addLayout(bitrateRow);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    MsgLabel = formkit::valueLabel("MsgLabel", this, "-");
    MsgLabel->setWordWrap(true);
    MsgLabel->setTextFormat(Qt::PlainText); // the encoder's errors name files

    EncodeButton = formkit::button("EncodeButton", "Start", this);
    EncodeButton->setToolTip("Make the mp3 file");
    // Stays disabled until EditsChange finds a usable name in both fields.
    EncodeButton->setEnabled(false);
    OKButton = formkit::button("OKButton", "Close", this);
    OKButton->setToolTip("Close this dialog box");
    QDialogButtonBox* buttons =
        formkit::buttonRow(this, {{EncodeButton, QDialogButtonBox::ActionRole},
                                  {OKButton, QDialogButtonBox::RejectRole}});
    buttons->setCenterButtons(true);

    auto* content = new QVBoxLayout;
    content->addWidget(WaveGroup);
    content->addWidget(Mp3Group);
    content->addWidget(ProgressBar);
    content->addWidget(MsgLabel);
    content->addStretch(1);
    content->addWidget(buttons);
    formkit::setDesignedLayout(this, content, QSize(460, 250));

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets this one from the file dialog.
    SaveDialog1->setDefaultSuffix("mp3");

    connect(InputFileName, &QLineEdit::textChanged, this, [this] { EditsChange(); });
    connect(OutputFileName, &QLineEdit::textChanged, this, [this] { EditsChange(); });
    connect(BrowseFiles, &QPushButton::clicked, this, [this] { BrowseFilesClick(); });
    connect(BrowseMP3Files, &QPushButton::clicked, this, [this] { BrowseMP3FilesClick(); });
    connect(EncodeButton, &QPushButton::clicked, this, [this] { EncodeButtonClick(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    Timer1.setOnTimer([this] { Timer1Timer(); });
    CloseTimer.setOnTimer([this] { CloseTimerTimer(); });

    formkit::fitToContent(this);
    CTWindow().CenterOnScreen(this);
}

// A form deleted without being closed does not pass through done(), so the shutdown is run here as
// well. After a normal close it runs a second time, with the timers stopped and the token gone.
TMakeMP3Form::~TMakeMP3Form() {
    FormClose();
}

void TMakeMP3Form::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can receive further show events, for instance when it is restored after being
    // minimised. Running FormShow again would overwrite what the user typed and restart the
    // automatic timer.
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

// QDialog sends accept, reject and a close of the visible window through here, so the shutdown
// covers each of these ways out. It runs before the base class hides the window and ends a modal
// wait.
void TMakeMP3Form::done(int result) {
    FormClose();
    QDialog::done(result);
}

std::string TMakeMP3Form::GetOutputFileName() const {
    return OutputFileName->text().toStdString();
}

void TMakeMP3Form::FormShow() {
    InputFileName->setText(QString::fromStdString(WaveFile));
    OutputFileName->setText(QString::fromStdString(Mp3File));
    BitrateComboBox->setCurrentText(QString::number(Bitrate));
    // The text fields signal only real changes, so when both names are empty no signal comes and
    // the button state has to be set here.
    EditsChange();
    if (AutoMode) Timer1.start(kStartDelayMs);
}

void TMakeMP3Form::Timer1Timer() {
    // Stopping the timer first makes it fire once per start.
    Timer1.stop();
    // The label's text doubles as the finished mark. report() writes exactly this word, so the two
    // places must change together.
    if (MsgLabel->text() == "Done")
        OKButton->click();
    else if (!EncodeButton->isEnabled())
        failed("Both file names are needed"); // nobody is there to type them
    else
        EncodeButton->click();
}

void TMakeMP3Form::EditsChange() {
    EncodeButton->setEnabled(usableName(InputFileName->text()) &&
                             usableName(OutputFileName->text()));
}

// Returns the given path itself when no conversion is needed. The caller compares the result with
// its own path to learn whether the encoder has a temporary file to remove.
std::string TMakeMP3Form::PrepareWave(const std::string& wavePath) {
    PrepareError.clear();
    CtWave wave;
    platform::WaveFormatEx format;
    std::uint32_t seconds = 0;
    if (wave.ReadFileHeader(wavePath, &format, &seconds) == 0) {
        PrepareError = "Error opening wave file.\rReason: " + wave.GetLastError();
        return {};
    }
    // All four properties must match. A 44100 Hz stereo file, for example, fails on both channels
    // and rate and takes the conversion below.
    if (format.formatTag == platform::kFormatTagPcm && format.channels == 1 &&
        format.bitsPerSample == 16 && format.samplesPerSec == 32000)
        return wavePath;
    // A private file of the owner's, removed by the encoder when it ends.
    std::string name = CTFile::TempFolder() + "dvmp3-XXXXXX.wav";
    // The 4 is the length of ".wav", which must stay behind the six X characters. mkstemps creates
    // the file and writes the chosen name into the string, so from here on it holds the real path.
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        PrepareError = "Error opening wave file.\rReason: no temporary file can be made in " +
                       CTFile::TempFolder();
        return {};
    }
    ::close(fd);
    if (!wave.ConvertTo32kHz(wavePath, name)) {
        // No encoder is started after a failed conversion, so the temporary file has to be removed
        // here.
        std::remove(name.c_str());
        PrepareError = "Error opening wave file.\rReason: " + wavePath +
                       " cannot be converted to 32000 Hz 16-bit mono";
        return {};
    }
    return name;
}

void TMakeMP3Form::EncodeButtonClick() {
    // While an encoder runs, the same button means abort. The result fields are set before the
    // close button is clicked, because that click closes the dialog and its creator may then read
    // them. Nothing else may run after it, hence the return.
    if (encoder_ && encoder_->Running()) {
        UserAborted = true;
        Succeeded = false;
        encoder_->Abort = 1;
        OKButton->click();
        return;
    }
    const QString rateText = BitrateComboBox->currentText().trimmed();
    bool number = false;
    const int rate = rateText.toInt(&number);
    // Text such as "fast" fails as a number, while 50 is a number but not in the list. Both are
    // refused with the list of rates in the message.
    if (!number || !validBitrate(rate)) {
        failed(platform::safeFormat("The bit rate \"%s\" is not one of %s kbit/s",
                                    rateText.toStdString(), bitrateList()));
        return;
    }
    const std::string wave = InputFileName->text().toStdString();
    // The conversion, when one is needed, runs on the window's own thread and is complete before
    // the encoder starts.
    const std::string input = PrepareWave(wave);
    if (input.empty()) {
        failed(PrepareError);
        return;
    }
    // Clears what an earlier attempt left, so a retry does not carry the old error or progress.
    Succeeded = false;
    ResultText.clear();
    ProgressBar->setValue(0);
    // The encoder frees itself when its thread ends, so the form keeps only a QPointer, which
    // becomes null by itself, and must not delete it. The fields are filled in before Start(),
    // since the new thread works from them.
    auto* encoder = new TMP3Encode;
    encoder->User = this;
    encoder->OnReport = &TMakeMP3Form::OnEncoderReport;
    encoder->ReportOwner = alive_;
    encoder->FreeOnTerminate = true;
    encoder->InputPath = input;
    encoder->TemporaryInput = input != wave;
    encoder->OutputPath = GetOutputFileName();
    encoder->Bitrate = rate;
    encoder_ = encoder;
    encoder->Start();
    EncodeButton->setText("Abort");
}

// A plain function pointer cannot carry an object, so the form travels as the user pointer set in
// EncodeButtonClick.
void TMakeMP3Form::OnEncoderReport(int code, int value, const std::string& text, void* user) {
    static_cast<TMakeMP3Form*>(user)->report(code, value, text);
}

void TMakeMP3Form::report(int code, int value, const std::string& text) {
    switch (code) {
    case TMP3Encode::kReportProgress:
        // Keeps the bar within its range: a reported 104 shows as 100.
        ProgressBar->setValue(std::clamp(value, 0, 100));
        break;
    case TMP3Encode::kReportError:
        // Cleared first, so that from here on the button starts a new run instead of aborting the
        // one that has ended.
        encoder_.clear();
        failed(text);
        break;
    case TMP3Encode::kReportDone:
        encoder_.clear();
        MsgLabel->setText("Done");
        EncodeButton->setText("Encode");
        EncodeButton->setToolTip("Make the MP3 File");
        // Set before the message box and the close timer, because either may be followed by the
        // closing after which the creator reads it.
        Succeeded = true;
        if (AutoMode)
            CloseTimer.start(kCloseAfterDoneMs);
        else
            ShowPlainBox(GetOutputFileName() + " Created.", " ", kBoxOk);
        break;
    default:
        break;
    }
    MsgLabel->repaint();
}

// Serves both the errors found before a start and those the encoder reports. The detail goes to
// the label and ResultText, while the box shows only a general line. Automatic mode shows no box,
// which would wait for a click, and closes after a delay instead.
void TMakeMP3Form::failed(const std::string& text) {
    MsgLabel->setText(QString::fromStdString(text));
    MsgLabel->repaint();
    ResultText = text;
    Succeeded = false;
    EncodeButton->setText("Start");
    if (AutoMode)
        CloseTimer.start(kCloseAfterErrorMs);
    else
        ShowPlainBox("Error creating MP3 file", " ", kBoxOk);
}

void TMakeMP3Form::CloseTimerTimer() {
    CloseTimer.stop();
    // Clicking the button takes the same way out as the user does.
    OKButton->click();
}

void TMakeMP3Form::OKButtonClick() {
    // Closing the visible dialog leads through QDialog's reject to done(), which runs FormClose.
    close();
}

void TMakeMP3Form::FormClose() {
    Timer1.stop();
    CloseTimer.stop();
    // The thread is only asked to stop and is not waited for, so it can outlive the window; it
    // frees itself when it ends.
    if (encoder_ && encoder_->Running()) encoder_->Abort = 1;
    alive_.reset(); // what the encoder still reports goes nowhere
}

void TMakeMP3Form::BrowseFilesClick() {
    const std::string current = InputFileName->text().toStdString();
    OpenDialog1->setNameFilter(QtFileFilter("Wave Files (*.wav)|*.wav"));
    OpenDialog1->setWindowTitle("Pick a wave file");
    std::string folder = current.empty() ? std::string() : CTFile::FolderOf(current);
    // An empty field, or a name without a folder part, starts the dialog in the program's folder.
    if (folder.empty()) folder = CTFile().AppFolder();
    OpenDialog1->setDirectory(QString::fromStdString(folder));
    if (!current.empty()) OpenDialog1->selectFile(QString::fromStdString(CTFile::NameOf(current)));
    if (ExecModal(OpenDialog1) != QDialog::Accepted) return;
    const QStringList files = OpenDialog1->selectedFiles();
    if (files.isEmpty()) return;
    InputFileName->setText(files.first());
    // Picking a wave also replaces the output name, even one typed before: /a/song.wav suggests
    // /a/song.mp3. Cancelling leaves both fields as they were.
    OutputFileName->setText(mp3NameFor(files.first()));
}

void TMakeMP3Form::BrowseMP3FilesClick() {
    const std::string current = OutputFileName->text().toStdString();
    SaveDialog1->setNameFilter(QtFileFilter("MP3 Files (*.mp3)|*.mp3"));
    SaveDialog1->setWindowTitle("Pick a wave file");
    std::string folder = current.empty() ? std::string() : CTFile::FolderOf(current);
    if (folder.empty()) folder = CTFile().AppFolder();
    SaveDialog1->setDirectory(QString::fromStdString(folder));
    if (!current.empty()) SaveDialog1->selectFile(QString::fromStdString(CTFile::NameOf(current)));
    if (ExecModal(SaveDialog1) != QDialog::Accepted) return;
    const QStringList files = SaveDialog1->selectedFiles();
    // Only the output name changes here; the wave field is left alone.
    if (!files.isEmpty()) OutputFileName->setText(files.first());
}

TMakeMP3Form* NewMakeMP3Form(QWidget* owner) {
    TMakeMP3Form* form = nullptr;
    if (!SafeCreateForm(form, owner)) return nullptr;
    return form;
}
