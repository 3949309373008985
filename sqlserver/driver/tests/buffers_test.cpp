// Extension buffers, growable arrays, bound-row addresses and the copy of
// text into application buffers.
#include <string.h>

#include <vector>

#include "tdsbuffers.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// The tests work on the conn that TdsTest supplies. Buffers and arrays can move when they grow, so
// a caller has to keep the pointer written back through &b or returned by PlAddNewI, and free that
// one.
class BuffersTest : public TdsTest {};

TEST_F(BuffersTest, ExtBufferGrowsByWholeSteps) {
  ExtBuffer* b = nullptr;
  ASSERT_EQ(CreateExtBuffer(conn, &b, 100, 100), 0);
  std::vector<unsigned char> bytes(150);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(WriteToExtBuffer(conn, &b, bytes.data(), 90, 0), 0);
  EXPECT_EQ(b->capacity, 100u);
  // The first write left 90 of 100 bytes used, so 150 more need 240 and 140 are lacking. That adds
  // two steps of 100 and gives 300.
  ASSERT_EQ(WriteToExtBuffer(conn, &b, bytes.data(), 150, 0), 0);
  EXPECT_EQ(b->capacity, 300u);  // 1 + 140 / 100 steps
  EXPECT_EQ(b->used, 240u);
  // Index 89 ends the first write and 239 ends the second, which shows that growth kept the old
  // bytes and that the append began right behind them.
  EXPECT_EQ(b->data()[89], 89);
  EXPECT_EQ(b->data()[90 + 149], 149);
  SQLFreeMemory(conn, b);
}

TEST_F(BuffersTest, ExtBufferThatCannotGrowKeepsItsContents) {
  ExtBuffer* b = nullptr;
  ASSERT_EQ(CreateExtBuffer(conn, &b, 4, 4), 0);
  ASSERT_EQ(WriteToExtBuffer(conn, &b, "abcd", 4, 0), 0);
  ExtBuffer* before = b;
  // The buffer is full at 4 of 4 bytes, so the next write must allocate. When that fails the
  // caller still owns the old block, which is why b must stay unchanged and is freed below.
  HeapFailAfter(0, 2);
  EXPECT_EQ(WriteToExtBuffer(conn, &b, "efgh", 4, 0), -1);
  EXPECT_EQ(b, before);
  EXPECT_EQ(b->used, 4u);
  EXPECT_EQ(memcmp(b->data(), "abcd", 4), 0);
  EXPECT_EQ(conn->head.diagFlags, kDiagMemoryError | kDiagHasRecords);
  SQLFreeMemory(conn, b);
}

TEST_F(BuffersTest, TextAppendReplaceAndUnits) {
  ExtBuffer* b = nullptr;
  ASSERT_EQ(CreateExtBuffer(conn, &b, 4, 8), 0);
  std::u16string hello = u16("hello world");
  ASSERT_EQ(WriteToExtBuffer(conn, &b, W(hello), SQL_NTS, 0), 0);
  EXPECT_EQ(b->used, 22u);
  std::u16string there = u16("there");
  // "world" (10 bytes at byte 12) becomes "there!!"
  ASSERT_EQ(ReplaceInExtBuffer(conn, &b, 12, 10, W(there), SQL_NTS, 1), 0);
  // The last argument repeats the character, so used goes from 22 to 26 bytes, or 13 units.
  ASSERT_EQ(WriteCharToExtBuffer(conn, &b, '!', 2), 0);
  std::u16string got(reinterpret_cast<const char16_t*>(b->data()), b->used / 2);
  EXPECT_EQ(got, u"hello there!!");
  // Text taken from the buffer itself, which moves as it grows.
  ASSERT_EQ(WriteToExtBuffer(conn, &b, b->data(), b->used, 0), 0);
  got.assign(reinterpret_cast<const char16_t*>(b->data()), b->used / 2);
  EXPECT_EQ(got, u"hello there!!hello there!!");
  EXPECT_EQ(ReplaceInExtBuffer(conn, &b, b->used, 2, "xx", 2, 0), -1);  // beyond the end
  SQLFreeMemory(conn, b);
}

TEST_F(BuffersTest, AddPastTheEndGrowsToIndexPlusStep) {
  PlArray* a = PlAlloc(conn, 5, 5, sizeof(int));
  ASSERT_NE(a, nullptr);
  int v = 70;
  // Indexes start at 1 and may skip slots. An add at 7 to five slots gives 7 + 5 - 1 = 11, and the
  // skipped slot 6 reads as zero.
  a = PlAddNewI(conn, a, 7, &v);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->allocated, 11);
  EXPECT_EQ(a->used, 7);
  int got = -1;
  GetPl(a, &got, 6);
  EXPECT_EQ(got, 0);
  GetPl(a, &got, 7);
  EXPECT_EQ(got, 70);
  SQLFreeMemory(conn, a);
}

