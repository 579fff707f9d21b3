// The setup dialog's tools: the modem buttons, the port, the fax viewer and printer drivers,
// the set-up buttons of the notifications and the message backup, the service, the sound and
// speech tests.

#include "setup/setupform.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/seams.h"
#include "foundation/core/service.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/twindow.h"
#include "notify/yacsetup.h"
#include "platform/paths.h"
#include "setup/backupmessagesform.h"
#include "setup/editors.h"
#include "setup/modeminfoform.h"
#include "telephony/audiopreset.h"
#include "telephony/callerid.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"
#include "telephony/playorsayque.h"
#include "telephony/tsapix.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// An empty result means there is nothing to install: the name must be a regular file beside the
// program and carry execute permission. InstallFaxDriversClick relies on this and does nothing
// when it gets an empty path.
std::string TSetup::FaxDriverInstaller() {
    const std::string path = platform::joinPath(platform::executableFolder(), "kelvane");
    const QFileInfo info(q(path));
    return info.isFile() && info.isExecutable() ? path : std::string();
}

// The number shown belonged to the modem chosen before, so it goes as soon as the choice changes.
// FindCommPort fills the field again.
void TSetup::ModemComboBoxChange() {
    PortEdit->clear();
}

void TSetup::ConfigureModemsClick() {
    if (!Line) Line = std::make_unique<CTAPI>();
    QWidget* parent = this;
    const bool shown = Line->ConfigProvider(parent, ModemComboBox->currentText().toStdString());
    Line->CloseLine();
    if (!shown) ShowMsgBox(Line->m_LastError, 0, "OK", MsgBoxDefault::Ok, "");
}

void TSetup::WillModemWorkClick() {
    TModemInfoForm* form = nullptr;
    if (!SafeCreateForm(form, this)) return;
    form->ModemName = ModemComboBox->currentText().toStdString();
    ExecModal(form);
    delete form;
}

// Works out the selected modem's port with an engine of its own, not the one in Line. The field is
// cleared first, so it stays empty when no modem is chosen, the list is disabled or the modem does
// not open.
void TSetup::FindCommPort() {
    PortEdit->clear();
    const std::string modem = ModemComboBox->currentText().toStdString();
    if (modem.empty() || !ModemComboBox->isEnabled()) return;
    CTAPI engine;
    bool opened = false;
    if (engine.InitLine() >= 0) {
        engine.InitPhone();
        const int device = engine.FindModem(modem);
        // A negative index means no such modem, and the && then keeps it from OpenLine. A result
        // of -1 from OpenLine still counts as opened; only -2 and below take the error path.
        opened = device >= 0 && engine.OpenLine(device) >= -1;
    }
    if (!opened) {
        ShowMsgBox("Error opening modem\rreason: " + engine.m_LastError, 0, "OK",
                   MsgBoxDefault::Ok, "");
        return;
    }
    const int port = engine.CommPort();
    // Zero or less means the engine gave no usable port. Yes, which comes back as Ok, opens the
    // modem's configuration dialog and then puts the cursor in the field so that the number can be
    // typed.
    if (port > 0) {
        PortEdit->setText(QString::number(port));
    } else if (ShowMsgBox(IniText(4), 0, "Yes", MsgBoxDefault::Cancel, "No") == MsgBoxResult::Ok) {
        engine.ConfigDialog(this, modem);
        PortEdit->setFocus();
    }
    engine.ShutdownLine();
}

void TSetup::ResetMessagesClick() {
    if (ShowMsgBox(IniText(7), 0, "OK", MsgBoxDefault::Cancel, "Cancel") != MsgBoxResult::Ok)
        return;
    // In the data folder, never wherever the program happens to run.
    CTFile files;
    for (const char* name : {"MESSAGES.MSG", "response.ini"}) {
        const std::string path = platform::joinPath(platform::programFolder(), name);
        if (QFileInfo::exists(q(path))) files.Delete(path);
    }
}

void TSetup::InstallFaxDriversClick() {
    const std::string installer = FaxDriverInstaller();
    if (installer.empty()) return;
    CShell shell;
    if (!shell.Open(installer)) {
        ShowMsgBox("Start kelvane error\rReason: the fax printer installer did not start", 0, "OK",
                   MsgBoxDefault::Ok, "");
        return;
    }
    // Recorded once the installer has started, not when it has finished; a failed start leaves the
    // setting and the button text as they were.
    Settings->WriteString("SendFaxDrivers", "1");
    InstallFaxDriversButton->setText("Reinstall Drivers");
}

