// Keyset-driven and static cursors against the TNS peer: the ROWID query
// and the one-row select the server sees, ROWIDs fetched in batches of
// 2000, a row deleted since the keyset was built, a failed refetch that is
// no deleted row, the selects that fall back to static, and the static
// spool's file and layout.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "basestr.h"
#include "or8keyset.h"
#include "or8peerstmt.h"
#include "peerkeyset.h"
#include "peerlob.h"
#include "peernumber.h"
#include "peerrows.h"

using tnspeer::Bytes;
using tnspeer::Peer;
using tnspeer::PeerKeyset;
using tnspeer::Value;

namespace {

const char kSelect[] = "SELECT a, b FROM t WHERE c = 1 ORDER BY a";
const char kStatic[] = "SELECT name, amount, doc FROM t";
const char kRowIdQuery[] = " SELECT ROWID FROM t WHERE c = 1 ORDER BY a";
const char kRowSelect[] = " SELECT a, b FROM t WHERE ROWID = :n1";

class PeerKeysetTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
  }
  int prepareAs(SQLULEN cursorType, const char* sql) {
    st->options.cursorType = cursorType;
    return prepare(u16(sql));
  }
  std::string text(uint16_t column) {
    char buffer[64] = {};
    SQLLEN length = 0;
    BaseOutString out(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr);
    st->resetGetDataState();
    EXPECT_EQ(st->getData(column, SQL_C_CHAR, &out), 0) << errorNumbers();
    return length == SQL_NULL_DATA ? "<null>" : std::string(buffer);
  }
  bool hasError(uint16_t number) {
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++)
      if (errors().errorAt(i)->stateId == number) return true;
    return false;
  }
  PeerKeyset keyset{kPeerVersion};
};

// NAME VARCHAR2(2000), AMOUNT NUMBER and DOC CLOB; n rows with NULL CLOBs.
std::vector<tnspeer::ColumnInfo> wideColumns() {
  tnspeer::ColumnInfo name, amount, doc;
  name.type = 1;
  name.maxLength = 2000;
  name.name = "NAME";
  amount.type = 2;
  amount.maxLength = 22;
  amount.name = "AMOUNT";
  doc.type = 112;
  doc.maxLength = 86;
  doc.name = "DOC";
  return {name, amount, doc};
}
Bytes repeatText() {
  Bytes b;
  for (int i = 0; i < 200; i++) b += static_cast<char>('a' + i % 26);
  return b;
}
std::vector<std::vector<Value>> wideRows(int n) {
  std::vector<std::vector<Value>> rows;
  for (int i = 1; i <= n; i++) rows.push_back({Value("n" + std::to_string(i)), tnspeer::numberValue(i), Value()});
  return rows;
}

std::vector<Value> row(const char* name, int amount) { return {Value(name), tnspeer::numberValue(amount)}; }

// 4001 ROWIDs come in three batches; each positioned row is read again by
// ROWID: present, deleted meanwhile, or a refetch the server refused.
TEST_F(PeerKeysetTest, RowIdQueryBatchesAndRowsReadAgainByRowId) {
  const std::vector<tnspeer::RowIdParts> ids = tnspeer::rowIds(4001);
  std::vector<Peer::Step> steps = keyset.rowIdQuery(kRowIdQuery, ids);
  steps.push_back(keyset.describe(kRowSelect, nameAndAmount()));
  steps.push_back(keyset.rowById(kRowSelect, ids[0], row("first", 10)));
  steps.push_back(keyset.deletedRow(kRowSelect, ids[1]));
  steps.push_back(keyset.failedRow(kRowSelect, ids[4000], 3113, "ORA-03113: end-of-file on communication channel\n"));
  steps.push_back(keyset.rowById(kRowSelect, ids[2], row("third", 30)));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepareAs(SQL_CURSOR_KEYSET_DRIVEN, kSelect), 0) << errorNumbers();
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  EXPECT_EQ(st->keysetRowIds.getCount(), 4001u);
  EXPECT_EQ(keyset.rowIdFetches(), 2);
  EXPECT_EQ(st->errorList.cursorRowCount, 4001);
  ASSERT_TRUE(st->fetchRowsPerTrip >= 2);

  uint16_t status = 99;
  ASSERT_EQ(st->fetchRandomRow(1, &status, 0), 0) << errorNumbers();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text(1), "first");
  EXPECT_EQ(text(2), "10.00");
  ASSERT_EQ(st->fetchRandomRow(2, &status, 0), 0) << errorNumbers();
  EXPECT_EQ(status, SQL_ROW_DELETED);
  EXPECT_FALSE(hasError(60));
  // A refused refetch is the fetch's error with the server's number.
  status = 99;
  ASSERT_EQ(st->fetchRandomRow(4001, &status, 0), 1);
  EXPECT_NE(status, SQL_ROW_DELETED);
  ASSERT_GT(errors().getCount(), 0u);
  EXPECT_EQ(errors().errorAt(errors().getCount() - 1)->nativeError, 3113);
  errors().clear();
  // Beyond the keyset: no such row, without a call.
  ASSERT_EQ(st->fetchRandomRow(4002, &status, 0), 0);
  EXPECT_EQ(status, 3);
  ASSERT_EQ(st->fetchRandomRow(3, &status, 0), 0) << errorNumbers();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text(1), "third");
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(keyset.texts(), (std::vector<std::string>{kRowIdQuery, kRowIdQuery, kRowSelect, kRowSelect}));
}

