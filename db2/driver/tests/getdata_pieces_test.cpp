// Numbers, floating point and timestamps the scripted server sends, read
// as text in pieces of 1, 5 and 8 bytes: the pieces join to the whole text
// and the call after the last answers SQL_NO_DATA.
#include <string>

#include "db2serverpeer.h"
#include "textpieces.h"

namespace {

Bytes row(const Bytes& columns) { return Bytes("\xff\x00", 2) + columns; }
Bytes endOfRows() { return Bytes(1, '\0') + le32(100) + "02000SQLRI01F" + "\xff\xff" + "\xff"; }

Bytes doubleBytes(double v) { return Bytes(reinterpret_cast<const char*>(&v), sizeof v); }

struct Column {
  const char* name;
  unsigned db2Type;
  uint32_t length;
  unsigned drdaType;
  unsigned drdaLength;
  Bytes bytes;
  // The first piece's buffer (SQL_C_CHAR, SQL_C_WCHAR): it holds what a
  // cut text must keep (the integer digits; a timestamp's date and time).
  SQLLEN first[2];
};

const Column kColumns[] = {
    {"decimal", 485, 10 << 8 | 2, 0x0F, 10 << 8 | 2, Bytes(1, '\0') + drdapeer::hex("00001234567C"), {6, 12}},
    {"double", 481, 8, 0x0B, 8, Bytes(1, '\0') + doubleBytes(1234.5678901), {5, 10}},
    {"timestamp", 393, 26, 0x25, 26, Bytes(1, '\0') + "2021-02-03-04.05.06.123456", {20, 40}},
};

class GetDataPiecesTest : public ExecuteTest {
 protected:
  void open(const Column& c) {
    start(1);
    server.prepares = {sqldard({SqlItem{c.db2Type, c.length, 0}})};
    server.opens = {drdapeer::object(0x241A, qrydsc(c.drdaType, c.drdaLength)) +
                    drdapeer::object(0x241B, row(c.bytes) + endOfRows())};
    ASSERT_EQ(execDirect("SELECT C FROM T"), SQL_SUCCESS) << errorNumbers();
    ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
  }
};

}  // namespace

TEST_F(GetDataPiecesTest, TextInPiecesJoinsToTheWholeAndEnds) {
  for (const Column& c : kColumns) {
    expectTextPiecesJoin(
        c.name, c.first,
        [&] {
          open(c);
          return st;
        },
        [&] {
          TearDown();
          SetUp();
        });
  }
}
