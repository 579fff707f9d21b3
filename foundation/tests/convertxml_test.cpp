/*
 * Checks the conversion of an old installation's phone book, call history, mailboxes, schedules
 * and fax numbers. The tests write old files from raw records, or take fixture texts, run
 * CConvertXML on them and read the result back through CXMLWrap or as RXCALL records. A shared
 * fixture gives each test its own data, old and temporary folders, points the environment at them
 * before a conversion starts, and collects the message boxes so that they can be counted. Expected
 * history records are built separately here and compared byte for byte.
 */
#include "foundation/core/convertxml.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/oldxml.h"
#include "foundation/core/seams.h"
#include "foundation/core/xmlwrap.h"
#include "foundation/testsupport/scopedhooks.h"
#include "platform/paths.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Writes a text into a fixed field; a text as long as the field gets no NUL.
template <std::size_t N> void put(char (&field)[N], std::string_view text) {
    // The bytes after a shorter text keep what they held, so a record has to be zeroed first for
    // the text to end where it should.
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// A fixed field's text, up to its NUL or its end.
template <std::size_t N> std::string_view bounded(const char (&field)[N]) {
    // strnlen looks at no more than N bytes, so a full field gives all N and the field behind it
    // is not read.
    return std::string_view(field, ::strnlen(field, N));
}

// Takes the raw memory, padding included if there is any, so records compared this way are zeroed
// with memset before they are filled.
template <class T> std::string bytesOf(const T& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Keeps the stored order and any duplicates, so comparing the result with a list also checks the
// order and finds extra items.
std::vector<std::string> itemNames(CTreeNode* node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->ItemCount(); ++i)
        names.push_back(node->GetItem(i)->Name);
    return names;
}

std::string fixturePath(const std::string& name) {
    return (fs::path(FOUNDATION_TEST_DATA) / "old" / name).string();
}

// The 45 item names in the order a converted mailbox must hold them; the comparison fails on a
// missing, extra or moved one.
const std::vector<std::string> kMailBoxFields = {
    "Name",          "Greeting",      "ToActivate",   "GreetingFlags", "RecordingFlags",
    "OtherFlags",    "SecurityFlags", "Password",     "PostLink",      "PreLink",
    "GUID",          "RecordWait",    "MaxRecord",    "MsgRewind",     "MsgForward",
    "MsgPrevious",   "MsgNext",       "MsgDelete",    "MsgClear",      "MsgCode",
    "MsgGUID",       "ActiveTime",    "HeaderFormat", "SpeakerPhone",  "ToggleNotify",
    "RunProgram",    "ProgramToRun",  "ForwardFax",   "DontReconnect", "DialThis",
    "DialStr",       "Sessions",      "GetStatus",    "Hangup",        "RecordNow",
    "NotifySubject", "NotifyBody",    "NotifyTime",   "NotifyPreDial", "NotifyPostDial",
    "NotifyFlags",   "MailObj",       "CopyTo",       "Image",         "FODFiles",
};

// The data folder lies two levels below the test's folder, so that "..\..\x" from it still
// lands in a place the test owns; the old installation is a folder beside it.
class ConvertOld : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // The three folders end in a slash because the tests append file names to them directly.
        data_ = home() + "/d1/d2/data/";
        old_ = home() + "/old/";
        tmp_ = home() + "/tmp/";
        for (const std::string& folder : {data_, old_, tmp_})
            ASSERT_TRUE(platform::makeFolders(folder));
        setEnv("DOVRIN_HOME", data_);
        // A temporary folder of the test's own lets a test check that a conversion left nothing in
        // it.
        setEnv("TMPDIR", tmp_);
    }

    // Writes a file with its folders.
    void file(const std::string& path, const std::string& bytes) {
        // A failing ASSERT leaves just this helper: the test is marked as failed but its next line
        // still runs.
        ASSERT_TRUE(platform::makeFolders(fs::path(path).parent_path().string()));
        writeFileText(path, bytes);
    }

    // Builds a phone book record whose values follow from n, so that mixed-up records or fields
    // show. entry(1) has the name "Name1", the number "555-0101", action 1001, key 'B', ring 'b'
    // and ID 301.
    static OldPhoneBookRecord entry(int n) {
        OldPhoneBookRecord r;
        std::memset(&r, 0, sizeof r);
        std::string s = std::to_string(n);
        put(r.CName, "Name" + s);
        put(r.Number, "555-010" + s);
        r.Action = 1000 + n;
        r.Key = char('A' + n);
        put(r.RealName, "Real" + s);
        r.Called = 20 + n;
        // Nonzero filler in the unused bytes makes a read at a wrong offset show up in the
        // converted entry.
        std::memset(r.Unused1, 0xAA, sizeof r.Unused1);
        r.Ring = char('a' + n);
        std::memset(r.Unused2, 0xBB, sizeof r.Unused2);
        r.ID = 300 + n;
        put(r.GUID, "GUID" + s);
        return r;
    }

    // Builds an old call record from n and a message path. Time is 1000000 + n, which also tells
    // records apart when n is large and the texts are cut to their fields.
    static OldRxCallRecord oldCall(int n, const std::string& message) {
        OldRxCallRecord r;
        std::memset(&r, 0, sizeof r);
        std::string s = std::to_string(n);
        put(r.When, "Mon Jan 0" + s + " 10:0" + s + " AM");
        put(r.Number, "555-02" + s);
        put(r.Name, "Caller " + s);
        r.Heard = 0x01010100 + n;
        r.ResultFlags = 0x0400u + std::uint32_t(n);
        r.Time = 1000000 + n;
        put(r.MessageFile, message);
        // Past the 514 bytes that are carried over.
        r.MessageFile[514] = char(0xE3);
        r.MessageFile[515] = char(0xE3);
        r.Kind = 2;
        put(r.FaxErrorText, "Fax error " + s);
        r.FaxFailed = 0x5A;
        std::memset(r.Unused1, 0xE1, sizeof r.Unused1);
        r.FaxPages = 40 + n;
        std::memset(r.Unused2, 0xE2, sizeof r.Unused2);
        put(r.RawName, "Raw " + s);
        return r;
    }

    // The record that an old one is widened into, with the given message path.
    static RXCALL widened(const OldRxCallRecord& o, const std::string& message) {
        RXCALL r;
        // Zeroing makes the fields that an old record does not have count as zero in the byte
        // comparison, so the converter has to clear them as well.
        std::memset(&r, 0, sizeof r);
        // The old text may fill its field without a NUL, so its length is bounded before SetField
        // copies it.
        RXCALL::SetField(r.When, bounded(o.When));
        RXCALL::SetField(r.Number, bounded(o.Number));
        RXCALL::SetField(r.Name, bounded(o.Name));
        r.Heard = o.Heard;
        r.ResultFlags = o.ResultFlags;
        r.Time = o.Time;
        RXCALL::SetField(r.MessageFile, message);
        r.Kind = o.Kind;
        RXCALL::SetField(r.FaxErrorText, bounded(o.FaxErrorText));
        r.FaxFailed = o.FaxFailed;
        r.FaxPages = o.FaxPages;
        RXCALL::SetField(r.RawName, bounded(o.RawName));
        return r;
    }

    // The division drops an incomplete record at the end of the file, so tests that depend on the
    // exact length check the file size as well.
    static std::vector<RXCALL> readHistory(const std::string& path) {
        std::string bytes = readFileText(path);
        std::vector<RXCALL> records(bytes.size() / sizeof(RXCALL));
        std::memcpy(records.data(), bytes.data(), records.size() * sizeof(RXCALL));
        return records;
    }

    // Every regular file below the data folder.
    std::vector<std::string> dataFiles() const {
        std::vector<std::string> files;
        // Folders reached through links are not entered, but a link to a regular file is listed,
        // because is_regular_file() follows it.
        for (const auto& e : fs::recursive_directory_iterator(data_))
            if (e.is_regular_file()) files.push_back(e.path().string());
        return files;
    }

    std::string data_;
    std::string old_;
    std::string tmp_;
    ScopedFoundationHooks hooks_;
    // Refers into hooks_, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    std::vector<RecordedBox>& boxes_ = hooks_.boxes;
};

} // namespace

