/*
 * Builds the main window's tool bar area and links it to the window's commands. TControlBar holds
 * free-standing bands that the user drags, and pushes overlapping ones apart. TFrame1 fills it
 * with four tool bars, the new-messages label and the volume panel, keeps their places in the
 * profile's settings and sends slider values to the line through a short timer. TMainToolBar wraps
 * that frame behind MainToolBarView, ties buttons to menu actions and forwards the window's calls.
 * SetProfile must come before stored places can be read or saved.
 */
#include "app/maintoolbar.h"

#include "app/mainform.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/gui/fontx.h"
#include "foundation/gui/formkit.h"
#include "mailbox/tags.h"
#include "telephony/ctapi.h"
#include "telephony/edittags.h"
#include "telephony/hooks.h"
#include "telephony/playorsayque.h"
#include "telephony/wavedevice.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// The constructor arms the layout timer with the first delay. RestoreLayoutSoon uses the second
// for a repeat pass.
constexpr std::int64_t kRestoreFirstMs = 5000;
constexpr std::int64_t kRestoreAgainMs = 1000;
// A slider change waits this long before the line is told, so a drag does not send each step it
// passes through.
constexpr std::int64_t kVolumeDebounceMs = 500;
constexpr std::int64_t kVolumeAfterSwitchOnMs = 100;
// The panel gets this width when its stored place is restored, and at least this width when its
// button opens it.
constexpr int kVolumePanelWidth = 277;
constexpr int kDesignRowHeight = 30;

// The tool bar is the button's parent and so deletes it. Without an icon name the button shows its
// caption alone.
QToolButton* button(QToolBar* bar, const char* name, const QString& caption, const QString& hint,
                    const char* icon = nullptr) {
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(hint);
    if (icon) b->setIcon(formkit::themeIcon(icon));
    bar->addWidget(b);
    return b;
}

// The grip at the start of a band, which the user drags the band by.
QWidget* grip(QWidget* band) {
    auto* g = new QFrame(band);
    g->setObjectName("Grip");
    g->setFrameShape(QFrame::VLine);
    g->setFrameShadow(QFrame::Raised);
    g->setFixedWidth(8);
    g->setCursor(Qt::SizeAllCursor);
    return g;
}

// Qt's own moving and floating are off because TControlBar does the dragging. The grip comes back
// through handle, which the next call overwrites, so each bar is passed to AddBand before another
// is made.
QToolBar* bar(const char* name, QWidget* parent, QWidget*& handle) {
    auto* b = new QToolBar(parent);
    b->setObjectName(name);
    b->setMovable(false);
    b->setFloatable(false);
    handle = grip(b);
    b->addWidget(handle);
    return b;
}

// The caller tags of the text editor, over the mailboxes' own tags of a call.
class CallerTagList : public CTagList {
public:
    int Count() const override { return tags_.Count(); }
    std::string TagName(int index) const override {
        // Item may give null for an index; the editor then gets an empty string. TagDescription
        // keeps the same rule.
        const CTag* t = tags_.Item(index);
        return t ? t->NAME : std::string();
    }
    std::string TagDescription(int index) const override {
        const CTag* t = tags_.Item(index);
        return t ? t->DESCRIPTION : std::string();
    }
    std::string DefaultText() const override { return tags_.SampleText; }
    std::string ExpandTags(const std::string& text) override { return tags_.ExpandTags(text); }

private:
    CCallerTags tags_;
};

} // namespace

// =============================================================================================
// TControlBar

TControlBar::TControlBar(QWidget* parent) : QWidget(parent) {
    setObjectName("ControlBar1");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(rowHeight_);
}

// The row height is the least height of the whole bar, not the height of a band: Realign starts
// from it and grows the bar for bands placed lower. Values below 1 become 1.
void TControlBar::SetRowHeight(int height) {
    rowHeight_ = std::max(1, height);
    Realign();
}

// Makes the band a child of this bar and watches its handle for mouse events. With a null handle
// the band itself is the place to drag, as for the new-messages label. The bands are not arranged
// here; that waits for the next Realign.
void TControlBar::AddBand(QWidget* band, QWidget* handle) {
    band->setParent(this);
    band->adjustSize();
    bands_.push_back(band);
    (handle ? handle : band)->installEventFilter(this);
}

