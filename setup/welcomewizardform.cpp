/*
 * Drives a six-page first-run wizard that finds a modem, tests sound and speech, takes the area
 * code and can copy files from an earlier installation. RunWelcomeWizard sets Settings and
 * Profile, then shows the form; the first show fills the pages through FormShow. The modem search
 * and the file copy do one piece of work per timer tick, so the window can repaint in between, and
 * their callbacks check a flag in case the form is gone. The choices of modem, sound device and
 * dialing stay in the widgets until SaveSettings writes them, from Done or after the question
 * asked on closing.
 */
#include "setup/welcomewizardform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "platform/audio.h"
#include "platform/paths.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"
#include "telephony/tsapix.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

constexpr const char* kDefaultDevice = "Default (recommended)";
constexpr const char* kSpeechPage = "https://www.pellix.example/speech";

bool yes(const std::string& text) {
    return ShowMsgBox(text, 0, "Yes", MsgBoxDefault::Ok, "No") == MsgBoxResult::Ok;
}

void box(const std::string& text) {
    ShowMsgBox(text, 0, "OK", MsgBoxDefault::Ok, "");
}

std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// One row of the copy. The folder is joined by plain concatenation, so one that is not empty must
// end in a slash; word is what the progress line calls the files.
struct CopyStep {
    const char* folder; // below the old folder ("" the folder itself)
    const char* pattern;
    const char* word;
};
constexpr CopyStep kCopySteps[] = {
    {"Messages/", "*.*", "messages"}, {"Greetings/", "*.*", "greetings"},
    {"Sent Faxes/", "*.*", "fax"},    {"", "*.log", "call history"},
    {"", "*.sd", "speed dial"},       {"", "*.pb", "phonebook"},
    {"", "*.cmb", "mailbox"},
};

// Makes a page with its own vertical layout and points body at it. An empty heading leaves out the
// whole row, the number too, and leaves headingLabel untouched.
QWidget* page(const char* name, const QString& number, const QString& heading, QVBoxLayout*& body,
              QLabel** headingLabel = nullptr) {
    auto* w = named(new QWidget, name);
    body = new QVBoxLayout(w);
    if (!heading.isEmpty()) {
        auto* row = new QHBoxLayout;
        if (!number.isEmpty()) row->addWidget(new QLabel(number));
        auto* label = new QLabel(heading);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        row->addWidget(label, 1);
        body->addLayout(row);
        if (headingLabel) *headingLabel = label;
    }
    return w;
}

} // namespace

// Copies the regular, non-hidden files that match, without going into sub-folders. Both folders
// must end in a slash, because names are appended directly. Files already present at the
// destination add to neither count, and a source folder that cannot be opened gives 0 and 0 rather
// than a failure. Example: with a.wav, b.wav and c.wav in the source and b.wav already there, two
// successful copies give Copied 2 and Failed 0.
CopyCount CopyNewFiles(const std::string& folder, const std::string& pattern,
                       const std::string& destination) {
    CopyCount count;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return count;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && CTFile::PatternMatches(pattern, e->d_name))
            names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    bool made = false;
    for (const std::string& name : names) {
        struct stat st {};
        if (::lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        struct stat there {};
        if (::lstat((destination + name).c_str(), &there) == 0) continue; // kept as it is
        // The destination is made when the first file needs it, so a step with nothing to copy
        // leaves no empty folder behind. If making it fails, this file counts as failed and the
        // next one tries again.
        if (!made) made = platform::makeFolders(destination);
        CTFile file;
        if (made && file.Copy(folder + name, destination + name))
            ++count.Copied;
        else
            ++count.Failed;
    }
    return count;
}

