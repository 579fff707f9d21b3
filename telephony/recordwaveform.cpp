/*
 * Builds the recorder dialog and drives one CtWave object for recording, playback and normalising.
 * The buttons start or stop the work; the status text and the enabled buttons then follow in the
 * static callbacks, which find the form again through the pointer kept in m_pUser. When a
 * recording ends, its callback saves it to m_WaveFile, releases the buttons and fills the labels
 * from the saved file. SetWaveFile has to come before recording, playing or normalising, since
 * they take the path from it. Closing goes through done(), which clears the wave object before the
 * dialog ends.
 */
#include "telephony/recordwaveform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"
#include "platform/clock.h"
#include "platform/safeformat.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Dereferences without a check, so a callback must return on a null user before it calls this.
TRecordWaveForm& formOf(void* user) {
    return *static_cast<TRecordWaveForm*>(user);
}

} // namespace

TRecordWaveForm::TRecordWaveForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TRecordWaveForm");
    setWindowTitle("Record Wave File");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Qt deletes the form once it has closed, so it has to be created on the heap.
    setAttribute(Qt::WA_DeleteOnClose);

    WaveFile = formkit::pathLabel("WaveFile", this, "Wave File:");
    WaveFormatLabel = formkit::valueLabel("WaveFormatLabel", this);
    TotalBytesLabel = formkit::valueLabel("TotalBytesLabel", this);
    RecordTimeLabel = formkit::valueLabel("RecordTimeLabel", this);
    StatusLabel = formkit::valueLabel("StatusLabel", this);
    auto* form = new QFormLayout;
    form->addRow("Format:", WaveFormatLabel);
    form->addRow("Size:", TotalBytesLabel);
    form->addRow("Length:", RecordTimeLabel);

    NormalizeButton = formkit::button("NormalizeButton", "Normalize", this);
    NormalizeButton->setToolTip("Maximize the volume of this greeting. Only click this button if "
                                "your greetings sound faint ");
    // Normalize and Play stay off until SetWaveFile finds an existing file or a recording has
    // ended.
    NormalizeButton->setEnabled(false);
    RecordButton = formkit::button("RecordButton", "Record", this, "media-record");
    StopButton = formkit::button("StopButton", "Stop", this);
    PlayButton = formkit::button("PlayButton", "Play", this, "media-playback-start");
    PlayButton->setEnabled(false);
    CloseButton = formkit::button("CloseButton", "OK", this);
    CloseButton->setDefault(true);
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    connect(NormalizeButton, &QPushButton::clicked, this, [this] { NormalizeButtonClick(); });
    connect(RecordButton, &QPushButton::clicked, this, [this] { RecordButtonClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(); });
    connect(PlayButton, &QPushButton::clicked, this, [this] { PlayButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

    auto* actions = new QHBoxLayout;
    for (QPushButton* b : {RecordButton, StopButton, PlayButton, NormalizeButton})
        actions->addWidget(b);
    actions->addStretch(1);
    QDialogButtonBox* closing =
        formkit::buttonRow(this, {{CloseButton, QDialogButtonBox::AcceptRole},
                                  {CancelButton, QDialogButtonBox::RejectRole}});

    auto* content = new QVBoxLayout;
    content->addWidget(WaveFile);
    content->addLayout(form);
    content->addWidget(StatusLabel);
    content->addStretch(1);
    content->addLayout(actions);
    content->addWidget(closing);
    formkit::setDesignedLayout(this, content, QSize(420, 240));

    // FormCreate.
    m_pCallbacks = std::make_unique<CtWaveCallbacks>();
    // The wave object is given a raw pointer to the callback table, so the table is created first
    // and must outlive it.
    m_pWave = std::make_unique<CtWave>(m_pCallbacks.get());
    m_pWave->m_pUser = this;
    m_pWave->m_hErrorWindow = this;
    // Playing a file that was not recorded here shows its state and can be stopped as well.
    installCallbacks();
    StatusLabel->setText("Click the Record button to begin");

    formkit::fitToContent(this);
    CTWindow().CenterOnScreen(this);
}

// The order matters: with m_pUser null, a callback that arrives during Clear() returns at its
// first line instead of touching a form that is being destroyed. The wave object goes before the
// callback table it points to.
TRecordWaveForm::~TRecordWaveForm() {
    if (m_pWave) {
        m_pWave->m_pUser = nullptr;
        m_pWave->Clear();
        m_pWave.reset();
    }
    m_pCallbacks.reset();
}

bool TRecordWaveForm::EnableRecord(bool enable) {
    RecordButton->setEnabled(enable);
    return enable;
}

void TRecordWaveForm::SetWaveFile(const std::string& path) {
    m_WaveFile = path;
    StopButton->setEnabled(false);
    const bool exists = CTFile::FileExists(path);
    if (exists) ShowFormat(path);
    PlayButton->setEnabled(exists);
    NormalizeButton->setEnabled(exists); // there is something to make louder
    // The cast is unchecked: WaveFile must remain the label that formkit::pathLabel made in the
    // constructor.
    static_cast<formkit::ElidedPathLabel*>(WaveFile)->setPath(QString::fromStdString(path));
}

void TRecordWaveForm::ShowFormat(const std::string& path) {
    WaveFormatLabel->clear();
    RecordTimeLabel->clear();
    TotalBytesLabel->clear();
    platform::WaveFormatEx format{};
    std::uint32_t seconds = 0;
    m_pWave->ReadFileHeader(path, &format, &seconds);
    // seconds starts at 0, so a header that yields no length ends here too, with all three labels
    // left blank.
    if (seconds == 0) return;
    // A mono file with 11025 samples a second and 16 bits reads "11025hz 16 Bit Mono"; a channel
    // count other than 1 reads as Stereo.
    WaveFormatLabel->setText(QString::fromStdString(
        platform::safeFormat("%ldhz %d Bit %s", format.samplesPerSec, format.bitsPerSample,
                             format.channels == 1 ? "Mono" : "Stereo")));
    RecordTimeLabel->setText(QString::fromStdString(platform::safeFormat("%d seconds", seconds)));
    TotalBytesLabel->setText(
        QString::fromStdString(platform::safeFormat("%s bytes", CTFile::FileSizeText(path))));
}

// Only assigns fixed function pointers, so running it again before each recording changes nothing
// that is already in place.
void TRecordWaveForm::installCallbacks() {
    m_pCallbacks->OnWaveOutOpen = &TRecordWaveForm::OnWaveOutOpen;
    m_pCallbacks->OnWaveOutDone = &TRecordWaveForm::OnWaveOutDone;
    m_pCallbacks->OnWaveOutClose = &TRecordWaveForm::OnWaveOutClose;
    m_pCallbacks->OnWaveInOpen = &TRecordWaveForm::OnWaveInOpen;
    m_pCallbacks->OnWaveInData = &TRecordWaveForm::OnWaveInData;
    m_pCallbacks->OnWaveInClose = &TRecordWaveForm::OnWaveInClose;
}

void TRecordWaveForm::RecordButtonClick() {
    installCallbacks();
    WaveFormatLabel->clear();
    TotalBytesLabel->clear();
    RecordTimeLabel->clear();
    // A file recording has the same limit as one into memory: a forgotten recorder does not
    // fill the disk.
    const bool started = RecordToFile ? m_pWave->RecordToFile(WaveInId, m_WaveFile, MaxSeconds)
                                      : m_pWave->Record(WaveInId, MaxSeconds);
    // A failed start returns before the start time and byte count are reset, and changes no button
    // here.
    if (!started) {
        StatusLabel->setText("Can't record");
        return;
    }
    // Whole seconds; OnWaveInData subtracts this from the current time to show the elapsed time.
    m_tStart = platform::clock().unixTime();
    TotalBytes = 0;
    StatusLabel->setText("Recording");
    StopButton->setEnabled(true);
    if (StopButton->isVisible()) StopButton->setFocus();
}

// Switches between idle and busy for recording and playback alike. Cancel is not touched, so the
// dialog can be left while the device is busy; FormClose then ends the work.
void TRecordWaveForm::setIdleButtons(bool idle) {
    RecordButton->setEnabled(idle);
    CloseButton->setEnabled(idle);
    PlayButton->setEnabled(idle);
    StopButton->setEnabled(!idle);
    // Normalising works on the finished file: not while it is recorded or played.
    NormalizeButton->setEnabled(idle && CTFile::FileExists(m_WaveFile));
}

void TRecordWaveForm::OnWaveInOpen(void* user) {
    if (!user) return;
    TRecordWaveForm& f = formOf(user);
    f.StatusLabel->setText("Recording Message");
    f.setIdleButtons(false);
    // Set as soon as the input opens and not cleared by this form: it tells that a recording was
    // begun, not that the user kept it with OK.
    f.Recorded = true;
}

// Uses only the size of the block, not its bytes. The byte count and time shown here are running
// figures, which ShowFormat replaces when the recording ends.
void TRecordWaveForm::OnWaveInData(const std::uint8_t*, std::uint32_t count, void* user) {
    if (!user) return;
    TRecordWaveForm& f = formOf(user);
    f.TotalBytes += count;
    f.TotalBytesLabel->setText(QString::fromStdString(CTString::FormatThousands(f.TotalBytes)));
    const std::int64_t seconds = platform::clock().unixTime() - f.m_tStart;
    // Minutes are not padded, seconds are: 125 seconds give 125 / 60 = 2 and 125 % 60 = 5, shown
    // as "2:05".
    f.RecordTimeLabel->setText(
        QString::fromStdString(platform::safeFormat("%d:%02d", seconds / 60, seconds % 60)));
}

void TRecordWaveForm::OnWaveInClose(void* user) {
    if (!user) return;
    TRecordWaveForm& f = formOf(user);
    f.m_pWave->Save(f.m_WaveFile);
    f.setIdleButtons(true); // after the save: Normalize needs the file
    f.StatusLabel->setText("Done Recording Message");
    // Comes after the save because it reads the header and size from the file on disk.
    f.ShowFormat(f.m_WaveFile);
}

void TRecordWaveForm::OnWaveOutOpen(void* user) {
    if (!user) return;
    TRecordWaveForm& f = formOf(user);
    f.StatusLabel->setText("Playing");
    f.setIdleButtons(false);
}

void TRecordWaveForm::OnWaveOutDone(void* user) {
    if (!user) return;
    TRecordWaveForm& f = formOf(user);
    f.StatusLabel->setText("Done Playing");
    f.setIdleButtons(true);
}

// Nothing is left to do at this point, since OnWaveOutDone restores the buttons and sets the
// status.
void TRecordWaveForm::OnWaveOutClose(void*) {}

// Loads the file on each click, so what is heard is what is on disk. If the load fails nothing
// starts and the buttons stay as they are; otherwise OnWaveOutOpen switches them.
void TRecordWaveForm::PlayButtonClick() {
    if (m_pWave->Load(m_WaveFile)) m_pWave->Play(WaveOutId, false);
}

// Serves recording and playback alike; the labels and buttons change in the callbacks, not here.
void TRecordWaveForm::StopButtonClick() {
    m_pWave->Stop();
}

void TRecordWaveForm::NormalizeButtonClick() {
    // A file that cannot be read is a failure, not a file that needs nothing.
    const int result = m_pWave->ReadFileHeader(m_WaveFile, nullptr, nullptr) == 0
                           ? -1
                           : m_pWave->NormalizeFile(m_WaveFile);
    // Only 0 and 1 have a text of their own. The -1 from an unreadable header and any other result
    // of NormalizeFile share the failure text.
    const char* text = result == 0   ? "Message does not need to be normalized"
                       : result == 1 ? "Message normalized"
                                     : "Can't normalized";
    ShowPlainBox(text, "", kBoxOk);
}

void TRecordWaveForm::CloseButtonClick() {
    // Set before done(), because closing ends the modal wait after which the caller reads it.
    Result = 1;
    done(QDialog::Accepted);
}

// Escape and the title bar's close button reach done() through QDialog::reject() instead; Result
// then keeps its initial 0, the same answer as here. Nothing in this handler undoes a recording
// that was already saved.
void TRecordWaveForm::CancelButtonClick() {
    Result = 0;
    done(QDialog::Rejected);
}

// The wave object is cleared while the dialog is still open, so callbacks can still update its
// labels.
void TRecordWaveForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TRecordWaveForm::FormClose() {
    // Makes a repeated close do nothing. Unlike in the destructor, m_pUser is still set during the
    // Clear() below, so callbacks still reach the form.
    if (closed_) return;
    closed_ = true;
    // A recording still running ends here and is finished into its file.
    m_pWave->Clear();
}