// Arranges the shown bands in three steps: bring each to its size hint, place them one by one
// without overlap, then set the bar's height to hold the lowest. It must run after a change to a
// band's place, size or visibility.
void TControlBar::Realign() {
    std::vector<QWidget*> shown;
    for (QWidget* w : bands_) {
        // isHidden() is asked rather than isVisible(), because the latter is also false for a
        // shown band while the main window itself is not yet on screen.
        if (!w || w->isHidden()) continue;
        // The volume panel is left out because its size is set by hand when it is opened or
        // restored; resizing it to its hint here would undo that.
        if (w->size() != w->sizeHint() && w->objectName() != "SpeakerphoneControlPanel")
            w->resize(w->sizeHint());
        shown.push_back(w);
    }
    // Every band keeps its place unless it would lie over another (a bar shown again, a label
    // whose text grew, places stored with other fonts): then it moves right of that one. The
    // band being dragged keeps the place the user gives it.
    std::stable_sort(shown.begin(), shown.end(), [this](const QWidget* a, const QWidget* b) {
        // The dragged band sorts first, so it is placed first and the others give way to it. The
        // rest go by row, then from left to right; bands at the same point keep the order in which
        // they were added.
        if ((a == dragged_) != (b == dragged_)) return a == dragged_;
        if (a->y() != b->y()) return a->y() < b->y();
        return a->x() < b->x();
    });
    std::vector<QWidget*> placed;
    for (QWidget* w : shown) {
        // One move can land the band on another placed one, so the check repeats until a pass
        // moves nothing. It ends because placed bands stay still and each move goes further right.
        for (bool moved = true; moved;) {
            moved = false;
            for (const QWidget* other : placed) {
                if (!w->geometry().intersects(other->geometry())) continue;
                // QRect::right() is the last column inside the rectangle, hence the + 1. A band at
                // x 50 that overlaps one 100 wide at x 0 moves to 0 + 99 + 1 = 100, plus the gap.
                w->move(other->geometry().right() + 1 + kBandGap, w->y());
                moved = true;
            }
        }
        placed.push_back(w);
    }
    // QRect::bottom() is also the last row inside, so a band at y 30 with height 28 gives 57 + 1 =
    // 58. With a row height of 30 the bar then becomes 58 high; with no band lower than the row it
    // stays at 30.
    int bottom = rowHeight_;
    for (const QWidget* w : placed)
        bottom = std::max(bottom, w->geometry().bottom() + 1);
    setFixedHeight(bottom);
}

bool TControlBar::event(QEvent* event) {
    // A band's size hint changed (a new text, a font, a bar shown or hidden).
    if (event->type() == QEvent::LayoutRequest) Realign();
    return QWidget::event(event);
}

// Turns mouse events on a handle into a drag of its band. Returning false lets the event go on to
// the widget; true swallows it.
bool TControlBar::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = qobject_cast<QWidget*>(watched);
    if (!handle) return false;
    QWidget* band = handle;
    // The handle may lie inside the band, so the walk goes up to the direct child of this bar. For
    // the label, which is its own handle, it stops at once.
    while (band && band->parentWidget() != this)
        band = band->parentWidget();
    if (!band) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) return false;
        dragged_ = band;
        // Positions are kept in global coordinates, because the handle moves along with the band
        // and its local coordinates would shift under the pointer.
        pressAt_ = e->globalPosition().toPoint();
        bandAt_ = band->pos();
        moved_ = false;
        // The press still reaches the widget, so the label can make a click of it when no drag
        // follows.
        return false;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (dragged_ != band || !(e->buttons() & Qt::LeftButton)) return false;
        const QPoint delta = e->globalPosition().toPoint() - pressAt_;
        // Until the pointer has gone the platform's drag distance, the press may still be a click.
        // Once moved_ is set the test no longer applies, so the band can be brought back close to
        // its start.
        if (!moved_ && delta.manhattanLength() < QApplication::startDragDistance()) return false;
        moved_ = true;
        const QPoint to = bandAt_ + delta;
        // The place is held at 0 or more, so a band cannot be dragged off the top or left edge.
        // Realign then pushes the others aside during the drag and lets the bar grow downwards.
        band->move(std::max(0, to.x()), std::max(0, to.y()));
        Realign();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (dragged_ != band) return false;
        dragged_ = nullptr;
        // The end of a drag is not a click of the label.
        if (!std::exchange(moved_, false)) return false;
        // The label saw the press, but this release is swallowed, so its pending press has to be
        // cancelled by hand.
        if (auto* label = qobject_cast<TActiveLabel*>(band)) label->CancelPress();
        return true;
    }
    default:
        return false;
    }
}

// =============================================================================================
// TFrame1