TWelcomeWizardForm::TWelcomeWizardForm(QWidget* parent) : QDialog(parent) {
    setObjectName("WelcomeWizardForm");
    setWindowTitle("Setup Wizard");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setMinimumSize(640, 480);
    auto* layout = new QVBoxLayout(this);
    Pages = named(new QStackedWidget(this), "Pages");
    layout->addWidget(Pages, 1);
    // Each page() call points body at the new page's layout, so a page's widgets must be added
    // before the next call.
    QVBoxLayout* body = nullptr;

    Pages->addWidget(page("Panel0", "", "Thank you for trying Dovrin Pro", body, &HeadingLabel));
    body->addWidget(new QLabel("This wizard helps you set up the few things Dovrin needs to "
                               "answer your calls."));
    BeforeLabel = named(new QLabel("Before we begin"), "BeforeLabel");
    OlderInstallLabel = named(new QLabel, "OlderInstallLabel");
    OlderInstallLabel->setWordWrap(true);
    CopyButton = named(new QPushButton("Copy my old files"), "CopyButton");
    CopyMemo = named(new QPlainTextEdit, "CopyMemo");
    CopyMemo->setReadOnly(true);
    for (QWidget* w : {static_cast<QWidget*>(BeforeLabel), static_cast<QWidget*>(OlderInstallLabel),
                       static_cast<QWidget*>(CopyButton), static_cast<QWidget*>(CopyMemo)}) {
        w->hide();
        body->addWidget(w);
    }
    body->addStretch(1);

    Pages->addWidget(page("Panel1", "1", "Find a modem that will work.", body));
    FindModemsButton = named(new QPushButton("Find modems"), "FindModemsButton");
    CompatibleButton =
        named(new QRadioButton("Only show compatible voice modems"), "CompatibleButton");
    CompatibleButton->setChecked(true);
    ShowAllButton = named(new QRadioButton("Show all communication devices I know what to choose."),
                          "ShowAllButton");
    StatusLabel = named(new QLabel, "StatusLabel");
    StatusLabel->setWordWrap(true);
    ModemList = named(new QComboBox, "ModemList");
    for (QWidget* w :
         {static_cast<QWidget*>(FindModemsButton), static_cast<QWidget*>(CompatibleButton),
          static_cast<QWidget*>(ShowAllButton), static_cast<QWidget*>(StatusLabel),
          static_cast<QWidget*>(ModemList)})
        body->addWidget(w);
    body->addStretch(1);

    Pages->addWidget(page("Panel2", "2", "Test for sound", body));
    TestSoundButton = named(new QPushButton("Test Sound"), "TestSoundButton");
    DeviceList = named(new QComboBox, "DeviceList");
    body->addWidget(TestSoundButton);
    body->addWidget(new QLabel("Sound device (sound card) to use when playing sound/speech."));
    body->addWidget(DeviceList);
    body->addStretch(1);

    Pages->addWidget(page("Panel3", "3", "Activate speech.", body));
    TestSpeechButton = named(new QPushButton("Test Speech"), "TestSpeechButton");
    SpeechEdit = named(new QLineEdit("Welcome to Dovrin speech."), "SpeechEdit");
    SpeechEdit->hide();
    SpeechMemo = named(new QPlainTextEdit, "SpeechMemo");
    SpeechMemo->setReadOnly(true);
    DownloadButton =
        named(new QPushButton("Get the speech files from our Web site now"), "DownloadButton");
    DownloadButton->hide();
    for (QWidget* w : {static_cast<QWidget*>(TestSpeechButton), static_cast<QWidget*>(SpeechEdit),
                       static_cast<QWidget*>(SpeechMemo), static_cast<QWidget*>(DownloadButton)})
        body->addWidget(w);

    Pages->addWidget(page("Panel4", "5", "Your area code(s) and dialing properties", body));
    AreaCodeEdit = named(new QLineEdit, "AreaCodeEdit");
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("My local area code:"));
    row->addWidget(AreaCodeEdit, 1);
    body->addLayout(row);
    TenDigitBox = named(new QCheckBox("My area requires 10 digit dialing so I must always dial the "
                                      "area code even for local numbers."),
                        "TenDigitBox");
    body->addWidget(TenDigitBox);
    body->addStretch(1);

    Pages->addWidget(page("Panel5", "", "", body));
    auto* last = new QLabel("Your finished click the Done button below to start using Dovrin. "
                            "Click the Option button on Dovrin's main window for more options. "
                            "Right click on the mailbox tree for all mailbox options.");
    last->setWordWrap(true);
    body->addWidget(last);
    body->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BackButton = named(new QPushButton("Back"), "BackButton");
    NextButton = named(new QPushButton("Next"), "NextButton");
    DoneButton = named(new QPushButton("Done"), "DoneButton");
    buttons->addWidget(BackButton);
    buttons->addWidget(NextButton);
    buttons->addWidget(DoneButton);
    layout->addLayout(buttons);

    connect(BackButton, &QPushButton::clicked, this, [this] { ShowPage(Page - 1); });
    connect(NextButton, &QPushButton::clicked, this, [this] { ShowPage(Page + 1); });
    connect(DoneButton, &QPushButton::clicked, this, [this] { DoneClick(); });
    connect(ModemList, &QComboBox::currentTextChanged, this, [this] { updateNext(); });
    connect(FindModemsButton, &QPushButton::clicked, this,
            [this] { FindModems(ShowAllButton->isChecked()); });
    connect(TestSoundButton, &QPushButton::clicked, this, [this] { TestSoundClick(); });
    connect(TestSpeechButton, &QPushButton::clicked, this, [this] { TestSpeechClick(); });
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyOldFiles(); });
    connect(DownloadButton, &QPushButton::clicked, this, [] {
        CShell shell(true);
        if (!shell.OpenURL(kSpeechPage)) box("Can't run web browser\rReason: " + shell.ErrorText());
    });
}