// ---- the record ---------------------------------------------------------------------------------

TEST_F(ConvertOld, RecordTextFieldsAreBoundedAndCutAtCharacters) {
    RXCALL r;
    // Starting with nonzero bytes everywhere makes a missing NUL visible, and also a write that
    // runs into the next field.
    std::memset(&r, 0x7F, sizeof r);
    // A full field without a NUL reads within its own bytes.
    EXPECT_EQ(RXCALL::FieldText(r.Number), std::string(32, '\x7F'));
    // The field holds 31 bytes and a NUL. Cutting at 31 would keep half of the two-byte "é", so
    // the whole character has to go and 30 digits remain.
    std::string number = std::string(30, '1') + "é"; // 32 bytes: no room for the NUL
    EXPECT_FALSE(RXCALL::FieldFits(r.Number, number));
    EXPECT_FALSE(RXCALL::SetField(r.Number, number));
    EXPECT_EQ(RXCALL::FieldText(r.Number), std::string(30, '1'));
    // The last byte must be zero as well, although the shortened text ends at byte 30.
    EXPECT_EQ(r.Number[31], 0);
    EXPECT_EQ(static_cast<unsigned char>(r.Name[0]), 0x7F); // the next field is untouched
    EXPECT_TRUE(RXCALL::FieldFits(r.Number, std::string(31, '1')));
    EXPECT_TRUE(RXCALL::SetField(r.Digits, "123"));
    EXPECT_EQ(RXCALL::FieldText(r.Digits), "123");
}

// ---- phone book ---------------------------------------------------------------------------------

