// Every window of the program opened as a user sees it, at the normal font and at a 13 pt
// application font, and checked by geometry: nothing overlaps, every text fits its control, and
// the window is at least its size hint and its designed size. With DOVRIN_WINDOW_SHOTS set to a
// folder, each window is also saved there as a picture to look at.

#include "app/mainform.h"
#include "app/maintoolbar.h"
#include "app/profile.h"
#include "app/showcalleridform.h"
#include "contacts/schedules.h"
#include "contacts/selecttimeform.h"
#include "contacts/speeddial.h"
#include "contacts/speeddialform.h"
#include "foundation/gui/debugform.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/makemp3form.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/numpadform.h"
#include "mailbox/tonequestionform.h"
#include "notify/notificationqueform.h"
#include "platform/safeformat.h"
#include "setup/backupform.h"
#include "setup/backupmanager.h"
#include "setup/backupthread.h"
#include "setup/mailboxpropertiesform.h"
#include "setup/remotepropertiesform.h"
#include "telephony/edittags.h"
#include "telephony/edittextform.h"
#include "telephony/playwaveform.h"
#include "telephony/recordwaveform.h"
#include "tests/gui/layoutcheck.h"
#include "widgets/getplayorsayform.h"
#include "widgets/greetingframe.h"
#include "widgets/mailboximportform.h"
#include "widgets/picktimedialog.h"
#include "widgets/picktimesframe.h"
#include "widgets/stringseditorform.h"
#include "widgets/volumeframe.h"

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// What a row may use to open its window: the program folder, the clock, and a place for what
// must live as long as the window (a messenger behind its window).
struct RowContext {
    // Both functions reach into the running test's fixture, so a row may call them just while its
    // test runs.
    std::function<std::string(const std::string&)> homePath;
    std::function<void(std::int64_t)> advance;
    // Holds an object of whatever type the row needs and still destroys it properly, as the shared
    // pointer remembers the real type. Setting it also tells the test not to delete the window
    // itself.
    std::shared_ptr<void> keep;
};

// One line of the table. The rows are written as plain lists in the order of these members, so a
// new member belongs at the end with a default, or the existing rows no longer match.
struct WindowRow {
    // A bare pointer: the characters must live as long as the table, which string literals do and
    // built names need care for.
    const char* name;
    // The size the window was designed at; with leastSize also its least size.
    QSize designed;
    bool leastSize;
    // May return the window hidden; the test shows it while settling it. The window is handed over
    // to the test unless keep is set.
    std::function<QWidget*(RowContext&)> open;
    // Why the row does not run yet (empty: it runs).
    const char* pending = nullptr;
    // Done to the shown window before it is checked again; with steady its size must not change
    // (a window docked into it finds room without the window jumping).
    std::function<void(QWidget*)> then = nullptr;
    bool steady = false;
};

// Hands the window back so that a row can set up, show and return its form in one expression.
QWidget* shown(QWidget* window) {
    window->show();
    return window;
}

// Returned without being shown, so a caller can still set members such as the default button
// before the box lays itself out.
TTMsgBoxForm* messageBox(const char* text, int timeOut, const char* ok, const char* cancel) {
    auto* box = new TTMsgBoxForm;
    box->MessageText = text;
    box->TimeOut = static_cast<std::uint16_t>(timeOut);
    box->OkCaption = ok;
    box->CancelCaption = cancel;
    return box;
}

// The tags a greeting offers.
class GreetingTags : public CTagList {
public:
    // The other methods take an index from 0 to one below this count and do not check it.
    int Count() const override { return int(names_.size()); }
    std::string TagName(int i) const override { return names_[std::size_t(i)]; }
    std::string TagDescription(int i) const override {
        return "Replaced by the " + names_[std::size_t(i)].substr(2) + " when the text is played";
    }
    std::string DefaultText() const override { return "Please leave a message after the beep."; }
    // The text comes back as it is: the windows show tags but nothing here plays them.
    std::string ExpandTags(const std::string& text) override { return text; }

private:
    std::vector<std::string> names_{"<!callername>", "<!callernumber>", "<!mailbox>",  "<!time>",
                                    "<!date>",       "<!dayofweek>",    "<!messages>", "<!repeat>"};
};

// Sixty characters ending in a slash, so a file name can be added directly. The rows use it to
// strain the controls that show a path.
const std::string kLongFolder = "/home/user/.local/share/dovrin/Greetings/Family and friends/";

