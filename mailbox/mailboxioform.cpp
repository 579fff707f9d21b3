// The messenger: construction, the window, the helpers every step uses, the start, entering a
// mailbox, the greeting passes and the prompts.

#include "mailbox/mailboxioform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "mailbox/mailboxioform_window.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/messengerseams.h"
#include "mailbox/tags.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/callerid.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"
#include "telephony/tsapix.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kSettingsBase = "SOFTWARE\\Pellix\\Dovrin\\Settings\\";

// The player calls back with the messenger as its user value.
TMailBoxIOForm* formOf(void* user) {
    return static_cast<TMailBoxIOForm*>(user);
}

void greetingDone(void* user, int) {
    formOf(user)->DoOnGreetingDone(false);
}

} // namespace

void TMailBoxIOForm::greetingError(void* user, int, int, const std::string& text) {
    TMailBoxIOForm* form = formOf(user);
    if (form->Notes) {
        try {
            form->Notes->AddNoteFormat(-1, text);
        } catch (...) {
            form->Notes = nullptr;
        }
    }
    form->DoOnGreetingDone(false);
}

// --- The window ----------------------------------------------------------------------------------

MessengerWindow::MessengerWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {}

void MessengerWindow::closeEvent(QCloseEvent* event) {
    if (onClose) onClose();
    event->accept();
}

TMailBoxIOForm::TMailBoxIOForm() {
    GreetingDelay = 1000;
    RecordChoice = -1;
    PcAudio = std::make_unique<CPlayAudio>();
    LineAudio = std::make_unique<CPlayAudio>();
    PcAudio->m_pUser = this;
    LineAudio->m_pUser = this;
    Settings.SetBasePath(kSettingsBase);
    Strings.SetSection("TMailBoxIOForm");
    image1_ = QImage(kLevelWidth, kLevelHeight, QImage::Format_RGB32);
    image1_.fill(Qt::black);

    ResetTonesTimer.setOnTimer([this] { resetTonesTimer(); });
    StartGreetingTimer.setOnTimer([this] { greetingPass(); });
    RecordMessageTimer.setOnTimer([this] { recordMessageTimer(); });
    CloseTimer.setOnTimer([this] { closeTimer(); });
    RXFaxTimer.setOnTimer([this] { rxFaxTimer(); });
    ToneMatchTimer.setOnTimer([this] { toneMatchTimer(); });
    StopTimer.setOnTimer([this] { stopTimer(); });
    QuestionTimer.setOnTimer([this] { questionTimer(); });
    SayQueTimer.setOnTimer([this] { sayQueTimer(); });
    for (platform::Timer* t :
         {&ResetTonesTimer, &StartGreetingTimer, &RecordMessageTimer, &CloseTimer, &RXFaxTimer,
          &ToneMatchTimer, &StopTimer, &QuestionTimer, &SayQueTimer})
        t->setInterval(0);

    if (qobject_cast<QApplication*>(QCoreApplication::instance())) buildWindow();
}

TMailBoxIOForm::~TMailBoxIOForm() {
    formDestroy();
}

void TMailBoxIOForm::Setup(const MessengerSetup& setup) {
    static_cast<MessengerSetup&>(*this) = setup;
}

