// Get-data of LOB, LONG, ROWID and text columns against the TNS peer: a
// LOB read as a non-streamed value gives its first bytes and a truncation
// warning, the streaming hook moves whole values into the application's
// buffer in its code page, and LONG values kept in memory come back whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basestr.h"
#include "or8peerstmt.h"
#include "peerlob.h"
#include "peernumber.h"
#include "peerrows.h"
#include "zudatastream.h"

using tnspeer::Bytes;
using tnspeer::ColumnInfo;
using tnspeer::Peer;
using tnspeer::PeerLob;
using tnspeer::PeerRows;
using tnspeer::Value;

namespace {

class PeerGetDataTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
    conn->appCodePage = 106;
  }
  static ColumnInfo column(uint8_t type, int32_t maxLength, const char* name) {
    ColumnInfo c;
    c.type = type;
    c.maxLength = maxLength;
    c.name = name;
    return c;
  }
  // The query described, executed with its only batch, on its first row.
  // rowsPerTrip 0: the driver's own choice (one row for a LONG column).
  void onFirstRow(const char* sql, uint32_t rowsPerTrip = 4) {
    ASSERT_EQ(prepare(u16(sql)), 0) << errorNumbers();
    ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
    if (rowsPerTrip) st->fetchRowsPerTrip = rowsPerTrip;
    ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
    uint16_t noMore = 1;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    ASSERT_EQ(noMore, 0);
  }
  static Peer::Step describe(const std::vector<ColumnInfo>& columns) {
    return Peer::step(Peer::call(0x62), tnspeer::dataPacket(tnspeer::hex("08") +
                                                            tnspeer::describeInfo(kPeerVersion, columns, false) +
                                                            tnspeer::cursorStatus(kPeerVersion, 0, 0)));
  }
  // The whole value of column through the streaming hook into pieces of
  // room bytes; *isNull for NULL.
  std::string streamed(uint16_t column, int16_t cType, size_t room, bool* isNull, int* pieces) {
    std::string out;
    std::vector<unsigned char> buffer(room);
    ZuMemorySink* sink = st->streamPools().getMemorySink(buffer.data(), room);
    EXPECT_NE(sink, nullptr);
    sink->external = 1;
    ZuDataConverter* conv = nullptr;
    int null = 0;
    EXPECT_EQ(st->getBinaryCharacterData(column, cType, sink, &null, st->ird->record(column) ?
                  static_cast<BaseIRDRecord*>(st->ird->record(column)) : nullptr, &conv), 0) << errorNumbers();
    *isNull = null != 0;
    *pieces = 0;
    if (conv) {
      for (int guard = 0; guard < 1000; guard++) {
        EXPECT_EQ(conv->convert(), 0) << errorNumbers();
        ++*pieces;
        // Text carries its terminator in the room; count what was stored.
        out.append(reinterpret_cast<char*>(buffer.data()), sink->used);
        if (!sink->truncated) break;
        sink->buffer = buffer.data();
        sink->size = room;
        sink->used = 0;
        sink->truncated = 0;
        EXPECT_EQ(conv->resetSink(), 0);
      }
      st->streamPools().freeConverter(conv, conv->type);
    }
    st->streamPools().freeSink(sink, ZU_SINK_MEMORY);
    return out;
  }
  bool hasState(uint16_t number) {
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++)
      if (errors().errorAt(i)->stateId == number) return true;
    return false;
  }
  PeerLob lobs{kPeerVersion};
};

// A CLOB of 200 characters and a BLOB of 100 bytes read without
// streaming: the first 80 bytes and 01004; the CLOB streamed: all of it.
TEST_F(PeerGetDataTest, LobFirstBytesAndTheWholeStreamedValue) {
  std::u16string text = u"h\u00e9llo ";
  while (text.size() < 200) text += u'x';
  const Bytes clob = lobs.placeText(text);
  std::string blobBytes;
  for (int i = 0; i < 100; i++) blobBytes += static_cast<char>(i);
  const Bytes blob = lobs.place(113, blobBytes);
  const std::vector<ColumnInfo> columns = {column(112, 4000, "C"), column(113, 4000, "B")};
  PeerRows rows(kPeerVersion, columns, {{Value(clob), Value(blob)}}, 4);
  std::vector<Peer::Step> steps = {describe(columns), rows.executeWithRows("SELECT C, B FROM t")};
  for (Peer::Step& s : lobs.calls(2 + 2 + 2)) steps.push_back(s);
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  onFirstRow("SELECT C, B FROM t");

  char narrow[200] = {};
  SQLLEN length = 0;
  BaseOutString out(narrow, sizeof narrow, &length, nullptr);
  st->resetGetDataState();
  ASSERT_EQ(st->getData(1, SQL_C_CHAR, &out), 0) << errorNumbers();
  std::string expected = "h\xC3\xA9llo ";
  while (expected.size() < 80) expected += 'x';
  EXPECT_EQ(std::string(narrow), expected);
  EXPECT_TRUE(hasState(4)) << errorNumbers();
  errors().clear();

  unsigned char bytes[200] = {};
  BaseOutString binary(bytes, sizeof bytes, &length, nullptr);
  st->resetGetDataState();
  ASSERT_EQ(st->getData(2, SQL_C_BINARY, &binary), 0) << errorNumbers();
  EXPECT_EQ(length, 80);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 80), blobBytes.substr(0, 80));
  EXPECT_TRUE(hasState(4)) << errorNumbers();
  errors().clear();

  bool isNull = true;
  int pieces = 0;
  const std::string whole = streamed(1, SQL_C_CHAR, 1000, &isNull, &pieces);
  EXPECT_FALSE(isNull);
  std::string all = "h\xC3\xA9llo ";
  while (all.size() < 201) all += 'x';
  EXPECT_EQ(whole.substr(0, whole.find('\0')), all);
  EXPECT_TRUE(finish(peer));
}