// The mailboxes a small office has: captions lead with the access key.
void writeOfficeMailboxes(const std::string& file) {
    CMailBoxNodes tree;
    // A null parent puts the mailbox at the top level. The node is returned so that others can be
    // added below it or its mailbox changed further.
    auto add = [&](CTreeNode* parent, const char* name, const char* key) {
        CTreeNode* node = tree.NewMailbox(parent);
        CMailBoxNode* m = CMailBoxNodes::MailboxOf(node);
        m->Name = name;
        m->ToActivate = key;
        m->CapTemplate = "<2activate> <name> (<messages>)";
        return node;
    };
    // The two mailboxes added below this one give the tree a second level, so indented captions
    // are measured as well.
    CTreeNode* front = add(nullptr, "Front Office", "1");
    add(front, "Customer Service", "11");
    add(front, "Deliveries and Returns", "12");
    add(nullptr, "Family", "4");
    CTreeNode* fax = add(nullptr, "Fax Inbox", "5");
    // A password and a schedule of active times give two of the mailboxes a state that the plain
    // ones do not have.
    CMailBoxNodes::MailboxOf(fax)->SecurityFlags = kSecPassword;
    CMailBoxNodes::MailboxOf(add(nullptr, "Night Line", "6"))->ActiveTime =
        "-1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; "
        "-1:0:0;-1:0:0; ";
    tree.Save(file);
}

// A window as the main window holds a docked one: a panel of that size with a layout.
QWidget* host(QWidget* docked, QSize size) {
    auto* window = new QWidget;
    window->setObjectName("Host");
    window->resize(size);
    formkit::dock(window, docked);
    return window;
}

// Named ahead of their bodies because the table in baseRows() refers to them.
QWidget* mailboxProperties(RowContext& c);
QWidget* mailboxPropertiesNotifying(RowContext& c, std::int32_t notifyFlags);
QWidget* mainWindow(RowContext& c);

// A messenger on a local call with its tools shown, as the user tests a mailbox.
QWidget* messengerWindow(RowContext& c) {
    auto tree = std::make_shared<CMailBoxNodes>();
    tree->SetProfile("Default");
    // The file must exist before the tree loads it on the next line; the tree that wrote it is
    // gone by then.
    writeOfficeMailboxes(c.homePath("MailBoxes.xml"));
    tree->Load(c.homePath("MailBoxes.xml"));
    auto messenger = std::make_shared<TMailBoxIOForm>();
    MessengerSetup setup;
    setup.LocalCall = true;
    setup.Profile = "Default";
    setup.CallerName = "Samantha Taylor-Whitfield";
    setup.CallerNumber = "(713) 555-1212";
    // The messenger gets the tree as a bare pointer, so the tree has to live on after this
    // function returns.
    setup.MailboxTree = tree.get();
    messenger->Setup(setup);
    messenger->SetNotify(true);
    messenger->SetCallRecord(nullptr);
    messenger->Start();
    messenger->Show();
    // Both objects go into the row's keep; with them held there, the test leaves the freeing of
    // the window to the messenger.
    c.keep = std::make_shared<
        std::pair<std::shared_ptr<TMailBoxIOForm>, std::shared_ptr<CMailBoxNodes>>>(messenger,
                                                                                    tree);
    // The widget to measure is the messenger's window, not the messenger object.
    return messenger->Window();
}

