// The program's services (call-record test, backup manager, the companion web program, the
// e-mail reader's client seam), the help pages and the places that open them.

#include "app/appservices.h"
#include "app/quitsignals.h"
#include "app/tests/formfixture.h"
#include "app/tests/named.h"
#include "app/wiring.h"
#include "foundation/core/hooks.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/gui/modal.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailoxserver.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "telephony/edittextform.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// Builds a record from three compared fields and leaves the rest zero. A text longer than its
// field is cut to the field size less one.
RXCALL record(std::int32_t time, const char* number, const char* name) {
    // The zeroing supplies the closing null: strncpy writes none when the text fills the whole
    // limit it is given.
    RXCALL r{};
    r.Time = time;
    std::strncpy(r.Number, number, sizeof r.Number - 1);
    std::strncpy(r.RawName, name, sizeof r.RawName - 1);
    return r;
}

// Stands in for the real backup manager and writes each action into a list owned by the test, so
// one comparison checks both which calls arrived and their order.
struct FakeBackup : CBackupManagerLink {
    bool autoOn = true;
    // Not owned. The list must outlive the object, because the destructor still writes to it.
    std::vector<std::string>* calls;
    explicit FakeBackup(std::vector<std::string>* c, bool on) : autoOn(on), calls(c) {}
    // Logging the destruction lets a test see when the program lets go of its manager, not just
    // that it stops calling it.
    ~FakeBackup() override { calls->push_back("freed"); }
    bool AutoBackupOn() override { return autoOn; }
    void FullBackup(bool force) override { calls->push_back(force ? "full forced" : "full"); }
    void CheckDailyBackup() override { calls->push_back("daily"); }
    void BackupFile(const std::string& path) override { calls->push_back("file " + path); }
};

