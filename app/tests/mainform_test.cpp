// The main window on the manual clock: its controls and timers, the start-up sequence, the
// first run, the caption, the service mode, the layout kept per profile, the status display,
// the close and the shutdown.

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/dovrincom.h"
#include "app/profile.h"
#include "app/tests/named.h"
#include "app/wiring.h"
#include "foundation/core/hooks.h"
#include "foundation/core/inifile.h"
#include "foundation/core/process.h"
#include "foundation/core/registry.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/service.h"
#include "foundation/core/tfile.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/hooks.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "platform/safeformat.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "setup/editors.h"
#include "setup/mailboxpropertiesform.h"
#include "telephony/hooks.h"
#include "telephony/playaudio.h"
#include "telephony/playorsayque.h"
#include "telephony/testsupport/scopedhooks.h"
#include "telephony/tsapix.h"
#include "telephony/wavedevice.h"
#include "tests/support/callrig.h"
#include "tests/support/privatebus.h"
#include "tests/support/testwave.h"
#include "widgets/mailboximportform.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

#include <filesystem>
#include <memory>
#include <optional>

namespace {

using platform::tapi::FarEnd;
using platform::tapi::LineSpec;
using platform::tapi::SimModem;

// The captions come from the view's model and not from the header widget, so one helper serves
// plain tree views and tree widgets alike. They are listed in logical column order, which stays
// the same if a column is moved on screen. The view must already have its model.
std::vector<std::string> headers(QTreeView* view) {
    std::vector<std::string> out;
    for (int i = 0; i < view->model()->columnCount(); ++i)
        out.push_back(view->model()->headerData(i, Qt::Horizontal).toString().toStdString());
    return out;
}

// Every hook of the window, recording the steps it was asked for.
struct HookRecorder {
    // The hooks, the replaced window steps and, in the last test, the messenger's reports all
    // append here, so one vector shows their order relative to each other. The lambdas hold a
    // pointer to this recorder, so it has to outlive the window they are given to.
    std::vector<std::string> steps;
    int mainTimerTicks = 0;
    // Handed to the window as its phone book list. It stays null unless a test sets it, and the
    // list remains the property of that test.
    QTreeView* phoneBookList = nullptr;
    // What the last look at the history root found, so that a load is noted once and not at each
    // later hook.
    bool outgoingLoaded = false;

    // The window loads its outgoing history itself: the load shows as the history tree's root,
    // noted as a step when the next hook runs.
    void noteOutgoingLoad(TMainForm& f) {
        // Only the change from no root to a root adds a step. A second window made with the same
        // recorder starts without a root, so its first hook puts the flag back to false and its
        // own load is noted again.
        const bool loaded = f.Outgoing().HistoryTreeRoot() != nullptr;
        if (loaded && !outgoingLoaded) steps.push_back("LoadOutgoingHistory");
        outgoingLoaded = loaded;
    }

    MainFormHooks hooks() {
        MainFormHooks h;
        // Builds one recording hook per name. The name is captured as a bare pointer, which holds
        // because the callers pass string literals.
        auto step = [this](const char* name) {
            return [this, name](TMainForm& f) {
                // The load is looked for before the hook's own name is added. A history loaded
                // between LoadCallHistory and StartAutomationServer therefore lands between the
                // two in the list, where it happened.
                noteOutgoingLoad(f);
                steps.push_back(name);
            };
        };
        h.CreateSpeedDials = step("CreateSpeedDials");
        h.ReloadPhoneBook = step("ReloadPhoneBook");
        h.StartAutomationServer = step("StartAutomationServer");
        h.FirstRunWizard = step("FirstRunWizard");
        h.SavePhoneBook = step("SavePhoneBook");
        h.ReleaseAutomationObject = step("ReleaseAutomationObject");
        h.StopBackupManager = step("StopBackupManager");
        // Ticks are counted apart from the steps. Their number depends on how far a test moves the
        // clock, and entries for them would upset the exact comparisons of the step list.
        h.MainTimer = [this](TMainForm&) { ++mainTimerTicks; };
        h.PhoneBookList = [this](TMainForm&) { return phoneBookList; };
        return h;
    }
    // The window's own steps that are recorded in place of running.
    TMainForm::Steps windowSteps(TMainForm& f) {
        // These steps take no window argument, so the window is captured by reference. They are
        // given to that same window, and the reference must not be used after it is gone.
        auto step = [this, &f](const char* name) {
            return [this, &f, name] {
                noteOutgoingLoad(f);
                steps.push_back(name);
            };
        };
        TMainForm::Steps s;
        // This step has a bool parameter that the recorder does not need. The wrapper drops it, so
        // the same recording function fits.
        s.LoadCallHistory = [load = step("LoadCallHistory")](bool) { load(); };
        s.InitApp = step("InitApp");
        s.SaveCallHistory = step("SaveCallHistory");
        s.ClearCallRecords = step("ClearCallRecords");
        return s;
    }
};

// The service set-up as the window sees it.
struct FakeServices : MainServiceLayer {
    // The three answers default to success, so a window started with this layer meets no trouble
    // until a test changes them. The calls are logged in order together with the profile they were
    // made for.
    bool installed = true;
    bool installs = true;
    bool writes = true;
    std::vector<std::string> calls;
    bool IsInstalled() override {
        calls.push_back("IsInstalled");
        return installed;
    }
    bool Install(bool) override {
        calls.push_back("Install");
        return installs;
    }
    bool WriteRunFile(const CServiceParams& p) override {
        // The user name of the parameters goes into the log. The service mode test expects the
        // profile name there, as in "WriteRunFile Default".
        calls.push_back("WriteRunFile " + p.UserName);
        return writes;
    }
    bool DeleteRunFile(const std::string& profile) override {
        calls.push_back("DeleteRunFile " + profile);
        return true;
    }
    // A fixed text that the failed installation row looks for inside the message box.
    std::string ErrorText() override { return "no systemd here"; }
};

} // namespace

// Fixture for one main window at a time, on a simulated modem, with recorded hooks, a fake service
// layer and message boxes answered from a queue. A test usually prepares a profile, makes the
// window, lets the start-up timer run and then checks the window, the stored profile or the logs.
// Members are destroyed in reverse order, so the window would go before the recorder and the modem
// it uses.
class MainFormTest : public GuiTest {
protected:
    void SetUp() override {
        // The base fixture comes up first and goes down last. The program state is global to the
        // process, so it is reset here and in TearDown; otherwise a flag such as StartedByService
        // would reach the next test.
        GuiTest::SetUp();
        cwd_ = std::filesystem::current_path();
        sim_ = std::make_unique<SimModem>();
        platform::tapi::setProvider(sim_.get());
        Program() = ProgramState();
    }
    void TearDown() override {
        // The order matters. The window goes first, while the modem and the recorder it calls
        // still exist, then the deferred objects and the speech queue. The provider is unset
        // before the simulated modem is freed, so the global pointer never refers to a dead
        // object.
        form_.reset();
        CallRig::FreeDeferred();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        sim_.reset();
        Program() = ProgramState();
        std::filesystem::current_path(cwd_);
        GuiTest::TearDown();
    }

    // A profile made before the window, with its record and named values edited.
    static void prepareProfile(const std::string& profile,
                               const std::function<void(CRegSetup&)>& edit) {
        // Speech is turned off before the edit runs, so a test that needs speech can write "1"
        // over it. Nothing reaches the stored profile until SaveProfile at the end. The edit may
        // be null. A profile made here exists before the window, so tests of a new profile do not
        // call this.
        CRegSetup s;
        s.CreateProfile(profile);
        s.LoadProfile(profile);
        s.WriteString("UseSpeech", "0");
        if (edit) edit(s);
        s.SaveProfile();
    }
    static CRegSetup stored(const std::string& profile) {
        // A fresh setup object is loaded each time, so the checks see what was really saved and
        // not the copy held by the window.
        CRegSetup s;
        s.LoadProfile(profile);
        return s;
    }