TEST_F(ConvertOld, PhoneBookEntriesInOrder) {
    std::string oldPath = old_ + "phone.dat";
    file(oldPath, bytesOf(entry(0)) + bytesOf(entry(1)));
    // Two records of 668 bytes. A change in the record's layout fails here, before the converter
    // is run.
    ASSERT_EQ(fs::file_size(oldPath), 1336u);
    CConvertXML convert;
    ASSERT_TRUE(convert.ConvertOldPhoneBook(oldPath, data_ + "Contacts.xml"));

    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(data_ + "Contacts.xml"));
    // The entries do not hang directly below the root: one group named "My Numbers" holds them in
    // file order.
    ASSERT_EQ(xml.Root()->ChildCount(), 1);
    CTreeNode* numbers = xml.Root()->GetChild(0);
    EXPECT_EQ(itemNames(numbers), std::vector<std::string>{"Name"});
    EXPECT_EQ(numbers->GetName(), "My Numbers");
    ASSERT_EQ(numbers->ChildCount(), 2);
    const std::vector<std::string> order = {"CName",   "RealName", "GUID",    "Number",
                                            "Company", "Greeting", "SndFile", "Key",
                                            "Action",  "ID",       "Ring",    "Called"};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        CTreeNode* e = numbers->GetChild(n);
        std::string s = std::to_string(n);
        EXPECT_EQ(itemNames(e), order);
        EXPECT_EQ(e->GetString("CName"), "Name" + s);
        EXPECT_EQ(e->GetString("RealName"), "Real" + s);
        EXPECT_EQ(e->GetString("GUID"), "GUID" + s);
        EXPECT_EQ(e->GetString("Number"), "555-010" + s);
        // entry() fills none of these three, yet the item list above requires them to be present,
        // with an empty value.
        EXPECT_EQ(e->GetString("Company"), "");
        EXPECT_EQ(e->GetString("Greeting"), "");
        EXPECT_EQ(e->GetString("SndFile"), "");
        EXPECT_EQ(e->GetString("Key"), std::string(1, char('A' + n)));
        EXPECT_EQ(e->GetInt("Action"), 1000 + n);
        EXPECT_EQ(e->GetInt("ID"), 300 + n);
        EXPECT_EQ(e->GetString("Ring"), std::string(1, char('a' + n)));
        EXPECT_EQ(e->GetInt("Called"), 20 + n);
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConvertOld, PhoneBookOfWrongSizeIsRefused) {
    std::string oldPath = old_ + "phone.dat";
    // 1000 bytes are one record of 668 and a rest of 332, so the size alone shows that the file is
    // no phone book.
    file(oldPath, std::string(1000, 'x'));
    CConvertXML convert;
    EXPECT_FALSE(convert.ConvertOldPhoneBook(oldPath, data_ + "Contacts.xml"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, oldPath + " is not an old Dovrin Pro or Dovrin phone book file.");
    EXPECT_TRUE(boxes_[0].flags & kBoxSystemModal);
    EXPECT_FALSE(fs::exists(data_ + "Contacts.xml"));

    // A missing file must fail too and leave no output; the number of boxes is not checked again
    // here.
    EXPECT_FALSE(convert.ConvertOldPhoneBook(old_ + "missing.dat", data_ + "Contacts.xml"));
    EXPECT_FALSE(fs::exists(data_ + "Contacts.xml"));
}

TEST_F(ConvertOld, PhoneBookFieldsAreReadWithinTheirBytes) {
    OldPhoneBookRecord r = entry(0);
    put(r.CName, std::string(32, 'X')); // full, no NUL: the number follows at once
    // entry() put the five bytes "Real0" here and the new text has four. Without the clearing the
    // old "0" would stay behind it.
    std::memset(r.RealName, 0, sizeof r.RealName);
    // The single byte E9 is "é" in the old one-byte encoding. It is not valid UTF-8 on its own, so
    // the expected "René" shows that the text was converted.
    put(r.RealName, "Ren\xe9");
    // With the top bit set the value is negative as a signed number: 0x80000001 is written as
    // -2147483647.
    r.Action = static_cast<std::int32_t>(0x80000001u);
    r.Called = -1;
    r.Key = 0;
    r.Ring = char(0xE9);
    put(r.GUID, std::string(24, 'G'));
    std::string oldPath = old_ + "phone.dat";
    file(oldPath, bytesOf(r));
    CConvertXML convert;
    ASSERT_TRUE(convert.ConvertOldPhoneBook(oldPath, data_ + "Contacts.xml"));

    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(data_ + "Contacts.xml"));
    CTreeNode* e = xml.Root()->GetChild(0)->GetChild(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetString("CName"), std::string(32, 'X'));
    EXPECT_EQ(e->GetString("RealName"), "René");
    EXPECT_EQ(e->GetString("GUID"), std::string(24, 'G'));
    EXPECT_EQ(e->GetString("Action"), "-2147483647");
    // The phone book's whole-number read gives the same 32 bits back.
    EXPECT_EQ(static_cast<std::uint32_t>(e->GetInt("Action")), 0x80000001u);
    EXPECT_EQ(e->GetString("Called"), "-1");
    // A zero key means no key: the item is empty and does not hold a NUL character.
    EXPECT_EQ(e->GetString("Key"), "");
    EXPECT_EQ(e->GetString("Ring"), "é");
}

