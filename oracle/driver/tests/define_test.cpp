// Column definition without a server: the batch buffer's areas and the
// define items' lengths for LONG columns in memory and in a buffer of
// their own, columns without data, the UTF-8 database's doubled lengths,
// binary doubles on 8-byte boundaries, and a describe only from the cache.
#include <cstring>
#include <vector>

#include "basesql.h"
#include "or8columns.h"
#include "or8statement.h"
#include "or8test.h"
#include "zudatastream.h"
#include "zumemory.h"

namespace {

using Column = Or8TestColumn;

class DefineTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    server.errorHandler = conn->errorHandler;
    server.sdu = 2048;
    server.cachedDescLimit = 8;
    server.serverVersion = 92010;
    conn->server = &server;
    conn->connData->serverVersion = 92010;
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
  }
  void TearDown() override {
    EXPECT_EQ(st->setToAllocatedState(1), 0) << errorNumbers();
    delete st;
    conn->server = nullptr;
    Or8Test::TearDown();
  }
  int prepare(const char* text) {
    std::u16string w = u16(text);
    BaseSqlStringW sql(W(w), static_cast<SQLINTEGER>(w.size()));
    sql.getVerb();
    if (sql.scanSql(BASE_SCAN_MARKERS, nullptr)) return 1;
    return st->prepareCompileW(&sql);
  }
  // A query whose select list the cursor already holds (as from an execute
  // reply).
  void query(const std::vector<Column>& columns) {
    ASSERT_EQ(prepare("SELECT * FROM t"), 0) << errorNumbers();
    setDescriptions(st->curCursor, columns);
  }
  // Described, then defined for rows rows a fetch.
  int define(uint32_t rows) {
    if (st->calcNumResultCols()) return 1;
    st->fetchRowsPerTrip = rows;
    return st->defineColumns(0);
  }
  Or8IRDRecord* rec(uint16_t n) { return st->irdRecord(n); }
  size_t offset(const void* p) { return static_cast<const unsigned char*>(p) - st->batchBuffer; }

  TTCServer server;
  Or8Statement* st = nullptr;
};

TEST_F(DefineTest, LongInMemoryHasNoAreaAndTheGreatDefineLength) {
  conn->storeLongsInMemory = true;
  query({{1, 10}, {8, 0}});
  ASSERT_EQ(define(1), 0) << errorNumbers();
  Or8IRDRecord* r = rec(2);
  ASSERT_NE(r->define, nullptr);
  EXPECT_EQ(r->define->maxLength, 2000000000u);
  EXPECT_EQ(r->define->bufferLength, 2000000000);
  ASSERT_NE(r->longHolder, nullptr);
  ASSERT_NE(*r->longHolder, nullptr);
  EXPECT_EQ(r->data, reinterpret_cast<unsigned char*>(r->longHolder));
  EXPECT_EQ(r->define->buffer, r->longHolder);
  EXPECT_NE(st->curCursor->flags & TTCStmt::longsInMemory, 0);
  // The buffer ends with the first column's areas and the LONG's indicator.
  EXPECT_EQ(r->lengths, nullptr);
  EXPECT_EQ(offset(r->indicators), (offset(rec(1)->lengths) + 2 + 3) / 4 * 4);
  // Defined again, the holder and its source stay, emptied.
  ZuDataSource* source = *r->longHolder;
  ASSERT_EQ(static_cast<ZuMultiMemorySource*>(source)->append("abc", 3), 0);
  ASSERT_EQ(st->defineColumns(0), 0) << errorNumbers();
  EXPECT_EQ(*rec(2)->longHolder, source);
  EXPECT_EQ(static_cast<ZuMultiMemorySource*>(source)->total, 0u);
}

TEST_F(DefineTest, LongBufferHoldsItsRoomInTheFirstWord) {
  conn->storeLongsInMemory = false;
  conn->defaultLongDataBuffLen = 1024 * 1024;
  query({{8, 0}});
  ASSERT_EQ(define(1), 0) << errorNumbers();
  Or8IRDRecord* r = rec(1);
  ASSERT_NE(r->data, nullptr);
  EXPECT_EQ(offset(r->data), 4u);
  uint32_t room = 0;
  memcpy(&room, r->data, 4);
  EXPECT_EQ(room, 1048576u);
  EXPECT_EQ(r->define->buffer, r->data);
  EXPECT_EQ(r->define->bufferLength, 1048576);
  EXPECT_EQ(st->curCursor->flags & TTCStmt::longsInMemory, 0);
  EXPECT_EQ(r->longHolder, nullptr);
}