void TMailBoxIOForm::buildWindow() {
    auto* form = new MessengerWindow;
    window_.reset(form);
    w_ = std::make_unique<Controls>();
    w_->form = form;
    form->setObjectName("TMailBoxIOForm");
    form->setWindowTitle(QString::fromStdString(caption_));
    form->onClose = [this] { Close(); };

    auto* main = new QVBoxLayout(form);
    auto* callerGroup = new QGroupBox("Caller", form);
    callerGroup->setObjectName("CallerGroup");
    auto* callerLayout = new QVBoxLayout(callerGroup);
    // Caller ID comes from the network: "<b>" in a name is text, not markup.
    w_->NameLabel = formkit::valueLabel("NameLabel", callerGroup);
    w_->NumberLabel = formkit::valueLabel("NumberLabel", callerGroup);
    callerLayout->addWidget(w_->NameLabel);
    callerLayout->addWidget(w_->NumberLabel);
    main->addWidget(callerGroup);

    w_->TreeArea = new QWidget(form);
    w_->TreeArea->setObjectName("TreeArea");
    auto* area = new QHBoxLayout(w_->TreeArea);
    auto* treeGroup = new QGroupBox("Mailbox Tree", w_->TreeArea);
    auto* treeLayout = new QVBoxLayout(treeGroup);
    w_->TreeView1 = new QTreeWidget(treeGroup);
    w_->TreeView1->setObjectName("TreeView1");
    w_->TreeView1->header()->hide();
    w_->TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w_->TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    formkit::keepViewWidth(w_->TreeView1); // as wide as its captions, so none is cut
    treeLayout->addWidget(w_->TreeView1, 1);
    // The level graph, and below it the question or message window docked through the layout.
    w_->Panel3 = new QWidget(treeGroup);
    w_->Panel3->setObjectName("Panel3");
    formkit::makeDockPanel(w_->Panel3);
    w_->Image1 = new QLabel(w_->Panel3);
    w_->Image1->setObjectName("Image1");
    w_->Image1->setFixedSize(kLevelWidth, kLevelHeight);
    w_->Image1->hide();
    w_->Panel3->layout()->addWidget(w_->Image1);
    treeLayout->addWidget(w_->Panel3);
    area->addWidget(treeGroup);

    auto* toolsGroup = new QGroupBox("Tools", w_->TreeArea);
    toolsGroup->setToolTip("Tools to help you test or set Dovrin values");
    auto* toolsLayout = new QVBoxLayout(toolsGroup);
    w_->PageControl1 = new QTabWidget(toolsGroup);
    w_->PageControl1->setObjectName("PageControl1");
    w_->KeypadTab = new QWidget;
    w_->KeypadTab->setObjectName("KeypadTab");
    w_->PageControl1->addTab(w_->KeypadTab, "keypad");
    auto* silenceTab = new QWidget;
    silenceTab->setObjectName("SilenceTab");
    silenceTab->setToolTip("Adjust silence detection value");
    auto* silence = new QHBoxLayout(silenceTab);
    auto* sliderColumn = new QVBoxLayout;
    sliderColumn->addWidget(new QLabel("less sensitive", silenceTab));
    w_->SensitivityTrackBar = new QSlider(Qt::Vertical, silenceTab);
    w_->SensitivityTrackBar->setObjectName("SensitivityTrackBar");
    w_->SensitivityTrackBar->setRange(50, 99);
    w_->SensitivityTrackBar->setToolTip("Adjust the red silence detection threshold line.");
    sliderColumn->addWidget(w_->SensitivityTrackBar);
    sliderColumn->addWidget(new QLabel("very sensitive", silenceTab));
    silence->addLayout(sliderColumn);
    auto* comboColumn = new QVBoxLayout;
    w_->SilencePositionLabel = new QLabel(silenceTab);
    w_->SilencePositionLabel->setObjectName("SilencePositionLabel");
    comboColumn->addWidget(w_->SilencePositionLabel);
    comboColumn->addWidget(new QLabel("Timeout", silenceTab));
    w_->SilenceTimoutComboBox = new QComboBox(silenceTab);
    w_->SilenceTimoutComboBox->setObjectName("SilenceTimoutComboBox");
    w_->SilenceTimoutComboBox->setToolTip(
        "Will hangup after detecting silence for this many seconds");
    for (int s = 5; s <= 15; ++s)
        w_->SilenceTimoutComboBox->addItem(QString::number(s));
    comboColumn->addWidget(w_->SilenceTimoutComboBox);
    auto* memo = new QPlainTextEdit(silenceTab);
    memo->setObjectName("SilenceMemo");
    memo->setReadOnly(true);
    memo->setPlainText("The red line in the recording graph is the silence threshold: sound that "
                       "stays below it counts as silence.");
    comboColumn->addWidget(memo);
    silence->addLayout(comboColumn);
    w_->PageControl1->addTab(silenceTab, "Silence");
    toolsLayout->addWidget(w_->PageControl1);
    area->addWidget(toolsGroup);
    main->addWidget(w_->TreeArea);

    auto* buttons = new QHBoxLayout;
    auto button = [&](QPushButton*& b, const char* name, const char* text,
                      const char* icon = nullptr) {
        b = formkit::button(name, text, form, icon);
        buttons->addWidget(b);
    };
    button(w_->StopButton, "StopButton", "Stop", "call-stop");
    button(w_->IsFaxButton, "IsFaxButton", "Is a fax call");
    button(w_->BitBtn1, "BitBtn1", "Help", "help-contents");
    button(w_->ViewFaxButton, "ViewFaxButton", "View");
    w_->ViewFaxButton->setToolTip("View this fax");
    w_->ViewFaxButton->hide();
    w_->ViewFaxButton->setEnabled(false);
    button(w_->ShowToolsButton, "ShowToolsButton", "Tools");
    w_->ShowToolsButton->setToolTip("Show/Hide tools");
    main->addLayout(buttons);

    w_->StatusBar1 = new QStatusBar(form);
    w_->StatusBar1->setObjectName("StatusBar1");
    w_->StatusBar1->setSizeGripEnabled(false);
    w_->StatusBar1Panel1 = new QLabel(w_->StatusBar1);
    w_->StatusBar1Panel1->setObjectName("StatusBar1Panel1");
    w_->StatusBar1Panel1->setMinimumWidth(10);
    w_->StatusBar1Panel2 = new QLabel(QString::fromStdString(panel1Text_), w_->StatusBar1);
    w_->StatusBar1Panel2->setObjectName("StatusBar1Panel2");
    w_->StatusBar1Panel2->setMinimumWidth(100);
    w_->StatusBar1Panel1->setTextFormat(Qt::PlainText);
    w_->StatusBar1Panel2->setTextFormat(Qt::PlainText); // keys, dialled numbers
    w_->StatusBar1->addWidget(w_->StatusBar1Panel1);
    w_->StatusBar1->addWidget(w_->StatusBar1Panel2, 1);
    main->addWidget(w_->StatusBar1);
    w_->StatusBar2 = new QStatusBar(form);
    w_->StatusBar2->setObjectName("StatusBar2");
    w_->StatusBar2->setSizeGripEnabled(false);
    w_->StatusBar2Panel1 = new QLabel(w_->StatusBar2);
    w_->StatusBar2Panel1->setObjectName("StatusBar2Panel1");
    w_->StatusBar2Panel1->setMinimumWidth(50);
    w_->StatusBar2Panel1->setTextFormat(Qt::PlainText); // names, files and errors in the status
    w_->StatusBar2->addWidget(w_->StatusBar2Panel1, 1);
    main->addWidget(w_->StatusBar2);

    QObject::connect(w_->StopButton, &QPushButton::clicked, form, [this] { StopButtonClick(); });
    QObject::connect(w_->IsFaxButton, &QPushButton::clicked, form, [this] { IsFaxButtonClick(); });
    QObject::connect(w_->BitBtn1, &QPushButton::clicked, form, [this] { BitBtn1Click(); });
    QObject::connect(w_->ViewFaxButton, &QPushButton::clicked, form,
                     [this] { ViewFaxButtonClick(); });
    QObject::connect(w_->ShowToolsButton, &QPushButton::clicked, form,
                     [this] { ShowToolsButtonClick(); });
    QObject::connect(w_->SensitivityTrackBar, &QSlider::valueChanged, form,
                     [this](int position) { SensitivityTrackBarChange(position); });
    QObject::connect(w_->SilenceTimoutComboBox, &QComboBox::currentIndexChanged, form,
                     [this](int index) { SilenceTimoutComboBoxChange(index); });
    QObject::connect(w_->TreeView1, &QTreeWidget::itemPressed, form,
                     [this](QTreeWidgetItem* item) { w_->TreeView1->setCurrentItem(item); });

    updateSilenceControls(true);
    ShowTools(false);
}

