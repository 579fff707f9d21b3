/*
 * Wraps a greeting frame in a modal dialog and runs it for a request. ShowGetSoundDialog copies
 * the request into the form and its frame, runs the modal loop, and copies the sound and the
 * option back on OK. The form hands OfferRepeat on to the frame when shown or resized, and takes
 * the speech object away from it when the dialog ends.
 */
#include "widgets/getplayorsayform.h"

#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "telephony/playorsayque.h"
#include "widgets/greetingframe.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

TGetPlayOrSayForm::TGetPlayOrSayForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TGetPlayOrSayForm");
    setWindowTitle("Get Sound");
    setWindowFlag(Qt::Tool, true);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    TTGreetingFrame1 = new TTGreetingFrame(GroupBox1);
    TTGreetingFrame1->setObjectName("TTGreetingFrame1");
    TTGreetingFrame1->UseGreetingsFolder = false; // full paths here
    OptionButton1 = new QCheckBox(GroupBox1);
    OptionButton1->setObjectName("OptionButton1");
    OptionButton1->hide();
    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(TTGreetingFrame1);
    group->addWidget(OptionButton1);
    group->addStretch(1);

    OKButton = formkit::button("OKButton", "OK", this);
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    HelpButton = formkit::button("HelpButton", "Help", this);
    HelpButton->hide();
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { accept(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    // The button is hidden while the topic is empty; the test also covers a click made from code.
    connect(HelpButton, &QPushButton::clicked, this, [this] {
        if (!helpTopic_.empty()) ShowHelp(helpTopic_);
    });
    QDialogButtonBox* buttons =
        formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                  {CancelButton, QDialogButtonBox::RejectRole},
                                  {HelpButton, QDialogButtonBox::HelpRole}});
    buttons->setCenterButtons(true);

    auto* content = new QVBoxLayout;
    content->addWidget(GroupBox1, 1);
    content->addWidget(buttons);
    formkit::setDesignedLayout(this, content, QSize(420, 160));
    TTGreetingFrame1->GreetingEdit->setFocus();
}

void TGetPlayOrSayForm::SetHelpTopic(const std::string& topic) {
    helpTopic_ = topic;
    HelpButton->setVisible(!topic.empty());
}

void TGetPlayOrSayForm::SetSoundText(const std::string& text) {
    TTGreetingFrame1->SetGreetingFile(text);
}

std::string TGetPlayOrSayForm::GetSoundText() const {
    return TTGreetingFrame1->GetGreetingFile();
}

void TGetPlayOrSayForm::showEvent(QShowEvent* event) {
    // OfferRepeat is a plain field that a host may set after construction, so it is copied to the
    // frame here, before the user can open an editor from it.
    TTGreetingFrame1->OfferRepeat = OfferRepeat;
    QDialog::showEvent(event);
    TTGreetingFrame1->GreetingEdit->setFocus();
}

void TGetPlayOrSayForm::resizeEvent(QResizeEvent* event) {
    TTGreetingFrame1->OfferRepeat = OfferRepeat;
    QDialog::resizeEvent(event);
}

void TGetPlayOrSayForm::done(int result) {
    // accept and reject both end here, so the frame lets go of the borrowed speech object on OK
    // and on Cancel alike. Code that runs after the modal loop finds Speech null.
    TTGreetingFrame1->Speech = nullptr; // the host's
    QDialog::done(result);
}

// Returns 0 both when the form could not be created and when the user cancelled; in either case
// the request is left as it was.
int ShowGetSoundDialog(GetSoundRequest& request) {
    TGetPlayOrSayForm* form = nullptr;
    if (!SafeCreateForm(form)) return 0;
    TTGreetingFrame* frame = form->TTGreetingFrame1;
    form->GroupBox1->setTitle(QString::fromStdString(request.caption));
    form->SetHelpTopic(request.helpTopic);
    form->OptionButton1->setVisible(request.showOption);
    form->OptionButton1->setText(QString::fromStdString(request.optionCaption));
    form->OptionButton1->setChecked(request.optionChecked);
    form->OfferRepeat = request.offerRepeat;
    frame->Speech = request.speech;
    frame->Tags = request.tags;
    frame->WaveOutDevice = request.waveOutId;
    frame->WaveInDevice = request.waveInId;
    frame->ShowVolume(request.showVolume);
    frame->SetPreset(request.sound);
    const int result = ExecModal(form);
    if (result == QDialog::Accepted) {
        // UpdatePreset gathers the edit field and volume into the frame's own preset and returns a
        // pointer to it, so the content is copied out while the form still exists.
        request.sound.Assign(*frame->UpdatePreset());
        request.optionChecked = form->OptionButton1->isChecked();
    }
    // The deletion waits for the event loop, so the form outlives the reads above.
    form->deleteLater();
    return result == QDialog::Accepted ? 1 : 0;
}
