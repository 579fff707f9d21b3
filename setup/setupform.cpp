// The setup dialog's construction, its defaults table and the loading of every value.

#include "setup/setupform.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/service.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/inimenu.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "platform/clock.h"
#include "platform/servicemanager.h"
#include "setup/initstring.h"
#include "setup/modemlist.h"
#include "platform/paths.h"
#include "telephony/callerid.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"
#include "telephony/tsapix.h"
#include "widgets/picktimesframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// A voice the engine marks as made for telephone audio.
constexpr std::uint32_t kModemVoiceFeature = sapi4::kFeatureTelephone;
// The speech engine's own list of voices, where no address of ours is set.
constexpr const char* kProVoicesDefault =
    "https://github.com/espeak-ng/espeak-ng/blob/master/docs/voices.md";
// "Default" of the date format: year, month's name, day and the time with AM/PM.
constexpr const char* kDefaultDateFormat = "yyyy, MMMM dd h:mm:ss AP";

// Values are text because loadValues reads these settings as strings and converts them itself: "1"
// and "0" become a check's state, "90" a slider position.
struct DefaultRow {
    const char* name;
    const char* value;
};

// Where the main window reads a value too, its default is the one here.
constexpr DefaultRow kDefaults[] = {
    {"Grid Lines", "1"},       {"Minimize on Startup", "0"}, {"MinimizeOnClose", "0"},
    {"MSGLog", "0"},           {"OnTop", "0"},               {"WhatHap", "1"},
    {"AutoStart", "0"},        {"RunAsService", "0"},        {"RunWebServer", "0"},
    {"StartRing", "1"},        {"AP_Ring", ""},              {"AP_SayOnCall", ""},
    {"FlashNumLock", "1"},     {"Restore on Call", "1"},     {"RingNetNotify", "0"},
    {"MonitorON", "0"},        {"UseYac", "0"},              {"AnswerOn", "4"},
    {"ACodes", ""},            {"10Digit", "0"},             {"LDPrefix", ""},
    {"PreDial", ""},           {"OCHDays", "30"},            {"DialRetry", "10"},
    {"DialRetryTime", "30"},   {"UsePulse", "0"},            {"Normalize", "1"},
    {"TollSave", "0"},         {"Msg2RecycleBin", "0"},      {"MSGBackup", "0"},
    {"Sensitivity3", "90"},    {"Silence", "8"},             {"AutoRec", "0"},
    {"AutoRecGUID", ""},       {"AutoTime", "6"},            {"AutoFax", "0"},
    {"UseSpeech", "1"},        {"Speech Editor", "1"},       {"FView", "1"},
    {"COMMPORT", ""},          {"FaxClass", "0"},            {"DFax", "1"},
    {"FaxOnly", "0"},          {"PFax", "0"},                {"CopyFaxGUID", ""},
    {"SendFaxDrivers", "0"},   {"OutputDevice", ""},         {"InputDevice", ""},
    {"AXServer", "0"},         {"AXGet", "0"},               {"AXModify", "0"},
    {"ManCheckDisconnect", "1"}, {"IgnorePlayD", "0"},       {"Reboot", "0"},
    {"DRing", "0"},            {"DRRBLength", "4"},          {"DRVariance", "20"},
    {"Working", "0"},          {"MSGFaxDrv", "0"},
};

// Takes the bytes as UTF-8, which is what QString::fromStdString expects.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The QVBoxLayout constructor installs the layout on the page; box() depends on that, so a page
// made in another way must get the same kind of layout before controls are added.
QWidget* newTab(QTabWidget* tabs, const char* name, const QString& caption) {
    auto* w = new QWidget(tabs);
    w->setObjectName(name);
    new QVBoxLayout(w);
    tabs->addTab(w, caption);
    return w;
}

// The cast is unchecked: it holds only for widgets whose layout is a QVBoxLayout, as newTab makes
// them.
QVBoxLayout* box(QWidget* w) {
    return static_cast<QVBoxLayout*>(w->layout());
}

// Hands back the pointer with its own type, so a control can be created, named and stored in one
// expression.
template <class T> T* named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// Both ends are included. The index is not the number: for 1 to 7, index 0 shows "1". That is why
// stored numbers are selected by text, through selectText.
QComboBox* itemsBox(QWidget* parent, const char* name, int from, int to) {
    auto* c = named(new QComboBox(parent), name);
    for (int i = from; i <= to; ++i)
        c->addItem(QString::number(i));
    return c;
}

// QSlider clamps to this range, so a stored value outside it lands on the nearest end when it is
// loaded.
QSlider* trackBar(QWidget* parent, const char* name, int from, int to) {
    auto* s = named(new QSlider(Qt::Horizontal, parent), name);
    s->setRange(from, to);
    return s;
}

// Text that is not in the list leaves a fixed list as it was, while an editable box takes it as
// free text. A ring threshold of "12" is therefore shown although the list ends at 10, but a start
// ring of "9" changes nothing.
void selectText(QComboBox* c, const std::string& text) {
    const int i = c->findText(q(text));
    if (i >= 0)
        c->setCurrentIndex(i);
    else if (c->isEditable())
        c->setEditText(q(text));
}

} // namespace

// The name is compared without regard to case. An unknown name gives an empty string rather than
// null, so callers may build a std::string from the result directly. The pointer refers to a
// literal and stays valid.
const char* SetupDefault(const std::string& name) {
    for (const DefaultRow& row : kDefaults)
        if (QString::compare(q(name), row.name, Qt::CaseInsensitive) == 0) return row.value;
    return "";
}

// Builds the controls and reads no settings; these are loaded by FormShow at the first show. A
// caller can therefore still choose the profile between construction and showing.
TSetup::TSetup(QWidget* parent) : QDialog(parent) {
    setObjectName("TSetup");
    setWindowTitle("Setup");
    Strings.Open("dovrinpro.ini");
    // IniText reads its numbered strings from the section chosen here.
    Strings.SetSection("TSetup");

    auto* top = new QVBoxLayout(this);
    PageControl = named(new QTabWidget(this), "PageControl");
    top->addWidget(PageControl);
    GeneralTab = newTab(PageControl, "GeneralTab", "General");
    RingTab = newTab(PageControl, "RingTab", "Ring");
    RingSchedulesTab = newTab(PageControl, "RingSchedulesTab", "Ring Schedules");
    DialingTab = newTab(PageControl, "DialingTab", "Dialing");
    MessagesTab = newTab(PageControl, "MessagesTab", "Messages");
    SpeechTab = newTab(PageControl, "SpeechTab", "Speech");
    FaxTab = newTab(PageControl, "FaxTab", "Fax");
    SystemTab = newTab(PageControl, "SystemTab", "System");
    DistinctiveRingTab = newTab(PageControl, "DistinctiveRingTab", "Distinctive ring");
    // The pages must exist before their builders run. Besides making controls, the builders add
    // entries to bound_, the list loadValues later walks to fill the simple checks and fields.
    buildGeneral();
    buildRing();
    buildDialing();
    buildMessages();
    buildSpeech();
    buildFax();
    buildSystem();
    buildDistinctiveRing();
    // Files dropped anywhere come to the dialog, not as a URL into whichever field is under
    // the mouse.
    setAcceptDrops(true);
    // Has to run after all the builders, because it reaches only the line edits that exist at this
    // moment. It searches the whole tree, so the fields inside groups and frames are included.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->setAcceptDrops(false);

    OkButton = formkit::button("OkButton", "OK", this);
    OkButton->setDefault(true);
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    HelpButton = formkit::button("HelpButton", "Help", this);
    top->addWidget(formkit::buttonRow(this, {{OkButton, QDialogButtonBox::AcceptRole},
                                             {CancelButton, QDialogButtonBox::RejectRole},
                                             {HelpButton, QDialogButtonBox::HelpRole}}));
    connect(OkButton, &QPushButton::clicked, this, &TSetup::OkButtonClick);
    // QDialog sends the Esc key to reject() as well, so the cleanup there covers both ways of
    // cancelling.
    connect(CancelButton, &QPushButton::clicked, this, &TSetup::reject);
    connect(HelpButton, &QPushButton::clicked, this, &TSetup::HelpButtonClick);
    // Never below what the pages need (a small screen would otherwise squeeze the groups shut),
    // yet never beyond the screen, so the buttons stay within reach.
    QSize least = QSize(560, 440).expandedTo(top->minimumSize());
    // Example: on a screen with 800 by 400 available, a minimum of 560 by 440 becomes 560 by 400.
    // Without a known screen no cap is applied.
    if (const QScreen* s = screen()) least = least.boundedTo(s->availableSize());
    setMinimumSize(least);
}