// A row read again by ROWID whose status claims more rows than the one
// the reply carried: a protocol fault, the session out of step, and no
// row handed on.
TEST_F(PeerKeysetTest, RowReadByRowIdWithACountPastItsRowIsAProtocolFault) {
  const std::vector<tnspeer::RowIdParts> ids = tnspeer::rowIds(3);
  std::vector<Peer::Step> steps = keyset.rowIdQuery(kRowIdQuery, ids);
  steps.push_back(keyset.describe(kRowSelect, nameAndAmount()));
  Peer::Step lying = keyset.rowById(kRowSelect, ids[0], row("first", 10));
  lying.reply = tnspeer::dataPackets(tnspeer::rowHeader(1) + tnspeer::rowData(tnspeer::rowValues(row("first", 10))) +
                                         tnspeer::cursorStatus(kPeerVersion, 40, 1403, 2),
                                     2048);
  steps.push_back(lying);
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepareAs(SQL_CURSOR_KEYSET_DRIVEN, kSelect), 0) << errorNumbers();
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  uint16_t status = 99;
  EXPECT_EQ(st->fetchRandomRow(1, &status, 0), 1);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(server.lost());
  EXPECT_TRUE(finish(peer));
}

// Executed again, the statement builds a new keyset and reads rows of it.
TEST_F(PeerKeysetTest, ExecutedAgainTheKeysetIsBuiltAfresh) {
  const std::vector<tnspeer::RowIdParts> before = tnspeer::rowIds(3), after = tnspeer::rowIds(2, 75001, 9);
  std::vector<Peer::Step> steps = keyset.rowIdQuery(kRowIdQuery, before);
  steps.push_back(keyset.describe(kRowSelect, nameAndAmount()));
  steps.push_back(keyset.rowById(kRowSelect, before[2], row("old", 3)));
  for (const Peer::Step& s : keyset.rowIdQuery(kRowIdQuery, after)) steps.push_back(s);
  steps.push_back(keyset.rowById(kRowSelect, after[1], row("new", 2)));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepareAs(SQL_CURSOR_KEYSET_DRIVEN, kSelect), 0) << errorNumbers();
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  uint16_t status = 99;
  ASSERT_EQ(st->fetchRandomRow(3, &status, 0), 0) << errorNumbers();
  EXPECT_EQ(text(1), "old");
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (errors().getCount() ? narrow(errors().errorAt(0)->getErrorTextW()) : "") << (peer.finish() ? "" : peer.error());
  EXPECT_EQ(st->keysetRowIds.getCount(), 2u);
  ASSERT_EQ(st->fetchRandomRow(3, &status, 0), 0);
  EXPECT_EQ(status, 3);
  ASSERT_EQ(st->fetchRandomRow(2, &status, 0), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text(1), "new");
  EXPECT_TRUE(finish(peer));
}