void TMailBoxIOForm::Show() {
    if (!window_) return;
    try {
        ShowTools(LocalCall);
        if (LocalCall) w_->IsFaxButton->setEnabled(false);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r = window_->frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            window_->move(r.topLeft());
        }
        window_->show();
    } catch (...) {
        CloseIn(3000);
        DebugLine("\t!E MBIOFormShow");
    }
}

void TMailBoxIOForm::ShowTools(bool show) {
    if (!window_) return;
    w_->TreeArea->setVisible(show);
    if (show) DockKeypad();
    window_->ensurePolished(); // the style's sizes, before the window first shows
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // the tree's new width
    window_->layout()->activate();
    const QSize hint = window_->sizeHint();
    if (show) {
        // The designed 470 pixels high, or what the tree and the tools need.
        window_->resize(std::max(window_->width(), hint.width()),
                        std::max(kToolsHeight, hint.height()));
    } else {
        // Only the height follows the caller group, the button row and the status bars.
        window_->resize(std::max(window_->width(), hint.width()), hint.height());
    }
}

void TMailBoxIOForm::ShowToolsButtonClick() {
    if (window_) ShowTools(!w_->TreeArea->isVisible());
}

void TMailBoxIOForm::NumberLabelClick() {
    // The tools tabs carry no images here; nothing to toggle.
}

void TMailBoxIOForm::BitBtn1Click() {
    ShowHelp("Messenger_Window");
}

void TMailBoxIOForm::updateSilenceControls(bool blockSignals) {
    if (!window_) return;
    std::optional<QSignalBlocker> b1, b2;
    if (blockSignals) {
        b1.emplace(w_->SensitivityTrackBar);
        b2.emplace(w_->SilenceTimoutComboBox);
    }
    w_->SensitivityTrackBar->setValue(sensitivity_);
    w_->SilenceTimoutComboBox->setCurrentIndex(timeoutIndex_);
    w_->SilencePositionLabel->setText(QString::number(100 - sensitivity_));
}

// --- Helpers -------------------------------------------------------------------------------------

bool TMailBoxIOForm::debugLogOn() const {
    CLog* log = CLog::ProcessLog();
    return log && log->Enabled();
}

