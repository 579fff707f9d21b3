/*
 * Drives the play-or-say dialog through its blocking entry points, EditPlayOrSayPreset and
 * ShowGetSoundDialog. Each test first schedules its answer with whileShown and then makes the
 * call; during the wait the callback records what the form shows in the fixture's fields, acts on
 * the form and closes it. Once the call returns, the test compares those fields, the result and
 * the sound that was passed in. The end of the last test uses a form that is never shown.
 */
#include "widgets/getplayorsayform.h"

#include "telephony/playorsayque.h"
#include "telephony/testsupport/scopedhooks.h"
#include "widgets/greetingframe.h"
#include "widgets/tests/widgetstest.h"
#include "widgets/volumeframe.h"
#include "widgets/wiring.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

namespace {

class GetSoundDialog : public WidgetsTest {
protected:
    void SetUp() override {
        WidgetsTest::SetUp();
        telephony_.edit([](TelephonyHooks& hooks) { FillWidgetsTelephonyHooks(hooks); });
        // Help topics are logged instead of opening help, so a test can tell which topic was asked
        // for and how often.
        hooks_.set(&FoundationHooks::showHelp, [this](const std::string& topic) {
            helpShown_.push_back(topic);
            return true;
        });
    }

    // While the dialog waits: what it shows, then the test's answer.
    void whileShown(std::function<void(TGetPlayOrSayForm&)> act) {
        // Must be scheduled before the blocking call, since nothing after that call runs until the
        // dialog closes.
        at(50, [this, act] {
            TGetPlayOrSayForm* form = findWindow<TGetPlayOrSayForm>();
            ASSERT_NE(form, nullptr);
            // Tells a dialog that really appeared from a call that returned without one.
            seen_ = true;
            caption_ = form->GroupBox1->title().toStdString();
            helpVisible_ = form->HelpButton->isVisible();
            volumeVisible_ = form->TTGreetingFrame1->TCustomVolumeFrame1->isVisible();
            shownText_ = form->TTGreetingFrame1->GreetingEdit->text().toStdString();
            act(*form);
        });
    }

    ScopedTelephonyHooks telephony_;
    std::vector<std::string> helpShown_;
    bool seen_ = false;
    std::string caption_;
    // These two start as the opposite of what the first test expects, so a callback that did not
    // run cannot pass for a correct dialog.
    bool helpVisible_ = true;
    bool volumeVisible_ = false;
    std::string shownText_;
};

TEST_F(GetSoundDialog, EditPlayOrSayPresetThroughTheWiredHook) {
    CAudioPreset sound;
    sound.POS = "/elsewhere/hello.wav";
    sound.VOL = 40;
    sound.MIN = 3;
    // Taken before the dialog changes sound, so the Cancel half below starts from the first preset
    // again.
    const std::string before = sound.Format();

    whileShown([](TGetPlayOrSayForm& form) {
        form.TTGreetingFrame1->GreetingEdit->setText("bye.wav"); // full paths: kept as typed
        form.TTGreetingFrame1->TCustomVolumeFrame1->VolumeTrackBar->setValue(60);
        form.OKButton->click();
    });
    EXPECT_EQ(EditPlayOrSayPreset(sound, nullptr, "Say this", nullptr, -1, nullptr), 1);
    EXPECT_TRUE(seen_);
    EXPECT_EQ(caption_, "Say this");
    EXPECT_FALSE(helpVisible_) << "no topic, no Help";
    EXPECT_TRUE(volumeVisible_);
    EXPECT_EQ(shownText_, "/elsewhere/hello.wav");
    EXPECT_EQ(sound.POS, "bye.wav");
    EXPECT_EQ(sound.VOL, 60);
    // The dialog was not asked to change MIN, so it has to survive the round trip beside the new
    // POS and VOL.
    EXPECT_EQ(sound.MIN, 3);
    EXPECT_TRUE(sound.USE);

    // Cancel leaves the choice as it was.
    CAudioPreset kept(before);
    whileShown([](TGetPlayOrSayForm& form) {
        form.TTGreetingFrame1->GreetingEdit->setText("other.wav");
        form.CancelButton->click();
    });
    EXPECT_EQ(EditPlayOrSayPreset(kept, nullptr, "Say this", nullptr, -1, nullptr), 0);
    // Both sides are formatted from a parsed preset, so a difference in spelling between before
    // and its reformatted text would not count as a change.
    EXPECT_EQ(kept.Format(), CAudioPreset(before).Format());
    EXPECT_TRUE(helpShown_.empty());
}

TEST_F(GetSoundDialog, HelpAndTheOptionBox) {
    GetSoundRequest request;
    request.sound.POS = "Hold music";
    request.helpTopic = "Hold";
    request.showOption = true;
    request.showVolume = false;
    request.optionCaption = "Play through my computer speakers also";
    std::string optionCaption;
    // Starts true so that the later EXPECT_FALSE proves the box was read.
    bool optionWasChecked = true;
    whileShown([&](TGetPlayOrSayForm& form) {
        optionCaption = form.OptionButton1->text().toStdString();
        optionWasChecked = form.OptionButton1->isChecked();
        // Help comes first and the dialog must stay open after it, or the two clicks that follow
        // would have no form to act on.
        form.HelpButton->click();
        form.OptionButton1->click();
        form.OKButton->click();
    });
    EXPECT_EQ(ShowGetSoundDialog(request), 1);
    EXPECT_TRUE(helpVisible_);
    EXPECT_FALSE(volumeVisible_);
    EXPECT_EQ(helpShown_, std::vector<std::string>{"Hold"});
    EXPECT_EQ(optionCaption, "Play through my computer speakers also");
    EXPECT_FALSE(optionWasChecked);
    EXPECT_TRUE(request.optionChecked);
    EXPECT_EQ(request.sound.POS, "Hold music");

    // The topic alone decides the button; the form is read after its loop and goes later.
    TGetPlayOrSayForm form;
    form.SetHelpTopic("Hold");
    // isHidden reads the button's own flag. isVisible would be false in both cases here, because
    // the form itself is not shown.
    EXPECT_FALSE(form.HelpButton->isHidden());
    form.SetHelpTopic("");
    EXPECT_TRUE(form.HelpButton->isHidden());
    EXPECT_FALSE(form.testAttribute(Qt::WA_DeleteOnClose));
    form.OptionButton1->setText("Option");
    form.OptionButton1->setChecked(true);
    EXPECT_EQ(form.OptionButton1->text(), "Option");
    EXPECT_TRUE(form.OptionButton1->isChecked());
}

} // namespace