TSetup::~TSetup() {
    closeLine();
    // Speech is stopped before OwnSpeech is destroyed, so that an utterance in progress does not
    // outlast the dialog.
    if (TSAPIX* speech = ActiveSpeech(); speech && speech->IsSpeaking()) speech->Stop();
    OwnSpeech.reset();
}

// Hangs up and shuts the line down before freeing it. Does nothing without a line, so reject() and
// the destructor can both call it.
void TSetup::closeLine() {
    if (!Line) return;
    Line->HangUp();
    Line->ShutdownLine();
    Line.reset();
}

// Replaces the settings object, so a reference taken earlier from Settings->Record() is no longer
// valid afterwards. The name is returned unchanged.
std::string TSetup::SetProfile(const std::string& profile) {
    Settings = std::make_unique<CRegSetup>();
    Profile = profile;
    Settings->LoadProfile(profile);
    return profile;
}

// Number 8 reads the value "STR8". A failed read is logged and gives empty text, so a message
// built from it shows only its remaining parts.
std::string TSetup::IniText(int number) {
    std::string text = Strings.ReadString("STR" + std::to_string(number));
    // Empty text without an error code counts as a legitimately empty string and is not logged.
    if (text.empty() && Strings.ErrorCode() != 0) WriteDebugLine(Strings.ErrorText());
    return text;
}

// Ties the check to a settings name through bound_, so loadValues sets it without code of its own.
// Checks that live in the setup record, or whose state depends on the system, are created directly
// instead.
QCheckBox* TSetup::boundCheck(QWidget* tab, const char* name, const QString& caption,
                              const char* value) {
    auto* c = named(new QCheckBox(caption, tab), name);
    box(tab)->addWidget(c);
    bound_.push_back({c, value});
    return c;
}

// The text counterpart of boundCheck. No validator is installed, so the field accepts any text,
// also where a number is wanted.
QLineEdit* TSetup::boundEdit(QWidget* tab, const char* name, const QString& label,
                             const char* value) {
    auto* e = named(new QLineEdit(tab), name);
    box(tab)->addLayout(formkit::fieldRow(new QLabel(label, tab), e));
    bound_.push_back({e, value});
    return e;
}

// The modem, start-up, tray and hint controls here are not bound: FormShow fills them from the
// setup record, and it sets the service, web server and log-on checks separately because two of
// them depend on what the system offers.
void TSetup::buildGeneral() {
    QWidget* t = GeneralTab;
    ModemGroup = named(new QGroupBox("Modem", t), "ModemGroup");
    auto* mg = new QVBoxLayout(ModemGroup);
    ModemComboBox = named(new QComboBox(ModemGroup), "ModemComboBox");
    mg->addWidget(ModemComboBox);
    ConnectAtStartupCheckBox =
        named(new QCheckBox("Connect at startup", ModemGroup), "ConnectAtStartupCheckBox");
    mg->addWidget(ConnectAtStartupCheckBox);
    auto* row = new QHBoxLayout;
    WillModemWorkButton = formkit::button("WillModemWorkButton", "Will this modem work?", ModemGroup);
    ConfigureModemsButton = formkit::button("ConfigureModemsButton", "Configure Modems", ModemGroup);
    row->addWidget(WillModemWorkButton);
    row->addWidget(ConfigureModemsButton);
    mg->addLayout(row);
    ModemGroup->setContextMenuPolicy(Qt::CustomContextMenu);
    // A new menu is made for each request and deletes itself on closing, so nothing has to be kept
    // or freed by the dialog.
    connect(ModemGroup, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto* menu = new CINIMenu(this, Strings.FileName(), "RegMod");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Captures nothing and finds the dialog through the owner argument instead; the cast gives
        // null for an owner of another type, and then nothing is changed.
        menu->OnItem = [](const CINIMenuItem& item, QObject* owner) {
            if (auto* form = qobject_cast<TSetup*>(owner))
                ModifyRegistryValue(form, item, form->Profile);
        };
        menu->popup(ModemGroup->mapToGlobal(at));
    });
    box(t)->addWidget(ModemGroup);
    // activated is emitted for the user's choices only, so filling the list and selecting the
    // stored modem do not run the handler.
    connect(ModemComboBox, &QComboBox::activated, this, &TSetup::ModemComboBoxChange);
    connect(ConfigureModemsButton, &QPushButton::clicked, this, &TSetup::ConfigureModemsClick);
    connect(WillModemWorkButton, &QPushButton::clicked, this, &TSetup::WillModemWorkClick);

    MaxCallersEdit = named(new QLineEdit(t), "MaxCallersEdit");
    MaxCallersEdit->setMaxLength(4);
    // The validator merely keeps the input to digits up to 9999. The real limits, 5 and 2000, are
    // applied by MaxCallersEditExit when editing ends, so that a number can be typed digit by
    // digit.
    MaxCallersEdit->setValidator(new QIntValidator(0, 9999, MaxCallersEdit));
    box(t)->addLayout(
        formkit::fieldRow(new QLabel("Maximum callers in the history list", t), MaxCallersEdit));
    connect(MaxCallersEdit, &QLineEdit::editingFinished, this, &TSetup::MaxCallersEditExit);
    DateFormatEdit = named(new QLineEdit(t), "DateFormatEdit");
    DateDefaultButton = formkit::button("DateDefaultButton", "Default", t);
    box(t)->addLayout(
        formkit::fieldRow(new QLabel("Date/Time format", t), DateFormatEdit, DateDefaultButton));
    // Added to bound_ by hand because the row also carries a button, which boundEdit has no place
    // for. loadValues gives this value its own default.
    bound_.push_back({DateFormatEdit, "CHDateFmt"});
    // The tooltip previews the current time in the typed format. It follows each change of the
    // text, including the one made by loading or by the Default button.
    connect(DateFormatEdit, &QLineEdit::textChanged, this, [this](const QString& f) {
        DateFormatEdit->setToolTip(QLocale().toString(platform::clock().localDateTime(), f));
    });
    connect(DateDefaultButton, &QPushButton::clicked, this, &TSetup::DateDefaultClick);
    MinimizeToTrayCheckBox =
        named(new QCheckBox("Minimize to system tray", t), "MinimizeToTrayCheckBox");
    box(t)->addWidget(MinimizeToTrayCheckBox);
    ShowHintsCheckBox = named(new QCheckBox("Show hints on main page", t), "ShowHintsCheckBox");
    box(t)->addWidget(ShowHintsCheckBox);
    boundCheck(t, "GridLinesCheckBox", "Show grid lines in lists", "Grid Lines");
    boundCheck(t, "MinimizeAtStartupCheckBox", "Minimize at startup", "Minimize on Startup");
    boundCheck(t, "MinimizeOnCloseCheckBox",
               "Minimize instead of closing if title bar X is clicked", "MinimizeOnClose");
    LogCallsCheckBox = boundCheck(t, "LogCallsCheckBox", "Yes log my incoming calls", "MSGLog");
    LogSetupButton = formkit::button("LogSetupButton", "Setup", t);
    box(t)->addWidget(LogSetupButton);
    // The editor's result becomes the state of the check, so using Setup can also turn logging
    // off.
    connect(LogSetupButton, &QPushButton::clicked, this,
            [this] { LogCallsCheckBox->setChecked(EditBackupSettings(2)); });
    connect(LogCallsCheckBox, &QCheckBox::toggled, this, &TSetup::UpdateEnables);
    boundCheck(t, "OnTopCheckBox", "Always on top", "OnTop");
    boundCheck(t, "WhatHappenedCheckBox", "Enable \"what happened\"", "WhatHap");
    AutoStartCheckBox = named(new QCheckBox("Run when you log onto this computer", t),
                              "AutoStartCheckBox");
    box(t)->addWidget(AutoStartCheckBox);
    RunAsServiceCheckBox = named(new QCheckBox("Run as a service", t), "RunAsServiceCheckBox");
    box(t)->addWidget(RunAsServiceCheckBox);
    RunAsServiceCheckBox->setContextMenuPolicy(Qt::CustomContextMenu);
    // Unlike the modem menu, this one is built once, owned by the dialog and reused for each
    // request.
    ServiceMenu = new QMenu(this);
    ServiceMenu->addAction("Uninstall Service", this, &TSetup::UninstallServiceClick);
    connect(RunAsServiceCheckBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ServiceMenu->popup(RunAsServiceCheckBox->mapToGlobal(at)); });
    // Checking one unchecks the other.
    connect(AutoStartCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        // Clearing the other check runs its handler with false, which does nothing, so the two
        // cannot call each other endlessly. Both may be off at the same time.
        if (on) RunAsServiceCheckBox->setChecked(false);
    });
    connect(RunAsServiceCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (on) AutoStartCheckBox->setChecked(false);
    });
    RunWebServerCheckBox = named(new QCheckBox("Run Web Server", t), "RunWebServerCheckBox");
    box(t)->addWidget(RunWebServerCheckBox);
    box(t)->addStretch();
}