void TMailBoxIOForm::DebugLine(const std::string& text) {
    if (text.empty() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
    if (debugLogOn()) WriteDebugLine("MBIO: " + text);
}

std::string TMailBoxIOForm::AddNote(int n) {
    if (!Notes) return {};
    try {
        std::string text = Notes->AddNote(n);
        DebugLine(text);
        return text;
    } catch (...) {
        Notes = nullptr;
        return {};
    }
}

std::string TMailBoxIOForm::AddNoteFormat(int n, const std::string& text) {
    if (!Notes) return {};
    try {
        std::string line = Notes->AddNoteFormat(n, text);
        DebugLine(line);
        return line;
    } catch (...) {
        Notes = nullptr;
        return {};
    }
}

void TMailBoxIOForm::ShowStatus(const std::string& text) {
    status_ = text;
    if (window_) {
        w_->StatusBar2Panel1->setText(QString::fromStdString(text));
        w_->StatusBar2Panel1->repaint();
    }
    if (text.find("Silence") == std::string::npos) DebugLine(text);
}

void TMailBoxIOForm::setPanel1(const std::string& text) {
    panel1Text_ = text;
    if (window_) {
        w_->StatusBar1Panel2->setText(QString::fromStdString(text));
        w_->StatusBar1Panel2->repaint();
    }
}

void TMailBoxIOForm::setCaption(const std::string& text) {
    caption_ = text;
    if (window_) window_->setWindowTitle(QString::fromStdString(text));
}

void TMailBoxIOForm::showImage1(bool show) {
    image1Visible_ = show;
    if (window_) w_->Image1->setVisible(show);
}

void TMailBoxIOForm::AddEventText(const std::string& text) {
    if (text.empty()) return;
    if (std::find(EventTexts.begin(), EventTexts.end(), text) != EventTexts.end()) return;
    EventTexts.push_back(text);
    WriteDebugLineAndMark(text);
}

std::string TMailBoxIOForm::PromptText(int n) {
    std::string text = Strings.ReadNumbered(n);
    if (text.rfind("INIError:", 0) == 0) DebugLine(text);
    return text;
}

bool TMailBoxIOForm::mailboxOtherFlag(std::int32_t bit) const {
    return Mailbox && (Mailbox->OtherFlags & bit) != 0;
}

std::int32_t TMailBoxIOForm::greetingFlags() const {
    if (!Mailbox) return 0;
    std::int32_t flags = Mailbox->GreetingFlags;
    // The owner's choice to record adds the step for this call only; the mailbox stays as saved.
    if (std::find(recordChoiceApplied_.begin(), recordChoiceApplied_.end(), Mailbox) !=
        recordChoiceApplied_.end())
        flags |= kGreetTakeMessage;
    return flags;
}

bool TMailBoxIOForm::PumpMessages(std::int64_t ms) {
    const std::weak_ptr<bool> alive = token();
    const std::int64_t until = platform::clock().ticks() + ms;
    for (;;) {
        if (StopRequested || Stopping) return true;
        const std::int64_t left = until - platform::clock().ticks();
        if (left <= 0) return true;
        platform::clock().waitDispatching(std::min<std::int64_t>(left, 50));
        if (alive.expired()) return false;
    }
}

void TMailBoxIOForm::SetNotify(bool on) {
    NotifySuppressed = on ? 0 : 286;
}

void TMailBoxIOForm::SetCallRecord(const RXCALL* record) {
    if (record) {
        Call = *record;
        return;
    }
    std::memset(&Call, 0, sizeof Call);
    RXCALL::SetField(Call.Name, CallerName);
    RXCALL::SetField(Call.Number, CallerNumber);
    Call.Time = static_cast<std::int32_t>(platform::clock().unixTime());
    std::string now;
    CCallerID::NowText(now);
    RXCALL::SetField(Call.When, now);
    Call.ResultFlags = 0;
    Call.Heard = 0;
}

// --- The mailbox tree ----------------------------------------------------------------------------

void TMailBoxIOForm::fillTree() {
    if (!window_) return;
    w_->TreeView1->clear();
    w_->items.clear();
    if (!MailboxTree) return;
    std::function<void(CTreeNode*, QTreeWidgetItem*)> add = [&](CTreeNode* node,
                                                                QTreeWidgetItem* parent) {
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            CMailBoxNode* mailbox = CMailBoxNodes::MailboxOf(child);
            if (!mailbox) continue;
            auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(w_->TreeView1);
            item->setText(0, QString::fromStdString(mailbox->Caption()));
            w_->items[child] = item;
            add(child, item);
        }
    };
    add(MailboxTree->Root(), nullptr);
    w_->TreeView1->expandAll();
    formkit::keepViewWidth(w_->TreeView1);
}

void TMailBoxIOForm::selectNode(CTreeNode* node) {
    if (!window_) return;
    auto it = w_->items.find(node);
    if (it != w_->items.end()) w_->TreeView1->setCurrentItem(it->second);
}

CTreeNode* TMailBoxIOForm::findNode(CTreeNode* node, const std::string& guid) {
    if (!node) return nullptr;
    for (int i = 0; i < node->ChildCount(); ++i) {
        CTreeNode* child = node->GetChild(i);
        CMailBoxNode* mailbox = CMailBoxNodes::MailboxOf(child);
        if (mailbox && CTString::EqualsNoCase(mailbox->GUID, guid)) return child;
        if (CTreeNode* found = findNode(child, guid)) return found;
    }
    return nullptr;
}

