// The setup dialog on a temporary profile and the simulated modem: what showing it stores, what
// OK stores (all or nothing), the ring pattern list and its file, and the modem report.

#include "setup/editors.h"
#include "setup/modeminfoform.h"
#include "setup/setupform.h"

#include "foundation/core/regsetup.h"
#include "foundation/core/service.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"
#include "foundation/testsupport/guitest.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/servicemanager.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/testsupport/fakespeech.h"
#include "telephony/tsapix.h"
#include "widgets/picktimesframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace reg = platform::registry;

namespace {

// Has to equal the name that a default LineSpec reports, as tests expect to find it in the modem
// list.
constexpr const char* kSim = "Simulated Voice Modem";

// Runs the setup dialog on a profile named Default with one simulated line. Tests change the
// dialog's widgets and then read the profile back through separate objects, so they see what was
// really stored and not what the dialog holds in memory.
class SetupFixture : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_ = setupEditors();
        useModems({platform::tapi::LineSpec{}});
        CRegSetup s;
        s.CreateProfile("Default");
    }
    // The dialog goes first, while the line provider and the hooks still stand. The provider is
    // cleared before the modem is destroyed, because the global setting is a plain pointer to it.
    void TearDown() override {
        dialog_.reset();
        reg::setBatchFaultForTests(nullptr);
        platform::setSystemdCheck(nullptr);
        setupEditors() = saved_;
        platform::tapi::setProvider(nullptr);
        sim_.reset();
        GuiTest::TearDown();
    }
    // Can be called again in mid-test: the old modem is detached before it is replaced, so the
    // provider pointer does not dangle in between. An empty list means a machine without modems.
    void useModems(std::vector<platform::tapi::LineSpec> lines) {
        platform::tapi::setProvider(nullptr);
        sim_ = std::make_unique<platform::tapi::SimModem>(std::move(lines));
        platform::tapi::setProvider(sim_.get());
    }
    // A shown dialog on the profile "Default".
    TSetup& show() {
        // The assignment destroys the dialog of an earlier call, so a reference that call returned
        // must not be used any more. FormShow fills the fields without putting the window on
        // screen; tests that need real geometry also call show().
        dialog_ = std::make_unique<TSetup>();
        dialog_->SetProfile("Default");
        dialog_->FormShow();
        return *dialog_;
    }
    // A snapshot of the profile's values by name. Two snapshots compared show additions and
    // removals as well as changed data, which single reads would miss.
    static std::map<std::string, std::string> stored() {
        std::vector<reg::NamedValue> values;
        reg::values(reg::Root::User, CRegSetup().LoadProfile("Default"), values);
        std::map<std::string, std::string> out;
        for (const auto& v : values)
            out[v.name] = v.value.data;
        return out;
    }
    static std::string value(const std::string& name) {
        CRegSetup s;
        s.LoadProfile("Default");
        return s.ReadValue(name);
    }
    // Returned as a copy, since the object that owns the record ends with this function.
    static SETUP_RECORD record() {
        CRegSetup s;
        s.LoadProfile("Default");
        return s.Record();
    }

    SetupEditors saved_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<TSetup> dialog_;
};

class SetupDialog : public SetupFixture {};

TEST_F(SetupDialog, ShowingWritesTheDefaultsAndCancelNothingMore) {
    TSetup& d = show();
    // Taken after the dialog has filled in its defaults and before Cancel, so the comparison at
    // the end covers the Cancel alone.
    const auto after = stored();
    // One table: where the main window reads the value too, its default.
    const std::map<std::string, std::string> expected = {
        {"Grid Lines", "1"}, {"MonitorON", "0"}, {"DRRBLength", "4"}, {"DRVariance", "20"},
        {"AutoTime", "6"},   {"FView", "1"},     {"Silence", "8"},    {"Sensitivity3", "90"},
        {"BasicAOR", "4"},   {"AnswerOn", "4"},  {"DFax", "1"},       {"StartRing", "1"},
        {"OCHDays", "30"},   {"UseSpeech", "1"}, {"WhatHap", "1"},    {"FlashNumLock", "1"}};
    for (const auto& [name, v] : expected) {
        // Stops on a missing name before at() is reached, which would throw for it.
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_EQ(v, after.at(name)) << name;
    }
    // Read only values get no default; the service box is off without the service layer.
    EXPECT_FALSE(after.count("FViewProgram"));
    EXPECT_FALSE(after.count("RunAsPassword"));
    d.reject();
    EXPECT_EQ(after, stored());
}

std::vector<std::string> itemsOf(const QComboBox* c) {
    std::vector<std::string> items;
    for (int i = 0; i < c->count(); ++i)
        items.push_back(c->itemText(i).toStdString());
    return items;
}

