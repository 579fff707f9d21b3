/*
 * Shows a small window that plays one recorded message from a wave file and returns the user's
 * choice to keep it, erase it or quit listening. The wave object reports open, done and close
 * through static callbacks, which find the window through a user pointer and switch the buttons,
 * status text and timers. One timer moves the slider during playback and makes the automatic first
 * play; the other closes the window as "keep" some time after the end when the play-next box is
 * checked. The file must be set before Play can work, and Result is set before the dialog is
 * ended.
 */
#include "telephony/playwaveform.h"

#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// Name of the registry value that FormShow reads and saveSettings writes; renaming it loses the
// saved choice.
constexpr const char* kPlayNextValue = "Play Next";
constexpr std::int64_t kIdleTickMs = 1000;
constexpr std::int64_t kPlayingTickMs = 500;
// Differs from Qt's Accepted (1) and Rejected (0), so the dialog's result alone tells an erase
// from a keep or a quit.
constexpr int kEraseModalResult = 6;

TPlayWaveForm& formOf(void* user) {
    return *static_cast<TPlayWaveForm*>(user);
}

QLabel* captionLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    label->setFont(f);
    return label;
}

// A value (caller names come from the network) in a large bold font.
QLabel* largeLabel(const char* name, QWidget* parent) {
    QLabel* label = formkit::valueLabel(name, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

TPlayWaveForm::TPlayWaveForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TPlayWaveForm");
    setWindowTitle("Listen to message");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Closing deletes the window, so it must live on the heap, and a pointer to it is stale
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* grid = new QGridLayout;
    grid->addWidget(captionLabel("Caller:", this), 0, 0);
    grid->addWidget(captionLabel("Called From:", this), 1, 0);
    grid->addWidget(captionLabel("When:", this), 2, 0);
    CallerLabel = largeLabel("CallerLabel", this);
    CalledFromLabel = largeLabel("CalledFromLabel", this);
    WhenLabel = largeLabel("WhenLabel", this);
    grid->addWidget(CallerLabel, 0, 1);
    grid->addWidget(CalledFromLabel, 1, 1);
    grid->addWidget(WhenLabel, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(2 * fontMetrics().averageCharWidth());

    StatusLabel = formkit::valueLabel("StatusLabel", this);
    WaveFile = formkit::pathLabel("WaveFile", this, "Wave File:");

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setRange(0, 100);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(10);
    // Lets eventFilter see the slider gaining focus, which stops the playback before the user
    // moves it.
    TrackBar1->installEventFilter(this);
    // Fires for moves made by the code as well as by the user, so each setValue that changes the
    // position also stops Timer2.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });

    PlayNextCheckBox = new QCheckBox("Automatically play next message.", this);
    PlayNextCheckBox->setObjectName("PlayNextCheckBox");

    PlayButton = formkit::button("PlayButton", "Play", this, "media-playback-start");
    StopButton = formkit::button("StopButton", "Stop", this);
    CloseButton = formkit::button("CloseButton", "Keep", this);
    CloseButton->setToolTip("Close this window and keep this message.");
    // Enter keeps the message, so a stray key press cannot erase it.
    CloseButton->setDefault(true);
    EraseButton = formkit::button("EraseButton", "Erase", this, "edit-delete");
    EraseButton->setToolTip("Close this window and erase this message. ");
    QuitButton = formkit::button("QuitButton", "Quit", this);
    QuitButton->setToolTip("Quit listening to your messages");
    connect(PlayButton, &QPushButton::clicked, this, [this] { PlayButtonClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        CloseButtonClick();
        done(QDialog::Accepted);
    });
    connect(EraseButton, &QPushButton::clicked, this, [this] { EraseButtonClick(); });
    connect(QuitButton, &QPushButton::clicked, this, [this] {
        QuitButtonClick();
        done(QDialog::Rejected);
    });

    // Play and Stop work the message; Keep, Erase and Quit end the window.
    auto* player = new QHBoxLayout;
    player->addWidget(PlayButton);
    player->addWidget(StopButton);
    player->addStretch(1);
    QDialogButtonBox* buttons =
        formkit::buttonRow(this, {{CloseButton, QDialogButtonBox::AcceptRole},
                                  {EraseButton, QDialogButtonBox::DestructiveRole},
                                  {QuitButton, QDialogButtonBox::RejectRole}});

    auto* content = new QVBoxLayout;
    content->addLayout(grid);
    content->addWidget(StatusLabel);
    content->addWidget(WaveFile);
    content->addWidget(TrackBar1);
    content->addWidget(PlayNextCheckBox);
    content->addStretch(1);
    content->addLayout(player);
    content->addWidget(buttons);
    formkit::setDesignedLayout(this, content, QSize(460, 300));

    // FormCreate.
    m_nWaveOutId = 0;
    m_pCallbacks = std::make_unique<CtWaveCallbacks>();
    m_pCallbacks->OnWaveOutOpen = &TPlayWaveForm::OnWaveOutOpen;
    m_pCallbacks->OnWaveOutDone = &TPlayWaveForm::OnWaveOutDone;
    m_pCallbacks->OnWaveOutClose = &TPlayWaveForm::OnWaveOutClose;
    m_pWave = std::make_unique<CtWave>(m_pCallbacks.get());
    // The callbacks are plain functions without an object; this pointer is how they get back to
    // the window.
    m_pWave->m_pUser = this;
    StatusLabel->setText("Click the play button to hear message");
    StopButton->setEnabled(false);
    Timer1.setOnTimer([this] { Timer1Timer(); });
    // Runs before the window is shown, since the first tick after FormShow is what starts the
    // automatic play.
    Timer1.start(kIdleTickMs);
    Timer2.setOnTimer([this] { Timer2Timer(); });

    // Sizes the window first, because centering depends on the final size.
    formkit::fitToContent(this);
    CTWindow().CenterOnScreen(this);
}

TPlayWaveForm::~TPlayWaveForm() {
    // FormDestroy: nothing of the wave may call back into a half-destroyed window.
    Timer1.stop();
    Timer2.stop();
    if (m_pWave) {
        // Cleared before Stop, so a callback raised by the stopping finds a null user and returns.
        // The callback table goes last, as the wave was built with a pointer to it.
        m_pWave->m_pUser = nullptr;
        m_pWave->Stop();
        m_pWave->Clear();
        m_pWave.reset();
    }
    m_pCallbacks.reset();
}

void TPlayWaveForm::SetCaller(const std::string& text) {
    m_Caller = text;
    CallerLabel->setText(QString::fromStdString(text));
}

void TPlayWaveForm::SetCalledFrom(const std::string& text) {
    m_CalledFrom = text;
    CalledFromLabel->setText(QString::fromStdString(text));
}

void TPlayWaveForm::SetWhen(const std::string& text) {
    m_When = text;
    WhenLabel->setText(QString::fromStdString(text));
}

void TPlayWaveForm::ShowQuitButton(bool show) {
    // Hiding the button also changes Escape, which then gets Qt's own handling in keyPressEvent.
    QuitButton->setVisible(show);
}

void TPlayWaveForm::SetWaveFile(const std::string& path) {
    m_WaveFile = path;
    StopButton->setEnabled(false);
    CTFile file;
    // Opened only to learn whether the file can be read and how large it is. When that fails, Play
    // is disabled and m_nFileSize keeps its earlier value.
    m_bPlayable = file.Open(path, kFileRead) != kNoFileHandle;
    if (m_bPlayable) {
        m_nFileSize = file.Size();
        file.Close();
    }
    PlayButton->setEnabled(m_bPlayable);
    // The cast is unchecked, so WaveFile must stay an ElidedPathLabel.
    static_cast<formkit::ElidedPathLabel*>(WaveFile)->setPath(
        QString::fromStdString(path), QString::fromStdString(CTFile::NameOf(path)));
}

void TPlayWaveForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get several show events; without this guard each would reload the setting and
    // start the message again.
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

void TPlayWaveForm::FormShow() {
    CRegistry reg;
    reg.SetSubKey(Profile);
    PlayNextCheckBox->setChecked(reg.ReadInt(kPlayNextValue, "0") != 0);
    m_bAutoPlayPending = true;
    CloseButton->setFocus(); // the track bar takes focus only from the user
}

void TPlayWaveForm::Timer1Timer() {
    if (m_bAutoPlayPending) {
        m_bAutoPlayPending = false;
        // Does nothing when the button is disabled, so an unreadable file is not played.
        PlayButton->click();
    }
    // The enabled state of Stop doubles as the "playing" flag: OnWaveOutOpen sets it,
    // OnWaveOutDone clears it.
    if (!StopButton->isEnabled() || !m_pWave) return; // not playing
    const std::uint32_t size = m_pWave->DataSize();
    const std::uint64_t played = m_pWave->PlayPosition();
    // Percent of the data played, so 30000 of 120000 bytes gives 25. The product is taken in 64
    // bits, an empty wave gives 0, and the result is capped at 100 to fit the slider.
    const int position = size == 0 ? 0 : int(std::min<std::uint64_t>(played * 100 / size, 100));
    TrackBar1->setValue(position);
}

// Turns a slider percentage into a byte offset that starts on a whole sample block. With 1000
// bytes and blocks of 4, position 33 gives 330, rounded down to 328; position 100 gives 1000,
// pulled back to 996, the start of the last block. A zero alignment counts as 1, and data shorter
// than one block gives 0.
std::uint32_t TPlayWaveForm::DataOffsetFor(std::uint32_t dataSize, unsigned blockAlign,
                                           int position) {
    const std::uint32_t align = std::max(blockAlign, 1u);
    if (position <= 0 || dataSize < align) return 0;
    const std::uint32_t last = (dataSize / align - 1) * align;
    const std::uint64_t wanted =
        std::uint64_t(dataSize) * std::uint64_t(std::min(position, 100)) / 100 / align * align;
    return std::uint32_t(std::min<std::uint64_t>(wanted, last));
}

void TPlayWaveForm::PlayButtonClick() {
    // Reached while playing, Play stops the wave and starts over from the beginning.
    if (StopButton->isEnabled()) {
        StopButton->click();
        TrackBar1->setValue(0);
    }
    // Checks the file again on every play, as it may have gone or appeared since the last one.
    SetWaveFile(m_WaveFile);
    m_pWave->m_hErrorWindow = this;
    if (!m_pWave->Load(m_WaveFile)) return;
    // The offset counts in the data alone, whole samples, never past its last sample.
    platform::WaveFormatEx format{};
    // The block alignment ends at byte 14 of the format, so a shorter block is ignored and the
    // zeroed alignment becomes 1 in DataOffsetFor. The copy is bounded by both sizes.
    if (m_pWave->FormatBlock() && m_pWave->FormatSize() >= 14)
        std::memcpy(&format, m_pWave->FormatBlock(),
                    std::min<std::size_t>(sizeof format, m_pWave->FormatSize()));
    const std::uint32_t offset =
        DataOffsetFor(m_pWave->DataSize(), format.blockAlign, TrackBar1->value());
    m_pWave->PlayFromOffset(m_nWaveOutId, std::int32_t(offset));
}

void TPlayWaveForm::StopButtonClick() {
    Timer2.stop();
    if (m_pWave) m_pWave->Stop();
}

void TPlayWaveForm::CloseButtonClick() {
    Result = kKeep;
}

void TPlayWaveForm::EraseButtonClick() {
    // Set before done, which can lead to the window's deletion.
    Result = kErase;
    done(kEraseModalResult);
}

void TPlayWaveForm::QuitButtonClick() {
    Timer2.stop();
    Result = kQuit;
}

void TPlayWaveForm::TrackBar1Change() {
    // Moving the slider after the end shows the user is still busy with this message, so the
    // pending move to the next one is dropped.
    Timer2.stop();
}

void TPlayWaveForm::TrackBar1Enter() {
    // A disabled button ignores click, so this has no effect when nothing is playing.
    StopButton->click();
}

void TPlayWaveForm::Timer2Timer() {
    // Stopping first makes the timer fire once per playback. Closing by way of the Keep button
    // gives the caller the same result as a user's click; going on to the next message is left to
    // the caller.
    Timer2.stop();
    if (PlayNextCheckBox->isChecked() && isVisible()) CloseButton->click();
}

void TPlayWaveForm::OnWaveOutOpen(void* user) {
    if (!user) return;
    TPlayWaveForm& f = formOf(user);
    f.StatusLabel->setText("Playing");
    f.StopButton->setEnabled(true);
    f.PlayButton->setEnabled(false); // Stop ends it; the track bar chooses where Play starts
    // Restarts the timer at the faster rate, also after OnWaveOutDone has stopped it.
    f.Timer1.start(kPlayingTickMs);
}

void TPlayWaveForm::OnWaveOutDone(void* user) {
    if (!user) return;
    TPlayWaveForm& f = formOf(user);
    f.StatusLabel->setText("Done Playing");
    f.StopButton->setEnabled(false);
    f.PlayButton->setEnabled(f.m_bPlayable);
    f.Timer1.stop();
    // A focused slider is left where the user put it, so the next Play starts there. The reset
    // must come before Timer2 starts, because a changed value runs TrackBar1Change, which stops
    // Timer2.
    if (!f.TrackBar1->hasFocus()) f.TrackBar1->setValue(0);
    f.Timer2.start(kPlayNextDelayMs);
}

void TPlayWaveForm::OnWaveOutClose(void* user) {
    if (!user) return;
    formOf(user).StatusLabel->setText("Done playing");
}

bool TPlayWaveForm::eventFilter(QObject* watched, QEvent* event) {
    // The event is still passed on, so the slider takes the focus as usual.
    if (watched == TrackBar1 && event->type() == QEvent::FocusIn) TrackBar1Enter();
    return QDialog::eventFilter(watched, event);
}

void TPlayWaveForm::keyPressEvent(QKeyEvent* event) {
    // Escape is the Quit button's key, as long as it is there.
    if (event->key() == Qt::Key_Escape && QuitButton->isVisible()) {
        QuitButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Qt's accept and reject also end here, so the cleanup runs for Escape and the title bar's close
// button too; those leave Result unchanged unless Quit was clicked.
void TPlayWaveForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TPlayWaveForm::FormClose() {
    // Saves the setting and stops the wave only once, even if done is called again.
    if (closed_) return;
    closed_ = true;
    saveSettings();
    Timer1.stop();
    Timer2.stop();
    if (m_pWave) m_pWave->Stop();
}

void TPlayWaveForm::saveSettings() {
    CRegistry reg;
    reg.SetSubKey(Profile);
    reg.WriteString(kPlayNextValue, PlayNextCheckBox->isChecked() ? "1" : "0");
}