// Checks both kinds of path in an entry. A greeting gets a new path and its file is copied when it
// can be found; for a sound just the new path is checked.
TEST_F(ConvertOld, GreetingAndSoundPaths) {
    file(old_ + "Greetings/bare.wav", "bare");
    file(old_ + "Sounds/drive.wav", "drive");
    file(old_ + "upper.wav", "upper");
    // Lies in the data folder and not in the old installation, so this greeting can be found only
    // there.
    file(data_ + "Custom/rel.wav", "rel");
    // The same name exists in both places with different bytes; the current file has to survive
    // the conversion.
    file(data_ + "Greetings/kept.wav", "current");
    file(old_ + "Greetings/kept.wav", "old");

    struct Case {
        std::string greeting;
        std::string wantGreeting; // "=" for unchanged
        std::string copied;       // the greeting's bytes after the conversion, "" when none
        // A bare name, or a path with a "Dovrin" folder in it, moves to "Personal Sounds" under
        // its last part. The table expects "C:\dovrin\s.wav" to stay, so case counts here, unlike
        // for greetings. Blanks, or a path ending in "..", give an empty value.
        std::string sound;
        std::string wantSound;
    };
    // For greetings, a bare name is found in the old "Greetings" folder, and a path below the old
    // program folder is mapped to the old installation whatever its case or slashes. A path inside
    // the data folder stays as it is. One that cannot be found still gets its new path, but no
    // file.
    const std::vector<Case> cases = {
        {"bare.wav", data_ + "Greetings/bare.wav", "bare", "snd.wav",
         data_ + "Personal Sounds/snd.wav"},
        {"C:\\Program Files\\Dovrin\\Sounds\\drive.wav", data_ + "Greetings/drive.wav", "drive",
         "C:\\Program Files\\Dovrin\\Sounds\\s.wav", data_ + "Personal Sounds/s.wav"},
        {"c:/PROGRAM FILES/dovrin/upper.wav", data_ + "Greetings/upper.wav", "upper",
         "D:\\Music\\s.wav", "="},
        {"Custom\\rel.wav", data_ + "Greetings/rel.wav", "rel", "C:\\dovrin\\s.wav", "="},
        {data_ + "prog.wav", "=", "", "/usr/Dovrin/x.wav", data_ + "Personal Sounds/x.wav"},
        {"D:\\Elsewhere\\other.wav", data_ + "Greetings/other.wav", "", "  ", ""},
        {"kept.wav", data_ + "Greetings/kept.wav", "current", "\\Dovrin\\..", ""},
        {"   ", "", "", "", ""},
    };
    std::string bytes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        OldPhoneBookRecord r = entry(int(i));
        put(r.Greeting, cases[i].greeting);
        put(r.SndFile, cases[i].sound);
        bytes += bytesOf(r);
    }
    file(old_ + "phone.dat", bytes);
    CConvertXML convert;
    ASSERT_TRUE(convert.ConvertOldPhoneBook(old_ + "phone.dat", data_ + "Contacts.xml"));

    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(data_ + "Contacts.xml"));
    CTreeNode* numbers = xml.Root()->GetChild(0);
    ASSERT_EQ(numbers->ChildCount(), int(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.greeting + " / " + c.sound);
        CTreeNode* e = numbers->GetChild(int(i));
        std::string greeting = e->GetString("Greeting");
        EXPECT_EQ(greeting, c.wantGreeting == "=" ? c.greeting : c.wantGreeting);
        EXPECT_EQ(e->GetString("SndFile"), c.wantSound == "=" ? c.sound : c.wantSound);
        // Three outcomes: a copied file must have the expected bytes, a new path without a copy
        // must lead to no file, and an unchanged or empty greeting needs no further check.
        if (!c.copied.empty()) {
            EXPECT_EQ(readFileText(greeting), c.copied);
        } else if (!greeting.empty() && c.wantGreeting != "=") {
            EXPECT_FALSE(fs::exists(greeting));
        }
    }
    // A greeting on another drive of the old system has no place here: nothing to copy.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConvertOld, PathTraversalRefused) {
    // Secrets just outside the data folder and the old installation.
    file(home() + "/d1/x.wav", "secret1");
    // The files lie exactly where the paths lead when resolved from data_, which is
    // home/d1/d2/data: "..\..\x.wav" reaches home/d1/x.wav and "a/../../x" reaches home/d1/d2/x.
    file(home() + "/d1/d2/x", "secret2");
    // The folder "a" has to exist, or the system could not resolve "a/../../x" and the case would
    // pass for the wrong reason.
    ASSERT_TRUE(platform::makeFolders(data_ + "a"));
    file(home() + "/ssh/id.wav", "secret3");
    // This link and the two below have harmless names inside the old installation but lead out of
    // it, so checking the text of a path is not enough to refuse them.
    ASSERT_EQ(::symlink((home() + "/ssh/id.wav").c_str(), (old_ + "link.wav").c_str()), 0);
    ASSERT_TRUE(platform::makeFolders(old_ + "Greetings"));
    ASSERT_EQ(::symlink((home() + "/ssh/id.wav").c_str(), (old_ + "Greetings/glink.wav").c_str()),
              0);
    ASSERT_TRUE(platform::makeFolders(old_ + "Messages"));
    ASSERT_EQ(::symlink((home() + "/ssh/id.wav").c_str(), (old_ + "Messages/msg1.wav").c_str()), 0);

    struct Case {
        std::string greeting;
        std::string want;
    };
    // The new path is built from the last part of the old one alone, so "/home/u/.ssh/id_rsa"
    // becomes "Greetings/id_rsa" in the data folder. A path that ends in ".." or a slash has no
    // file name and gives an empty greeting.
    const std::vector<Case> cases = {
        {"..\\..\\x.wav", data_ + "Greetings/x.wav"},
        {"a/../../x", data_ + "Greetings/x"},
        {"/home/u/.ssh/id_rsa", data_ + "Greetings/id_rsa"},
        {home() + "/ssh/id.wav", data_ + "Greetings/id.wav"},
        {"C:\\Program Files\\Dovrin\\..\\d1\\x.wav", data_ + "Greetings/x.wav"},
        {"C:\\Program Files\\Dovrin\\link.wav", data_ + "Greetings/link.wav"},
        {"glink.wav", data_ + "Greetings/glink.wav"},
        {"C:\\x\\..", ""},
        {"Greetings\\", ""},
    };
    std::string bytes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        OldPhoneBookRecord r = entry(int(i));
        put(r.Greeting, cases[i].greeting);
        bytes += bytesOf(r);
    }
    file(old_ + "phone.dat", bytes);
    CConvertXML convert;
    ASSERT_TRUE(convert.ConvertOldPhoneBook(old_ + "phone.dat", data_ + "Contacts.xml"));
    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(data_ + "Contacts.xml"));
    CTreeNode* numbers = xml.Root()->GetChild(0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].greeting);
        EXPECT_EQ(numbers->GetChild(int(i))->GetString("Greeting"), cases[i].want);
    }

    // Message names: only the name counts, and a name or source that leads out is refused.
    std::vector<std::string> messages = {"C:\\Old\\Messages\\msg1.wav", "C:\\Old\\Messages\\..",
                                         "..\\..\\x.wav", "a/../../x"};
    std::string history;
    for (std::size_t i = 0; i < messages.size(); ++i)
        history += bytesOf(oldCall(int(i), messages[i]));
    file(old_ + "old.log", history);
    // A refused message does not fail the import: the four calls arrive, each with an empty
    // message path.
    ASSERT_TRUE(convert.ImportOldMessages(old_ + "old.log", data_ + "RX Call History.log"));
    std::vector<RXCALL> records = readHistory(data_ + "RX Call History.log");
    ASSERT_EQ(records.size(), messages.size());
    for (const RXCALL& r : records)
        EXPECT_EQ(RXCALL::FieldText(r.MessageFile), "");

    // No secret reached the data folder.
    for (const std::string& f : dataFiles()) {
        std::string text = readFileText(f);
        EXPECT_EQ(text.find("secret"), std::string::npos) << f;
    }
    EXPECT_FALSE(fs::exists(data_ + "Greetings/x.wav"));
    EXPECT_FALSE(fs::exists(data_ + "Messages/msg1.wav"));
}

