// Fetch and get data of DB2 values the scripted server sends: DECFLOAT as
// a double, graphic LOBs and XML as 8-bit text, numbers as UTF-16 text.
#include <cstring>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "basecatalog.h"
#include "db2serverpeer.h"
#include "drdaresultsetrequest.h"

namespace {

Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }

// A row: no SQLCA, the data group present, the columns' bytes.
Bytes row(const Bytes& columns) { return Bytes("\xff\x00", 2) + columns; }

// The SQLCA of SQLCODE +100 with no row after it.
Bytes endOfRows() { return u8(0) + le32(100) + "02000SQLRI01F" + "\xff\xff" + "\xff"; }

class FetchTest : public ExecuteTest {
 protected:
  // One column of the DB2 type (the SQLDA) and FD:OCA type (the query
  // descriptor) with the rows' bytes; extdta: the LOB values the next
  // CNTQRY gets.
  void open(unsigned db2Type, uint32_t length, unsigned ccsid, unsigned drdaType, unsigned drdaLength,
            const Bytes& rows, const std::vector<Bytes>& extdta = {}) {
    start(extdta.empty() ? 1 : 2);
    if (xmlAsText) conn->comm.xmlDescribeType = SQL_WLONGVARCHAR;
    server.prepares = {sqldard(1, db2Type, length, ccsid)};
    Bytes open = drdapeer::object(0x241A, qrydsc(drdaType, drdaLength)) + drdapeer::object(0x241B, rows);
    server.opens = {open};
    server.extdta = extdta;
    ASSERT_EQ(execDirect("SELECT C FROM T"), SQL_SUCCESS) << errorNumbers();
    ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
  }
  // The result holds one row whose INTEGER column is value.
  void expectOneRow(int32_t value) {
    int32_t v = 0;
    SQLLEN length = 0;
    ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(st->SQLGetData(1, SQL_C_SLONG, &v, sizeof v, &length), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(v, value);
    EXPECT_EQ(st->SQLFetch(), SQL_NO_DATA) << diagnostics();
  }
  bool xmlAsText = false;
};

// 123.45 as a DECFLOAT(16), in the byte order of the wire.
const Bytes kDecFloat123_45 = drdapeer::hex("2230000000004 9C5");

TEST_F(FetchTest, DecFloat16AsDouble) {
  for (bool nullable : {false, true}) {
    SCOPED_TRACE(nullable ? "nullable" : "not null");
    open(996 + (nullable ? 1 : 0), 8, 0, 0xBA + (nullable ? 1 : 0), 8,
         row((nullable ? u8(0) : Bytes()) + kDecFloat123_45) + endOfRows());
    double v = 0;
    SQLLEN length = 0;
    ASSERT_EQ(st->SQLGetData(1, SQL_C_DOUBLE, &v, sizeof v, &length), SQL_SUCCESS) << diagnostics();
    EXPECT_DOUBLE_EQ(v, 123.45);
    EXPECT_EQ(length, 8);
    TearDown();
    SetUp();
  }
}

// An INTEGER read as SQL_C_WCHAR: UTF-16 digits, terminated.
TEST_F(FetchTest, IntegerAsWideText) {
  open(496, 4, 0, 0x02, 4, row(le32(static_cast<uint32_t>(-1234))) + endOfRows());
  SQLWCHAR text[16];
  memset(text, 0x55, sizeof text);
  SQLLEN length = 0;
  ASSERT_EQ(st->SQLGetData(1, SQL_C_WCHAR, text, sizeof text, &length), SQL_SUCCESS) << diagnostics();
  EXPECT_EQ(length, 10);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"-1234");
}