// Exactly one batch of ROWIDs needs one more fetch, which returns none.
TEST_F(PeerKeysetTest, ExactlyOneBatchOfRowIdsNeedsAnEmptyFetch) {
  std::vector<Peer::Step> steps = keyset.rowIdQuery(kRowIdQuery, tnspeer::rowIds(OR8_ROWID_BATCH));
  steps.push_back(keyset.describe(kRowSelect, nameAndAmount()));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepareAs(SQL_CURSOR_KEYSET_DRIVEN, kSelect), 0) << errorNumbers();
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_EQ(st->keysetRowIds.getCount(), OR8_ROWID_BATCH);
  EXPECT_EQ(keyset.rowIdFetches(), 1);
  EXPECT_TRUE(finish(peer));
}

// FOR UPDATE stays in both texts.
TEST_F(PeerKeysetTest, ForUpdateStaysInTheRowSelect) {
  const char kLocking[] = "SELECT a, b FROM t WHERE c = 1 FOR UPDATE";
  const char kLockingIds[] = " SELECT ROWID FROM t WHERE c = 1 FOR UPDATE";
  const char kLockingRow[] = " SELECT a, b FROM t WHERE ROWID = :n1 FOR UPDATE";
  const std::vector<tnspeer::RowIdParts> ids = tnspeer::rowIds(1);
  std::vector<Peer::Step> steps = keyset.rowIdQuery(kLockingIds, ids);
  steps.push_back(keyset.describe(kLockingRow, nameAndAmount()));
  steps.push_back(keyset.rowById(kLockingRow, ids[0], row("only", 1)));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepareAs(SQL_CURSOR_KEYSET_DRIVEN, kLocking), 0) << errorNumbers();
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  uint16_t status = 99;
  ASSERT_EQ(st->fetchRandomRow(1, &status, 0), 0) << errorNumbers();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(finish(peer));
}

// Selects the ROWID list cannot stand for become static, with warning 9,
// before anything goes to the server.
TEST_F(PeerKeysetTest, SelectsThatCannotBeKeysetDrivenBecomeStatic) {
  Peer peer(std::vector<Peer::Step>{});
  ASSERT_TRUE(open(peer));
  for (const char* sql : {"SELECT a FROM t ORDER BY 1", "SELECT COUNT(*) FROM t", "SELECT DISTINCT a FROM t"}) {
    errors().clear();
    ASSERT_EQ(prepareAs(SQL_CURSOR_KEYSET_DRIVEN, sql), 0)
        << sql << errorNumbers() << (errors().getCount() ? narrow(errors().errorAt(0)->getErrorTextW()) : "");
    ASSERT_EQ(st->keysetMode, 1);
    ASSERT_EQ(st->keysetSetUp(), 0) << sql << errorNumbers();
    EXPECT_EQ(st->keysetMode, 0) << sql;
    EXPECT_EQ(st->staticMode, 1) << sql;
    EXPECT_EQ(st->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC)) << sql;
    EXPECT_TRUE(hasError(9)) << sql;
  }
  EXPECT_TRUE(finish(peer));
  EXPECT_TRUE(peer.requests().empty());
}

