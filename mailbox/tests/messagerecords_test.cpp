/*
 * Checks how CCaller treats call records whose messages sit on disk: the text built from result
 * flags, the trimming of old rows, the removal of message files, the notes beside them, and
 * playback. A test call is a node in records_ with a wave file and, unless switched off, a view
 * row that refers to the same RXCALL, so a change can be followed through list, view and disk.
 * Rows and records are separate structures, so a test that removes one has to link or remove the
 * other itself.
 */
#include "mailbox/tests/mailboxtest.h"

#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "mailbox/caller.h"
#include "mailbox/callrecords.h"
#include "platform/paths.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using mailboxfakes::FakeIncomingListView;

class MessageRecords : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        // The folder has to exist before addCall() writes a wave into it.
        platform::makeFolders(homePath("Messages"));
    }

    // A record with a message file of its own, shown in the view.
    RXCALL* addCall(std::int32_t id, bool withRow = true) {
        // The pointer leads into the list's own node and doubles as the key for view_.FindItem(),
        // so it must not be used once records_.Remove() has taken the node out.
        RXCALL* r = &records_.Append()->Record;
        r->MessageId = id;
        r->Kind = kRxVoice;
        RXCALL::SetField(r->Number, "555-" + std::to_string(id));
        RXCALL::SetField(r->When, "Mon Jan 05 08:00 AM");
        RXCALL::SetField(r->MessageFile, makeWave("Messages/msg" + std::to_string(id) + ".wav", 1));
        if (withRow) view_.AddItem(r, "Caller " + std::to_string(id));
        return r;
    }

    // Looks at the whole array instead of stopping at the first NUL, so text left behind a cleared
    // first byte counts as not cleared.
    static bool pathCleared(const RXCALL& r) {
        for (char c : r.MessageFile)
            if (c) return false;
        return true;
    }

    CCallRecordList records_;
    FakeIncomingListView view_;
};

} // namespace

// Bits add their texts: 0x0402 is 0x0002 (Hung up) plus 0x0400 (Took message). 0x0800 adds nothing
// beside 0x0400, and 0x1000 reads as a rejected fax for kRxFax but, within 0x1800, as a removed
// message for kRxVoice. A failed fax without error text gets a stock phrase, and line breaks in a
// mail error are dropped.
TEST_F(MessageRecords, ResultTextTable) {
    struct Case {
        std::int32_t kind;
        std::uint32_t flags;
        const char* faxText;
        bool faxFailed;
        const char* mailError;
        const char* expected;
    } cases[] = {
        {kRxVoice, 0x0402, "", false, "", "Hung up , Took message"},
        {kRxFax, 0x1000, "", true, "", "Unknown fax error, Rejected fax"},
        {kRxFax, 0x0000, "No carrier", true, "", "No carrier"},
        {kRxVoice, 0x0C00, "", false, "", "Took message"},
        {kRxVoice, 0x1800, "", false, "", "Removed message(too short)"},
        {kRxVoice, 0x0010, "", false, "timeout", "Failed Email timeout"},
        {kRxVoice, 0x0010, "", false, "", "Failed Email"},
        {kRxVoice, 0x0000, "", false, "", ""},
        {kRxVoice, 0xA20E, "", false, "",
         "Hung up , Never answered , Paged , Email success, "
         "Rec. Conversation, Failed Page"},
        {kRxVoice, 0x0010, "", false, "line\r\nbreak", "Failed Email linebreak"},
    };
    for (const Case& c : cases) {
        RXCALL r{};
        r.Kind = c.kind;
        r.ResultFlags = c.flags;
        RXCALL::SetField(r.FaxErrorText, c.faxText);
        r.FaxFailed = c.faxFailed;
        RXCALL::SetField(r.MailErrorText, c.mailError);
        EXPECT_EQ(CCaller::ResultText(r), c.expected) << std::hex << c.flags;
    }
}

// With 12 rows and a maximum of 10 the excess of 2 goes from the front, so ids 1 and 2 vanish and
// id 3 becomes the first record.
TEST_F(MessageRecords, TrimHistoryRemovesTheOldestRowsAndTheirMessages) {
    // The main window's deletion handler takes a removed row's record out of its list.
    view_.OnRemove = [this](RXCALL* record) { records_.Remove(record); };
    // Paths are copied out now because trimming takes records 1 and 2 away, and their MessageFile
    // could not be read afterwards.
    std::vector<std::string> files;
    for (int id = 1; id <= 12; ++id)
        files.push_back(RXCALL::FieldText(addCall(id)->MessageFile));

    CCaller caller;
    caller.TrimHistory(&view_, 10, &records_);
    EXPECT_EQ(view_.Count(), 10);
    EXPECT_EQ(records_.Count(), 10u);
    EXPECT_EQ(records_.First()->Record.MessageId, 3);
    EXPECT_FALSE(CTFile::FileExists(files[0]));
    EXPECT_FALSE(CTFile::FileExists(files[1]));
    for (std::size_t i = 2; i < files.size(); ++i)
        EXPECT_TRUE(CTFile::FileExists(files[i])) << i;

    // At the maximum nothing happens.
    caller.TrimHistory(&view_, 10, &records_);
    EXPECT_EQ(view_.Count(), 10);
    EXPECT_TRUE(CTFile::FileExists(files[2]));

    // Records without rows are left alone: only rows are trimmed.
    CCallRecordList other;
    // Three records against a maximum of 1 would lose two if records were counted. The view has no
    // rows, so nothing is over the limit.
    FakeIncomingListView empty;
    for (int i = 0; i < 3; ++i)
        other.Append();
    caller.TrimHistory(&empty, 1, &other);
    EXPECT_EQ(other.Count(), 3u);
}