// ---- call history -------------------------------------------------------------------------------

TEST_F(ConvertOld, HistoryOfOldRecordsIsWidened) {
    // The current history keeps what it holds; the new records come after it.
    RXCALL current;
    // Zeroed because this record is later compared byte for byte with the first one in the file.
    std::memset(&current, 0, sizeof current);
    RXCALL::SetField(current.Name, "Kept");
    current.Time = 42;
    std::string historyPath = data_ + "RX Call History.log";
    file(historyPath, bytesOf(current));

    file(old_ + "Messages/msg10.wav", "wave 10");
    file(old_ + "Messages/msg11.wav", "wave 11");
    std::vector<OldRxCallRecord> old = {
        oldCall(0, "C:\\Program Files\\Dovrin\\Messages\\msg10.wav"),
        oldCall(1, "Messages/msg11.wav"),
        oldCall(2, "C:\\Program Files\\Dovrin\\Messages\\missing.wav"),
    };
    put(old[1].Name, std::string(24, 'N')); // a full name: the heard flag follows at once
    std::string bytes;
    for (const auto& r : old)
        bytes += bytesOf(r);
    file(old_ + "history.log", bytes);
    // An old record has 832 bytes and a current one 1460, so the history must grow from 1460 to 4
    // x 1460 = 5840 bytes.
    ASSERT_EQ(bytes.size(), 832u * 3);

    CConvertXML convert;
    ASSERT_TRUE(convert.ImportOldMessages(old_ + "history.log", historyPath));
    std::vector<RXCALL> records = readHistory(historyPath);
    ASSERT_EQ(fs::file_size(historyPath), 1460u * 4);
    EXPECT_EQ(bytesOf(records[0]), bytesOf(current));
    // The expected message paths in record order; the last is empty because missing.wav was not
    // created.
    const std::string paths[] = {data_ + "Messages/msg10.wav", data_ + "Messages/msg11.wav", ""};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The index is shifted by one because the record that was there before stays first.
        EXPECT_EQ(bytesOf(records[i + 1]), bytesOf(widened(old[i], paths[i])));
    }
    EXPECT_EQ(RXCALL::FieldText(records[2].Name), std::string(24, 'N'));
    EXPECT_EQ(readFileText(data_ + "Messages/msg10.wav"), "wave 10");
    EXPECT_EQ(readFileText(data_ + "Messages/msg11.wav"), "wave 11");
    // The missing wave was reported by the file layer.
    EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(ConvertOld, HistoryImportStopsAt2000) {
    std::string bytes;
    // The empty message path keeps wave files out of this test.
    for (int i = 0; i < 2500; ++i)
        bytes += bytesOf(oldCall(i, ""));
    file(old_ + "history.log", bytes);
    CConvertXML convert;
    ASSERT_TRUE(convert.ImportOldMessages(old_ + "history.log", data_ + "RX Call History.log"));
    std::vector<RXCALL> records = readHistory(data_ + "RX Call History.log");
    ASSERT_EQ(fs::file_size(data_ + "RX Call History.log"), 2000u * 1460);
    // The first 2000 of the 2500 calls are taken, so the last one has index 1999 and time 1001999.
    // The rest is left out and the import still succeeds.
    EXPECT_EQ(records.back().Time, 1000000 + 1999);
}

