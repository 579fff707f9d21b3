// The incoming call list of the real main window: filling over records and mailboxes, the
// state images and counts, sorting, the delete questions, the tool buttons, a listen walk whose
// records go away meanwhile, and a deletion that survives a restart.

#include "app/filechooser.h"
#include "app/incominglist.h"
#include "app/mainform.h"
#include "app/phonebooktab.h"
#include "app/profile.h"
#include "app/showappmessage.h"
#include "contacts/contacts.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/makemp3form.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/caller.h"
#include "mailbox/hooks.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "platform/paths.h"
#include "telephony/hooks.h"
#include "telephony/playorsayque.h"
#include "telephony/testsupport/scopedhooks.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Opens the real main window over history files that the tests write themselves. Most tests go the
// same way: build records with call(), store them with writeHistory(), open the window with
// start(), then compare what the list shows. Questions asked through the telephony hook are noted
// on their way to the real function.
class IncomingList : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Program() = ProgramState();
        Program().Profile = "Default";
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        s.SaveProfile();
        // message() writes its files here, so the folder has to exist before a test builds its
        // records.
        platform::makeFolders(homePath("Messages"));
        // Taken before a window exists, so TearDown can put back the state from before the test,
        // whatever the test sets meanwhile.
        savedMailboxHooks_ = GetMailboxHooks();
        // Notes the question first and then asks the real function, so a test sees both what was
        // asked and how a remembered or missing answer is handled. Flags 1 for "DelCaller" is
        // noted as "DelCaller|1".
        telephony_.set(&TelephonyHooks::appMessageOnce,
                       [this](const std::string& key, const std::string& text, unsigned flags) {
                           questions.push_back(key + "|" + std::to_string(flags));
                           texts.push_back(text);
                           return TShowAppMessage::ShowAppMessageOnce(key, text, flags);
                       });
    }
    void TearDown() override {
        // The window goes first, while the hooks and the program state it works with are still in
        // place.
        form.reset();
        PlayOrSayShutdown();
        SetMailboxHooks(savedMailboxHooks_);
        Program() = ProgramState();
        GuiTest::TearDown();
    }

    // The window after its start-up, with its mailboxes loaded.
    TMainForm& start() {
        // The new window is built before the assignment frees the old one. Tests that open a
        // second window therefore call form.reset() first, so that two windows don't work on the
        // same files.
        form = std::make_unique<TMainForm>();
        form->SetTimedBox([](const MainBoxRequest&) { return MsgBoxResult::Ok; });
        clock_.advance(TMainForm::kStartupMs);
        // Two periods of the mailbox form's timer, so that it has fired and the mailboxes are
        // loaded when the test goes on.
        clock_.advance(2 * TMailBoxForm::kTimerMs);
        return *form;
    }
    // Valid after start() only, and the nodes go with the window: tests copy a GUID out as a
    // string before they close it.
    CMailBoxNodes& boxes() { return *form->MailBoxForm()->MailBoxes(); }

    // A call record of the history file.
    static RXCALL call(std::int32_t time, const std::string& name, const std::string& guid) {
        // Unset fields are zero. The number comes from the time, so time 80 gives "555-80". Heard
        // is 1, so a test that wants a new message must set it to 0 itself.
        RXCALL r{};
        r.Time = time;
        r.Kind = kRxVoice;
        r.MessageId = time;
        r.Heard = 1;
        RXCALL::SetField(r.Number, "555-" + std::to_string(time % 10000));
        RXCALL::SetField(r.Name, name);
        RXCALL::SetField(r.RawName, name);
        RXCALL::SetField(r.MailBoxGUID, guid);
        return r;
    }
    std::string message(const std::string& name) {
        const std::string path = homePath("Messages/" + name);
        // Four bytes are enough: the tests need a file that exists, or compare its contents after
        // a copy, and none plays it for real.
        writeFileText(path, "RIFF");
        return path;
    }
    void writeHistory(const std::vector<RXCALL>& records) {
        std::string data;
        // The history file is the records' raw bytes, one after another in the order given.
        for (const RXCALL& r : records)
            data.append(reinterpret_cast<const char*>(&r), sizeof r);
        // The file's name depends on the profile, so it must be the one named in SetUp. An
        // existing history is replaced, not added to.
        CFileName names;
        names.SetProfile("Default");
        writeFileText(names.RXCallHistory, data);
    }

    // The rows in view order, as the records' times.
    std::vector<std::int32_t> shownTimes() {
        // Goes by row handles and not by row numbers, as the sorted view and the model behind it
        // can have their rows in different orders.
        std::vector<std::int32_t> out;
        for (std::uint64_t h : form->Incoming().IncomingRowsInViewOrder())
            out.push_back(form->Incoming().Model()->RecordOf(h)->Time);
        return out;
    }
    int stateOf(std::int32_t time) {
        for (std::uint64_t h : form->Incoming().IncomingRowsInViewOrder())
            if (form->Incoming().Model()->RecordOf(h)->Time == time)
                return form->Incoming().Model()->Row(form->Incoming().Model()->RowOf(h)).StateImage;
        // Says that no row has this time. It has to differ from -1, which is a real answer: a row
        // without a state image.
        return -99;
    }
    // Takes row numbers as the user sees them. In the list's first order row 0 is the newest call,
    // not the first one written to the history.
    void select(const std::vector<int>& viewRows) {
        QItemSelectionModel* selection = form->Incoming().ListView()->selectionModel();
        selection->clearSelection();
        for (int r : viewRows)
            selection->select(form->Incoming().Proxy()->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The current row is set apart from the selection; NoUpdate keeps this step from changing
        // what was just selected.
        if (!viewRows.empty())
            selection->setCurrentIndex(form->Incoming().Proxy()->index(viewRows[0], 0),
                                       QItemSelectionModel::NoUpdate);
    }

    std::unique_ptr<TMainForm> form;
    ScopedTelephonyHooks telephony_;
    MailboxHooks savedMailboxHooks_;
    std::vector<std::string> questions;
    std::vector<std::string> texts;
};

} // namespace