TEST_F(BuffersTest, DeleteLowersUsedByOneOnly) {
  PlArray* a = PlAlloc(conn, 3, 2, sizeof(int));
  ASSERT_NE(a, nullptr);
  for (int i : {1, 2, 3}) a = PlAddNewI(conn, a, static_cast<unsigned>(i), &i);
  // used is the highest counted slot, not the number of live entries: deleting slot 2 moves
  // nothing, and deleting slot 3 takes off one without looking back at the empty slot 2.
  PlDeleteI(conn, a, 2);
  EXPECT_EQ(a->used, 3);
  PlDeleteI(conn, a, 3);
  EXPECT_EQ(a->used, 2);  // slot 2 is empty but stays counted
  SQLFreeMemory(conn, a);
}

TEST_F(BuffersTest, ArrayThatCannotGrowStaysAsItWas) {
  PlArray* a = PlAlloc(conn, 1, 1, sizeof(int));
  ASSERT_NE(a, nullptr);
  int v = 5;
  ASSERT_EQ(PlAddNewI(conn, a, 1, &v), a);
  HeapFailAfter(0, 2);
  // The result is not assigned to a, because on failure it is null while the old array stays valid
  // and still has to be freed.
  EXPECT_EQ(PlAddNewI(conn, a, 2, &v), nullptr);
  EXPECT_EQ(a->allocated, 1);
  EXPECT_EQ(a->used, 1);
  SQLFreeMemory(conn, a);
}

// One bound column of SQL_C_LONG in a 4-row area.
class BindOffsetTest : public BuffersTest {
 protected:
  // The base SetUp comes first because desc needs conn. desc keeps the address of offset, so a
  // test can change offset afterwards and the next BindOffset call uses it. The zeroed bindType
  // stands for column-wise binding.
  void SetUp() override {
    BuffersTest::SetUp();
    memset(&desc, 0, sizeof desc);
    desc.head.kind = kAppDescriptor;
    desc.connection = conn;
    desc.bindOffsetPointer = &offset;
    memset(&rec, 0, sizeof rec);
    rec.type = SQL_C_LONG;
    rec.dataPointer = data;
    rec.octetLengthPointer = reinterpret_cast<SQLLEN*>(lengths);
    rec.indicatorPointer = reinterpret_cast<SQLLEN*>(lengths);
  }
  DescriptorRecord desc;
  ADRecord rec;
  SQLLEN offset = 100;
  alignas(8) char data[512];
  alignas(8) char lengths[512];
};

TEST_F(BindOffsetTest, ColumnWiseRowThree) {
  SQLLEN* lengthPointer = nullptr;
  SQLLEN length = 0;
  memset(lengths, 0, sizeof lengths);
  // Rows count from 1: two 4-byte values plus the offset of 100 give 108.
  EXPECT_EQ(BindOffset(&desc, &rec, SQL_INTEGER, 3, &lengthPointer, nullptr, &length, 0), data + 108);
  // Length entries are SQLLEN wide.
  EXPECT_EQ(reinterpret_cast<char*>(lengthPointer), lengths + 2 * sizeof(SQLLEN) + 100);
  EXPECT_EQ(length, 4);  // fixed size
}

TEST_F(BindOffsetTest, RowWiseRowThreeReadsTheLengthAtTheRow) {
  // A nonzero bindType is the size of a whole row, used for data and lengths alike: 2 * 40 + 100 =
  // 180.
  desc.bindType = 40;
  SQLLEN* lengthPointer = nullptr;
  SQLLEN* indicatorPointer = nullptr;
  SQLLEN nullData = SQL_NULL_DATA;
  memset(lengths, 0, sizeof lengths);
  memcpy(lengths + 180, &nullData, sizeof nullData);
  SQLLEN length = 0;
  EXPECT_EQ(BindOffset(&desc, &rec, SQL_INTEGER, 3, &lengthPointer, &indicatorPointer, &length, 0), data + 180);
  EXPECT_EQ(reinterpret_cast<char*>(lengthPointer), lengths + 180);
  EXPECT_EQ(indicatorPointer, lengthPointer);
  EXPECT_EQ(length, SQL_NULL_DATA);
}