// Building the table opens nothing: each function in it runs when the test for its row calls it.
// That matters because the table is also needed to count and name the tests.
std::vector<WindowRow> baseRows() {
    return {
        {"TTMsgBoxForm_CountDown",
         {484, 201},
         true,
         [](RowContext&) {
             // A question that deletes: the time-out answers No.
             TTMsgBoxForm* box =
                 messageBox("Delete all the messages of this mailbox?", 30, "YES", "NO");
             // Set before the box is shown, while its buttons can still take it into account.
             box->DefaultButton = MsgBoxDefault::Cancel;
             return shown(box);
         }},
        {"TTMsgBoxForm_OneLine",
         {484, 201},
         true,
         [](RowContext&) { return shown(messageBox("Modem not found", 0, "OK", "")); }},
        {"TTMsgBoxForm_LongText",
         {484, 201},
         true,
         [](RowContext&) {
             // Several paragraphs and a long path. The designed size is a lower bound, so the box
             // may grow to hold them, and the label check tells whether it grew enough.
             return shown(messageBox(
                 "Mailbox \"1 Front Office\" greeting is in the wrong format. It will work fine "
                 "using your sound card but will fail when played through your modem. Do you want "
                 "more information?\r\rThe greeting in mailbox \"4 Family\" does not exists:\r"
                 "/home/user/.local/share/dovrin/Greetings/Family greeting recorded last "
                 "summer.wav",
                 40, "YES", "NO"));
         }},
        {"TGetTextForm_Browse",
         {400, 200},
         true,
         [](RowContext&) {
             // The members are filled in before the form is shown, as in the other rows, so the
             // first layout already has the real texts.
             TGetTextForm* form = NewGetTextForm();
             form->Caption = "Greeting file";
             form->BrowseFilter = "Wave Files (*.wav)|*.wav";
             form->Text = "/home/user/.local/share/dovrin/Greetings/MainGreeting.wav";
             // Long enough to need more than one line at the designed width of 400, so the label's
             // wrapping is measured too.
             form->Label1->setText("Type the name of the wave file the mailbox plays as its "
                                   "greeting, or browse for it.");
             return shown(form);
         }},
        {"TGetTextForm_Password",
         {400, 124},
         true,
         [](RowContext&) {
             TGetTextForm* form = NewGetTextForm();
             form->Password = true;
             form->Caption = "Enter password for \"1 Front Office\"";
             return shown(form);
         }},
        {"TDebugForm",
         {410, 431},
         false,
         [](RowContext&) {
             TDebugForm* form = nullptr;
             // The pointer starts as null and is filled in by this call, which takes the form's
             // type from it.
             SafeCreateForm(form);
             form->AddLine(
                 "000012:004511 MBIO: Jumping to \"1 Front Office\" exclusive=0 active=1");
             form->AddLine("000012:005022 OTHR:Creating form MailBoxIOForm");
             return shown(form);
         }},
        {"TMakeMP3Form",
         {460, 250},
         true,
         [](RowContext&) {
             TMakeMP3Form* form = NewMakeMP3Form();
             form->WaveFile = "/home/user/.local/share/dovrin/Messages/msg000123.wav";
             form->Mp3File = "/home/user/.local/share/dovrin/Messages/msg000123.mp3";
             return shown(form);
         }},
        {"TEditTextForm",
         {530, 340},
         false,
         [](RowContext&) {
             // The form gets a bare pointer to the tags and outlives this function, so the tags
             // are static. A local object would be gone by the time the window is checked.
             static GreetingTags tags;
             TEditTextForm* form = nullptr;
             SafeCreateForm(form);
             form->Tags = &tags;
             // Spoken text and a file path stand in one value, joined by "++", which gives the
             // editor a long line to show.
             form->Text = "Hello, you have reached <!mailbox>. ++ " + kLongFolder +
                          "Welcome.wav ++ Please leave a message after the beep.";
             return shown(form);
         }},
        {"TFindDialog",
         {},
         false,
         [](RowContext&) { return shown(new TFindDialog(true, nullptr)); }},
        {"TPlayWaveForm",
         {460, 300},
         true,
         [](RowContext&) {
             TPlayWaveForm* form = nullptr;
             SafeCreateForm(form);
             form->SetCaller("Samantha Taylor-Whitfield");
             form->SetCalledFrom("(713) 555-1212");
             form->SetWhen("Wednesday, December 16, 2026 8:05 AM");
             form->ShowQuitButton(true);
             // Folder and file name come to 95 characters, too long to show whole in a form of
             // this width, so the way the path is shortened gets tested.
             form->SetWaveFile(kLongFolder + "msg000123 from the front office.wav");
             return shown(form);
         }},
        {"TRecordWaveForm",
         {420, 240},
         true,
         [](RowContext&) {
             TRecordWaveForm* form = nullptr;
             SafeCreateForm(form);
             form->EnableRecord(true);
             // A path of 100 characters in a form designed still narrower than the player.
             form->SetWaveFile(kLongFolder + "Family greeting recorded last summer.wav");
             return shown(form);
         }},
        {"TMailBoxForm",
         {},
         false,
         [](RowContext& c) {
             // The form opens this file below, so it must be written first.
             writeOfficeMailboxes(c.homePath("MailBoxes.xml"));
             TMailBoxForm* form = nullptr;
             SafeCreateForm(form);
             form->Open(c.homePath("MailBoxes.xml"));
             // As the main window docks it: a narrow panel beside its lists.
             QWidget* window = host(form, QSize(320, 480));
             window->show();
             // The form loads its tree when its timer ticks. Moving the clock by one period makes
             // that happen before the captions are refreshed; without it there would be no items
             // to measure.
             c.advance(TMailBoxForm::kTimerMs);
             form->RefreshCaptions();
             // Shows the panel as well, so its controls are checked for room within the narrow
             // host.
             form->Panel2->show();
             return window;
         }},
        {"TTextOrWaveForm",
         {300, 180},
         true,
         [](RowContext&) { return shown(CreateTextOrWaveForm()); }},
        {"TNotificationQueForm",
         {430, 260},
         true,
         [](RowContext& c) {
             // The form is given a bare pointer to the queue, which therefore goes into the row's
             // keep.
             auto queue = std::make_shared<CMailBoxNotifies>();
             auto n = std::make_unique<CMailBoxNotify>();
             n->MailboxName = "Main";
             // Six kinds of notification wait for the same mailbox, which gives the list an entry
             // with several things to tell.
             n->Phone = n->EMail = n->FaxForward = n->Special = n->LAN = n->YAC = true;
             queue->Add(std::move(n));
             c.keep = queue;
             auto* form = new TNotificationQueForm;
             form->ShowNotifications(queue.get());
             return shown(form);
         }},
        {"TMailBoxPropertiesForm",
         {620, 520},
         true,
         mailboxProperties},
        {"TRemotePropertiesForm",
         {420, 300},
         true,
         [](RowContext& c) {
             struct Kept {
                 CMailBoxNodes tree;
                 CRemote option;
                 std::unique_ptr<TRemotePropertiesForm> form;
                 // The form holds bare pointers to the tree and the option, so it is destroyed
                 // before them. Doing it here keeps that true even if the members are put in
                 // another order.
                 ~Kept() { form.reset(); }
             };
             auto kept = std::make_shared<Kept>();
             // Two mailboxes are made: the one the option belongs to and a second one to choose
             // from.
             CMailBoxNode* m = CMailBoxNodes::MailboxOf(kept->tree.NewMailbox(nullptr));
             m->Name = "Front office";
             CMailBoxNodes::MailboxOf(kept->tree.NewMailbox(nullptr))->Name = "Sales";
             kept->option.SetType(ForwardCall);
             kept->option.SetKey("5");
             kept->form = std::make_unique<TRemotePropertiesForm>();
             kept->form->Mailboxes = &kept->tree;
             kept->form->Option = &kept->option;
             kept->form->Mailbox = m;
             // Taken before the object goes into keep, where its type can no longer be seen.
             QWidget* window = kept->form.get();
             c.keep = kept;
             return shown(window);
         }},
        {"TGetPlayOrSayForm",
         {420, 160},
         true,
         [](RowContext&) {
             // Static for the same reason as in the text editor's row: the greeting frame keeps a
             // pointer to it.
             static GreetingTags tags;
             TGetPlayOrSayForm* form = nullptr;
             SafeCreateForm(form);
             // A long title, which the group box check compares with the width of the frame.
             form->GroupBox1->setTitle("Music played while a caller is on hold");
             form->SetHelpTopic("Hold");
             form->OptionButton1->setText("Play through my computer speakers also");
             form->OptionButton1->show();
             form->TTGreetingFrame1->Tags = &tags;
             form->TTGreetingFrame1->ShowVolume(true);
             form->TTGreetingFrame1->TCustomVolumeFrame1->SetVolume(40);
             form->SetSoundText(kLongFolder + "Hold music recorded at the office.wav");
             return shown(form);
         }},
        {"TMailboxImportForm",
         {380, 120},
         true,
         [](RowContext&) {
             auto* form = new TMailboxImportForm;
             // A path longer than the field is fine here: fields are measured by their least size
             // and not by their text.
             form->FolderEdit->setText(QString::fromStdString(kLongFolder));
             return shown(form);
         }},
        {"TPickTimeDialog",
         {320, 110},
         true,
         [](RowContext&) {
             TPickTimeDialog* dialog = nullptr;
             SafeCreateForm(dialog);
             dialog->GroupBox1->setTitle("Call back at");
             return shown(dialog);
         }},
        {"TPickTimesFrame",
         {},
         false,
         [](RowContext&) {
             auto* frame = new TPickTimesFrame;
             // The choices are put in before the frame is set up and a time is added, so that the
             // combo box is sized with them.
             frame->ValueComboBox->addItems({"0", "1", "2", "3", "4", "5", "6", "7", "8"});
             frame->ValueLabel->setText("Ring to answer on");
             frame->SetText("");
             frame->Init();
             frame->AddClick();
             // As a settings dialog gives it room: at least its size hint.
             QWidget* window = host(frame, QSize(560, 360));
             // At the larger font the frame may ask for more than 560x360, and the host would then
             // fail the comparison with its size hint.
             formkit::fitToContent(window);
             return shown(window);
         }},
        {"TStringsEditorForm",
         {},
         false,
         [](RowContext&) {
             auto* editor = new TStringsEditorForm;
             editor->SetStrings({"GREET=Hello, you have reached the front office.",
                                 "BYE=Thank you for calling, goodbye."});
             editor->Memo1->setPlainText("Said when the mailbox answers a call.");
             // The host starts small and fitToContent() brings it up to what the editor needs.
             QWidget* window = host(editor, QSize(300, 200));
             formkit::fitToContent(window);
             return shown(window);
         }},
        {"TMailBoxIOForm_Tools", {}, false, messengerWindow},
        {"TMailBoxIOForm_Question",
         {},
         false,
         messengerWindow,
         nullptr,
         [](QWidget* window) {
             // The level graph shows and a question is docked below it.
             auto* panel = window->findChild<QWidget*>("Panel3");
             auto* graph = window->findChild<QLabel*>("Image1");
             // A failed ASSERT leaves just this function. The test goes on and checks the window,
             // but is already marked as failed.
             ASSERT_TRUE(panel && graph);
             // The picture has the size the label already has, so the level graph shows without
             // asking for more room.
             QPixmap level(graph->size());
             level.fill(Qt::black);
             graph->setPixmap(level);
             graph->show();
             // Made as a child of the panel, so it is freed with the window. The window must find
             // room for it at the size it has, since this row is marked steady.
             auto* question = new TToneQuestionForm(panel);
             formkit::dock(panel, question);
             // A question too long for one line, so its height depends on the wrapping and it
             // competes with the graph for the panel's room.
             question->QuestionLabel->setText(
                 "Please enter the fax number the document should be sent to, followed by the "
                 "pound key.");
             question->AnswerLabel->setText("7135551212");
         },
         true},
        {"TNumPadForm",
         {},
         false,
         [](RowContext&) {
             TNumPadForm* pad = nullptr;
             SafeCreateForm(pad);
             // Returned hidden; the test shows it.
             return host(pad, QSize(180, 200));
         }},
        {"TTGetSpeedDial",
         {260, 120},
         true,
         [](RowContext&) {
             TTGetSpeedDial* dialog = nullptr;
             SafeCreateForm(dialog);
             dialog->Label = "Dr. Miller's office";
             dialog->Number = "1-713-555-0100";
             // The dialog is not shown here either: the test does that when it settles the window.
             return static_cast<QWidget*>(dialog);
         }},
        {"TSpeedDialForm",
         {},
         false,
         [](RowContext&) {
             auto* form = new TSpeedDialForm;
             form->SetProfile("Default");
             form->LoadSpeedDials();
             // The buttons are numbered from 1 to 15 and element 0 is left alone. The texts are
             // set after loading, which would otherwise replace them.
             for (int n = 1; n <= 15; ++n)
                 form->SD[std::size_t(n)]->setText("Button " + QString::number(n));
             QWidget* window = host(form, QSize(420, 260));
             // Fitted after the texts are set, as the buttons' widths depend on them.
             formkit::fitToContent(window);
             return shown(window);
         }},
        {"TSpeedDialForm_Empty",
         {},
         false,
         [](RowContext&) {
             // A new user's buttons: none set yet.
             auto* form = new TSpeedDialForm;
             form->SetProfile("Default");
             form->LoadSpeedDials();
             QWidget* window = host(form, QSize(420, 260));
             formkit::fitToContent(window);
             return shown(window);
         }},
        {"TMainForm",
         {TMainForm::kDesignClientWidth, TMainForm::kDesignClientHeight},
         true,
         mainWindow},
    };
}