TEST_F(IncomingList, FillAndRefreshOverRecordsAndMailboxes) {
    // The first run makes the two start mailboxes; their GUIDs name the calls' mailboxes.
    start();
    ASSERT_GE(boxes().Count(), 2);
    const std::string a = boxes().Items(0)->GUID;
    const std::string b = boxes().Items(1)->GUID;
    // Closes the first window, which served to make the mailboxes, before the history is written
    // for the second.
    form.reset();

    std::vector<RXCALL> calls;
    RXCALL r = call(100, "New voice", a);
    RXCALL::SetPath(r.MessageFile, message("m100.wav"));
    r.Heard = 0;
    // In seconds; shown as "0:1:05" in the length column at the end of this test.
    r.Length = 65;
    calls.push_back(r);
    r = call(101, "Heard voice", a);
    RXCALL::SetPath(r.MessageFile, message("m101.wav"));
    calls.push_back(r);
    // A GUID that no mailbox has, and no message file either.
    calls.push_back(call(102, "No message", "DELETED-MAILBOX"));
    r = call(103, "New fax", a);
    r.Kind = kRxFax;
    r.Heard = 0;
    RXCALL::SetPath(r.MessageFile, message("f103.tif"));
    calls.push_back(r);
    r = call(104, "Viewed fax", a);
    r.Kind = kRxFax;
    RXCALL::SetPath(r.MessageFile, message("f104.tif"));
    calls.push_back(r);
    r = call(105, "Failed fax", a);
    r.Kind = kRxFax;
    r.FaxFailed = 1;
    calls.push_back(r);
    r = call(106, "Empty fax", a);
    r.Kind = kRxFax;
    calls.push_back(r);
    r = call(107, "Removed", a);
    // The path is set but the file is not written, as if someone had removed the recording outside
    // the program.
    RXCALL::SetPath(r.MessageFile, homePath("Messages/gone.wav"));
    r.Heard = 0;
    calls.push_back(r);
    r = call(108, "Locked", b);
    RXCALL::SetPath(r.MessageFile, message("m108.wav"));
    r.Heard = 0;
    calls.push_back(r);
    writeHistory(calls);

    start();
    // A password and no log-on make this mailbox locked. The nodes belong to the window, so this
    // has to be done after start(), and the list is filled again to take it in.
    boxes().FindByGUID(b)->SecurityFlags = kSecPassword;
    boxes().FindByGUID(b)->LogOnMoment = 0;
    form->Incoming().FillIncomingList("");
    // Newest first, and without 108, the call of the locked mailbox.
    EXPECT_EQ(shownTimes(), (std::vector<std::int32_t>{107, 106, 105, 104, 103, 102, 101, 100}));
    // The state follows from kind, Heard and the file: 1 new voice, 2 heard voice, 0 no message, 3
    // new fax, 4 viewed fax, 5 failed fax, -1 a fax with neither file nor failure, and 6 a message
    // whose file is gone.
    const std::pair<std::int32_t, int> states[] = {{100, 1}, {101, 2}, {102, 0},  {103, 3},
                                                   {104, 4}, {105, 5}, {106, -1}, {107, 6}};
    for (auto [time, state] : states)
        EXPECT_EQ(stateOf(time), state) << time;
    // The call of the deleted mailbox now belongs to the first one.
    EXPECT_EQ(
        RXCALL::FieldText(form->Incoming().Records().First()->Next()->Next()->Record.MailBoxGUID),
        a);
    // Calls 100 and 103. Call 107 is marked unheard too, but its file is gone, so it doesn't count
    // as new.
    EXPECT_EQ(form->Incoming().NewShown(), 2);
    EXPECT_EQ(form->Incoming().NewAll(), 3); // the locked mailbox's call counts
    EXPECT_EQ(form->findChild<QLabel*>("InList")->text().toStdString(), "8 in list");
    EXPECT_EQ(form->findChild<QLabel*>("New")->text().toStdString(), "2 new");
    // Despite its name this is the bottom row: back() is the last in view order, the oldest call,
    // 100.
    const IncomingRowData& top = form->Incoming().Model()->Row(
        form->Incoming().Model()->RowOf(form->Incoming().IncomingRowsInViewOrder().back()));
    EXPECT_EQ(top.Texts[0].toStdString(), boxes().Items(0)->Name);
    EXPECT_EQ(top.Texts[1].toStdString(), "New voice");
    // 65 seconds are 0 hours, 1 minute and 05 seconds; the seconds are padded to two digits and
    // the minutes are not.
    EXPECT_EQ(top.Texts[4].toStdString(), "0:1:05");

    // The mailbox named: its calls alone, locked or not.
    form->Incoming().FillIncomingList(b);
    EXPECT_EQ(shownTimes(), std::vector<std::int32_t>{108});
    // Call 108 is unheard and its file exists, so it counts as new once its own mailbox is the one
    // shown.
    EXPECT_EQ(form->Incoming().NewShown(), 1);
}