// MessageMissing ends as 1 when the call removed a file and as 0 when there was none to remove.
// The stored path is wiped in both cases.
TEST_F(MessageRecords, DeleteMessageFileRecordsWhetherAFileWasRemoved) {
    RXCALL* present = addCall(1);
    const std::string file = RXCALL::FieldText(present->MessageFile);
    RXCALL* missing = addCall(2);
    std::remove(RXCALL::FieldText(missing->MessageFile).c_str());
    // Bytes past the first NUL are cleared too.
    std::memset(missing->MessageFile + 400, 'x', 100);

    CCaller caller;
    caller.DeleteMessageFile(present);
    EXPECT_FALSE(CTFile::FileExists(file));
    EXPECT_EQ(present->MessageMissing, 1);
    EXPECT_TRUE(pathCleared(*present));

    // Preset to the opposite value, so the 0 expected below has to be written by DeleteMessageFile
    // and cannot be a leftover.
    missing->MessageMissing = 1;
    caller.DeleteMessageFile(missing);
    EXPECT_EQ(missing->MessageMissing, 0);
    EXPECT_TRUE(pathCleared(*missing));

    CRegSetup settings;
    settings.SetProfile("Default");
    EXPECT_EQ(settings.ReadValue("Msg2RecycleBin"), "0"); // written on first read
    caller.DeleteMessageFile(nullptr);
    caller.DeleteItemMessage(nullptr);
}

// The recycle choice belongs to a profile: it is written under Office, and CCaller is opened with
// the same name to see it. HOME and XDG_DATA_HOME are redirected before the deletion, so the file
// lands in a trash inside the test's folder and not in the user's own.
TEST_F(MessageRecords, DeletedMessageGoesToTheTrashWhenAsked) {
    setEnv("HOME", home());
    setEnv("XDG_DATA_HOME", homePath("xdg"));
    platform::makeFolders(homePath("xdg"));
    CRegSetup settings;
    settings.SetProfile("Office");
    settings.WriteString("Msg2RecycleBin", "1");

    RXCALL* r = addCall(7);
    const std::string file = RXCALL::FieldText(r->MessageFile);
    const std::string content = readFileText(file);
    CCaller caller("Office");
    caller.DeleteItemMessage(view_.FindItem(r));
    EXPECT_FALSE(CTFile::FileExists(file));
    EXPECT_EQ(r->MessageMissing, 1);
    EXPECT_TRUE(pathCleared(*r));
    // It can be restored: the trash holds it with its origin.
    EXPECT_EQ(readFileText(homePath("xdg/Trash/files/msg7.wav")), content);
    EXPECT_NE(readFileText(homePath("xdg/Trash/info/msg7.wav.trashinfo")).find("msg7.wav"),
              std::string::npos);
}

// The id 123 gives Notes-123.txt in the Messages folder. DeleteNotes returns true only when there
// was a file to remove, so the same call fails before the file is written and succeeds after.
TEST_F(MessageRecords, NotesFilesAreNamedByTheRecordId) {
    RXCALL* r = addCall(123);
    EXPECT_EQ(CCaller::NotesFileName(*r), homePath("Messages/Notes-123.txt"));
    EXPECT_FALSE(CCaller::NotesExist(*r));
    EXPECT_FALSE(CCaller::DeleteNotes(*r));
    writeFileText(homePath("Messages/Notes-123.txt"), "notes");
    EXPECT_TRUE(CCaller::NotesExist(*r));
    EXPECT_TRUE(CCaller::DeleteNotes(*r));
    EXPECT_FALSE(CCaller::NotesExist(*r));

    EXPECT_EQ(CCaller::FindRecordById(&records_, 123), r);
    EXPECT_EQ(CCaller::FindRecordById(&records_, 124), nullptr);
    EXPECT_EQ(CCaller::FindRecordById(nullptr, 123), nullptr);
}