TFrame1::TFrame1(QWidget* parent) : QFrame(parent) {
    // Creates every band, gives each a starting place and arms the layout timer. Several buttons
    // start disabled; in the main window they then follow their menu actions.
    setObjectName("TFrame1");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ControlBar1 = new TControlBar(this);
    layout->addWidget(ControlBar1);

    QWidget* handle = nullptr;
    ToolBar4 = bar("ToolBar4", ControlBar1, handle);
    ConnectButton = button(ToolBar4, "ConnectButton", "Connect  .", "Connect/Disconnect from modem",
                           "network-offline");
    ConnectButton->setCheckable(true);
    ControlBar1->AddBand(ToolBar4, handle);

    ToolBar1 = bar("ToolBar1", ControlBar1, handle);
    AnswerHangupButton =
        button(ToolBar1, "AnswerHangupButton", "Answer", "Answer the phone F9", "call-start");
    TakeMessageButton =
        button(ToolBar1, "TakeMessageButton", "Take Message", "Take a message NOW", "media-record");
    TakeMessageButton->setEnabled(false);
    BlockCallerButton =
        button(ToolBar1, "BlockCallerButton", "Block",
               "Answer but make the caller think your phone has been disconnected", "call-stop");
    BlockCallerButton->setEnabled(false);
    ControlBar1->AddBand(ToolBar1, handle);

    ToolBar3 = bar("ToolBar3", ControlBar1, handle);
    FlashButton = button(ToolBar3, "FlashButton", "Flash", "", "view-refresh");
    FlashButton->setEnabled(false);
    HoldButton = button(ToolBar3, "HoldButton", "Hold",
                        "Put the caller on hold optionally play music or speak right click for "
                        "menu",
                        "media-playback-pause");
    HoldButton->setCheckable(true);
    HoldButton->setEnabled(false);
    HoldButtonMenu = new QMenu(this);
    HoldButtonMenu->setObjectName("HoldButtonMenu");
    QMenu* music = HoldButtonMenu->addMenu("Music On Hold");
    music->setObjectName("MusicOnHoldMenu");
    SetupMusicOnHoldMenu = music->addAction("Setup");
    SetupMusicOnHoldMenu->setObjectName("SetupMusicOnHoldMenu");
    connect(SetupMusicOnHoldMenu, &QAction::triggered, this,
            [this] { SetupMusicOnHoldMenuClick(); });
    // Flash and Hold share one context menu. The position arrives in the button's own coordinates,
    // so it is mapped to the screen before the menu opens.
    for (QToolButton* b : {FlashButton, HoldButton}) {
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b, &QWidget::customContextMenuRequested, this,
                [this, b](const QPoint& at) { HoldButtonMenu->popup(b->mapToGlobal(at)); });
    }
    ControlBar1->AddBand(ToolBar3, handle);

    ToolBar2 = bar("ToolBar2", ControlBar1, handle);
    SpeakerphoneButton =
        button(ToolBar2, "SpeakerphoneButton", "SpkPhone",
               "Turn speakerphone ON/OFF when call is connected", "audio-input-microphone");
    SpeakerphoneButton->setCheckable(true);
    SpeakerphoneControlButton =
        button(ToolBar2, "SpeakerphoneControlButton", "Volume",
               "Show/Hide speakerphone volume controls", "audio-volume-medium");
    SpeakerphoneControlButton->setCheckable(true);
    connect(SpeakerphoneControlButton, &QToolButton::clicked, this,
            [this] { SpeakerphoneControlButtonClick(); });
    ControlBar1->AddBand(ToolBar2, handle);
    // The speakerphone bar stays hidden, and is skipped by Realign, until
    // ShowSpeakerphoneBar(true).
    ToolBar2->hide();

    NewMessagesLabel = new TActiveLabel(ControlBar1);
    NewMessagesLabel->setObjectName("NewMessagesLabel");
    NewMessagesLabel->setText("0 New Messages");
    QFont labelFont("Arial");
    labelFont.setPixelSize(20);
    NewMessagesLabel->setFont(labelFont);
    NewMessagesMenu = new QMenu(this);
    NewMessagesMenu->setObjectName("NewMessagesMenu");
    NewMessagesFontMenu = NewMessagesMenu->addAction("Font");
    NewMessagesFontMenu->setObjectName("NewMessagesFontMenu");
    connect(NewMessagesFontMenu, &QAction::triggered, this, [this] { NewMessagesFontMenuClick(); });
    NewMessagesLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(NewMessagesLabel, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        NewMessagesMenu->popup(NewMessagesLabel->mapToGlobal(at));
    });
    // A null handle makes the whole label the place to drag; the event filter tells a drag from a
    // click by distance.
    ControlBar1->AddBand(NewMessagesLabel, nullptr);

    SpeakerphoneControlPanel = new QFrame(ControlBar1);
    SpeakerphoneControlPanel->setObjectName("SpeakerphoneControlPanel");
    SpeakerphoneControlPanel->setFrameShape(QFrame::StyledPanel);
    auto* panel = new QHBoxLayout(SpeakerphoneControlPanel);
    panel->setContentsMargins(2, 2, 2, 2);
    QWidget* panelGrip = grip(SpeakerphoneControlPanel);
    panel->addWidget(panelGrip);
    panel->addWidget(new QLabel("Volume: ", SpeakerphoneControlPanel));
    // Both sliders report to the same handler. The range is set before the signal is connected, so
    // building them does not start the volume timer.
    auto slider = [this](const char* name, const char* hint) {
        auto* s = new QSlider(Qt::Horizontal, SpeakerphoneControlPanel);
        s->setObjectName(name);
        s->setRange(0, 100);
        s->setToolTip(hint);
        connect(s, &QSlider::valueChanged, this, [this] { SetSpeakephoneVolumeSwitchChange(); });
        return s;
    };
    SetSpeakephoneVolumeSwitch = slider("SetSpeakephoneVolumeSwitch", "Set speakerphone volume");
    panel->addWidget(SetSpeakephoneVolumeSwitch);
    panel->addWidget(new QLabel(" Microphone: ", SpeakerphoneControlPanel));
    SetSpeakephoneGainSwitch =
        slider("SetSpeakephoneGainSwitch", "Set speakerphone's microphone gain ");
    panel->addWidget(SetSpeakephoneGainSwitch);
    MuteMicButton = new QToolButton(SpeakerphoneControlPanel);
    MuteMicButton->setObjectName("MuteMicButton");
    MuteMicButton->setToolTip("Mute microphone");
    MuteMicButton->setIcon(formkit::themeIcon("microphone-sensitivity-muted"));
    MuteMicButton->setText("Mute");
    MuteMicButton->setCheckable(true);
    MuteMicButton->setAutoRaise(true);
    connect(MuteMicButton, &QToolButton::clicked, this, [this] { MuteMicButtonClick(); });
    panel->addWidget(MuteMicButton);
    ControlBar1->AddBand(SpeakerphoneControlPanel, panelGrip);
    SpeakerphoneControlPanel->hide();

    // The index in this list is the number in the stored names "ToolBar0" to "ToolBar3", so
    // ToolBar2 is kept as "ToolBar1". Changing the order would give users' stored places to the
    // wrong bars.
    bars_ = {ToolBar4, ToolBar2, ToolBar3, ToolBar1};
    // The form's own places: the bars side by side in the first row, then the label.
    int x = 0;
    for (QWidget* w : {static_cast<QWidget*>(ToolBar4), static_cast<QWidget*>(ToolBar1),
                       static_cast<QWidget*>(ToolBar3), static_cast<QWidget*>(ToolBar2),
                       static_cast<QWidget*>(NewMessagesLabel)}) {
        w->move(x, 0);
        // The hidden ToolBar2 takes no width, so it and the label start at the same x. When it is
        // shown, Realign places it first, as it was added first, and moves the label to its right.
        if (w != ToolBar2) x += w->sizeHint().width() + TControlBar::kBandGap;
    }
    ControlBar1->SetRowHeight(kDesignRowHeight);

    SetVolumeTimer.setOnTimer([this] { SetVolumeTimerTimer(); });
    SetVolumeTimer.setInterval(0);
    SetControlPositionTimer.setOnTimer([this] { SetControlPositionTimerTimer(); });
    SetControlPositionTimer.start(kRestoreFirstMs);
}