// The main window with its tool bar, as the program makes it.
QWidget* mainWindow(RowContext& c) {
    // Must be on disk before the clock moves, because the mailbox window reads it in that step.
    writeOfficeMailboxes(c.homePath("MailBoxes.xml"));
    // The program's state is global and may still hold what an earlier row left there, so each
    // main window starts from a fresh one.
    Program() = ProgramState();
    // The start-up timer makes the child windows and shows the window; the mailbox window loads
    // its tree on its next tick.
    MainFormHooks hooks;
    // The tool bar comes in through this hook; showNewMessage() depends on it being there.
    hooks.MakeToolBar = &MakeMainToolBar;
    auto* form = new TMainForm(hooks);
    // One move of the clock covers both waits, the start-up timer first and the mailbox window's
    // tick after it.
    c.advance(TMainForm::kStartupMs + TMailBoxForm::kTimerMs);
    return static_cast<QWidget*>(form);
}

void showNewMessage(QWidget* window) {
    auto* form = qobject_cast<TMainForm*>(window);
    // The cast gives null for another kind of window, so a row with the wrong opener fails here
    // and does not crash below.
    ASSERT_TRUE(form && form->ToolBarFrame());
    // The bar is shown before the label, so the label is measured with the speakerphone controls
    // taking their share of the width.
    form->ToolBarFrame()->ShowSpeakerphoneBar(true);
    // The label as the incoming list's refresh shows one new message.
    form->ToolBarFrame()->SetNewMessagesLabel(platform::safeFormat(form->GetString(60), 1),
                                              "Click to listen to your new messages", true);
    auto* label = form->findChild<QLabel*>("NewMessagesLabel");
    ASSERT_TRUE(label && label->isVisible());
    // Makes sure the label that is measured carries a real count and not the text for none.
    EXPECT_NE(label->text(), "0 New Messages");
}