TEST_F(IncomingList, LengthSortsLikeWhenAndEqualTimesSortCleanly) {
    // Neither rising nor falling in the file, so a right order can't come from the file's order
    // alone.
    std::vector<RXCALL> calls{call(300, "c", ""), call(100, "a", ""), call(200, "b", "")};
    writeHistory(calls);
    start();
    form->Incoming().FillIncomingList("");
    // The three calls have the same length, zero, so sorting by length (column 4) can only give
    // the order of column 3 if it goes by the time instead.
    form->Incoming().ListView1ColumnClick(3);
    const auto byWhen = shownTimes();
    form->Incoming().ListView1ColumnClick(4);
    EXPECT_EQ(shownTimes(), byWhen);
    // A second click on the same column turns the order round, while the move from column 3 to
    // column 4 above kept it.
    form->Incoming().ListView1ColumnClick(4);
    auto reversed = byWhen;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(shownTimes(), reversed);

    form.reset();
    std::vector<RXCALL> same;
    // Five hundred equal times with just seven names, so nearly every comparison is a tie. A sort
    // rule that contradicts itself on ties could lose or double rows here.
    for (int i = 0; i < 500; ++i)
        same.push_back(call(1000, "Same " + std::to_string(i % 7), ""));
    writeHistory(same);
    start();
    form->Incoming().FillIncomingList("");
    // Covers a column clicked twice, so both directions, and then columns that order the same ties
    // in other ways.
    for (int column : {3, 3, 4, 1, 0}) {
        form->Incoming().ListView1ColumnClick(column);
        auto handles = form->Incoming().IncomingRowsInViewOrder();
        ASSERT_EQ(handles.size(), 500u);
        // Sorting puts equal handles side by side, and unique finds none. With the count of 500
        // this shows every row exactly once.
        std::sort(handles.begin(), handles.end());
        EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());
    }
}

TEST_F(IncomingList, DeleteQuestionsRememberedAndFreshAndTheButtons) {
    std::vector<RXCALL> calls;
    // Times 500 to 504, so Caller 4 with m4.wav is the top row.
    for (int i = 0; i < 5; ++i) {
        RXCALL r = call(500 + i, "Caller " + std::to_string(i), "");
        RXCALL::SetPath(r.MessageFile, message("m" + std::to_string(i) + ".wav"));
        calls.push_back(r);
    }
    writeHistory(calls);
    start();
    form->Incoming().FillIncomingList("");

    // Buttons for none, one and three selected rows.
    struct Buttons {
        bool del, edit, add;
    };
    // With no phone book set, one selected caller can be added but not edited. With three rows it
    // is the other way round: edit is on and add is off.
    const std::pair<std::vector<int>, Buttons> cases[] = {
        {{}, {false, false, false}}, {{0}, {true, false, true}}, {{0, 1, 2}, {true, true, false}}};
    for (const auto& [rows, expected] : cases) {
        select(rows);
        // Called directly, so the check doesn't depend on when the window would next update its
        // buttons.
        form->Incoming().UpdateHistoryButtons();
        EXPECT_EQ(form->Incoming().MenuItem("DeleteCallerButton")->isEnabled(), expected.del)
            << rows.size();
        EXPECT_EQ(form->Incoming().MenuItem("EditCallerPhoneBookButton")->isEnabled(),
                  expected.edit)
            << rows.size();
        EXPECT_EQ(form->Incoming().MenuItem("AddToPhoneBookButton")->isEnabled(), expected.add)
            << rows.size();
    }
    EXPECT_TRUE(
        form->Incoming().MenuItem("RemoveMessagesButton")->isEnabled()); // five rows with a message

    // Fresh and unattended: the safe answer, nothing deleted.
    select({0});
    form->Incoming().DeleteCallerButtonClick();
    form->Incoming().DeleteAllClick();
    form->Incoming().RemoveMessagesButtonClick();
    // One question for each button, in the order pressed. The recorder notes them before the real
    // function gives its answer.
    EXPECT_EQ(questions, (std::vector<std::string>{"DelCaller|1", "DelAllCaller|1", "DelMsg|1"}));
    EXPECT_EQ(texts, (std::vector<std::string>{form->GetString(54), form->GetString(55),
                                               form->GetString(56)}));
    // None of the three buttons may change the records without a given answer.
    EXPECT_EQ(form->Incoming().Records().Count(), 5u);

    // Remembered answers act at once.
    writeFileText(TShowAppMessage::ResponseFile(), "delcaller=1\r\nDelMsg=1\r\nDelAllCaller=1\r\n");
    // The file's "delcaller" answers the question "DelCaller", so the case of a key doesn't
    // matter. Row 0 is call 504, and its message m4.wav has to go with it.
    select({0});
    form->Incoming().DeleteCallerButtonClick();
    EXPECT_EQ(shownTimes(), (std::vector<std::int32_t>{503, 502, 501, 500}));
    EXPECT_FALSE(CTFile::FileExists(homePath("Messages/m4.wav")));

    // Removes the sound files but keeps the calls: four records stay, and each changes to state 6,
    // the state of a message whose file is gone.
    form->Incoming().RemoveMessagesButtonClick();
    EXPECT_EQ(form->Incoming().Records().Count(), 4u);
    for (std::int32_t t : {500, 501, 502, 503})
        EXPECT_EQ(stateOf(t), 6) << t;
    EXPECT_FALSE(CTFile::FileExists(homePath("Messages/m0.wav")));
    // No row has a message left, so there is nothing for this button to do.
    EXPECT_FALSE(form->Incoming().MenuItem("RemoveMessagesButton")->isEnabled());

    form->Incoming().DeleteAllClick();
    EXPECT_TRUE(form->Incoming().Records().Empty());
    EXPECT_EQ(form->Incoming().Model()->rowCount(), 0);
    // Delete without a selection asks and deletes nothing; Ctrl+A without rows does nothing.
    form->Incoming().SelectAllMenuClick();
    form->Incoming().DeleteCallerButtonClick();
}