// The flag goes down first: a timer callback holds its own copy of alive_ and tests it before
// touching the form. A search that is still running has its line closed here, since endSearch will
// no longer run.
TWelcomeWizardForm::~TWelcomeWizardForm() {
    *alive_ = false;
    if (finder_) finder_->CloseLine();
}

void TWelcomeWizardForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events also come when the window is hidden and shown again; FormShow must run once, as
    // it rebuilds the device list and goes back to the first page.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TWelcomeWizardForm::FormShow() {
    resize(std::max(width(), 640), std::max(height(), 480));
    FileNames.SetProfile(Profile);
    Devices = CWaveDevice(Profile);
    DeviceList->clear();
    DeviceList->addItem(kDefaultDevice);
    for (unsigned i = 0; i < CtWave::OutputDeviceCount(); ++i)
        if (CtWave::OutputDeviceUsable(int(i)))
            DeviceList->addItem(QString::fromStdString(CtWave::OutputDeviceName(int(i))));
    if (Settings) {
        const int at =
            DeviceList->findText(QString::fromStdString(Settings->ReadValue("OutputDevice")));
        // findText gives -1 for a saved device that is gone, and that falls back to row 0, the
        // default device.
        DeviceList->setCurrentIndex(at > 0 ? at : 0);
        // The record's modem starts the list, so Done without a search keeps it when the
        // device is there.
        const std::string modem = RecordText(Settings->Record().ModemName);
        if (!CTString::Trim(modem).empty()) {
            CTAPI probe(Provider);
            if (probe.InitLine() >= 0) {
                const std::vector<std::string>& names = probe.ModemNames();
                if (std::find(names.begin(), names.end(), modem) != names.end())
                    ModemList->addItem(QString::fromStdString(modem));
                probe.ShutdownLine();
            }
        }
        AreaCodeEdit->setText(QString::fromStdString(Settings->ReadValue("ACodes")));
        TenDigitBox->setChecked(Settings->ReadInt("10Digit", "0") != 0);
    }
    if (!CTString::EqualsNoCase(Profile, "Default") && !Profile.empty())
        HeadingLabel->setText(QString::fromStdString("Setup " + Profile));
    ShowPage(0);
    if (FindOlderInstall()) {
        OlderInstallLabel->setText(QString::fromStdString(
            "Dovrin has detected another Dovrin installation in \"" + OldFolder +
            "\". Do you want to copy your old greetings, messages, phonebook and call history "
            "from there?"));
        OlderInstallLabel->show();
        BeforeLabel->show();
        CopyButton->show();
    }
}

// Clamping lets callers pass Page - 1 or Page + 1 without checking the ends: 6 becomes 5 and -1
// becomes 0.
void TWelcomeWizardForm::ShowPage(int n) {
    n = std::clamp(n, 0, 5);
    Page = n;
    Pages->setCurrentIndex(n);
    BackButton->setEnabled(n > 0);
    updateNext();
}

void TWelcomeWizardForm::updateNext() {
    // The modem page goes on once a modem is chosen, found now or kept from the settings.
    const bool modemChosen = ModemList->isEnabled() && !ModemList->currentText().isEmpty();
    // Next is off on the last page, and on page 1 until a modem is chosen or a search has ended,
    // with or without a result.
    NextButton->setEnabled(Page < 5 && (Page != 1 || modemChosen || searched_));
}