TFrame1::~TFrame1() {
    // The timer callbacks hold a pointer to this frame, so both timers are stopped before its
    // members go.
    SetVolumeTimer.stop();
    SetControlPositionTimer.stop();
}

// Opens the settings of the profile but reads no layout yet; the layout timer or RestoreLayoutSoon
// does that. Until this has been called, SaveLayout does nothing and HoldMessage is empty.
void TFrame1::SetProfile(const std::string& profile) {
    profile_ = profile;
    reg_ = std::make_unique<CRegSetup>();
    reg_->SetProfile(profile);
}

// Null is allowed and means that no line is open; the methods that use line_ test it first. Code 1
// takes the default branch of UpdateSpeakerphoneState, which sets the buttons to suit the new
// line.
void TFrame1::SetLine(CTAPI* line) {
    line_ = line;
    SpeakerphoneButton->setIcon(formkit::themeIcon("audio-input-microphone"));
    UpdateSpeakerphoneState(1);
}

void TFrame1::ShowSpeakerphoneBar(bool show) {
    speakerphoneBar_ = show;
    ToolBar2->setVisible(show);
    if (!show) {
        // setChecked() does not emit clicked(), so SpeakerphoneControlButtonClick does not run and
        // the panel has to be hidden here as well.
        SpeakerphoneControlButton->setChecked(false);
        SpeakerphoneControlPanel->hide();
    }
    ControlBar1->Realign();
}

