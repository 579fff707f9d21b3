#pragma once

// The volume frame: "Use custom volume level" with a track bar for a level of the sound's own,
// and the system volume it starts from. The system volume is the speakers line of mixer 0
// (foundation's CMixer); the guard below sets it for the length of an edit and puts the old
// level back on every way out.

#include "telephony/audiopreset.h"

#include <QFrame>

#include <cstdint>

class QCheckBox;
class QSlider;
class QToolButton;

// The speakers line of mixer 0 in percent; 100 when the mixer cannot be opened or has no such
// line.
int SystemVolume();
// Sets the speakers line of mixer 0; false when it cannot.
bool SetSystemVolume(int percent);

// The system volume as the output of a volume setter.
class CSystemVolumeOutput final : public CGainOutput {
public:
    int Volume() const override { return SystemVolume(); }
    void SetVolume(int percent) override { SetSystemVolume(percent); }
};

// Sets the system volume to a level while it lives and restores the level it found when it
// goes (also when an exception leaves the scope). A level of -1 or below changes nothing. A
// crash of the program in between still leaves the level changed.
class CustomVolumeScope {
public:
    explicit CustomVolumeScope(int percent);
    ~CustomVolumeScope();
    CustomVolumeScope(const CustomVolumeScope&) = delete;
    CustomVolumeScope& operator=(const CustomVolumeScope&) = delete;

private:
    CSystemVolumeOutput output_;
    CSetMixer setter_;
};

class TCustomVolumeFrame : public QFrame {
    Q_OBJECT
public:
    explicit TCustomVolumeFrame(QWidget* parent = nullptr);

    // -1 unchecks the box and shows the system volume; any other level checks the box and shows
    // the level.
    void SetVolume(int level);
    // The track bar takes the system volume.
    void TakeSystemVolume();
    // The track bar and its button show exactly while the box is checked.
    void UpdateControls();

    std::int32_t Volume = -1;

    QCheckBox* SpeechNotifyMixerButton = nullptr;
    QSlider* VolumeTrackBar = nullptr;
    QToolButton* CurrentSystemVolumeButton = nullptr;
};