// Tells by a word in the name, in any letter case, that a device is not to be tested: "Printer on
// lpt1" is skipped because it contains LPT.
bool TWelcomeWizardForm::SkippedDevice(const std::string& name) {
    const QString n = QString::fromStdString(name);
    for (const char* word : {"H323", "LPT", "miniport"})
        if (n.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    return false;
}

// Starts a search and returns before it ends, unless showAll is set or there is nothing to search;
// testNextDevice does the rest. A set finder_ doubles as the sign that a search runs, so each way
// out must reset it.
void TWelcomeWizardForm::FindModems(bool showAll) {
    if (finder_) return; // a search runs
    ModemList->clear();
    ModemList->hide();
    ModemList->setEnabled(true);
    found_.clear();
    showAll_ = showAll;
    finder_ = std::make_unique<CTAPI>(Provider);
    if (finder_->InitLine() < 0) {
        const std::string reason = finder_->m_LastError;
        finder_.reset();
        box("Can't Intialize line. Reason: " + reason);
        // As after any search: the wizard may be finished without a modem.
        searched_ = true;
        updateNext();
        return;
    }
    deviceNames_ = finder_->ModemNames();
    if (deviceNames_.empty()) {
        finder_->ShutdownLine();
        finder_.reset();
        box("No modem is installed on this computer. Install the modem and its driver, then "
            "search again.");
        ModemList->addItem("No modems installed");
        ModemList->show();
        // Disabling keeps this entry from being taken for a modem: updateNext and SaveSettings
        // both read a disabled list as no choice.
        ModemList->setEnabled(false);
        searched_ = true;
        updateNext();
        return;
    }
    finder_->InitPhone();
    nextDevice_ = 0;
    testNextDevice();
}

// Tests one device per call and comes back through a timer; at the end of the list it calls
// endSearch. With showAll_ the loop takes every name untested and ends in the same call. Example:
// for "A", "LPT1", "B", the first call tests A, the second passes over LPT1 and tests B, and the
// third ends the search.
void TWelcomeWizardForm::testNextDevice() {
    while (finder_ && nextDevice_ < deviceNames_.size()) {
        const std::string name = deviceNames_[nextDevice_++];
        if (showAll_) {
            found_.push_back(name);
            continue;
        }
        if (SkippedDevice(name)) continue;
        StatusLabel->setText(QString::fromStdString("Testing... " + name));
        bool passed = false;
        try {
            const int device = finder_->FindModem(name);
            if (device >= 0 && finder_->OpenLine(device) >= -1) {
                std::string readName;
                // All three checks must pass. The name read into readName is not used, just
                // whether it could be read.
                passed = finder_->IsVoiceModem(device) && finder_->GetDeviceID("wave/in") >= 0 &&
                         finder_->LineName(device, readName, 128) >= 0;
            }
            finder_->CloseLine();
        } catch (...) {
            // An exception costs this one device; the search goes on with the next.
            passed = false;
        }
        if (passed) found_.push_back(name);
        StatusLabel->setText(
            QString::fromStdString((passed ? "Passed!!!. " : "Failed.... ") + name));
        // Returning to the event loop lets the status text be painted and the window answer. The
        // callback's own copy of alive_ tells whether the form may still be used.
        platform::Timer::singleShot(kDeviceWaitMs, [this, alive = alive_] {
            if (*alive) testNextDevice();
        });
        return;
    }
    endSearch();
}

// Releases the line before the results are shown; resetting finder_ also allows the next search.
// The list was emptied when the search began, so it holds this search's finds alone, and it stays
// hidden when there are none.
void TWelcomeWizardForm::endSearch() {
    if (!finder_) return;
    finder_->CloseLine();
    finder_->ShutdownLine();
    finder_.reset();
    for (const std::string& name : found_)
        ModemList->addItem(QString::fromStdString(name));
    if (found_.size() == 1) {
        StatusLabel->setText("1 modem was found. This is the one we will use.");
    } else if (found_.size() > 1) {
        StatusLabel->setText(QString::fromStdString(fmt::format(
            "{} modems were found. Pick the one you would like to use.", found_.size())));
    } else {
        StatusLabel->setText("No modems found. If you know you have a voice modem it's important "
                             "you have the correct drivers installed. You may continue and deal "
                             "with this later.");
    }
    if (!found_.empty()) {
        ModemList->setCurrentIndex(0);
        ModemList->show();
    }
    searched_ = true;
    updateNext();
}

void TWelcomeWizardForm::TestSoundClick() {
    CPlayAudio player;
    player.m_Profile = Profile;
    player.m_nWaveOutId = CtWave::OutputDeviceId(DeviceList->currentText().toStdString());
    if (!player.PlayBeep()) {
        box("Failed to play beep pick another device and try again.");
        return;
    }
    if (yes("Did you hear a beep?"))
        ShowPage(Page + 1);
    else
        box("Check your speaker's volume or pick another device and try again.");
}

// The first successful click loads the engine, and later ones just speak the text in the box
// again. SaveSettings takes "UseSpeech" from whether Speech is set, so a failed load must reset
// it; that also makes the next click try the load again.
void TWelcomeWizardForm::TestSpeechClick() {
    if (!Speech) {
        SpeechMemo->clear();
        DownloadButton->hide();
        try {
            Speech = std::make_unique<TSAPIX>(&platform::host(), this);
            Speech->LoadSettings(Profile);
            Speech->m_nWaveOutId = Devices.OutputDeviceId();
            Speech->m_nVersion = 5; // the one engine here
            if (!Speech->LoadVoice("decide")) {
                Speech.reset();
                SpeechMemo->setPlainText(
                    "Speech could not be loaded. This is not uncommon: the speech files may not "
                    "be installed. You can download them from our web site, or fetch them now with "
                    "the button below.");
                DownloadButton->show();
                return;
            }
            Speech->SaveSettings();
            SpeechMemo->setPlainText("Version 5 speech loaded. Later you can change the voice, "
                                     "pitch, volume etc. via the Speech tab in Dovrin's setup.");
            SpeechEdit->show();
            TestSpeechButton->setText("Play Again");
        } catch (...) {
            Speech.reset();
            SpeechMemo->setPlainText("An unknown error stopped the speech engine. Download and "
                                     "reinstall the speech setup from our web site, or with the "
                                     "button below.");
            DownloadButton->show();
            return;
        }
    }
    Speech->Speak(SpeechEdit->text().toStdString());
}

// The mark is written before the search, so while it is kept a later run makes no offer, whatever
// came of this one. The folder comes from the "EXE" value of the Default profile in each registry
// root, and a find that is this program's own folder does not count.
bool TWelcomeWizardForm::FindOlderInstall() {
    CRegistry base;
    if (base.ReadInt("2xImport", "0") != 0) return false;
    base.WriteString("2xImport", "1");
    auto exeOf = [](HKEY root) -> std::string {
        if (!CRegistry::KeyExists(std::string(CRegistry::kSettingsKey) + "Default", root))
            return {};
        CRegistry reg(root);
        reg.SetSubKey("Default");
        return reg.ReadString("EXE");
    };
    const std::string machine = exeOf(HKEY_LOCAL_MACHINE);
    const std::string user = exeOf(HKEY_CURRENT_USER);
    if (machine.empty() && user.empty()) return false;
    const std::string own = CTFile().AppFolder();
    const std::string m = machine.empty() ? std::string() : withSlash(CTFile::FolderOf(machine));
    const std::string u = user.empty() ? std::string() : withSlash(CTFile::FolderOf(user));
    std::string chosen;
    if (!m.empty() && !u.empty() && !CTString::EqualsNoCase(m, u)) {
        // With two different folders, the computer's one wins if it is not our own and has the
        // strictly newer file time; on a tie the user's is taken.
        chosen = (!CTString::EqualsNoCase(m, own) &&
                  CTFile::LatestFileTime(m).value > CTFile::LatestFileTime(u).value)
                     ? m
                     : u;
    } else {
        chosen = m.empty() ? u : m;
    }
    OldFolder = chosen;
    return !CTString::EqualsNoCase(OldFolder, own);
}

// Starts the copy and returns after its first step; the timer does the rest. Nothing happens while
// a copy runs, or when the old folder is the program's own and the files would be copied onto
// themselves.
void TWelcomeWizardForm::CopyOldFiles() {
    if (Copying() || CTString::EqualsNoCase(withSlash(OldFolder), CTFile().AppFolder())) return;
    CopyMemo->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CopyMemo->appendPlainText(QString::fromStdString("Copying files from " + OldFolder));
    copyStep_ = 0;
    copiedTotal_ = 0;
    copyFailed_ = false;
    copyNextStep();
}

// Runs one row of kCopySteps per call, then waits kCopyLineWaitMs. The index is moved on before
// the copy: the first call takes row 0 and leaves 1, the seventh takes row 6, and the eighth finds
// 7 and closes the copy.
void TWelcomeWizardForm::copyNextStep() {
    if (copyStep_ >= int(std::size(kCopySteps))) {
        if (copyFailed_) {
            CopyMemo->appendPlainText("Error copying files");
        } else {
            CopyMemo->appendPlainText("Done with copy");
            QApplication::beep();
        }
        QApplication::restoreOverrideCursor();
        copyStep_ = -1;
        return;
    }
    const CopyStep& step = kCopySteps[copyStep_++];
    const std::string app = CTFile().AppFolder();
    const CopyCount c =
        CopyNewFiles(withSlash(OldFolder) + step.folder, step.pattern, app + step.folder);
    std::string line =
        fmt::format("Copied {} {}{}", c.Copied, step.word, c.Copied == 1 ? " file" : " files");
    if (c.Failed > 0) line += fmt::format(", {} could not be copied", c.Failed);
    CopyMemo->appendPlainText(QString::fromStdString(line));
    copiedTotal_ += c.Copied;
    // Stays set for the rest of the copy, so one failed file in an early step still changes the
    // closing line.
    if (c.Failed > 0) copyFailed_ = true;
    platform::Timer::singleShot(kCopyLineWaitMs, [this, alive = alive_] {
        if (*alive) copyNextStep();
    });
}

// Writes the state of the widgets; without Settings nothing happens. It must run before Speech is
// released, because "UseSpeech" comes from whether that is set. The "Wizard" mark it ends with is
// what stops askToSave from asking.
void TWelcomeWizardForm::SaveSettings() {
    if (!Settings) return;
    SETUP_RECORD& record = Settings->Record();
    const std::string modem = ModemList->isEnabled() ? ModemList->currentText().toStdString() : "";
    SetRecordText(record.ModemName, modem);
    // Connecting at start follows the modem: without one the flag is cleared, so it does not
    // remain from an earlier setup.
    if (!modem.empty())
        record.Flags4 |= SETUP_RECORD::kConnectAtStart;
    else
        record.Flags4 &= std::uint8_t(~SETUP_RECORD::kConnectAtStart);
    Settings->WriteString("OutputDevice", DeviceList->currentText().toStdString());
    // "InputDevice" stays: a playing device is never a recording one here.
    Settings->WriteString("UseSpeech", Speech ? "1" : "0");
    Settings->WriteString("ACodes", AreaCodeEdit->text().toStdString());
    Settings->WriteString("10Digit", TenDigitBox->isChecked() ? "1" : "0");
    Settings->WriteString("Wizard", "1");
}

// Saving comes first: it sets the "Wizard" mark, so finishClose finds nothing to ask.
void TWelcomeWizardForm::DoneClick() {
    SaveSettings();
    finishClose();
    accept();
}

bool TWelcomeWizardForm::askToSave() {
    if (!Settings || Settings->ReadInt("Wizard", "0") != 0) return false;
    return yes("Save changes?");
}

// Common end of Done, the close button and Escape. The closing_ flag is set before the question,
// since one close may reach here more than once. Speech goes last because SaveSettings still looks
// at it.
void TWelcomeWizardForm::finishClose() {
    if (closing_) return;
    closing_ = true;
    if (askToSave()) SaveSettings();
    Speech.reset();
}

// QDialog's own handler calls reject() for a visible dialog, so finishClose is entered twice on
// this path; closing_ makes the second call do nothing.
void TWelcomeWizardForm::closeEvent(QCloseEvent* event) {
    finishClose();
    QDialog::closeEvent(event);
}

void TWelcomeWizardForm::reject() {
    finishClose(); // the close button and Escape ask the same question
    QDialog::reject();
}

// True means that the wizard was shown and has closed, not that anything was saved; false means
// that it was skipped.
bool RunWelcomeWizard(CRegSetup& settings, const std::string& profile, bool startedByService,
                      QWidget* parent) {
    if (startedByService || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        WriteDebugLine("MAIN: the first-run wizard is skipped: nobody can answer it here");
        return false;
    }
    auto* form = new TWelcomeWizardForm(parent);
    // Both are set before the form is shown, because the first show event reads them. Settings is
    // a borrowed pointer: the form works on the caller's object directly.
    form->Settings = &settings;
    form->Profile = profile;
    ExecModal(form);
    delete form;
    return true;
}
