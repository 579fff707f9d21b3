// The setup dialog's OK: every value is built first, then the record and all named values are
// stored in one transaction. Only a stored OK closes the dialog with OK.

#include "setup/setupform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/service.h"
#include "foundation/core/shell.h"
#include "foundation/gui/msgbox.h"
#include "setup/initstring.h"
#include "telephony/tsapix.h"
#include "widgets/picktimesframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

namespace {

std::string flag(bool on) {
    return on ? "1" : "0";
}

void setBit(std::uint8_t& field, std::uint8_t bit, bool on) {
    field = static_cast<std::uint8_t>(on ? field | bit : field & ~bit);
}

} // namespace

std::vector<std::pair<std::string, std::string>> TSetup::collectValues() {
    std::vector<std::pair<std::string, std::string>> v;
    auto put = [&v](const std::string& name, const std::string& value) {
        for (auto& [n, old] : v)
            if (n == name) {
                old = value;
                return;
            }
        v.emplace_back(name, value);
    };

    // The record.
    MaxCallersEditExit();
    SETUP_RECORD& r = Settings->Record();
    SetRecordText(r.ModemName,
                  ModemComboBox->isEnabled() ? ModemComboBox->currentText().toStdString() : "");
    setBit(r.Flags4, SETUP_RECORD::kConnectAtStart, ConnectAtStartupCheckBox->isChecked());
    setBit(r.Flags4, SETUP_RECORD::kShowCallerFlash, FlashGroup->isChecked());
    setBit(r.Flags5, SETUP_RECORD::kMinimizeToTray, MinimizeToTrayCheckBox->isChecked());
    setBit(r.Flags5, SETUP_RECORD::kShowHints, ShowHintsCheckBox->isChecked());
    r.FlashSeconds = FlashSecondsComboBox->currentText().toInt();
    r.CallListMax = std::clamp(MaxCallersEdit->text().toInt(), 5, 2000);
    r.FirstMinutes = FirstMinutesEdit->text().toInt();
    bool ok = false;
    if (const double d = FirstCostEdit->text().toDouble(&ok); ok) r.FirstRate = d;
    if (const double d = AdditionalCostEdit->text().toDouble(&ok); ok) r.LaterRate = d;
    const bool speech = ActiveSpeech() != nullptr;
    r.SayCallerEarly = speech && SayCallerCheckBox->isChecked() ? 1 : 0;
    r.SpeakOnDial = speech && SayNumberCheckBox->isChecked() ? 1 : 0;
    r.SetupPage = PageControl->currentIndex();
    std::memset(r.UnreadText112, 0, sizeof r.UnreadText112);

    // The bound check boxes and fields.
    for (const Bound& b : bound_) {
        if (auto* c = qobject_cast<QCheckBox*>(b.widget)) put(b.value, flag(c->isChecked()));
        if (auto* e = qobject_cast<QLineEdit*>(b.widget)) put(b.value, e->text().toStdString());
    }
    put("AutoStart", flag(AutoStartCheckBox->isChecked()));
    if (RunAsServiceCheckBox->isEnabled())
        put("RunAsService", flag(RunAsServiceCheckBox->isChecked()));
    if (RunWebServerCheckBox->isEnabled())
        put("RunWebServer", flag(RunWebServerCheckBox->isChecked()));
    put("StartRing", StartRingComboBox->currentText().toStdString());
    for (const auto& [name, text] : presets_)
        put(name, text);
    if (!SayCallerCheckBox->isChecked()) put("AP_SayOnCall", "");

    // Ring to answer on: a basic choice is a schedule of one all-the-time entry.
    const int basic = AnswerOnComboBox->currentIndex();
    if (basic != AnswerOnComboBox->count() - 1) PickTimesFrame->MakeSingleSchedule(basic);
    put("BasicAOR", std::to_string(basic));
    const std::string schedule = PickTimesFrame->GetText();
    if (PickTimesFrame->Items && PickTimesFrame->Items->IsModified()) put("AOR", schedule);

    // Messages.
    put("Sensitivity3", std::to_string(SensitivityTrackBar->value()));
    put("Silence", SilenceComboBox->currentText().toStdString());
    const int threshold = RingThresholdComboBox->currentText().toInt();
    put("AutoTime", threshold < 3 || threshold > 10 ? "5" : std::to_string(threshold));
    auto guidOf = [this](QComboBox* c) {
        const int i = c->currentIndex();
        return i > 0 && i < int(mailboxGuids_.size()) ? mailboxGuids_[std::size_t(i)]
                                                      : std::string();
    };
    put("AutoRecGUID", guidOf(AutoRecMailboxComboBox));
    put("CopyFaxGUID", guidOf(CopyFaxComboBox));

    // Speech.
    put("UseSpeech", flag(UseSpeechGroup->isChecked()));

    // Fax.
    for (std::size_t i = 0; i < FViewButtons.size(); ++i)
        if (FViewButtons[i]->isChecked()) {
            put("FView", std::to_string(i + 1));
            if (i == 2) put("FViewProgram", FViewProgramEdit->text().toStdString());
        }
    put("COMMPORT", CTString::DigitsOnly(PortEdit->text().toStdString()));
    put("FaxClass", std::to_string(std::max(0, FaxClassComboBox->currentIndex())));
    for (const auto& [frame, values] :
         {std::pair{RXInitFrame, kReceiveInit}, {TXInitFrame, kSendInit}, {RSInitFrame, kResetInit}}) {
        const CInitStringItem item(frame->GetText());
        put(values.ItemValue, item.ToText());
        put(values.StringValue, item.String);
    }

    // Sound devices: the name, "" for the default.
    auto device = [](QComboBox* c) {
        return c->currentIndex() > 0 ? c->currentText().toStdString() : std::string();
    };
    put("OutputDevice", device(OutputDeviceComboBox));
    put("InputDevice", device(InputDeviceComboBox));

    // Distinctive ring: no patterns, no distinctive ring.
    if (PatternListView->topLevelItemCount() == 0) DRingCheckBox->setChecked(false);
    put("DRing", flag(DRingCheckBox->isChecked()));
    put("DRRBLength", std::to_string(BlockLengthTrackBar->value()));
    put("DRVariance", std::to_string(VarianceTrackBar->value()));

    // The service's parameters: the profile and the logon name. The run files need no password,
    // so none is kept.
    if (RunAsServiceCheckBox->isEnabled() && RunAsServiceCheckBox->isChecked()) {
        CServiceParams params;
        params.UserName = Profile;
        params.LogonName = runAsUserName_;
        put("Service", params.ToText());
    }
    return v;
}