// The choice is kept in showCaptions_ because each layout pass applies it again. Bars that already
// have the style are left alone, which spares them a new layout.
void TFrame1::SetShowCaptions(bool on) {
    showCaptions_ = on;
    const Qt::ToolButtonStyle style = on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly;
    for (QToolBar* b : bars_)
        if (b->toolButtonStyle() != style) b->setToolButtonStyle(style);
    ControlBar1->Realign();
}

// Only buttons inside the four tool bars are reached; the mute button sits in the volume panel and
// keeps its own flat look.
void TFrame1::SetFlatButtons(bool on) {
    flatButtons_ = on;
    for (QToolBar* b : bars_)
        for (QToolButton* t : b->findChildren<QToolButton*>())
            if (t->autoRaise() != on) t->setAutoRaise(on);
}

QToolBar* TFrame1::ToolBarAt(int index) const {
    return index >= 0 && index < int(bars_.size()) ? bars_[std::size_t(index)] : nullptr;
}

// Restores at once and again a second later. The timer is started after the direct call, because
// that call stops it; the other way round the second pass would be lost.
void TFrame1::RestoreLayoutSoon() {
    SetControlPositionTimerTimer();
    SetControlPositionTimer.start(kRestoreAgainMs);
}

// Reads a place as two 32-bit integers, x then y, in the form writePlace stores. Negative values
// become 0, and on false the caller's point is untouched.
bool TFrame1::readPlace(const std::string& name, QPoint& at) {
    if (!reg_) return false;
    CRegistry r(reg_->RootKey());
    r.SetBasePath(reg_->KeyPath());
    std::int32_t v[2] = {0, 0};
    std::size_t got = 0;
    // Only a whole place counts; anything else leaves the band where it is.
    if (!r.ReadBinary(name, v, sizeof v, &got) || got != sizeof v) return false;
    at = QPoint(std::max(0, v[0]), std::max(0, v[1]));
    return true;
}

// Uses reg_ without a test, so the caller must have checked it, as SaveLayout does.
void TFrame1::writePlace(const std::string& name, const QWidget* band) {
    const std::int32_t v[2] = {band->x(), band->y()};
    reg_->WriteBinary(name, v, sizeof v);
}

// One layout pass: captions and button style first, since they change the bars' sizes, then the
// stored font, places and slider values, and at the end the row height and Realign, which
// separates stored places that now overlap. Without a profile the stored part is skipped and the
// rest still runs.
void TFrame1::SetControlPositionTimerTimer() {
    SetControlPositionTimer.stop();
    SetShowCaptions(showCaptions_);
    SetFlatButtons(flatButtons_);
    if (!profile_.empty() && reg_) {
        CFontX fonts;
        fonts.Profile = profile_;
        fonts.ValueName = "NewMessages";
        if (const StoredFont* f = fonts.GetFont("NewMessages")) {
            NewMessagesLabel->setFont(f->ToQFont());
            NewMessagesLabel->SetNormalColor(f->ToQColor());
        }
        QPoint at;
        for (int i = 0; i < 4; ++i)
            if (readPlace("ToolBar" + std::to_string(i), at)) bars_[std::size_t(i)]->move(at);
        if (readPlace("NewMsgLbl", at)) NewMessagesLabel->move(at);
        if (readPlace("VolumePanel", at)) {
            SpeakerphoneControlPanel->move(at);
            SpeakerphoneControlPanel->resize(kVolumePanelWidth, SpeakerphoneControlPanel->height());
        }
        // Restored positions are no moves of the user: nothing goes to the line.
        const QSignalBlocker quietVolume(SetSpeakephoneVolumeSwitch);
        const QSignalBlocker quietGain(SetSpeakephoneGainSwitch);
        // The slider's present value is the default, so a missing entry leaves it as it is. The
        // restored value reaches the line later, when SetVolumeTimer next runs.
        SetSpeakephoneVolumeSwitch->setValue(
            reg_->ReadInt("SPV", std::to_string(SetSpeakephoneVolumeSwitch->value())));
        SetSpeakephoneGainSwitch->setValue(
            reg_->ReadInt("SPG", std::to_string(SetSpeakephoneGainSwitch->value())));
    }
    NewMessagesLabel->adjustSize();
    // The taller of label and connect bar sets the row, with 4 pixels to spare: hints of 24 and 46
    // give 50.
    ControlBar1->SetRowHeight(
        std::max(NewMessagesLabel->sizeHint().height(), ToolBar4->sizeHint().height()) + 4);
    NewMessagesLabel->show();
    ControlBar1->Realign();
}

