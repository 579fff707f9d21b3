/*
 * Tests the fixed-size call record RXCALL and the list that keeps such records. Text enters the
 * char fields through SetField and is read back through FieldText. A filled record then goes
 * through a file as raw bytes, where fixed offsets are checked, so moving or resizing a field
 * before one of them fails the test. The list tests hold on to node pointers across inserts and
 * removals, because other code may keep the address of a record while its neighbours change.
 */
#include "mailbox/callrecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// N comes from the array itself, so the check reaches the last byte of the field. The length is
// compared first, then the bytes from the terminator on must all be NUL, which shows that old
// contents were cleared.
template <std::size_t N> bool terminatedAndZeroed(const char (&field)[N], std::size_t length) {
    if (std::strlen(field) != length) return false;
    for (std::size_t i = length; i < N; ++i)
        if (field[i] != '\0') return false;
    return true;
}

} // namespace

TEST(CallRecord, SettersCutAtTheFieldAndTerminate) {
    RXCALL r{};
    std::memset(&r, 'x', sizeof r); // the rest of a field must not keep old bytes

    struct Case {
        std::string text;
        bool whole;
        std::size_t stored;
    } cases[] = {
        {"", true, 0},
        {std::string(31, 'a'), true, 31},
        {std::string(32, 'a'), false, 31},
        {std::string(200, 'a'), false, 31},
        // A two-byte character across the last place is left out whole.
        {std::string(30, 'a') + "\xc3\xa9", false, 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RXCALL::SetField(r.Number, c.text), c.whole) << c.text;
        EXPECT_TRUE(terminatedAndZeroed(r.Number, c.stored)) << c.text;
        EXPECT_EQ(RXCALL::FieldText(r.Number), c.text.substr(0, c.stored));
    }
    // The next field stays as it was.
    EXPECT_EQ(r.Name[0], 'x');

    // The message path has 516 bytes: 515 characters fit.
    EXPECT_TRUE(RXCALL::SetField(r.MessageFile, std::string(515, 'm')));
    // A refused text is still stored, cut to 515 characters, and the next check measures that
    // result.
    EXPECT_FALSE(RXCALL::SetField(r.MessageFile, std::string(516, 'm')));
    EXPECT_TRUE(terminatedAndZeroed(r.MessageFile, 515));
    // Kind starts right behind the path (144 + 516 = 660). Its four bytes still being 'x' (0x78)
    // shows that the longest path wrote nothing past its field.
    EXPECT_EQ(r.Kind, 0x78787878);

    // A text with a NUL inside stops there.
    EXPECT_FALSE(RXCALL::SetField(r.Digits, std::string("12\0"
                                                        "34",
                                                        5)));
    // The string has five bytes, but only the two before the NUL are kept. SetField reports false
    // for that loss just as it does for a cut text.
    EXPECT_EQ(RXCALL::FieldText(r.Digits), "12");
}

TEST(CallRecord, WrittenAndReadBackByteExact) {
    RXCALL r{};
    RXCALL::SetField(r.When, "Mon Jan 05 02:05 PM");
    RXCALL::SetField(r.Number, "713-555-1212");
    RXCALL::SetField(r.Name, "Ann");
    r.Heard = 1;
    r.ResultFlags = 0x0402;
    r.Time = 0x01020304;
    RXCALL::SetField(r.MessageFile, "/data/Messages/msg1.wav");
    r.Kind = kRxFax;
    RXCALL::SetField(r.FaxErrorText, "no carrier");
    r.FaxFailed = 1;
    r.MessageMissing = 1;
    r.Notified = 1;
    r.FaxPages = 3;
    r.Length = 42;
    r.MessageId = -7;
    r.PlaybackCount = 5;
    r.PlaybackNumber = 2;
    RXCALL::SetField(r.RawName, "ANN");
    RXCALL::SetField(r.Note, "note");
    RXCALL::SetField(r.MailErrorText, "timeout");
    RXCALL::SetField(r.MailBoxGUID, "1A2B");
    RXCALL::SetField(r.Digits, "1234");

    const std::string path = ::testing::TempDir() + "/rxcall.bin";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(&r, sizeof r, 1, out), 1u);
    std::fclose(out);

    // One byte more than a record: fread would return a larger count if the file were longer, so
    // the exact count also proves the file size.
    std::vector<unsigned char> bytes(sizeof(RXCALL) + 1);
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), in), sizeof(RXCALL));
    std::fclose(in);
    std::remove(path.c_str());

    // The stored layout, read from the bytes themselves.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[32])), "713-555-1212");
    // ResultFlags is 0x0402 and is stored low byte first: 02 at 132, 04 at 133.
    EXPECT_EQ(bytes[132], 0x02);
    EXPECT_EQ(bytes[133], 0x04);
    EXPECT_EQ(bytes[140], 0x04); // little-endian
    EXPECT_EQ(bytes[143], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[144])), "/data/Messages/msg1.wav");
    EXPECT_EQ(bytes[660], 2);
    EXPECT_EQ(bytes[792], 1);
    EXPECT_EQ(bytes[795], 1);
    EXPECT_EQ(bytes[808], 0xF9); // -7
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[1332])), "1A2B");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[1400])), "1234");

    RXCALL back{};
    std::memcpy(&back, bytes.data(), sizeof back);
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