// The folders come first because the file cannot be created without them. The permissions are
// replaced, not added to: the owner may read, write and run the file, and no one else may do
// anything with it.
void writeExecutable(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFileText(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace

// =============================================================================================
// AppServices

class AppServices : public FormTest {
protected:
    // Runs after the test body has returned, when the locals that the hooks captured by reference
    // are already gone. The hooks are therefore emptied before the base fixture takes down the
    // rest.
    void TearDown() override {
        StopBackupManager();
        SetAppServiceHooks({});
        mailboxHooks_.set(&MailboxHooks::mailoxServer, nullptr);
        FormTest::TearDown();
    }
    ScopedMailboxHooks mailboxHooks_{GetMailboxHooks()};
};

// Each row after the first changes one field of the listed record, so a comparison that ignored
// that field would fail on exactly that row.
TEST_F(AppServices, ACallRecordIsListedOnlyWithTheSameTimeNumberAndReceivedName) {
    RXCALL a = record(1000, "5551234", "ALICE");
    // The list holds the address of this record while the probes are separate copies, so a match
    // has to come from the values and not from the pointer.
    std::vector<RXCALL*> list{&a};
    struct Row {
        RXCALL probe;
        bool listed;
    };
    const Row rows[] = {
        {record(1000, "5551234", "ALICE"), true},
        {record(1000, "5551234", "BOB"), false},
        {record(1001, "5551234", "ALICE"), false},
        {record(1000, "5559999", "ALICE"), false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(IsCallRecordListed(&list, &r.probe), r.listed) << r.probe.RawName << r.probe.Time;
    // A null list or a null record simply counts as not listed.
    EXPECT_FALSE(IsCallRecordListed(nullptr, &a));
    EXPECT_FALSE(IsCallRecordListed(&list, nullptr));
}

// Goes through the manager's life twice, first with automatic backup off and then on. The factory
// reads autoOn by reference, so changing the variable is enough to change the next manager.
TEST_F(AppServices, TheBackupManagerStaysOnlyWithAutomaticBackupOn) {
    std::vector<std::string> calls;
    bool autoOn = false;
    // Collects the profile name of each factory call, which also shows how often a manager was
    // made.
    std::vector<std::string> profiles;
    // An owner made while the fixture's lives stands in for it.
    ProgramServices services([&](const std::string& profile) {
        profiles.push_back(profile);
        return std::make_unique<FakeBackup>(&calls, autoOn);
    });

    // The manager has to be made before it can be asked whether automatic backup is on. It says no
    // and is freed, so the three requests that follow reach nothing and "freed" stays the only
    // entry.
    EXPECT_FALSE(StartBackupManager("Work"));
    EXPECT_FALSE(BackupManagerExists());
    EXPECT_FALSE(BackupNow());
    BackupDataFile("x.log");
    CheckDailyBackup();
    EXPECT_EQ(calls, (std::vector<std::string>{"freed"}));

    autoOn = true;
    calls.clear();
    // An empty profile name arrives at the factory as "Default".
    EXPECT_TRUE(StartBackupManager(""));
    EXPECT_TRUE(StartBackupManager("")) << "the one manager is kept";
    EXPECT_TRUE(BackupNow());
    BackupDataFile("x.log");
    CheckDailyBackup();
    StopBackupManager();
    EXPECT_FALSE(BackupManagerExists());
    EXPECT_EQ(calls, (std::vector<std::string>{"full forced", "file x.log", "daily", "freed"}));
    // Three starts gave two factory calls: "Work" once, then "Default" once, as the repeated start
    // found a manager already there.
    EXPECT_EQ(profiles, (std::vector<std::string>{"Work", "Default"}));

    // A factory that makes no manager leaves none.
    ProgramServices none([](const std::string&) { return nullptr; });
    EXPECT_FALSE(StartBackupManager("Default"));
}

// Calls the same step twice, before and after the start-up is done, and expects a backup only from
// the second call.
TEST_F(AppServices, TheWindowsBackupStepBacksUpAtOnceOnlyWhenItsTimeHasCome) {
    std::vector<std::string> calls;
    ProgramServices services([&](const std::string&) {
        return std::make_unique<FakeBackup>(&calls, true);
    });
    prepareProfile();
    FillSeams();
    // The links are filled before the window is made, as the test then takes the step from the
    // window's own links.
    FillMainWindowLinks(hooks_main_);
    TMainForm& f = makeForm();
    // This refers into the window, so it must not be used after form_.reset().
    const auto& step = f.Links().StartBackupManager;
    ASSERT_TRUE(step);
    // The running settings during the start-up: the manager, no backup yet.
    ASSERT_FALSE(f.StartupDone());
    step(f);
    EXPECT_TRUE(BackupManagerExists());
    EXPECT_TRUE(calls.empty());
    // The main timer once the due time has come.
    startUp();
    // A delay of 0 makes the backup due at once, so the clock need not be moved before the step
    // runs again.
    f.ScheduleBackupStart(0);
    step(f);
    EXPECT_EQ(calls, (std::vector<std::string>{"full forced"}));
    // The window is destroyed here, while the services and the list still exist, so that its
    // shutdown can be seen to end the manager.
    form_.reset();
    EXPECT_FALSE(BackupManagerExists()) << "the shutdown stops it";
}

// Follows a path from the call list's hook to the manager. The fake logs the path it receives and
// opens nothing, so the file need not exist.
TEST_F(AppServices, ASavedHistoryFileReachesTheBackupManager) {
    std::vector<std::string> calls;
    ProgramServices services([&](const std::string&) {
        return std::make_unique<FakeBackup>(&calls, true);
    });
    prepareProfile();
    FillSeams();
    FillMainWindowLinks(hooks_main_);
    TMainForm& f = makeForm();
    f.Links().StartBackupManager(f);
    // Starting the manager is what has to leave this hook filled; calling an empty std::function
    // would throw.
    ASSERT_TRUE(f.Incoming().HistoryFileHook());
    f.Incoming().HistoryFileHook()("/data/RX Call History.log");
    EXPECT_EQ(calls, (std::vector<std::string>{"file /data/RX Call History.log"}));
    // Left to the fixture, the window's shutdown would run after the local services and the list
    // were gone.
    form_.reset();
}

TEST_F(AppServices, TheMailReaderSeamGivesOnlyAUsableObject) {
    struct Reader : IDVMailox {
        int canUse;
        explicit Reader(int c) : canUse(c) {}
        int CanUse() override { return canUse; }
    };
    EXPECT_EQ(CreateMailoxServer(), nullptr) << "no factory";
    // The factory succeeds in both rounds. With 0 the object itself says it cannot be used, and
    // the caller gets null instead of that object.
    for (int canUse : {0, 1}) {
        mailboxHooks_.set(&MailboxHooks::mailoxServer,
                          [canUse] { return std::make_unique<Reader>(canUse); });
        EXPECT_EQ(CreateMailoxServer() != nullptr, canUse != 0);
    }
    // The return type is written out because a body that only throws would be deduced as void. The
    // exception must end inside CreateMailoxServer and come out as null.
    mailboxHooks_.set(&MailboxHooks::mailoxServer,
                      []() -> std::unique_ptr<IDVMailox> { throw std::runtime_error("x"); });
    EXPECT_EQ(CreateMailoxServer(), nullptr);
}

TEST_F(AppServices, FaxViewersExistOnlyWhenTheServerCanStart) {
    // Starts from no list at all, since an existing one would answer without a probe.
    FreeFaxViewers();
    services().FaxViewers().SetProbe([](CFaxViewers&) { return false; });
    EXPECT_FALSE(EnsureFaxViewers()) << "no server";
    int tries = 0;
    // The first probe raises tries to 1 and fails, the second raises it to 2 and succeeds. The
    // third request finds the list and leaves tries at 2.
    services().FaxViewers().SetProbe([&](CFaxViewers&) { return ++tries > 1; });
    EXPECT_FALSE(EnsureFaxViewers());
    EXPECT_TRUE(EnsureFaxViewers());
    EXPECT_TRUE(EnsureFaxViewers());
    EXPECT_EQ(tries, 2) << "an existing list asks nothing";
    FreeFaxViewers();
    EXPECT_FALSE(FaxViewersExist());
}

// Runs one start per row with processes, signals, question and launch all replaced by recorders,
// so no real process is touched.
TEST_F(AppServices, TheWebCompanionIsAnExactProgramEndedByItsPidOnlyAfterAnOk) {
    const std::string program = homePath("web/companion");
    writeExecutable(program, "#!/bin/sh\nexit 0\n");
    writeFileText(homePath("web/notes.txt"), "not a program");
    // Made-up process numbers that only reach the fake SendSignal. The second one's path merely
    // begins with the program's path, so matching by prefix would signal the wrong process.
    const pid_t copy = 4242, lookalike = 4343;

    struct Row {
        const char* name;
        std::string exe;
        std::vector<CompanionProcess> running;
        int answer; // of the question; -2: none expected
        bool started;
        std::vector<std::string> sent;
    };
    // The first three rows are refused before any question. A running copy brings up the question,
    // and only the answer 1 leads to signals and a new start; 0 and -1 leave the old copy alone.
    const Row rows[] = {
        {"empty", "", {}, -2, false, {}},
        {"relative", "web/companion", {}, -2, false, {}},
        {"not executable", homePath("web/notes.txt"), {}, -2, false, {}},
        {"not running", program, {{lookalike, program + "-old"}}, -2, true, {}},
        {"running, OK",
         program,
         {{copy, program}, {lookalike, program + "-old"}},
         1,
         true,
         {"4242 TERM", "4242 KILL"}},
        {"running, Cancel", program, {{copy, program}}, 0, false, {}},
        {"running, box busy", program, {{copy, program}}, -1, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CRegistry machine(HKEY_LOCAL_MACHINE);
        machine.SetBasePath("Software\\Pellix\\DovrinWeb\\");
        // Rewritten for each row, so no row starts with the path of the one before.
        machine.WriteString("EXE", r.exe);
        std::vector<std::string> sent, started;
        int asked = 0;
        AppServiceHooks h;
        h.ListProcesses = [&] { return r.running; };
        h.SendSignal = [&](pid_t pid, int sig) {
            sent.push_back(std::to_string(pid) + (sig == SIGTERM ? " TERM" : " KILL"));
            return true;
        };
        h.ProcessAlive = [](pid_t) { return true; }; // it ignores SIGTERM
        // The empty string stands for a start without an error; the rows marked as started depend
        // on it.
        h.StartDetached = [&](const std::string& p) {
            started.push_back(p);
            return std::string();
        };
        h.AskRestartCompanion = [&](const std::string&) {
            ++asked;
            return r.answer;
        };
        // These hooks refer to locals of this round, so each round installs its own set.
        SetAppServiceHooks(h);
        const std::int64_t before = clock_.ticks();
        EXPECT_EQ(StartWebCompanion(), r.started);
        EXPECT_EQ(asked, r.answer == -2 ? 0 : 1);
        EXPECT_EQ(sent, r.sent);
        EXPECT_EQ(started,
                  r.started ? std::vector<std::string>{program} : std::vector<std::string>{});
        // Since the process never seems to end, the wait between TERM and KILL has to run its full
        // length. It is measured on the test's clock.
        if (!r.sent.empty()) {
            EXPECT_GE(clock_.ticks() - before, kCompanionKillWaitMs);
        }
    }
}

// No hooks are set here, so a real process is launched. The space and the semicolon in its name
// would break the command apart if a shell were to read it.
TEST_F(AppServices, TheWebCompanionStartsForRealWithoutArgumentsOrShell) {
    const std::string marker = homePath("ran");
    const std::string program = homePath("web companion;x");
    // The script writes its argument count, so "0" proves that nothing was passed along.
    writeExecutable(program, "#!/bin/sh\necho \"$#\" > '" + marker + "'\n");
    CRegistry machine(HKEY_LOCAL_MACHINE);
    machine.SetBasePath("Software\\Pellix\\DovrinWeb\\");
    machine.WriteString("EXE", program);
    ASSERT_TRUE(StartWebCompanion());
    // The child runs in real time, so the manual clock cannot help. The loop gives it 200 waits of
    // 20 ms, about 4 seconds.
    for (int i = 0; i < 200 && readFileText(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFileText(marker), "0\n");
}

// Presses the Backup button twice, with a window that reports no restore and then one that does.
// Only the second may reload the lists and correct the greeting's path.
TEST_F(AppServices, ARestoreFromTheBackupWindowReadsTheListsAgain) {
    std::vector<std::string> steps;
    // Makes a hook that does nothing but write down its name, so the reloads can be compared as
    // one ordered list.
    auto step = [&steps](const char* name) {
        return [&steps, name](TMainForm&) { steps.push_back(name); };
    };
    hooks_main_.ReloadPhoneBook = step("ReloadPhoneBook");
    hooks_main_.ReloadSchedules = step("ReloadSchedules");
    hooks_main_.ReloadSpeedDials = step("ReloadSpeedDials");
    prepareProfile();
    TMainForm& f = makeForm();
    TMainForm::Steps watched;
    // A load that does not merge is logged under another text, so it would fail the comparison
    // below.
    watched.LoadCallHistory = [&steps](bool merge) {
        steps.push_back(merge ? "LoadCallHistory" : "LoadCallHistory in place of the list");
    };
    watched.SaveCallHistory = [&steps] { steps.push_back("SaveCallHistory"); };
    f.WatchSteps(watched);
    startUp();
    // The mailbox window is checked for only after this timer period has passed.
    clock_.advance(TMailBoxForm::kTimerMs);
    ASSERT_NE(f.MailBoxForm(), nullptr);
    CMailBoxNodes* tree = f.MailBoxForm()->MailBoxes();
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->Count(), 0);

    // The archive came from another data folder: its greeting names that folder, the file
    // itself was restored into this one.
    std::filesystem::create_directories(homePath("Greetings"));
    writeFileText(homePath("Greetings/Main.wav"), "RIFF");
    const std::string old = "/home/someone-else/.dovrin/Greetings/Main.wav";
    // Kept because the box is looked up again after each round, and its GUID identifies it even if
    // the tree was rebuilt.
    const std::string guid = tree->Items(0)->GUID;
    tree->Items(0)->Greeting = old;
    // The foreign path has to be in the file as well, since a restore reads the boxes from there.
    ASSERT_TRUE(tree->Save(f.MailBoxForm()->MailBoxFile()));

    // The round without a restore comes first, because the other one rewrites the greeting and the
    // old path could no longer be expected.
    for (bool restored : {false, true}) {
        SCOPED_TRACE(restored);
        steps.clear();
        // Cleared so that a set flag can only come from this round.
        tree->RecountFlag = false;
        std::vector<std::string> profiles;
        AppServiceHooks h;
        h.RunBackupWindow = [&](TMainForm&, const std::string& profile) {
            profiles.push_back(profile);
            return restored;
        };
        SetAppServiceHooks(h);
        named<QToolBar>(f, "ToolBar3")->findChild<QAction*>("BackupButton")->trigger();
        EXPECT_EQ(profiles, (std::vector<std::string>{"Default"}));
        // The merged history is saved before the other lists are read, so the file again holds
        // what the list shows.
        const std::vector<std::string> reread{"LoadCallHistory", "SaveCallHistory",
                                              "ReloadPhoneBook", "ReloadSchedules",
                                              "ReloadSpeedDials"};
        EXPECT_EQ(steps, restored ? reread : std::vector<std::string>{});
        // Asked for again, so the checks look at the tree the window holds now.
        tree = f.MailBoxForm()->MailBoxes();
        EXPECT_EQ(tree->RecountFlag, restored) << "the new-message counts are made again";
        const CMailBoxNode* box = tree->FindByGUID(guid);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->Greeting, restored ? homePath("Greetings/Main.wav") : old);
    }
    form_.reset(); // its shutdown still reports to the steps
}

// The restored file knows two calls and the list in memory three. Merging them must neither lose
// the third nor double the first two.
TEST_F(AppServices, ARestoredHistoryKeepsTheCallsTakenSinceTheBackup) {
    prepareProfile();
    TMainForm& f = makeForm();
    startUp();
    auto add = [&](std::int32_t time, const char* number) {
        RXCALL& r = f.Incoming().NewCallRecord()->Record;
        r.Time = time;
        RXCALL::SetField(r.Number, number);
        RXCALL::SetField(r.RawName, "CALLER");
    };
    auto numbers = [&] {
        std::vector<std::string> out;
        for (const CallRecordNode& n : f.Incoming().Records())
            out.push_back(RXCALL::FieldText(n.Record.Number));
        // Sorted because only the set of calls matters here, not their order in the list.
        std::sort(out.begin(), out.end());
        return out;
    };
    // The backup holds calls 1 and 2; call 3 came after it.
    const std::string history = f.Incoming().CallHistoryFile();
    add(1000, "5550001");
    add(2000, "5550002");
    ASSERT_TRUE(f.Incoming().SaveCallHistory());
    // Taken between the two saves, so this copy has two calls while the file on disk goes on to
    // have three.
    const std::string backup = readFileText(history);
    add(3000, "5550003");
    ASSERT_TRUE(f.Incoming().SaveCallHistory());

    AppServiceHooks h;
    // Acts as a restore by putting the two-call file back and reporting success.
    h.RunBackupWindow = [&](TMainForm&, const std::string&) {
        writeFileText(history, backup);
        return true;
    };
    SetAppServiceHooks(h);
    named<QToolBar>(f, "ToolBar3")->findChild<QAction*>("BackupButton")->trigger();

    const std::vector<std::string> all{"5550001", "5550002", "5550003"};
    EXPECT_EQ(numbers(), all) << "each call once, the one since the backup kept";
    // What was saved reads back the same.
    ASSERT_EQ(f.Incoming().LoadCallHistory(history, false), 3);
    EXPECT_EQ(numbers(), all);
}

// =============================================================================================
// Help

TEST_F(AppServices, AQuitDuringADialogsWaitFreesTheWindowOnlyAfterTheWait) {
    attended();
    // A QPointer becomes null when its object is deleted, which is how the test tells a hidden
    // window from a freed one.
    QPointer<QWidget> window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // A dialog that asks a question when it is closed, as the first-run wizard does.
    struct AsksOnClose : QDialog {
        using QDialog::QDialog;
        // Opens a second modal wait inside the first one's close, so closing the dialog cannot
        // finish until the question has been ended too.
        void closeEvent(QCloseEvent* event) override {
            QDialog question(this);
            ExecModal(&question);
            QDialog::closeEvent(event);
        }
    };
    // The window is the dialog's parent. Freeing it during the wait would delete the dialog while
    // ExecModal is still using it.
    QPointer<QDialog> dialog = new AsksOnClose(window);
    // Arranged beforehand, because ExecModal does not return until the dialog has ended.
    at(100, [window] { CloseWindowForQuit(window); });
    ExecModal(dialog);
    // The call that waited goes on with its window; the dialog was answered.
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(ModalDepth(), 0);
    clock_.advance(200);
    // Deferred deletions are sent by hand, since no event loop is running here to deliver them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Replaces the help opener with a recorder, so tests can compare the requested topics without
// starting a browser.
class Help : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // Copied first so that the other hooks keep their values.
        FoundationHooks h = GetFoundationHooks();
        h.showHelp = [this](const std::string& topic) {
            topics_.push_back(topic);
            return true;
        };
        SetFoundationHooks(h);
    }
    std::vector<std::string> topics_;
};

// Puts scripts in place of the desktop's tools and then uses the program's own opener. An unknown
// topic or one that tries to leave the help folder has to end at the index page.
TEST_F(Help, TheDesktopOpenerGetsTheTopicsPageAsOneArgument) {
    // A desktop whose opener writes down what it was given.
    const std::string bin = homePath("bin");
    const std::string seen = homePath("opened.txt");
    // Writes one line per argument, so a path split in two would show up as two lines.
    writeExecutable(bin + "/xdg-open",
                    "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + seen + "'; done\n");
    writeExecutable(bin + "/xdg-mime", "#!/bin/sh\necho browser.desktop\n");
    // The scripts' folder comes first and so wins over any installed tools of the same names.
    setEnv("PATH", bin + ":" + std::string(std::getenv("PATH")));
    FillSeams();

    struct Row {
        const char* topic;
        const char* page;
    };
    for (const Row& r :
         {Row{"Main_Screen", "Main_Screen"}, Row{"../x", "index"}, Row{"No_Such_Topic", "index"}}) {
        SCOPED_TRACE(r.topic);
        // The script appends, so a leftover line would end the wait early and spoil the
        // comparison.
        std::filesystem::remove(seen);
        ASSERT_TRUE(ShowHelp(r.topic));
        for (int i = 0; i < 250 && readFileText(seen).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(readFileText(seen), resources() + "/help/" + r.page + ".html\n");
    }
}

// Triggers help from each place in turn and compares the recorded topics in order, first for the
// main window and then for the other windows.
TEST_F(Help, MenusF1AndTheOtherWindowsHelpPlacesOpenTheirTopics) {
    prepareProfile();
    TMainForm& f = makeForm();
    startUp();
    named<QAction>(f, "MainHelpMenu")->trigger();
    named<QAction>(f, "TroubleshootingMenu")->trigger();
    f.FaxHelpMenuClick();
    named<QTabWidget>(f, "PageControl1")->setCurrentWidget(named<QWidget>(f, "DialerTab"));
    QTest::keyClick(f.findChild<QComboBox*>("NumberToDial"), Qt::Key_F1);
    QTest::keyClick(f.Incoming().ListView(), Qt::Key_F1);
    EXPECT_EQ(topics_, (std::vector<std::string>{"Main_Screen", "Troubleshooting", "Sending_Fax",
                                                 "Dialer", "Incoming_Call_History"}));
    EXPECT_EQ(HelpPagePath(TMainForm::HelpTopicOfContext(501)), resources() + "/help/Dialer.html");

    // Emptied so the second list holds only what the other windows asked for.
    topics_.clear();
    ASSERT_NE(f.MailBoxForm(), nullptr);
    f.MailBoxForm()->TreeView1KeyPress('p');
    TMailBoxIOForm messenger;
    messenger.BitBtn1Click();
    TEditTextForm editor;
    editor.HelpButtonClick();
    EXPECT_EQ(topics_, (std::vector<std::string>{"Mailbox_Tree_View", "Messenger_Window",
                                                 "EditTextWindow"}));
    // Every topic named so far has a page of its own.
    for (const char* t : {"Main_Screen", "Troubleshooting", "Sending_Fax", "Dialer",
                          "Incoming_Call_History", "Outgoing_Call_History", "Mailbox_Tree_View",
                          "Messenger_Window", "EditTextWindow", "Convertwavefiles"})
        EXPECT_EQ(HelpPagePath(t), resources() + "/help/" + t + ".html");
}