CTreeNode* TMailBoxIOForm::NextActiveMailbox(CTreeNode* node) {
    if (!node || !MailboxTree) return nullptr;
    CTreeNode* root = MailboxTree->Root();
    CTreeNode* parent = root->FindParent(node);
    if (!parent) return nullptr;
    for (int i = 0; i < parent->ChildCount(); ++i) {
        CTreeNode* sibling = parent->GetChild(i);
        if (sibling == node) continue;
        CMailBoxNode* mailbox = CMailBoxNodes::MailboxOf(sibling);
        if (mailbox && mailbox->IsActiveNow()) return sibling;
    }
    // Failing that, the first active one on the node's level anywhere in the tree.
    int depth = 0;
    for (CTreeNode* p = parent; p && p != root; p = root->FindParent(p))
        ++depth;
    std::function<CTreeNode*(CTreeNode*, int)> walk = [&](CTreeNode* at, int level) -> CTreeNode* {
        for (int i = 0; i < at->ChildCount(); ++i) {
            CTreeNode* child = at->GetChild(i);
            CMailBoxNode* mailbox = CMailBoxNodes::MailboxOf(child);
            if (level == depth) {
                if (mailbox && mailbox->IsActiveNow()) return child;
            } else if (CTreeNode* found = walk(child, level + 1)) {
                return found;
            }
        }
        return nullptr;
    };
    return walk(root, 0);
}

// --- Start ---------------------------------------------------------------------------------------

void TMailBoxIOForm::Start() {
    const std::weak_ptr<bool> alive = token();
    try {
        started_ = true;
        AddNote(201);
        ProgramFolder = platform::programFolder();
        if (ProgramFolder.empty() || ProgramFolder.back() != '/') ProgramFolder += '/';
        AddEventText(RXCALL::FieldText(Call.Note));
        SayBackDigits.clear();
        Actions.clear();
        RemoteMessages.reset();
        TonesReceived = false;
        DoneSet = false;
        RemoteRecording = false;

        Settings.SetBasePath(kSettingsBase);
        Settings.SetSubKey(Profile);
        UseSpeech = Settings.ReadInt("UseSpeech", "1") != 0;
        ToneDelay = 1000;
        Settings.ReadStringDefault("GreetInterval", "1000");
        GreetingDelay = 1000;

        if (window_) {
            w_->NameLabel->setText(QString::fromStdString(CallerName));
            w_->NumberLabel->setText(QString::fromStdString(CallerNumber));
        }
        fillTree();

        // The silence controls show the settings; their change handlers mark a user's
        // adjustment, so they are set with their signals blocked.
        LineAudio->m_nSilenceSeconds = Settings.ReadInt("Silence", "8");
        timeoutIndex_ = std::clamp(LineAudio->m_nSilenceSeconds, 5, 15) - 5;
        sensitivity_ = std::clamp(Settings.ReadInt("Sensitivity3", "90"), 50, 99);
        LineAudio->SetSilenceThreshold(100 - sensitivity_);
        updateSilenceControls(true);
        AdjustingSilence = false;
        Stopping = false;
        Ending = false;
        GreetingPasses = 0;

        if (debugLogOn()) {
            DebugLine("IDevice: " + CtWave::InputDeviceName(LineRecordDevice));
            DebugLine("ODevice: " + CtWave::OutputDeviceName(LinePlayDevice));
        }

        std::string guid = StartMailboxGUID;
        if (guid.empty()) {
            AddNote(202);
            // The mailbox that takes the calls, as the mailbox window marks it.
            if (CMailBoxNode* active = MailboxTree ? MailboxTree->ActiveMailbox(true) : nullptr)
                guid = active->GUID;
        }
        Mailbox = GoToMailbox(guid);
        if (alive.expired()) return;

        if (RecordMode != 0) {
            AddNote(204);
            StopTimers();
            if (Line) Line->SpeakerPhone(2);
            if (!PumpMessages(500) || Stopping) return;
            EchoRecording = false;
            RecordMessageTimer.start(100);
        } else if (!CloseFinal) {
            StartMailbox = Mailbox;
            if (PlayDelay > 0) {
                AddEventText(PromptText(53));
                DebugLine(platform::safeFormat("Schedule call play delay %d", PlayDelay));
                StartGreetingTimer.start(PlayDelay);
            } else {
                StartGreetingTimer.start(GreetingDelay);
            }
        }
    } catch (...) {
        if (alive.expired()) return;
        CloseIn(3000);
        DebugLine("\t!EStart");
    }
}

// --- Entering a mailbox --------------------------------------------------------------------------