TEST_F(ConvertOld, ImportKeepsCurrentMessages) {
    file(data_ + "Messages/msg5.wav", "current recording");
    file(old_ + "Messages/msg5.wav", "old recording");
    file(old_ + "history.log",
         bytesOf(oldCall(5, "C:\\Program Files\\Dovrin\\Messages\\msg5.wav")));
    std::string historyPath = data_ + "RX Call History.log";

    CConvertXML convert;
    ASSERT_TRUE(convert.ImportOldMessages(old_ + "history.log", historyPath));
    // The second run imports the same call again. It adds a second record instead of recognising
    // the first, and it finds both msg5.wav and msg51.wav taken.
    ASSERT_TRUE(convert.ImportOldMessages(old_ + "history.log", historyPath));
    std::vector<RXCALL> records = readHistory(historyPath);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(readFileText(data_ + "Messages/msg5.wav"), "current recording");
    // A taken name gets a number before its extension: msg5.wav becomes msg51.wav, and on the next
    // import msg52.wav.
    EXPECT_EQ(RXCALL::FieldText(records[0].MessageFile), data_ + "Messages/msg51.wav");
    EXPECT_EQ(RXCALL::FieldText(records[1].MessageFile), data_ + "Messages/msg52.wav");
    EXPECT_EQ(readFileText(data_ + "Messages/msg51.wav"), "old recording");
    EXPECT_EQ(readFileText(data_ + "Messages/msg52.wav"), "old recording");
    // Nothing of the copy is left behind.
    for (const auto& e : fs::directory_iterator(data_ + "Messages"))
        EXPECT_EQ(e.path().filename().string().rfind(".import", 0), std::string::npos);
}

TEST_F(ConvertOld, MessagePathTooLongForTheRecordIsAFailedCopy) {
    // A data folder whose "Messages/msg1.wav" needs more than the record's 515 characters.
    std::string deep = data_ + std::string(250, 'a') + "/" + std::string(250, 'b') + "/";
    ASSERT_TRUE(platform::makeFolders(deep));
    // Set before the converter is created, so that the deep folder is the data folder during this
    // import.
    setEnv("DOVRIN_HOME", deep);
    ASSERT_GT((deep + "Messages/msg1.wav").size(), 515u);
    file(old_ + "Messages/msg1.wav", "wave");
    file(old_ + "history.log", bytesOf(oldCall(1, "msg1.wav")));
    CConvertXML convert;
    ASSERT_TRUE(convert.ImportOldMessages(old_ + "history.log", deep + "RX Call History.log"));
    std::vector<RXCALL> records = readHistory(deep + "RX Call History.log");
    ASSERT_EQ(records.size(), 1u);
    // The path is left empty and not cut short, since a shortened path would name some other file;
    // the call itself is kept.
    EXPECT_EQ(RXCALL::FieldText(records[0].MessageFile), "");
    EXPECT_FALSE(fs::exists(deep + "Messages/msg1.wav"));
}

TEST_F(ConvertOld, CurrentRecordsKeepTheirBytes) {
    RXCALL r;
    std::memset(&r, 0, sizeof r);
    // One byte that is not UTF-8, to show that the text of current records is converted too.
    RXCALL::SetField(r.Name, "Jos\xe9");
    put(r.Number, std::string(32, '7')); // full, no NUL
    RXCALL::SetField(r.Note, "a note");
    RXCALL::SetField(r.MailBoxGUID, "1A2B");
    // Marks in the reserved bytes and a message number show whether the parts that the import has
    // no reason to touch come through.
    r.Reserved1[0] = 0x11;
    r.Reserved3[2] = 0x33;
    r.MessageId = 77;
    RXCALL::SetField(r.MessageFile, "C:\\Program Files\\Dovrin\\Messages\\msg77.wav");
    file(old_ + "Messages/msg77.wav", "77");
    file(old_ + "history.log", bytesOf(r));

    CConvertXML convert;
    ASSERT_TRUE(convert.ImportOldMessages(old_ + "history.log", data_ + "RX Call History.log"));
    std::vector<RXCALL> records = readHistory(data_ + "RX Call History.log");
    ASSERT_EQ(records.size(), 1u);
    // Starts from a copy of the source, so apart from the three fields set below, each byte must
    // come back the same.
    RXCALL want = r;
    RXCALL::SetField(want.Name, "José");
    // A full field of 32 loses its last digit, because the imported record needs the NUL.
    RXCALL::SetField(want.Number, std::string(31, '7'));
    RXCALL::SetField(want.MessageFile, data_ + "Messages/msg77.wav");
    EXPECT_EQ(bytesOf(records[0]), bytesOf(want));
}

