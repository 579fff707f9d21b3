// The tool bar frame: band places, track bars and font kept per profile, the speakerphone's
// volume and gain on the simulated modem's phone device, the speakerphone state codes, the
// music-on-hold set-up, and a moved bar kept across a restart of the real main window.

#include "app/maintoolbar.h"
#include "app/tests/formfixture.h"
#include "app/tests/named.h"
#include "foundation/core/registry.h"
#include "telephony/testsupport/scopedhooks.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::tapi::Op;

class MainToolBar : public FormTest {
protected:
    static CRegSetup settings() {
        CRegSetup s;
        s.SetProfile("Default");
        return s;
    }
    // The line engine on the simulated modem with its speakerphone on.
    std::unique_ptr<CTAPI> speakerLine() {
        auto line = std::make_unique<CTAPI>(sim_.get());
        line->m_pCallbacks = &callbacks_;
        EXPECT_EQ(0, line->InitLine());
        EXPECT_EQ(0, line->OpenLine(0));
        EXPECT_TRUE(line->SpeakerPhone(1));
        clock_.runPending();
        sim_->clearOps();
        return line;
    }
    // Drags the band by its grip by the distance.
    static void drag(QWidget* band, QPoint by) {
        QWidget* grip = band->findChild<QWidget*>("Grip");
        ASSERT_NE(nullptr, grip);
        const QPoint from = grip->mapToGlobal(QPoint(3, 3));
        auto send = [grip](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
            QMouseEvent e(type, grip->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(grip, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
        send(QEvent::MouseMove, from + by, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }
};

TEST_F(MainToolBar, LayoutRoundTripsThroughTheProfile) {
    prepareProfile();
    QPoint placed[4];
    {
        TFrame1 frame;
        frame.SetProfile("Default");
        for (int i = 0; i < 4; ++i)
            placed[i] = frame.ToolBarAt(i)->pos();
        // A fresh profile: nothing moves, and the first restore (after 5 s) writes the track
        // bars' positions.
        clock_.advance(4999);
        EXPECT_EQ("", settings().ReadValue("SPV"));
        clock_.advance(1);
        EXPECT_EQ("0", settings().ReadValue("SPV"));
        EXPECT_EQ("0", settings().ReadValue("SPG"));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(placed[i], frame.ToolBarAt(i)->pos()) << i;
        EXPECT_EQ("0 New Messages", frame.NewMessagesLabel->text().toStdString());

        frame.ToolBarAt(3)->move(5, 40);
        // Places apart from one another: the bar keeps bands from lying over each other.
        frame.ToolBarAt(0)->move(200, 80);
        frame.NewMessagesLabel->move(300, 120);
        frame.SpeakerphoneControlPanel->move(7, 160);
        frame.SetSpeakephoneVolumeSwitch->setValue(40);
        frame.SetSpeakephoneGainSwitch->setValue(65);
        frame.SaveLayout();
    }
    // Each place is 8 bytes: left then top, little-endian signed.
    CRegistry r;
    r.SetBasePath(settings().KeyPath());
    unsigned char raw[16] = {};
    std::size_t got = 0;
    ASSERT_TRUE(r.ReadBinary("ToolBar3", raw, sizeof raw, &got));
    ASSERT_EQ(8u, got);
    EXPECT_EQ(0, std::memcmp(raw, "\x05\0\0\0\x28\0\0\0", 8));
    // A damaged value leaves its band where it is.
    r.WriteBinary("ToolBar1", "\x01\x02", 2);

    TFrame1 again;
    again.SetProfile("Default");
    again.RestoreLayoutSoon();
    EXPECT_EQ(QPoint(5, 40), again.ToolBarAt(3)->pos());
    EXPECT_EQ(QPoint(200, 80), again.ToolBarAt(0)->pos());
    EXPECT_EQ(placed[1], again.ToolBarAt(1)->pos());
    EXPECT_EQ(QPoint(300, 120), again.NewMessagesLabel->pos());
    EXPECT_EQ(QPoint(7, 160), again.SpeakerphoneControlPanel->pos());
    EXPECT_EQ(277, again.SpeakerphoneControlPanel->width());
    EXPECT_EQ(40, again.SetSpeakephoneVolumeSwitch->value());
    EXPECT_EQ(65, again.SetSpeakephoneGainSwitch->value());
    EXPECT_GE(again.ControlBar1->height(), 40 + again.ToolBarAt(3)->height());
}

TEST_F(MainToolBar, QuickVolumeMovesSetTheVolumeOnceAndAMoveReleasesTheMute) {
    std::unique_ptr<CTAPI> line = speakerLine();
    TFrame1 frame;
    frame.SetLine(line.get());
    frame.UpdateSpeakerphoneState(2);
    clock_.advance(100);
    clock_.runPending();
    sim_->clearOps();

    for (int v : {10, 20, 30}) {
        frame.SetSpeakephoneVolumeSwitch->setValue(v);
        clock_.advance(150);
    }
    EXPECT_EQ(0u, sim_->count(Op::PhoneSetVolume));
    clock_.advance(350);
    EXPECT_EQ(1u, sim_->count(Op::PhoneSetVolume));
    EXPECT_EQ(30, line->m_nVolume);
    clock_.runPending();

    // Mute: the gain goes to 0; a move of the microphone releases it and sets the new gain.
    sim_->clearOps();
    frame.MuteMicButton->click();
    ASSERT_TRUE(frame.MuteMicButton->isChecked());
    ASSERT_NE(nullptr, sim_->lastOp(Op::PhoneSetGain));
    EXPECT_EQ(0, sim_->lastOp(Op::PhoneSetGain)->arg("gain"));
    clock_.runPending();
    frame.SetSpeakephoneGainSwitch->setValue(50);
    EXPECT_FALSE(frame.MuteMicButton->isChecked());
    clock_.advance(500);
    EXPECT_EQ(50, line->m_nGain);
    EXPECT_EQ(2u, sim_->count(Op::PhoneSetGain));
    // Nothing moved on the volume: no second request.
    EXPECT_EQ(0u, sim_->count(Op::PhoneSetVolume));

    // Without a line nothing goes anywhere.
    frame.SetLine(nullptr);
    sim_->clearOps();
    frame.SetSpeakephoneVolumeSwitch->setValue(70);
    clock_.advance(600);
    frame.MuteMicButton->click();
    EXPECT_EQ(0u, sim_->count(Op::PhoneSetVolume));
    EXPECT_EQ(0u, sim_->count(Op::PhoneSetGain));
}

TEST_F(MainToolBar, SpeakerphoneStateCodes) {
    std::unique_ptr<CTAPI> line = speakerLine();
    struct Row {
        int code;
        bool withLine;
        bool speakerBefore;
        int lineGain;
        bool speaker, mute, muteEnabled;
    };
    const Row rows[] = {
        {2, true, false, 50, true, true, true},    // switched on (mute as it was)
        {3, true, true, 50, false, true, false},   // off or failed
        {4, true, true, 50, true, true, true},     // volume set: nothing
        {5, true, true, 50, false, false, true},   // volume failed
        {6, true, true, 0, true, true, true},      // gain set to 0: muted
        {6, true, true, 40, true, false, true},    // gain set: not muted
        {7, true, true, 50, true, false, true},    // gain failed
        {8, true, true, 50, true, true, true},     // check, speaker on
        {8, true, false, 50, false, false, false}, // check, speaker off
        {0, false, true, 50, false, false, true},  // no line: as 5
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << r.code << " gain " << r.lineGain);
        TFrame1 frame;
        frame.SetLine(r.withLine ? line.get() : nullptr);
        frame.SpeakerphoneButton->setChecked(r.speakerBefore);
        frame.MuteMicButton->setEnabled(true);
        frame.MuteMicButton->setChecked(true);
        line->m_nGain = r.lineGain;
        frame.UpdateSpeakerphoneState(r.code);
        EXPECT_EQ(r.speaker, frame.SpeakerphoneButton->isChecked());
        EXPECT_EQ(r.mute, frame.MuteMicButton->isChecked());
        EXPECT_EQ(r.muteEnabled, frame.MuteMicButton->isEnabled());
        EXPECT_EQ(r.code == 2, frame.SetVolumeTimer.running());
    }
}

TEST_F(MainToolBar, MusicOnHoldSetupWritesTheChoice) {
    prepareProfile([](CRegSetup& s) {
        s.WriteString("HoldMsg", "old.wav");
        s.WriteString("HoldEcho", "1");
    });
    ScopedTelephonyHooks telephony;
    std::vector<GetSoundRequest> asked;
    int answer = 1;
    telephony.set(&TelephonyHooks::getSoundDialog, [&](GetSoundRequest& r) {
        asked.push_back(r);
        r.sound.POS = "Please hold <time>";
        r.optionChecked = false;
        return answer;
    });
    TFrame1 frame;
    frame.SetProfile("Default");
    frame.SetupMusicOnHoldMenu->trigger();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ("old.wav", asked[0].sound.POS);
    EXPECT_TRUE(asked[0].showOption);
    EXPECT_TRUE(asked[0].optionChecked);
    EXPECT_EQ("Play through my computer speakers also", asked[0].optionCaption);
    EXPECT_EQ("Yes play a sound or speak when caller is on hold ", asked[0].caption);
    EXPECT_EQ("Hold", asked[0].helpTopic);
    EXPECT_NE(nullptr, asked[0].tags);
    EXPECT_EQ("Please hold <time>", settings().ReadValue("HoldMsg"));
    EXPECT_EQ("0", settings().ReadValue("HoldEcho"));
    EXPECT_EQ("Please hold <time>", frame.HoldMessage());

    // Cancel changes nothing.
    answer = 2;
    settings().WriteString("HoldEcho", "1");
    frame.SetupMusicOnHoldMenuClick();
    EXPECT_EQ("1", settings().ReadValue("HoldEcho"));
    EXPECT_EQ("Please hold <time>", settings().ReadValue("HoldMsg"));
}

TEST_F(MainToolBar, MovedBarSurvivesRestart) {
    prepareProfile();
    hooks_main_.MakeToolBar = &MakeMainToolBar;
    QPoint moved;
    {
        TMainForm& f = makeForm();
        startUp();
        auto* frame = f.findChild<TFrame1*>();
        ASSERT_NE(nullptr, frame);
        // The window's buttons follow its commands.
        EXPECT_EQ(named<QAction>(f, "AnswerHangupMenu")->isEnabled(),
                  frame->AnswerHangupButton->isEnabled());
        QToolBar* bar = frame->ToolBarAt(2);
        const QPoint before = bar->pos();
        drag(bar, QPoint(60, 30));
        moved = bar->pos();
        EXPECT_EQ(before + QPoint(60, 30), moved);
        f.close();
        ASSERT_TRUE(f.ShuttingDown());
    }
    form_.reset();
    TMainForm& g = makeForm();
    startUp();
    clock_.advance(1000);
    auto* frame = g.findChild<TFrame1*>();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(moved, frame->ToolBarAt(2)->pos());
}

// The bands keep apart: a bar shown again and a label whose text grows move the bands after
// them instead of lying over them.
TEST_F(MainToolBar, BandsNeverLieOverOneAnother) {
    prepareProfile();
    TFrame1 frame;
    frame.SetProfile("Default");
    frame.show();
    auto apart = [&](const char* when) {
        SCOPED_TRACE(when);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QWidget*> bands;
        for (QObject* o : frame.ControlBar1->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible()) bands << w;
        for (int i = 0; i < bands.size(); ++i)
            for (int j = i + 1; j < bands.size(); ++j)
                EXPECT_FALSE(bands[i]->geometry().intersects(bands[j]->geometry()))
                    << bands[i]->objectName().toStdString() << " and "
                    << bands[j]->objectName().toStdString();
    };
    apart("as made");
    frame.ShowSpeakerphoneBar(true);
    apart("with the speakerphone bar");
    frame.NewMessagesLabel->setText("12 New Messages waiting");
    apart("with a longer label");
    frame.SpeakerphoneControlButton->click();
    apart("with the volume panel");
}

} // namespace
