// The main window's messages from other programs over the bus, its program-wide keys, files
// dropped on its lists, the tray icon with its menu and the skins.

#include "app/appservices.h"
#include "app/faxoutbox.h"
#include "app/mainwindowbus.h"
#include "app/tests/formfixture.h"
#include "app/tests/named.h"
#include "foundation/core/process.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/faximport.h"
#include "foundation/gui/trayicon.h"
#include "mailbox/mailboxform.h"
#include "tests/support/privatebus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <chrono>
#include <map>
#include <numeric>
#include <unistd.h>

namespace {

// Runs the real event loop until the condition holds or 10 s have passed.
bool pumpUntil(const std::function<bool()>& done) {
    // The steady clock keeps the deadline at ten seconds even if the system time is changed during
    // a run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The condition is evaluated once more here, so a condition that becomes true in the last pass
    // still counts as met, and a timeout shows up as false.
    return done();
}

// A gdbus call on the window's object, run while the event loop serves it.
struct BusCall {
    QProcess process;
    // Returns as soon as gdbus is launched. One process object serves successive calls, so an
    // earlier call must have finished before the next start. The arguments follow the method name
    // unchanged, so a negative number needs a "--" in front of it.
    void start(const std::string& dest, const QString& method, const QStringList& args) {
        QStringList all{
            "call",          "--session",     "--dest",   QString::fromStdString(dest),
            "--object-path", kMainWindowPath, "--method", "org.pellix.Dovrin.MainWindow." + method};
        all += args;
        process.start("gdbus", all);
    }
    // Also true before the first start, so it means "no call is under way" rather than "a call was
    // made".
    bool finished() const { return process.state() == QProcess::NotRunning; }
    // The object being called lives in this same process, so a blocking wait would keep the call
    // from ever being served. Pumping the loop lets the window answer while gdbus runs, after
    // which its exit code tells whether the reply was an error.
    int wait() {
        pumpUntil([this] { return finished(); });
        return process.exitCode();
    }
};

// An edit that records the keys it gets.
class KeyEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Key codes in order of arrival. It stays empty when the window consumed the key before the
    // edit saw it.
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // The modifier keys QTest presses first are not the key under test.
        if (e->key() != Qt::Key_Control && e->key() != Qt::Key_Shift) keys.push_back(e->key());
        // The normal handling still runs, so a key that arrives also changes the text, which the
        // keypad rows check.
        QLineEdit::keyPressEvent(e);
    }
};

} // namespace

// =============================================================================================
// MainMessages

class MainMessages : public FormTest {
protected:
    // The order matters: the bus runs before anything connects to it, the profile is written
    // before the form is made, and the form and the connection both exist before the export. A
    // failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        FormTest::SetUp();
        bus_.emplace(PrivateBus::Kind::Session);
        ASSERT_TRUE(bus_->running()) << bus_->error();
        prepareProfile();
        makeForm();
        startUp();
        connection_.emplace(bus_->connect());
        ASSERT_TRUE(windowBus_.Export(form_.get(), *connection_));
        // The connection's unique bus name is used as the destination, so no well-known name has
        // to be claimed.
        dest_ = connection_->baseService().toStdString();
    }
    void TearDown() override {
        // The lookup is static and would outlive this fixture, so a fake one left in place would
        // decide about the callers of later tests.
        MainWindowBus::SetCallerUidLookup({});
        // The object comes off the bus while its connection still exists, then the connection
        // goes, then the bus, and the base class tears down last.
        windowBus_.Unexport();
        connection_.reset();
        bus_.reset();
        FormTest::TearDown();
    }

    // Optional, so that the bus starts in SetUp and stops at a chosen point in TearDown rather
    // than with the fixture's construction and destruction.
    std::optional<PrivateBus> bus_;
    std::optional<QDBusConnection> connection_;
    MainWindowBus windowBus_;
    std::string dest_;
    // A member rather than a local, because the history handler also looks at its state while the
    // call is being handled.
    BusCall call_;
    // One line for each time the history is saved, such as "7 failed no route".
    std::vector<std::string> mailResults_;
    bool callerAnsweredInHandler_ = false;
};

