// The incoming call records of the main window and their file: the record's bytes, loading
// (limits, short tails, names, moved messages, merges), saving, ids and deletion with files.

#include "app/mainform.h"
#include "app/profile.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/caller.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The record's layout, written down apart from the struct.
namespace at {
// Offsets in bytes from the start of one record. A text field has room up to the next offset, so
// Name has 128 - 64 = 64 bytes. The numbers are not taken from RXCALL, so a member that moves
// there fails the tests instead of moving the expectation with it.
constexpr std::size_t When = 0, Number = 32, Name = 64, Heard = 128, Result = 132, Res1 = 136,
                      Time = 140, Message = 144, Kind = 660, FaxError = 664, FaxFailed = 792,
                      NoLookup = 793, Res2 = 794, Missing = 795, Notified = 796, Res3 = 797,
                      Pages = 800, Length = 804, Id = 808, PlayCount = 812, PlayNumber = 816,
                      RawName = 820, Note = 884, MailError = 1204, Guid = 1332, Digits = 1400,
                      Size = 1460;
}

// One record as it stands in the file. It starts as Size zero bytes, so a field that is not set
// reads as 0 or as empty text. The setters return the object so that calls can be chained.
struct Bytes {
    std::string b = std::string(at::Size, '\0');
    Bytes& text(std::size_t offset, const std::string& t) {
        // Replaces as many bytes as t has, so the record keeps its length. The end of the text is
        // the zero already behind it, so t must be shorter than its field.
        b.replace(offset, t.size(), t);
        return *this;
    }
    Bytes& i32(std::size_t offset, std::int32_t v) {
        // Low byte first whatever the host's own order: 0x0408 is stored as 08 04 00 00. The cast
        // to unsigned keeps the shift well defined for negative values.
        for (int i = 0; i < 4; ++i)
            b[offset + std::size_t(i)] = char((std::uint32_t(v) >> (8 * i)) & 0xff);
        return *this;
    }
    Bytes& byte(std::size_t offset, unsigned char v) {
        b[offset] = char(v);
        return *this;
    }
};

// A plain call: its time, number and caller-ID name.
Bytes call(std::int32_t time, const std::string& number, const std::string& rawName) {
    Bytes r;
    // The name goes into both Name and RawName, and the id follows from the time: call(10, ...)
    // has the id 11.
    r.i32(at::Time, time).text(at::Number, number).text(at::Name, rawName);
    r.text(at::RawName, rawName).i32(at::Kind, 1).i32(at::Id, time + 1);
    return r;
}

// Gives each test a main window with a fresh "Default" profile. The window's timed boxes are
// answered at once, so nothing waits for a user, and their texts are kept in asked.
class CallHistory : public GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        // Program() outlives the single test, so it is reset before the form is made and again in
        // TearDown once the form is gone.
        Program() = ProgramState();
        Program().Profile = "Default";
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        // Saved before TMainForm is made, so the form finds the setting in the profile from its
        // first moment.
        s.WriteString("UseSpeech", "0");
        s.SaveProfile();
        form = std::make_unique<TMainForm>();
        form->SetTimedBox([this](const MainBoxRequest& r) {
            asked.push_back(r.Text);
            return MsgBoxResult::Ok;
        });
        platform::makeFolders(homePath("Messages"));
    }
    void TearDown() override {
        form.reset();
        Program() = ProgramState();
        GuiTest::TearDown();
    }

    std::string historyFile() const { return form->Incoming().CallHistoryFile(); }
    // Records stand back to back with no header or separator. The tail is added raw, so a case can
    // end the file in the middle of a record.
    void writeHistory(const std::vector<Bytes>& records, const std::string& tail = {}) {
        std::string data;
        for (const Bytes& r : records)
            data += r.b;
        writeFileText(historyFile(), data + tail);
    }
    // Time and number both rise with the index, so no two records are equal and a record's Time
    // tells its place in the file.
    std::vector<Bytes> many(int count, std::int32_t first = 1'000'000) {
        std::vector<Bytes> out;
        for (int i = 0; i < count; ++i)
            out.push_back(call(first + i, "555-" + std::to_string(i), "Caller"));
        return out;
    }
    // Walks the list from its start; index must be below the number of records, since nothing
    // checks it here.
    RXCALL& record(std::size_t index) {
        auto it = form->Incoming().Records().begin();
        std::advance(it, index);
        return it->Record;
    }

    std::unique_ptr<TMainForm> form;
    std::vector<std::string> asked;
};

} // namespace