TEST_F(ConvertOld, HistoryThatCannotBeAppendedToStaysAsItIs) {
    file(old_ + "history.log", bytesOf(oldCall(1, "")));
    CConvertXML convert;
    struct Case {
        const char* what;
        std::string current;
    };
    // One byte more and one byte less than a whole record of 1460. Appending to such a file would
    // put the new records at offsets where no reader expects them.
    const Case cases[] = {
        {"not whole records", std::string(1461, 'h')},
        {"one byte short", std::string(1459, 'h')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file(data_ + "RX Call History.log", c.current);
        EXPECT_FALSE(
            convert.ImportOldMessages(old_ + "history.log", data_ + "RX Call History.log"));
        EXPECT_EQ(readFileText(data_ + "RX Call History.log"), c.current);
    }
    // A folder in its place, an old file that is no history, the history itself.
    ASSERT_TRUE(platform::makeFolders(data_ + "folder.log"));
    EXPECT_FALSE(convert.ImportOldMessages(old_ + "history.log", data_ + "folder.log"));
    // 1000 is a multiple of neither 832 nor 1460, so the file can hold neither kind of record.
    file(old_ + "odd.log", std::string(1000, 'o'));
    // An empty history is a valid target of zero records, so the two failures that follow come
    // from the source file.
    file(data_ + "ok.log", "");
    EXPECT_FALSE(convert.ImportOldMessages(old_ + "odd.log", data_ + "ok.log"));
    EXPECT_FALSE(convert.ImportOldMessages(old_ + "missing.log", data_ + "ok.log"));
    EXPECT_EQ(fs::file_size(data_ + "ok.log"), 0u);
    // One whole record, so the size gives no reason to refuse it: the import has to notice that
    // source and target are the same file.
    file(data_ + "self.log", bytesOf(RXCALL{}));
    EXPECT_FALSE(convert.ImportOldMessages(data_ + "self.log", data_ + "self.log"));
    EXPECT_EQ(fs::file_size(data_ + "self.log"), 1460u);
}

// ---- bracket-tag files --------------------------------------------------------------------------

TEST_F(ConvertOld, MailBoxesBecomeNodesWithAllFields) {
    CConvertXML convert;
    // With 0 as the last argument the old root is dropped and its three children become the top
    // nodes; the root's own items are not carried over.
    ASSERT_TRUE(
        convert.ConvertOldMailBoxes(fixturePath("mailboxes.old"), data_ + "MailBoxes.xml", 0));
    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(data_ + "MailBoxes.xml"));
    CTreeNode* root = xml.Root();
    EXPECT_EQ(root->ItemCount(), 0);
    ASSERT_EQ(root->ChildCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(itemNames(root->GetChild(i)), kMailBoxFields);

    CTreeNode* main = root->GetChild(0);
    EXPECT_EQ(main->GetName(), "Main");
    EXPECT_EQ(main->GetString("Greeting"), "Greetings\\Main.wav");
    EXPECT_EQ(main->GetString("MaxRecord"), "60");
    EXPECT_EQ(main->GetString("NotifySubject"), "Nachricht für René");
    // A field without a value is still written as an empty item, which the name lists above
    // require.
    EXPECT_EQ(main->GetString("RecordWait"), "");
    // A plain password is stored scrambled; the item tag of the old file is not carried.
    EXPECT_EQ(main->GetString("Password"), CTString::Scramble("1234"));
    EXPECT_EQ(CTString::Unscramble(main->GetString("Password")), "1234");
    ASSERT_EQ(main->ChildCount(), 1);
    EXPECT_EQ(main->GetChild(0)->GetName(), "Sub");
    EXPECT_EQ(itemNames(main->GetChild(0)), kMailBoxFields);
    // An empty password stays empty and is not scrambled.
    EXPECT_EQ(main->GetChild(0)->GetString("Password"), "");
    // One that is scrambled already stays as it is.
    EXPECT_EQ(root->GetChild(1)->GetString("Password"), "016f56");
    EXPECT_EQ(root->GetChild(2)->GetString("GUID"), "C1");

    // With the root-copy flag the old root is the one node.
    ASSERT_TRUE(convert.ConvertOldMailBoxes(fixturePath("mailboxes.old"), data_ + "Root.xml", 1));
    CXMLWrap copy;
    ASSERT_TRUE(copy.ReadXML(data_ + "Root.xml"));
    ASSERT_EQ(copy.Root()->ChildCount(), 1);
    EXPECT_EQ(copy.Root()->GetChild(0)->GetString("Greeting"), "root greeting");
    EXPECT_EQ(copy.Root()->GetChild(0)->ChildCount(), 3);
}

TEST_F(ConvertOld, SchedulesCarryTheirFields) {
    CConvertXML convert;
    ASSERT_TRUE(
        convert.ConvertOldSchedules(fixturePath("schedules.old"), data_ + "schedcalls.xml", 0));
    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(data_ + "schedcalls.xml"));
    ASSERT_EQ(xml.Root()->ChildCount(), 1);
    CTreeNode* s = xml.Root()->GetChild(0);
    // The expected items in their stored order; the loop compares them by index, so a moved item
    // fails as well.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Name", "Wake up"},      {"SType", "2"},
        {"GUID", "S1"},           {"DateTime", "2004-05-06 07:00"},
        {"File", "wake.wav"},     {"ToNumber", "555-0101"},
        {"ToName", "Me"},         {"Days", "62"},
        {"History", "3"},         {"Flags", "1"},
        {"CallBackMinutes", "5"}, {"MaxTry", "3"},
        {"Enabled", "1"},
    };
    // An ASSERT, because the loop below indexes want by the item number and more items would run
    // past its end.
    ASSERT_EQ(s->ItemCount(), int(want.size()));
    for (int i = 0; i < s->ItemCount(); ++i) {
        EXPECT_EQ(s->GetItem(i)->Name, want[i].first);
        EXPECT_EQ(s->GetItem(i)->Value, want[i].second);
    }
}