TEST_F(IncomingList, AListenWalkTouchesNoRecordThatWentMeanwhile) {
    std::vector<RXCALL> calls;
    // Times 700 to 703, all unheard. The walk starts at 703; the trim then drops 700 and 701, and
    // the hook removes 703 itself, so 702 is the one call left to play.
    for (int i = 0; i < 4; ++i) {
        RXCALL r = call(700 + i, "Caller " + std::to_string(i), "");
        RXCALL::SetPath(r.MessageFile, message("l" + std::to_string(i) + ".wav"));
        r.Heard = 0;
        calls.push_back(r);
    }
    writeHistory(calls);
    start();
    form->Incoming().FillIncomingList("");
    int played = 0;
    // Starts from a copy of the hooks in use, so that playMessage alone is replaced and the
    // window's other links go on working.
    MailboxHooks hooks = GetMailboxHooks();
    hooks.playMessage = [&](const PlayMessageRequest& request) {
        // A call comes in while the message plays and the history is trimmed to two calls; the
        // first time, the row being played goes too (deleted from elsewhere).
        ++played;
        // Trims both the rows and the records to the two newest calls, while the walk that called
        // this hook still stands in the middle of its selection.
        CCaller(form->Profile())
            .TrimHistory(form->Incoming().Model(), 2, &form->Incoming().Records());
        if (played == 1)
            for (CallRecordNode& n : form->Incoming().Records())
                if (RXCALL::FieldText(n.Record.MessageFile) == request.MessageFile) {
                    // The row is looked up by the address of its record, so the record must still
                    // be there at this point.
                    form->Incoming().Model()->RemoveItem(
                        form->Incoming().Model()->FindItem(&n.Record));
                    // The loop must end here: the node it stands on may be gone after the removal,
                    // and stepping on from it would read freed memory.
                    break;
                }
        return 1;
    };
    SetMailboxHooks(hooks);
    form->Incoming().SelectAllMenuClick();
    form->Incoming().ListView1DblClick();
    EXPECT_EQ(played, 2); // the newest, then the one the trim left
    ASSERT_EQ(form->Incoming().Records().Count(), 1u);
    // Call 702 was played second and marked as heard. The mark for 703 had no record to go to any
    // more, and the walk had to notice that.
    EXPECT_EQ(form->Incoming().Records().First()->Record.Time, 702);
    EXPECT_EQ(form->Incoming().Records().First()->Record.Heard, 1);

    form->Incoming().ListenToNewMessagesMenuClick(); // none left: the plain box
    // This box comes through the fixture's plain message boxes, which are noted in boxes_, and not
    // through the timed box set in start().
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().text, form->GetString(24));
}

TEST_F(IncomingList, RestartKeepsDeletion) {
    std::vector<RXCALL> calls;
    for (int i = 0; i < 3; ++i) {
        RXCALL r = call(900 + i, "Caller " + std::to_string(i), "");
        RXCALL::SetPath(r.MessageFile, message("r" + std::to_string(i) + ".wav"));
        // The name of the notes file is derived from the record, so it is asked for once the
        // record's message path is set.
        writeFileText(CCaller::NotesFileName(r), "notes");
        calls.push_back(r);
    }
    writeHistory(calls);
    start();
    // The start-up alone has filled the list; this test makes no call to fill it.
    ASSERT_EQ(shownTimes(), (std::vector<std::int32_t>{902, 901, 900}));
    // Replaces the fixture's recorder with a plain yes, so the deletion goes through without a
    // remembered answer.
    telephony_.set(&TelephonyHooks::appMessageOnce,
                   [](const std::string&, const std::string&, unsigned) { return 1; });
    // View row 1 is call 901, which is calls[1] with r1.wav. The neighbours on both sides have to
    // stay.
    select({1});
    form->Incoming().DeleteCallerButtonClick();
    EXPECT_EQ(shownTimes(), (std::vector<std::int32_t>{902, 900}));
    EXPECT_FALSE(CTFile::FileExists(homePath("Messages/r1.wav")));
    EXPECT_FALSE(CTFile::FileExists(CCaller::NotesFileName(calls[1])));
    EXPECT_TRUE(CTFile::FileExists(homePath("Messages/r0.wav")));
    // The second window has nothing but the files to go by, so what it shows is what the deletion
    // wrote to the history.
    form.reset();

    start();
    EXPECT_EQ(shownTimes(), (std::vector<std::int32_t>{902, 900}));
    // Shown by the start-up alone, once the mailboxes are there.
    EXPECT_EQ(form->Incoming().Proxy()->index(0, 1).data().toString().toStdString(), "Caller 2");
    EXPECT_EQ(form->findChild<QLabel*>("InList")->text().toStdString(), "2 in list");
}

namespace {

// A phone book that knows callers by number only.
class NumberBook : public PhoneBookLookup {
public:
    // Ignores the name, so a match shows that the list passed the number. It returns a copy of
    // entry made at the time of the call.
    std::optional<PhoneBookEntry> CallerEntry(const std::string&,
                                              const std::string& number) override {
        if (number != "555-0042") return std::nullopt;
        return entry;
    }
    // A test may change this between two updates; the next lookup then gives the new name without
    // the list being told.
    PhoneBookEntry entry;
};

// The phone-book page: what it was asked to do.
class FakeTab : public MainPhoneBookTab {
public:
    bool EditCaller(const std::string& name, const std::string& number) override {
        calls.push_back("edit " + name + " " + number);
        return true;
    }
    bool AddNewCaller(const std::string& realName, const std::string& number,
                      bool byNumber) override {
        // The flag is written out in words, so a comparison of the noted text also checks which
        // way the caller was to be added.
        calls.push_back("add " + realName + " " + number + (byNumber ? " by number" : " by name"));
        return true;
    }
    void Reload() override { calls.push_back("reload"); }
    std::vector<std::string> calls;
};

} // namespace