TEST_F(MainMessages, ShowNumberPutsTheSignedNumberInTheStatusLine) {
    // The "--" ends gdbus's own options. Without it "-5" would be read as an option instead of the
    // argument.
    call_.start(dest_, "ShowNumber", {"--", "-5"});
    EXPECT_EQ(call_.wait(), 0) << call_.process.readAllStandardError().toStdString();
    // The exit code only proves that the call was answered, so the status line is polled in case
    // the text changes after the reply.
    pumpUntil([this] { return form_->StatusText() == "-5"; });
    EXPECT_EQ(form_->StatusText().toStdString(), "-5");
}

TEST_F(MainMessages, MailResultRunsAfterTheReplyAlsoInsideAModalBox) {
    // The mail result lands in its call's record, and the history saved after it tells.
    RXCALL* mailed = &form_->Incoming().NewCallRecord()->Record;
    // The same number goes out as the first argument of MailResult, which is how the result finds
    // this record.
    mailed->MessageId = 7;
    form_->Incoming().SetHistoryFileChanged([this, mailed](const std::string&) {
        const bool failed = mailed->ResultFlags & kRxEmailFailed;
        mailResults_.push_back(std::to_string(mailed->MessageId) +
                               (failed ? " failed " : " sent ") +
                               RXCALL::FieldText(mailed->MailErrorText));
        // The caller has its answer while the handler still runs (as in a modal box).
        callerAnsweredInHandler_ = pumpUntil([this] { return call_.finished(); });
    });
    QDialog box(form_.get());
    box.setModal(true);
    // The zero timer fires only once the box's own loop is running, so the call is made and served
    // inside the modal loop. Started before exec, the wait would run outside it.
    QTimer::singleShot(0, &box, [&] {
        call_.start(dest_, "MailResult", {"7", "false", "no route"});
        // The handler runs nested in this pump and does its own waiting, so control comes back
        // here only after it has returned. The time limit makes a lost result close the box and
        // fail the test instead of hanging it.
        pumpUntil([this] { return !mailResults_.empty(); });
        box.accept();
    });
    box.exec();
    // Comparing the whole list also catches a result that is handled twice.
    ASSERT_EQ(mailResults_, (std::vector<std::string>{"7 failed no route"}));
    EXPECT_TRUE(callerAnsweredInHandler_) << "the sender waited on the handler";
    EXPECT_EQ(call_.process.exitCode(), 0);
}

TEST_F(MainMessages, HotKeyDialArmsTheClipboardTimerWithHotTime) {
    // The value is stored as text and is expected back below as the timer's interval, 750.
    form_->Setup().WriteString("HotTime", "750");
    call_.start(dest_, "HotKeyDial", {});
    EXPECT_EQ(call_.wait(), 0);
    TFormTimer* timer = form_->findChild<TFormTimer*>("ClipboardTimer");
    ASSERT_NE(timer, nullptr);
    // An interval of 0 means the dial has not been handled yet, as the reply can come before the
    // timer is armed.
    pumpUntil([timer] { return timer->interval() != 0; });
    EXPECT_EQ(timer->interval(), 750);
    EXPECT_NE(logText().find("MAIN: KB Hook"), std::string::npos);

    // Each dial queues the clipboard's number; a number put back after the first would be
    // queued again by a second.
    QTreeWidget* toCall = form_->Outgoing().ToCallList();
    QApplication::clipboard()->setText("5551234");
    // The fixture's clock is moved by hand, so the timer fires after exactly its interval without
    // a real wait.
    clock_.advance(750);
    EXPECT_EQ(toCall->topLevelItemCount(), 1);
    QApplication::clipboard()->setText("5551234");
    // 2000 is more than two further intervals of 750, so a repeating timer would have fired again
    // and brought the count to 2.
    clock_.advance(2000);
    EXPECT_EQ(toCall->topLevelItemCount(), 1) << "the timer dials once";
}