// Values without server calls: text in the application's wide form in
// pieces, binary bytes as hexadecimal text, and NULL by TreatEmptyAsNull.
TEST_F(PeerGetDataTest, StreamedColumnsInTheApplicationsForm) {
  const std::vector<ColumnInfo> columns = {column(1, 20, "NAME"), column(23, 10, "R"), column(1, 20, "EMPTY")};
  PeerRows rows(kPeerVersion, columns, {{Value("h\xC3\xA9llo w\xC3\xB6rld"), Value("\x01\xAB"), Value()}}, 4);
  Peer peer({describe(columns), rows.executeWithRows("SELECT NAME, R, EMPTY FROM t")});
  ASSERT_TRUE(open(peer));
  onFirstRow("SELECT NAME, R, EMPTY FROM t");
  struct Case {
    uint16_t column;
    int16_t cType;
    size_t room;
    std::string expected;
  } cases[] = {
      {1, SQL_C_CHAR, 100, "h\xC3\xA9llo w\xC3\xB6rld"},
      {2, SQL_C_CHAR, 100, "01AB"},
      {2, SQL_C_BINARY, 100, "\x01\xAB"},
  };
  for (const Case& c : cases) {
    bool isNull = true;
    int pieces = 0;
    std::string got = streamed(c.column, c.cType, c.room, &isNull, &pieces);
    EXPECT_FALSE(isNull) << c.column;
    if (c.cType != SQL_C_BINARY) got = got.substr(0, got.find('\0'));
    EXPECT_EQ(got, c.expected) << c.column << " " << c.cType;
  }
  // Wide text in pieces of 8 bytes (three units and a terminator each).
  bool isNull = true;
  int pieces = 0;
  const std::string wide = streamed(1, SQL_C_WCHAR, 8, &isNull, &pieces);
  std::u16string units;
  for (size_t i = 0; i + 1 < wide.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(wide[i]) | static_cast<unsigned char>(wide[i + 1]) << 8);
    if (u) units += u;
  }
  EXPECT_EQ(units, u"h\u00e9llo w\u00f6rld");
  EXPECT_GT(pieces, 3);
  conn->treatEmptyAsNull = true;
  streamed(3, SQL_C_CHAR, 10, &isNull, &pieces);
  EXPECT_TRUE(isNull);
  // Without it, an empty value.
  conn->treatEmptyAsNull = false;
  EXPECT_TRUE(streamed(3, SQL_C_CHAR, 10, &isNull, &pieces).empty());
  EXPECT_FALSE(isNull);
  EXPECT_TRUE(finish(peer));
}

// Through the framework's get-data, which streams text columns: a LONG
// value the protocol cut to its define length (the long-data buffer)
// reports 01004 and no length that would pass for the whole value's.
TEST_F(PeerGetDataTest, CutValueWarnsOnTheStreamedPath) {
  // Its room word and 10 bytes.
  conn->defaultLongDataBuffLen = 14;
  const std::vector<ColumnInfo> columns = {column(8, 32760, "L")};
  PeerRows rows(kPeerVersion, columns, {{Value("abcdefghijklmn")}}, 1);
  Peer peer({describe(columns), rows.executeWithRows("SELECT L FROM t")});
  ASSERT_TRUE(open(peer));
  onFirstRow("SELECT L FROM t", 0);
  char text[64] = {};
  SQLLEN length = 0;
  BaseOutString out(text, sizeof text, &length, nullptr);
  st->resetGetDataState();
  ASSERT_EQ(st->baseGetData(1, SQL_C_CHAR, &out, 0, 0), 0) << errorNumbers();
  EXPECT_EQ(std::string(text), "abcdefghij");
  EXPECT_EQ(length, SQL_NO_TOTAL);
  EXPECT_TRUE(hasState(4)) << errorNumbers();
  EXPECT_TRUE(finish(peer));
}