TEST_F(IncomingList, RowsMenuAndButtonsAskThePhoneBookAlike) {
    // This caller ends up with three names: the raw one from the line, the record's Name, and the
    // phone book's "Ann Lee". The checks below tell which one is used where.
    RXCALL known = call(42, "WIRELESS CALLER", "");
    RXCALL::SetField(known.Number, "555-0042");
    RXCALL::SetField(known.Name, "Shown Otherwise");
    writeHistory({call(41, "Stranger", ""), known});
    NumberBook book;
    book.entry.DisplayName = "Ann Lee";
    start();
    // The window keeps using this local book, so it must be told to forget it at the end of the
    // test: the window lives on until TearDown.
    form->Incoming().SetPhoneBook(&book);
    form->Incoming().MenuItem("HighlightPhoneBookMenu")->setChecked(true);
    form->Incoming().FillIncomingList("");
    ASSERT_EQ(shownTimes(), (std::vector<std::int32_t>{42, 41}));

    select({0});
    std::string name;
    // The row is found by its number 555-0042, and the name that comes back is the book's, not
    // either name of the record.
    EXPECT_TRUE(form->Incoming().PhoneBookNameOf(
        form->Incoming().Model()->RecordOf(form->Incoming().SelectedIncomingRows()[0]), &name));
    EXPECT_EQ(name, "Ann Lee");
    form->Incoming().UpdateHistoryButtons();
    // A caller in the book can be edited and not added; for the stranger in row 1 below it is the
    // reverse.
    EXPECT_TRUE(form->Incoming().MenuItem("EditCallerPhoneBookButton")->isEnabled());
    EXPECT_FALSE(form->Incoming().MenuItem("AddToPhoneBookButton")->isEnabled());
    // Calls the handler that prepares the menu, without opening it; the texts checked next are set
    // there.
    form->Incoming().ListView1PopupMenuPopup();
    EXPECT_EQ(form->Incoming().MenuItem("PropertiesMenu")->text().toStdString(),
              "Properties \"Ann Lee\"...");
    EXPECT_FALSE(form->Incoming().MenuItem("BlockMenu")->isVisible());
    EXPECT_EQ(form->Incoming().Proxy()->index(0, 1).data().toString().toStdString(), "Ann Lee");
    EXPECT_EQ(form->Incoming().Proxy()->index(0, 1).data(Qt::BackgroundRole).value<QColor>(),
              QColor(Qt::yellow));

    select({1});
    form->Incoming().UpdateHistoryButtons();
    EXPECT_FALSE(form->Incoming().MenuItem("EditCallerPhoneBookButton")->isEnabled());
    EXPECT_TRUE(form->Incoming().MenuItem("AddToPhoneBookButton")->isEnabled());
    form->Incoming().ListView1PopupMenuPopup();
    EXPECT_EQ(form->Incoming().MenuItem("PropertiesMenu")->text().toStdString(),
              "Add \"Stranger\" To Phone Book...");

    // Editing or adding the entry is the phone-book page's.
    FakeTab tab;
    form->Incoming().SetPage(&tab);
    // Row 1 is still selected, and its caller is unknown, so the Edit button adds an entry
    // instead. For row 0 the page gets the raw name "WIRELESS CALLER" and not the "Ann Lee" shown
    // in the list.
    form->Incoming().EditCallerPhoneBookButtonClick();
    select({0});
    form->Incoming().EditCallerPhoneBookButtonClick();
    EXPECT_EQ(tab.calls, (std::vector<std::string>{"add Stranger 555-41 by number",
                                                   "edit WIRELESS CALLER 555-0042"}));
    // Both local objects end with this function, before the window does, so the list lets go of
    // them here.
    form->Incoming().SetPage(nullptr);
    form->Incoming().SetPhoneBook(nullptr);
}

TEST_F(IncomingList, SavedMessagesGetSafeDefaultNames) {
    // Leading dots are dropped, while slashes, backslashes and control characters become
    // underscores. "../../etc/x" loses its first two dots and keeps the later ones, which gives
    // "_.._etc_x": one file name with no folder in it.
    const std::pair<const char*, const char*> names[] = {
        {"Ann", "Ann"},         {"../../etc/x", "_.._etc_x"}, {"a\\b", "a_b"},
        {"..hidden", "hidden"}, {"tab\there", "tab_here"},    {"", ""},
    };
    for (auto [text, safe] : names)
        EXPECT_EQ(IncomingHistory::SafeFileNamePart(text), safe) << text;

    // A caller's name comes from the phone line and ends up in a suggested file name, so it is
    // tried here with a path in it.
    RXCALL fax = call(60, "../../evil", "");
    fax.Kind = kRxFax;
    RXCALL::SetPath(fax.MessageFile, message("f60.tif"));
    writeHistory({fax});
    start();
    form->Incoming().FillIncomingList("");
    std::vector<FileChoice> choices;
    const std::string target = homePath("saved.tif");
    SetFileChooser([&](QWidget*, const FileChoice& choice) {
        choices.push_back(choice);
        return target;
    });
    select({0});
    form->Incoming().SaveWaveButtonClick();
    // The chooser refers to choices and target, which end with this test, so it is removed before
    // an ASSERT can return early.
    SetFileChooser(nullptr);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].FileName, "Fax From _.._evil.tif");
    EXPECT_EQ(choices[0].Title, "Save Fax");
    EXPECT_EQ(choices[0].Filter, "Fax Files (*.tif)|*.tif");
    // The saved file is a copy of the message, with the same four bytes that message() wrote.
    EXPECT_EQ(readFileText(target), "RIFF");
}