    // The profile name is set before the construction because the constructor already works with
    // it: the window's position, for example, is in place when this returns. The recorded steps,
    // the fake services and the box are put in afterwards, which is early enough because the
    // start-up timer cannot fire until a test moves the clock. An assignment builds the new window
    // before it frees the old one, so loops reset form_ first.
    TMainForm& makeForm(const std::string& profile = "Default") {
        Program().Profile = profile;
        form_ = std::make_unique<TMainForm>(recorder_.hooks());
        form_->WatchSteps(recorder_.windowSteps(*form_));
        auto services = std::make_unique<FakeServices>();
        // The raw pointer is taken before the move. The window owns the layer from then on, so
        // services_ may be used only while that window lives.
        services_ = services.get();
        form_->SetServices(std::move(services));
        form_->SetTimedBox([this](const MainBoxRequest& r) {
            asked_.push_back(r);
            // Each request is logged first, then answered from the front of the queue. With an
            // empty queue the answer is Ok, so a test that cares about a refusal has to queue one.
            // No clock time passes in this box.
            if (answers_.empty()) return MsgBoxResult::Ok;
            const MsgBoxResult a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        });
        return *form_;
    }
    // Lets the start-up timer run.
    void startUp() { clock_.advance(TMainForm::kStartupMs); }
    // Seconds of the manual clock. It moves only when a test advances it, so due times can be
    // compared exactly and without a tolerance.
    std::int64_t now() const { return clock_.unixTime(); }

    std::filesystem::path cwd_;
    std::unique_ptr<SimModem> sim_;
    HookRecorder recorder_;
    std::unique_ptr<TMainForm> form_;
    FakeServices* services_ = nullptr;
    std::vector<MainBoxRequest> asked_;
    std::vector<MsgBoxResult> answers_;
};

// =============================================================================================
// MainWindow

using MainWindow = MainFormTest;

TEST_F(MainWindow, PagesControlsActionsAndTimersCarryTheirNames) {
    prepareProfile("Default", nullptr);
    TMainForm& f = makeForm();
    // The lookup goes by object name through the whole tree of children and accepts any QObject,
    // so pages, tool bars, labels and menus can share one list.
    for (const char* name :
         {"CriticalLabel", "HistoryTab",   "MailBoxPanel",    "Splitter3",
          "ToolBar3",      "ListView1",    "PhoneBookTab",    "OCHTab",
          "TreeView1",     "ToolBar1",     "ToCallListView",  "PlaceCallHistoryList",
          "DialerTab",     "NumberToDial", "Panel4",          "GroupBox2",
          "ToSendFaxPage", "ToolBar4",     "SendFaxListView", "MainToolBarFrame",
          "Panel7",        "ServiceImage", "StatusLabel",     "StatusBar4",
          "StatusBarMenu", "TrayMenu"})
        EXPECT_NE(f.findChild<QObject*>(name), nullptr) << name;
    EXPECT_EQ(named<QLabel>(f, "CriticalLabel")->toolTip(), "Click to hide");
    // The design hint gives way to the service notice with the user's name.
    EXPECT_EQ(named<QLabel>(f, "ServiceImage")->toolTip().toStdString(),
              platform::safeFormat(IniMiscString("29"), Program().WindowsUserName));
    // Without this the comparison above would also hold for an empty name on both sides.
    EXPECT_FALSE(Program().WindowsUserName.empty());
    // The blanks after "Dialer" belong to the expected caption; the comparison is exact.
    const std::vector<std::string> pages{"Incoming Call History", "Phone Book",
                                         "Outgoing Call History", "Dialer    ", "Faxes To Send"};
    // The count is asserted and not just expected, because the loop below indexes a list of
    // exactly five captions.
    ASSERT_EQ(named<QTabWidget>(f, "PageControl1")->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(named<QTabWidget>(f, "PageControl1")->tabText(i).toStdString(),
                  pages[std::size_t(i)]);
    EXPECT_EQ(headers(f.Incoming().ListView()),
              (std::vector<std::string>{"Owner", "Caller", "Number", "When", "Length",
                                        "Action Taken", "Notes"}));
    EXPECT_EQ(headers(f.Outgoing().ToCallList()),
              (std::vector<std::string>{"Name", "Number To Dial", "When", "Time Remaining",
                                        "Status", "Attempt", "Note"}));
    EXPECT_EQ(
        headers(f.findChild<QTreeWidget*>("PlaceCallHistoryList")),
        (std::vector<std::string>{"Name", "Number Dialed", "Status", "Date", "Length", "Cost"}));
    EXPECT_EQ(headers(f.FaxOut().SendFaxListView()),
              (std::vector<std::string>{"Faxes to send", "Pages", "Date"}));

    struct Item {
        const char* name;
        const char* caption;
        const char* key;
        bool enabled, checked;
    };
    // The state of the actions right after construction, before the start-up timer has run. An
    // empty key means that the action has no shortcut. The call actions, such as Answer and Hold,
    // are disabled as there is no call yet.
    const Item items[] = {
        {"MainBackupRestoreMenu", "Backup/Restore", "", true, false},
        {"ExitMenu", "Exit", "", true, false},
        {"MainShowCaptionsMenu", "Button Labels", "", true, true},
        {"MainFlatButtonsMenu", "Flat Buttons", "", true, true},
        {"UseSkins1", "Use Skins", "F7", true, false},
        {"SkinFile1", "Choose Skin", "", true, false},
        {"MainStatusBarTopMenu", "Top", "", true, true},
        {"MainStatusBarBottomMenu", "Bottom", "", true, false},
        {"DebugMenu", "Debug Window", "", true, false},
        {"MainUseSpeakerphoneMenu", "Use Speakerphone", "", true, true},
        {"AnswerHangupMenu", "Answer", "", false, false},
        {"TakeMessageMenu", "Take Message", "", false, false},
        {"BlockCallerMenu", "Block", "", false, false},
        {"FlashMenu", "Flash", "", false, false},
        {"HoldMenu", "Hold", "", false, false},
        {"MainSettingsMenu", "Main Settings", "Ctrl+O", true, false},
        {"HoldButtonSettingsMenu", "Hold Button Settings", "Ctrl+H", true, false},
        {"ListenToNewMessagesMenu", "Listen To New Messages", "Ctrl+L", true, false},
        {"DontAnswerMenu", "Don't Answer", "", true, false},
        {"RecordConversationMenu", "Record Call", "Ctrl+R", false, false},
        {"FamilyMessageMenu", "Family Message", "Ctrl+F", true, false},
        {"ReStartasServiceMenu", "Restart As Service", "", false, false}, // hidden
        {"MainHelpMenu", "Dovrin Pro", "", true, false},
        {"TroubleshootingMenu", "Troubleshooting", "", true, false},
        {"DovrinProWeb1", "Dovrin Web Site", "", true, false},
        {"GetProVoices1", "Get Professional Voices", "", true, false},
    };
    for (const Item& i : items) {
        SCOPED_TRACE(i.name);
        auto* a = f.findChild<QAction*>(i.name);
        // A null action has to end the test here, since the next lines dereference it.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text().toStdString(), i.caption);
        EXPECT_EQ(a->shortcut().toString().toStdString(), i.key);
        EXPECT_EQ(a->isEnabled(), i.enabled);
        EXPECT_EQ(a->isChecked(), i.checked);
    }
    EXPECT_FALSE(named<QAction>(f, "ReStartasServiceMenu")->isVisible()); // "RunAsService" is off
    // A modem is not chosen yet: Connect stays disabled until start-up shows the status.
    EXPECT_FALSE(named<QAction>(f, "ConnectMenu")->isEnabled());

    // All timers made stopped; the layout starts the main timer, the constructor the start-up.
    struct TimerState {
        const char* name;
        std::int64_t interval;
        bool running;
    };
    // The first entry spells out its type so that the braced list has one; the others then convert
    // to it. An interval of 0 marks a timer that is given its time only when it is started.
    for (const TimerState& t : {TimerState{"Timer1", 2000, true},
                                {"StartupTimer", 1000, true},
                                {"MessengerWindowCloseTimer", 0, false},
                                {"RXFaxTimer", 0, false},
                                {"ClipboardTimer", 0, false},
                                {"ResetTAPITimer", 0, false},
                                {"NotificationTimer", 0, false}}) {
        SCOPED_TRACE(t.name);
        auto* timer = f.findChild<TFormTimer*>(t.name);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), t.interval);
        EXPECT_EQ(timer->running(), t.running);
    }
    // The data folders.
    for (const char* folder : {"Messages", "Greetings", "Personal Sounds", "System Sounds",
                               "Sent Faxes", "Faxes To Send"})
        EXPECT_TRUE(std::filesystem::is_directory(homePath(folder))) << folder;
}

