// BINARY_DOUBLE, TIMESTAMP and TIMESTAMP WITH TIME ZONE values from
// the TNS peer read with SQLGetData as text in pieces of 1, 5 and 8 bytes:
// the pieces join to the whole text and the call after the last answers
// SQL_NO_DATA.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basestr.h"
#include "or8peerstmt.h"
#include "peerrows.h"
#include "textpieces.h"

using tnspeer::ColumnInfo;
using tnspeer::Peer;
using tnspeer::PeerRows;
using tnspeer::Value;

namespace {

struct Column {
  const char* name;
  uint8_t type;
  int32_t maxLength;
  std::string bytes;
  // The first piece's buffer (SQL_C_CHAR, SQL_C_WCHAR): it holds what a
  // cut text must keep (the integer digits; a timestamp's date and time).
  SQLLEN first[2];
  // How a TIMESTAMP WITH TIME ZONE is fetched (1: in its own zone).
  uint32_t zoneMode;
  uint8_t precision = 0;
  int16_t scale = 0;
};

// BINARY_DOUBLE on the wire: big-endian, the sign bit flipped for a
// positive value (every bit for a negative one).
std::string doubleBytes(double v) {
  uint64_t bits = 0;
  memcpy(&bits, &v, sizeof bits);
  bits = v < 0 ? ~bits : bits | 0x8000000000000000ull;
  std::string out;
  for (int i = 7; i >= 0; i--) out += static_cast<char>(bits >> (8 * i));
  return out;
}

std::vector<Column> columns() {
  return {
      {"binary double", 101, 8, doubleBytes(1234.5678901), {4, 8}, 0},
      {"timestamp", 180, 11, std::string("\x78\x79\x02\x03\x05\x06\x07\x07\x5B\xCD\x15", 11), {20, 40}, 0},
      {"timestamp with time zone in its own zone", 181, 13,
       std::string("\x78\x79\x02\x03\x05\x06\x07\x07\x5B\xCD\x15\x16\x3C", 13), {20, 40}, 1},
      // The first piece holds the integer digits and the point.
      {"number(10,2) 12345.67", 2, 22, std::string("\xC3\x02\x18\x2E\x44", 5), {7, 14}, 0, 10, 2},
      {"free number 3.14159265358979", 2, 22, std::string("\xC1\x04\x0F\x10\x5D\x42\x24\x5A\x50", 9), {3, 6}, 0, 0,
       -127},
      {"number(10) 1234567890", 2, 22, std::string("\xC5\x0D\x23\x39\x4F\x5B", 6), {11, 22}, 0, 10, 0},
  };
}

class PeerGetDataPiecesTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
  }
  // The value's query executed on its peer, on its only row.
  void onRow(const Column& c) {
    ColumnInfo d;
    d.type = c.type;
    d.maxLength = c.maxLength;
    d.precision = c.precision;
    d.scale = c.scale;
    d.name = "V";
    conn->enableTimestampWithTimeZone = true;
    conn->connData->fetchTswtzAsTimestamp = c.zoneMode;
    // The protocol layer reads the mode from the session's connection data.
    server.connData = conn->connData;
    rows.reset(new PeerRows(kPeerVersion, {d}, {{Value(c.bytes)}}, 3));
    tnspeer::Bytes described = tnspeer::dataPacket(
        tnspeer::hex("08") + tnspeer::describeInfo(kPeerVersion, {d}, false) + tnspeer::cursorStatus(kPeerVersion, 0, 0));
    peer.reset(new Peer({Peer::step(Peer::call(0x62), described), rows->executeWithRows("SELECT V FROM t")}));
    ASSERT_TRUE(open(*peer));
    ASSERT_EQ(prepare(u"SELECT V FROM t"), 0) << errorNumbers();
    ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
    st->fetchRowsPerTrip = 3;
    ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
    uint16_t noMore = 1;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    ASSERT_EQ(noMore, 0);
    // On the row as SQLFetch leaves a statement, for SQLGetData.
    st->state = STMT_CURSOR_OPEN;
    st->currentRow = 1;
    st->rowsInRowset = 1;
    st->resetGetDataState();
  }
  void close() {
    EXPECT_TRUE(finish(*peer));
    st->setToAllocatedState(1);
    errors().clear();
  }
  std::unique_ptr<PeerRows> rows;
  std::unique_ptr<Peer> peer;
};

}  // namespace

TEST_F(PeerGetDataPiecesTest, TextInPiecesJoinsToTheWholeAndEnds) {
  for (const Column& c : columns()) {
    expectTextPiecesJoin(
        c.name, c.first,
        [&] {
          onRow(c);
          return st;
        },
        [&] { close(); });
  }
}

// A text cut to its scientific form does not begin the whole text: no piece
// of the whole text follows it, and the value ends.
TEST_F(PeerGetDataPiecesTest, ScientificCutTextIsTheLastPiece) {
  const Column big = {"free number 12345678900000000000", 2, 22, std::string("\xCA\x0D\x23\x39\x4F\x5B", 6), {8, 16},
                      0, 0, -127};
  for (int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
    SCOPED_TRACE(cType);
    int calls = 0;
    bool ended = false;
    const SQLLEN room = cType == SQL_C_WCHAR ? 16 : 8;
    EXPECT_EQ(readTextPieces((onRow(big), st), cType, room, room, &calls, &ended), u"1.23E19");
    close();
    EXPECT_TRUE(ended) << calls << " calls";
  }
}