// Stores the places under the names the layout pass reads, so both must change together. Hidden
// bands are saved too, at the place they last had.
void TFrame1::SaveLayout() {
    if (!reg_) return;
    for (int i = 0; i < 4; ++i)
        writePlace("ToolBar" + std::to_string(i), bars_[std::size_t(i)]);
    writePlace("NewMsgLbl", NewMessagesLabel);
    writePlace("VolumePanel", SpeakerphoneControlPanel);
    reg_->WriteString("SPV", std::to_string(SetSpeakephoneVolumeSwitch->value()));
    reg_->WriteString("SPG", std::to_string(SetSpeakephoneGainSwitch->value()));
}

std::string TFrame1::HoldMessage() {
    return reg_ ? reg_->ReadString("HoldMsg", "") : std::string();
}

// Brings the speakerphone and mute buttons in line with a reported code. It uses setChecked(),
// which emits no clicked(), so no command goes back to the line through the buttons.
void TFrame1::UpdateSpeakerphoneState(int code) {
    switch (code) {
    case 2:
        SpeakerphoneButton->setChecked(true);
        MuteMicButton->setEnabled(true);
        // Shortly after this, SetVolumeTimerTimer sends the slider values wherever the line's own
        // differ.
        SetVolumeTimer.start(kVolumeAfterSwitchOnMs);
        break;
    case 3:
        SpeakerphoneButton->setChecked(false);
        MuteMicButton->setEnabled(false);
        break;
    case 4:
        break;
    case 5:
        SpeakerphoneButton->setChecked(false);
        MuteMicButton->setChecked(false);
        break;
    case 6:
        // A gain of 0 on the line shows as muted, whether the mute button or the slider set it.
        // With no line the button comes up.
        MuteMicButton->setChecked(line_ && line_->m_nGain == 0);
        break;
    case 7:
        MuteMicButton->setChecked(false);
        break;
    default:
        if (!line_) {
            // Without a line the buttons are released as for code 5. That case calls nothing
            // further, so the recursion ends there.
            UpdateSpeakerphoneState(5);
        } else if (SpeakerphoneButton->isChecked()) {
            MuteMicButton->setEnabled(true);
        } else {
            MuteMicButton->setChecked(false);
            MuteMicButton->setEnabled(false);
        }
        break;
    }
}

void TFrame1::NewMessagesFontMenuClick() {
    CFontX fonts;
    fonts.Profile = profile_;
    fonts.ValueName = "NewMessages";
    StoredFont current;
    current.SetFromQFont(NewMessagesLabel->font());
    // A QFont carries no colour, so the dialog starts with the stored colour, or with StoredFont's
    // default when none is stored. If the dialog gives no font back, the label stays as it is.
    current.Color = StoredFont().Color;
    if (const StoredFont* stored = fonts.GetFont("NewMessages")) current.Color = stored->Color;
    if (std::optional<StoredFont> chosen = fonts.ChooseFont(current, true, this)) {
        NewMessagesLabel->setFont(chosen->ToQFont());
        NewMessagesLabel->SetNormalColor(chosen->ToQColor());
        NewMessagesLabel->adjustSize();
        ControlBar1->Realign();
    }
}

void TFrame1::SpeakerphoneControlButtonClick() {
    const bool down = SpeakerphoneControlButton->isChecked();
    if (down) {
        // Each opening puts the panel directly below the speakerphone bar, wherever it was dragged
        // before. Its height is two rows, so 56 for a row height of 28, and Realign makes the bar
        // tall enough.
        SpeakerphoneControlPanel->move(ToolBar2->x(), ToolBar2->y() + ToolBar2->height());
        SpeakerphoneControlPanel->resize(
            std::max(kVolumePanelWidth, SpeakerphoneControlPanel->sizeHint().width()),
            2 * ControlBar1->RowHeight());
    }
    SpeakerphoneControlPanel->setVisible(down);
    ControlBar1->Realign();
}

void TFrame1::SetSpeakephoneVolumeSwitchChange() {
    // Moving either slider ends the mute, so the timer is free to send the gain again. The
    // button's click handler does not run for this.
    MuteMicButton->setChecked(false);
    SetVolumeTimer.start(kVolumeDebounceMs);
}