// A key bound twice in one window runs neither command: with the child windows in it, every key
// of the main window names one command.
TEST_F(MainWindow, EveryKeyOfTheWindowRunsOneCommand) {
    prepareProfile("Default", nullptr);
    TMainForm& f = makeForm();
    // The mailbox window exists only after start-up. Without this step its shortcuts would not be
    // among those compared.
    startUp();
    ASSERT_NE(f.MailBoxForm(), nullptr);
    // findChildren does not return the window itself, so it is put in front by hand to include the
    // actions attached directly to it.
    QList<QWidget*> widgets = f.findChildren<QWidget*>();
    widgets.prepend(&f);
    // Maps a key to the different action names that use it. An action that sits both in a menu and
    // on a tool bar is met more than once but entered once, so only two different commands on one
    // key count as a clash.
    std::map<QString, QStringList> bound;
    for (QWidget* w : widgets)
        for (QAction* a : w->actions())
            for (const QKeySequence& key : a->shortcuts())
                if (!bound[key.toString()].contains(a->objectName()))
                    bound[key.toString()] << a->objectName();
    for (const auto& [key, names] : bound)
        EXPECT_EQ(names.size(), 1) << key.toStdString() << ": " << names.join(", ").toStdString();
    // Shows that the search did find shortcuts; with an empty map the loop above would pass
    // without checking anything.
    EXPECT_EQ(bound["Ctrl+F"], QStringList{"FamilyMessageMenu"});
}

TEST_F(MainWindow, StartUpStepsAndDueTimesFollowConnectAtStartUpAndTheService) {
    struct Row {
        const char* profile;
        bool connect, service;
    };
    // Each row has a profile of its own, so the connect flag saved for one row is not read back by
    // another.
    for (const Row& r : {Row{"Plain", false, false}, Row{"Service", false, true},
                         Row{"Connect", true, false}, Row{"Both", true, true}}) {
        SCOPED_TRACE(r.profile);
        // Destroying the window of the previous row runs its shutdown steps, which are recorded
        // too. They are dropped here so that the list starts empty for this row.
        recorder_.steps.clear();
        prepareProfile(r.profile, [&](CRegSetup& s) {
            SetRecordText(s.Record().ModemName, "Simulated Voice Modem");
            if (r.connect) s.Record().Flags4 |= SETUP_RECORD::kConnectAtStart;
        });
        Program().StartedByService = r.service;
        TMainForm& f = makeForm(r.profile);
        EXPECT_FALSE(f.StartupDone());
        EXPECT_TRUE(recorder_.steps.empty());
        // A marker text that no status uses: if it is still there after UpdateStatus, the call
        // changed nothing.
        named<QLabel>(f, "StatusLabel")->setText("before");
        f.UpdateStatus(); // inert before start-up
        EXPECT_EQ(f.StatusText(), "before");

        startUp();
        // Taken after the advance, so the due times below count from the moment the start-up ran
        // and not from the construction.
        const std::int64_t t = now();
        EXPECT_EQ(recorder_.steps, (std::vector<std::string>{
                                       "CreateSpeedDials", "ReloadPhoneBook", "LoadCallHistory",
                                       "LoadOutgoingHistory", "StartAutomationServer", "InitApp"}));
        EXPECT_TRUE(f.StartupDone());
        EXPECT_TRUE(f.isVisible());
        EXPECT_NE(f.MailBoxForm(), nullptr);
        EXPECT_NE(f.NumPad(), nullptr);
        EXPECT_EQ(f.SpeechLoadAt(), t + 2);
        // A time of 0 means that no opening of the line is planned. With connect at start-up the
        // line is due 5 seconds after the start, which leaves the speech, due after 2, time to
        // load first.
        EXPECT_EQ(f.Call().State().ReopenAt, r.connect ? t + 5 : 0);
        EXPECT_EQ(f.Call().State().AnnounceConnection, r.connect && r.service);
        EXPECT_EQ(named<QAction>(f, "ConnectMenu")->isEnabled(), !r.connect);
        EXPECT_EQ(f.StatusText().toStdString(), f.GetString(r.connect ? 58 : 34));
        EXPECT_EQ(named<TFormTimer>(f, "StartupTimer")->running(), false);
        EXPECT_EQ(named<QLabel>(f, "ServiceImage")->isVisibleTo(&f), r.service);
        // The main timer loads the speech when it is due and runs the call control each tick.
        const int ticks = recorder_.mainTimerTicks;
        // Three seconds pass the speech's due time of t + 2 but not the line's of t + 5, so no
        // line is opened here. The main timer runs every 2000 ms, so at least one tick falls into
        // this span.
        clock_.advance(3000);
        EXPECT_EQ(f.SpeechLoadAt(), 0);
        EXPECT_GE(recorder_.mainTimerTicks, ticks + 1);
        EXPECT_NE(logText().find("Not loading speech option is off"), std::string::npos);
        // Text 57 is announced when the service started a program that does not connect.
        bool announced = false;
        // There may be no queue at all, in which case nothing was announced. Otherwise the whole
        // queue is searched, as the position of the text in it does not matter.
        if (CPlayOrSayQue* q = PlayOrSayQue())
            for (int i = 0; i < q->Count(); ++i)
                announced |= q->Item(i)->m_Sound.POS == f.GetString(57);
        EXPECT_EQ(announced, r.service && !r.connect);
        // The queue is shared by the whole process. It is shut down after the window, so a text
        // announced in this row cannot be found in the next one.
        form_.reset();
        PlayOrSayShutdown();
    }
}