// Mixes bound checks with controls from the setup record: the flash group, its seconds and the
// caller announcement are filled by FormShow. The Setup buttons beside the checks follow them
// through UpdateEnables.
void TSetup::buildRing() {
    QWidget* t = RingTab;
    StartRingComboBox = itemsBox(t, "StartRingComboBox", 1, 7);
    box(t)->addLayout(
        formkit::fieldRow(new QLabel("Play this starting on ring", t), StartRingComboBox));
    RingerSoundButton = formkit::button("RingerSoundButton", "Ringer Sound", t);
    box(t)->addWidget(RingerSoundButton);
    SayCallerCheckBox = named(new QCheckBox("Also say who is calling as soon as possible", t),
                              "SayCallerCheckBox");
    box(t)->addWidget(SayCallerCheckBox);
    SayWhatButton = formkit::button("SayWhatButton", "Say What", t);
    box(t)->addWidget(SayWhatButton);
    connect(SayCallerCheckBox, &QCheckBox::toggled, this, &TSetup::UpdateEnables);
    connect(RingerSoundButton, &QPushButton::clicked, this, [this] {
        // The first argument is the settings name under which loadValues keeps the current text in
        // presets_.
        editAnnouncement("AP_Ring", "Ring sound to play or say ",
                         platform::joinPath(platform::programFolder(), "Personal Sounds/Ring.wav"));
    });
    connect(SayWhatButton, &QPushButton::clicked, this, [this] {
        editAnnouncement("AP_SayOnCall", "Play or say this when someone calls",
                         "<name> is calling from <number>");
    });
    FlashGroup = named(new QGroupBox("Yes I want to see the caller in the flash window ", t),
                       "FlashGroup");
    // A checkable group disables its children when it is unchecked, so the seconds and the Setup
    // button need no line in UpdateEnables.
    FlashGroup->setCheckable(true);
    auto* fg = new QHBoxLayout(FlashGroup);
    FlashSecondsComboBox = itemsBox(FlashGroup, "FlashSecondsComboBox", 5, 30);
    fg->addWidget(new QLabel("Seconds to show the flash window.", FlashGroup));
    fg->addWidget(FlashSecondsComboBox);
    FlashSetupButton = formkit::button("FlashSetupButton", "Setup", FlashGroup);
    fg->addWidget(FlashSetupButton);
    connect(FlashSetupButton, &QPushButton::clicked, this, &TSetup::FlashSetupClick);
    box(t)->addWidget(FlashGroup);
    boundCheck(t, "NumLockCheckBox", "Make my Num Lock light flash", "FlashNumLock");
    boundCheck(t, "RestoreOnCallCheckBox", "Restore main window if minimized", "Restore on Call");
    LanNotifyCheckBox = boundCheck(t, "LanNotifyCheckBox", "Notify users on my LAN", "RingNetNotify");
    LanSetupButton = formkit::button("LanSetupButton", "Setup", t);
    box(t)->addWidget(LanSetupButton);
    connect(LanSetupButton, &QPushButton::clicked, this, &TSetup::LanSetupClick);
    boundCheck(t, "MonitorOnCheckBox", "Turn my monitor ON", "MonitorON");
    YacCheckBox = boundCheck(t, "YacCheckBox", "Notify users via Yac", "UseYac");
    YacSetupButton = formkit::button("YacSetupButton", "Setup", t);
    box(t)->addWidget(YacSetupButton);
    connect(YacSetupButton, &QPushButton::clicked, this, &TSetup::YacSetupClick);
    connect(LanNotifyCheckBox, &QCheckBox::toggled, this, &TSetup::UpdateEnables);
    connect(YacCheckBox, &QCheckBox::toggled, this, &TSetup::UpdateEnables);

    AnswerOnComboBox = named(new QComboBox(t), "AnswerOnComboBox");
    box(t)->addLayout(formkit::fieldRow(new QLabel("Ring to answer on", t), AnswerOnComboBox));
    UseRingSchedulesButton = formkit::button("UseRingSchedulesButton", "Use Ring Schedules", t);
    box(t)->addWidget(UseRingSchedulesButton);
    connect(UseRingSchedulesButton, &QPushButton::clicked, this, &TSetup::UseRingSchedulesClick);
    // currentIndexChanged, unlike activated, is also emitted when code changes the index.
    // loadValues and UseRingSchedulesClick rely on that to show or hide the schedules page.
    connect(AnswerOnComboBox, &QComboBox::currentIndexChanged, this,
            &TSetup::AnswerOnComboBoxChange);
    box(t)->addStretch();

    // The schedule frame sits on a page of its own, which AnswerOnComboBoxChange shows only while
    // the schedule choice is selected.
    PickTimesFrame = named(new TPickTimesFrame(RingSchedulesTab), "PickTimesFrame");
    box(RingSchedulesTab)->addWidget(PickTimesFrame);
}

void TSetup::buildDialing() {
    QWidget* t = DialingTab;
    // The three cost fields are not bound: FormShow fills them from FirstMinutes, FirstRate and
    // LaterRate of the setup record.
    FirstMinutesEdit = named(new QLineEdit(t), "FirstMinutesEdit");
    FirstCostEdit = named(new QLineEdit(t), "FirstCostEdit");
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("For the first ", t));
    row->addWidget(FirstMinutesEdit);
    row->addWidget(new QLabel("minutes my cost is", t));
    row->addWidget(FirstCostEdit);
    box(t)->addLayout(row);
    AdditionalCostEdit = named(new QLineEdit(t), "AdditionalCostEdit");
    box(t)->addLayout(formkit::fieldRow(new QLabel("For every additional minute my cost is ", t),
                                        AdditionalCostEdit));
    boundEdit(t, "AreaCodesEdit", "Local area codes", "ACodes");
    boundCheck(t, "TenDigitCheckBox",
               "My area requires 10 digit dialing so I must always dial the area code even for "
               "local numbers.",
               "10Digit");
    boundEdit(t, "LDPrefixEdit", "Long distance prefix", "LDPrefix");
    boundEdit(t, "PreDialEdit", "Pre-dial string", "PreDial");
    boundEdit(t, "OCHDaysEdit", "Number of days to keep history of outgoing calls.", "OCHDays");
    boundEdit(t, "DialRetryEdit", "If failed to connect, try this many times before giving up.",
              "DialRetry");
    boundEdit(t, "DialRetryTimeEdit",
              "If the line is busy wait this many seconds before trying again.", "DialRetryTime");
    boundCheck(t, "UsePulseCheckBox", "Use pulse dialing.", "UsePulse");
    // Not bound, because its value is the record's SpeakOnDial and its enabling depends on speech
    // being available.
    SayNumberCheckBox = named(new QCheckBox("Say the number I dial", t), "SayNumberCheckBox");
    box(t)->addWidget(SayNumberCheckBox);
    CallerIdFormatButton = formkit::button("CallerIdFormatButton", "Caller ID Format", t);
    box(t)->addWidget(CallerIdFormatButton);
    connect(CallerIdFormatButton, &QPushButton::clicked, this, [this] { CCallerID::EditFormat(this); });
    box(t)->addStretch();
}