TEST_F(MainMessages, ACallerOfAnotherUserIsRefused) {
    // gdbus runs under the same user as the test, so another caller has to be faked. Own id plus
    // one can never equal the own id.
    MainWindowBus::SetCallerUidLookup([](const QDBusConnection&, const QString&) {
        return std::optional<uid_t>(::getuid() + 1);
    });
    // A known text, so that an unchanged status line proves the refused number was not shown.
    form_->SetStatus("before");
    call_.start(dest_, "ShowNumber", {"--", "-5"});
    EXPECT_NE(call_.wait(), 0);
    EXPECT_NE(call_.process.readAllStandardError().indexOf("AccessDenied"), -1);
    call_.start(dest_, "Command", {"ExitMenu"});
    EXPECT_NE(call_.wait(), 0);
    // Gives any work queued by the refused calls a chance to run, so that the checks below would
    // notice it.
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->StatusText().toStdString(), "before");
    EXPECT_TRUE(form_->isVisible());
}

// =============================================================================================
// MainKeys

using MainKeys = FormTest;

// Each row sends one key to an edit and checks three separate outcomes: which menu item ran, which
// digits went out on the line, and whether the edit still got the key. The last is independent of
// the first: F12 and Ctrl+L run their item and are passed on as well, while F11 is kept from the
// edit.
TEST_F(MainKeys, KeysOfTheMessageHookInEveryWindow) {
    prepareProfile();
    TMainForm& f = makeForm();
    startUp();
    // Counts triggers by the action's object name, the same name the rows use.
    std::map<std::string, int> ran;
    for (QAction* a : {named<QAction>(f, "AnswerHangupMenu"), named<QAction>(f, "TakeMessageMenu"),
                       named<QAction>(f, "FlashMenu"), named<QAction>(f, "MainUseSpeakerphoneMenu"),
                       named<QAction>(f, "ListenToNewMessagesMenu")})
        QObject::connect(a, &QAction::triggered,
                         [&ran, a] { ++ran[a->objectName().toStdString()]; });

    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        bool call;          // a connected call on the line
        bool inDialog;      // the focused edit is in an open dialog
        bool takeEnabled;   // "Take Message" enabled
        int newMessages;    // shown in the incoming list
        const char* action; // the item that runs, "" for none
        std::string digits; // sent on the line
        bool editGetsKey;
    };
    const Row rows[] = {
        {"keypad 5 idle types", Qt::Key_5, Qt::KeypadModifier, false, false, false, 0, "", "",
         true},
        {"keypad 5 in a call dials", Qt::Key_5, Qt::KeypadModifier, true, false, false, 0, "", "5",
         false},
        {"F9 on a disabled Answer", Qt::Key_F9, Qt::NoModifier, false, false, false, 0,
         "AnswerHangupMenu", "", false},
        {"Ctrl+F9 with Take Message disabled", Qt::Key_F9, Qt::ControlModifier, false, false, false,
         0, "", "", false},
        {"Ctrl+F9 with Take Message enabled", Qt::Key_F9, Qt::ControlModifier, false, false, true,
         0, "TakeMessageMenu", "", false},
        {"F11 flashes", Qt::Key_F11, Qt::NoModifier, false, false, false, 0, "FlashMenu", "",
         false},
        {"F12 is passed on", Qt::Key_F12, Qt::NoModifier, false, false, false, 0,
         "MainUseSpeakerphoneMenu", "", true},
        {"Ctrl+L with new messages", Qt::Key_L, Qt::ControlModifier, false, false, false, 2,
         "ListenToNewMessagesMenu", "", true},
        {"Ctrl+L without", Qt::Key_L, Qt::ControlModifier, false, false, false, 0, "", "", true},
        {"F11 in an open dialog", Qt::Key_F11, Qt::NoModifier, false, true, false, 0, "FlashMenu",
         "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ran.clear();
        // The line carries over from row to row, so it is opened or closed only where the row
        // needs a different state. Row two connects a call, and row three shuts it down again.
        if (r.call && !f.Call().State().Line) connectCall();
        if (!r.call && f.Call().State().Line) {
            f.Call().State().Line->ShutdownLine();
            f.Call().State().Line.reset();
        }
        // Without this, the "5" dialled in the second row would still be the last digits found in
        // the later rows, which expect none.
        sim_->clearOps();
        // These items are set by hand so that the result does not hang on what the window chose
        // for the current line state. The Answer item is left as the window has it.
        named<QAction>(f, "TakeMessageMenu")->setEnabled(r.takeEnabled);
        named<QAction>(f, "FlashMenu")->setEnabled(true);
        named<QAction>(f, "MainUseSpeakerphoneMenu")->setEnabled(true);
        f.Call().State().NewMessageCount = r.newMessages;
        QDialog dialog;
        // The key is sent straight to this widget, so the edit does not need the focus. Its parent
        // decides whether the key belongs to the main window or to the dialog.
        KeyEdit* edit =
            r.inDialog ? new KeyEdit(&dialog) : new KeyEdit(named<QWidget>(f, "DialerTab"));
        if (r.inDialog) dialog.show();
        QTest::keyClick(edit, Qt::Key(r.key), r.mods);

        // The sum over all items shows that nothing else ran beside the expected one. It is taken
        // before the lookup by name below, which may add an entry of 0.
        const int total = std::accumulate(ran.begin(), ran.end(), 0,
                                          [](int n, const auto& kv) { return n + kv.second; });
        if (*r.action) {
            EXPECT_EQ(ran[r.action], 1);
            EXPECT_EQ(total, 1);
        } else {
            EXPECT_EQ(total, 0);
        }
        // Null when no digits were sent since the operations were cleared, which is compared as an
        // empty text.
        const platform::tapi::OpRecord* generated =
            sim_->lastOp(platform::tapi::Op::LineGenerateDigits);
        EXPECT_EQ(generated ? generated->str("digits") : std::string(), r.digits);
        EXPECT_EQ(!edit->keys.empty(), r.editGetsKey);
        if (r.key == Qt::Key_5) {
            EXPECT_EQ(edit->text().toStdString(), r.editGetsKey ? "5" : "");
        }
        // In most rows the parent is the dialer tab, which outlives the row, so the edits would
        // pile up there. Deleting a child also takes it off its parent, so the dialog does not
        // delete it a second time.
        delete edit;
    }
}