TEST_F(MainWindow, NewProfileTakesTheFirstVoiceLineAndConnectsAtStartUp) {
    // This line offers data calls only and must be passed over, even when it is the first one. The
    // voice line below keeps the default media modes.
    LineSpec data;
    data.name = "Data Modem";
    data.mediaModes = platform::tapi::LINEMEDIAMODE_DATAMODEM;
    LineSpec voice;
    voice.name = "Voice Line";
    struct Row {
        const char* profile;
        std::vector<LineSpec> lines;
        std::string modem;
    };
    const Row rows[] = {
        {"Alone", {LineSpec{}}, "Simulated Voice Modem"},
        {"DataFirst", {data, voice}, "Voice Line"},
        {"NoVoice", {data}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.profile);
        // A provider for this row only, in place of the fixture's. The window must be gone and the
        // fixture's provider set again before this object leaves its scope, as the end of the loop
        // does.
        SimModem modem(r.lines);
        platform::tapi::setProvider(&modem);
        recorder_.steps.clear();
        // No profile is prepared here, so the window has to create it; that is what makes
        // NewProfile true and brings the wizard into the steps.
        TMainForm& f = makeForm(r.profile);
        EXPECT_TRUE(f.NewProfile());
        EXPECT_TRUE(CRegSetup().ProfileExists(r.profile));
        startUp();
        // Read from the stored profile, so the choice made during start-up was also saved.
        EXPECT_EQ(RecordText(stored(r.profile).Record().ModemName), r.modem);
        // Connecting at start-up follows from having found a voice line. In the row without one
        // the name stays empty, the flag stays clear and no opening is planned.
        const bool connects = !r.modem.empty();
        EXPECT_EQ((stored(r.profile).Record().Flags4 & SETUP_RECORD::kConnectAtStart) != 0,
                  connects);
        EXPECT_EQ(f.Call().State().ReopenAt, connects ? now() + 5 : 0);
        // The wizard comes after the child windows and before the running settings.
        EXPECT_EQ(recorder_.steps,
                  (std::vector<std::string>{"CreateSpeedDials", "ReloadPhoneBook",
                                            "LoadCallHistory", "LoadOutgoingHistory",
                                            "StartAutomationServer", "FirstRunWizard", "InitApp"}));
        EXPECT_TRUE(f.RelocateMailBoxes());
        form_.reset();
        platform::tapi::setProvider(sim_.get());
    }
}

TEST_F(MainWindow, NewInstallCopiesTheVersionAndMakesTheBackupDueNow) {
    for (bool newInstall : {true, false}) {
        SCOPED_TRACE(newInstall);
        // The values are written before the window is made, since its constructor acts on them;
        // this test never lets the start-up timer run.
        CRegistry product;
        product.SetBasePath(CRegistry::kProductKey);
        product.WriteString("Version", "0.9.0");
        product.WriteString("PVersion", "0.1.0");
        product.WriteString("NewInstall", newInstall ? "1" : "0");
        prepareProfile("Default", nullptr);
        TMainForm& f = makeForm();
        // The clock stands still between the construction and this check. A new install has its
        // backup due at once, any other start after 60 seconds.
        EXPECT_EQ(f.BackupStartAt(), newInstall ? now() : now() + 60);
        // The value "0.9.0" was the old "Version", and that value is replaced by the running
        // version in the same start. The copy must therefore come first, or the earlier version
        // would be lost.
        EXPECT_EQ(product.ReadString("PVersion"), newInstall ? "0.9.0" : "0.1.0");
        // Cleared after use, so the next start counts as an ordinary one and leaves "PVersion"
        // alone.
        EXPECT_EQ(product.ReadString("NewInstall"), "0");
        EXPECT_EQ(product.ReadString("Version"), CFileInfo("thisapp").VersionText());
        EXPECT_EQ(product.ReadString("EXE"), CProcess::ProgramFile());
        form_.reset();
    }
}

TEST_F(MainWindow, CaptionNamesEveryProfileButTheDefault) {
    // Asked from the program itself, so the expected captions follow a change of version.
    const std::string version = CFileInfo("thisapp").VersionText();
    struct Row {
        const char* profile;
        std::string caption;
    };
    // The name of the default profile is compared without regard to case, so "default" gets no
    // suffix. For other profiles the caption ends in a blank after the bracket.
    for (const Row& r :
         {Row{"Default", "Dovrin Pro V" + version}, Row{"default", "Dovrin Pro V" + version},
          Row{"Work", "Dovrin Pro V" + version + " (Work) "}}) {
        SCOPED_TRACE(r.profile);
        prepareProfile(r.profile, nullptr);
        TMainForm& f = makeForm(r.profile);
        startUp();
        EXPECT_EQ(f.windowTitle().toStdString(), r.caption);
        EXPECT_EQ(stored(r.profile).ReadValue("Version"), version);
        form_.reset();
    }
}