void TFrame1::SetVolumeTimerTimer() {
    SetVolumeTimer.stop();
    if (!line_) return;
    if (line_->m_nVolume != SetSpeakephoneVolumeSwitch->value())
        line_->SetVolume(SetSpeakephoneVolumeSwitch->value());
    // While muted, the line's gain is 0 and differs from the slider; without the button test this
    // pass would send the slider's gain and undo the mute.
    if (!MuteMicButton->isChecked() && line_->m_nGain != SetSpeakephoneGainSwitch->value())
        line_->SetGain(SetSpeakephoneGainSwitch->value());
}

void TFrame1::MuteMicButtonClick() {
    if (!line_) return;
    // The button has already changed state when clicked() arrives. With the gain slider at 60,
    // pressing it sends 0 and releasing it sends 60.
    line_->SetGain(MuteMicButton->isChecked() ? 0 : SetSpeakephoneGainSwitch->value());
}

void TFrame1::SetupMusicOnHoldMenuClick() {
    const GetSoundDialogHook dialog = GetTelephonyHooks().getSoundDialog;
    if (!dialog || !reg_) {
        WriteDebugLine("MAIN: no sound dialog for the music on hold");
        return;
    }
    // The request points at this local tag list, so the list has to live until the dialog returns.
    // The dialog's choices come back in the same request object.
    CallerTagList tags;
    CWaveDevice devices(profile_);
    GetSoundRequest request;
    request.sound.Parse(HoldMessage());
    request.tags = &tags;
    request.caption = "Yes play a sound or speak when caller is on hold ";
    request.waveOutId = devices.OutputDeviceId();
    request.waveInId = devices.InputDeviceId();
    request.speech = speech_;
    request.helpTopic = "Hold";
    request.showOption = true;
    request.optionCaption = "Play through my computer speakers also";
    request.optionChecked = reg_->ReadInt("HoldEcho", "0") != 0;
    int result = 0;
    try {
        result = dialog(request);
    } catch (...) {
        // A dialog that throws counts as cancelled. Only a result of 1 stores anything, so other
        // outcomes keep the old sound and option.
        result = 0;
    }
    if (result != 1) return;
    reg_->WriteString("HoldEcho", request.optionChecked ? "1" : "0");
    reg_->WriteString("HoldMsg", request.sound.POS);
}

// =============================================================================================
// The main window's copy

namespace {

// Hands the window's calls on to a TFrame1 that the parent widget also owns. The parent may delete
// the frame first, so the methods test the pointer before they use it.
class TMainToolBar : public MainToolBarView {
public:
    // The menu actions behind form.Call().Menu() must exist by now, because tie reads their state
    // at once. The handlers keep references to the form, so it must outlive the frame.
    TMainToolBar(TMainForm& form, QWidget* parent) : frame_(new TFrame1(parent)) {
        TFrame1& f = *frame_;
        f.ControlBar1->SetRowHeight(28);
        f.ConnectButton->setText("Connect  ");
        f.ConnectButton->setIcon(formkit::themeIcon("network-offline"));
        for (QToolButton* b :
             {f.ConnectButton, f.TakeMessageButton, f.BlockCallerButton, f.HoldButton})
            b->setToolTip(QString());
        f.MuteMicButton->setEnabled(false);
        f.NewMessagesLabel->setAttribute(Qt::WA_TranslucentBackground);
        f.NewMessagesLabel->setAutoFillBackground(false);

        // The buttons carry out the window's commands and follow their states.
        auto tie = [&f](QToolButton* b, QAction* a, bool withText) {
            auto follow = [b, a, withText] {
                b->setEnabled(a->isEnabled());
                if (withText) b->setText(a->text());
            };
            // changed() reports only later changes, so the first state is copied here.
            follow();
            QObject::connect(a, &QAction::changed, b, follow);
            // The button runs the action instead of the command itself, so menu and button share
            // one path, and a disabled action does nothing.
            QObject::connect(b, &QToolButton::clicked, &f, [a] { a->trigger(); });
        };
        tie(f.ConnectButton, form.Call().Menu().ConnectMenu, false);
        tie(f.AnswerHangupButton, form.Call().Menu().AnswerHangupMenu, true);
        tie(f.TakeMessageButton, form.Call().Menu().TakeMessageMenu, false);
        tie(f.BlockCallerButton, form.Call().Menu().BlockCallerMenu, false);
        tie(f.FlashButton, form.Call().Menu().FlashMenu, false);
        tie(f.HoldButton, form.Call().Menu().HoldMenu, false);
        // A checkable button flips itself when clicked, whatever the command did. This handler was
        // connected after the one in tie, so it runs once the action has been triggered and sets
        // the button to the menu's real state: an attempt that leaves the menu unchecked leaves
        // the button up.
        QObject::connect(f.ConnectButton, &QToolButton::clicked, &f, [&form, b = f.ConnectButton] {
            b->setChecked(form.Call().Menu().ConnectMenu->isChecked());
        });
        // The same correction for Hold, taken from the call's state instead of the menu action.
        QObject::connect(f.HoldButton, &QToolButton::clicked, &f,
                         [&form, b = f.HoldButton] { b->setChecked(form.Call().State().OnHold); });
        QObject::connect(f.SpeakerphoneButton, &QToolButton::clicked, &f,
                         [&form] { form.Call().MainToolBarFrameSpeakerphoneButtonClick(); });
        QObject::connect(f.NewMessagesLabel, &TActiveLabel::clicked, &f,
                         [&form] { form.Incoming().ListenToNewMessagesMenuClick(); });
    }
    // Deletes the frame if it still exists; when the parent has already destroyed it, the QPointer
    // is null and the delete has no effect.
    ~TMainToolBar() override { delete frame_.data(); }

