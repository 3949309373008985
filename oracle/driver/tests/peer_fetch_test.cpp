// Execution and fetch against the TNS peer: the first rows come with the
// execute and a short batch ends the result without another call, a result
// of exactly a batch needs one more fetch that returns none, a query run
// without a describe defines its columns from the execute's answer, values
// read as the application's C types, and an array execute's row statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basestr.h"
#include "or8peerstmt.h"
#include "peernumber.h"
#include "peerrows.h"

using tnspeer::Bytes;
using tnspeer::ColumnInfo;
using tnspeer::Peer;
using tnspeer::PeerRows;
using tnspeer::Value;

namespace {

const char kQuery[] = "SELECT NAME, AMOUNT FROM t";

std::vector<std::vector<Value>> namedRows(int n) {
  std::vector<std::vector<Value>> out;
  for (int i = 1; i <= n; i++)
    out.push_back({Value(i == 1 ? "h\xC3\xA9llo" : "n" + std::to_string(i)), tnspeer::numberValue(i * 10)});
  return out;
}

class PeerFetchTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
  }
  static Peer::Step describe() { return Peer::step(Peer::call(0x62), describeReply(kPeerVersion)); }
  // Prepared and described, batches of batch rows.
  void described(uint32_t batch) {
    ASSERT_EQ(prepare(u16(kQuery)), 0) << errorNumbers();
    ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
    st->fetchRowsPerTrip = batch;
  }
  // Rows until the end; the names read as UTF-16.
  std::vector<std::u16string> fetchAll() {
    std::vector<std::u16string> names;
    for (int guard = 0; guard < 100; guard++) {
      uint16_t noMore = 0;
      EXPECT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
      if (noMore) break;
      names.push_back(wideText(1));
    }
    return names;
  }
  std::u16string wideText(uint16_t column) {
    char16_t buffer[32] = {};
    SQLLEN length = 0;
    BaseOutString out(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr);
    // Each read starts the value afresh, as after a fetch.
    st->resetGetDataState();
    EXPECT_EQ(st->getData(column, SQL_C_WCHAR, &out), 0) << errorNumbers();
    return length >= 0 ? std::u16string(buffer, static_cast<size_t>(length) / 2) : u"<null>";
  }
  // Column as SQL_C_CHAR into room bytes; the result and the text.
  int narrowText(uint16_t column, SQLLEN room, std::string* text, SQLLEN* length) {
    char buffer[64] = {};
    BaseOutString out(buffer, room, length, nullptr);
    st->resetGetDataState();
    const int rc = st->getData(column, SQL_C_CHAR, &out);
    *text = buffer;
    return rc;
  }
  // A diagnostic of this ODBC number.
  bool hasError(uint16_t number) {
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++)
      if (errors().errorAt(i)->stateId == number) return true;
    return false;
  }
};

TEST_F(PeerFetchTest, FirstRowsComeWithTheExecuteAndAShortBatchEndsTheResult) {
  PeerRows rows(kPeerVersion, nameAndAmount(), namedRows(2), 3);
  Peer peer({describe(), rows.executeWithRows(kQuery)});
  ASSERT_TRUE(open(peer));
  described(3);
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_EQ(fetchAll(), (std::vector<std::u16string>{u"h\u00e9llo", u"n2"}));
  // No fetch call after the short batch.
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(PeerFetchTest, ResultOfExactlyOneBatchNeedsOneMoreFetchThatReturnsNone) {
  PeerRows rows(kPeerVersion, nameAndAmount(), namedRows(4), 2);
  Peer peer({describe(), rows.executeWithRows(kQuery), rows.fetch(), rows.fetch()});
  ASSERT_TRUE(open(peer));
  described(2);
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_EQ(fetchAll(), (std::vector<std::u16string>{u"h\u00e9llo", u"n2", u"n3", u"n4"}));
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(peer.requests().size(), 4u);
  SQLLEN count = 0;
  EXPECT_EQ(st->rowCount(&count), 1);  // the finished result gave its cursor back
}

// The way a query tool runs it: executed before any describe, the columns
// come with the execute's answer and are defined after it.
TEST_F(PeerFetchTest, QueryWithoutDescribeIsDefinedFromTheExecute) {
  PeerRows rows(kPeerVersion, nameAndAmount(), namedRows(3), 5);
  Peer peer({rows.describedExecute(kQuery), rows.fetch()});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare(u16(kQuery)), 0) << errorNumbers();
  st->fetchRowsPerTrip = 5;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  ASSERT_EQ(st->resultColumnCount, 2);
  st->fetchRowsPerTrip = 5;
  EXPECT_EQ(fetchAll(), (std::vector<std::u16string>{u"h\u00e9llo", u"n2", u"n3"}));
  EXPECT_TRUE(finish(peer));
}