// =============================================================================================
// MainDrops

using MainDrops = FormTest;

TEST_F(MainDrops, OnlyTiffFilesDroppedOnTheFaxesToSendListAreAdded) {
    prepareProfile();
    TMainForm& f = makeForm();
    startUp();
    // What the send list shows: the files added to the send folder.
    auto added = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < f.FaxOut().SendFaxListView()->topLevelItemCount(); ++i)
            names.push_back(f.FaxOut().SendFaxListView()->topLevelItem(i)->text(0).toStdString());
        return names;
    };
    writeFileText(homePath("a.txt"), "page 1");
    int pages = 0;
    std::string error;
    // Makes a real fax file from the text page. The upper-case extension tests that the file type
    // is recognised regardless of case.
    ASSERT_TRUE(faximport::ImportFiles({homePath("a.txt")}, homePath("b.TIF"), true, pages, error))
        << error;
    QMimeData mime;
    // Both files travel in one drag, so the list must pick out the TIFF rather than accept or
    // refuse the whole drag.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(homePath("a.txt"))),
                  QUrl::fromLocalFile(QString::fromStdString(homePath("b.TIF")))});
    // As a drag arrives: it enters the list, then drops on it.
    auto drop = [&](QTreeView* list) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Scroll areas such as these lists receive drag events through their viewport, so the
        // events are sent there and not to the list itself.
        QCoreApplication::sendEvent(list->viewport(), &enter);
        // A widget that refuses the enter event gets no drop in a real drag, so none is sent here.
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(drop(f.Incoming().ListView()));
    EXPECT_TRUE(added().empty());
    EXPECT_TRUE(drop(f.FaxOut().SendFaxListView()));
    // The text file is left out, and "b.TIF" is listed in lower case.
    EXPECT_EQ(added(), (std::vector<std::string>{"b.tif"}));
    EXPECT_TRUE(asked_.empty()) << asked_.front().Text;
}