// A DBCLOB value in UTF-16 read as SQL_C_CHAR: the application's 8-bit
// text, terminated.
TEST_F(FetchTest, DbclobAsEightBitText) {
  const Bytes utf16be("\0h\0\xe9\0l\0l\0o", 10);
  open(412, 1048576, 1200, 0xCC, 0x8004, row(le32(10)) + endOfRows(), {utf16be});
  char text[16];
  memset(text, 'x', sizeof text);
  SQLLEN length = 0;
  ASSERT_EQ(st->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << diagnostics();
  EXPECT_EQ(length, 5);
  EXPECT_STREQ(text, "h\xe9llo");
}

// XML described as text, read as SQL_C_CHAR: the declaration of the
// application's encoding comes before the value in the first piece only.
TEST_F(FetchTest, XmlAsTextStartsWithItsDeclaration) {
  xmlAsText = true;
  const std::u16string value = u"<a>caf\u00e9</a>";
  Bytes xml;
  for (char16_t c : value) xml += Bytes{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  open(988, 1048576, 1208, 0xC6, 0x8004, row(le32(static_cast<uint32_t>(xml.size()))) + endOfRows(), {xml});
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";
  char text[64];
  SQLLEN length = 0;
  const SQLLEN first = static_cast<SQLLEN>(declaration.size()) + 6;
  ASSERT_EQ(st->SQLGetData(1, SQL_C_CHAR, text, first, &length), SQL_SUCCESS_WITH_INFO) << diagnostics() << text;
  EXPECT_EQ(std::string(text), declaration + "<a>ca");
  EXPECT_EQ(length, SQL_NO_TOTAL);
  memset(text, 0, sizeof text);
  ASSERT_EQ(st->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << diagnostics();
  EXPECT_EQ(std::string(text), "f\xe9</a>");
  EXPECT_EQ(length, 6);
}

// A batch of two queries: SQLMoreResults closes the first result and
// makes the second element current; the close's reply does not install
// the element's error list in place of the thread's.
TEST_F(FetchTest, BatchMovesFromTheFirstResultToTheNextElement) {
  start(3);
  conn->batchSupport = 1;
  server.prepares = {sqldard(1), sqldard(1)};
  const Bytes descriptor = drdapeer::object(0x241A, qrydsc(0x02, 4));
  server.opens = {descriptor + drdapeer::object(0x241B, row(le32(1)) + row(le32(2)) + endOfRows()),
                  descriptor + drdapeer::object(0x241B, row(le32(3)) + endOfRows())};
  ASSERT_EQ(execDirect("SELECT C FROM T;SELECT C FROM U"), SQL_SUCCESS) << diagnostics();
  ASSERT_EQ(st->batchMode, 1);
  std::vector<int32_t> values;
  int32_t v = 0;
  SQLLEN length = 0;
  while (st->SQLFetch() == SQL_SUCCESS) {
    EXPECT_EQ(st->SQLGetData(1, SQL_C_SLONG, &v, sizeof v, &length), SQL_SUCCESS) << diagnostics();
    values.push_back(v);
  }
  EXPECT_EQ(values, (std::vector<int32_t>{1, 2}));
  ZuErrorList* before = ZuErrorKeeper::getErrorList();
  ASSERT_EQ(st->SQLMoreResults(), SQL_SUCCESS) << diagnostics();
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), before);
  ASSERT_NE(st->batch, nullptr);
  EXPECT_EQ(st->currentBatch, st->batch->nextStmt());
  EXPECT_EQ(commands().back().front(), kCLSQRY);
  // The second element's rows came in the batch's reply, before the close.
  values.clear();
  while (st->SQLFetch() == SQL_SUCCESS) {
    EXPECT_EQ(st->SQLGetData(1, SQL_C_SLONG, &v, sizeof v, &length), SQL_SUCCESS) << diagnostics();
    values.push_back(v);
  }
  EXPECT_EQ(values, (std::vector<int32_t>{3})) << diagnostics();
}

// "INSERT ...;SELECT ...": after the execution the INSERT is the current
// element (no columns, its row count); SQLMoreResults moves to the SELECT,
// whose rows came in the same reply; after it nothing follows.
TEST_F(FetchTest, BatchStartsAtItsFirstElement) {
  start(3);
  conn->batchSupport = 1;
  server.prepares = {sqldard(0), sqldard(1)};
  server.results = {0};
  server.opens = {drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, row(le32(7)) + endOfRows())};
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (7);SELECT C FROM T"), SQL_SUCCESS) << diagnostics();
  ASSERT_EQ(st->batchMode, 1);
  SQLSMALLINT columns = -1;
  SQLLEN rows = -5;
  ASSERT_EQ(st->SQLNumResultCols(&columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  ASSERT_EQ(st->SQLRowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(st->SQLMoreResults(), SQL_SUCCESS) << diagnostics();
  // The INSERT opened no query: nothing to close.
  EXPECT_EQ(commands().size(), 2u);
  ASSERT_EQ(st->SQLNumResultCols(&columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 1);
  expectOneRow(7);
  EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA) << diagnostics();
  EXPECT_EQ(commands().size(), 3u);
  EXPECT_EQ(commands().back(), (std::vector<uint16_t>{kCLSQRY, kRDBCMM}));
}

// A level-15 server answers each element of a batch's execution in a
// reply of its own: every element's reply is read, and nothing is left on
// the wire for the next statement.
struct SplitCase {
  const char* name;
  const char* text;
  bool async;
  std::vector<SQLSMALLINT> columns;  // per element
  std::vector<SQLLEN> rows;          // per element without columns
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitRepliesTest : public FetchTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitRepliesTest, EveryElementsReplyIsRead) {
  const SplitCase& t = GetParam();
  // The logon, the describe chain, then the execution whose later
  // elements' replies come on release.
  laterAfter = 1;
  start(3);
  conn->batchSupport = 1;
  conn->comm.serverLevel = 15;
  server.splitExecutions = true;
  for (SQLSMALLINT c : t.columns) server.prepares.push_back(sqldard(c));
  server.opens = {drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, row(le32(7)) + endOfRows())};
  if (t.async) {
    ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
  }
  SQLRETURN rc = SQL_ERROR;
  if (t.async) {
    // Until the first element's reply is in, then still executing while
    // the others are held back.
    for (int i = 0; i < 1000 && peer->received().size() < 5; i++) {
      rc = execDirect(t.text);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 3; i++) {
      rc = execDirect(t.text);
      EXPECT_EQ(rc, SQL_STILL_EXECUTING) << diagnostics();
    }
    EXPECT_EQ(st->batchWalkOpen, 1);
    peer->release();
    rc = pollUntilDone(t.text);
  } else {
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      peer->release();
    });
    rc = execDirect(t.text);
    releaser.join();
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
  ASSERT_EQ(st->batchMode, 1);
  for (size_t i = 0; i < t.columns.size(); i++) {
    SCOPED_TRACE(i);
    if (i) { ASSERT_EQ(st->SQLMoreResults(), SQL_SUCCESS) << diagnostics(); }
    SQLSMALLINT columns = -1;
    ASSERT_EQ(st->SQLNumResultCols(&columns), SQL_SUCCESS);
    EXPECT_EQ(columns, t.columns[i]);
    if (columns) {
      expectOneRow(7);
    } else {
      SQLLEN rows = -5;
      ASSERT_EQ(st->SQLRowCount(&rows), SQL_SUCCESS);
      EXPECT_EQ(rows, t.rows[i]);
    }
  }
  EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA) << diagnostics();
  // Nothing of the batch's replies is left unread: the server wrote them
  // all at once, and no further reply has begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int pending = 0;
  ASSERT_EQ(st->replyBuffer.bufferReply(1, &pending), 0) << diagnostics();
  EXPECT_EQ(pending, 1) << "a reply was left on the wire";
  if (st->replyBuffer.wire) st->replyBuffer.wire->pendingReplyOwner = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Batches, SplitRepliesTest,
    ::testing::Values(SplitCase{"TwoInserts", "INSERT INTO T VALUES (1);INSERT INTO U VALUES (2)", false, {0, 0}, {1, 1}},
                      SplitCase{"InsertQueryInsert", "INSERT INTO T VALUES (1);SELECT C FROM T;INSERT INTO U VALUES (2)",
                                false, {0, 1, 0}, {1, 0, 1}},
                      SplitCase{"InsertQueryAsync", "INSERT INTO T VALUES (1);SELECT C FROM T", true, {0, 1}, {1, 0}},
                      SplitCase{"QueryInsertAsync", "SELECT C FROM T;INSERT INTO U VALUES (2)", true, {1, 0}, {0, 1}}),
    [](const ::testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

// Asynchronous fetch: while the peer holds the reply of the CNTQRY that
// the third row needs, each SQLFetch returns SQL_STILL_EXECUTING without
// sending again; once the reply is out the row comes, then the end.
TEST_F(FetchTest, ContinuationReplyStillToComeKeepsTheFetchExecuting) {
  start(3, 1);
  server.prepares = {sqldard(1)};
  server.opens = {drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, row(le32(1)) + row(le32(2)))};
  const std::vector<Bytes> blocks{row(le32(3)) + endOfRows()};
  server.blocks = &blocks;
  server.endAfterBlocks = true;
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS);
  ASSERT_EQ(pollUntilDone("SELECT C FROM T"), SQL_SUCCESS) << diagnostics();
  std::vector<int32_t> values;
  auto value = [&] {
    int32_t v = 0;
    SQLLEN length = 0;
    EXPECT_EQ(st->SQLGetData(1, SQL_C_SLONG, &v, sizeof v, &length), SQL_SUCCESS) << diagnostics();
    values.push_back(v);
  };
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << diagnostics();
    value();
  }
  for (int i = 0; i < 3; i++) EXPECT_EQ(st->SQLFetch(), SQL_STILL_EXECUTING) << diagnostics();
  EXPECT_TRUE(st->stmtFlags & BaseStatement::AsyncPending);
  peer->release();
  SQLRETURN rc = SQL_STILL_EXECUTING;
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rc = st->SQLFetch();
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
  EXPECT_FALSE(st->stmtFlags & BaseStatement::AsyncPending);
  value();
  EXPECT_EQ(st->SQLFetch(), SQL_NO_DATA) << diagnostics();
  EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3}));
  // One CNTQRY, answered once.
  EXPECT_EQ(server.chains.size(), 2u);
  size_t continuations = 0;
  for (const std::vector<uint16_t>& c : server.chains)
    for (uint16_t cp : c) continuations += cp == kCNTQRY;
  EXPECT_EQ(continuations, 1u);
}