CMailBoxNode* TMailBoxIOForm::GoToMailbox(const std::string& guid) {
    const std::weak_ptr<bool> alive = token();
    StopTimers();
    PreviousMailbox = Mailbox;
    CTreeNode* node = MailboxTree ? findNode(MailboxTree->Root(), guid) : nullptr;
    if (node) {
        CurrentNode = node;
        Mailbox = CMailBoxNodes::MailboxOf(node);
        const bool active = Mailbox->IsActiveNow();
        DebugLine(platform::safeFormat("Jumping to \"%s\" exclusive=%d active=%d",
                                       Mailbox->Caption(), int(Mailbox->Exclusive), int(active)));
        if (!Mailbox->Exclusive && !active) {
            PlaySayXS(platform::safeFormat("Mailbox %s is not active. Going to next active one.",
                                           Mailbox->Name),
                      true);
            if (alive.expired()) return nullptr;
            CurrentNode = NextActiveMailbox(CurrentNode);
            Mailbox = CMailBoxNodes::MailboxOf(CurrentNode);
        }
        if (LocalCall || RecordMode != 0 || !Mailbox) {
            EchoRecording = false;
            EchoPrompts = false;
        } else {
            EchoRecording = (Mailbox->OtherFlags & kMbEchoRecording) != 0;
            EchoPrompts = (Mailbox->OtherFlags & kMbEchoGreeting) != 0;
        }
        if (Mailbox) ToneDelay = Mailbox->ToneDelay();
        RXCALL::SetField(Call.MessageFile, "");
        GreetingPasses = 0;
        TonesReceived = false;
        DoneSet = false;
        if (ExtraPlayer) ExtraPlayer->Stop();

        if (!Mailbox) {
            // No active mailbox to go on with: the caller is told and the call ends.
            setCaption("Messenger: No active mailbox");
            AddNoteFormat(215, guid);
            Ending = true;
            const std::string text = "Can't find any active mailboxes. Don't know what to do. "
                                     "I will hang up in 10 seconds.";
            DebugLine(text);
            CloseIn(10000, true);
            PlaySayXS(text, true);
            return nullptr;
        }
        RunRemoteOptions(1, "");
        if (alive.expired()) return nullptr;
        StartGreetingTimer.start(GreetingDelay);
        GreetingDue = platform::clock().ticks() + GreetingDelay;
        setCaption("Messenger: " + Mailbox->Name);
        AddNoteFormat(214, Mailbox->Name);
        return Mailbox;
    }

    // Not in the tree: the caller hears whether another mailbox takes the call.
    CMailBoxNode* active = MailboxTree ? MailboxTree->ActiveMailbox(true) : nullptr;
    std::string prompt;
    if (active) {
        prompt = PromptText(29);
    } else {
        prompt = PromptText(30);
        Ending = true;
        CloseIn(10000, true);
    }
    AddNoteFormat(216, guid);
    DebugLine(prompt);
    PlaySayXS(prompt, true);
    if (alive.expired()) return nullptr;
    return active;
}

// --- Greeting passes -----------------------------------------------------------------------------

void TMailBoxIOForm::greetingPass() {
    const std::weak_ptr<bool> alive = token();
    try {
        if (Stopping || closing_) return;
        GreetingDue = 0;
        StartGreetingTimer.stop();
        CloseIn(0);
        RemoteRecording = false;
        TonesReceived = false;
        ToneBuffer.clear();
        setPanel1("");

        if (ListenOnly) {
            ListenToMessages(nullptr);
            return;
        }
        if (!CurrentNode && MailboxTree && MailboxTree->Root()->ChildCount() > 0) {
            PlaySayXS(PromptText(24), true);
            if (alive.expired() || Stopping) return;
            CurrentNode = MailboxTree->Root()->GetChild(0);
        }
        if (!CurrentNode) {
            Ending = true;
            if (UseSpeech) {
                PlayGreeting(PromptText(25));
            } else {
                PlaySayXS(platform::findDataFile("System Sounds/Bye Bye.wav"), true);
            }
            return;
        }

        FireAutomationGreetingStart();
        CloseIn(0);
        ++GreetingPasses;
        if (GreetingPasses == 1) {
            AddNoteFormat(221, "0");
        } else {
            AddNote(275);
        }
        Mailbox = CMailBoxNodes::MailboxOf(CurrentNode);
        if (!Mailbox) return;
        Mailbox->PostGreetingMark = false;
        PlayAltSound(Mailbox);
        if (alive.expired()) return;
        selectNode(CurrentNode);
        Call.Kind = kRxVoice;

        if (GreetingPasses < 3) {
            const std::string text = (!GreetingOverride.empty() && Mailbox == StartMailbox)
                                         ? GreetingOverride
                                         : Mailbox->Greeting;
            const std::int32_t flags = greetingFlags();
            if (flags & kGreetFaxOnDemand) {
                AskQuestion(Mailbox->Greeting, PromptText(21), 64, false,
                            Settings.ReadInt("RequiredFaxDigits", "10"));
            } else if (flags & kGreetAskDigits) {
                AskQuestion(text, PromptText(19), 32, (Mailbox->AnyOption & kAnyConfirmDigits) != 0,
                            std::max(0, std::atoi(Mailbox->DialStr.c_str())));
            } else if (!text.empty()) {
                AddNote(236);
                PlayGreeting(text);
            } else if (flags & kGreetTakeMessage) {
                const std::int32_t ms = std::max(100, Mailbox->RecordWait * 1000 + 100);
                RecordMessageTimer.start(ms);
                AddNoteFormat(237, std::to_string(ms));
            } else if (!Mailbox->PostLink.empty()) {
                GoToMailbox(Mailbox->PostLink);
                if (alive.expired()) return;
                StartGreetingTimer.start(200);
            } else {
                DebugLine("No greeting doing post op");
                DoOnGreetingDone(true);
            }
            return;
        }

        // Third pass without a touch tone: goodbye, and nothing keeps the caller longer.
        AddNoteFormat(243, std::to_string(GreetingPasses - 1));
        Ending = true;
        CloseIn(5000, true);
        if (UseSpeech) {
            PlayGreeting(PromptText(28));
        } else {
            PlaySayXS(platform::findDataFile("System Sounds/Bye Bye.wav"), true);
        }
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E GreetingTimer");
        CloseIn(3000);
    }
}