void TSetup::buildMessages() {
    QWidget* t = MessagesTab;
    boundCheck(t, "NormalizeCheckBox", "Normalize messages", "Normalize");
    boundCheck(t, "TollSaveCheckBox", "Use toll saver", "TollSave");
    boundCheck(t, "RecycleBinCheckBox", "When deleting message/faxes use Windows recycle bin",
               "Msg2RecycleBin");
    BackupCheckBox = boundCheck(t, "BackupCheckBox", "Make a copy of all messages", "MSGBackup");
    BackupSetupButton = formkit::button("BackupSetupButton", "Setup", t);
    box(t)->addWidget(BackupSetupButton);
    // As with the log's Setup button, the editor's result sets the check, and the toggled handler
    // below then updates the button.
    connect(BackupSetupButton, &QPushButton::clicked, this,
            [this] { BackupCheckBox->setChecked(EditBackupSettings(1)); });
    connect(BackupCheckBox, &QCheckBox::toggled, this, &TSetup::UpdateEnables);
    SensitivityTrackBar = trackBar(t, "SensitivityTrackBar", 50, 99);
    SensitivityLabel = named(new QLabel(t), "SensitivityLabel");
    auto* row = new QHBoxLayout;
    row->addWidget(SensitivityTrackBar);
    row->addWidget(SensitivityLabel);
    box(t)->addLayout(row);
    // The label shows the slider's distance from 100: a stored 90 is displayed as 10, and the
    // range 50 to 99 appears as 50 down to 1.
    connect(SensitivityTrackBar, &QSlider::valueChanged, this,
            [this](int v) { SensitivityLabel->setText(QString::number(100 - v)); });
    SilenceComboBox = itemsBox(t, "SilenceComboBox", 5, 15);
    box(t)->addLayout(formkit::fieldRow(new QLabel("Timeout", t), SilenceComboBox));
    auto* defaults = formkit::button("SilenceDefaultsButton", "Defaults", t);
    box(t)->addWidget(defaults);
    connect(defaults, &QPushButton::clicked, this, [this] {
        // The same numbers as "Sensitivity3" and "Silence" in kDefaults. Changing one place means
        // changing the other, or this button and a fresh profile will disagree.
        SensitivityTrackBar->setValue(90);
        selectText(SilenceComboBox, "8");
    });
    AutoRecCheckBox = boundCheck(t, "AutoRecCheckBox", "Record the conversation", "AutoRec");
    AutoRecMailboxComboBox = named(new QComboBox(t), "AutoRecMailboxComboBox");
    box(t)->addLayout(formkit::fieldRow(new QLabel("Put these conversations into this mailbox", t),
                                        AutoRecMailboxComboBox));
    RingThresholdComboBox = itemsBox(t, "RingThresholdComboBox", 3, 10);
    // Editable so that a stored threshold outside 3 to 10 can still be shown and kept.
    RingThresholdComboBox->setEditable(true);
    box(t)->addLayout(
        formkit::fieldRow(new QLabel("Ring threshold in seconds", t), RingThresholdComboBox));
    AutoFaxCheckBox = boundCheck(t, "AutoFaxCheckBox",
                                 "Eavesdrop for a few seconds in case it's a fax machine", "AutoFax");
    for (QCheckBox* c : {AutoRecCheckBox, AutoFaxCheckBox}) {
        connect(c, &QCheckBox::toggled, this, &TSetup::UpdateEnables);
        // A click (not a load) warns that every call will be answered.
        connect(c, &QCheckBox::clicked, this, [this](bool on) {
            if (!on || Loading) return;
            // The "Yes" button comes back as Ok. It only opens the help; the option stays checked
            // whichever answer is given.
            if (ShowMsgBox("Do you know this will cause Dovrin to answer EVERY call?. Do you want "
                           "more information?",
                           0, "Yes", MsgBoxDefault::Cancel, "No") == MsgBoxResult::Ok)
                ShowHelp("Messages_Setup");
        });
    }
    ResetMessagesButton = formkit::button("ResetMessagesButton", "Reset Messages", t);
    box(t)->addWidget(ResetMessagesButton);
    connect(ResetMessagesButton, &QPushButton::clicked, this, &TSetup::ResetMessagesClick);
    box(t)->addStretch();
}

void TSetup::buildSpeech() {
    QWidget* t = SpeechTab;
    UseSpeechGroup = named(new QGroupBox("Yes I want to use speech (recommended) ", t),
                           "UseSpeechGroup");
    // Unchecking the group disables the voice, the sliders and the buttons inside it in one step.
    UseSpeechGroup->setCheckable(true);
    auto* g = new QVBoxLayout(UseSpeechGroup);
    VersionComboBox = named(new QComboBox(UseSpeechGroup), "VersionComboBox");
    VersionComboBox->addItem("Version 5");
    // One speech engine: there is no other version to choose.
    VersionComboBox->setEnabled(false);
    g->addLayout(formkit::fieldRow(new QLabel("Speech Version", UseSpeechGroup), VersionComboBox));
    VoiceComboBox = named(new QComboBox(UseSpeechGroup), "VoiceComboBox");
    g->addLayout(formkit::fieldRow(new QLabel("Voice to use:", UseSpeechGroup), VoiceComboBox));
    ModemVoicesCheckBox = named(
        new QCheckBox("Show only those designed for modems", UseSpeechGroup), "ModemVoicesCheckBox");
    g->addWidget(ModemVoicesCheckBox);
    connect(ModemVoicesCheckBox, &QCheckBox::toggled, this, [this] {
        // While loading, loadValues refreshes the speech controls itself, so a second rebuild from
        // here is not wanted.
        if (Loading) return;
        VoiceComboBox->clear();
        // Rebuilds the list under the new filter and then selects the engine's current voice
        // again. If the filter hides that voice, the first item stays selected.
        RefreshSpeechControls(true);
    });
    // These ranges are for the time before an engine is known; RefreshSpeechControls sets them
    // anew to suit the engine's version.
    VolumeTrackBar = trackBar(UseSpeechGroup, "VolumeTrackBar", 0, 100);
    PitchTrackBar = trackBar(UseSpeechGroup, "PitchTrackBar", -10, 10);
    SpeedTrackBar = trackBar(UseSpeechGroup, "SpeedTrackBar", -10, 10);
    g->addLayout(formkit::fieldRow(new QLabel("Volume:", UseSpeechGroup), VolumeTrackBar));
    g->addLayout(formkit::fieldRow(new QLabel("Pitch:", UseSpeechGroup), PitchTrackBar));
    g->addLayout(formkit::fieldRow(new QLabel("Speed:", UseSpeechGroup), SpeedTrackBar));
    SpeechTestButton = formkit::button("SpeechTestButton", "Test", UseSpeechGroup);
    g->addWidget(SpeechTestButton);
    connect(SpeechTestButton, &QPushButton::clicked, this, &TSetup::SpeechTestClick);
    connect(VoiceComboBox, &QComboBox::activated, this, [this](int index) {
        TSAPIX* speech = ActiveSpeech();
        if (!speech || Loading) return;
        // The first item leaves the choice to the program and is passed on as an empty voice name.
        const std::string voice = index == 0 ? "" : VoiceComboBox->currentText().toStdString();
        // Nothing is loaded when the voice is already the current one.
        if (voice != speech->CurrentVoice() && !speech->SelectVoice(voice))
            ShowMsgBox("Failed to load this voice.", 0, "OK", MsgBoxDefault::Ok, "");
        // Called without a reload, so the sliders keep their positions. After a failed choice it
        // moves the list back to the engine's current voice, if there is one.
        RefreshSpeechControls(false);
    });
    ProVoicesButton = formkit::button("ProVoicesButton", "Get Professional Voices", UseSpeechGroup);
    g->addWidget(ProVoicesButton);
    connect(ProVoicesButton, &QPushButton::clicked, this, &TSetup::ProVoicesClick);
    // clicked rather than toggled, so that setting the stored state in loadValues does not try to
    // load an engine.
    connect(UseSpeechGroup, &QGroupBox::clicked, this, &TSetup::UseSpeechClick);
    box(t)->addWidget(UseSpeechGroup);
    // Placed outside the group, so it remains usable when speech is unchecked; that is the state
    // in which UpdateSpeechEnables shows it.
    SpeechDriversButton = formkit::button(
        "SpeechDriversButton", "Click here to get the speech drivers from our Web site.", t);
    box(t)->addWidget(SpeechDriversButton);
    connect(SpeechDriversButton, &QPushButton::clicked, this, &TSetup::SpeechDriversClick);
    boundCheck(t, "SpeechEditorCheckBox", "Use Dovrin to edit text (speech) files", "Speech Editor");
    box(t)->addStretch();
}