TEST_F(MessageRecords, PlayItemShowsFaxesAndPlaysVoiceMessages) {
    RXCALL* fax = addCall(1);
    fax->Kind = kRxFax;
    // A path from another folder layout: its last part, fax1.tif, is kept and placed in the
    // current Messages folder. The backslashes have to count as separators here.
    RXCALL::SetField(fax->MessageFile, "C:\\Program Files\\Dovrin\\Messages\\fax1.tif");
    CCaller caller("Office");
    EXPECT_EQ(caller.PlayItem(view_.FindItem(fax), false), 1);
    EXPECT_EQ(fax->Heard, 1);
    ASSERT_EQ(seams_->faxesShown.size(), 1u);
    EXPECT_EQ(seams_->faxesShown[0], homePath("Messages/fax1.tif"));

    RXCALL* voice = addCall(2);
    const std::string file = RXCALL::FieldText(voice->MessageFile);
    // This is what the faked dialog returns, and PlayItem passes it on: 1 leaves the recording in
    // place, 2 asks for its erasure.
    seams_->playResult = 1;
    EXPECT_EQ(caller.PlayItem(view_.FindItem(voice), true), 1);
    ASSERT_EQ(seams_->played.size(), 1u);
    const PlayMessageRequest& request = seams_->played[0];
    // The caller's name comes from the row text that addCall() set, while number and time come
    // from the record.
    EXPECT_EQ(request.Caller, "Caller 2");
    EXPECT_EQ(request.CalledFrom, "555-2");
    EXPECT_EQ(request.When, "Mon Jan 05 08:00 AM");
    EXPECT_EQ(request.Profile, "Office");
    EXPECT_TRUE(request.QuitButton);
    EXPECT_EQ(request.MessageFile, file);
    EXPECT_EQ(voice->Heard, 1);
    EXPECT_TRUE(CTFile::FileExists(file));

    // Erased in the dialog.
    seams_->playResult = 2;
    EXPECT_EQ(caller.PlayItem(view_.FindItem(voice), false), 2);
    EXPECT_FALSE(CTFile::FileExists(file));
    EXPECT_TRUE(pathCleared(*voice));
    EXPECT_EQ(caller.PlayItem(nullptr, false), 0);
}

// Four paths that must survive: a file outside Messages, the same file reached through "..", a
// file in another folder also called Messages, and a symlink inside Messages that points out. A
// refused path is still wiped from the record, with MessageMissing at 0.
TEST_F(MessageRecords, OnlyRegularFilesInsideMessagesAreDeleted) {
    namespace fs = std::filesystem;
    const std::string outside = homePath("keep.wav");
    writeFileText(outside, "not a message");
    platform::makeFolders(homePath("Other/Messages"));
    const std::string lookalike = homePath("Other/Messages/msg9.wav");
    writeFileText(lookalike, "not ours either");
    const std::string link = homePath("Messages/link.wav");
    fs::create_symlink(outside, link);

    CCaller caller;
    for (const std::string& path : {outside, homePath("Messages/../keep.wav"), lookalike, link}) {
        RXCALL* r = addCall(40);
        RXCALL::SetField(r->MessageFile, path);
        caller.DeleteMessageFile(r);
        EXPECT_EQ(r->MessageMissing, 0) << path;
        EXPECT_TRUE(pathCleared(*r)) << path;
    }
    EXPECT_EQ(readFileText(outside), "not a message");
    EXPECT_EQ(readFileText(lookalike), "not ours either");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(MessageRecords, PlayItemLooksTheRecordUpAgainAfterTheDialog) {
    // PlayItem searches this registered list when the dialog returns, to learn whether its record
    // still exists. The list is a fixture member, so the pointer is withdrawn at the end of the
    // test.
    SetProcessCallRecords(&records_);
    RXCALL* gone = addCall(1);
    const std::string file = RXCALL::FieldText(gone->MessageFile);
    RXCALL* stays = addCall(2);
    // The dialog runs modally; meanwhile the record is trimmed away with its row.
    seams_->set(&MailboxHooks::playMessage, [&](const PlayMessageRequest&) {
        // The row goes first, because finding it needs the record's pointer. The 2 returned below
        // asks for erasure, but with the record gone PlayItem has nothing to erase through.
        view_.RemoveItem(view_.FindItem(gone));
        records_.Remove(gone);
        return 2;
    });
    CCaller caller;
    EXPECT_EQ(caller.PlayItem(view_.FindItem(gone), false), 2);
    EXPECT_EQ(records_.Count(), 1u);
    EXPECT_TRUE(CTFile::FileExists(file)); // its record went; nobody erased through it

    seams_->set(&MailboxHooks::playMessage, [](const PlayMessageRequest&) { return 1; });
    EXPECT_EQ(caller.PlayItem(view_.FindItem(stays), false), 1);
    EXPECT_EQ(stays->Heard, 1);
    SetProcessCallRecords(nullptr);
}