// Switching speech on loads the dialog's own engine on the chosen playing device and says so;
// when no engine loads, the box goes off again and the user is told.
TEST_F(SetupDialog, SwitchingSpeechOnLoadsItsOwnEngine) {
    std::unique_ptr<platform::Host> host = platform::createHost({"virtual"});
    // The host is global but owned by this test, so it is taken out again at the end, before the
    // local object goes.
    platform::setHost(host.get());
    platform::PacedDeviceOptions o;
    o.name = "Setup Test Speaker";
    o.formatFlags = platform::kFormat4M16;
    // The returned index is what the engine's audio output is compared with below, while the
    // profile names the device by text; the dialog has to turn one into the other.
    const int speaker =
        platform::host().addOutputDevice(std::make_shared<platform::ClockPacedOutput>(o));
    {
        CRegSetup s;
        s.LoadProfile("Default");
        // Stored as off, so the box starts unchecked and the click does the loading. Neither round
        // presses OK, so the second one finds the same start.
        s.WriteString("UseSpeech", "0");
        s.WriteString("OutputDevice", o.name);
    }
    for (const bool loads : {true, false}) {
        SCOPED_TRACE(loads ? "loads" : "fails");
        fakespeech::Sapi5Fake fake;
        fake.script.createFails = !loads;
        TSetup& d = show();
        EXPECT_FALSE(d.UseSpeechGroup->isChecked());
        EXPECT_FALSE(d.SpeechDriversButton->isHidden());
        EXPECT_FALSE(d.SpeechTestButton->isEnabled()); // no engine in use yet
        d.UseSpeechGroup->setChecked(true);
        // setChecked() alone does not emit clicked() in Qt, so the signal is sent by hand to act
        // like a user's click.
        emit d.UseSpeechGroup->clicked(true);
        if (loads) {
            ASSERT_TRUE(d.OwnSpeech);
            EXPECT_EQ(d.ActiveSpeech(), d.OwnSpeech.get());
            EXPECT_TRUE(d.UseSpeechGroup->isChecked());
            EXPECT_TRUE(d.SpeechDriversButton->isHidden());
            EXPECT_TRUE(d.SpeechTestButton->isEnabled());
            EXPECT_EQ(itemsOf(d.VoiceComboBox),
                      (std::vector<std::string>{"Let Dovrin decide", "Fake Voice One",
                                                "Fake Voice Two"}));
            ASSERT_FALSE(fake.script.audioOuts.empty());
            EXPECT_EQ(fake.script.audioOuts.back().second, speaker);
            // Exactly one text is spoken, number 22 of the string table. The next line makes sure
            // that it is not empty, as two empty texts would match as well.
            EXPECT_EQ(fake.script.spoken, std::vector<std::string>{d.IniText(22)});
            EXPECT_FALSE(d.IniText(22).empty());
        } else {
            EXPECT_FALSE(d.OwnSpeech);
            // The failed load has to undo the user's click, or the box would claim speech that is
            // not there.
            EXPECT_FALSE(d.UseSpeechGroup->isChecked());
            EXPECT_FALSE(d.SpeechDriversButton->isHidden());
            EXPECT_NE(logText().find("Can't load version 4 or 5"), std::string::npos);
        }
        // The dialog's engine works on the fake, so the dialog must go before the fake ends with
        // this round.
        dialog_.reset();
    }
    platform::setHost(nullptr);
}

TEST_F(SetupDialog, TheModemFilterKeepsTheTelephoneVoices) {
    fakespeech::FakeSapi4 fake; // "Mary" is made for telephone audio, "Sam" is not
    TSAPIX shared(nullptr, nullptr);
    ASSERT_TRUE(shared.LoadSapi4(""));
    dialog_ = std::make_unique<TSetup>();
    dialog_->SetProfile("Default");
    // Has to be set before FormShow, which fills the voice list and the ranges from this engine.
    dialog_->SharedSpeech = &shared;
    dialog_->FormShow();
    TSetup& d = *dialog_;
    // The first entry is no voice but the choice to leave it open, so the filter below keeps it.
    const std::vector<std::string> all = {"Let Dovrin decide", "Mary", "Sam"};
    EXPECT_EQ(itemsOf(d.VoiceComboBox), all);
    EXPECT_TRUE(d.ModemVoicesCheckBox->isEnabled());
    d.ModemVoicesCheckBox->setChecked(true);
    EXPECT_EQ(itemsOf(d.VoiceComboBox), (std::vector<std::string>{"Let Dovrin decide", "Mary"}));
    d.ModemVoicesCheckBox->setChecked(false);
    EXPECT_EQ(itemsOf(d.VoiceComboBox), all);
    // The ranges of that engine's pitch and speed.
    EXPECT_EQ(d.PitchTrackBar->minimum(), 90);
    EXPECT_EQ(d.SpeedTrackBar->maximum(), 300);
    // Destroyed here by hand because the shared engine and its fake are locals and would otherwise
    // end before the fixture's dialog.
    dialog_.reset();
}

TEST_F(SetupDialog, TheDateFormatsDefaultAndItsSample) {
    TSetup& d = show();
    d.DateDefaultButton->click();
    EXPECT_EQ(d.DateFormatEdit->text(), "yyyy, MMMM dd h:mm:ss AP");
    // The sample uses the test clock and not the machine's time, so both sides of the comparison
    // show the same moment.
    EXPECT_EQ(d.DateFormatEdit->toolTip(),
              QLocale().toString(clock_.localDateTime(), "yyyy, MMMM dd h:mm:ss AP"));
    EXPECT_TRUE(d.DateFormatEdit->toolTip().contains(QString::number(clock_.localDateTime().date().year())));
    d.OkButtonClick();
    EXPECT_EQ(value("CHDateFmt"), "yyyy, MMMM dd h:mm:ss AP");
}