TEST(CallRecord, InsertAfterAndRemoveKeepTheOtherRecordsInPlace) {
    CCallRecordList list;
    CallRecordNode* a = list.Append();
    CallRecordNode* b = list.Append();
    CallRecordNode* c = list.Append();
    EXPECT_EQ(a->Serial, 1);
    EXPECT_EQ(c->Serial, 3);
    a->Record.MessageId = 100;
    b->Record.MessageId = 101;
    c->Record.MessageId = 102;
    RXCALL* ra = &a->Record;
    RXCALL* rb = &b->Record;

    auto order = [&list] {
        std::vector<int> ids;
        for (const CallRecordNode& n : list)
            ids.push_back(n.Record.MessageId);
        return ids;
    };

    CallRecordNode* copy = list.InsertAfter(a);
    ASSERT_NE(copy, nullptr);
    // The search goes upwards from the source's id: 100, 101 and 102 are taken, so the copy gets
    // 103.
    copy->Record.MessageId = list.NextFreeId(100);
    EXPECT_EQ(copy->Record.MessageId, 103);
    EXPECT_EQ(copy->Serial, 4);
    EXPECT_EQ(order(), (std::vector<int>{100, 103, 101, 102}));
    // A null position means the front of the list.
    CallRecordNode* front = list.InsertAfter(nullptr);
    front->Record.MessageId = 99;
    EXPECT_EQ(list.First(), front);
    EXPECT_EQ(list.Last(), c);

    // Removing the middle, the first and the last leaves the others where they were.
    EXPECT_EQ(list.Remove(rb), c);
    // Remove returns the node that followed the removed one, or null when there was none.
    EXPECT_EQ(list.Remove(front), a);
    EXPECT_EQ(list.Remove(c), nullptr);
    EXPECT_EQ(order(), (std::vector<int>{100, 103}));
    EXPECT_EQ(&list.First()->Record, ra);
    EXPECT_EQ(list.Last(), copy);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.FindById(103), copy);
    EXPECT_EQ(list.FindById(101), nullptr);

    // A record that is not in the list is left alone.
    RXCALL stranger{};
    EXPECT_EQ(list.Remove(&stranger), nullptr);
    CCallRecordList other;
    EXPECT_EQ(list.InsertAfter(other.Append()), nullptr);
    EXPECT_EQ(list.Count(), 2u);

    // The old last node is gone, so this append works only if Remove moved the end of the list
    // back to the copy.
    CallRecordNode* tail = list.Append();
    EXPECT_EQ(list.Last(), tail);
    EXPECT_EQ(copy->Next(), tail);
}

TEST(CallRecord, NextFreeIdSkipsEveryIdInUse) {
    CCallRecordList list;
    for (int id : {5, 6, 8, 2147483647, 1})
        list.Append()->Record.MessageId = id;
    EXPECT_EQ(list.NextFreeId(5), 7);
    EXPECT_EQ(list.NextFreeId(8), 9);
    EXPECT_EQ(list.NextFreeId(2147483647), 2); // past the largest, on from 1
    // An id below 1 starts the search at 1, which is in use here, so 2 comes out.
    EXPECT_EQ(list.NextFreeId(-4), 2);
}