// NUMBER as text: a buffer that holds the integer digits and the point
// gets the cut text with 01004; one that does not, 22003 and no 01004.
TEST_F(PeerFetchTest, NumberIntoCharBufferTruncatesOnlyFractionDigits) {
  PeerRows rows(kPeerVersion, nameAndAmount(), {{Value("a"), Value(tnspeer::numberBytes("12345.67"))}}, 3);
  Peer peer({describe(), rows.executeWithRows(kQuery)});
  ASSERT_TRUE(open(peer));
  described(3);
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  uint16_t noMore = 1;
  ASSERT_EQ(st->fetchRow(&noMore), 0);
  ASSERT_EQ(noMore, 0);
  std::string text;
  SQLLEN length = 0;
  ASSERT_EQ(narrowText(2, 64, &text, &length), 0) << errorNumbers();
  EXPECT_EQ(text, "12345.67");
  errors().clear();
  ASSERT_EQ(narrowText(2, 8, &text, &length), 0) << errorNumbers();
  EXPECT_EQ(text, "12345.6");
  EXPECT_TRUE(hasError(4)) << errorNumbers();
  errors().clear();
  EXPECT_EQ(narrowText(2, 5, &text, &length), 1);
  EXPECT_TRUE(hasError(34)) << errorNumbers();
  EXPECT_FALSE(hasError(4)) << errorNumbers();
  EXPECT_TRUE(finish(peer));
}

// A cut NUMBER text is its first characters and a terminator (the point
// only with a fraction digit after it): no byte inside the text is left
// unwritten, and the length is the whole text's.
TEST_F(PeerFetchTest, CutNumberTextIsTerminatedInsideTheBuffer) {
  struct Case {
    const char* number;
    SQLLEN room;
    const char* text;
  } cases[] = {{"1234.5", 6, "1234"}, {"1234.5", 7, "1234.5"}, {"12345.67", 7, "12345"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " " + std::to_string(c.room));
    PeerRows rows(kPeerVersion, nameAndAmount(), {{Value("a"), Value(tnspeer::numberBytes(c.number))}}, 3);
    Peer peer({describe(), rows.executeWithRows(kQuery)});
    ASSERT_TRUE(open(peer));
    described(3);
    ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
    uint16_t noMore = 1;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    char buffer[16];
    memset(buffer, 'X', sizeof buffer);
    SQLLEN length = 0;
    BaseOutString out(buffer, c.room, &length, nullptr);
    st->resetGetDataState();
    errors().clear();
    EXPECT_EQ(st->getData(2, SQL_C_CHAR, &out), 0) << errorNumbers();
    EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.text);
    EXPECT_EQ(buffer[c.room], 'X');  // nothing past the room
    EXPECT_TRUE(hasError(4)) << errorNumbers();
    EXPECT_GE(length, c.room);
    EXPECT_TRUE(finish(peer));
    errors().clear();
    st->setToAllocatedState(1);
  }
}