// The speech-driver button opens the help on voices, "Get Professional Voices" the engine's
// list of voices (or the profile's own address) in the browser.
TEST_F(SetupDialog, TheVoiceButtonsOpenTheirPages) {
    const std::string bin = homePath("bin");
    std::filesystem::create_directories(bin);
    // Stands in for the browser launcher and writes its arguments one to a line. It writes to a
    // second name and then renames, so the waiting test cannot read a half-written file.
    writeFileText(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && "
                                     "mv \"$0.tmp\" \"$0.out\"\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    setEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    // The launcher runs as a process of its own, so this waits on the real clock, up to 10000
    // ticks, and not on the test clock, which moves only when told. Removing the file afterwards
    // makes the next call wait for its own click.
    auto opened = [&bin]() {
        platform::RealClock real;
        const std::int64_t start = real.ticks();
        while (!std::filesystem::exists(bin + "/xdg-open.out") && real.ticks() - start < 10000)
            real.sleep(10);
        const std::string text = readFileText(bin + "/xdg-open.out");
        std::filesystem::remove(bin + "/xdg-open.out");
        return text;
    };

    TSetup& d = show();
    d.SpeechDriversButton->click();
    EXPECT_NE(logText().find("Help topic Speech_Setup"), std::string::npos);
    d.ProVoicesButton->click();
    EXPECT_EQ(opened(), "https://github.com/espeak-ng/espeak-ng/blob/master/docs/voices.md\n");
    // Written through the dialog's own settings after the first click, so the address is looked up
    // at each click and not once when the dialog opens.
    d.Settings->WriteString("ProVoicesURL", "https://voices.example/list");
    d.ProVoicesButton->click();
    EXPECT_EQ(opened(), "https://voices.example/list\n");
}

// A program dropped from the file manager on the fax viewer's field becomes its path; dropped
// anywhere else it changes nothing (no URL text in a field).
TEST_F(SetupDialog, AProgramDroppedOnTheViewerFieldIsTaken) {
    TSetup& d = show();
    d.PageControl->setCurrentWidget(d.FaxTab);
    // The drop is judged by its position, so the dialog needs a real size and a finished layout
    // before points are mapped.
    d.resize(d.sizeHint());
    d.show();
    QCoreApplication::processEvents();
    // The blank in the name tells a path from a URL, where it would be encoded as %20.
    const QString program = QString::fromStdString(homePath("bin/my viewer"));
    const QString before = d.DateFormatEdit->text();
    // Both events go to the dialog at the centre of the given widget. The fields themselves take
    // no drops, as checked below, so the dialog has to decide from the position which one was
    // meant.
    auto drop = [&d, &program](QWidget* on) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(program)});
        const QPointF at = on->mapTo(&d, on->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &dropped);
    };
    for (QLineEdit* e : d.findChildren<QLineEdit*>())
        EXPECT_FALSE(e->acceptDrops()) << e->objectName().toStdString();
    // The drag is accepted over the whole dialog, but a drop on this box must leave the viewer
    // field empty.
    drop(d.FaxClassComboBox);
    EXPECT_EQ(d.FViewProgramEdit->text(), "");
    drop(d.FViewProgramEdit);
    EXPECT_EQ(d.FViewProgramEdit->text(), program);
    // Taking the program also selects the third viewer choice, the one that goes with the path
    // field.
    EXPECT_TRUE(d.FViewButtons[2]->isChecked());
    EXPECT_EQ(d.DateFormatEdit->text(), before);
}

TEST_F(SetupDialog, AtItsLeastSizeEveryGroupKeepsItsContent) {
    TSetup& d = show();
    d.resize(d.minimumSize());
    d.show();
    QCoreApplication::processEvents();
    // If the layout needed more room, the window would not have taken this size, and the heights
    // below would prove nothing.
    EXPECT_EQ(d.size(), d.minimumSize());
    for (QGroupBox* group : d.GeneralTab->findChildren<QGroupBox*>())
        EXPECT_GE(group->height(), group->minimumSizeHint().height())
            << group->objectName().toStdString();
}

