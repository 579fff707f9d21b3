// Distinctive-ring training end to end: the real main window on the simulated modem opens the
// settings dialog, a pattern is added and trained with a call at a cadence, OK stores it, and the
// next call at that cadence matches it.

#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "app/setupdialog.h"
#include "app/tests/formfixture.h"
#include "setup/editors.h"
#include "setup/setupform.h"
#include "telephony/ringpattern.h"

#include <QCheckBox>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Trains a ring pattern through the settings dialog and then rings the simulated line to see
// whether the window recognises it. The dialog blocks its caller, so a test hands runDialog a list
// of timed steps that act on the dialog and on the far end while it is open. Time is virtual: a
// ring window is passed by advancing the clock, or by the delay before the next step. The last
// step must close the dialog, or runDialog does not come back.
class RingTraining : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        // The editors are shared by the whole process, so the fixture keeps a copy and TearDown
        // puts it back for later tests.
        saved_ = setupEditors();
        // Accepts the new pattern as it was handed in, so adding one opens no second modal dialog
        // that a step would have to close.
        setupEditors().EditRingPattern = [](QWidget*, RingPattern&, CMailBoxNodes&) {
            return true;
        };
        FillSetupDialogHooks(hooks_main_);
        writeProfile();
    }
    void TearDown() override {
        setupEditors() = saved_;
        SimWindowTest::TearDown();
    }

    // Opens the settings dialog from the window; `steps` run one after the other while it waits
    // (each gets the open dialog), 100 ms apart unless a step asks for more time first.
    struct Step {
        std::int64_t afterMs;
        std::function<void(TSetup&)> run;
    };
    // Delays add up: steps of 100, 8000, 4600 and 8000 ms run at 100, 8100, 12700 and 20700 ms.
    // They are queued before the menu click because that call blocks. The result says only that a
    // dialog hook is installed; whether the dialog was really open is asserted in the steps.
    bool runDialog(TMainForm& form, std::vector<Step> steps) {
        std::int64_t when = 0;
        for (Step& step : steps) {
            when += step.afterMs;
            at(when, [&form, run = std::move(step.run)] {
                auto* dialog = qobject_cast<TSetup*>(form.SetupDialog());
                ASSERT_NE(nullptr, dialog);
                run(*dialog);
            });
        }
        const auto& hook = form.Links().RunSetupDialog;
        form.MainSettingsMenuClick();
        return hook != nullptr;
    }
    // A call rung at the cadence, left to end; the window's pattern result after the window.
    void call(const QList<int>& gaps, int blockSeconds) {
        platform::tapi::FarEnd& far = sim_->farEnd(0);
        far.offer();
        far.ringCadence(gaps);
        // Runs 600 ms past the end of the ring window, so 4 seconds become 4600 ms and the result
        // is settled when the caller looks.
        clock_.advance(blockSeconds * 1000 + 600);
    }
    void endCall() {
        sim_->farEnd(0).hangUp();
        // Gives the window time to finish the call, so the next one starts on an idle line.
        clock_.advance(8000);
    }

    SetupEditors saved_;
};