// A static result spools every row into a private file in ZU_TMPDIR and
// reads any row back from it; a NULL CLOB takes a length of 0.
TEST_F(PeerKeysetTest, StaticSpoolFileAndRowsReadBack) {
  const std::vector<tnspeer::ColumnInfo> columns = wideColumns();
  tnspeer::PeerRows peerRows(kPeerVersion, columns, wideRows(42), 5);
  std::vector<Peer::Step> steps = {keyset.describe(kStatic, columns), peerRows.executeWithRows(kStatic)};
  for (int i = 0; i < 8; i++) steps.push_back(peerRows.fetch());
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  conn->staticCursorsForLongData = true;
  ASSERT_EQ(prepareAs(SQL_CURSOR_STATIC, kStatic), 0) << errorNumbers();
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  st->fetchRowsPerTrip = 5;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(st->cacheRowCount, 42u);
  EXPECT_EQ(st->errorList.cursorRowCount, 42);

  // The spill file: created by the store in ZU_TMPDIR, owner-only.
  ASSERT_NE(st->rowCache.spillName, nullptr);
  const std::string spill = st->rowCache.spillName;
  const char* dir = getenv("ZU_TMPDIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(spill.rfind(std::string(dir) + "/", 0), 0u) << spill;
  struct stat info = {};
  ASSERT_EQ(stat(spill.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Per row and column: indicator, length where the column has lengths,
  // then the data; a NULL CLOB's data is a length of 0.
  const Or8IRDRecord* n = st->irdRecord(1);
  const Or8IRDRecord* a = st->irdRecord(2);
  const Or8IRDRecord* d = st->irdRecord(3);
  auto offset = [](const ZuArray& v, ZUSIZE_T i) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v.at(i))); };
  EXPECT_EQ(offset(n->indicatorOffsets, 0), 0u);
  EXPECT_EQ(offset(n->lengthOffsets, 0), 2u);
  EXPECT_EQ(offset(n->dataOffsets, 0), 4u);
  EXPECT_EQ(offset(a->indicatorOffsets, 0), 4u + n->defineLength);
  ASSERT_EQ(d->dataOffsets.getCount(), 42u);
  for (ZUSIZE_T i : {ZUSIZE_T{0}, ZUSIZE_T{41}}) {
    uint32_t length = 99;
    int16_t indicator = 0;
    ASSERT_EQ(st->rowCache.tmpRead(offset(d->dataOffsets, i), &length, 4), 0);
    ASSERT_EQ(st->rowCache.tmpRead(offset(d->indicatorOffsets, i), &indicator, 2), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(indicator, -1);
  }
  uint16_t status = 99;
  for (int r : {42, 1, 17}) {
    ASSERT_EQ(st->fetchRandomRow(static_cast<SQLULEN>(r), &status, 0), 0) << errorNumbers();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text(1), "n" + std::to_string(r));
    EXPECT_EQ(text(2), std::to_string(r));
    EXPECT_EQ(*st->irdRecord(3)->curIndicator, -1);
  }
  ASSERT_EQ(st->fetchRandomRow(43, &status, 0), 0);
  EXPECT_EQ(status, 3);
}

// LONG columns keep a static cursor only with EnableStaticCursorsForLongData:
// without it the result runs forward-only, with warning 9.
TEST_F(PeerKeysetTest, LongColumnsWithoutStaticLongDataRunForwardOnly) {
  const char kLong[] = "SELECT name, notes FROM t";
  tnspeer::ColumnInfo name, notes;
  name.type = 1;
  name.maxLength = 10;
  name.name = "NAME";
  notes.type = 8;
  notes.maxLength = 0;
  notes.name = "NOTES";
  const std::vector<tnspeer::ColumnInfo> columns = {name, notes};
  tnspeer::PeerRows none(kPeerVersion, columns, {}, 0);
  Peer peer({keyset.describe(kLong, columns), none.executeWithRows(kLong)});
  ASSERT_TRUE(open(peer));
  conn->staticCursorsForLongData = false;
  ASSERT_EQ(prepareAs(SQL_CURSOR_STATIC, kLong), 0) << errorNumbers();
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  EXPECT_EQ(st->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
  EXPECT_EQ(st->staticMode, 0);
  EXPECT_TRUE(hasError(9));
  EXPECT_EQ(st->rowCache.spillName, nullptr);
  EXPECT_TRUE(finish(peer));
}

// A LOB column's spool item is its length and its content, read through
// the LOB calls at execution; a NULL LOB is a length of 0 and no call.
TEST_F(PeerKeysetTest, StaticSpoolHoldsLobContent) {
  const char kLobs[] = "SELECT name, amount, doc FROM t";
  std::vector<tnspeer::ColumnInfo> columns = wideColumns();
  columns[2].type = 113;
  tnspeer::PeerLob lobs(kPeerVersion);
  const Bytes first = "hello blob", third = repeatText();
  const Bytes locators[3] = {lobs.place(113, first), Bytes(), lobs.place(113, third)};
  Bytes reply = tnspeer::rowHeader(1);
  for (int i = 0; i < 3; i++) {
    Bytes lob = locators[i].empty() ? tnspeer::u8(0)
                                    : tnspeer::sb2(static_cast<int16_t>(locators[i].size())) + tnspeer::vcs(locators[i]);
    reply += tnspeer::rowData(tnspeer::vcs("n" + std::to_string(i + 1)) + tnspeer::vcs(*tnspeer::numberValue(i + 1)) +
                              lob);
  }
  reply += tnspeer::cursorStatus(kPeerVersion, 3, 1403, 1);
  std::vector<Peer::Step> steps = {keyset.describe(kLobs, columns),
                                   Peer::step(Peer::call(0x5E), tnspeer::dataPackets(reply, 2048))};
  for (const Peer::Step& c : lobs.calls(4)) steps.push_back(c);
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  conn->staticCursorsForLongData = true;
  conn->staticCursorLongColBuffLen = 100;
  ASSERT_EQ(prepareAs(SQL_CURSOR_STATIC, kLobs), 0) << errorNumbers();
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  st->fetchRowsPerTrip = 5;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(st->cacheRowCount, 3u);
  const Or8IRDRecord* d = st->irdRecord(3);
  const Bytes expected[3] = {first, Bytes(), third};
  for (ZUSIZE_T i = 0; i < 3; i++) {
    const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d->dataOffsets.at(i)));
    uint32_t length = 99;
    ASSERT_EQ(st->rowCache.tmpRead(at, &length, 4), 0);
    ASSERT_EQ(length, expected[i].size()) << i;
    std::string content(length, '\0');
    if (length) {
      ASSERT_EQ(st->rowCache.tmpRead(at + 4, &content[0], length), 0);
    }
    EXPECT_EQ(content, expected[i]) << i;
  }
  // Read back, the content lies behind its length in the column's slot.
  uint16_t status = 99;
  ASSERT_EQ(st->fetchRandomRow(3, &status, 0), 0) << errorNumbers();
  uint32_t length = 0;
  memcpy(&length, st->irdRecord(3)->curData, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(st->irdRecord(3)->curData) + 4, length), third);
  EXPECT_EQ(lobs.count(tnspeer::LOB_READ), 2);
}