// The record is stored as raw bytes, so the layout of the struct is the stored format. Fields are
// set by name and shown in the dialog, then the saved bytes are read at fixed offsets. Moving or
// resizing a field breaks this test, as it would break profiles already stored.
TEST_F(SetupDialog, RecordFieldsRoundTripAtTheirOffsets) {
    {
        CRegSetup s;
        s.LoadProfile("Default");
        SETUP_RECORD& r = s.Record();
        SetRecordText(r.ModemName, kSim);
        r.FlashSeconds = 12;
        r.CallListMax = 300;
        r.FirstMinutes = 7;
        r.FirstRate = 0.25;
        r.LaterRate = 0.5;
        r.Flags4 = SETUP_RECORD::kConnectAtStart;
        r.Flags5 = SETUP_RECORD::kShowHints;
        s.SaveProfile();
    }
    TSetup& d = show();
    EXPECT_EQ(kSim, d.ModemComboBox->currentText().toStdString());
    EXPECT_EQ("300", d.MaxCallersEdit->text().toStdString());
    EXPECT_EQ("12", d.FlashSecondsComboBox->currentText().toStdString());
    EXPECT_TRUE(d.ConnectAtStartupCheckBox->isChecked());
    // Its bit is not among the flags stored above, so the box starts off; checking it must add the
    // bit without losing the one for connecting at start.
    EXPECT_FALSE(d.FlashGroup->isChecked());
    d.FlashGroup->setChecked(true);
    d.MinimizeToTrayCheckBox->setChecked(true);
    // The open tab is part of the record: its index is expected at offset 76 after OK.
    d.PageControl->setCurrentWidget(d.FaxTab);
    d.OkButtonClick();
    EXPECT_EQ(QDialog::Accepted, d.result());

    std::string raw;
    {
        reg::Value v;
        ASSERT_EQ(reg::Status::Ok, reg::readValue(reg::Root::User, CRegSetup().LoadProfile("Default"),
                                                  "Binary", v));
        raw = v.data;
    }
    // Checked before the reads below, which take their offsets on trust and would run past the end
    // of a shorter value.
    ASSERT_EQ(sizeof(SETUP_RECORD), raw.size());
    // Copied with memcpy because bytes inside a string need not be aligned for the type read from
    // them.
    auto i32 = [&raw](std::size_t at) {
        std::int32_t n;
        std::memcpy(&n, raw.data() + at, 4);
        return n;
    };
    auto f64 = [&raw](std::size_t at) {
        double x;
        std::memcpy(&x, raw.data() + at, 8);
        return x;
    };
    // The name begins at offset 1140 and is read up to its terminating zero.
    EXPECT_EQ(std::string(kSim), std::string(raw.data() + 1140));
    // Byte 4 holds the bit loaded from the profile together with the one just switched on; byte 5
    // pairs the hints bit with the tray bit in the same way.
    EXPECT_EQ(SETUP_RECORD::kConnectAtStart | SETUP_RECORD::kShowCallerFlash, raw[4]);
    EXPECT_EQ(SETUP_RECORD::kShowHints | SETUP_RECORD::kMinimizeToTray, raw[5]);
    EXPECT_EQ(12, i32(8));
    EXPECT_EQ(300, i32(32));
    EXPECT_EQ(d.PageControl->indexOf(d.FaxTab), i32(76));
    EXPECT_EQ(7, i32(3472));
    EXPECT_DOUBLE_EQ(0.25, f64(3480));
    EXPECT_DOUBLE_EQ(0.5, f64(3488));
}

TEST_F(SetupDialog, TypedValuesAreKeptInRange) {
    struct Row {
        const char* callers;
        const char* threshold;
        int storedCallers;
        const char* storedThreshold;
    };
    // Typed and never left: OK clamps them all the same.
    for (const Row& row : {Row{"1", "12", 5, "5"}, Row{"3000", "2", 2000, "5"},
                           Row{"300", "7", 300, "7"}}) {
        TSetup& d = show();
        d.MaxCallersEdit->setText(row.callers);
        d.AutoRecCheckBox->setChecked(true);
        d.RingThresholdComboBox->setEditText(row.threshold);
        // Only the digits survive, so COM3x4 is stored as 34.
        d.PortEdit->setText("COM3x4");
        d.OkButtonClick();
        EXPECT_EQ(row.storedCallers, record().CallListMax) << row.callers;
        EXPECT_EQ(row.storedThreshold, value("AutoTime")) << row.threshold;
        EXPECT_EQ("34", value("COMMPORT"));
    }
    // Four characters are enough for the upper limit of 2000.
    EXPECT_EQ(4, dialog_->MaxCallersEdit->maxLength());
    // A port stored with a leading 0 shows empty.
    CRegSetup s;
    s.LoadProfile("Default");
    s.WriteString("COMMPORT", "03");
    EXPECT_TRUE(show().PortEdit->text().isEmpty());
}

TEST_F(SetupDialog, AnOldThresholdIsTakenOnce) {
    {
        CRegSetup s;
        s.LoadProfile("Default");
        // Only the value under the other name is set, so the 9 shown must come from it; OK then
        // stores it under AutoTime.
        s.WriteString("AutoTime2", "9");
    }
    TSetup& d = show();
    EXPECT_EQ("9", d.RingThresholdComboBox->currentText().toStdString());
    d.OkButtonClick();
    EXPECT_EQ("9", value("AutoTime"));
}

TEST_F(SetupDialog, ModemListAndAMissingModem) {
    platform::tapi::LineSpec second;
    second.name = "Second Modem";
    useModems({platform::tapi::LineSpec{}, second});
    {
        CRegSetup s;
        s.LoadProfile("Default");
        // No line has this name, so the dialog falls back to row 0 of the list.
        SetRecordText(s.Record().ModemName, "Gone Modem");
        s.SaveProfile();
    }
    TSetup& d = show();
    ASSERT_EQ(2, d.ModemComboBox->count());
    EXPECT_EQ(0, d.ModemComboBox->currentIndex());
    d.ModemComboBox->setCurrentIndex(1);
    d.OkButtonClick();
    EXPECT_EQ("Second Modem", RecordText(record().ModemName));

    useModems({});
    TSetup& none = show();
    EXPECT_EQ("No modems installed", none.ModemComboBox->currentText().toStdString());
    EXPECT_FALSE(none.ModemComboBox->isEnabled());
    EXPECT_FALSE(none.WillModemWorkButton->isEnabled());
    // The "No modems installed" text is a placeholder in the list. OK must store an empty name and
    // not this text.
    none.OkButtonClick();
    EXPECT_EQ("", RecordText(record().ModemName));
}

