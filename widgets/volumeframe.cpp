/*
 * Reads and sets the system volume through the speakers line of mixer 0, and builds the frame in
 * which a user picks a custom level. Both volume functions open a mixer of their own for each
 * call, so no handle is kept between calls. The frame takes its starting level from the same
 * reading, and its check box decides whether the slider and button are visible.
 */
#include "widgets/volumeframe.h"

#include "foundation/core/mixer.h"
#include "foundation/gui/formkit.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

namespace {

// Leaves the mixer open on success, because the caller goes on to use the line's id and channels
// with that same mixer.
bool openSpeakers(CMixer& mixer, CMixerLine& line) {
    if (!mixer.Open(0)) return false;
    line = mixer.FindLine(kMixerDestinationSpeakers);
    return line.found;
}

} // namespace

int SystemVolume() {
    CMixer mixer(0);
    CMixerLine line;
    if (!openSpeakers(mixer, line)) return 100;
    const int volume = mixer.GetVolume(line.lineId, line.channels);
    // A negative reading gives 100, the same fallback as a mixer that won't open.
    return volume < 0 ? 100 : std::clamp(volume, 0, 100);
}

bool SetSystemVolume(int percent) {
    CMixer mixer(0);
    CMixerLine line;
    if (!openSpeakers(mixer, line)) return false;
    return mixer.SetVolume(std::clamp(percent, 0, 100), 0, line.lineId, line.channels);
}

// The setter keeps a pointer to output_, so output_ must stay declared before setter_: it is then
// built first and destroyed last.
CustomVolumeScope::CustomVolumeScope(int percent) : setter_(&output_) {
    if (percent < 0) return;
    setter_.SetVolume(percent);
    setter_.Apply();
}

CustomVolumeScope::~CustomVolumeScope() {
    // An exception leaving a destructor during unwinding would end the program, so a failed
    // restore is swallowed.
    try {
        if (setter_.IsOpen()) setter_.Restore();
    } catch (...) {
    }
}

TCustomVolumeFrame::TCustomVolumeFrame(QWidget* parent) : QFrame(parent) {
    setObjectName("TCustomVolumeFrame");
    SpeechNotifyMixerButton = new QCheckBox("Use custom volume level", this);
    SpeechNotifyMixerButton->setObjectName("SpeechNotifyMixerButton");
    SpeechNotifyMixerButton->setToolTip(
        "When playing use a volume level different from the system's volume. Dovrin will set "
        "the system volume to this level, speak then set the volume back to it original value.");
    VolumeTrackBar = new QSlider(Qt::Horizontal, this);
    VolumeTrackBar->setObjectName("VolumeTrackBar");
    VolumeTrackBar->setRange(0, 100);
    VolumeTrackBar->setValue(100);
    VolumeTrackBar->setCursor(Qt::PointingHandCursor);
    VolumeTrackBar->setToolTip("Preferred volume. Move right for more volume");
    VolumeTrackBar->hide();
    CurrentSystemVolumeButton = new QToolButton(this);
    CurrentSystemVolumeButton->setObjectName("CurrentSystemVolumeButton");
    CurrentSystemVolumeButton->setAutoRaise(true);
    CurrentSystemVolumeButton->setIcon(formkit::themeIcon("audio-volume-medium"));
    if (CurrentSystemVolumeButton->icon().isNull()) CurrentSystemVolumeButton->setText("Sys");
    CurrentSystemVolumeButton->setToolTip("Set to current system volume");
    CurrentSystemVolumeButton->hide();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(SpeechNotifyMixerButton);
    row->addWidget(VolumeTrackBar, 1);
    row->addWidget(CurrentSystemVolumeButton);

    // The clicked signal ignores setChecked, which is why SetVolume calls UpdateControls itself.
    connect(SpeechNotifyMixerButton, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    connect(CurrentSystemVolumeButton, &QToolButton::clicked, this,
            [this] { TakeSystemVolume(); });
}

void TCustomVolumeFrame::SetVolume(int level) {
    // The level is kept as given while the slider is clamped: 130 stays 130 here but shows as 100.
    Volume = level;
    if (level == -1) {
        SpeechNotifyMixerButton->setChecked(false);
        TakeSystemVolume();
    } else {
        SpeechNotifyMixerButton->setChecked(true);
        VolumeTrackBar->setValue(std::clamp(level, 0, 100));
    }
    UpdateControls();
}

void TCustomVolumeFrame::TakeSystemVolume() {
    VolumeTrackBar->setValue(SystemVolume());
}

void TCustomVolumeFrame::UpdateControls() {
    const bool on = SpeechNotifyMixerButton->isChecked();
    VolumeTrackBar->setVisible(on);
    CurrentSystemVolumeButton->setVisible(on);
}