// A spool that cannot grow gives the static cursor up: warning 9 for the
// short spool, warning 2 with the driver's message, and the statement runs
// again forward-only.
TEST_F(PeerKeysetTest, SpoolThatCannotGrowRunsTheStatementForwardOnly) {
  ASSERT_EQ(setenv("ZU_TMPDIR", (home() + "/missing").c_str(), 1), 0);
  const std::vector<tnspeer::ColumnInfo> columns = wideColumns();
  tnspeer::PeerRows spooled(kPeerVersion, columns, wideRows(42), 5);
  std::vector<Peer::Step> steps = {keyset.describe(kStatic, columns), spooled.executeWithRows(kStatic)};
  // The window holds about 16 rows: the fourth batch no longer fits.
  for (int i = 0; i < 3; i++) steps.push_back(spooled.fetch());
  // The run again: its own execute with the first rows, then the rest.
  const std::vector<std::vector<Value>> again = wideRows(7);
  Bytes first = tnspeer::rowHeader(1);
  for (int i = 0; i < 5; i++) first += tnspeer::rowData(tnspeer::rowValues(again[i]));
  first += tnspeer::cursorStatus(kPeerVersion, 5, 0, 1);
  Bytes rest = tnspeer::rowHeader(1);
  for (int i = 5; i < 7; i++) rest += tnspeer::rowData(tnspeer::rowValues(again[i]));
  rest += tnspeer::cursorStatus(kPeerVersion, 7, 1403, 1);
  steps.push_back(Peer::step(Peer::call(0x5E), tnspeer::dataPackets(first, 2048)));
  steps.push_back(Peer::step(Peer::call(0x5E), tnspeer::dataPackets(rest, 2048)));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  conn->staticCursorsForLongData = true;
  ASSERT_EQ(prepareAs(SQL_CURSOR_STATIC, kStatic), 0) << errorNumbers();
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  st->fetchRowsPerTrip = 5;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers() << (peer.finish() ? "" : peer.error());
  EXPECT_EQ(st->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
  EXPECT_EQ(st->staticMode, 0);
  EXPECT_TRUE(hasError(9)) << errorNumbers();
  EXPECT_TRUE(hasError(2)) << errorNumbers();
  std::vector<std::string> names;
  for (int guard = 0; guard < 20; guard++) {
    uint16_t noMore = 0;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    if (noMore) break;
    names.push_back(text(1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6", "n7"}));
  EXPECT_TRUE(finish(peer));
}

}  // namespace