TEST_F(SetupDialog, RingThreeIsStoredAsThreeWithOneAllTheTimeSchedule) {
    TSetup& d = show();
    EXPECT_FALSE(d.PageControl->isTabVisible(d.PageControl->indexOf(d.RingSchedulesTab)));
    // Makes the schedules tab visible. Choosing a fixed ring afterwards hides it again, so the two
    // ways of answering exclude each other.
    d.UseRingSchedulesClick();
    EXPECT_TRUE(d.PageControl->isTabVisible(d.PageControl->indexOf(d.RingSchedulesTab)));
    d.AnswerOnComboBox->setCurrentText("Ring 3");
    EXPECT_FALSE(d.PageControl->isTabVisible(d.PageControl->indexOf(d.RingSchedulesTab)));
    d.OkButtonClick();
    EXPECT_EQ("3", value("BasicAOR"));
    // The fixed choice is also written as a schedule: a single item with the value 3 whose week is
    // active all the time, so both stored values say the same.
    CTimeFrameItems schedule;
    schedule.SetText(value("AOR"));
    ASSERT_EQ(1, schedule.Count());
    EXPECT_EQ(3, schedule.Items(0)->VALUE1);
    EXPECT_TRUE(schedule.Items(0)->Week.IsAlwaysActive());

    // Shown again it reads back as it was stored.
    EXPECT_EQ("Ring 3", show().AnswerOnComboBox->currentText().toStdString());
}

TEST_F(SetupDialog, ServiceParametersOnlyWithTheBox) {
    // Pretends that the service layer is there, without which the box is disabled.
    platform::setSystemdCheck([] { return true; });
    {
        CRegSetup s;
        s.LoadProfile("Default");
        // A text the dialog would not write itself, so finding it again proves that OK left the
        // value alone while the box was off.
        s.WriteString("Service", "untouched");
        s.WriteString("RunAsUserName", "alice");
    }
    TSetup& off = show();
    ASSERT_TRUE(off.RunAsServiceCheckBox->isEnabled());
    off.OkButtonClick();
    EXPECT_EQ("untouched", value("Service"));
    EXPECT_EQ("0", value("RunAsService"));

    TSetup& on = show();
    on.AutoStartCheckBox->setChecked(true);
    on.RunAsServiceCheckBox->setChecked(true);
    // Starting with the session and running as a service exclude each other, so checking the
    // second box clears the first.
    EXPECT_FALSE(on.AutoStartCheckBox->isChecked());
    on.OkButtonClick();
    EXPECT_EQ("1", value("RunAsService"));
    CServiceParams params;
    params.FromText(value("Service"));
    // Two different names: UserName carries the profile, while LogonName is the account read from
    // RunAsUserName.
    EXPECT_EQ("Default", params.UserName);
    EXPECT_EQ("alice", params.LogonName);
    EXPECT_EQ("", params.Password);
    // The password value stays absent even when the service box is on.
    EXPECT_FALSE(stored().count("RunAsPassword"));
}

TEST_F(SetupDialog, ACancelledBackupFormStillStoresItsText) {
    TSetup& d = show();
    // The text has to be missing at first, or the check after the button could not tell who wrote
    // it.
    ASSERT_TRUE(value("MSGBkupText").empty());
    d.BackupCheckBox->setChecked(true);
    d.BackupSetupButton->click(); // unattended: the form answers Cancel
    EXPECT_FALSE(value("MSGBkupText").empty());
    EXPECT_TRUE(d.BackupCheckBox->isChecked());
}

TEST_F(SetupDialog, AFailedStoreKeepsEveryValueAndTheDialogOpen) {
    TSetup& d = show();
    const auto before = stored();
    d.MaxCallersEdit->setText("300");
    d.findChild<QCheckBox*>("OnTopCheckBox")->setChecked(true);
    // Makes the batch write fail, so the store has to be undone as a whole; the changes to the
    // record and to a plain value are both pending at this point.
    reg::setBatchFaultForTests([] { return true; });
    d.OkButtonClick();
    EXPECT_NE(QDialog::Accepted, d.result());
    EXPECT_FALSE(d.SaveError.empty());
    EXPECT_EQ(before, stored());
    // The record in memory is put back too, to 2000 and not the typed 300. Otherwise the dialog
    // would go on with settings that were never stored.
    EXPECT_EQ(2000, d.Settings->Record().CallListMax);

    reg::setBatchFaultForTests(nullptr);
    // The same dialog is used again: it stayed open and kept the typed values, so a second OK
    // stores them without new input.
    d.OkButtonClick();
    EXPECT_EQ(QDialog::Accepted, d.result());
    EXPECT_EQ(300, record().CallListMax);
    EXPECT_EQ("1", value("OnTop"));
}

TEST_F(SetupDialog, ConfigureModemsOpensTheLinesOwnWindow) {
    std::vector<std::string> asked;
    // The hook stands for the driver's own window. It checks that the setup dialog is passed as
    // the parent and answers 0, which counts as success.
    sim_->setConfigHook([&](int, const std::string& what, void* parent) -> std::int32_t {
        asked.push_back(what);
        EXPECT_EQ(dialog_.get(), static_cast<QWidget*>(parent));
        return 0;
    });
    TSetup& d = show();
    d.ConfigureModemsClick();
    EXPECT_EQ(std::vector<std::string>{"provider"}, asked);
    EXPECT_EQ(std::string::npos, logText().find("Failed to bring up window"));

    // The simulated modem without a window of its own says so.
    sim_->setConfigHook(nullptr);
    d.ConfigureModemsClick();
    EXPECT_NE(std::string::npos, logText().find("Failed to bring up window"));
}