// Only the checks for detecting, fax-only and printing are bound. The viewer, port, class and
// mailbox are converted by loadValues, and the init string frames are filled by FormShow.
void TSetup::buildFax() {
    QWidget* t = FaxTab;
    auto* viewGroup = named(new QGroupBox("How to view faxes ", t), "FViewGroup");
    auto* vg = new QVBoxLayout(viewGroup);
    const char* captions[] = {"Use Dovrin's viewer 1", "Use the application associated with tiff files",
                              "Use this application:", "Use Web Browser", "Use Dovrin's viewer 2"};
    for (int i = 0; i < 5; ++i) {
        auto* r = new QRadioButton(captions[i], viewGroup);
        r->setObjectName(QString("FView%1Button").arg(i + 1));
        vg->addWidget(r);
        // The position in this list is the stored viewer number less one: FView 3 is index 2. The
        // order of the captions must therefore not change.
        FViewButtons.push_back(r);
        if (i == 1) {
            AssociatedLabel = named(new QLabel(viewGroup), "AssociatedLabel");
            vg->addWidget(AssociatedLabel);
        }
        // The program field belongs to the third choice and is placed directly below it.
        if (i == 2) {
            FViewProgramEdit = named(new QLineEdit(viewGroup), "FViewProgramEdit");
            vg->addWidget(FViewProgramEdit);
        }
    }
    FViewTestButton = formkit::button("FViewTestButton", "Test", viewGroup);
    vg->addWidget(FViewTestButton);
    connect(FViewTestButton, &QPushButton::clicked, this, &TSetup::FaxViewerTestClick);
    box(t)->addWidget(viewGroup);

    PortEdit = named(new QLineEdit(t), "PortEdit");
    GetPortButton = formkit::button("GetPortButton", "Get Port", t);
    box(t)->addLayout(formkit::fieldRow(new QLabel("Port:", t), PortEdit, GetPortButton));
    connect(GetPortButton, &QPushButton::clicked, this, &TSetup::FindCommPort);
    FaxClassComboBox = named(new QComboBox(t), "FaxClassComboBox");
    // The index is the number read from "FaxClass": 0 is "Class 1", 2 is "Class 2.0". New entries
    // belong at the end.
    FaxClassComboBox->addItems({"Class 1", "Class 2", "Class 2.0"});
    box(t)->addLayout(formkit::fieldRow(new QLabel("Fax Class:", t), FaxClassComboBox));
    auto* note = named(new QLabel("Faxes run over the call's own audio: the port, the fax class "
                                  "and the init strings are kept for the modem but not needed "
                                  "for sending or receiving.",
                                  t),
                       "FaxEngineNote");
    note->setWordWrap(true);
    box(t)->addWidget(note);
    RXInitFrame = named(new TGetInitStringFrame(t), "RXInitFrame");
    TXInitFrame = named(new TGetInitStringFrame(t), "TXInitFrame");
    RSInitFrame = named(new TGetInitStringFrame(t), "RSInitFrame");
    box(t)->addWidget(RXInitFrame);
    box(t)->addWidget(TXInitFrame);
    box(t)->addWidget(RSInitFrame);
    DetectFaxCheckBox = boundCheck(t, "DetectFaxCheckBox", "Detect fax calls automatically", "DFax");
    FaxOnlyCheckBox = boundCheck(
        t, "FaxOnlyCheckBox",
        "Treat every call as a fax. This will cause Dovrin to only receive faxes", "FaxOnly");
    // Switching fax-only off enables detection again but does not check it. In bound_ the
    // detection check comes before this one; in the other order, loading could check it again
    // after this handler had cleared it.
    connect(FaxOnlyCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (on) DetectFaxCheckBox->setChecked(false);
        DetectFaxCheckBox->setEnabled(!on);
    });
    PrintFaxCheckBox = boundCheck(
        t, "PrintFaxCheckBox", "Automatically print faxes upon arrival (to your default printer)",
        "PFax");
    connect(PrintFaxCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        // The Loading test keeps the notice from appearing each time the dialog opens with a
        // stored check.
        if (on && !Loading) ShowMsgBox(IniText(15), 0, "OK", MsgBoxDefault::Ok, "");
    });
    // Filled by loadValues together with the conversation mailbox list; the index of either box
    // leads to a GUID in mailboxGuids_.
    CopyFaxComboBox = named(new QComboBox(t), "CopyFaxComboBox");
    box(t)->addLayout(
        formkit::fieldRow(new QLabel("Put all faxes into this mailbox", t), CopyFaxComboBox));
    InstallFaxDriversButton = formkit::button("InstallFaxDriversButton", "Install Fax Drivers", t);
    box(t)->addWidget(InstallFaxDriversButton);
    connect(InstallFaxDriversButton, &QPushButton::clicked, this, &TSetup::InstallFaxDriversClick);
    box(t)->addStretch();
}

void TSetup::buildSystem() {
    QWidget* t = SystemTab;
    OutputDeviceComboBox = named(new QComboBox(t), "OutputDeviceComboBox");
    PlayTestButton = formkit::button("PlayTestButton", "Test", t);
    box(t)->addLayout(formkit::fieldRow(new QLabel("Playing device", t), OutputDeviceComboBox,
                                        PlayTestButton));
    connect(PlayTestButton, &QPushButton::clicked, this, &TSetup::PlayTestClick);
    InputDeviceComboBox = named(new QComboBox(t), "InputDeviceComboBox");
    box(t)->addLayout(formkit::fieldRow(new QLabel("Recording device", t), InputDeviceComboBox));
    AXServerCheckBox =
        boundCheck(t, "AXServerCheckBox", "Allow Dovrin to be an Active X server", "AXServer");
    AXGetCheckBox = boundCheck(t, "AXGetCheckBox", "Allow Web users to retrieve messages", "AXGet");
    boundCheck(t, "AXModifyCheckBox", "Allow Web users to modify greetings", "AXModify");
    boundCheck(t, "TrustTapiCheckBox", "Trust TAPI when asking if call is connected",
               "ManCheckDisconnect");
    boundCheck(t, "IgnorePlayDCheckBox",
               "Ignore unsolicited disconnects when speaking through modem", "IgnorePlayD");
    boundCheck(t, "RebootCheckBox", "Reboot my computer if the modem fails to respond", "Reboot");
    box(t)->addStretch();
}

void TSetup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt sends show events again when a window is hidden and shown or restored. Loading a second
    // time would overwrite the user's unsaved edits.
    if (shown_) return;
    // Set before the loading starts, because FormShow can open message boxes, and further events
    // may arrive while these run.
    shown_ = true;
    FormShow();
}

void TSetup::reject() {
    // Cancel stores nothing; a viewer choice stored by "Test" goes back.
    if (fviewTested_ && Settings) {
        // Puts back the values as they were read, not the corrected viewer number shown on the
        // page.
        Settings->WriteString("FView", loadedFView_);
        Settings->WriteString("FViewProgram", loadedFViewProgram_);
    }
    // Drops the files prepared by the LAN editor, so that they do not replace the ones in use.
    lanFiles_.Discard();
    Training = false;
    closeLine();
    // The base class closes the dialog, so this comes after the cleanup.
    QDialog::reject();
}

void TSetup::FillModemList() {
    ModemComboBox->clear();
    // An existing line is reused; it stays until closeLine frees it.
    if (!Line) Line = std::make_unique<CTAPI>();
    std::string error;
    // Two kinds of emptiness are kept apart: no result means the line could not be initialised and
    // the reason is shown, while an empty result means it works but has no devices, which gets its
    // own text.
    const auto names = ListLineDevices(*Line, &error);
    if (!names) ShowMsgBox("Can't Intialize line.\rReason: " + error, 0, "OK", MsgBoxDefault::Ok, "");
    const bool any = names && !names->empty();
    if (any) {
        for (const std::string& n : *names)
            ModemComboBox->addItem(q(n));
    } else {
        if (names) ShowMsgBox(IniText(6), 0, "OK", MsgBoxDefault::Ok, "");
        // A placeholder, not a device; the controls that need a modem are disabled below, so it
        // cannot be chosen.
        ModemComboBox->addItem("No modems installed");
    }
    ModemComboBox->setEnabled(any);
    ConnectAtStartupCheckBox->setEnabled(any);
    WillModemWorkButton->setEnabled(any);
}