TEST_F(DefineTest, ColumnOfLengthZeroOnAnOall8CursorCarriesNoData) {
  query({{1, 0}, {2, 22}});
  st->curCursor->cursorType = kCursorOall8;
  ASSERT_EQ(define(4), 0) << errorNumbers();
  Or8IRDRecord* r = rec(1);
  EXPECT_EQ(r->define->maxLength, 0u);
  EXPECT_EQ(r->define->buffer, nullptr);
  EXPECT_EQ(r->data, nullptr);
  EXPECT_NE(r->lengths, nullptr);
  // Outside OALL8 the same column gets a 5-byte area.
  st->curCursor->cursorType = kCursorOlder;
  ASSERT_EQ(st->defineColumns(0), 0) << errorNumbers();
  EXPECT_EQ(rec(1)->define->maxLength, 5u);
  EXPECT_NE(rec(1)->data, nullptr);
}

TEST_F(DefineTest, Utf8DatabaseDoublesTextOfOtherCharacterSets) {
  struct Case {
    uint16_t charSetId;
    bool doubled;
  };
  static const Case kCases[] = {{31, true}, {869, true}, {874, true}, {870, false}, {871, false},
                                {873, false}, {1000, false}, {2000, false}};
  server.conversionFlags = 2;
  for (const Case& k : kCases) {
    for (uint16_t database : {873, 871}) {
      SCOPED_TRACE(testing::Message() << "id " << k.charSetId << " database " << database);
      conn->connData->dbCharSetId = database;
      query({{1, 10, k.charSetId}, {96, 6, k.charSetId}});
      ASSERT_EQ(define(1), 0) << errorNumbers();
      static uint32_t plain[2];
      for (uint16_t n = 1; n <= 2; n++) {
        const uint32_t got = rec(n)->define->maxLength;
        if (database == 873)
          plain[n - 1] = got;
        else
          EXPECT_EQ(got, k.doubled ? 2 * plain[n - 1] : plain[n - 1]);
      }
    }
  }
}

TEST_F(DefineTest, AreasAreAlignedAndBinaryDoublesOnEightBytes) {
  // VARCHAR2(3), BINARY_DOUBLE, NUMBER, DATE, BINARY_DOUBLE for 3 rows.
  query({{1, 3}, {101, 8}, {2, 22}, {12, 7}, {101, 8}});
  ASSERT_EQ(define(3), 0) << errorNumbers();
  size_t end = 0;
  for (uint16_t n = 1; n <= 5; n++) {
    SCOPED_TRACE(n);
    Or8IRDRecord* r = rec(n);
    ASSERT_NE(r->define, nullptr);
    EXPECT_EQ(offset(r->indicators) % 4, 0u);
    EXPECT_GE(offset(r->indicators), end);
    if (r->lengths) {
      EXPECT_EQ(offset(r->lengths) % 4, 0u);
    }
    ASSERT_NE(r->data, nullptr);
    EXPECT_EQ(offset(r->data) % (r->oraType == 101 ? 8 : 4), 0u);
    EXPECT_EQ(r->define->buffer, r->data);
    EXPECT_EQ(r->define->indicators, r->indicators);
    EXPECT_EQ(r->curData, r->data);
    end = offset(r->data) + 3u * r->define->stride();
  }
  // The first binary double's values would start 4 bytes past an 8-byte
  // boundary behind its indicators.
  const size_t after = offset(rec(2)->indicators) + 6;
  ASSERT_EQ((after + 3) / 4 * 4 % 8, 4u);
  EXPECT_EQ(offset(rec(2)->data), (after + 7) / 8 * 8);
  EXPECT_EQ(rec(2)->lengths, nullptr);
  EXPECT_NE(rec(3)->lengths, nullptr);
}