TEST_F(SetupDialog, ResetMessagesDeletesInTheDataFolderOnly) {
    TSetup& d = show();
    QTemporaryDir elsewhere;
    const auto cwd = std::filesystem::current_path();
    // The working folder is moved away from the data folder, so a delete by bare file name would
    // hit the wrong copy. The same two files lie in both places to show which were taken.
    std::filesystem::current_path(elsewhere.path().toStdString());
    for (const std::string& folder : {home(), elsewhere.path().toStdString()})
        for (const char* name : {"MESSAGES.MSG", "response.ini"})
            writeFileText(folder + "/" + name, "x");
    // The confirmation has to open for real here, as unattended boxes answer themselves. The click
    // is planned beforehand because the call below does not return until the box is closed.
    attended();
    at(100, [] {
        if (auto* box = findWindow<TTMsgBoxForm>()) box->Button1Click();
    });
    d.ResetMessagesClick();
    // Put back before the temporary folder is removed, and before the checks, which should not
    // depend on it.
    std::filesystem::current_path(cwd);
    for (const char* name : {"MESSAGES.MSG", "response.ini"}) {
        EXPECT_FALSE(std::filesystem::exists(homePath(name))) << name;
        EXPECT_TRUE(std::filesystem::exists(elsewhere.path().toStdString() + "/" + name)) << name;
    }
}

TEST_F(SetupDialog, TheViewerTestStoresAtOnceAndCancelPutsItBack) {
    {
        CRegSetup s;
        s.LoadProfile("Default");
        s.WriteString("FViewProgram", "/usr/bin/old-viewer");
    }
    TSetup& d = show();
    // The buttons count from 0 and the stored value from 1, so button 2 is stored as "3".
    d.FViewButtons[2]->setChecked(true);
    d.FViewProgramEdit->setText("/usr/bin/other-viewer");
    d.FaxViewerTestClick(); // no test fax here: the viewer says so and shows nothing
    EXPECT_EQ("3", value("FView"));
    EXPECT_EQ("/usr/bin/other-viewer", value("FViewProgram"));
    // Cancel has to restore what the test button stored: the path from the profile, and for the
    // viewer the default "1" that showing the dialog had written.
    d.reject();
    EXPECT_EQ("1", value("FView"));
    EXPECT_EQ("/usr/bin/old-viewer", value("FViewProgram"));
}

// The ring notification's LAN targets reach their file only with the dialog's OK; a Cancel keeps
// the file as it was.
TEST_F(SetupDialog, LanTargetsAreWrittenOnlyWhenTheDialogIsAccepted) {
    setupEditors().EditLanTargets = [](QWidget*, LanTargetsEdit& edit) {
        // Writes to the work file if the dialog names one and to the target otherwise, so a dialog
        // that forgot the work file would fail the check after the click.
        writeFileText((edit.WorkFile.isEmpty() ? edit.TargetFile : edit.WorkFile).toStdString(),
                      "edited targets");
        return true;
    };
    const std::string target = platform::joinPath(platform::programFolder(), "Default-notify.xml");
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        writeFileText(target, "old targets");
        TSetup& d = show();
        d.LanSetupClick();
        // The editor has finished and written, but the result waits in a separate file beside the
        // target.
        EXPECT_EQ(readFileText(target), "old targets");
        if (ok)
            d.OkButtonClick();
        else
            d.reject();
        EXPECT_EQ(readFileText(target), ok ? "edited targets" : "old targets");
        // Holds for both rounds: OK moves the waiting text into the target and Cancel throws it
        // away, and neither leaves the work file behind.
        EXPECT_FALSE(CTFile::FileExists(target + ".pending"));
        dialog_.reset();
    }
}

TEST_F(SetupDialog, InstallFaxDriversIsHiddenWithoutTheInstaller) {
    TSetup& d = show();
    EXPECT_TRUE(TSetup::FaxDriverInstaller().empty());
    // The window itself is not on screen, so isVisible() would be false in any case; isVisibleTo()
    // tells whether the button would show with it.
    EXPECT_FALSE(d.InstallFaxDriversButton->isVisibleTo(&d));
    d.InstallFaxDriversClick();
    EXPECT_EQ("0", value("SendFaxDrivers"));
}

// ---------------------------------------------------------------------------------------------