// Today's backup chosen on the Restore page: the counts join the check boxes' texts.
QWidget* restoreWithBackup(RowContext& c) {
    // Creates the folder first, since names such as "Messages/msg000123.wav" lie in a folder that
    // may not exist yet.
    auto put = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(c.homePath(name)).parent_path());
        writeFileText(c.homePath(name), text);
    };
    // Mailboxes, a call history, a message and a greeting: one file or more of each, so the backup
    // has something of every kind to count.
    writeOfficeMailboxes(c.homePath("MailBoxes.xml"));
    put("RX Call History.log", "calls");
    put("Messages/msg000123.wav", "wave");
    put("Greetings/MainGreeting.wav", "greeting");
    CBackupManager manager("Default");
    // The backup is made before the form exists, so the form finds it when it fills its list.
    manager.FullBackup(true);
    c.advance(4000);
    // The backup's worker waits on the test's clock: it ends with the row.
    struct Kept {
        std::unique_ptr<TBackupForm> form = std::make_unique<TBackupForm>();
        ~Kept() {
            // The form goes before the worker is stopped, so no window is left watching a worker
            // that has ended.
            form.reset();
            CBackupThread::Process().Stop();
        }
    };
    auto kept = std::make_shared<Kept>();
    TBackupForm* form = kept->form.get();
    c.keep = kept;
    form->SetProfile("Default");
    form->show();
    // Pages count from 0, so this is the second one.
    form->PageControl->setCurrentIndex(1);
    // An empty list has no item 0 and would give a null pointer, so the choice is made just when
    // there is an entry.
    if (form->ListView1->topLevelItemCount() > 0)
        form->ListView1->topLevelItem(0)->setSelected(true);
    // Gives the form's timers time to act on the choice before the group is looked at.
    c.advance(1000);
    // An EXPECT, since a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(form->RestoreGroup->isVisible());
    return form;
}