void TMailBoxIOForm::DoOnGreetingDone(bool skipped) {
    const std::weak_ptr<bool> alive = token();
    try {
        ShowStatus(PromptText(47));
        AddNote(222);
        if (Line) Line->IgnoreDisconnects(false);
        if (Stopping) {
            ShowStatus("Stopping!");
            return;
        }
        if (!CurrentNode || !Mailbox) {
            CloseIn(1000);
            return;
        }
        FireAutomationGreetingDone();
        HungUpAfterGreeting = false;
        if (Mailbox->PostGreetingMark) {
            AddNote(291);
            return;
        }
        Mailbox->PostGreetingMark = true;

        if (RecordChoice == 1) {
            if (std::find(recordChoiceApplied_.begin(), recordChoiceApplied_.end(), Mailbox) ==
                recordChoiceApplied_.end())
                recordChoiceApplied_.push_back(Mailbox);
        } else if (RecordChoice == 0) {
            Ending = true;
        }
        const std::int32_t flags = greetingFlags();

        if (HangUpAfterGreeting || Ending || (flags & kGreetHangUp)) {
            if (HangUpAfterGreeting || (flags & kGreetHangUp)) {
                HungUpAfterGreeting = true;
                AddNote(223);
            }
            if (Ending) AddNote(224);
            SetDone(kRxVoice, typedDigits());
            if (alive.expired()) return;
            ReportEvent(MailBoxIOEvent::MessageTaken, "");
            if (alive.expired()) return;
            CloseIn(6000);
            return;
        }

        const std::int32_t wait = Mailbox->RecordWait * 1000;
        if (flags & kGreetTakeMessage) {
            TSAPIX* speech = LineAudio->Speech() ? LineAudio->Speech() : Speech;
            const std::int32_t extra = skipped ? 100 : (speech && speech->HasSapi5() ? 10 : 1000);
            const std::int32_t ms = std::max(100, wait + extra);
            RecordMessageTimer.start(ms);
            AddNoteFormat(237, std::to_string(ms / 1000));
            return;
        }
        if (flags & kGreetReceiveFax) {
            if (window_) w_->IsFaxButton->setEnabled(true);
            StartFaxReceive();
        } else if (flags & kGreetDial) {
            DialOut(Mailbox->DialStr);
        } else if (flags & kGreetForward) {
            ForwardCall(Mailbox->DialStr, (Mailbox->AnyOption & kAnyWatchForwarding) != 0,
                        (Mailbox->AnyOption & kAnyHangUpAfterForward) != 0);
        } else if (flags & kGreetPreLink) {
            const std::string preLink = Mailbox->PreLink;
            GoToMailbox(preLink);
            if (alive.expired()) return;
            StartGreetingTimer.start(wait + (skipped ? 100 : 1000));
        } else if (!(flags & kGreetWaitForInput)) {
            StartGreetingTimer.start(15000);
        } else {
            const std::int32_t ms = wait + (skipped ? 100 : 1000);
            StartGreetingTimer.start(ms);
            AddNoteFormat(245, std::to_string(ms / 1000));
        }
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E DoOnGreetingDone");
        CloseIn(3000);
    }
}

// --- Prompts -------------------------------------------------------------------------------------

void TMailBoxIOForm::setupLinePlayer() {
    LineAudio->m_Profile = Profile;
    LineAudio->m_nWaveOutId = LinePlayDevice;
    LineAudio->m_nWaveInId = LineRecordDevice;
    LineAudio->m_bPhoneLine = true;
    LineAudio->m_pUser = this;
    if (Speech) LineAudio->UseSpeech(Speech);
}

void TMailBoxIOForm::clearLineCallbacks() {
    LineAudio->m_Callbacks.done = nullptr;
    LineAudio->m_Callbacks.error = nullptr;
}

namespace {

// A prompt with the caller's tags, then the mailbox's when a tag is left.
std::string expandPrompt(const std::string& text, const std::string& name,
                         const std::string& number, const std::string& type, CMailBoxNode* mailbox,
                         const RXCALL& call) {
    CCallerTags tags;
    tags.CallerName = name;
    tags.Number = number;
    tags.Type = type;
    std::string expanded = tags.ExpandTags(text);
    if (expanded.find('<') != std::string::npos && mailbox)
        expanded = ExpandMailboxTags(mailbox, &call, RXCALL::FieldText(call.Name), true, expanded);
    return expanded;
}

std::string relativeText(const std::string& text, const std::string& folder) {
    std::string out = text;
    for (const std::string& f : {folder, platform::resourceFolder() + "/"}) {
        if (f.empty()) continue;
        for (std::size_t at; (at = out.find(f)) != std::string::npos;)
            out.erase(at, f.size());
    }
    return out;
}

} // namespace