TEST_F(BindOffsetTest, NulTerminatedTextIsMeasured) {
  offset = 0;
  rec.type = SQL_C_WCHAR;
  // The length of one element is also the column-wise step, so row 2 starts at byte 16.
  rec.octetLength = 16;
  rec.indicatorPointer = nullptr;
  rec.octetLengthPointer = nullptr;
  std::u16string text = u16("abc");
  memcpy(data + 16, text.c_str(), 8);
  SQLLEN length = 0;
  EXPECT_EQ(BindOffset(&desc, &rec, SQL_WVARCHAR, 2, nullptr, nullptr, &length, 0), data + 16);
  EXPECT_EQ(length, 6);  // UTF-16 units by default
  conn->appWcharForm = kWcharUtf8;
  memcpy(data + 16, "abcd", 5);
  EXPECT_EQ(BindOffset(&desc, &rec, SQL_WVARCHAR, 2, nullptr, nullptr, &length, 0), data + 16);
  EXPECT_EQ(length, 4);
  rec.type = SQL_C_DEFAULT;  // VARCHAR's default is character
  EXPECT_EQ(BindOffset(&desc, &rec, SQL_VARCHAR, 2, nullptr, nullptr, &length, 0), data + 16);
  EXPECT_EQ(length, 4);
}

TEST_F(BindOffsetTest, NtsWithoutDataIsNullAndLeavesTheLength) {
  rec.type = SQL_C_CHAR;
  rec.dataPointer = nullptr;
  rec.octetLengthPointer = nullptr;
  rec.indicatorPointer = nullptr;
  SQLLEN length = 12345;
  EXPECT_EQ(BindOffset(&desc, &rec, SQL_CHAR, 1, nullptr, nullptr, &length, 0), nullptr);
  EXPECT_EQ(length, 12345);
}

TEST_F(BindOffsetTest, SpecialLengthsPassUnchanged) {
  for (SQLLEN special : {SQLLEN(SQL_DATA_AT_EXEC), SQLLEN(SQL_LEN_DATA_AT_EXEC(10)), SQLLEN(SQL_DEFAULT_PARAM)}) {
    memcpy(lengths + 100, &special, sizeof special);
    SQLLEN length = 0;
    BindOffset(&desc, &rec, SQL_INTEGER, 1, nullptr, nullptr, &length, 0);
    EXPECT_EQ(length, special);
  }
  SQLLEN ignore = SQL_COLUMN_IGNORE;
  memcpy(lengths + 100, &ignore, sizeof ignore);
  SQLLEN length = 0;
  // A last argument of 1 lets SQL_COLUMN_IGNORE through; with 0 the same entry yields the fixed
  // size 4.
  BindOffset(&desc, &rec, SQL_INTEGER, 1, nullptr, nullptr, &length, 1);
  EXPECT_EQ(length, SQL_COLUMN_IGNORE);
  BindOffset(&desc, &rec, SQL_INTEGER, 1, nullptr, nullptr, &length, 0);
  EXPECT_EQ(length, 4);
}

TEST_F(BuffersTest, CopyIntoAFullBufferTruncatesAndWarns) {
  std::u16string text = u16("0123456789");
  uint16_t out[12];
  long bytes = 0;
  // The room counts units with the terminator: 9 of 10 characters fit, 18 bytes are reported and
  // the return value 1 marks the cut.
  EXPECT_EQ(CopyCharsToUserBufferFunc(conn, W(text), 10, out, 10, &bytes), 1);
  EXPECT_EQ(bytes, 18);
  EXPECT_EQ(narrow(out), "012345678");
  EXPECT_EQ(messages(conn), "20410");
}

TEST_F(BuffersTest, CopyLengthsWithoutBufferAndLargeEnough) {
  std::u16string text = u16("abcd");
  long bytes = 0;
  EXPECT_EQ(CopyCharsToUserBufferFunc(conn, W(text), SQL_NTS, nullptr, 0, &bytes), 0);
  EXPECT_EQ(bytes, 8);
  uint16_t out[8];
  EXPECT_EQ(CopyCharsToUserBufferFunc(conn, W(text), SQL_NTS, out, SQL_IS_POINTER, &bytes), 0);
  EXPECT_EQ(narrow(out), "abcd");
  out[0] = 'z';
  // With no connection there is nowhere to post the cut, so the return value 1 alone tells of it
  // and messages(conn) stays empty below.
  EXPECT_EQ(CopyCharsToUserBufferFunc(nullptr, W(text), 4, out, 0, &bytes), 1);
  EXPECT_EQ(out[0], 'z');  // nothing written, no terminator
  EXPECT_EQ(bytes, 0);
  _wmemset(out, 'q', 3);
  out[3] = 0;
  EXPECT_EQ(narrow(out), "qqq");
  EXPECT_EQ(messages(conn), "");
}

}  // namespace