// Runs once, from the first show event. The modem list is filled before the stored modem is looked
// up in it, and the enabling of controls is worked out last, from the loaded values.
void TSetup::FormShow() {
    // Read by handlers that would otherwise show notices or rebuild the voice list in response to
    // values set by code.
    Loading = true;
    if (!Settings) SetProfile(Profile.empty() ? "Default" : Profile);
    // Runs one step and turns an exception into a message carrying the step's code, so a failing
    // step does not keep the following ones from loading. A failure with code "A3", for example,
    // concerns the modem selection.
    auto guard = [this](const char* code, const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            ShowMsgBox(IniText(8) + " " + code + "\r" + e.what(), 0, "OK", MsgBoxDefault::Ok, "");
        } catch (...) {
            ShowMsgBox(IniText(8) + " " + code, 0, "OK", MsgBoxDefault::Ok, "");
        }
    };
    // Refers into the current Settings object, so SetProfile must not be called while the steps
    // below still use it.
    SETUP_RECORD& r = Settings->Record();
    ShowHintsCheckBox->setChecked(r.Flags5 & SETUP_RECORD::kShowHints);
    guard("A2", [this] { FillModemList(); });
    guard("A3", [this, &r] {
        const int i = ModemComboBox->findText(q(RecordText(r.ModemName)));
        // A stored modem that is no longer installed falls back to the first entry, or to the
        // placeholder when there is none.
        ModemComboBox->setCurrentIndex(i >= 0 ? i : 0);
    });
    guard("AA3", [this, &r] {
        ConnectAtStartupCheckBox->setChecked(r.Flags4 & SETUP_RECORD::kConnectAtStart);
        FlashGroup->setChecked(r.Flags4 & SETUP_RECORD::kShowCallerFlash);
        MinimizeToTrayCheckBox->setChecked(r.Flags5 & SETUP_RECORD::kMinimizeToTray);
        selectText(FlashSecondsComboBox, std::to_string(r.FlashSeconds));
    });
    guard("A4", [this, &r] {
        MaxCallersEdit->setText(QString::number(r.CallListMax));
        FirstMinutesEdit->setText(QString::number(r.FirstMinutes));
        FirstCostEdit->setText(QString::number(r.FirstRate));
        AdditionalCostEdit->setText(QString::number(r.LaterRate));
        SayNumberCheckBox->setChecked(r.SpeakOnDial != 0);
        SayCallerCheckBox->setChecked(r.SayCallerEarly != 0);
    });
    // One guard covers the whole of loadValues: if a value in it throws, the values after it are
    // not loaded, while the later steps here still run.
    guard("AA4", [this] { loadValues(); });
    guard("A5", [this] {
        // The service layer is there where systemd runs.
        RunAsServiceCheckBox->setEnabled(platform::systemdRunning());
        // Where the service cannot be offered the check is left unset, whatever was stored.
        if (RunAsServiceCheckBox->isEnabled())
            RunAsServiceCheckBox->setChecked(Settings->ReadInt("RunAsService", "0") != 0);
        CRegistry web(HKEY_LOCAL_MACHINE);
        web.SetBasePath("Software\\Pellix\\DovrinWeb\\");
        const std::string exe = web.ReadString("EXE");
        // The web server is offered only when the registry names its program and that file exists.
        RunWebServerCheckBox->setEnabled(!exe.empty() && QFileInfo::exists(q(exe)));
        if (RunWebServerCheckBox->isEnabled())
            RunWebServerCheckBox->setChecked(Settings->ReadInt("RunWebServer", "0") != 0);
        // Comes after the service check: if both are stored as 1, setting this one clears the
        // service through the toggled handler, so the log-on start wins.
        AutoStartCheckBox->setChecked(Settings->ReadInt("AutoStart", "0") != 0);
    });
    guard("AA7", [this] { loadRingPatterns(); });
    LoadInitStringFrame(*RXInitFrame, *Settings, kReceiveInit);
    LoadInitStringFrame(*TXInitFrame, *Settings, kSendInit);
    LoadInitStringFrame(*RSInitFrame, *Settings, kResetInit);
    // Needed although the checks have handlers: a check whose loaded state equals its initial one
    // emits no toggled signal.
    UpdateEnables();
    // Must follow loadValues. RefreshSpeechControls enables the two announcement checks by the
    // engine alone; this adds the condition that the speech group is checked.
    UpdateSpeechEnables();
    // Cleared before the question below, since from here on the user acts and the handlers should
    // respond.
    Loading = false;

    // The fax printer drivers are offered once, after the program has worked.
    if (Settings->ReadInt("SendFaxDrivers", "0") != 0) {
        InstallFaxDriversButton->setText("Reinstall Drivers");
    } else if (Settings->ReadInt("Working", "0") != 0 && Settings->ReadInt("MSGFaxDrv", "0") == 0 &&
               !FaxDriverInstaller().empty()) {
        // Recorded before asking, so that a "No", or an installation that fails, does not bring
        // the question back the next time.
        Settings->WriteString("MSGFaxDrv", "1");
        if (ShowMsgBox(IniText(21), 0, "Yes", MsgBoxDefault::Cancel, "No") == MsgBoxResult::Ok)
            InstallFaxDriversClick();
    }
}