bool TMailBoxIOForm::PlaySayXS(const std::string& text, bool single) {
    if (Stopping) return false;
    const std::weak_ptr<bool> alive = token();
    try {
        clearLineCallbacks();
        LineAudio->Stop();
        PcAudio->m_Callbacks.done = nullptr;
        PcAudio->Stop();
        setupLinePlayer();
        const std::string expanded = expandPrompt(
            text, CallerName, CallerNumber, Call.Kind == kRxFax ? "fax" : "voice", Mailbox, Call);
        CloseIn(0);
        if (Line) Line->IgnoreDisconnects(mailboxOtherFlag(kMbIgnoreDisconnectInGreeting));
        ShowStatus("Play-SayX: " + relativeText(text, ProgramFolder));
        bool ok;
        if (single) {
            ok = LineAudio->PlayOrSayAndWait(expanded);
        } else {
            ok = LineAudio->PlaySay(expanded) != 0;
        }
        if (alive.expired()) return false;
        return ok;
    } catch (...) {
        if (!alive.expired()) DebugLine("\t!PlaySayXS");
        return false;
    }
}

bool TMailBoxIOForm::SpeakText(const std::string& text, bool done) {
    if (Stopping) return false;
    const std::weak_ptr<bool> alive = token();
    try {
        clearLineCallbacks();
        LineAudio->Stop();
        PcAudio->m_Callbacks.done = nullptr;
        PcAudio->Stop();
        setupLinePlayer();
        std::string expanded = expandPrompt(text, CallerName, CallerNumber, "voice", Mailbox, Call);
        CloseIn(0);
        if (Line) Line->IgnoreDisconnects(mailboxOtherFlag(kMbIgnoreDisconnectInGreeting));
        ShowStatus("Play-Say: " + relativeText(text, ProgramFolder));
        if (done) {
            LineAudio->m_Callbacks.done = &greetingDone;
            LineAudio->m_Callbacks.error = &greetingError;
        }
        if (Mailbox) {
            const std::string menuTag = "<remote menu>";
            for (std::size_t at; (at = expanded.find(menuTag)) != std::string::npos;)
                expanded.replace(at, menuTag.size(), Mailbox->Remotes.MenuText());
        }
        AddNoteFormat(216, text);
        PlayOnPC(expanded);
        if (alive.expired()) return false;
        const bool ok = LineAudio->PlaySay(expanded) != 0;
        if (alive.expired()) return false;
        if (!ok) {
            AddNoteFormat(219, LineAudio->LastError());
            PlaySayXS(PromptText(60), true);
            if (alive.expired()) return false;
            // A greeting that could not play still leads to the steps after it (once).
            if (done) DoOnGreetingDone(false);
            return false;
        }
        return true;
    } catch (...) {
        if (!alive.expired()) DebugLine("\t!SpeakText");
        return false;
    }
}

void TMailBoxIOForm::PlayOnPC(const std::string& text) {
    if (!EchoPrompts) {
        AddNote(218);
        return;
    }
    AddNoteFormat(217, text);
    PcAudio->m_Profile = Profile;
    PcAudio->m_nWaveOutId = PcPlayDevice;
    PcAudio->m_nWaveInId = PcRecordDevice;
    PcAudio->m_bPhoneLine = false;
    if (Speech) PcAudio->UseSpeech(Speech);
    PcAudio->m_Callbacks.done = nullptr;
    if (PcAudio->PlaySay(text) == 0) AddNoteFormat(273, PcAudio->LastError());
}

CPlayAudio& TMailBoxIOForm::PcExtraPlayer() {
    if (ExtraPlayer) {
        ExtraPlayer->Stop();
    } else {
        ExtraPlayer = std::make_unique<CPlayAudio>();
    }
    ExtraPlayer->m_pUser = this;
    ExtraPlayer->m_Profile = Profile;
    ExtraPlayer->m_nWaveOutId = PcPlayDevice;
    ExtraPlayer->m_nWaveInId = PcRecordDevice;
    ExtraPlayer->m_bPhoneLine = false;
    if (Speech) ExtraPlayer->UseSpeech(Speech);
    ExtraPlayer->m_Callbacks.done = nullptr;
    return *ExtraPlayer;
}

void TMailBoxIOForm::PlayAltSound(CMailBoxNode* mailbox) {
    if (!mailbox || !mailbox->AltSound.USE || mailbox->AltSound.POS.empty()) return;
    CPlayAudio& player = PcExtraPlayer();
    CAudioPreset preset;
    preset.Assign(mailbox->AltSound);
    preset.POS = ExpandMailboxTags(mailbox, &Call, RXCALL::FieldText(Call.Name), true, preset.POS);
    AddNoteFormat(220, preset.POS);
    const bool ok = player.PlayPreset(preset) != 0;
    if (!ok) AddNote(265);
    if (debugLogOn()) DebugLine(ok ? "Alt Audio OK" : "Alt Audio Failed");
}