class RingPatternList : public SetupFixture {
protected:
    // Starts from the empty pattern so that unset fields have defined contents, which the byte
    // comparisons need. An interval of 0 makes a pattern that was not trained, though it is marked
    // enabled here.
    static RingPattern pattern(const char* name, int i1, int i2 = 0) {
        RingPattern p = EmptyRingPattern();
        SetRingPatternName(p, name);
        p.Interval1 = i1;
        p.Interval2 = i2;
        p.Enabled = 1;
        return p;
    }
    // A missing file gives an empty array, the same as an empty file, so a test for removal has to
    // ask for the file itself.
    static QByteArray fileBytes() {
        QFile f(QString::fromStdString(RingPatternsPath()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeBytes(const QByteArray& bytes) {
        QFile f(QString::fromStdString(RingPatternsPath()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The file is the records one after another exactly as they lie in memory, without a header or
    // count.
    static QByteArray bytesOf(std::initializer_list<RingPattern> list) {
        QByteArray out;
        for (const RingPattern& p : list)
            out.append(reinterpret_cast<const char*>(&p), sizeof p);
        return out;
    }
};

TEST_F(RingPatternList, ShownLastFirstAndAnUnchangedOkKeepsTheFile) {
    const QByteArray bytes = bytesOf({pattern("First", 400, 2000), pattern("Second", 800)});
    // Two records of 324 bytes each; the count comes from the file size alone.
    ASSERT_EQ(648, bytes.size());
    writeBytes(bytes);
    TSetup& d = show();
    // The last record of the file is shown on top. OK writes from the bottom row to the top one,
    // so the two reversals cancel out and an untouched list gives back the same bytes.
    ASSERT_EQ(2, d.PatternListView->topLevelItemCount());
    EXPECT_EQ("Second", d.PatternListView->topLevelItem(0)->text(0));
    EXPECT_EQ("800-0-0", d.PatternListView->topLevelItem(0)->text(1));
    EXPECT_EQ("???", d.PatternListView->topLevelItem(0)->text(2));
    EXPECT_EQ("First", d.PatternListView->topLevelItem(1)->text(0));
    d.OkButtonClick();
    EXPECT_EQ(bytes, fileBytes());
}

TEST_F(RingPatternList, ATrailingPieceIsDroppedAndAnUntrainedOneDisabled) {
    QByteArray bytes = bytesOf({pattern("Untrained", 0)});
    // 324 + 76 makes 400 bytes, which holds one whole record and a piece too short for a second.
    bytes.append(QByteArray(76, 'x'));
    writeBytes(bytes);
    TSetup& d = show();
    ASSERT_EQ(1, d.PatternListView->topLevelItemCount());
    EXPECT_EQ("Needs Training", d.PatternListView->topLevelItem(0)->text(1));
    d.OkButtonClick();
    const QByteArray after = fileBytes();
    ASSERT_EQ(324, after.size());
    RingPattern p;
    std::memcpy(&p, after.data(), sizeof p);
    // The record came in enabled but with an interval of 0. Saving turns it off, since there is
    // nothing to compare a ring with; the name is kept.
    EXPECT_EQ(0, p.Enabled);
    EXPECT_EQ("Untrained", RingPatternName(p));
}

TEST_F(RingPatternList, NoneLeftRemovesTheFileAndDistinctiveRing) {
    writeBytes(bytesOf({pattern("Only", 500)}));
    {
        CRegSetup s;
        s.LoadProfile("Default");
        s.WriteString("DRing", "1");
    }
    TSetup& d = show();
    EXPECT_TRUE(d.DRingCheckBox->isChecked());
    // The delete works on the current row, so one has to be selected first.
    d.PatternListView->setCurrentItem(d.PatternListView->topLevelItem(0));
    d.DeletePatternClick();
    d.OkButtonClick();
    // The file is removed and not left empty, and distinctive ring goes off with it, as no pattern
    // is left to match.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(RingPatternsPath())));
    EXPECT_EQ("0", value("DRing"));
}

TEST_F(RingPatternList, AddWithThePropertiesCancelledLeavesNothing) {
    bool confirm = false;
    int opened = 0;
    // One stub for both halves: it answers Cancel until the test sets confirm, and only then gives
    // the new pattern a name.
    setupEditors().EditRingPattern = [&](QWidget*, RingPattern& p, CMailBoxNodes&) {
        ++opened;
        if (confirm) SetRingPatternName(p, "Office");
        return confirm;
    };
    writeBytes(bytesOf({pattern("Home", 500)}));
    TSetup& d = show();
    d.AddPatternClick();
    EXPECT_EQ(1, opened);
    // The new row is taken back after the cancelled properties, so only the old pattern remains.
    ASSERT_EQ(1, d.PatternListView->topLevelItemCount());
    EXPECT_EQ("Home", d.PatternListView->topLevelItem(0)->text(0));

    // Confirmed, the new one goes on top and, written bottom to top, last into the file; not
    // trained, it is stored disabled. Unattended, "train now?" answers No.
    confirm = true;
    d.AddPatternClick();
    ASSERT_EQ(2, d.PatternListView->topLevelItemCount());
    EXPECT_EQ("Office", d.PatternListView->topLevelItem(0)->text(0));
    EXPECT_FALSE(d.Training);
    d.OkButtonClick();
    const auto records = ReadRingPatterns(RingPatternsPath());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("Home", RingPatternName(records[0]));
    EXPECT_EQ("Office", RingPatternName(records[1]));
    EXPECT_EQ(0, records[1].Enabled);
}

TEST_F(RingPatternList, TrainingTakesTheMeasuredIntervals) {
    writeBytes(bytesOf({pattern("Pattern 1", 0)}));
    TSetup& d = show();
    int resets = 0;
    // Counts the calls in place of a real line, to show that starting the training resets the line
    // once.
    d.ResetLine = [&](int, int, void*) { ++resets; };
    d.PatternListView->setCurrentItem(d.PatternListView->topLevelItem(0));
    d.TrainClick();
    EXPECT_TRUE(d.Training);
    EXPECT_EQ(1, resets);
    d.ShowTrainingState(true, "0");
    EXPECT_EQ("Ready to train  Pattern 1. Call and make this ring pattern happen.",
              d.TrainingLabel->text());

    struct Row {
        int i1, i2, i3;
        const char* label;
        const char* shown;
    };
    // The first row has three intervals. The second has only the first, 4000, and is still taken
    // and enabled, but with a label that warns of the single sample.
    for (const Row& row :
         {Row{400, 2000, 400, "Training done. Sample looks good", "400-2000-400"},
          Row{4000, 0, 0, "Training done, but there is only one sample", "4000-0-0"}}) {
        // The result before has ended the training, so it is switched on again by hand for each
        // row.
        d.Training = true;
        RingPattern measured = EmptyRingPattern();
        measured.Interval1 = row.i1;
        measured.Interval2 = row.i2;
        measured.Interval3 = row.i3;
        d.OnTrainingDone(measured);
        EXPECT_FALSE(d.Training);
        EXPECT_TRUE(d.TrainingLabel->text().startsWith(row.label)) << row.shown;
        EXPECT_EQ(row.shown, d.PatternListView->topLevelItem(0)->text(1));
        EXPECT_EQ(1, TSetup::PatternOf(d.PatternListView->topLevelItem(0))->Enabled);
    }
    d.ShowTrainingState(false, "no line");
    EXPECT_EQ("Can't train reason: no line", d.TrainingLabel->text());
}

// ---------------------------------------------------------------------------------------------

class ModemReport : public SetupFixture {};

TEST_F(ModemReport, SummaryOfTheThreeAnswers) {
    const std::string callerId =
        "Assuming you have caller ID service, provided by your phone company, and your modem has "
        "caller ID capabilities, it is likely Dovrin will be able to show caller ID info.";
    struct Row {
        bool voice, play, speaker;
        std::string text;
        bool help;
    };
    // Without voice the other two answers no longer matter: the last row has both and still gets
    // the refusal. With voice, playing decides on the answering machine and the speaker on the
    // speaker phone, and help is offered when neither is possible.
    const Row rows[] = {
        {true, true, false,
         "You will be able to use Dovrin as your answering machine.  " + callerId, false},
        {true, false, true, "You will be able to use Dovrin as your speaker phone.  " + callerId,
         false},
        {true, true, true,
         "You will be able to use Dovrin as your answering machine and speaker phone.  " +
             callerId,
         false},
        {true, false, false,
         "You will not be able to use Dovrin as an answering machine. You will not be able to use "
         "Dovrin's speaker phone ability. " +
             callerId + " Click the help button for more information.",
         true},
        {false, true, true,
         "You will not be able to use Dovrin as an answering machine or speaker phone and it's "
         "unlikely Dovrin will be able to detect Caller ID using this modem. Click the help "
         "button for more information.",
         true},
    };
    for (const Row& r : rows) {
        // Starts with the opposite of the expected answer, so the check fails if Summary leaves
        // the flag unset.
        bool help = !r.help;
        EXPECT_EQ(r.text, TModemInfoForm::Summary(r.voice, r.play, r.speaker, &help));
        EXPECT_EQ(r.help, help);
    }
}

TEST_F(ModemReport, ProbesTheModemASecondAfterItOpens) {
    struct Row {
        const char* name;
        bool waveIn;
        const char* voice;
        const char* play;
        bool help;
    };
    // The first name belongs to a simulated line and the second to none, so the second gets "No"
    // although the wave device is set in both rounds.
    for (const Row& row : {Row{kSim, true, "Yes", "Yes", false},
                           Row{"Zzz unknown", true, "No", "No", true}}) {
        if (row.waveIn) sim_->setDeviceId(0, "wave/in", 3);
        TModemInfoForm form;
        // Set before the window opens, since the probe uses it to find the line.
        form.ModemName = row.name;
        form.show();
        QCoreApplication::processEvents();
        EXPECT_EQ("wait", form.VoiceLabel->text());
        // One tick short of the second the labels still say "wait", and the next tick brings the
        // answers. The test clock makes this exact and needs no real waiting.
        clock_.advance(999);
        EXPECT_EQ("wait", form.VoiceLabel->text());
        clock_.advance(1);
        EXPECT_EQ(row.voice, form.VoiceLabel->text()) << row.name;
        EXPECT_EQ(row.play, form.PlayRecordLabel->text()) << row.name;
        EXPECT_EQ(row.name, form.ModemLabel->text().toStdString());
        EXPECT_EQ(row.help, !form.HelpButton->isHidden()) << row.name;
        EXPECT_EQ(QString("About ") + row.name, form.AboutGroup->title());
        // The summary is shown whole, not cut off at the window's first size.
        QCoreApplication::processEvents();
        // The summary wraps, so the height it needs depends on its width. The events are processed
        // first, so that the window can grow after the text has come in.
        EXPECT_GE(form.SummaryLabel->height(),
                  form.SummaryLabel->heightForWidth(form.SummaryLabel->width()))
            << row.name;
        EXPECT_GE(form.height(), form.minimumSizeHint().height()) << row.name;
    }
}

} // namespace
