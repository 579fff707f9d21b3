#pragma once

// The tool bar strip at the top of the main window: a control bar whose bands (four tool bars,
// the new-messages label and the speakerphone panel) the user drags to where he wants them, the
// speakerphone's volume and microphone, and the music-on-hold set-up. Band places, the label's
// font and the track bars are kept in the profile's settings key.

#include "app/mainformhooks.h"
#include "foundation/core/regsetup.h"
#include "platform/clock.h"
#include "widgets/activelabel.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>

#include <array>
#include <memory>
#include <string>
#include <vector>

class CTAPI;
class QMenu;
class QSlider;
class QToolBar;
class QToolButton;
class TSAPIX;
class TMainForm;

// The control bar: bands placed where their left and top say, moved by dragging their grips
// (or the label); the bar is as high as its lowest band, at least one row.
class TControlBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBandGap = 2;

    explicit TControlBar(QWidget* parent = nullptr);
    int RowHeight() const { return rowHeight_; }
    void SetRowHeight(int height);
    // Lets the widget be dragged by the handle (the widget itself when it is its own handle).
    void AddBand(QWidget* band, QWidget* handle);
    // Sizes the visible bands to their hints, moves apart those that would lie over one another,
    // and fits the bar's height to them.
    void Realign();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowHeight_ = 30;
    std::vector<QPointer<QWidget>> bands_;
    QWidget* dragged_ = nullptr;
    QPoint pressAt_;
    QPoint bandAt_;
    bool moved_ = false;
};

class TFrame1 : public QFrame {
    Q_OBJECT
public:
    explicit TFrame1(QWidget* parent = nullptr);
    ~TFrame1() override;

    void SetProfile(const std::string& profile);
    void SetLine(CTAPI* line);
    void SetSpeech(TSAPIX* speech) { speech_ = speech; }
    void ShowSpeakerphoneBar(bool show);
    void SetShowCaptions(bool on);
    void SetFlatButtons(bool on);
    // 0 ToolBar4, 1 ToolBar2, 2 ToolBar3, 3 ToolBar1; null outside 0..3.
    QToolBar* ToolBarAt(int index) const;
    void RestoreLayoutSoon();
    void SaveLayout();
    std::string HoldMessage();
    void UpdateSpeakerphoneState(int code);

    void NewMessagesFontMenuClick();
    void SpeakerphoneControlButtonClick();
    void SetSpeakephoneVolumeSwitchChange();
    void SetVolumeTimerTimer();
    void MuteMicButtonClick();
    void SetupMusicOnHoldMenuClick();
    void SetControlPositionTimerTimer();

    TControlBar* ControlBar1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolBar* ToolBar2 = nullptr;
    QToolBar* ToolBar3 = nullptr;
    QToolBar* ToolBar4 = nullptr;
    QToolButton* ConnectButton = nullptr;
    QToolButton* AnswerHangupButton = nullptr;
    QToolButton* TakeMessageButton = nullptr;
    QToolButton* BlockCallerButton = nullptr;
    QToolButton* FlashButton = nullptr;
    QToolButton* HoldButton = nullptr;
    QToolButton* SpeakerphoneButton = nullptr;
    QToolButton* SpeakerphoneControlButton = nullptr;
    QMenu* HoldButtonMenu = nullptr;
    QAction* SetupMusicOnHoldMenu = nullptr;
    TActiveLabel* NewMessagesLabel = nullptr;
    QMenu* NewMessagesMenu = nullptr;
    QAction* NewMessagesFontMenu = nullptr;
    QFrame* SpeakerphoneControlPanel = nullptr;
    QSlider* SetSpeakephoneVolumeSwitch = nullptr;
    QSlider* SetSpeakephoneGainSwitch = nullptr;
    QToolButton* MuteMicButton = nullptr;
    platform::Timer SetVolumeTimer;
    platform::Timer SetControlPositionTimer;

    const std::string& Profile() const { return profile_; }
    CTAPI* Line() const { return line_; }

private:
    bool readPlace(const std::string& name, QPoint& at);
    void writePlace(const std::string& name, const QWidget* band);

    std::array<QToolBar*, 4> bars_{};
    bool showCaptions_ = true;
    bool flatButtons_ = true;
    bool speakerphoneBar_ = false;
    std::string profile_;
    std::unique_ptr<CRegSetup> reg_;
    CTAPI* line_ = nullptr;
    TSAPIX* speech_ = nullptr;
};

// The frame as the main window sees it, its buttons and label tied to the window's commands.
std::unique_ptr<MainToolBarView> MakeMainToolBar(TMainForm& form, QWidget* parent);