// Reads the values kept by name, one page after another, and fills the lists that depend on
// mailboxes, sound devices and speech. Much of the result goes through control signals, so
// handlers run during the loading, with Loading set.
void TSetup::loadValues() {
    CRegSetup& s = *Settings;
    // Looks the default up under the same name, so a name without a row in kDefaults falls back to
    // empty text.
    auto read = [&s](const char* name) { return s.ReadString(name, SetupDefault(name)); };
    // The date format's default is the system's.
    const QLocale locale;
    const std::string dateDefault =
        (locale.dateFormat(QLocale::ShortFormat) + " " + locale.timeFormat(QLocale::LongFormat))
            .toStdString();
    // Each entry is either a check or a line edit, so just one of the two casts below succeeds.
    for (const Bound& b : bound_) {
        const std::string v =
            b.value == "CHDateFmt" ? s.ReadString("CHDateFmt", dateDefault) : read(b.value.c_str());
        // Anything atoi reads as a number other than 0 checks the box; "0", an empty value or
        // plain text leaves it unchecked.
        if (auto* c = qobject_cast<QCheckBox*>(b.widget)) c->setChecked(std::atoi(v.c_str()) != 0);
        if (auto* e = qobject_cast<QLineEdit*>(b.widget)) e->setText(q(v));
    }
    selectText(StartRingComboBox, read("StartRing"));
    // These two texts have no field on the page, so they are held here for the announcement
    // buttons.
    presets_ = {{"AP_Ring", read("AP_Ring")}, {"AP_SayOnCall", read("AP_SayOnCall")}};

    // Ring to answer on: the list, the schedule frame and the basic choice.
    static const char* const kAnswerList[] = {"Never", "On getting caller id", "Ring 2", "Ring 3",
                                              "Ring 4", "Ring 5", "Ring 6", "Ring 7", "Ring 8",
                                              "Ring 9", "Ring 10", "Ring 11", "Ring 12", "Ring 13"};
    // Emptying a filled list sets the index to -1 and runs AnswerOnComboBoxChange with nothing in
    // the list, a case that handler allows for.
    AnswerOnComboBox->clear();
    std::string valueList;
    for (const char* item : kAnswerList) {
        AnswerOnComboBox->addItem(item);
        if (!valueList.empty()) valueList += "\r\n";
        valueList += item;
    }
    // Has to stay the last item: AnswerOnComboBoxChange and UseRingSchedulesClick find it by its
    // position. In the fixed items before it the index equals the ring number, so index 4 is "Ring
    // 4"; the schedule is index 14.
    AnswerOnComboBox->addItem("Use a schedule");
    if (PickTimesFrame->ValueLabel) PickTimesFrame->ValueLabel->setText("Ring to answer on");
    if (PickTimesFrame->ValueComboBox) {
        // The schedule frame gets the fixed answers only, as one schedule entry cannot refer to a
        // schedule.
        PickTimesFrame->ValueComboBox->clear();
        for (const char* item : kAnswerList)
            PickTimesFrame->ValueComboBox->addItem(item);
    }
    PickTimesFrame->SetText(s.ReadValue("AOR"));
    if (PickTimesFrame->Items) PickTimesFrame->Items->Template.VALUE1 = 4;
    PickTimesFrame->Init();
    const std::string answerOn = read("AnswerOn");
    // "BasicAOR" falls back to "AnswerOn". With neither stored, the default "4" selects "Ring 4".
    const int basic = s.ReadInt("BasicAOR", answerOn);
    // Keeps a stray number inside the list: -3 becomes 0, "Never", and 20 becomes 14, the
    // schedule.
    AnswerOnComboBox->setCurrentIndex(std::clamp(basic, 0, AnswerOnComboBox->count() - 1));
    // Called directly because a stored 0 emits no change. When the first item was added, index 0
    // was also the last index, so the handler took it for the schedule and showed the page; this
    // call corrects that.
    AnswerOnComboBoxChange();

    // Messages.
    SensitivityTrackBar->setValue(std::atoi(read("Sensitivity3").c_str()));
    // Set here as well because the slider emits valueChanged only when its value really changes,
    // which would leave the label empty otherwise.
    SensitivityLabel->setText(QString::number(100 - SensitivityTrackBar->value()));
    selectText(SilenceComboBox, read("Silence"));
    // The threshold was stored as "AutoTime2" once; the answer policy reads "AutoTime".
    std::string threshold = s.ReadValue("AutoTime");
    // The newer name is tried first, then the older one, then the table's 6.
    if (threshold.empty()) threshold = s.ReadValue("AutoTime2");
    if (threshold.empty()) threshold = SetupDefault("AutoTime");
    // Written while loading, so the value is found under the name in use from now on; reject()
    // does not take it back.
    s.WriteString("AutoTime", threshold);
    selectText(RingThresholdComboBox, threshold);
    // The empty first entry stands for "None", so a list index can be used directly as an index
    // into mailboxGuids_.
    mailboxGuids_.assign(1, "");
    std::vector<QComboBox*> mailboxBoxes = {AutoRecMailboxComboBox, CopyFaxComboBox};
    for (QComboBox* c : mailboxBoxes) {
        c->clear();
        c->addItem("None");
    }
    // Without a mailbox list both boxes offer only "None".
    if (Mailboxes)
        for (int i = 0; i < Mailboxes->Count(); ++i) {
            const CMailBoxNode* m = Mailboxes->Items(i);
            // One GUID is added for each name added to the boxes; skipping a mailbox in one place
            // only would shift all later choices.
            mailboxGuids_.push_back(m->GUID);
            for (QComboBox* c : mailboxBoxes)
                c->addItem(q(m->Name));
        }
    auto selectGuid = [this](QComboBox* c, const std::string& guid) {
        // Matches by GUID and not by name, so renamed mailboxes and equal names do no harm. An
        // empty GUID, or one whose mailbox is gone, selects "None".
        for (std::size_t i = 1; i < mailboxGuids_.size(); ++i)
            if (!guid.empty() && mailboxGuids_[i] == guid) {
                c->setCurrentIndex(int(i));
                return;
            }
        c->setCurrentIndex(0);
    };
    selectGuid(AutoRecMailboxComboBox, read("AutoRecGUID"));
    selectGuid(CopyFaxComboBox, read("CopyFaxGUID"));

    // Speech.
    UseSpeechGroup->setChecked(std::atoi(read("UseSpeech").c_str()) != 0);
    RefreshSpeechControls(true);

    // Fax.
    int fview = std::atoi(read("FView").c_str());
    // Kept before the number is corrected, so that cancelling after a viewer test restores what
    // was stored: a 9 is displayed as viewer 1 but goes back as "9".
    loadedFView_ = std::to_string(fview);
    loadedFViewProgram_ = s.ReadValue("FViewProgram");
    if (fview < 1 || fview > 5) fview = 1;
    FViewButtons[std::size_t(fview - 1)]->setChecked(true);
    FViewProgramEdit->setText(q(loadedFViewProgram_));
    const std::string associated = CShell::AssociatedProgram("x.tif");
    AssociatedLabel->setText(q(associated));
    // The second choice and its label disappear together when no program is associated with tiff
    // files.
    FViewButtons[1]->setVisible(!associated.empty());
    AssociatedLabel->setVisible(!associated.empty());
    const std::string port = read("COMMPORT");
    // A port that begins with "0" is treated as not set and shown as an empty field.
    PortEdit->setText(!port.empty() && port[0] == '0' ? QString() : q(port));
    const int faxClass = std::atoi(read("FaxClass").c_str());
    FaxClassComboBox->setCurrentIndex(faxClass >= 0 && faxClass <= 2 ? faxClass : 0);
    InstallFaxDriversButton->setVisible(!FaxDriverInstaller().empty());
    DetectFaxCheckBox->setEnabled(!FaxOnlyCheckBox->isChecked());

    // Sound devices: those that take 16-bit mono at 44 kHz.
    auto fillDevices = [this](QComboBox* c, unsigned count, auto nameOf, auto usable,
                              const std::string& stored) {
        c->clear();
        c->addItem("Default (recommended)");
        // Devices that cannot be used are left out, so a position in the list is not a device
        // number; the name identifies the device.
        for (unsigned i = 0; i < count; ++i)
            if (usable(int(i))) c->addItem(q(nameOf(int(i))));
        // A stored device that is missing or unusable falls back to the default. The test for an
        // index above 0 treats a match with the default entry in the same way.
        const int at = stored.empty() ? -1 : c->findText(q(stored));
        c->setCurrentIndex(at > 0 ? at : 0);
    };
    fillDevices(OutputDeviceComboBox, CtWave::OutputDeviceCount(), &CtWave::OutputDeviceName,
                &CtWave::OutputDeviceUsable, read("OutputDevice"));
    fillDevices(InputDeviceComboBox, CtWave::InputDeviceCount(), &CtWave::InputDeviceName,
                &CtWave::InputDeviceUsable, read("InputDevice"));

    // Distinctive ring.
    DRingCheckBox->setChecked(std::atoi(read("DRing").c_str()) != 0);
    // The slider clamps the stored value, so the labels below read it back from the slider and do
    // not show the stored text.
    BlockLengthTrackBar->setValue(std::atoi(read("DRRBLength").c_str()));
    VarianceTrackBar->setValue(std::atoi(read("DRVariance").c_str()));
    BlockLengthLabel->setText(QString::number(BlockLengthTrackBar->value()));
    VarianceLabel->setText(QString::number(VarianceTrackBar->value()));

    // Read only: used for the service's parameters at OK.
    runAsUserName_ = s.ReadValue("RunAsUserName");
}

// Works everything out anew from the current checks, so it can be called from any toggled signal
// in any order. Loading ends with a call to it.
void TSetup::UpdateEnables() {
    LogSetupButton->setEnabled(LogCallsCheckBox->isChecked());
    BackupSetupButton->setEnabled(BackupCheckBox->isChecked());
    LanSetupButton->setEnabled(LanNotifyCheckBox->isChecked());
    YacSetupButton->setEnabled(YacCheckBox->isChecked());
    SayWhatButton->setEnabled(SayCallerCheckBox->isChecked());
    AutoRecMailboxComboBox->setEnabled(AutoRecCheckBox->isChecked());
    // The threshold serves both recording and fax listening, so it stays available while either is
    // checked.
    RingThresholdComboBox->setEnabled(AutoRecCheckBox->isChecked() || AutoFaxCheckBox->isChecked());
}

void TSetup::MaxCallersEditExit() {
    // toInt gives 0 for text that is not a number, which the lower limit then turns into 5.
    // Examples: 3 becomes 5, 150 stays, 9999 becomes 2000.
    const int n = MaxCallersEdit->text().toInt();
    if (n > 2000) MaxCallersEdit->setText("2000");
    if (n < 5) MaxCallersEdit->setText("5");
}

void TSetup::AnswerOnComboBoxChange() {
    // In an empty list the index is -1 and so is the count less one, which would look like the
    // last item; the test on the count rules that out.
    const bool schedule = AnswerOnComboBox->currentIndex() == AnswerOnComboBox->count() - 1 &&
                          AnswerOnComboBox->count() > 0;
    // The page is hidden, not removed, so indexOf still finds it and its controls keep their
    // contents.
    PageControl->setTabVisible(PageControl->indexOf(RingSchedulesTab), schedule);
    UseRingSchedulesButton->setVisible(!schedule);
}

void TSetup::UseRingSchedulesClick() {
    // The index change runs AnswerOnComboBoxChange, which makes the page visible; only then can it
    // be brought to the front.
    AnswerOnComboBox->setCurrentIndex(AnswerOnComboBox->count() - 1);
    PageControl->setCurrentWidget(RingSchedulesTab);
}