// Has the plain form the table expects for an opener, so several rows can name it directly; the
// flags are filled in here.
QWidget* mailboxProperties(RowContext& c) {
    return mailboxPropertiesNotifying(c, kNotifyOff);
}

QWidget* mailboxPropertiesNotifying(RowContext& c, std::int32_t notifyFlags) {
    // The tree outlives the dialog: both go with the row's keep.
    struct Kept {
        CMailBoxNodes tree;
        std::unique_ptr<TMailBoxPropertiesForm> form;
        // The dialog points to a mailbox inside the tree, so it is destroyed while the tree still
        // stands.
        ~Kept() { form.reset(); }
    };
    auto kept = std::make_shared<Kept>();
    CMailBoxNode* m = CMailBoxNodes::MailboxOf(kept->tree.NewMailbox(nullptr));
    m->Name = "Front office";
    // Set before the dialog gets the mailbox, so it opens with these notifications already on.
    m->NotifyFlags = notifyFlags;
    // A second mailbox, so that the lists which offer other mailboxes are not left with one name.
    CMailBoxNodes::MailboxOf(kept->tree.NewMailbox(nullptr))->Name = "Sales";
    kept->form = std::make_unique<TMailBoxPropertiesForm>();
    kept->form->MailBox = m;
    kept->form->MailBoxes = &kept->tree;
    QWidget* window = kept->form.get();
    c.keep = kept;
    return shown(window);
}

// The editor of a new one-time schedule, as "New Schedule" opens it.
QWidget* scheduleEditor(RowContext& c) {
    struct Kept {
        CScheduleTime schedule;
        std::unique_ptr<TSelectTimeForm> form;
        ~Kept() { form.reset(); }
    };
    auto kept = std::make_shared<Kept>();
    kept->schedule.SetKind('A');
    kept->schedule.Name = "New Schedule";
    kept->form = std::make_unique<TSelectTimeForm>();
    // The form belongs to the unique pointer. If closing it deleted it too, as the test's close()
    // would then do, it would be freed twice.
    kept->form->setAttribute(Qt::WA_DeleteOnClose, false);
    kept->form->Schedule = &kept->schedule;
    // Called after the schedule is set, as the form has nothing to show before that.
    kept->form->Prepare();
    QWidget* window = kept->form.get();
    c.keep = kept;
    return shown(window);
}

// The pop-up of a ringing caller, where it opens on the screen.
QWidget* callerPopup(RowContext&) {
    auto* form = new TShowCallerIDForm;
    form->CallerName = "Samantha Taylor-Whitfield";
    form->CallerNumber = "(713) 555-1212";
    form->DisplaySeconds = 20;
    form->Profile = "Default";
    // The caller's details and the profile are filled in first, so the pop-up is sized and placed
    // with its real texts.
    form->Prepare();
    return form;
}

// Brings the named page of a dialog's tabs to the front.
std::function<void(QWidget*)> openPage(const char* page) {
    return [page](QWidget* window) {
        auto* tab = window->findChild<QWidget*>(page);
        ASSERT_TRUE(tab) << page;
        // The page and each page that holds it, outermost last.
        for (QWidget* w = tab; w && w != window; w = w->parentWidget()) {
            QWidget* stack = w->parentWidget();
            // A tab widget keeps its pages in a stack of its own, so the tab widget is the page's
            // grandparent. For widgets that are not pages the cast gives null and the walk goes
            // one step up.
            auto* pages = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
            if (pages) pages->setCurrentWidget(w);
        }
        // A page is visible when every page around it is in front too, so this proves that the
        // whole walk worked.
        ASSERT_TRUE(tab->isVisible()) << page;
    };
}

