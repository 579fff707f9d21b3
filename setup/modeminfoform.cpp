/*
 * Examines one modem and says in plain sentences what it can do. The constructor lays out the
 * labels and starts a one-second timer; its tick runs ProbeModem, which sets the three answers,
 * and then fills the labels from them and from Summary. ModemName is read by the tick and not by
 * the constructor, so the caller has to set it before that second is over.
 */
#include "setup/modeminfoform.h"

#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "telephony/ctapi.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The form must already be installed on a widget, because both labels take form->parentWidget() as
// their parent. The value label is returned so that the tick can replace its "wait".
QLabel* row(QFormLayout* form, const char* name, const QString& caption, const QString& hint) {
    QLabel* value = formkit::valueLabel(name, form->parentWidget(), "wait");
    auto* label = new QLabel(caption, form->parentWidget());
    label->setToolTip(hint);
    value->setToolTip(hint);
    form->addRow(label, value);
    return value;
}

} // namespace

TModemInfoForm::TModemInfoForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TModemInfoForm");
    setWindowTitle("About Modem");
    setWindowFlag(Qt::Tool);
    auto* top = new QVBoxLayout(this);
    AboutGroup = new QGroupBox("About this modem", this);
    AboutGroup->setObjectName("AboutGroup");
    auto* form = new QFormLayout(AboutGroup);
    ModemLabel = row(form, "ModemLabel", "Modem:", "The modem being examined.");
    VoiceLabel = row(form, "VoiceLabel", "Is voice modem:",
                     "A voice modem is required to answer calls and take messages.");
    SpeakerPhoneLabel = row(form, "SpeakerPhoneLabel", "Can be a speaker phone:",
                            "Yes: you can talk through the computer's speaker and microphone.");
    PlayRecordLabel = row(form, "PlayRecordLabel", "Can play and record messages:",
                          "Yes: Dovrin can play greetings and record messages on the line.");
    top->addWidget(AboutGroup);
    auto* summary = new QGroupBox("Summary", this);
    summary->setObjectName("SummaryGroup");
    auto* sl = new QVBoxLayout(summary);
    SummaryLabel = formkit::valueLabel("SummaryLabel", summary);
    SummaryLabel->setWordWrap(true);
    sl->addWidget(SummaryLabel);
    HelpButton = formkit::button("HelpButton", "Help", summary);
    HelpButton->hide();
    sl->addWidget(HelpButton);
    top->addWidget(summary);
    OKButton = formkit::button("OKButton", "OK", this);
    OKButton->setDefault(true);
    top->addWidget(formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole}}));
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelp("Troubleshooting"); });
    setMinimumSize(360, 260);
    // The examination runs once, a second after the form is made.
    Timer1.setOnTimer([this] { Timer1Timer(); });
    Timer1.start(1000);
}

void TModemInfoForm::Timer1Timer() {
    // Stopped before the probe, so that no further tick can start a second examination.
    Timer1.stop();
    AboutGroup->setTitle(q("Getting info for " + ModemName));
    ProbeModem();
    AboutGroup->setTitle(q("About " + ModemName));
    ModemLabel->setText(q(ModemName));
    auto yes = [](bool on) { return on ? QString("Yes") : QString("No"); };
    VoiceLabel->setText(yes(IsVoice));
    SpeakerPhoneLabel->setText(yes(CanSpeakerPhone));
    PlayRecordLabel->setText(yes(CanPlayRecord));
    bool help = false;
    SummaryLabel->setText(q(Summary(IsVoice, CanPlayRecord, CanSpeakerPhone, &help)));
    HelpButton->setVisible(help);
    // The answers need more room than "wait" did.
    adjustSize();
}

// Fills the three answers from a line engine that lives only for this call. They are cleared
// first, so a return at an early step leaves "No" three times, and Summary then offers help.
void TModemInfoForm::ProbeModem() {
    IsVoice = CanPlayRecord = CanSpeakerPhone = false;
    auto engine = std::make_unique<CTAPI>();
    if (engine->InitLine() < 0) return;
    engine->InitPhone();
    const int device = engine->FindModem(ModemName);
    // A negative index ends the probe before OpenLine can be given it.
    if (device < 0 || engine->OpenLine(device) < -1) return;
    IsVoice = engine->IsVoiceModem(device);
    // An id of 0 counts as a device, hence the test for not negative. The wave input alone answers
    // for both playing and recording.
    CanPlayRecord = engine->GetDeviceID("wave/in") >= 0;
    CanSpeakerPhone = engine->SpeakerPhone(0);
    engine->ShutdownLine();
}

// The voice answer decides first: without it the other two are not looked at. With voice and
// playRecord but no speakerPhone the text runs "as your answering machine.  Assuming you have
// caller ID service" and no help is offered. With voice alone both uses are denied and help is
// offered, yet the caller ID sentence still follows.
std::string TModemInfoForm::Summary(bool voice, bool playRecord, bool speakerPhone,
                                    bool* offerHelp) {
    std::string s;
    bool help = false;
    if (voice) {
        if (playRecord || speakerPhone) {
            s = "You will be able to use Dovrin as your ";
            if (playRecord) s += "answering machine";
            if (playRecord && speakerPhone) s += " and ";
            if (speakerPhone) s += "speaker phone.  ";
            else s += ".  ";
        } else {
            s = "You will not be able to use Dovrin as an answering machine. You will not be able "
                "to use Dovrin's speaker phone ability. ";
            help = true;
        }
        s += "Assuming you have caller ID service, provided by your phone company, and your modem "
             "has caller ID capabilities, it is likely Dovrin will be able to show caller ID info.";
    } else {
        s = "You will not be able to use Dovrin as an answering machine or speaker phone and it's "
            "unlikely Dovrin will be able to detect Caller ID using this modem.";
        help = true;
    }
    if (help) s += " Click the help button for more information.";
    // A caller that wants only the text may pass null.
    if (offerHelp) *offerHelp = help;
    return s;
}