void TSetup::HelpButtonClick() {
    QWidget* page = PageControl->currentWidget();
    // Stands for the General page and for those without a topic of their own, which are the two
    // ring pages.
    const char* topic = "General_Setup";
    if (page == DialingTab) topic = "Dialing_Setup";
    if (page == MessagesTab) topic = "Messages_Setup";
    if (page == SpeechTab) topic = "Speech_Setup";
    if (page == FaxTab) topic = "Fax_Setup";
    if (page == SystemTab) topic = "System_Setup";
    if (page == DistinctiveRingTab) topic = "Distinctive_Ring";
    ShowHelp(topic);
}

// With reload the voice list and the sliders are rebuilt from the engine; without it only the
// selected voice is brought in line, so slider positions the user has changed survive.
void TSetup::RefreshSpeechControls(bool reload) {
    TSAPIX* speech = ActiveSpeech();
    for (QWidget* w : std::initializer_list<QWidget*>{VoiceComboBox, ModemVoicesCheckBox,
                                                      PitchTrackBar, SpeedTrackBar, VolumeTrackBar,
                                                      SpeechTestButton, SayCallerCheckBox,
                                                      SayNumberCheckBox})
        w->setEnabled(speech != nullptr);
    if (!speech) {
        if (Settings) {
            // Saying the caller and the dialled number both need speech, so without an engine
            // their record fields are cleared.
            Settings->Record().SayCallerEarly = 0;
            Settings->Record().SpeakOnDial = 0;
        }
        return;
    }
    if (reload || VoiceComboBox->count() == 0) {
        VoiceComboBox->clear();
        VoiceComboBox->addItem("Let Dovrin decide");
        const std::vector<std::string>& voices = speech->Voices();
        // Features are asked for by the voice's position in the engine's list. Once the filter
        // drops voices, list positions no longer match the engine's, so a choice is passed on by
        // name.
        for (std::size_t i = 0; i < voices.size(); ++i)
            if (!ModemVoicesCheckBox->isChecked() ||
                (speech->VoiceFeatures(int(i)) & kModemVoiceFeature) != 0)
                VoiceComboBox->addItem(q(voices[i]));
        const bool four = speech->m_nVersion == 4;
        for (QSlider* bar : {VolumeTrackBar, PitchTrackBar, SpeedTrackBar}) {
            bar->setRange(0, 0);
            bar->setValue(0);
        }
        VolumeTrackBar->setRange(0, 100);
        // Version 4 uses 90 to 200 for pitch, others -10 to 10. The ranges must be set before the
        // values: a pitch of 120 put into -10 to 10 would be clamped to 10.
        PitchTrackBar->setRange(four ? 90 : -10, four ? 200 : 10);
        SpeedTrackBar->setRange(four ? 80 : -10, four ? 300 : 10);
        VolumeTrackBar->setValue(speech->m_nVolume);
        PitchTrackBar->setValue(speech->m_nPitch);
        SpeedTrackBar->setValue(speech->m_nSpeed);
    }
    // An empty name means the engine reports no particular voice, and the list is left as it is.
    const std::string current = speech->CurrentVoice();
    if (!current.empty() && VoiceComboBox->currentText().toStdString() != current)
        selectText(VoiceComboBox, current);
}

void TSetup::UpdateSpeechEnables() {
    const bool on = UseSpeechGroup->isChecked();
    // The driver offer and the version box take turns: the first appears while speech is off, the
    // second while it is on.
    SpeechDriversButton->setVisible(!on);
    VersionComboBox->setVisible(on);
    // Needs both the checked group and a working engine, since either alone cannot speak an
    // announcement.
    const bool speech = on && ActiveSpeech() != nullptr;
    SayCallerCheckBox->setEnabled(speech);
    SayNumberCheckBox->setEnabled(speech);
}

void TSetup::UseSpeechClick(bool checked) {
    if (Loading) return;
    // An engine is loaded only if the dialog does not hold one yet. When loading fails the group
    // is unchecked again, which emits no clicked signal and so does not come back here.
    if (checked && !OwnSpeech && !LoadSpeech(0, IniText(22))) UseSpeechGroup->setChecked(false);
    UpdateSpeechEnables();
}

// Returns true at once if the dialog already has an engine. Otherwise the new one is prepared in a
// local pointer and handed to OwnSpeech after it has loaded, so a failure leaves no half-prepared
// engine behind. The text, if given, is spoken as a sample.
bool TSetup::LoadSpeech(int version, const std::string& text) {
    if (OwnSpeech) return true;
    try {
        auto speech = std::make_unique<TSAPIX>(&platform::host(), this);
        speech->m_Profile = Profile;
        // The first entry of the device list is a caption rather than a device, so it is
        // translated to "Default".
        speech->m_nWaveOutId = CtWave::OutputDeviceId(
            OutputDeviceComboBox->currentIndex() > 0
                ? OutputDeviceComboBox->currentText().toStdString()
                : std::string("Default"));
        const std::string voice =
            VoiceComboBox->currentIndex() > 0 ? VoiceComboBox->currentText().toStdString() : "";
        bool loaded = false;
        // Versions 5 and 4 are loaded by their own calls. Other numbers, such as the 0 passed by
        // UseSpeechClick, take the general path.
        if (version == 5) {
            loaded = speech->LoadSapi5(voice);
        } else if (version == 4) {
            loaded = speech->LoadSapi4(voice);
        } else {
            speech->m_nVersion = 5;
            loaded = speech->LoadVoice(voice);
        }
        if (!loaded) {
            const std::string what = version == 0 ? std::string("Can't load version 4 or 5")
                                                  : "Can't load version " + std::to_string(version);
            // The user is offered the speech help page; the load counts as failed whatever the
            // answer is.
            if (ShowMsgBox(what + "\r" + IniText(3), 0, "Yes", MsgBoxDefault::Cancel, "No") ==
                MsgBoxResult::Ok)
                SpeechDriversClick();
            return false;
        }
        OwnSpeech = std::move(speech);
    } catch (const std::exception& e) {
        OwnSpeech.reset();
        ShowMsgBox(std::string("Exception loading speech\rReason: ") + e.what(), 0, "OK",
                   MsgBoxDefault::Ok, "");
        return false;
    }
    // Comes after the handover because these functions look for the engine through ActiveSpeech().
    RefreshSpeechControls(true);
    UpdateSpeechEnables();
    if (!text.empty()) {
        OwnSpeech->m_nPitch = PitchTrackBar->value();
        OwnSpeech->m_nSpeed = SpeedTrackBar->value();
        OwnSpeech->Speak(text);
    }
    return true;
}

void TSetup::SpeechDriversClick() {
    // The engine here is espeak-ng: its help page says how to install it and more voices.
    ShowHelp("Speech_Setup");
}

std::string TSetup::ProVoicesAddress() {
    // Settings may still be null before the first show; the built-in address is then used, as it
    // is when no address is stored.
    const std::string address = Settings ? Settings->ReadValue("ProVoicesURL") : std::string();
    return address.empty() ? std::string(kProVoicesDefault) : address;
}

void TSetup::ProVoicesClick() {
    CShell shell(true);
    shell.OpenURL(ProVoicesAddress());
}

void TSetup::DateDefaultClick() {
    // Changing the text also runs the textChanged handler, which refreshes the preview in the
    // tooltip.
    DateFormatEdit->setText(kDefaultDateFormat);
}

void TSetup::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if the drag was accepted on entering, so it is accepted here without
    // knowing yet where it will end.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TSetup::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TSetup::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    QString file;
    // Only the first local file is taken; web addresses and further files are ignored.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            file = url.toLocalFile();
            break;
        }
    // childAt gives the innermost child under the mouse, which may be a part inside the field,
    // hence the ancestor test below. Outside every child it gives null.
    QWidget* target = childAt(event->position().toPoint());
    if (file.isEmpty() || !target) return;
    if (target == FViewProgramEdit || FViewProgramEdit->isAncestorOf(target)) {
        FViewProgramEdit->setText(file);
        // A dropped program is of use only with the third viewer choice, so that choice is
        // selected along with it.
        FViewButtons[2]->setChecked(true);
    }
}

void TSetup::speak(const std::string& text) {
    // Without an engine the text is passed over silently, so callers need not check first.
    if (TSAPIX* speech = ActiveSpeech()) speech->Speak(text);
}
