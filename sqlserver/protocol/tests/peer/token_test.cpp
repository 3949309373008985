// The token loop against the TDS peer: DONE handling and row counts for
// both ODBC versions, server messages, unknown and skipped tokens, the
// table-name, column-information and order tokens across packets, held
// messages, no-wait calls and cancellation.
#include <unistd.h>

#include "tdsexec.h"
#include "tdsnettest.h"
#include "tdstoken.h"

using namespace tdsw;
using tdspeer::Bytes;
using tdspeer::Kind;

namespace {

class TokenTest : public NetTest {
 protected:
  int records() {
    int n = 0;
    for (DiagnosticRecord* r = st->head.firstDiagnostic; r; r = r->next) ++n;
    return n;
  }
};

TEST_F(TokenTest, LoneDoneEndsTheCallAndReleasesTheConnection) {
  start({reply("update t set a = 1", tdspeer::done())});
  st->rowCount = 77;
  EXPECT_EQ(run("update t set a = 1"), 0);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_EQ(st->rowCount, 77);
  EXPECT_FALSE(conn->netFlags & kNetResultPending);
}

TEST_F(TokenTest, CountOfADoneGivesTheRowCount) {
  start({reply("insert", tdspeer::done(0x10, 0xC3, 5))});
  EXPECT_EQ(run("insert"), 0);
  EXPECT_EQ(st->resultKind, 2u);
  EXPECT_EQ(st->rowCount, 5);
  EXPECT_TRUE(st->stateBits & kRowCountKnown);
  EXPECT_EQ(st->currentCommand, 0xC3);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

// A DONE count is unsigned 32-bit: SQLRowCount gives it whole.
TEST_F(TokenTest, CountsAbove31BitsReadBackWhole) {
  const uint32_t counts[] = {5, 0x7FFFFFFFu, 0x80000000u, 3000000000u, 0xFFFFFFFFu};
  for (uint32_t n : counts) {
    SCOPED_TRACE(n);
    start({reply("update", tdspeer::done(0x10, 0xC5, n))});
    EXPECT_EQ(run("update"), 0);
    SQLLEN count = 0;
    EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, static_cast<SQLLEN>(n));
    closeSocket();
  }
}

// The end of a response without a result set clears the columns-described
// bit, but in a prepared execution; a result set or an open server cursor
// keeps it.
TEST_F(TokenTest, EndOfAResponseWithoutColumnsForgetsTheDescription) {
  const std::vector<tdspeer::Column> cols{{"a", tdspeer::Type::Int4}};
  const struct {
    const char* name;
    tdspeer::Bytes reply;
    uint32_t stateBits;
    uint32_t described;
  } cases[] = {
      {"RowCount", tdspeer::done(0x10, 0xC3, 1), 0, 0},
      {"Nothing", tdspeer::done(), 0, 0},
      {"MoreThenCount", tdspeer::done(0x01, 0xC3, 0) + tdspeer::done(0x10, 0xC3, 2), 0, 0},
      {"PreparedExecution", tdspeer::done(0x10, 0xC3, 1), 0x40000, 1},
      {"ServerCursorOpen", tdspeer::done(0x10, 0xC3, 1), 0x800, 1},
      {"ResultSet", tdspeer::resultSet(cols, {}, tdspeer::kTds70), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({reply("q", c.reply)});
    st->columnsDescribed = 1;
    st->stateBits |= c.stateBits;
    run("q");
    for (int i = 0; i < 4 && !IsConnectionNotBusyWithMe(st); ++i) ProcessTDSStream(st, kStreamFirstCall, 0);
    EXPECT_EQ(st->columnsDescribed, c.described);
    st->stateBits &= ~c.stateBits;
    closeSocket();
  }
}

TEST_F(TokenTest, TwoCountsStopAfterTheFirstForOdbc3) {
  start({reply("two", tdspeer::done(0x11, 0xC3, 1) + tdspeer::done(0x10, 0xC3, 2))});
  EXPECT_EQ(run("two"), 0);
  EXPECT_EQ(st->rowCount, 1);
  EXPECT_TRUE(conn->netFlags & kNetResultPending);
  EXPECT_EQ(conn->busyOwner, st);
  // The next result, as SQLMoreResults asks for it.
  EXPECT_EQ(ProcessTDSStream(st, kStreamFirstCall, 0), 0);
  EXPECT_EQ(st->rowCount, 2);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(TokenTest, TwoCountsGoOnToTheLastForOdbc2) {
  start({reply("two", tdspeer::done(0x11, 0xC3, 1) + tdspeer::done(0x10, 0xC3, 2))});
  conn->connFlags |= kConnOdbc2;
  EXPECT_EQ(run("two"), 0);
  EXPECT_EQ(st->rowCount, 2);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

// A server message longer than a record holds keeps its record: the text
// is cut to the longest a record holds, and its number, server and line
// stay.
TEST_F(TokenTest, ServerMessageLongerThanARecordHoldsIsCut) {
  const size_t longest = 16330;
  const SQLSMALLINT serverField = -1152, lineField = -1154;  // the driver's own fields
  const struct {
    size_t units, kept;
  } cases[] = {{longest, longest}, {longest + 1, longest}, {20000, longest}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    std::string text(c.units, 'x');
    text[0] = 'A';
    start({reply("bad", tdspeer::error(50000, 1, 16, text, tdspeer::kTds70, "SRV9", "proc7", 42) +
                            tdspeer::done(0x02))});
    EXPECT_EQ(run("bad"), -1);
    ASSERT_EQ(records(), 1);
    std::vector<SQLWCHAR> out(40000);
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(tdsw::SQLGetDiagRecWide(SQL_HANDLE_STMT, stmt, 1, state, &native, out.data(),
                                      static_cast<SQLSMALLINT>(32000), &length),
              SQL_SUCCESS);
    EXPECT_EQ(native, 50000);
    const std::string composed = narrow(reinterpret_cast<const uint16_t*>(out.data()));
    const size_t at = composed.find('A');
    ASSERT_NE(at, std::string::npos) << composed.substr(0, 80);
    EXPECT_EQ(composed.size() - at, c.kept);
    EXPECT_EQ(static_cast<size_t>(length), composed.size());
    SQLWCHAR server[32] = {};
    SQLSMALLINT serverLength = 0;
    EXPECT_EQ(tdsw::SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, 1, serverField, server, sizeof server,
                                        &serverLength),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(server)), "SRV9");
    SQLUSMALLINT line = 0;
    EXPECT_EQ(tdsw::SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, 1, lineField, &line, sizeof line, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(line, 42);
    closeSocket();
  }
}

TEST_F(TokenTest, ErrorWithTheDoneErrorBitFailsWithOneDiagnostic) {
  start({reply("bad", tdspeer::error(208, 1, 16, "Invalid object name 'x'.", tdspeer::kTds70) +
                          tdspeer::done(0x02))});
  EXPECT_EQ(run("bad"), -1);
  EXPECT_EQ(records(), 1);
  SQLINTEGER native = 0;
  EXPECT_EQ(record(1, nullptr, &native), "[Quillon Corvane][ODBC SQL Server Driver][SQL Server]Invalid object name 'x'.");
  EXPECT_EQ(native, 208);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_EQ(st->resultKind, 0u);
}

TEST_F(TokenTest, InformationGivesSuccessWithInfo) {
  start({reply("print", tdspeer::info(0, 1, 10, "hello", tdspeer::kTds70) + tdspeer::done())});
  EXPECT_EQ(run("print"), 1);
  EXPECT_EQ(records(), 1);
}

TEST_F(TokenTest, FatalClassMarksTheLinkBroken) {
  start({reply("fatal", tdspeer::error(21, 1, 20, "Fatal.", tdspeer::kTds70) + tdspeer::done(0x02))});
  EXPECT_EQ(run("fatal"), -1);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(TokenTest, UnknownTokenIs20147AndTheResponseIsFlushed) {
  // A 4-byte length of almost 4 GiB must not size any buffer.
  start({reply("odd", tdspeer::u8(0x20) + tdspeer::le32(0xFFFFFFF0u) + tdspeer::done())});
  uint32_t before = conn->tokenBufferSize;
  EXPECT_EQ(run("odd"), -1);
  EXPECT_EQ(messages(st), "20147");
  EXPECT_EQ(st->head.firstDiagnostic->nativeError, 0x20);
  EXPECT_EQ(conn->tokenBufferSize, before);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

// A row before any description of its columns is a protocol error: the
// response is flushed and the connection is free again.
TEST_F(TokenTest, RowWithoutADescriptionIs20154) {
  start({reply("rows", tdspeer::returnStatus(1) + tdspeer::u8(0xD1) + tdspeer::le32(5) + tdspeer::done(0x10, 0xC1, 1))});
  EXPECT_EQ(run("rows"), -1);
  ASSERT_EQ(messages(st), "20154");
  EXPECT_EQ(st->head.firstDiagnostic->nativeError, 0xD1);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 0u);
}

// A response flushed after an error that does not end in a final DONE is
// out of step: the call fails (no "more results" after it), and the
// connection is lost, so the next call fails with 08S01 off the network.
TEST_F(TokenTest, FlushWithoutAFinalDoneLosesTheConnection) {
  const struct {
    const char* name;
    Bytes tail;
  } cases[] = {
      {"NoDone", tdspeer::returnStatus(1) + tdspeer::returnStatus(2)},
      {"DoneWithMore", tdspeer::done(0x01)},
      {"CutToken", tdspeer::returnStatus(3) + Bytes("\x79\x19", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({reply("odd", tdspeer::returnStatus(7) + tdspeer::u8(0x42) + c.tail)});
    EXPECT_EQ(run("odd"), -1);
    EXPECT_EQ(messages(st), "20147");
    EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
    EXPECT_EQ(conn->busyOwner, nullptr);
    FreeErrors(st);
    EXPECT_EQ(send("select 1"), -1);
    std::string state;
    record(1, &state);
    EXPECT_EQ(state, "08S01");
    EXPECT_EQ(peer->requests(Kind::Language).size(), 1u);
    FreeErrors(st);
    closeSocket();
  }
}

TEST_F(TokenTest, SkippedTokensArePassedOver) {
  Bytes offset = tdspeer::u8(0x78) + tdspeer::le32(7);            // fixed 4 bytes
  Bytes control = tdspeer::u8(0xAE) + tdspeer::le16(3) + "abc";  // 2-byte length
  start({reply("skip", offset + control + tdspeer::done(0x10, 0xC3, 3))});
  EXPECT_EQ(run("skip"), 0);
  EXPECT_EQ(st->rowCount, 3);
  EXPECT_EQ(records(), 0);
}

TEST_F(TokenTest, TableNamesColumnInfoAndOrderAcrossPackets) {
  Bytes tokens = tdspeer::tabName({"orders", "a_rather_long_table_name"}, tdspeer::kTds70) +
                 tdspeer::colInfo({{1, 1, 0x08, ""}, {2, 2, 0x30, "base"}, {3, 1, 0x04, ""}}, tdspeer::kTds70) +
                 tdspeer::order({2, 0}, tdspeer::kTds70) + tdspeer::done(0x10, 0xC1, 0);
  start({reply("q", tokens, 8 + 7)});  // every token crosses packets
  st->describedColumns = 3;
  st->visibleColumns = 3;
  st->columnInfo = static_cast<ColumnTokenInfo*>(SQLAllocateMemory(st, 3 * sizeof(ColumnTokenInfo)));
  EXPECT_EQ(run("q"), 0);
  ASSERT_EQ(st->tableNameCount, 2u);
  EXPECT_EQ(narrow(st->tableNames), "orders");
  EXPECT_EQ(narrow(st->tableNames + kTableNameUnits), "a_rather_long_table_name");
  EXPECT_EQ(st->columnInfo[0].tableNumber, 1);
  EXPECT_EQ(st->columnInfo[0].flags, kColumnKey);
  EXPECT_EQ(st->columnInfo[1].tableNumber, 2);
  EXPECT_EQ(st->columnInfo[1].flags, kColumnHidden);
  EXPECT_EQ(narrow(st->columnInfo[1].baseName), "base");
  EXPECT_EQ(st->columnInfo[2].flags, kColumnExpression);
  EXPECT_EQ(st->visibleColumns, 2);
  EXPECT_EQ(st->orderCount, 2u);
  EXPECT_EQ(st->columnInfo[1].orderPosition, 1);
  EXPECT_EQ(st->columnInfo[0].orderPosition, 0);
  EXPECT_GE(conn->tokenBufferSize, 269u);
  SQLFreeMemory(st, st->columnInfo);
  st->columnInfo = nullptr;
}

struct Malformed {
  const char* name;
  Bytes tokens;
  uint16_t message;
};

void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

class MalformedTokenTest : public TokenTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedTokenTest, EndsTheResponseWithAnError) {
  start({reply("q", GetParam().tokens + tdspeer::done())});
  st->describedColumns = 1;
  st->columnInfo = static_cast<ColumnTokenInfo*>(SQLAllocateMemory(st, sizeof(ColumnTokenInfo)));
  EXPECT_EQ(run("q"), -1);
  ASSERT_NE(st->head.firstDiagnostic, nullptr);
  EXPECT_EQ(st->head.firstDiagnostic->messageId, GetParam().message);
  EXPECT_EQ(conn->busyOwner, nullptr);
  SQLFreeMemory(st, st->columnInfo);
  st->columnInfo = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, MalformedTokenTest,
    ::testing::Values(Malformed{"OrderBeyondTheColumns", tdspeer::order({2}, tdspeer::kTds70), 20154},
                      Malformed{"TableNameRunsPastItsToken", tdspeer::hex("A4 03 00 05 00 61"), 20154},
                      Malformed{"ColumnInfoCutInAnEntry", tdspeer::hex("A5 02 00 01 01"), 20154},
                      Malformed{"ColumnInfoNamePastItsToken", tdspeer::hex("A5 05 00 01 01 20 09 41"), 20154},
                      Malformed{"AttentionAcknowledgedWithoutAnAttention", tdspeer::done(0x21), 20154}),
    [](const ::testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });

TEST_F(TokenTest, RowsModeShowsANewKindOfRowBeforeItIsRead) {
  // A row token and its column data (one 4-byte value), as the fetch reads it.
  start({reply("rows", tdspeer::u8(0xD1) + tdspeer::le32(42) + tdspeer::done(0x10, 0xC1, 1))});
  ASSERT_EQ(send("rows"), 0);
  // What the description of the one column left; a fetch reads on from it.
  st->resultKind = 1;
  st->describedColumns = 1;
  EXPECT_EQ(ProcessTDSStream(st, kStreamRows, 0), 0);
  EXPECT_EQ(conn->netFlags & (kNetResultPending | kNetNewRowKind | kNetInRow), kNetResultPending | kNetNewRowKind);
  // The next call takes the row; its data stays in the stream.
  EXPECT_EQ(ProcessTDSStream(st, kStreamRows, 0), 0);
  EXPECT_TRUE(conn->netFlags & kNetInRow);
  unsigned char value[4];
  ASSERT_EQ(getbytes(conn, value, 4, nullptr, 0), 0);
  EXPECT_EQ(value[0], 42);
  EXPECT_EQ(ProcessTDSStream(st, kStreamRows, 0), 0);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(TokenTest, HeldMessagesAreLeftForTheNextCall) {
  start({reply("print", tdspeer::info(0, 1, 10, "held", tdspeer::kTds70) + tdspeer::done())});
  EXPECT_EQ(run("print", kStreamNewResponse | kStreamHoldMessages), 0);
  EXPECT_TRUE(conn->netFlags & kNetMessageHeld);
  EXPECT_EQ(records(), 0);
  EXPECT_EQ(ProcessTDSStream(st, 0, 0), 1);
  EXPECT_EQ(records(), 1);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(TokenTest, NoWaitCallReturnsStillExecutingThenCompletes) {
  Bytes payload = tdspeer::u8(1) + tdspeer::u8(4) + Bytes("abcdefgh");
  Bytes env = tdspeer::u8(0xE3) + tdspeer::le16(static_cast<unsigned>(payload.size())) + payload;
  tdspeer::Step s = reply("q", env + tdspeer::done(0x10, 0xC3, 9), 8 + 7);
  s.delayMs = 300;
  start({s});
  ASSERT_EQ(send("q", kNoWait), 0);
  int16_t rc = ProcessTDSStream(st, kStreamNewResponse | kStreamNoWait, 0);
  int calls = 1;
  while (rc == 2 && calls < 100) {
    usleep(50000);
    rc = ProcessTDSStream(st, kStreamNoWait, 0);
    ++calls;
  }
  EXPECT_EQ(rc, 0);
  EXPECT_GT(calls, 1);
  EXPECT_EQ(st->rowCount, 9);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(TokenTest, CancelDiscardsUpToTheAcknowledgement) {
  tdspeer::Step s = reply("wait", "");
  s.silent = true;
  start({s});
  ASSERT_EQ(send("wait", 5), 0);
  EXPECT_EQ(ProcessTDSStream(st, kStreamCancel, 0), -1);
  EXPECT_EQ(messages(st), "20179");
  EXPECT_EQ(conn->attentionAcknowledged, 1u);
  EXPECT_FALSE(conn->netFlags & kNetAttentionSent);
  EXPECT_EQ(conn->busyOwner, nullptr);
  auto packets = peer->packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].packet.type, 6);
  EXPECT_EQ(packets[1].packet.length, 8);
  EXPECT_EQ(packets[1].packet.number, 1);
}

TEST_F(TokenTest, QuietCancelPostsNothing) {
  tdspeer::Step s = reply("wait", "");
  s.silent = true;
  start({s});
  ASSERT_EQ(send("wait", 5), 0);
  EXPECT_EQ(ProcessTDSStream(st, kStreamCancel | kStreamQuietCancel, 0), 0);
  EXPECT_EQ(records(), 0);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(TokenTest, CancelWithNothingRunningSendsNothing) {
  start();
  EXPECT_EQ(ProcessTDSStream(st, kStreamCancel, 0), 0);
  usleep(50000);
  EXPECT_TRUE(peer->packets().empty());
}

TEST_F(TokenTest, TimeOutCancelsThenFails) {
  // The server answers the request only after the attention.
  tdspeer::Step s = reply("slow", "");
  s.silent = true;
  start({s});
  ASSERT_EQ(send("slow", 1), 0);
  EXPECT_EQ(ProcessTDSStream(st, kStreamNewResponse, 1), -1);
  EXPECT_EQ(messages(st), "20181");  // HYT00
  EXPECT_EQ(peer->requests(Kind::Attention).size(), 1u);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

// A time-out whose attention cannot go out in time either: one time-out
// record, and the half-read reply loses the connection, so the next call
// fails with 08S01 without touching the network.
TEST_F(TokenTest, TimeOutWithoutAnAttentionLosesTheConnection) {
  tdspeer::Step s = reply("slow", "");
  s.silent = true;
  start({s});
  ASSERT_EQ(send("slow", 1), 0);
  ASSERT_NE(st->requestBuffer, nullptr);
  // As while another thread still forms a request: the attention waits.
  st->requestBuffer[1] &= static_cast<unsigned char>(~1u);
  if (st->requestUsed == 0) st->requestUsed = 8;
  st->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)] = 1;
  EXPECT_EQ(ProcessTDSStream(st, kStreamNewResponse, 1), -1);
  st->requestBuffer[1] |= 1;
  st->requestUsed = 0;
  EXPECT_EQ(records(), 1);
  std::string state;
  record(1, &state);
  EXPECT_EQ(state, "HYT00");
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
  EXPECT_EQ(conn->busyOwner, nullptr);
  FreeErrors(st);
  EXPECT_EQ(send("select 1"), -1);
  record(1, &state);
  EXPECT_EQ(state, "08S01");
  EXPECT_TRUE(peer->requests(Kind::Attention).empty());
  EXPECT_EQ(peer->requests(Kind::Language).size(), 1u);
}

// Counts a server gives are checked against their caps before anything is
// allocated by them: the reply is a protocol error, read to its end, and
// the connection is free for the next request.
TEST_F(TokenTest, CountsAboveTheirCapsAllocateNothing) {
  auto withLength = [](uint8_t token, const Bytes& body) {
    return tdspeer::u8(token) + tdspeer::le16(static_cast<unsigned>(body.size())) + body;
  };
  // Whole descriptions of INT4 columns without names, and names of none.
  Bytes columns = tdspeer::u8(0x81) + tdspeer::le16(4097);
  Bytes computes = tdspeer::u8(0x88) + tdspeer::le16(4097) + tdspeer::le16(1) + tdspeer::u8(0);
  for (int i = 0; i < 4097; ++i) {
    columns += tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(0x38) + tdspeer::u8(0);
    computes += tdspeer::u8(0x4D) + tdspeer::le16(1) + tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(0x38) +
                tdspeer::u8(0);
  }
  Bytes manyNames70, manyNames42;
  for (int i = 0; i < 1025; ++i) manyNames70 += tdspeer::le16(0);
  for (int i = 0; i < 4097; ++i) manyNames42 += tdspeer::u8(0);
  const struct {
    const char* what;
    uint8_t version;
    Bytes tokens;
  } cases[] = {
      {"4097 described columns", 0x70, columns},
      {"4097 compute columns", 0x70, computes},
      {"1025 table names", 0x70, withLength(0xA4, manyNames70)},
      {"4097 column names under 4.2", 0x42, withLength(0xA0, manyNames42)},
  };
  int n = 0;
  std::vector<tdspeer::Step> script;
  for (const auto& c : cases) script.push_back(reply("q" + std::to_string(n++), c.tokens + tdspeer::done()));
  start(script);
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    conn->tdsVersion = c.version;
    FreeErrors(st);
    EXPECT_EQ(run("q" + std::to_string(n++)), -1);
    EXPECT_NE(messages(st).find("20154"), std::string::npos) << messages(st);
    EXPECT_EQ(conn->busyOwner, nullptr);
    EXPECT_LE(conn->tokenBufferSize, 65535u + 2082u);
  }
  conn->tdsVersion = 0x70;
}

}  // namespace