TEST_F(DefineTest, CacheOnlyMissDefinesNothing) {
  ASSERT_EQ(prepare("SELECT a FROM t"), 0) << errorNumbers();
  EXPECT_EQ(st->defineColumns(1), 0) << errorNumbers();
  EXPECT_EQ(st->batchBuffer, nullptr);
  EXPECT_EQ(st->curCursor->defineCount, 0u);
  EXPECT_EQ(st->resultColumnCount, Or8Statement::ColumnsUnknown);
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

TEST_F(DefineTest, NoCursorIsRefused) {
  query({{1, 10}});
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  TTCStmt* own = st->curCursor;
  st->curCursor = nullptr;
  EXPECT_EQ(st->defineColumns(0), 1);
  st->curCursor = own;
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(state(0), "HY000");
}

TEST_F(DefineTest, RecordCopyKeepsTheDefinitionAndOwnsNoBatch) {
  conn->storeLongsInMemory = true;
  query({{8, 0}});
  ASSERT_EQ(define(1), 0) << errorNumbers();
  Or8IRDRecord copy(st->ird);
  ASSERT_EQ(copy.copy(rec(1)), 0);
  EXPECT_EQ(copy.oraType, rec(1)->oraType);
  EXPECT_EQ(copy.defineLength, rec(1)->defineLength);
  EXPECT_EQ(copy.longHolder, nullptr);
  EXPECT_EQ(copy.define, nullptr);
  EXPECT_EQ(copy.data, nullptr);
  // The embedded bookmark record is the driver's kind too.
  EXPECT_NE(dynamic_cast<Or8IRDRecord*>(st->ird->record(0)), nullptr);
}

}  // namespace

namespace {

// A CLOB and a BLOB: 160 bytes of locator a row and a LOB holder each, the
// CLOB's in the database character set.
TEST_F(DefineTest, LobColumnsGetLocatorRoomAndAHolder) {
  conn->connData->dbCharSetId = 873;
  query({{112, 4000}, {113, 4000}});
  ASSERT_EQ(define(4), 0) << errorNumbers();
  for (uint16_t n = 1; n <= 2; n++) {
    SCOPED_TRACE(n);
    Or8IRDRecord* r = rec(n);
    ASSERT_NE(r->lob, nullptr);
    EXPECT_EQ(r->lob->lobType, n == 1 ? 112 : 113);
    EXPECT_EQ(r->defineLength, 160u);
    EXPECT_EQ(r->define->bufferLength, 160);
    EXPECT_EQ(r->lengths, nullptr);
  }
  EXPECT_EQ(rec(1)->lob->charSetId, 873);
  EXPECT_EQ(rec(2)->lob->charSetId, 0);
  // Defined again, the old holder goes.
  ASSERT_EQ(st->defineColumns(0), 0) << errorNumbers();
  EXPECT_NE(rec(1)->lob, nullptr);
}

}  // namespace

namespace {

// The next REF CURSOR of a procedure's walk comes back described and
// defined on its own cursor.
TEST_F(DefineTest, MoreResultsDefinesTheNextSet) {
  ASSERT_EQ(prepare("BEGIN p(:C1, :C2); END;"), 0) << errorNumbers();
  st->scanProcedureCall = 1;
  st->procArgs = new ProcColInfo;
  st->procArgs->refCursorCount = 2;
  st->refCursorBinds = static_cast<RefCursorBind*>(ramCalloc(2, sizeof(RefCursorBind)));
  st->refCursorCount = 2;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(conn->openStmt(&st->refCursorBinds[i].cursor), 0);
    st->refCursorBinds[i].oraType = 116;
    st->refCursorBinds[i].opened = 1;
  }
  TTCStmt* second = st->refCursorBinds[1].cursor;
  setDescriptions(second, {{2, 22}, {1, 20}});
  st->savedCursor = st->curCursor;
  st->curCursor = st->refCursorBinds[0].cursor;
  st->stateFlags |= Or8Statement::StateExecuted;
  uint16_t noMore = 1;
  ASSERT_EQ(st->moreResults(&noMore), 0) << errorNumbers();
  EXPECT_EQ(noMore, 0);
  EXPECT_EQ(st->curCursor, second);
  EXPECT_EQ(second->defineCount, 2u);
  ASSERT_NE(st->batchBuffer, nullptr);
  EXPECT_EQ(rec(2)->define, second->defineAt(1));
  EXPECT_EQ(rec(2)->define->buffer, rec(2)->data);
}

}  // namespace