    QWidget* Widget() override { return frame_; }
    void SetProfile(const std::string& profile) override {
        if (frame_) frame_->SetProfile(profile);
    }
    void SetShowCaptions(bool on) override {
        if (frame_) frame_->SetShowCaptions(on);
    }
    void SetFlatButtons(bool on) override {
        if (frame_) frame_->SetFlatButtons(on);
    }
    void RestoreLayoutSoon() override {
        if (frame_) frame_->RestoreLayoutSoon();
    }
    void SaveLayout() override {
        if (frame_) frame_->SaveLayout();
    }
    void ShowSpeakerphoneBar(bool show) override {
        if (frame_) frame_->ShowSpeakerphoneBar(show);
    }
    void UpdateSpeakerphoneState(int state) override {
        if (frame_) frame_->UpdateSpeakerphoneState(state);
    }
    void SetConnectButton(bool down, const std::string& caption, const std::string& hint) override {
        if (!frame_) return;
        // Setting the state from code does not emit clicked(), so showing a connection does not
        // trigger the connect command again.
        frame_->ConnectButton->setChecked(down);
        frame_->ConnectButton->setText(QString::fromStdString(caption));
        frame_->ConnectButton->setToolTip(QString::fromStdString(hint));
        frame_->ConnectButton->setIcon(
            formkit::themeIcon(down ? "network-transmit-receive" : "network-offline"));
    }
    void SetSpeech(TSAPIX* speech) override {
        if (frame_) frame_->SetSpeech(speech);
    }
    void SetLine(CTAPI* line) override {
        if (frame_) frame_->SetLine(line);
    }
    void SetHoldDown(bool down) override {
        if (frame_) frame_->HoldButton->setChecked(down);
    }
    std::string MusicOnHoldText() override { return frame_ ? frame_->HoldMessage() : ""; }
    bool SpeakerphoneDown() override { return frame_ && frame_->SpeakerphoneButton->isChecked(); }
    void ShowSpeakerphoneDown() override {
        if (frame_) frame_->SpeakerphoneButton->setChecked(true);
    }
    void HoldButtonSettings() override {
        if (frame_) frame_->SetupMusicOnHoldMenuClick();
    }
    void NewMessagesLabelFont() override {
        if (frame_) frame_->NewMessagesFontMenuClick();
    }
    void SetNewMessagesLabel(const std::string& text, const std::string& hint,
                             bool active) override {
        if (!frame_) return;
        frame_->NewMessagesLabel->setText(QString::fromStdString(text));
        frame_->NewMessagesLabel->setToolTip(QString::fromStdString(hint));
        frame_->NewMessagesLabel->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The label lies in no layout, so a new text does not resize it by itself. Once it has its
        // new size, Realign moves the bands it would cover.
        frame_->NewMessagesLabel->adjustSize();
        frame_->ControlBar1->Realign();
    }

private:
    // A QPointer turns null when the widget is destroyed, which the tests in the methods above
    // rely on.
    QPointer<TFrame1> frame_;
};

} // namespace

// The caller owns the returned view. Destroying it also removes the frame from the parent, so it
// has to be kept as long as the tool bar is to be seen.
std::unique_ptr<MainToolBarView> MakeMainToolBar(TMainForm& form, QWidget* parent) {
    return std::make_unique<TMainToolBar>(form, parent);
}