// =============================================================================================
// MainTray

using MainTray = FormTest;

TEST_F(MainTray, MinimisingGoesToTheTrayWhoseMenuAndDoubleClickWork) {
    // The tray flag and the modem name go into the profile before the form is made.
    prepareProfile([](CRegSetup& s) {
        s.Record().Flags5 |= SETUP_RECORD::kMinimizeToTray;
        SetRecordText(s.Record().ModemName, "Simulated Voice Modem");
    });
    TMainForm& f = makeForm();
    startUp();
    int connects = 0;
    QObject::connect(named<QAction>(f, "ConnectMenu"), &QAction::triggered, [&] { ++connects; });
    f.showMinimized();
    // Minimising is noticed through a window state event, so the tray icon and the hidden window
    // can be checked only after events have run.
    QCoreApplication::processEvents();
    ASSERT_NE(f.TrayIcon(), nullptr);
    EXPECT_TRUE(f.TrayIcon()->Shown());
    EXPECT_FALSE(f.isVisible());
    // The window is hidden by now, so the form's own record of being minimised is what is checked.
    EXPECT_TRUE(f.Minimized());

    // The first item names what it would do; choosing "Enable" presses Connect.
    std::vector<std::string> captions;
    QAction* choice = nullptr;
    // Takes the place of the real popup, which would wait for a user. It notes the first caption
    // at each opening and enables Connect, since a disabled action does not trigger.
    f.SetPopupTrayMenu([&](QMenu* menu) {
        captions.push_back(menu->actions().front()->text().toStdString());
        named<QAction>(f, "ConnectMenu")->setEnabled(true);
        return choice;
    });
    f.WMTrayIcon(0x0204);
    choice = named<QAction>(f, "EnableDisable");
    f.WMTrayIcon(0x0204);
    // Of the two openings so far only the second returned a choice, hence one connect.
    EXPECT_EQ(connects, 1);
    auto engine = std::make_unique<CTAPI>(sim_.get());
    ASSERT_GE(engine->InitLine(), 0);
    ASSERT_EQ(engine->OpenLine(0), 0);
    // With an open line in the call state the first item changes from "Enable" to "Disable", which
    // the third caption shows.
    f.Call().State().Line = std::move(engine);
    choice = nullptr;
    f.WMTrayIcon(CTrayIcon::kMouseRightUp);
    EXPECT_EQ(captions, (std::vector<std::string>{"Enable", "Enable", "Disable"}));

    f.WMTrayIcon(CTrayIcon::kMouseLeftDoubleClick);
    EXPECT_EQ(f.TrayIcon(), nullptr);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
    EXPECT_FALSE(f.Minimized());
    f.Call().State().Line->ShutdownLine();
    f.Call().State().Line.reset();
}

// Brought back to the front (a dialog of the window opens, the tray icon is clicked), the window
// is as the user left it: a maximised window stays maximised, a minimised one comes back.
TEST_F(MainTray, BroughtBackTheWindowKeepsItsMaximisedState) {
    prepareProfile(nullptr);
    TMainForm& f = makeForm();
    startUp();
    f.showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.isMaximized());
    f.RestoreFromTray();
    EXPECT_TRUE(f.isMaximized());
    EXPECT_TRUE(f.isVisible());
    // Clears the maximised state first, so the second half starts from an ordinary window.
    f.showNormal();
    f.showMinimized();
    QCoreApplication::processEvents();
    f.RestoreFromTray();
    EXPECT_FALSE(f.isMinimized());
    EXPECT_TRUE(f.isVisible());
}