void TSetup::FaxViewerTestClick() {
    // The stored choice counts from 1: the third button gives i = 2 and so 3, the one value for
    // which the program path is stored as well. With no button checked it stays 1.
    int choice = 1;
    for (std::size_t i = 0; i < FViewButtons.size(); ++i)
        if (FViewButtons[i]->isChecked()) choice = int(i) + 1;
    // Stored at once for the viewer to use; Cancel puts the loaded choice back.
    fviewTested_ = true;
    Settings->WriteString("FView", std::to_string(choice));
    if (choice == 3) Settings->WriteString("FViewProgram", FViewProgramEdit->text().toStdString());
    CShell shell;
    shell.ViewFax(Profile, platform::findDataFile("test.tif"));
}

void TSetup::UninstallServiceClick() {
    CService service;
    const std::string name = CServiceSetup().ServiceName;
    // A false answer covers two cases: with an error text the query itself failed and the user is
    // told, without one the click ends silently.
    if (!service.Exists(name)) {
        if (!service.ErrorText().empty())
            ShowMsgBox(service.ErrorText(), 0, "OK", MsgBoxDefault::Ok, "");
        return;
    }
    service.Stop(name);
    if (service.Delete(name))
        ShowMsgBox(name + " uninstalled.", 0, "OK", MsgBoxDefault::Ok, "");
    else
        ShowMsgBox(service.ErrorText(), 0, "OK", MsgBoxDefault::Ok, "");
}

// False means only that the form could not be created. A cancelled dialog returns true as well, so
// the result does not tell whether anything changed.
bool TSetup::EditBackupSettings(int pages) {
    CBackupLogSettings settings;
    const std::string text = Settings->ReadValue("MSGBkupText");
    if (!text.empty()) settings.FromText(text);
    TSetupBackupMessagesForm* form = nullptr;
    if (!SafeCreateForm(form, this)) return false;
    form->Pages = pages;
    form->Profile = Profile;
    form->Settings = settings;
    form->ShowModal();
    // The form changes its settings only on its own OK; they are stored whichever way it ends.
    Settings->WriteString("MSGBkupText", form->Settings.ToText());
    delete form;
    return true;
}

void TSetup::FlashSetupClick() {
    if (const auto& show = setupEditors().ShowFlashSample)
        show("A Caller", "555-111-2222", q(Profile));
}

void TSetup::LanSetupClick() {
    const auto& edit = setupEditors().EditLanTargets;
    if (!edit) return;
    LanTargetsEdit target;
    target.Mode = 1;
    target.TargetFile = q(platform::joinPath(platform::programFolder(), Profile + "-notify.xml"));
    target.CallerName = "A Caller";
    target.CallerNumber = "409-555-1212";
    target.MailboxName = "?";
    target.Outcome = "4";
    // Depends on TargetFile, so it has to be set after it. For a profile named Shop that file is
    // Shop-notify.xml in the program folder.
    target.WorkFile = lanFiles_.WorkFileFor(target.TargetFile);
    if (!edit(this, target)) return;
    Settings->WriteString("RingNetNotifyFile", target.TargetFile.toStdString());
    LanNotifyCheckBox->setChecked(true);
}

void TSetup::YacSetupClick() {
    EditYacSetup("Yac", "", this);
}

void TSetup::PlayTestClick() {
    if (!player_) player_ = std::make_unique<CPlayAudio>();
    player_->m_Profile = Profile;
    // Index 0, like -1 for no selection, stands for the default device; only entries from 1 on are
    // looked up by their own text.
    player_->m_nWaveOutId = CtWave::OutputDeviceId(
        OutputDeviceComboBox->currentIndex() > 0 ? OutputDeviceComboBox->currentText().toStdString()
                                                 : std::string("Default"));
    player_->PlayBeep();
}

void TSetup::SpeechTestClick() {
    TSAPIX* speech = ActiveSpeech();
    if (!speech) return;
    // The button works as a toggle: a click during speech stops it and starts nothing new.
    if (speech->IsSpeaking()) {
        speech->Stop();
        return;
    }
    speech->m_nVolume = VolumeTrackBar->value();
    speech->m_nPitch = PitchTrackBar->value();
    speech->m_nSpeed = SpeedTrackBar->value();
    speech->Speak(IniText(12));
}

void TSetup::editAnnouncement(const std::string& value, const std::string& caption,
                              const std::string& sample) {
    // The entries are bound by reference, so assigning text changes presets_ itself. This happens
    // only when the editor is accepted; after a cancel the sample filled in for an empty POS is
    // dropped too.
    for (auto& [name, text] : presets_) {
        if (name != value) continue;
        CAudioPreset preset(text);
        if (preset.POS.empty()) preset.POS = sample;
        const int device = CtWave::OutputDeviceId(OutputDeviceComboBox->currentIndex() > 0
                                                      ? OutputDeviceComboBox->currentText().toStdString()
                                                      : std::string("Default"));
        if (EditPlayOrSayPreset(preset, nullptr, caption, this, device, ActiveSpeech()))
            text = preset.Format();
    }
}