std::vector<RingPattern> TSetup::patternsBottomUp() const {
    // The list shows the file last first; written bottom to top, an unchanged list keeps the
    // file as it was and a new pattern (added at the top) goes last.
    std::vector<RingPattern> out;
    for (int i = PatternListView->topLevelItemCount() - 1; i >= 0; --i)
        if (const RingPattern* p = PatternOf(PatternListView->topLevelItem(i))) out.push_back(*p);
    return out;
}

void TSetup::OkButtonClick() {
    if (!Settings) return;
    SaveError.clear();
    // Web server without the automation server: ask to allow it.
    if (RunWebServerCheckBox->isChecked() && !AXServerCheckBox->isChecked()) {
        if (ShowMsgBox(IniText(13), 0, "OK", MsgBoxDefault::Ok, "Cancel") == MsgBoxResult::Ok) {
            AXServerCheckBox->setChecked(true);
            AXGetCheckBox->setChecked(true);
        } else {
            RunWebServerCheckBox->setChecked(false);
        }
    }
    RefreshPatternList();
    const SETUP_RECORD before = Settings->Record();
    const auto values = collectValues();
    if (!Settings->WriteValues(values, true)) {
        // Nothing was stored: the held record goes back to what is stored, the dialog stays.
        Settings->Record() = before;
        SaveError = "The settings could not be stored; nothing was changed.";
        ShowMsgBox("Setup error\rReason: " + SaveError, 0, "OK", MsgBoxDefault::Ok, "");
        return;
    }
    // After the store: the speech settings, the autostart entry, the pattern file.
    if (TSAPIX* speech = ActiveSpeech()) {
        speech->m_nVolume = VolumeTrackBar->value();
        speech->m_nPitch = PitchTrackBar->value();
        speech->m_nSpeed = SpeedTrackBar->value();
        speech->SaveSettings();
    }
    Settings->SetAutoStart(AutoStartCheckBox->isChecked());
    std::string error;
    if (!WriteRingPatterns(RingPatternsPath(), patternsBottomUp(), &error))
        ShowMsgBox("Write RingPatterns.dat error\rReason: " + error, 0, "OK", MsgBoxDefault::Ok,
                   "");
    QString unsaved;
    if (!lanFiles_.Commit(&unsaved))
        ShowMsgBox("The LAN targets could not be saved to \"" + unsaved.toStdString() + "\".", 0,
                   "OK", MsgBoxDefault::Ok, "");
    Training = false;
    closeLine();
    accept();
}