TEST_F(MainTray, StartedByTheServiceItMinimisesOnceTheDesktopSessionIsUp) {
    prepareProfile();
    TMainForm& f = makeForm();
    startUp();
    // Set before the minimise request, which with this flag waits for the desktop session.
    Program().StartedByService = true;
    bool shellUp = false;
    int checks = 0;
    // Counts its calls, so the test can tell later whether the window is still asking.
    f.SetShellCheck([&] {
        ++checks;
        return shellUp;
    });
    f.MinimizeWindow();
    clock_.advance(CProcessEvent::kIntervalMs);
    EXPECT_FALSE(f.isMinimized());
    shellUp = true;
    clock_.advance(CProcessEvent::kIntervalMs);
    EXPECT_TRUE(f.isMinimized());
    const int checksWhenUp = checks;
    // Three more intervals would add to the count if the waiter were still running.
    clock_.advance(3 * CProcessEvent::kIntervalMs);
    EXPECT_EQ(checks, checksWhenUp) << "the waiter stops once the session is up";
    form_.reset(); // before the fake check goes
}

// =============================================================================================
// Skins

using Skins = FormTest;

TEST_F(Skins, ASheetAppliesToTheWindowAndItsRegisteredWindowsOrTurnsSkinsOff) {
    const std::string shipped = readFileText(resources() + "/Skins/MacOS.qss");
    // An empty sheet stands for "skins turned off" in the rows below, so a missing shipped file
    // must stop the test here.
    ASSERT_FALSE(shipped.empty());
    std::filesystem::create_directories(homePath("Skins"));
    writeFileText(homePath("Skins/Mine.qss"), "QWidget { color: #102030; }");
    struct Row {
        const char* name;
        const char* stored; // "" leaves the default
        std::string sheet;  // "" = skins turned off
    };
    // A stored name has a backslash and the extension .sui, yet "Skins\Mine.sui" leads to
    // Skins/Mine.qss under the home path. The third row has no such file, which must turn skins
    // off.
    const Row rows[] = {
        {"default name, shipped sheet", "", shipped},
        {"an older name finds its sheet", "Skins\\Mine.sui", "QWidget { color: #102030; }"},
        {"a missing file", "Skins\\Gone.sui", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        asked_.clear();
        prepareProfile([&](CRegSetup& s) {
            s.WriteString("UseSkin", "1");
            if (*r.stored) s.WriteString("SkinFile", r.stored);
        });
        TMainForm& f = makeForm();
        startUp();
        named<QAction>(f, "UseSkins1")->setChecked(true);
        f.ApplySkin();
        EXPECT_EQ(f.styleSheet().toStdString(), r.sheet);
        ASSERT_NE(f.MailBoxForm(), nullptr);
        EXPECT_EQ(f.MailBoxForm()->styleSheet().toStdString(), r.sheet);
        QDialog later;
        // A window registered after the skin was applied must get the current sheet at once.
        SkinAddForm(&later);
        EXPECT_EQ(later.styleSheet().toStdString(), r.sheet);
        // A failed load also takes the tick off the menu item, so the menu agrees with what is
        // shown.
        EXPECT_EQ(named<QAction>(f, "UseSkins1")->isChecked(), !r.sheet.empty());
        if (r.sheet.empty()) {
            ASSERT_FALSE(asked_.empty());
            // A result of 0 from rfind with start position 0 means that the text begins with this
            // phrase.
            EXPECT_EQ(asked_.back().Text.rfind("Skin file does not exists ", 0), 0u);
            EXPECT_NE(asked_.back().Text.find("Gone.qss"), std::string::npos);
            EXPECT_EQ(asked_.back().TimeOutSeconds, 15);
        } else {
            EXPECT_TRUE(asked_.empty()) << asked_.front().Text;
            // Off again: every registered window loses the sheet.
            f.UseSkins1Click();
            EXPECT_TRUE(f.styleSheet().isEmpty());
            EXPECT_TRUE(later.styleSheet().isEmpty());
        }
        // The form goes before the next row writes its profile, so each row starts with a new
        // window that reads its own settings.
        form_.reset();
        SkinEngineSetFile("");
    }
}