// Built once at the first call and kept. The tests are known by their index in this table, so its
// order must not change between counting, naming and running them.
const std::vector<WindowRow>& rows() {
    static const std::vector<WindowRow> table = [] {
        std::vector<WindowRow> t = baseRows();
        // Once the line is open on a modem with a speakerphone and a message came in: every bar
        // of the tool bar shows, with the new-messages label.
        t.push_back({"TMainForm_NewMessage",
                     {TMainForm::kDesignClientWidth, TMainForm::kDesignClientHeight},
                     true,
                     mainWindow,
                     nullptr,
                     showNewMessage});
        t.push_back({"TBackupForm_Restore", {460, 380}, true, restoreWithBackup});
        t.push_back({"TShowCallerIDForm", {}, false, callerPopup});
        t.push_back({"TSelectTimeForm", {560, 550}, true, scheduleEditor});
        // Each page of the mailbox properties, opened in turn: the dialog keeps its size.
        static const char* const kPages[] = {
            "GeneralTab",      "GreetingTab",   "RecordingTab",       "OptionsTab",
            "SecurityTab",     "FaxFilesTab",   "RemoteMessagingTab", "RemoteOptionsTab",
            "NotificationTab", "ActiveTimesTab"};
        // The rows point into these strings, so they are static like the table itself.
        static std::vector<std::string> names;
        // Room for all ten names is taken at once. If the vector grew while being filled, it would
        // move the strings and the pointers already handed to earlier rows could dangle.
        names.reserve(std::size(kPages));
        for (const char* page : kPages) {
            names.push_back(std::string("TMailBoxPropertiesForm_") + page);
            t.push_back({names.back().c_str(),
                         {620, 520},
                         true,
                         mailboxProperties,
                         nullptr,
                         openPage(page),
                         true});
        }
        // Every notification on: the page's tallest state.
        t.push_back({"TMailBoxPropertiesForm_NotificationsOn",
                     {620, 520},
                     true,
                     [](RowContext& c) {
                         // The flags are bits and are joined with "|", so these kinds are switched
                         // on together.
                         return mailboxPropertiesNotifying(
                             c, kNotifyByCall | kNotifyPhone | kNotifyEMail | kNotifyLAN |
                                    kNotifyYAC);
                     },
                     nullptr,
                     [](QWidget* window) {
                         // openPage() gives back a function, which is called at once on this
                         // window.
                         openPage("NotificationTab")(window);
                         auto* form = static_cast<TMailBoxPropertiesForm*>(window);
                         // Calls the form's timer handler directly, so the controls follow the
                         // flags now and not at some later tick.
                         form->UpdateFormTimerTimer();
                         // If the button were hidden, the page would be measured in a lower state
                         // than the one this row is about.
                         ASSERT_TRUE(form->SendMailSetupButton->isVisible());
                     },
                     true});
        // The schedule editor's other pages: the dialog keeps its size.
        t.push_back({"TSelectTimeForm_WhoTab", {560, 550}, true, scheduleEditor, nullptr,
                     openPage("WhoTab"), true});
        t.push_back({"TSelectTimeForm_OptionsTab", {560, 550}, true, scheduleEditor, nullptr,
                     openPage("OptionsTab"), true});
        return t;
    }();
    // The reference stays good for the whole run, so names and rows taken from it can be held.
    return table;
}

// Each row runs once with each of these fonts.
enum class FontCase { Normal, Large };

// Compared with the window's size including its frame, and only for the large font.
constexpr QSize kSmallScreen(1280, 800);

// The parameter is the row's index and the font. The fixture adds the font to what GuiTest gives,
// so a row's window is made with that font from the start.
class Windows : public GuiTest, public ::testing::WithParamInterface<std::tuple<int, FontCase>> {
protected:
    // A fixed style makes margins and frames the same whatever theme the desktop uses; the
    // measured sizes depend on them.
    static void SetUpTestSuite() { QApplication::setStyle(QStyleFactory::create("Fusion")); }

    void SetUp() override {
        GuiTest::SetUp();
        // Kept for TearDown(). The font is changed before the row opens its window, since many
        // sizes are worked out while a form is made.
        font_ = QApplication::font();
        if (std::get<1>(GetParam()) == FontCase::Large) {
            QFont large = font_;
            large.setPointSize(13);
            QApplication::setFont(large);
        }
    }
    void TearDown() override {
        GuiTest::TearDown();
        // Without this the next test would take the 13 pt font for the normal one and save it as
        // such.
        QApplication::setFont(font_);
    }

    // Lets the window system map it and the layouts settle.
    static void settle(QWidget* window) {
        if (!window->isVisible()) window->show();
        // The offscreen platform has no window system to wait for; elsewhere the window may get
        // its final size only once it is exposed.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        // Handling one layout request can post another, for a parent or for text that wraps anew,
        // so a single pass may leave the sizes half done.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    static void saveShot(QWidget* window, const std::string& name) {
        // Unset and empty both mean that no pictures are wanted.
        const char* folder = std::getenv("DOVRIN_WINDOW_SHOTS");
        if (!folder || !*folder) return;
        QDir().mkpath(folder);
        // The three parts are filled in together, so a percent sign in the folder name is not
        // taken for a place to fill. A typical name is "TDebugForm-normal-offscreen.png".
        window->grab().save(
            QString("%1/%2-%3.png")
                .arg(folder, QString::fromStdString(name), QGuiApplication::platformName()));
    }