TEST_F(IncomingList, AnMP3IsSuggestedInTheUsersDocumentsNeverInTheTemporaryFolder) {
    const std::string documents = homePath("Documents of the user");
    platform::makeFolders(documents);
    platform::makeFolders(homePath("config"));
    // Names the documents folder the way desktop Linux does, in user-dirs.dirs under
    // XDG_CONFIG_HOME, so the test doesn't depend on the real user's folders.
    writeFileText(homePath("config/user-dirs.dirs"),
                  "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
    setEnv("XDG_CONFIG_HOME", homePath("config"));
    // Checks the set-up itself: if this failed, the cases below would compare with the wrong
    // folder.
    ASSERT_EQ(CTFile::DocumentsFolder(), documents);

    RXCALL voice = call(61, "Ann", "");
    RXCALL::SetPath(voice.MessageFile, message("m61.wav"));
    writeHistory({voice});
    start();
    form->Incoming().FillIncomingList("");
    // The case with nothing stored must come first, as the later ones leave their SaveMP3Path in
    // the profile. "/tmp" without its slash must count as the temporary folder too, so a plain
    // comparison of the texts would not do.
    const struct {
        const char* what;
        std::optional<std::string> stored;
        std::string folder;
    } cases[] = {
        {"nothing stored", std::nullopt, documents},
        {"the temporary folder stored before", CTFile::TempFolder(), documents},
        {"the temporary folder without its slash", "/tmp", documents},
        {"a folder the user chose", homePath("Mine"), homePath("Mine")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRegSetup s;
        s.LoadProfile("Default");
        if (c.stored) s.WriteString("SaveMP3Path", *c.stored);
        std::vector<std::string> suggested;
        // Scheduled before the click, because the dialog is there only while the click's handler
        // runs. The callback reads the suggested name and rejects the dialog, which lets the
        // handler return without making an MP3.
        platform::clock().schedule(50, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* mp3 = qobject_cast<TMakeMP3Form*>(w);
                // Skips other windows and a form of this type that is not on the screen.
                if (!mp3 || !mp3->isVisible()) continue;
                suggested.push_back(mp3->GetOutputFileName());
                mp3->reject();
            }
        });
        select({0});
        form->Incoming().SaveAsMP3MenuClick();
        // Shows that the dialog came up, and once only; without this the checks below would read
        // from an empty list.
        ASSERT_EQ(suggested.size(), 1u);
        const QFileInfo name(QString::fromStdString(suggested[0]));
        EXPECT_EQ(name.absolutePath().toStdString(), c.folder);
        EXPECT_TRUE(name.fileName().startsWith("Message From ")) << suggested[0];
    }
}

TEST_F(IncomingList, CallingBackDialsTheEntrysNumberFromThePhoneBook) {
    writeHistory({call(80, "ANN LEE", ""), call(81, "Stranger", "")});
    CContacts store;
    store.Load(homePath("book.xml"));
    CContact ann;
    // The contact matches on the raw name, and its number differs from the record's "555-80", so
    // the number dialled tells which source was used.
    ann.Key = 1; // by name
    ann.RealName = "ANN LEE";
    ann.CName = "Ann Lee";
    ann.Number = "713-555-0199";
    store.AddContact(nullptr, &ann);
    start();
    form->Incoming().SetPhoneBook(&store);
    form->Incoming().FillIncomingList("");
    std::vector<std::string> placed;
    // Takes the place of the real call queue, so nothing is dialled and the order of the calls can
    // be compared.
    form->Incoming().SetQueueCallBack([&](const std::string& name, const std::string& number) {
        placed.push_back(name + " " + number);
    });
    // View row 1 is the older call, 80, from Ann Lee: both the name and the number come from the
    // book. Row 0, the stranger, keeps the record's own number.
    select({1});
    form->Incoming().CallCallerButtonClick();
    select({0});
    form->Incoming().CallCallerButtonClick();
    EXPECT_EQ(placed, (std::vector<std::string>{"Ann Lee 713-555-0199", "Stranger 555-81"}));
    form->Incoming().SetPhoneBook(nullptr);
}

TEST_F(IncomingList, ASelectedRowIsDrawnInTheHighlightWithGridLines) {
    start();
    ASSERT_GE(boxes().Count(), 1);
    const std::string a = boxes().Items(0)->GUID;
    form.reset();
    writeHistory({call(100, "Alice", a), call(101, "Bob", a)});
    start();
    form->resize(900, 600);
    // The window has to be shown at a real size, or the cells would have no final place to look
    // at.
    form->show();
    ASSERT_EQ(form->Incoming().Proxy()->rowCount(), 2);
    select({0});
    QTreeView* view = form->Incoming().ListView();
    const QRect cell = view->visualRect(form->Incoming().Proxy()->index(0, 2));
    // Grabs the viewport and not the whole view, because visualRect gives its coordinates within
    // the viewport. They serve as pixel positions as long as one unit is one pixel.
    const QImage shot = view->viewport()->grab().toImage();
    // Uses the active group's colour, so the selection must be painted as active even when the
    // window doesn't have the focus.
    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    // Right of its text the cell shows the selection, not the list's white.
    EXPECT_EQ(shot.pixelColor(cell.right() - 3, cell.center().y()).rgb(), highlight.rgb());
}