TEST_F(ConvertOld, BracketFilesThatCannotBeReadWriteNothing) {
    CConvertXML convert;
    // A file that is not there makes the call return false, while the damaged one further down
    // throws.
    EXPECT_FALSE(convert.ConvertOldSchedules(old_ + "missing.old", data_ + "schedcalls.xml", 0));
    EXPECT_FALSE(fs::exists(data_ + "schedcalls.xml"));
    // The text breaks off inside an attribute value, so the reader meets the end of the file with
    // a quote and two nodes still open.
    file(old_ + "damaged.old", "<?DVP version=\"1.0\"><N Name=\"Root\"><N Name=\"A");
    EXPECT_THROW(convert.ConvertOldMailBoxes(old_ + "damaged.old", data_ + "MailBoxes.xml", 0),
                 COldXmlError);
    EXPECT_FALSE(fs::exists(data_ + "MailBoxes.xml"));
    // One box for both failures together.
    EXPECT_EQ(boxes_.size(), 1u);
}

// ---- fax phone book -----------------------------------------------------------------------------

TEST_F(ConvertOld, FaxNumbersAreMergedIntoThePhoneBook) {
    {
        // A phone book with one group has to exist first, because the fax numbers are added to it
        // and do not replace it.
        CXMLWrap book;
        CTreeNode* mine = book.Root()->AddChild();
        mine->AddItem("Name", "My Numbers");
        mine->AddChild()->AddItem("CName", "Someone");
        ASSERT_TRUE(book.SaveXML(data_ + "Contacts.xml"));
    }
    std::string cwd = home() + "/cwd";
    ASSERT_TRUE(platform::makeFolders(cwd));
    std::string saved = fs::current_path().string();
    // The conversion runs in an empty working folder, so that a file written to a relative path
    // can be noticed afterwards. The fixture path is used from there as well, so it must be
    // absolute.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    CConvertXML convert;
    bool merged =
        convert.ConvertOldFaxNumbers(fixturePath("faxnumbers.old"), data_ + "Contacts.xml");
    // Without a phone book to merge into, the call has to fail.
    bool noPhoneBook =
        convert.ConvertOldFaxNumbers(fixturePath("faxnumbers.old"), data_ + "None.xml");
    // Goes back before the results are checked: a failing ASSERT in between would end the test and
    // leave the later ones in the wrong folder. The two results are therefore kept in variables
    // until here.
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    EXPECT_TRUE(merged);
    EXPECT_FALSE(noPhoneBook);
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_TRUE(fs::is_empty(tmp_));

    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(data_ + "Contacts.xml"));
    // The fax numbers become a second group behind the existing "My Numbers".
    ASSERT_EQ(xml.Root()->ChildCount(), 2);
    EXPECT_EQ(xml.Root()->GetChild(0)->GetName(), "My Numbers");
    CTreeNode* fax = xml.Root()->GetChild(1);
    EXPECT_EQ(fax->Tag, "CHILD");
    EXPECT_EQ(fax->GetName(), "Fax Numbers");
    ASSERT_EQ(fax->ChildCount(), 2);
    CTreeNode* bob = fax->GetChild(0);
    // A fax entry gets three items and not the twelve of a converted phone book entry.
    EXPECT_EQ(itemNames(bob), (std::vector<std::string>{"CName", "Number", "Company"}));
    EXPECT_EQ(bob->GetString("CName"), "Bob Smith");
    EXPECT_EQ(bob->GetString("Number"), "555-0199");
    EXPECT_EQ(bob->GetString("Company"), "Acme");
    CTreeNode* suppliers = fax->GetChild(1);
    // A folder of the old fax book becomes a subgroup, with its own entries below it.
    EXPECT_EQ(suppliers->GetName(), "Suppliers");
    ASSERT_EQ(suppliers->ChildCount(), 1);
    EXPECT_EQ(suppliers->GetChild(0)->GetString("CName"), "Café Noir");
    // The entity is expected as it stands in the text, not turned into a plain ampersand.
    EXPECT_EQ(suppliers->GetChild(0)->GetString("Company"), "Noir &amp; Co");

    EXPECT_FALSE(convert.ConvertOldFaxNumbers(old_ + "missing.old", data_ + "Contacts.xml"));
}