TEST_F(MainWindow, ServiceModeTakesOnlyAYesAndNeverABoxThatWasNotShown) {
    // None queues no answer, and a box that does appear then gets Ok. TimeOut replaces the
    // recording box by the real one.
    enum Answer { None, Yes, No, Busy, TimeOut };
    struct Row {
        const char* name;
        // In order: the profile's "RunAsService", whether the service started the program, the
        // fake layer's three answers, and the argument of ApplyServiceMode.
        bool runAsService, byService, installed, installs, writes, ask;
        Answer answer;
        // The return value, and whether the program is to restart as a service. They differ: the
        // mode can be accepted without a switch now, as in the "silent" row.
        bool result, switches;
        std::vector<std::string> calls;
        std::vector<std::string> boxes; // texts of the boxes asked, by string number or text
    };
    // The run file is dealt with first: deleted when the mode is off, written when it is on. Then
    // the layer is asked whether the service is installed, unless the service already runs the
    // program, and Install is called only if it is not. In the "installs" row this gives three
    // calls, then box 52, and a Yes gives a switch. In "installfails" box 53 reports the error and
    // the result is false. In "writefails" the user is told, yet the result stays true.
    const Row rows[] = {
        {"off",
         false,
         false,
         true,
         true,
         true,
         true,
         None,
         false,
         false,
         {"DeleteRunFile Default"},
         {}},
        {"silent",
         true,
         false,
         true,
         true,
         true,
         false,
         None,
         true,
         false,
         {"WriteRunFile Default", "IsInstalled"},
         {}},
        {"yes",
         true,
         false,
         true,
         true,
         true,
         true,
         Yes,
         true,
         true,
         {"WriteRunFile Default", "IsInstalled"},
         {"52"}},
        {"no",
         true,
         false,
         true,
         true,
         true,
         true,
         No,
         false,
         false,
         {"WriteRunFile Default", "IsInstalled"},
         {"52"}},
        {"busy",
         true,
         false,
         true,
         true,
         true,
         true,
         Busy,
         false,
         false,
         {"WriteRunFile Default", "IsInstalled"},
         {"52"}},
        {"timeout",
         true,
         false,
         true,
         true,
         true,
         true,
         TimeOut,
         true,
         true,
         {"WriteRunFile Default", "IsInstalled"},
         {}},
        {"byservice",
         true,
         true,
         true,
         true,
         true,
         true,
         None,
         true,
         false,
         {"WriteRunFile Default"},
         {}},
        {"installs",
         true,
         false,
         false,
         true,
         true,
         true,
         Yes,
         true,
         true,
         {"WriteRunFile Default", "IsInstalled", "Install"},
         {"52"}},
        {"installfails",
         true,
         false,
         false,
         false,
         true,
         true,
         None,
         false,
         false,
         {"WriteRunFile Default", "IsInstalled", "Install"},
         {"53"}},
        {"writefails",
         true,
         false,
         true,
         true,
         false,
         false,
         None,
         true,
         false,
         {"WriteRunFile Default", "IsInstalled"},
         {"Failed to create service run file."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        prepareProfile("Default", [&](CRegSetup& s) {
            s.WriteString("RunAsService", r.runAsService ? "1" : "0");
        });
        // An earlier row may have left SwitchToServiceAtExit set, so the global state is cleared
        // before the new window sees it.
        Program() = ProgramState();
        Program().StartedByService = r.byService;
        TMainForm& f = makeForm();
        startUp();
        // Start-up ran on the fake's default answers. The log, the answers and the boxes are set
        // only now, so the checks see nothing but the call of ApplyServiceMode.
        services_->calls.clear();
        services_->installed = r.installed;
        services_->installs = r.installs;
        services_->writes = r.writes;
        asked_.clear();
        answers_.clear();
        if (r.answer == TimeOut) {
            // The real box, nobody there: it counts down its 30 s and presses "Yes".
            attended();
            f.SetTimedBox([](const MainBoxRequest& q) {
                return ShowMsgBox(q.Text, q.TimeOutSeconds, q.OkCaption, q.DefaultButton,
                                  q.CancelCaption);
            });
        } else if (r.answer != None) {
            // Busy stands for a box that was not shown. It is queued as its own result because the
            // window must not take it for a Yes.
            answers_.push_back(r.answer == Yes  ? MsgBoxResult::Ok
                               : r.answer == No ? MsgBoxResult::Cancel
                                                : MsgBoxResult::Busy);
        }
        // The clock's ticks are milliseconds. The time-out row has to use up at least 30000 of
        // them, which shows that the box counted down and did not answer at once.
        const std::int64_t before = clock_.ticks();
        EXPECT_EQ(f.ApplyServiceMode(r.ask), r.result);
        if (r.answer == TimeOut) {
            EXPECT_GE(clock_.ticks() - before, 30000);
        }
        EXPECT_EQ(Program().SwitchToServiceAtExit, r.switches);
        EXPECT_EQ(f.ShuttingDown(), r.switches); // the window closed to restart
        EXPECT_EQ(services_->calls, r.calls);
        // Stops before the loop indexes the logged boxes. The time-out row expects none, because
        // its box went to the real function and not through the log.
        ASSERT_EQ(asked_.size(), r.boxes.size());
        for (std::size_t i = 0; i < r.boxes.size(); ++i) {
            const std::string& b = r.boxes[i];
            if (b == "52") {
                EXPECT_EQ(asked_[i].Text, f.GetString(52));
                EXPECT_EQ(asked_[i].OkCaption, "Yes");
                EXPECT_EQ(asked_[i].CancelCaption, "No");
                EXPECT_EQ(asked_[i].TimeOutSeconds, 30);
            } else if (b == "53") {
                // Only the error text is looked for, as box 53 wraps it in words of its own.
                EXPECT_NE(asked_[i].Text.find("no systemd here"), std::string::npos);
            } else {
                EXPECT_EQ(asked_[i].Text, b);
            }
        }
        // The menu entry offers a restart as a service, so it is shown when the mode is wanted and
        // the program was not already started by the service.
        EXPECT_EQ(named<QAction>(f, "ReStartasServiceMenu")->isVisible(),
                  r.runAsService && !r.byService);
        // The window goes before the environment is set back to unattended, which undoes
        // attended() of the time-out row for the rows that follow.
        form_.reset();
        setEnv("DOVRIN_UNATTENDED", "1");
    }
}

TEST_F(MainWindow, AMenuChangeRefreshesTheStatusOnce) {
    prepareProfile("Default", [](CRegSetup& s) {
        SetRecordText(s.Record().ModemName, "Simulated Voice Modem");
    });
    TMainForm& f = makeForm();
    startUp();
    const std::uint64_t before = f.StatusUpdates();
    // Enabling Flash also enables Hold, so two actions change. The counter still rises by one: the
    // follow-up change must not cause a refresh of its own.
    named<QAction>(f, "FlashMenu")->setEnabled(true);
    EXPECT_EQ(f.StatusUpdates() - before, 1u);
    EXPECT_TRUE(named<QAction>(f, "HoldMenu")->isEnabled()); // follows Flash
    named<QAction>(f, "DontAnswerMenu")->setChecked(true);
    EXPECT_EQ(f.StatusUpdates() - before, 2u);
    // A direct call counts too, so the counter measures refreshes and not menu changes.
    f.UpdateStatus();
    EXPECT_EQ(f.StatusUpdates() - before, 3u);
}

TEST_F(MainWindow, WiringPutsTheWindowsAndTheServiceFlagInForce) {
    ScopedTelephonyHooks telephony;
    // The foundation hooks are emptied first, so the checks below can pass only through what
    // FillSeams puts in.
    hooks_.edit([](FoundationHooks& h) { h = FoundationHooks(); });
    FillSeams();
    const FoundationHooks f = GetFoundationHooks();
    EXPECT_TRUE(f.plainBox);
    EXPECT_TRUE(f.debugView);
    const TelephonyHooks t = GetTelephonyHooks();
    ASSERT_TRUE(t.startedByService);
    // The flag is changed after the hooks were fetched. The hook must therefore read the program
    // state at each call; a value captured while wiring would fail one of the two checks.
    Program().StartedByService = true;
    EXPECT_TRUE(t.startedByService());
    Program().StartedByService = false;
    EXPECT_FALSE(t.startedByService());
    // "Get Sound" and the mailbox window's import dialog are the real ones.
    EXPECT_TRUE(t.getSoundDialog);
    const MailboxImportFactory import = GetMailboxHooks().mailboxImport;
    ASSERT_TRUE(import);
    // The factory is really called and the class of its product checked, since a filled hook alone
    // would not tell which dialog it makes.
    const std::unique_ptr<MailboxImportDialog> dialog = import();
    EXPECT_NE(dynamic_cast<TMailboxImportForm*>(dialog.get()), nullptr);
    // The mailbox properties dialog, the remote-option dialog and the editors they open.
    const MailboxHooks m = GetMailboxHooks();
    ASSERT_TRUE(m.mailBoxProperties);
    EXPECT_NE(dynamic_cast<TMailBoxPropertiesForm*>(m.mailBoxProperties().get()), nullptr);
    EXPECT_TRUE(m.remoteProperties);
    EXPECT_TRUE(setupEditors().EditMail);
    EXPECT_TRUE(setupEditors().EditYac);
    EXPECT_TRUE(setupEditors().EditBackupMessages);
}

// =============================================================================================
// MainLayout

using MainLayout = MainFormTest;

TEST_F(MainLayout, LayoutValuesRoundTripThroughTheProfile) {
    QTreeWidget phoneBook;
    phoneBook.setColumnCount(3);
    // A stretched last section would take the free room and override the width set for the last
    // column.
    phoneBook.header()->setStretchLastSection(false);
    // The window uses this local widget but does not own it. Each round ends with form_.reset(),
    // so no window is left when the widget goes out of scope.
    recorder_.phoneBookList = &phoneBook;
    // Stored as left, top, right and bottom: 40, 30, 840, 630 is a window of 800 by 600 at (40,
    // 30).
    const std::int32_t rect[4] = {40, 30, 840, 630};
    struct Row {
        const char* name;
        int split;          // stored "Split3"
        int splitShown;     // the mailbox panel's width
        int listMax;        // stored maximum of incoming calls
        int listMaxApplied; // after the window's start
        bool maximise;      // at shutdown
    };
    // Split widths of 10 and 5000 are both refused and give the panel 150, while 240 is kept. The
    // call list maximum is instead moved to the nearest limit: 1 becomes 5, 5000 becomes 2000, and
    // 300 stays.
    const Row rows[] = {
        {"narrow", 10, 150, 1, 5, false},
        {"too wide", 5000, 150, 5000, 2000, false},
        {"kept", 240, 240, 300, 300, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        prepareProfile("Default", [&](CRegSetup& s) {
            s.WriteString("Split3", std::to_string(r.split));
            s.Record().CallListMax = r.listMax;
            s.WriteBinary("MainRect", rect, sizeof rect);
            // Covers the limits of a column width: -1 and 600 fall back to the design width, 599
            // is still accepted. The array has twelve places and the list seven columns, so the
            // rest is zero.
            const std::int32_t widths[12] = {-1, 600, 77, 88, 44, 599, 66};
            s.WriteBinary("InColWidths", widths, sizeof widths);
            s.WriteString("PBColumn", "111");
            s.WriteString("BColumn", "122");
            s.WriteString("Column", "133");
            for (int i = 0; i < 6; ++i)
                s.Record().OutColumns[i] = i == 2 ? -1 : 50 + i;
            s.Record().TreeWidth = 170;
        });
        TMainForm& f = makeForm();
        EXPECT_EQ(f.geometry(), QRect(40, 30, 800, 600));
        // The panes take their widths once their pages are laid out.
        f.show();
        // A page that was never shown has not been laid out. The outgoing page is brought up
        // first, then the incoming page again, with the events processed after each, so both
        // splitters have real sizes below.
        named<QTabWidget>(f, "PageControl1")->setCurrentWidget(named<QWidget>(f, "OCHTab"));
        QCoreApplication::processEvents();
        named<QTabWidget>(f, "PageControl1")->setCurrentWidget(named<QWidget>(f, "HistoryTab"));
        QCoreApplication::processEvents();
        EXPECT_EQ(named<QSplitter>(f, "Splitter3")->sizes().value(0), r.splitShown);
        EXPECT_EQ(f.Setup().Record().CallListMax, r.listMaxApplied);
        const std::vector<int> design = IncomingHistory::IncomingDesignWidths();
        EXPECT_EQ(f.Incoming().ListView()->columnWidth(0), design[0]); // -1
        EXPECT_EQ(f.Incoming().ListView()->columnWidth(1), design[1]); // 600
        EXPECT_EQ(f.Incoming().ListView()->columnWidth(2), 77);
        // A stored width narrower than its header shows the header whole.
        EXPECT_EQ(f.Incoming().ListView()->columnWidth(4),
                  std::max(44, f.Incoming().ListView()->header()->sectionSizeHint(4)));
        // Makes sure that the header of this column needs more than 44, so the check above really
        // tests the widening and not just the stored value.
        EXPECT_GT(f.Incoming().ListView()->columnWidth(4), 44);
        EXPECT_EQ(f.Incoming().ListView()->columnWidth(5), 599);
        EXPECT_EQ(phoneBook.columnWidth(0), 111);
        EXPECT_EQ(phoneBook.columnWidth(1), 122);
        EXPECT_EQ(phoneBook.columnWidth(2), 133);
        const auto* history = f.findChild<QTreeWidget*>("PlaceCallHistoryList");
        EXPECT_EQ(history->columnWidth(0), 50);
        EXPECT_EQ(history->columnWidth(2), 90); // -1 keeps the design width
        EXPECT_EQ(named<QSplitter>(f, "Splitter1")->sizes().value(0), 170);

        // The widths are changed after the load checks, so the values found in the profile later
        // can come only from the save at shutdown.
        phoneBook.setColumnWidth(0, 150);
        phoneBook.setColumnWidth(1, 160);
        phoneBook.setColumnWidth(2, 170);
        f.Incoming().ListView()->setColumnWidth(3, 222);
        if (r.maximise)
            f.showMaximized();
        else
            f.setGeometry(60, 50, 700, 500);
        form_.reset(); // shutdown saves the layout

        CRegSetup s = stored("Default");
        // Zeroed first, so a value found here was read from the profile. For the normal window the
        // new geometry of (60, 50) and 700 by 500 gives 60, 50, 760, 550; a maximised one must
        // keep the earlier rectangle, or it would have no normal size to return to.
        std::int32_t saved[4] = {};
        ASSERT_TRUE(s.ReadBinary("MainRect", saved, sizeof saved));
        if (r.maximise)
            EXPECT_EQ(std::vector<int>(saved, saved + 4), std::vector<int>(rect, rect + 4));
        else
            EXPECT_EQ(std::vector<int>(saved, saved + 4), (std::vector<int>{60, 50, 760, 550}));
        // Maximising lays the panes out anew in a wider window, so the split is compared only
        // where the window kept its normal state.
        if (!r.maximise) {
            EXPECT_EQ(s.ReadValue("Split3"), std::to_string(r.splitShown));
        }
        std::int32_t widths[12] = {};
        ASSERT_TRUE(s.ReadBinary("InColWidths", widths, sizeof widths));
        EXPECT_EQ(widths[3], 222);
        EXPECT_EQ(widths[7], 0); // past the last column
        EXPECT_EQ(s.ReadValue("PBColumn"), "150");
        EXPECT_EQ(s.ReadValue("BColumn"), "160");
        EXPECT_EQ(s.ReadValue("Column"), "170");
        // The limited value is what gets saved, so an out-of-range maximum in the profile is
        // corrected after one run. In the same way the -1 of the outgoing column is replaced by
        // its design width of 90.
        EXPECT_EQ(s.Record().CallListMax, r.listMaxApplied);
        EXPECT_EQ(s.Record().OutColumns[2], 90);
    }
    EXPECT_EQ(TMainForm::PhoneBookColumnValue(0), "PBColumn");
    EXPECT_EQ(TMainForm::PhoneBookColumnValue(1), "BColumn");
    EXPECT_EQ(TMainForm::PhoneBookColumnValue(2), "Column");
}

TEST_F(MainLayout, AWindowLargerThanTheScreenIsFittedToTheScreenOnce) {
    TMainForm& f = makeForm();
    startUp();
    ASSERT_TRUE(f.isVisible());
    ASSERT_NE(f.screen(), nullptr);
    const QSize screen = f.screen()->availableGeometry().size();
    // Content that asks for more room than the screen has, as a large font on a small screen.
    named<QWidget>(f, "MainPanel")->setMinimumSize(screen + QSize(200, 200));
    // Counts the layout requests that reach the window from here on. A refit that asks for a
    // layout again shows as a growing count.
    EventCounter requests(&f, QEvent::LayoutRequest);
    // A fixed number of rounds, since waiting for the event queue to run empty would never end if
    // each refit posted the next request.
    for (int round = 0; round < 50; ++round)
        QCoreApplication::sendPostedEvents();
    EXPECT_EQ(f.width(), screen.width());
    EXPECT_EQ(f.height(), screen.height());
    // Each refit requested a layout again, for as long as the window was up.
    EXPECT_LT(requests.count, 5);
}

TEST_F(MainLayout, StatusLineShowsTheLineStateWithTheWindowsTexts) {
    // The window's texts are replaced by markers before it is made. "S34 %s" on the label names
    // the text used, and a "%s" left in it shows that the text was displayed without being
    // formatted; text 32 alone is filled, with the line's name.
    std::string ini = "[STARTINI]\nSTR1=111\n[TMainForm]\n";
    for (int n : {21, 32, 33, 34, 35, 36, 37, 39, 57, 58, 71})
        ini += "STR" + std::to_string(n) + "=S" + std::to_string(n) + " %s\n";
    ini += "[ENDINI]\nSTR1=999\n";
    writeFileText(homePath("dovrinpro.ini"), ini);

    struct Row {
        const char* name;
        bool line, modemChosen, resetRunning, dontAnswer, testCall;
        int failures;
        std::string status, hint, caption;
        bool connectEnabled;
        int icon;
    };
    // An open line changes the caption to Disconnect, the hint to text 37 and the icon to the
    // second one. Failures replace the whole status, with "will try again" added only while the
    // reset timer runs. Not answering and a test call are appended to the status instead, as in
    // "S34 %sS21 %s". Without a chosen modem Connect is disabled.
    const Row rows[] = {
        {"idle", false, true, false, false, false, 0, "S34 %s", "S35 %s", "Connect", true, 0},
        {"no modem", false, false, false, false, false, 0, "S34 %s", "S39 %s", "Connect", false, 0},
        {"resetting", false, true, true, false, false, 0, "S33 %s", "S35 %s", "Connect", true, 0},
        {"open", true, true, false, false, false, 0, "S32 Sim Line", "S37 %s", "Disconnect", true,
         1},
        {"not answering", true, true, false, true, false, 0, "S32 Sim LineS71 %s", "S37 %s",
         "Disconnect", true, 1},
        {"failed", true, true, false, false, false, 2,
         "Failed to open Simulated Voice Modem 2 time(s)", "S37 %s", "Disconnect", true, 1},
        {"failed, retrying", true, true, true, false, false, 3,
         "Failed to open Simulated Voice Modem 3 time(s) will try again", "S37 %s", "Disconnect",
         true, 1},
        {"test call", false, true, false, false, true, 0, "S34 %sS21 %s", "S35 %s", "Connect", true,
         0},
    };
    prepareProfile("Default", nullptr);
    TMainForm& f = makeForm();
    startUp();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetRecordText(f.Setup().Record().ModemName, r.modemChosen ? "Simulated Voice Modem" : "");
        // The line object is made but never opened: its presence alone decides whether the window
        // shows itself as connected.
        if (r.line) {
            f.Call().State().Line = std::make_unique<CTAPI>(sim_.get());
            f.Call().State().Line->m_LineName = "Sim Line";
        } else {
            f.Call().State().Line.reset();
        }
        // Only the running state of the timer matters. The clock is not moved in this loop, so the
        // 20 seconds never run out.
        if (r.resetRunning)
            f.Call().ResetTAPITimer()->start(20000);
        else
            f.Call().ResetTAPITimer()->stop();
        named<QAction>(f, "DontAnswerMenu")->setChecked(r.dontAnswer);
        f.Call().State().TestCall = r.testCall;
        f.Call().State().OpenFailures = r.failures;
        f.UpdateStatus();
        EXPECT_EQ(f.StatusText().toStdString(), r.status);
        EXPECT_EQ(named<QAction>(f, "ConnectMenu")->toolTip().toStdString(), r.hint);
        EXPECT_EQ(named<QAction>(f, "ConnectMenu")->text().toStdString(), r.caption);
        EXPECT_EQ(named<QAction>(f, "ConnectMenu")->isEnabled(), r.connectEnabled);
        EXPECT_EQ(named<QAction>(f, "ConnectMenu")->isChecked(), r.line);
        // Icons have no comparison operator. Equal cache keys mean that both share the same
        // contents.
        EXPECT_EQ(f.windowIcon().cacheKey(), f.WindowIcons()[std::size_t(r.icon)].cacheKey());
    }
    // The timer and the line of the last rows are put away, so the click below starts from the
    // plain disconnected state.
    f.Call().ResetTAPITimer()->stop();
    f.Call().State().Line.reset();
    // A click on the status line ends the test-call display.
    f.Call().State().TestCall = true;
    f.StatusLabelClick();
    EXPECT_EQ(f.StatusText().toStdString(), "S34 %s");
}

TEST_F(MainLayout, ACloseByTheServiceAsksAndKeepsTheWindowUnlessTheAnswerIsYes) {
    enum Answer { Yes, No, Busy, TimeOut };
    struct Row {
        const char* name;
        Answer answer;
        // Whether the window closes. Only a Yes does it; a box that could not be shown and one
        // that nobody answered both keep the window.
        bool closes;
    };
    for (const Row& r : {Row{"yes", Yes, true}, Row{"no", No, false}, Row{"busy", Busy, false},
                         Row{"timeout", TimeOut, false}}) {
        SCOPED_TRACE(r.name);
        prepareProfile("Default", nullptr);
        Program() = ProgramState();
        Program().StartedByService = true;
        TMainForm& f = makeForm();
        startUp();
        asked_.clear();
        if (r.answer == TimeOut) {
            attended();
            f.SetTimedBox([](const MainBoxRequest& q) {
                return ShowMsgBox(q.Text, q.TimeOutSeconds, q.OkCaption, q.DefaultButton,
                                  q.CancelCaption);
            });
        } else {
            answers_ = {r.answer == Yes  ? MsgBoxResult::Ok
                        : r.answer == No ? MsgBoxResult::Cancel
                                         : MsgBoxResult::Busy};
        }
        f.close();
        EXPECT_EQ(f.ShuttingDown(), r.closes);
        EXPECT_EQ(f.isVisible(), !r.closes);
        // The time-out row used the real box, so nothing was logged for it. Its outcome follows
        // from the default button checked below: Cancel is pressed after 20 seconds, whereas the
        // service mode's box ends in a Yes.
        if (r.answer != TimeOut) {
            ASSERT_EQ(asked_.size(), 1u);
            EXPECT_EQ(asked_[0].Text, f.GetString(46));
            EXPECT_EQ(asked_[0].DefaultButton, MsgBoxDefault::Cancel);
            EXPECT_EQ(asked_[0].TimeOutSeconds, 20);
        }
        form_.reset();
        setEnv("DOVRIN_UNATTENDED", "1");
    }

    // Closing to restart as a service, or on a quit signal, asks nothing.
    for (int way = 0; way < 2; ++way) {
        prepareProfile("Default", nullptr);
        Program() = ProgramState();
        Program().StartedByService = true;
        TMainForm& f = makeForm();
        startUp();
        asked_.clear();
        // The two ways around the question: the flag that the service mode sets before it closes
        // the window, and the setting used for a quit signal. StartedByService is set in both, so
        // a question would otherwise be due.
        if (way == 0)
            Program().SwitchToServiceAtExit = true;
        else
            f.SetCloseWithoutQuestions(true);
        f.close();
        EXPECT_TRUE(f.ShuttingDown());
        EXPECT_TRUE(asked_.empty());
        EXPECT_EQ(Program().ExitCode, kExitNormal);
        form_.reset();
    }

    // "MinimizeOnClose" minimises instead; a close of the minimised window closes it.
    prepareProfile("Default", [](CRegSetup& s) { s.WriteString("MinimizeOnClose", "1"); });
    // Not started by the service here, so no question comes between the close and its effect.
    Program() = ProgramState();
    TMainForm& f = makeForm();
    startUp();
    f.close();
    EXPECT_FALSE(f.ShuttingDown());
    EXPECT_TRUE(f.isMinimized());
    // The window is already minimised, so this second close goes through; otherwise the setting
    // would leave no way to end the program by closing it.
    f.close();
    EXPECT_TRUE(f.ShuttingDown());
}

TEST_F(MainLayout, ACloseWhileAutomationClientsHoldObjectsNeedsAYes) {
    // A message bus of its own, so the test neither needs nor disturbs the one of the desktop
    // session.
    PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error();
    // The start-up returns something that tests true on failure, hence the negated check. The
    // client below gets a separate connection, as another program would.
    ASSERT_FALSE(AutomationStartup({"dovrin", "/Automation"}, bus.connect()));
    QDBusConnection client = bus.connect();
    // The server runs in this same thread. BlockWithGui keeps the event loop going while the call
    // waits; a plain blocking call would keep the server from replying until the 20 seconds were
    // over. The object created stays held by the client, which is what makes the close ask.
    QDBusMessage made = client.call(
        QDBusMessage::createMethodCall("org.pellix.Automation.Dovrin.DovrinCOM",
                                       "/org/pellix/Automation/Dovrin/DovrinCOM",
                                       "org.pellix.ClassFactory", "CreateInstance"),
        QDBus::BlockWithGui, 20000);
    ASSERT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
    prepareProfile("Default", nullptr);
    TMainForm& f = makeForm();
    startUp();
    // Ok comes last because it ends the window. The two refusals before it also show that a
    // refused close leaves the window able to ask again.
    for (MsgBoxResult answer : {MsgBoxResult::Cancel, MsgBoxResult::Busy, MsgBoxResult::Ok}) {
        asked_.clear();
        answers_ = {answer};
        f.close();
        EXPECT_EQ(f.ShuttingDown(), answer == MsgBoxResult::Ok);
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0].Text, f.GetString(95));
        EXPECT_EQ(asked_[0].DefaultButton, MsgBoxDefault::Cancel);
        EXPECT_EQ(asked_[0].OkCaption, "Yes");
        EXPECT_EQ(asked_[0].CancelCaption, "No");
    }
    form_.reset();
    // Without clients' objects nothing is asked.
    AutomationShutdown();
    // A new reference, since f refers to the window already destroyed. The client's connection is
    // still open, so it is the objects that count and not the connection.
    TMainForm& g = makeForm();
    startUp();
    asked_.clear();
    g.close();
    EXPECT_TRUE(g.ShuttingDown());
    EXPECT_TRUE(asked_.empty());
}