TEST_F(IncomingList, StatusUpdatesRestyleTheListOnlyWhenTheGridLinesSettingChanges) {
    start();
    QTreeView* view = form->Incoming().ListView();
    // Restyling a list re-polishes it and lays out every row: not on every status update.
    EventCounter changes(view, QEvent::StyleChange);
    // The steps build on each other: the list starts with grid lines, so "1" changes nothing, the
    // first "0" restyles it, the second "0" doesn't, and "1" restyles it again.
    struct Step {
        const char* grid; // the setting before the updates
        bool restyled;
        bool sheet;
    } steps[] = {{"1", false, true}, {"0", true, false}, {"0", false, false}, {"1", true, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.grid);
        form->Setup().WriteString("Grid Lines", step.grid);
        // Cleared after the setting is written, so the count covers the three status updates
        // alone.
        changes.count = 0;
        for (int i = 0; i < 3; ++i)
            form->UpdateStatus();
        // Where the setting stays the same, three updates must bring no style change at all. A
        // restyle on each update would show up in those steps.
        EXPECT_EQ(changes.count > 0, step.restyled) << changes.count;
        EXPECT_EQ(!view->styleSheet().isEmpty(), step.sheet);
    }
    // The view lives longer than the local counter, so the filter comes off first.
    view->removeEventFilter(&changes);
}

TEST_F(IncomingList, TheSelectedCountFollowsARefillThatDropsTheSelection) {
    start();
    ASSERT_GE(boxes().Count(), 1);
    const std::string a = boxes().Items(0)->GUID;
    form.reset();
    writeHistory({call(100, "Alice", a), call(101, "Bob", a)});
    start();
    select({0, 1});
    // The label is brought up to date by the main timer, not by the selection itself; two periods
    // make sure that it has fired.
    clock_.advance(2 * TMainForm::kMainTimerMs);
    EXPECT_TRUE(form->findChild<QLabel*>("Selected")->text().startsWith("2"))
        << form->findChild<QLabel*>("Selected")->text().toStdString();
    // The refill drops the selection while the rows stay the same two calls. A label that followed
    // the row count, or clicks alone, would go on saying 2.
    form->Incoming().FillIncomingList(std::string());
    ASSERT_TRUE(form->Incoming().ListView()->selectionModel()->selectedRows().empty());
    clock_.advance(2 * TMainForm::kMainTimerMs);
    EXPECT_TRUE(form->findChild<QLabel*>("Selected")->text().startsWith("0"))
        << form->findChild<QLabel*>("Selected")->text().toStdString();
}

namespace {

// What the list shows in view order: each row's texts, state image, picture and background.
std::vector<std::vector<std::string>> shownRows(TMainForm& form) {
    std::vector<std::vector<std::string>> out;
    const QAbstractItemModel* view = form.Incoming().Proxy();
    for (int r = 0; r < view->rowCount(); ++r) {
        std::vector<std::string> row;
        // The texts fill the first entries; state, picture and colour follow. With seven columns
        // the texts are 0 to 6, the state 7, the picture 8 and the colour 9, which the last check
        // of the test below relies on.
        for (int c = 0; c < TIncomingCallModel::kColumns; ++c)
            row.push_back(view->index(r, c).data().toString().toStdString());
        row.push_back(
            std::to_string(view->index(r, 0).data(TIncomingCallModel::StateImageRole).toInt()));
        // Says only whether there is a picture, as its contents can't be compared as text.
        row.push_back(view->index(r, 1).data(Qt::DecorationRole).isNull() ? "-" : "picture");
        // A cell without a background gives an invalid colour, whose name is "#000000"; that still
        // compares equal on both sides.
        row.push_back(
            view->index(r, 2).data(Qt::BackgroundRole).value<QColor>().name().toStdString());
        out.push_back(row);
    }
    return out;
}

// The same list with every row made anew from the records and sorted again.
std::vector<std::vector<std::string>> refilled(TMainForm& form, const std::string& mailbox) {
    // Emptying the model first keeps the fill from reusing rows, so old texts or pictures can't
    // slip into the result. The invalidate at the end makes the proxy sort all rows again.
    form.Incoming().Model()->SetRows({});
    form.Incoming().FillIncomingList(mailbox);
    form.Incoming().Proxy()->invalidate();
    return shownRows(form);
}

} // namespace