// A NUMBER that does not fit the application's type: the one diagnostic
// names its column once, whichever layer of the conversion refused it.
TEST_F(PeerFetchTest, NumberOutOfRangeNamesItsColumn) {
  struct Case {
    const char* number;
    int16_t cType;
    SQLLEN room;
    uint8_t precision;  // of the AMOUNT column, whose scale is 2
  } cases[] = {{"12345678901", SQL_C_SLONG, 4, 10},  // past 32 bits: the framework's narrowing
               {"-1", SQL_C_ULONG, 4, 10},           // negative into unsigned
               {"123456789012345678901234", SQL_C_SBIGINT, 8, 38},  // past 64 bits
               {"300", SQL_C_STINYINT, 1, 10},
               {"12345.67", SQL_C_CHAR, 4, 10}};     // integer digits do not fit the text
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::vector<ColumnInfo> columns = nameAndAmount();
    columns[1].precision = c.precision;
    PeerRows rows(kPeerVersion, columns, {{Value("a"), Value(tnspeer::numberBytes(c.number))}}, 3);
    Peer peer({Peer::step(Peer::call(0x62),
                          tnspeer::dataPacket(tnspeer::hex("08") + tnspeer::describeInfo(kPeerVersion, columns, false) +
                                              tnspeer::cursorStatus(kPeerVersion, 0, 0))),
               rows.executeWithRows(kQuery)});
    ASSERT_TRUE(open(peer));
    described(3);
    ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
    uint16_t noMore = 1;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    char buffer[16] = {};
    SQLLEN length = 0;
    BaseOutString out(buffer, c.room, &length, nullptr);
    st->resetGetDataState();
    EXPECT_EQ(st->getData(2, c.cType, &out), 1);
    ASSERT_EQ(errors().getCount(), 1u) << errorNumbers();
    EXPECT_EQ(errors().errorAt(0)->stateId, 34);
    const std::string shown = text(0);
    const size_t at = shown.find(" Column: 2");
    EXPECT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(shown.find("Column:", at + 2), std::string::npos) << shown;
    EXPECT_TRUE(finish(peer));
    errors().clear();
    st->setToAllocatedState(1);
  }
}

// A NUMBER without precision is a floating-point column (NumberAsFloat),
// yet its text is delivered as character data: whole when the buffer holds
// it, else cut by the buffer with 01004; the scientific form only where
// the plain one does not fit. Both character types.
TEST_F(PeerFetchTest, FloatNumberTextIsCharacterData) {
  const std::string third = "0." + std::string(40, '3');
  struct Case {
    std::string number;
    uint32_t chars;  // buffer room in characters, the terminator included
    std::string text;
    bool cut;
  } cases[] = {
      {"0.00000000000000000000000015", 64, ".00000000000000000000000015", false},
      {third, 64, "." + std::string(40, '3'), false},
      {third, 10, "." + std::string(8, '3'), true},
      {"60704444444444444440.32", 64, "60704444444444444440.32", false},
      {"10000000000000000000000", 200, "10000000000000000000000", false},
      {"1" + std::string(80, '0'), 82, "1" + std::string(80, '0'), false},
      {"1" + std::string(80, '0'), 81, "1.E80", false},
      {"-1.5", 64, "-1.5", false},
  };
  ColumnInfo amount;
  amount.type = 2;
  amount.maxLength = 22;
  amount.precision = 0;
  amount.scale = -127;
  amount.name = "AMOUNT";
  const std::vector<ColumnInfo> columns = {amount};
  std::vector<std::vector<Value>> values;
  for (const Case& c : cases) values.push_back({Value(tnspeer::numberBytes(c.number))});
  PeerRows rows(kPeerVersion, columns, values, 16);
  Peer peer({Peer::step(Peer::call(0x62), tnspeer::dataPacket(tnspeer::hex("08") +
                                                              tnspeer::describeInfo(kPeerVersion, columns, false) +
                                                              tnspeer::cursorStatus(kPeerVersion, 0, 0))),
             rows.executeWithRows("SELECT AMOUNT FROM t")});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare(u"SELECT AMOUNT FROM t"), 0) << errorNumbers();
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  ASSERT_EQ(st->irdRecord(1)->type, SQL_DOUBLE);
  st->fetchRowsPerTrip = 16;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number + " into " + std::to_string(c.chars));
    uint16_t noMore = 1;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    ASSERT_EQ(noMore, 0);
    for (bool wide : {false, true}) {
      std::vector<char16_t> buffer(256, u'#');
      SQLLEN length = 0;
      BaseOutString out(buffer.data(), static_cast<SQLLEN>(c.chars * (wide ? 2 : 1)), &length, nullptr);
      st->resetGetDataState();
      ASSERT_EQ(st->getData(1, wide ? SQL_C_WCHAR : SQL_C_CHAR, &out), 0) << errorNumbers();
      std::string got;
      if (wide)
        for (size_t i = 0; buffer[i]; i++) got += static_cast<char>(buffer[i]);
      else
        got = reinterpret_cast<const char*>(buffer.data());
      EXPECT_EQ(got, c.text) << (wide ? "wide" : "narrow");
      EXPECT_EQ(hasError(4), c.cut) << errorNumbers();
      if (!c.cut) EXPECT_EQ(length, static_cast<SQLLEN>(c.text.size() * (wide ? 2 : 1)));
      errors().clear();
    }
  }
  EXPECT_TRUE(finish(peer));
}