TEST_F(MainLayout, ShutdownEndsTheRecordingMessengerBeforeTheHistoryTheSpeechAndTheLine) {
    // A call answered as the call rig does, on the window's own line and speech.
    writeFileText(homePath("MailBoxes.xml"), readFileText(CallRig::Fixture("calls.xml")));
    WriteWave8k(homePath("Greetings/main.wav"), ToneSamples(600, 1000));
    // Overrides the "0" that prepareProfile writes first, so this window has a speech object whose
    // end can be checked.
    prepareProfile("Default", [](CRegSetup& s) { s.WriteString("UseSpeech", "1"); });
    TMainForm& f = makeForm();
    startUp();
    // The speech is due 2 seconds after start-up and is loaded by a tick of the main timer, so 4
    // seconds cover both.
    clock_.advance(4000); // the speech loads
    CMailBoxNodes tree;
    tree.SetProfile("Default");
    tree.Load(homePath("MailBoxes.xml"));
    ASSERT_GT(tree.Count(), 0);

    // State for the line's callback, which gets it back as an untyped pointer. It is a local of
    // the test, so the line must be gone before the test returns; the close sees to that.
    struct Owner {
        CTAPI* tapi = nullptr;
        TMainForm* form = nullptr;
        CMailBoxNodes* tree = nullptr;
        int rings = 0;
        bool connected = false;
    } owner;
    CTAPICallbacks callbacks;
    // A lambda without captures, so it can serve as a plain function pointer; everything it needs
    // comes through the user argument.
    callbacks.OnLineEvent = [](int code, const char*, void* user) {
        auto* o = static_cast<Owner*>(user);
        // The ring count goes up only for ring events, because the second condition is not
        // evaluated for others. Comparing with exactly 2 makes the call be answered once, even if
        // more rings follow.
        if (code == kEvRing && ++o->rings == 2) o->tapi->Answer();
        if (code == kEvConnected) o->connected = true;
    };
    auto engine = std::make_unique<CTAPI>(sim_.get());
    // The user data and the callbacks are in place before the line is opened, so that no event
    // arrives without a receiver.
    engine->m_pUser = &owner;
    engine->m_pCallbacks = &callbacks;
    owner.tapi = engine.get();
    owner.form = &f;
    ASSERT_GE(engine->InitLine(), 0);
    ASSERT_EQ(engine->OpenLine(0), 0);
    // Ownership passes to the window. The raw pointer in owner stays usable for answering until
    // the shutdown frees the line.
    f.Call().State().Line = std::move(engine);
    FarEnd& far = sim_->farEnd(0);
    far.offer();
    far.callerId("Alice", "5551234567");
    far.rings(2, 6000);
    // At most 1000 steps of 20 ms, which is 20 seconds of clock time. Small steps stop close to
    // the moment of connection, and the limit ends the test if it never comes.
    for (int i = 0; i < 1000 && !owner.connected; ++i)
        clock_.advance(20);
    ASSERT_TRUE(owner.connected);

    auto* m = new TMailBoxIOForm();
    // The messenger's reports are noted on their way to the call.
    struct Relay {
        // Stands between the messenger and the call: it notes each event by its number and passes
        // it on unchanged. The passing on is needed, as the window's own handling of the
        // messenger's events depends on it.
        MainCall* call;
        std::vector<std::string>* steps;
        static void report(MailBoxIOEvent e, const std::string& text, void* owner) {
            auto* relay = static_cast<Relay*>(owner);
            relay->steps->push_back("Messenger" + std::to_string(int(e)));
            MainCall::OnMessengerEvent(e, text, relay->call);
        }
    } relay{&f.Call(), &recorder_.steps};
    MessengerSetup setup;
    setup.OwnerData = &relay;
    setup.Line = f.Call().State().Line.get();
    setup.Speech = f.Speech();
    setup.Profile = "Default";
    setup.CallerName = "Alice";
    setup.CallerNumber = "5551234567";
    setup.OwnerCallback = &Relay::report;
    setup.Notifies = f.Notifies();
    CWaveDevice pc("Default");
    setup.PcRecordDevice = pc.InputDeviceId();
    setup.PcPlayDevice = pc.OutputDeviceId();
    setup.LineRecordDevice = f.Call().State().Line->GetDeviceID("wave/in");
    setup.LinePlayDevice = f.Call().State().Line->GetDeviceID("wave/out");
    setup.MailboxTree = &tree;
    m->Setup(setup);
    // The call gets the messenger before it is started, so that reports sent during Start find it
    // already registered. From here the shutdown has to find and delete it through this state.
    f.Call().State().Messenger = m;
    f.Call().State().MessengerActive = true;
    m->SetNotify(true);
    m->SetCallRecord(nullptr);
    m->Start();
    // Becomes null by itself when the messenger is destroyed, so its end can be checked without
    // touching freed memory.
    QPointer<QObject> alive(m);
    auto recording = [&] {
        // The pointer is tested first; m must not be used once the object is gone. The audio
        // object may also not exist yet while the greeting has not been reached.
        return alive && m->State().LineAudio && m->State().LineAudio->IsRecording();
    };
    for (int i = 0; i < 1000 && !recording(); ++i)
        clock_.advance(20);
    ASSERT_TRUE(recording()) << "the messenger is not recording";
    far.sendTone(1000, 3000);
    clock_.advance(1500);

    // Reports from the session so far are dropped. What is found below was recorded during the
    // close.
    recorder_.steps.clear();
    f.close();
    ASSERT_TRUE(f.ShuttingDown());
    EXPECT_FALSE(alive) << "the messenger outlived the shutdown";
    EXPECT_EQ(f.Call().State().Messenger, nullptr);
    EXPECT_EQ(f.Call().State().Line, nullptr);
    EXPECT_EQ(f.Speech(), nullptr);
    // The messenger closed (its last report) before the history was saved, once.
    const auto closed = std::find(recorder_.steps.begin(), recorder_.steps.end(),
                                  "Messenger" + std::to_string(int(MailBoxIOEvent::SessionClosed)));
    const auto history =
        std::find(recorder_.steps.begin(), recorder_.steps.end(), "SaveCallHistory");
    // Both entries must exist before they are compared. Had the history step not been recorded,
    // its iterator would be the end, and the order check would pass for any report.
    ASSERT_NE(closed, recorder_.steps.end());
    ASSERT_NE(history, recorder_.steps.end());
    EXPECT_LT(closed, history);
    // Counted because the shutdown has more than one way in, by the close and by the destructor,
    // and must save just once on the way through the close.
    EXPECT_EQ(std::count(recorder_.steps.begin(), recorder_.steps.end(), "SaveCallHistory"), 1);
    EXPECT_EQ(std::count(recorder_.steps.begin(), recorder_.steps.end(), "SavePhoneBook"), 1);
    form_.reset();
    // Deferred objects are freed and then five more seconds pass, so a timer left behind by the
    // call would fire here, inside the test that caused it.
    CallRig::FreeDeferred();
    clock_.advance(5000);
}