    QFont font_;
};

TEST_P(Windows, ShowEveryTextWholeWithoutOverlaps) {
    const WindowRow& row = rows()[std::size_t(std::get<0>(GetParam()))];
    if (row.pending) GTEST_SKIP() << row.pending;
    // The row gets the test's own home folder and clock, so what it writes and waits for stays
    // within this test.
    RowContext context{[this](const std::string& name) { return homePath(name); },
                       [this](std::int64_t ms) { clock_.advance(ms); }, nullptr};
    // Becomes null by itself when the window is deleted, which may happen when it is closed below.
    QPointer<QWidget> window = row.open(context);
    ASSERT_TRUE(window);
    settle(window);
    // Reports a failure with the given text and lets the test go on, so one run tells everything
    // wrong with a window.
    auto sizeCheck = [](bool ok, const std::string& what) {
        if (!ok) ADD_FAILURE() << what;
    };
    if (row.then) {
        // Taken after the first settling, so a change measured below comes from the step and not
        // from the window still opening.
        const QSize before = window->size();
        row.then(window);
        settle(window);
        // A dialog at 620x520 must still be exactly that after its page was changed; growing by
        // one pixel counts as a jump.
        if (row.steady)
            sizeCheck(window->size() == before, QString("the window jumped from %1x%2 to %3x%4")
                                                    .arg(before.width())
                                                    .arg(before.height())
                                                    .arg(window->width())
                                                    .arg(window->height())
                                                    .toStdString());
    }

    // A steady window keeps its size although its contents changed, so its size hint may have
    // passed it. It is held to its least size instead.
    const QStringList faults =
        layoutFaults(window, row.then && row.steady ? SizeRule::Least : SizeRule::Hint);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    // Rows with {} as the designed size give an invalid QSize and leave this out.
    if (row.designed.isValid()) {
        EXPECT_GE(window->width(), row.designed.width());
        EXPECT_GE(window->height(), row.designed.height());
        // Beyond the size it opens at, the user must not be able to drag such a window below its
        // design.
        if (row.leastSize) {
            EXPECT_GE(window->minimumWidth(), row.designed.width());
            EXPECT_GE(window->minimumHeight(), row.designed.height());
        }
    }
    if (std::get<1>(GetParam()) == FontCase::Large) {
        // The largest font on the smallest desktop the program is made for.
        const QSize size = window->frameGeometry().size();
        sizeCheck(size.width() <= kSmallScreen.width() && size.height() <= kSmallScreen.height(),
                  QString("%1x%2 is larger than a %3x%4 screen")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(kSmallScreen.width())
                      .arg(kSmallScreen.height())
                      .toStdString());
    }
    // The available area leaves out panels and docks. The whole frame must lie in it, so a window
    // that opens partly outside fails even if it is small enough.
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << "the window lies off the screen: " << window->frameGeometry().x() << ","
        << window->frameGeometry().y();
    // Taken while the window is still open. The checks above do not end the test when they fail,
    // so a faulty window gets its picture too.
    saveShot(window, std::string(row.name) +
                         (std::get<1>(GetParam()) == FontCase::Large ? "-13pt" : "-normal"));
    // The window may already have gone during the steps above, and the pointer is then null.
    if (window) {
        window->close();
        // Windows that delete themselves on closing do it through a posted event. Sending it now
        // clears the pointer, and the delete below then does nothing instead of freeing the window
        // twice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!context.keep) delete window.data(); // a kept owner frees its own window
    }
    // Frees the kept objects while the fixture's folder and clock are still there, as their
    // destructors may need them.
    context.keep.reset();
}

// Test names may hold letters, digits and underscores, so the font is added as "_13pt" here, where
// the picture's name uses a hyphen. It gives names such as "TDebugForm_13pt".
std::string rowName(const testing::TestParamInfo<std::tuple<int, FontCase>>& info) {
    return std::string(rows()[std::size_t(std::get<0>(info.param))].name) +
           (std::get<1>(info.param) == FontCase::Large ? "_13pt" : "_normal");
}

// The range stops before its end, so it covers the indexes 0 to size - 1, each joined with both
// fonts: a table of 40 rows would give 80 tests. A row added to the table is picked up without a
// change here.
INSTANTIATE_TEST_SUITE_P(WindowLayout, Windows,
                         ::testing::Combine(::testing::Range(0, int(rows().size())),
                                            ::testing::Values(FontCase::Normal, FontCase::Large)),
                         rowName);

} // namespace