TEST_F(RingTraining, ATrainedPatternMatchesTheNextCall) {
    TMainForm& form = newForm();
    ASSERT_EQ(MainCall::OpenResult::Opened, form.Call().OpenModem(kSimModem, nullptr));
    ASSERT_NE(nullptr, form.Call().State().Line);

    platform::tapi::FarEnd& far = sim_->farEnd(0);
    // The 8000 ms wait lets training reach its ready state before the far end rings, and the 4600
    // ms wait outlasts the 4 second window set on the track bar.
    ASSERT_TRUE(runDialog(
        form, {{100,
                [](TSetup& d) {
                    d.BlockLengthTrackBar->setValue(4);
                    d.AddPatternClick(); // unattended, "train now?" answers No
                    ASSERT_EQ(1, d.PatternListView->topLevelItemCount());
                    d.PatternListView->setCurrentItem(d.PatternListView->topLevelItem(0));
                    d.TrainClick();
                }},
               {8000,
                [&far](TSetup& d) {
                    EXPECT_EQ("Ready to train  Pattern 1. Call and make this ring pattern happen.",
                              d.TrainingLabel->text());
                    far.offer();
                    // Three gaps mean four bursts, and they add up to 2800 ms, which fits into the
                    // 4000 ms window.
                    far.ringCadence({400, 2000, 400});
                }},
               {4600,
                [&far](TSetup& d) {
                    EXPECT_EQ("Training done. Sample looks good, let's go with it.",
                              d.TrainingLabel->text());
                    EXPECT_EQ("400-2000-400", d.PatternListView->topLevelItem(0)->text(1));
                    far.hangUp();
                }},
               {8000, [](TSetup& d) {
                    d.DRingCheckBox->setChecked(true);
                    d.OkButtonClick();
                }}}));
    EXPECT_EQ(nullptr, form.SetupDialog());
    // Read back from the file, so this proves that OK saved the pattern and not just that the
    // dialog held it.
    const auto stored = ReadRingPatterns(RingPatternsPath());
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(400, stored[0].Interval1);
    EXPECT_EQ(2000, stored[0].Interval2);
    EXPECT_EQ(400, stored[0].Interval3);
    EXPECT_EQ(1, stored[0].Enabled);
    clock_.advance(5000);
    ASSERT_NE(nullptr, form.Call().State().Line);
    EXPECT_TRUE(form.Call().State().Line->m_bDistinctiveRing);

    call({400, 2000, 400}, 4);
    EXPECT_TRUE(form.Call().State().PatternMatched);
    EXPECT_EQ("Pattern 1", form.Call().PatternName());
    endCall();

    // Differs from the trained 400-2000-400 from the first gap on, and shows that the match of the
    // previous call does not linger.
    call({1000, 1000}, 4);
    EXPECT_FALSE(form.Call().State().PatternMatched);
    endCall();
}

TEST_F(RingTraining, OneOrTwoBurstsGiveTheWindowEnd) {
    struct Row {
        QList<int> gaps;
        int i1, i2;
        const char* label;
    };
    // With too few bursts the end of the window closes the last interval. Two bursts 1500 ms apart
    // give 1500 and 4000 - 1500 = 2500; a single burst gives 4000 and leaves the second interval
    // at 0.
    for (const Row& row : {Row{{1500}, 1500, 4000 - 1500, "Training done. Sample looks good"},
                           Row{{}, 4000, 0, "Training done, but there is only one sample"}}) {
        TMainForm& form = newForm();
        ASSERT_EQ(MainCall::OpenResult::Opened, form.Call().OpenModem(kSimModem, nullptr));
        platform::tapi::FarEnd& far = sim_->farEnd(0);
        ASSERT_TRUE(runDialog(
            form, {{100,
                    [](TSetup& d) {
                        d.BlockLengthTrackBar->setValue(4);
                        d.AddPatternClick();
                        d.PatternListView->setCurrentItem(d.PatternListView->topLevelItem(0));
                        d.TrainClick();
                    }},
                   {8000,
                    [&](TSetup&) {
                        far.offer();
                        // An empty list has no gap to play, so a plain ring supplies the single
                        // burst.
                        if (row.gaps.isEmpty())
                            far.ring();
                        else
                            far.ringCadence(row.gaps);
                    }},
                   {4600,
                    [&](TSetup& d) {
                        EXPECT_TRUE(d.TrainingLabel->text().startsWith(row.label))
                            << d.TrainingLabel->text().toStdString();
                        // Read from the list item while the dialog is still open, since this test
                        // leaves through reject and not through OK.
                        const RingPattern* p =
                            TSetup::PatternOf(d.PatternListView->topLevelItem(0));
                        ASSERT_NE(nullptr, p);
                        EXPECT_EQ(row.i1, p->Interval1);
                        EXPECT_EQ(row.i2, p->Interval2);
                        EXPECT_EQ(1, p->Enabled);
                        far.hangUp();
                    }},
                   {3000, [](TSetup& d) { d.reject(); }}}));
        // Destroys this row's window before the next row makes its own; `form` must not be used
        // after this.
        form_.reset();
        clock_.advance(0);
    }
}

} // namespace