TEST_F(IncomingList, ACallOrAChangeShowsWhatAWholeRefillShows) {
    start();
    ASSERT_GE(boxes().Count(), 2);
    const std::string a = boxes().Items(0)->GUID;
    const std::string b = boxes().Items(1)->GUID;
    form.reset();
    std::vector<RXCALL> calls;
    // Odd calls go to mailbox b and even ones to a; calls 0 and 3 are unheard. Each mailbox
    // therefore has heard and new messages.
    for (int i = 0; i < 6; ++i) {
        RXCALL r = call(100 + i, "Caller " + std::to_string(i), i % 2 ? b : a);
        RXCALL::SetPath(r.MessageFile, message("g" + std::to_string(i) + ".wav"));
        r.Heard = i % 3 ? 1 : 0;
        calls.push_back(r);
    }
    writeHistory(calls);
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QString::fromStdString(homePath("box.bmp")), "BMP"));
    NumberBook book;
    book.entry.DisplayName = "Ann Lee";
    start();
    // Set on the node after start(), because the mailboxes belong to the window. It gives the rows
    // of mailbox a a picture to compare.
    boxes().FindByGUID(a)->Image = homePath("box.bmp");
    form->Incoming().MenuItem("HighlightPhoneBookMenu")->setChecked(true);
    form->Incoming().FillIncomingList("");
    QTreeView* view = form->Incoming().ListView();
    // Gives a reference into the window's records, valid until that record is removed. It throws
    // because a lambda that returns a value can't use gtest's ASSERT macros.
    auto recordAt = [&](std::int32_t time) -> RXCALL& {
        for (CallRecordNode& n : form->Incoming().Records())
            if (n.Record.Time == time) return n.Record;
        throw std::runtime_error("no such call");
    };

    // The steps run in this order on one window, and each builds on those before it. The mailbox
    // tells the comparison which filter to refill with, so it must match the filter that the step
    // leaves behind.
    const struct Step {
        const char* what;
        std::function<void()> act;
        std::string mailbox; // the list's filter afterwards
    } steps[] = {
        {"a new call at the top",
         [&] {
             clock_.advance(1000);
             RXCALL* r =
                 form->Call().StartCallRecord("A Caller Whose Name Is Much Longer", "555-0042");
             ASSERT_NE(r, nullptr);
             // The mailbox is known only after the record was started, so its row has to be
             // refreshed and must then survive the fill.
             RXCALL::SetField(r->MailBoxGUID, a);
             form->Incoming().RefreshIncomingRow(*r);
             form->Incoming().FillIncomingList("");
         },
         ""},
        {"the call's record changes",
         [&] {
             RXCALL& r = recordAt(103);
             // Changes a text, the heard mark and a flag in one go, all in the record itself; the
             // update has to find out by itself that this row is out of date.
             RXCALL::SetField(r.Note, "called back, a long note that widens its column");
             r.Heard = 0;
             r.ResultFlags |= kRxMessageTaken;
             form->Incoming().UpdateIncomingList();
         },
         ""},
        {"a row refreshed alone, then the list",
         [&] {
             RXCALL& r = recordAt(104);
             RXCALL::SetField(r.RawName, "Renamed While The Call Went On, Longer Again");
             // The row is already up to date when the whole list is updated next, yet the column
             // must still be widened for the longer name.
             form->Incoming().RefreshIncomingRow(r);
             form->Incoming().UpdateIncomingList();
         },
         ""},
        {"the phone book knows a caller",
         [&] {
             // The book knows 555-0042, the number of the call started in the first step, so that
             // row gets a new name and the yellow background.
             form->Incoming().SetPhoneBook(&book);
             form->Incoming().UpdateIncomingList();
         },
         ""},
        {"the book's entry renamed",
         [&] {
             // The list still holds the same book, and no record changes. The update can only
             // notice this by asking the book again.
             book.entry.DisplayName = "Known From The Book";
             form->Incoming().UpdateIncomingList();
         },
         ""},
        {"another mailbox", [&] { form->Incoming().FillIncomingList(b); }, b},
        {"every mailbox again", [&] { form->Incoming().FillIncomingList(""); }, ""},
        {"a column narrowed by the user",
         [&] {
             // Far too narrow for the names, so the update must widen the column again even though
             // no text has changed.
             view->setColumnWidth(1, 10);
             form->Incoming().UpdateIncomingList();
         },
         ""},
        {"sorted by caller, then a call",
         [&] {
             // With this order the next call belongs at its name's place, not at the top where a
             // newer time would put it.
             form->Incoming().ListView1ColumnClick(1);
             clock_.advance(1000);
             form->Call().StartCallRecord("Caller 2 Called Again", "555-7777");
             form->Incoming().FillIncomingList("");
         },
         ""},
        {"sorted, a caller renamed",
         [&] {
             // The changed name is what the list is sorted by, so the row has to move and not just
             // show its new text.
             RXCALL::SetField(recordAt(100).RawName, "Zed");
             form->Incoming().UpdateIncomingList();
         },
         ""},
        {"a call's row removed",
         [&] {
             // Removed through the record's node, so record and row go together; an update must
             // not bring the row back.
             form->Incoming().RemoveCallRecord(form->Incoming().Records().NodeOf(&recordAt(102)));
             form->Incoming().UpdateIncomingList();
         },
         ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Taken before the comparison, because refilled() rebuilds the very list it reads.
        const auto shown = shownRows(*form);
        // Two empty lists would be equal and prove nothing. The width check after this goes
        // through QAbstractItemView, where sizeHintForColumn is public; QTreeView redeclares it as
        // protected.
        ASSERT_FALSE(shown.empty());
        // Every column shows its texts whole, as a fit over every row leaves it.
        for (int c = 0; c < TIncomingCallModel::kColumns; ++c)
            EXPECT_GE(view->columnWidth(c),
                      static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(c))
                << c;
        // Compares the list as the step left it with one built from nothing. The next step then
        // starts from the rebuilt rows, so a difference belongs to the step named in the trace.
        EXPECT_EQ(shown, refilled(*form, step.mailbox));
    }
    const auto shown = shownRows(*form);
    // Six calls from the history, two started in the steps and one removed: 6 + 2 - 1 = 7.
    EXPECT_EQ(shown.size(), 7u);
    // Makes sure that the book's name and the highlight were really shown at the end; a list that
    // ignored the book in both ways of filling would pass all the comparisons.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const auto& row) {
        return row[1] == "Known From The Book" && row[9] == QColor(Qt::yellow).name().toStdString();
    }));
    // The book is a local object and the window outlives this function, so the list is told to
    // forget it.
    form->Incoming().SetPhoneBook(nullptr);
}