TEST_F(CallHistory, EveryFieldAndTheReservedBytesSurviveALoadAndASave) {
    const std::string wave = homePath("Messages/msg7.wav");
    // The file has to exist for the load to keep the path and leave MessageMissing at 0.
    writeFileText(wave, "RIFF");
    Bytes r;
    r.text(at::When, "Mon Jan 05 08:00 AM").text(at::Number, "713-555-1212").text(at::Name, "Ann");
    // 0x0408 has two different bytes, so a swapped byte order would show. The reserved bytes have
    // no check of their own after the load; the comparison of the whole file at the end covers
    // them.
    r.i32(at::Heard, 1).i32(at::Result, 0x0408).byte(at::Res1, 1).byte(at::Res1 + 3, 4);
    r.i32(at::Time, 1'700'000'000).text(at::Message, wave).i32(at::Kind, 2);
    r.text(at::FaxError, "No carrier").byte(at::FaxFailed, 1).byte(at::NoLookup, 1);
    r.byte(at::Res2, 9).byte(at::Res3, 7).byte(at::Res3 + 2, 8).i32(at::Pages, 3);
    r.i32(at::Length, 65).i32(at::Id, 1'700'000'004).i32(at::PlayCount, 5);
    r.i32(at::PlayNumber, 2).text(at::RawName, "ANN LEE").text(at::Note, "call back");
    r.text(at::MailError, "timeout").text(at::Guid, "ABC123").text(at::Digits, "42");
    writeHistory({r});

    ASSERT_EQ(form->Incoming().LoadCallHistory(historyFile(), false), 1);
    const RXCALL& c = record(0);
    EXPECT_EQ(RXCALL::FieldText(c.When), "Mon Jan 05 08:00 AM");
    EXPECT_EQ(RXCALL::FieldText(c.Number), "713-555-1212");
    EXPECT_EQ(RXCALL::FieldText(c.Name), "Ann");
    EXPECT_EQ(c.Heard, 1);
    EXPECT_EQ(c.ResultFlags, 0x0408u);
    EXPECT_EQ(c.Time, 1'700'000'000);
    EXPECT_EQ(RXCALL::FieldText(c.MessageFile), wave);
    EXPECT_EQ(c.Kind, 2);
    EXPECT_EQ(RXCALL::FieldText(c.FaxErrorText), "No carrier");
    EXPECT_EQ(c.FaxFailed, 1);
    EXPECT_EQ(c.NoPhoneBookLookup, 1);
    EXPECT_EQ(c.MessageMissing, 0);
    EXPECT_EQ(c.Notified, 1); // loaded calls are not handed on again
    EXPECT_EQ(c.FaxPages, 3);
    EXPECT_EQ(c.Length, 65);
    EXPECT_EQ(c.MessageId, 1'700'000'004);
    EXPECT_EQ(c.PlaybackCount, 5);
    EXPECT_EQ(c.PlaybackNumber, 2);
    EXPECT_EQ(RXCALL::FieldText(c.RawName), "ANN LEE");
    EXPECT_EQ(RXCALL::FieldText(c.Note), "call back");
    EXPECT_EQ(RXCALL::FieldText(c.MailErrorText), "timeout");
    EXPECT_EQ(RXCALL::FieldText(c.MailBoxGUID), "ABC123");
    EXPECT_EQ(RXCALL::FieldText(c.Digits), "42");

    std::string told;
    form->Incoming().SetHistoryFileChanged([&](const std::string& file) { told = file; });
    const bool saved = form->Incoming().SaveCallHistory();
    // The callback refers to the local told. It is taken off before ASSERT_TRUE can leave the
    // test, because the form lives on until TearDown.
    form->Incoming().SetHistoryFileChanged(nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(told, historyFile());
    Bytes expected = r;
    // Notified was 0 in the file and the load set it to 1. That is the one byte in which the saved
    // record may differ from the loaded one.
    expected.byte(at::Notified, 1);
    EXPECT_EQ(readFileText(historyFile()), expected.b);
}

// Each row replaces the history file and loads it without merging, so the list must hold just the
// records of that row.
TEST_F(CallHistory, LoadTable) {
    const std::string moved = homePath("Messages/msg5.wav");
    writeFileText(moved, "RIFF");
    struct Case {
        const char* what;
        std::vector<Bytes> records;
        std::string tail;
        int taken;
        std::function<void(CallHistory&)> check;
    };
    Bytes noNames = call(10, "", "");
    noNames.text(at::Name, std::string(64, '\0'));
    // Name is set and RawName is empty; the load is expected to fill RawName from Name.
    Bytes nameOnly = call(11, "555", "");
    nameOnly.text(at::Name, "Bob");
    // The stored folder is not this one, but Messages here has a msg5.wav, so the load points the
    // record at that file.
    Bytes elsewhere = call(12, "555", "Ann");
    elsewhere.text(at::Message, "C:\\Program Files\\Dovrin\\Messages\\msg5.wav");
    // There is no lost.wav in Messages either. The call is still taken, with MessageMissing set to
    // 1.
    Bytes gone = call(13, "555", "Ann");
    gone.text(at::Message, "C:\\old\\Messages\\lost.wav");
    const std::vector<Case> cases = {
        {"3000 records", many(3000), "", 2001,
         [](CallHistory& t) {
             // The first 2001 records are kept and the rest of the file is left: times 1,000,000
             // to 1,002,000.
             EXPECT_EQ(t.record(0).Time, 1'000'000);
             EXPECT_EQ(t.form->Incoming().Records().Last()->Record.Time, 1'000'000 + 2000);
         }},
        {"a short tail", many(3), std::string(100, 'x'), 3, nullptr},
        {"names",
         {noNames, nameOnly},
         "",
         2,
         [](CallHistory& t) {
             EXPECT_EQ(RXCALL::FieldText(t.record(0).Name), "?");
             EXPECT_EQ(RXCALL::FieldText(t.record(0).RawName), "?");
             EXPECT_EQ(RXCALL::FieldText(t.record(0).Number), "000-000-0000");
             EXPECT_EQ(RXCALL::FieldText(t.record(1).RawName), "Bob");
         }},
        {"messages",
         {elsewhere, gone},
         "",
         2,
         [&](CallHistory& t) {
             EXPECT_EQ(RXCALL::FieldText(t.record(0).MessageFile), moved);
             EXPECT_EQ(t.record(0).MessageMissing, 0);
             EXPECT_EQ(t.record(1).MessageMissing, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeHistory(c.records, c.tail);
        // In the short tail row, 3 whole records are followed by 100 bytes, fewer than the 1460 of
        // a record, so 3 are taken.
        EXPECT_EQ(form->Incoming().LoadCallHistory(historyFile(), false), c.taken);
        EXPECT_EQ(int(form->Incoming().Records().Count()), c.taken);
        if (c.check) c.check(*this);
    }
    // A missing file leaves the list as it is.
    EXPECT_EQ(form->Incoming().LoadCallHistory(homePath("none.log"), true), 0);
    // The 2 are those of the last row, so a row added after it changes this number.
    EXPECT_EQ(form->Incoming().Records().Count(), 2u);
}

TEST_F(CallHistory, MergesSkipEqualCallsAlsoAfterAFullLoad) {
    std::vector<Bytes> full = many(2001);
    writeHistory(full);
    ASSERT_EQ(form->Incoming().LoadCallHistory(historyFile(), false), 2001);

    // The same calls and one new one: only the new one comes in.
    std::vector<Bytes> restored = full;
    // The number 555-9 is in the list already, but at time 1,000,009; the other time makes this a
    // new call.
    restored.push_back(call(5, "555-9", "New"));
    // Same time and number but another caller-ID name is another call.
    restored.push_back(call(1'000'000, "555-0", "Other"));
    writeHistory(restored);
    // The 2001 equal records come first in the file and do not use up the load's limit, so the two
    // behind them are still reached. The list itself may grow past 2001.
    EXPECT_EQ(form->Incoming().LoadCallHistory(historyFile(), true), 2);
    EXPECT_EQ(form->Incoming().Records().Count(), 2003u);

    // At most 2001 records are written.
    ASSERT_TRUE(form->Incoming().SaveCallHistory());
    EXPECT_EQ(readFileText(historyFile()).size(), 2001u * at::Size);
}

TEST_F(CallHistory, IdsStayUniqueAfterADeletionAndSkipNotesFiles) {
    // The clock stands still during the test, so all the calls have the same time and only the
    // serial keeps their ids apart.
    const std::int32_t t = std::int32_t(clock_.unixTime());
    CallRecordNode* a = form->Incoming().NewCallRecord();
    CallRecordNode* b = form->Incoming().NewCallRecord();
    CallRecordNode* c = form->Incoming().NewCallRecord();
    EXPECT_EQ(a->Record.MessageId, t + 1);
    EXPECT_EQ(b->Record.MessageId, t + 2);
    EXPECT_EQ(c->Record.MessageId, t + 3);
    EXPECT_EQ(a->Record.Kind, kRxVoice);
    EXPECT_EQ(a->Record.Notified, 0);
    // Read before the removal, as b must not be used after it.
    const std::uint64_t removed = b->Handle();
    form->Incoming().RemoveCallRecord(b);
    // The third serial again, whose id the last call holds, and a notes file of the next one.
    writeFileText(homePath("Messages/Notes-" + std::to_string(t + 4) + ".txt"), "old notes");
    // With two calls left the serial is 3 again. t + 3 belongs to c and t + 4 has a notes file, so
    // the id moves on to t + 5; otherwise the new call would pick up the old notes.
    CallRecordNode* d = form->Incoming().NewCallRecord();
    EXPECT_EQ(d->Serial, 3);
    EXPECT_EQ(d->Record.MessageId, t + 5);
    EXPECT_NE(a->Handle(), d->Handle());
    // Handles are never given again.
    EXPECT_EQ(form->Incoming().Records().FindByHandle(removed), nullptr);
    EXPECT_GT(d->Handle(), c->Handle());
}

TEST_F(CallHistory, DeletingACallRemovesItsFilesOnlyInsideMessages) {
    CallRecordNode* current = form->Incoming().NewCallRecord();
    const std::string wave = homePath("Messages/msg1.wav");
    writeFileText(wave, "RIFF");
    RXCALL::SetPath(current->Record.MessageFile, wave);
    const std::string notes = CCaller::NotesFileName(current->Record);
    writeFileText(notes, "notes");
    // Points into the record that is deleted below. The deletion has to clear it, or it would be
    // left pointing at a record that is gone.
    form->Call().State().CurrentCallRecord = &current->Record;

    CallRecordNode* foreign = form->Incoming().NewCallRecord();
    // Lies beside the Messages folder, not in it, so deleting its call may take only the record.
    const std::string outside = homePath("mine.wav");
    writeFileText(outside, "keep me");
    RXCALL::SetPath(foreign->Record.MessageFile, outside);

    form->Incoming().DeleteIncomingCall(current);
    EXPECT_FALSE(CTFile::FileExists(wave));
    EXPECT_FALSE(CTFile::FileExists(notes));
    EXPECT_EQ(form->Call().State().CurrentCallRecord, nullptr);
    EXPECT_EQ(form->Incoming().Records().Count(), 1u);

    form->Incoming().DeleteIncomingCall(foreign);
    EXPECT_EQ(readFileText(outside), "keep me");
    EXPECT_TRUE(form->Incoming().Records().Empty());
}

TEST_F(CallHistory, AFileThatCannotBeWrittenIsReportedAndTheRecordsStay) {
    form->Incoming().NewCallRecord();
    // A folder in the file's place makes the write fail whatever rights the user running the tests
    // has.
    std::filesystem::create_directories(historyFile());
    EXPECT_FALSE(form->Incoming().SaveCallHistory());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find(historyFile()), std::string::npos) << asked[0];
    EXPECT_EQ(form->Incoming().Records().Count(), 1u);
    std::filesystem::remove(historyFile());
}

TEST_F(CallHistory, AHistoryNotYetReadIsNeverSavedOver) {
    writeHistory(many(3));
    // Taken now because historyFile() asks the form, which is gone by the last check.
    const std::string file = historyFile();
    const std::string before = readFileText(file);
    // The window closes before its start-up read the file.
    form->Incoming().NewCallRecord();
    // The list holds one call and the file three, so a save would lose those three. Neither this
    // save nor the end of the form may touch the file.
    EXPECT_FALSE(form->Incoming().SaveCallHistory());
    form.reset();
    EXPECT_EQ(readFileText(file), before);
}