// A server that answers every CNTQRY with an empty block neither sends a
// row nor ends the query: the fetch gives up after a bounded number of
// continuations with 08S01, and the connection is lost for good (the query
// is still open there), so that nothing else goes out on it.
TEST_F(FetchTest, EmptyBlocksWithoutEndAreAProtocolError) {
  const int offered = 60;
  start(1 + offered);
  server.prepares = {sqldard(1)};
  server.opens = {drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, Bytes())};
  const std::vector<Bytes> blocks(offered, Bytes());
  server.blocks = &blocks;
  ASSERT_EQ(execDirect("SELECT C FROM T"), SQL_SUCCESS) << diagnostics();
  EXPECT_EQ(st->SQLFetch(), SQL_ERROR);
  EXPECT_NE(diagnostics().find("08S01"), std::string::npos) << diagnostics();
  size_t continuations = 0;
  for (const std::vector<uint16_t>& c : server.chains)
    for (uint16_t cp : c) continuations += cp == kCNTQRY;
  EXPECT_GE(continuations, 1u);
  EXPECT_LE(continuations, static_cast<size_t>(DRDA_EMPTY_BLOCKS_MAX) + 1);
  EXPECT_TRUE(conn->isConnectionLost());
  const size_t answered = server.chains.size();
  EXPECT_EQ(execDirect("SELECT C FROM T"), SQL_ERROR);
  EXPECT_NE(diagnostics().find("08S01"), std::string::npos) << diagnostics();
  EXPECT_EQ(server.chains.size(), answered);
}