// Through SQLGetData: a LONG value cut to the long-data buffer comes in
// pieces, each with 01004 and no total, and after the last piece the
// column answers SQL_NO_DATA; a fixed-size type gets its value once.
struct CutCase {
  const char* name;
  std::string value;
  int16_t cType;
  SQLLEN room;
  std::vector<std::string> pieces;
};

class CutValueTest : public PeerGetDataTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutValueTest, EndsAfterItsLastPiece) {
  const CutCase& c = GetParam();
  // Its room word and 10 bytes.
  conn->defaultLongDataBuffLen = 14;
  const std::vector<ColumnInfo> columns = {column(8, 32760, "L")};
  PeerRows rows(kPeerVersion, columns, {{Value(c.value)}}, 1);
  Peer peer({describe(columns), rows.executeWithRows("SELECT L FROM t")});
  ASSERT_TRUE(open(peer));
  onFirstRow("SELECT L FROM t", 0);
  // As after SQLFetch on the first row.
  st->state = STMT_CURSOR_OPEN;
  st->currentRow = 1;
  st->resetGetDataState();
  std::vector<std::string> pieces;
  SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
  for (int guard = 0; guard < 20 && rc == SQL_SUCCESS_WITH_INFO; guard++) {
    char buffer[64] = {};
    SQLLEN length = 0;
    rc = st->SQLGetData(1, c.cType, buffer, c.room, &length);
    if (rc != SQL_SUCCESS_WITH_INFO) break;
    EXPECT_EQ(st->errorList.errorAt(0)->stateId, 4);
    if (c.cType == SQL_C_ULONG) {
      uint32_t n = 0;
      memcpy(&n, buffer, 4);
      pieces.push_back(std::to_string(n));
    } else {
      EXPECT_EQ(length, SQL_NO_TOTAL);
      pieces.push_back(buffer);
    }
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_TRUE(finish(peer));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, CutValueTest,
    ::testing::Values(CutCase{"TextInPieces", std::string(30, 'x'), SQL_C_CHAR, 5, {"xxxx", "xxxx", "xx"}},
                      CutCase{"TextAtOnce", std::string(30, 'x'), SQL_C_CHAR, 64, {"xxxxxxxxxx"}},
                      CutCase{"UnsignedInteger", "42" + std::string(28, ' '), SQL_C_ULONG, 4, {"42"}}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// StoreLongsInMemory: a LONG value arrives whole in the column's memory
// source and comes back whole, through getData and through the streaming
// hook.
TEST_F(PeerGetDataTest, LongKeptInMemoryComesBackWhole) {
  conn->storeLongsInMemory = true;
  std::string value;
  for (int i = 0; value.size() < 3000; i++) value += "piece" + std::to_string(i) + " ";
  const std::vector<ColumnInfo> columns = {column(8, 32760, "L")};
  PeerRows rows(kPeerVersion, columns, {{Value(value)}}, 1);
  Peer peer({describe(columns), rows.executeWithRows("SELECT L FROM t")});
  ASSERT_TRUE(open(peer));
  onFirstRow("SELECT L FROM t", 0);
  ASSERT_NE(st->irdRecord(1)->longHolder, nullptr);
  std::vector<char> text(4000);
  SQLLEN length = 0;
  BaseOutString out(text.data(), static_cast<SQLLEN>(text.size()), &length, nullptr);
  st->resetGetDataState();
  ASSERT_EQ(st->getData(1, SQL_C_CHAR, &out), 0) << errorNumbers();
  EXPECT_EQ(std::string(text.data()), value);
  EXPECT_EQ(length, static_cast<SQLLEN>(value.size()));
  bool isNull = true;
  int pieces = 0;
  const std::string whole = streamed(1, SQL_C_CHAR, 1000, &isNull, &pieces);
  EXPECT_FALSE(isNull);
  // Pieces of 999 characters and a terminator each.
  EXPECT_EQ(whole, value);
  EXPECT_EQ(pieces, 4);
  EXPECT_TRUE(finish(peer));
}


// Text of a UTF-8 database read into a Latin-1 application: ASCII values
// whole and cut, the cut one with no length that would pass for the
// whole value's (as transcoding reports it), a value beyond ASCII still
// transcoded, NUMBER values as text; into a UTF-8 application the value
// as it stands, a cut one with its terminator and whole characters only.
TEST_F(PeerGetDataTest, TextIntoAnotherCodePage) {
  ColumnInfo amount = column(2, 22, "AMOUNT");
  amount.precision = 12;
  amount.scale = 2;
  const std::vector<ColumnInfo> columns = {column(1, 20, "NAME"), amount};
  PeerRows rows(kPeerVersion, columns,
                {{Value("plain text"), Value(tnspeer::numberBytes("1234.5"))},
                 {Value("h\xC3\xA9llo \x7F"), Value(tnspeer::numberBytes("-7"))}},
                4);
  Peer peer({describe(columns), rows.executeWithRows("SELECT NAME, AMOUNT FROM t")});
  ASSERT_TRUE(open(peer));
  onFirstRow("SELECT NAME, AMOUNT FROM t");
  struct Case {
    bool nextRow;
    int32_t appPage;
    uint16_t column;
    SQLLEN room;
    const char* text;
    SQLLEN length;
    bool warned;
  } cases[] = {
      {false, 4, 1, 64, "plain text", 10, false},
      {false, 4, 1, 6, "plain", SQL_NO_TOTAL, true},
      {false, 4, 2, 64, "1234.50", 7, false},
      {false, 106, 1, 6, "plain", 10, true},
      {true, 4, 1, 64, "h\xE9llo \x7F", 7, false},
      {false, 4, 1, 4, "h\xE9l", SQL_NO_TOTAL, true},
      {false, 4, 2, 64, "-7.00", 5, false},
      {false, 106, 1, 3, "h", 8, true},
      {false, 106, 1, 64, "h\xC3\xA9llo \x7F", 8, false},
  };
  for (const Case& c : cases) {
    if (c.nextRow) {
      uint16_t noMore = 1;
      ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
      ASSERT_EQ(noMore, 0);
    }
    conn->appCodePage = c.appPage;
    char text[64];
    memset(text, '#', sizeof text);
    SQLLEN length = 0;
    BaseOutString out(text, c.room, &length, nullptr);
    st->resetGetDataState();
    ASSERT_EQ(st->baseGetData(c.column, SQL_C_CHAR, &out, 0, 0), 0) << c.text << " " << errorNumbers();
    EXPECT_EQ(std::string(text, strnlen(text, sizeof text)), c.text);
    EXPECT_EQ(length, c.length) << c.text;
    EXPECT_EQ(hasState(4), c.warned) << c.text << " " << errorNumbers();
    errors().clear();
  }
  EXPECT_TRUE(finish(peer));
}

// A double-byte database set (ZHS16GBK) whose column sizes count
// characters: a CHAR(3 CHAR) value comes padded to its six define bytes and
// is cut to its three characters before it is converted; a VARCHAR2 value
// within its length stays whole.
TEST_F(PeerGetDataTest, DoubleByteTextIsCutToItsLengthInCharacters) {
  // The session set as the negotiation settles it for a server in that set.
  if (!server.connData) server.connData = conn->connData;
  conn->connData->converter = conn->getCharacterConverter();
  ASSERT_NE(conn->connData->converter, nullptr);
  conn->connData->wantedCodePage = -1;
  server.setCharSet(852, 0);
  ASSERT_EQ(conn->connData->dbCharSetId, 852);
  ASSERT_EQ(conn->connData->dbCodePage, 113);
  conn->characterLengths = true;
  ColumnInfo fixed = column(96, 6, "CODE");
  fixed.charSetId = 852;
  fixed.charLength = 3;
  ColumnInfo varying = column(1, 8, "NAME");
  varying.charSetId = 852;
  varying.charLength = 4;
  const std::vector<ColumnInfo> columns = {fixed, varying};
  PeerRows rows(kPeerVersion, columns, {{Value("\xD6\xD0" "a   "), Value("\xCE\xC4" "b\xD6\xD0" "c")}}, 4);
  Peer peer({describe(columns), rows.executeWithRows("SELECT CODE, NAME FROM t")});
  ASSERT_TRUE(open(peer));
  onFirstRow("SELECT CODE, NAME FROM t");
  EXPECT_EQ(st->ird->record(1)->length, 3);
  EXPECT_EQ(st->irdRecord(1)->codePage, 113);
  struct Case {
    uint16_t column;
    const char* text;
    SQLLEN length;
  } cases[] = {{1, "\xE4\xB8\xAD" "a ", 5}, {2, "\xE6\x96\x87" "b\xE4\xB8\xAD" "c", 8}};
  conn->appCodePage = 106;
  for (const Case& c : cases) {
    bool isNull = true;
    int pieces = 0;
    const std::string got = streamed(c.column, SQL_C_CHAR, 64, &isNull, &pieces);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(std::string(got.c_str()), c.text) << c.column;
    EXPECT_EQ(strlen(got.c_str()), static_cast<size_t>(c.length)) << c.column;
  }
  EXPECT_TRUE(finish(peer));
}

}  // namespace