// A value longer than its type, or NUMBER bytes that are no number, is a
// protocol fault of the reply: nothing of it is delivered, cut or as some
// other number, and the session is lost.
TEST_F(PeerFetchTest, OverlongOrMalformedValueIsAProtocolFault) {
  struct Case {
    const char* name;
    Value text, number;
  } cases[] = {
      {"VARCHAR2(10) of 11 bytes", Value("abcdefghijk"), tnspeer::numberValue(1)},
      {"VARCHAR2(10) of 5,000 bytes", Value(std::string(5000, 'x')), tnspeer::numberValue(1)},
      {"NUMBER of 200 bytes", Value("a"), Value("\xC1" + std::string(199, '\x02'))},
      {"NUMBER of 300 bytes", Value("a"), Value("\xC1" + std::string(299, '\x02'))},
      {"NUMBER of the one byte 0xFF", Value("a"), Value(std::string("\xFF"))},
      {"NUMBER of the one byte 0x65", Value("a"), Value(std::string("\x65"))},
      {"NUMBER 0x80 followed by digits", Value("a"), Value(std::string("\x80\x02\x03"))},
      {"NUMBER with a digit byte out of range", Value("a"), Value(std::string("\xC1\x66"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.wire.outOfStep = 0;
    PeerRows rows(kPeerVersion, nameAndAmount(), {{c.text, c.number}, {Value("short"), tnspeer::numberValue(2)}}, 3);
    Peer peer({describe(), rows.executeWithRows(kQuery)});
    ASSERT_TRUE(open(peer));
    described(3);
    EXPECT_EQ(st->executePreparedStmt(), 1);
    EXPECT_TRUE(server.lost());
    EXPECT_FALSE(hasError(4)) << errorNumbers();
    EXPECT_NE(errors().getCount(), 0u);
    EXPECT_TRUE(finish(peer));
    st->setToAllocatedState(1);
    errors().clear();
  }
}

// A catalog query the server refuses stands as an empty result, and the
// refusal's records do not wait for the next failing call.
TEST_F(PeerFetchTest, FailedCatalogQueryIsEmptyAndLeavesNoRecords) {
  Peer peer({Peer::step(Peer::call(0x5E), tnspeer::dataPacket(error(942, "ORA-00942: table or view does not exist")))});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare(u16(kQuery)), 0) << errorNumbers();
  st->prepareKind = PREP_CATALOG;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  EXPECT_EQ(conn->errorHandler->getLastErrorRecord(), nullptr);
  uint16_t noMore = 0;
  ASSERT_EQ(st->fetchRow(&noMore), 0);
  EXPECT_EQ(noMore, 1);
  EXPECT_TRUE(finish(peer));
}

// Server errors the execution answers itself: a function called as a
// procedure (PLS-00221) or the reverse (PLS-00222) and an INSERT into a
// view that needs the other form (ORA-02031) ask the framework to prepare
// and run again, once; a compilation with errors (ORA-24344) succeeds.
TEST_F(PeerFetchTest, RetriedAndAcceptedServerErrors) {
  struct Case {
    const char16_t* sql;
    uint16_t number;
    const char* text;
    uint8_t bit;
    bool again;
  } cases[] = {
      {u"BEGIN f(1); END;", 6550, "ORA-06550: line 1, column 7:\nPLS-00221: 'F' is not a procedure or is undefined",
       Or8Statement::ExecFunctionConfirmed, true},
      {u"BEGIN p(1); END;", 6550, "ORA-06550: line 1, column 7:\nPLS-00222: no function with name 'P' exists",
       Or8Statement::ExecProcedureConfirmed, true},
      {u"INSERT INTO v VALUES (1)", 2031, "ORA-02031: no ROWID for fixed tables or for external-organized tables",
       Or8Statement::ExecRetried2031, true},
      {u"CREATE PROCEDURE p AS BEGIN x; END;", 24344, "ORA-24344: success with compilation error", 0, false},
  };
  for (const Case& c : cases) {
    Peer peer({Peer::step(Peer::call(0x5E), tnspeer::dataPacket(error(c.number, c.text)))});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(prepare(c.sql), 0) << errorNumbers();
    st->stmtFlags &= ~BaseStatement::RePrepareRequested;
    EXPECT_EQ(st->executePreparedStmt(), 0) << c.number << " " << errorNumbers();
    EXPECT_EQ((st->stmtFlags & BaseStatement::RePrepareRequested) != 0, c.again) << c.number;
    if (c.bit) {
      EXPECT_NE(st->execFlags & c.bit, 0) << c.number;
    }
    // A retried error is gone; the compilation's stays as a warning.
    EXPECT_EQ(errors().getCount(), c.again ? 0u : 1u) << c.number << " " << errorNumbers();
    EXPECT_TRUE(finish(peer));
    errors().clear();
    st->execFlags = 0;
    st->setToAllocatedState(1);
  }
}

// A batch reply of these rows whose status claims count rows in all.
Bytes claimedBatch(const std::vector<std::vector<Value>>& rows, uint32_t count, uint16_t returnCode) {
  Bytes reply;
  for (size_t i = 0; i < rows.size(); i++) {
    if (!i) reply += tnspeer::rowHeader(1);
    reply += tnspeer::rowData(tnspeer::rowValues(rows[i], nameAndAmount(), kPeerVersion));
  }
  return tnspeer::dataPackets(reply + tnspeer::cursorStatus(kPeerVersion, count, returnCode, 1), 2048);
}

// A row count past the rows the reply carried: the rows delivered are the
// rows decoded, the count is a protocol fault and the session out of step.
TEST_F(PeerFetchTest, RowCountPastTheRowsOfTheReplyIsAProtocolFault) {
  struct Case {
    const char* name;
    bool inFetch;     // the lie comes with the second batch's fetch
    uint32_t count;   // what the status claims in all
    uint32_t batch;
  } cases[] = {{"execute, 2 rows claimed 40", false, 40, 3},
               {"execute, 2 rows claimed 3", false, 3, 3},
               {"fetch, 2 more rows claimed 40", true, 40, 2},
               {"fetch, 2 more rows claimed 5", true, 5, 2}};
  for (const Case& c : cases) {
    server.wire.outOfStep = 0;
    std::vector<Peer::Step> steps = {describe()};
    if (c.inFetch) {
      steps.push_back(Peer::step(Peer::call(0x5E), claimedBatch(namedRows(2), 2, 0)));
      steps.push_back(Peer::step(Peer::call(0x5E), claimedBatch(namedRows(2), c.count, 1403)));
    } else {
      steps.push_back(Peer::step(Peer::call(0x5E), claimedBatch(namedRows(2), c.count, 1403)));
    }
    Peer peer(steps);
    ASSERT_TRUE(open(peer));
    described(c.batch);
    if (!c.inFetch) {
      EXPECT_EQ(st->executePreparedStmt(), 1) << c.name;
    } else {
      ASSERT_EQ(st->executePreparedStmt(), 0) << c.name << " " << errorNumbers();
      uint16_t noMore = 0;
      int delivered = 0;
      int rc = 0;
      for (int guard = 0; guard < 10 && !(rc = st->fetchRow(&noMore)) && !noMore; guard++) {
        delivered++;
        EXPECT_FALSE(wideText(1).empty()) << c.name;
      }
      EXPECT_EQ(rc, 1) << c.name;
      EXPECT_EQ(delivered, 2) << c.name;
    }
    EXPECT_TRUE(server.lost()) << c.name;
    EXPECT_TRUE(finish(peer)) << c.name;
    st->setToAllocatedState(1);
    errors().clear();
  }
}

// A full batch whose status already says "no data found" ends the rows:
// no fetch follows it, with the execute or with a fetch.
TEST_F(PeerFetchTest, FullBatchThatEndsTheRowsIsNotFollowedByAFetch) {
  for (bool inFetch : {false, true}) {
    std::vector<Peer::Step> steps = {describe()};
    if (inFetch) steps.push_back(Peer::step(Peer::call(0x5E), claimedBatch(namedRows(2), 2, 0)));
    steps.push_back(Peer::step(Peer::call(0x5E), claimedBatch(namedRows(2), inFetch ? 4 : 2, 1403)));
    Peer peer(steps);
    ASSERT_TRUE(open(peer));
    described(2);
    ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
    EXPECT_EQ(fetchAll().size(), inFetch ? 4u : 2u) << inFetch;
    EXPECT_TRUE(finish(peer)) << inFetch;
    EXPECT_EQ(peer.requests().size(), steps.size()) << inFetch;
    st->setToAllocatedState(1);
  }
}

// DATE bytes that name no date or time are refused with 22007 whatever
// the C type, not handed on as a made-up timestamp.
TEST_F(PeerFetchTest, DateBytesOutOfRangeAreAnInvalidDatetime) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {{"2024-03-05 10:20:30", std::string("\x78\x7C\x03\x05\x0B\x15\x1F", 7), true},
               {"2024-02-29", std::string("\x78\x7C\x02\x1D\x01\x01\x01", 7), true},
               {"month 13", std::string("\x78\x7C\x0D\x05\x0B\x15\x1F", 7), false},
               {"month 0", std::string("\x78\x7C\x00\x05\x0B\x15\x1F", 7), false},
               {"day 0", std::string("\x78\x7C\x03\x00\x0B\x15\x1F", 7), false},
               {"April 31", std::string("\x78\x7C\x04\x1F\x0B\x15\x1F", 7), false},
               {"2023-02-29", std::string("\x78\x7B\x02\x1D\x01\x01\x01", 7), false},
               {"hour 24", std::string("\x78\x7C\x03\x05\x19\x15\x1F", 7), false},
               {"minute 60", std::string("\x78\x7C\x03\x05\x0B\x3D\x1F", 7), false},
               {"second byte 0", std::string("\x78\x7C\x03\x05\x0B\x15\x00", 7), false},
               {"century 0", std::string("\x00\x7C\x03\x05\x0B\x15\x1F", 7), false}};
  for (const Case& c : cases) {
    for (int16_t cType : {SQL_C_TYPE_TIMESTAMP, SQL_C_CHAR}) {
      ColumnInfo d;
      d.type = 12;
      d.maxLength = 7;
      d.name = "D";
      PeerRows rows(kPeerVersion, {d}, {{Value(c.bytes)}}, 3);
      Bytes described = tnspeer::dataPacket(tnspeer::hex("08") + tnspeer::describeInfo(kPeerVersion, {d}, false) +
                                            tnspeer::cursorStatus(kPeerVersion, 0, 0));
      Peer peer({Peer::step(Peer::call(0x62), described), rows.executeWithRows("SELECT D FROM t")});
      ASSERT_TRUE(open(peer));
      ASSERT_EQ(prepare(u"SELECT D FROM t"), 0) << errorNumbers();
      ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
      st->fetchRowsPerTrip = 3;
      ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
      uint16_t noMore = 1;
      ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
      char buffer[64] = {};
      SQLLEN length = 0;
      BaseOutString out(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr);
      st->resetGetDataState();
      errors().clear();
      const int rc = st->getData(1, cType, &out);
      if (c.valid) {
        EXPECT_EQ(rc, 0) << c.name << " " << errorNumbers();
      } else {
        EXPECT_EQ(rc, 1) << c.name << " C type " << cType;
        ASSERT_GE(errors().getCount(), 1u) << c.name;
        EXPECT_EQ(state(0), "22007") << c.name;
      }
      EXPECT_TRUE(finish(peer));
      st->setToAllocatedState(1);
      errors().clear();
    }
  }
}

// A TIMESTAMP WITH TIME ZONE of 10:20:30 UTC at +02:00, fetched as a
// timestamp: mode 1 gives the value's own zone, 2 UTC.
TEST_F(PeerFetchTest, TimestampWithTimeZoneModes) {
  struct Case {
    uint32_t mode;
    uint16_t hour;
  } cases[] = {{1, 12}, {2, 10}};
  for (const Case& c : cases) {
    conn->enableTimestampWithTimeZone = true;
    conn->connData->fetchTswtzAsTimestamp = c.mode;
    // The protocol layer reads the mode from the session's connection data.
    server.connData = conn->connData;
    ColumnInfo t;
    t.type = 181;
    t.maxLength = 13;
    t.name = "T";
    const std::string value("\x78\x7C\x03\x05\x0B\x15\x1F\x00\x00\x00\x00\x16\x3C", 13);
    PeerRows rows(kPeerVersion, {t}, {{Value(value)}}, 3);
    Bytes described = tnspeer::dataPacket(tnspeer::hex("08") + tnspeer::describeInfo(kPeerVersion, {t}, false) +
                                          tnspeer::cursorStatus(kPeerVersion, 0, 0));
    Peer peer({Peer::step(Peer::call(0x62), described), rows.executeWithRows("SELECT T FROM t")});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(prepare(u"SELECT T FROM t"), 0) << errorNumbers();
    ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
    st->fetchRowsPerTrip = 3;
    ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
    uint16_t noMore = 1;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    SQL_TIMESTAMP_STRUCT ts = {};
    SQLLEN length = 0;
    BaseOutString out(&ts, static_cast<SQLLEN>(sizeof ts), &length, nullptr);
    st->resetGetDataState();
    ASSERT_EQ(st->getData(1, SQL_C_TYPE_TIMESTAMP, &out), 0) << errorNumbers();
    EXPECT_EQ(ts.year, 2024);
    EXPECT_EQ(ts.hour, c.hour) << c.mode;
    EXPECT_EQ(ts.minute, 20);
    EXPECT_EQ(ts.second, 30);
    EXPECT_TRUE(finish(peer));
    st->setToAllocatedState(1);
  }
}

// An array INSERT: the server stops at the failing row; the rows before
// it succeeded, the rest never ran; when the first fails none did.
TEST_F(PeerFetchTest, ArrayExecuteFailureMarksEachRow) {
  struct Case {
    uint32_t processed;
    std::vector<SQLUSMALLINT> statuses;
  };
  const Case cases[] = {{3, {0, 0, 0, 5, 7, 7, 7, 7, 7, 7}}, {0, {5, 1, 1, 1, 1, 1, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    tnspeer::Status s;
    s.rowCount = c.processed;
    s.returnCode = 1;
    s.text = "ORA-00001: unique constraint (U.PK) violated";
    s.version10 = true;
    Peer::Expect e = Peer::call(0x5E);
    e.match = [](const Bytes& p) -> std::string {
      tnspeer::Oall8Call call;
      std::string why;
      if (!tnspeer::decodeOall8(p, kPeerVersion, false, &call, &why)) return why;
      return call.rows == 10 ? "" : "iterations " + std::to_string(call.rows);
    };
    Peer peer({Peer::step(e, tnspeer::dataPacket(tnspeer::errorMessage(s)))});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(prepare(u"INSERT INTO t VALUES (1)"), 0) << errorNumbers();
    SQLUSMALLINT statuses[10] = {};
    st->ipd->arrayStatusPtr = statuses;
    st->boundParamSetSize = 10;
    EXPECT_EQ(st->executePreparedStmt(), 1);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 10), c.statuses);
    EXPECT_TRUE(finish(peer));
    st->ipd->arrayStatusPtr = nullptr;
    st->boundParamSetSize = 1;
    errors().clear();
  }
}

}  // namespace