// A TIMESTAMP of the server's text form as the application's structure.
TEST_F(FetchTest, TimestampAsStructure) {
  open(393, 26, 1208, 0x25, 26, row(u8(0) + "2009-01-02-10.11.12.123456") + endOfRows());
  TIMESTAMP_STRUCT ts;
  memset(&ts, 0, sizeof ts);
  SQLLEN length = 0;
  ASSERT_EQ(st->SQLGetData(1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &length), SQL_SUCCESS) << diagnostics();
  EXPECT_EQ(length, 16);
  EXPECT_EQ(ts.year, 2009);
  EXPECT_EQ(ts.day, 2);
  EXPECT_EQ(ts.second, 12);
  EXPECT_EQ(ts.fraction, 123456000u);
}

// A result object that only names its kind.
struct KindOnlyResult : BaseCatalogInfoW {
  KindOnlyResult(BaseStatement* s, int kind)
      : BaseCatalogInfoW(s, static_cast<DataDictionaryType>(kind), BASE_TABLES_COL_INFO) {}
  int getData(uint16_t, int16_t, BaseOutString*, int32_t) override { return 1; }
};

// Rows of the statistics and foreign-key catalogue queries stand for
// several result rows when the database was named: one per sort mark of
// column 9, one per 20 bytes of column 3.
TEST_F(FetchTest, CatalogRowsStandForSeveralResultRows) {
  const struct {
    const char* name;
    uint16_t kind;
    bool databaseNamed;
    const char* column3;
    const char* column9;
    int rows;  // result rows of the one server row
  } cases[] = {
      {"StatisticsBySortMarks", 8, true, "T", "+A-B+C", 3},
      {"ForeignKeysByKeyLength", 3, true, "0123456789012345678901234567890123456789", "", 2},
      {"LocationNamed", 8, false, "T", "+A-B+C", 1},
      {"OtherCatalogue", 4, true, "T", "+A-B+C", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes columns;
    std::vector<std::pair<unsigned, unsigned>> layout;
    for (int i = 1; i <= 9; i++) {
      const std::string v = i == 3 ? c.column3 : i == 9 ? c.column9 : "x";
      columns += u8(0) + drdapeer::u16(static_cast<unsigned>(v.size())) + v;
      layout.push_back({0x33, 128});
    }
    start(1);
    server.prepares = {sqldard(9, 449, 128, 1208)};
    server.opens = {drdapeer::object(0x241A, qrydsc(layout)) + drdapeer::object(0x241B, row(columns) + endOfRows())};
    ASSERT_EQ(execDirect("SELECT * FROM CATALOGUE"), SQL_SUCCESS) << diagnostics();
    const PrepareKind kind = st->prepareKind;
    st->prepareKind = PREP_CATALOG;
    // The result's kind comes from the framework's result object.
    BaseCatalogInfoW* result = new KindOnlyResult(st, c.kind);
    BaseCatalogInfoW* saved = st->catalogInfoW;
    st->catalogInfoW = result;
    st->communication->databaseNameGiven = c.databaseNamed ? 1 : 0;
    ASSERT_EQ(st->standardEntrance(SQL_API_SQLFETCH), 0);
    int rows = 0;
    for (uint16_t noRow = 0; rows < 10;) {
      ASSERT_EQ(st->fetchRow(&noRow), 0) << diagnostics();
      if (noRow) break;
      rows++;
    }
    st->standardExit(SQL_SUCCESS);
    st->catalogInfoW = saved;
    delete result;
    EXPECT_EQ(rows, c.rows);
    st->prepareKind = kind;
    TearDown();
    SetUp();
  }
}

}  // namespace
