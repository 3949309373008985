// Positioned operations over a whole rowset against the TDS peer: each
// row's status from its own call's answer, a failed row reported as that
// row's, rows left out of the operation, and the bookmarks of new rows.
#include <unistd.h>

#include <cstring>

#include "tdsattr.h"
#include "tdscursor.h"
#include "tdsdataexec.h"
#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdsnettest.h"
#include "tdsstatement.h"

using namespace tdsw;
using tdspeer::Row;
using tdspeer::Type;

namespace {

// Fixture for operations on a three-row rowset. openRowset starts the peer, opens the cursor and
// fetches. A test then edits the bound buffers, calls the positioned function and reads back
// statuses, marks and the diagnostic records. The buffers are members because the column bindings
// keep their addresses for as long as the statement uses them.
class PositionTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    conn->clientCodePage = conn->serverCharsetCodePage = 1252;
    openConverters(conn);
  }
  // A keyset cursor over a table of six rows, its first rowset of three
  // fetched with id and name bound.
  void openRowset(const std::vector<unsigned>& failRows, SQLULEN bookmarks = SQL_UB_OFF,
                  std::vector<tdspeer::Step> script = {}, const char* heldProcedure = "") {
    // The peer's options are filled in before start, which takes them with the script. failRows
    // holds the row numbers whose positioned call is to fail, and heldProcedure names a procedure
    // whose answer the peer holds back.
    tdspeer::Options o;
    o.cursorHoldProcedure = heldProcedure;
    o.cursorColumns = {{"id", Type::IntN, 4}, {"name", Type::VarChar, 20}};
    for (unsigned i = 1; i <= 6; ++i) o.cursorRows.push_back(Row{std::to_string(i), "name" + std::to_string(i)});
    o.positionedFailRows = failRows;
    start(std::move(script), o);
    set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    set(SQL_ATTR_USE_BOOKMARKS, bookmarks);
    set(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    // Binding is by column, so each buffer is an array with one element per row: 4 bytes for an
    // id, 21 for a name, which is 20 characters and the terminator.
    ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 4, idLengths), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, names, 21, nameLengths), SQL_SUCCESS);
    // Column 0 is the bookmark column, bound only when bookmarks are on for the statement.
    if (bookmarks != SQL_UB_OFF) {
      ASSERT_EQ(tdsw::SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, 4, markLengths), SQL_SUCCESS);
    }
    st->ird.arrayStatusPointer = statuses;
    std::u16string w = u"select id, name from t";
    ASSERT_EQ(SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS), SQL_SUCCESS)
        << record(1);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
    // The fetch wrote each name's length here. SQL_NTS lets a later update or insert read the
    // names as terminated strings, so a test can change them without setting lengths.
    for (int i = 0; i < 3; ++i) nameLengths[i] = SQL_NTS;
  }
  // Writes the option's slot directly rather than through SQLSetStmtAttr. Pointer attributes are
  // passed cast to SQLULEN.
  void set(int attribute, SQLULEN value) { st->options[StatementOptionSlot(attribute)] = value; }
  // The message ids of the statement's records on a row.
  std::vector<uint16_t> idsOnRow(int32_t row) {
    // Keeps the order of the statement's record list, which the tests rely on when they check ids
    // by index.
    std::vector<uint16_t> out;
    for (DiagnosticRecord* r = st->head.firstDiagnostic; r; r = r->next)
      if (r->rowNumber == row) out.push_back(r->messageId);
    return out;
  }
  SQLINTEGER ids[3] = {};
  SQLLEN idLengths[3] = {};
  char names[3][21] = {};
  SQLLEN nameLengths[3] = {};
  SQLUINTEGER marks[3] = {};
  SQLLEN markLengths[3] = {};
  SQLUSMALLINT statuses[3] = {};
};

TEST_F(PositionTest, EachRowTakesTheStatusOfItsOwnCall) {
  struct Case {
    SQLUSMALLINT operation;
    SQLUSMALLINT done;
  };
  // The operation is the same in shape each time; only the status of a successful row differs.
  const Case cases[] = {{SQL_UPDATE, SQL_ROW_UPDATED}, {SQL_DELETE, SQL_ROW_DELETED}, {SQL_ADD, SQL_ROW_ADDED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    openRowset({2});
    // Row number 0 means the whole rowset. Two rows succeed and one fails, so the call as a whole
    // returns SQL_SUCCESS_WITH_INFO rather than SQL_ERROR.
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, c.operation, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO) << record(1);
    EXPECT_EQ(statuses[0], c.done);
    EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
    EXPECT_EQ(statuses[2], c.done);
    // The server's error, then the driver's, all on row 2.
    std::vector<uint16_t> row2 = idsOnRow(2);
    ASSERT_EQ(row2.size(), 3u) << record(1);
    EXPECT_EQ(row2[1], 20176);
    EXPECT_EQ(row2[2], 20451);
    EXPECT_TRUE(idsOnRow(1).empty());
    EXPECT_TRUE(idsOnRow(3).empty());
    closeSocket();
  }
}

TEST_F(PositionTest, RowsLeftOutKeepTheirStatus) {
  openRowset({});
  // One entry per row of the rowset; the driver reads it through the pointer set below, so it must
  // outlive the call.
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
  set(SQL_ATTR_ROW_OPERATION_PTR, reinterpret_cast<SQLULEN>(operations));
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[2], SQL_ROW_UPDATED);
}

// A call whose count says no row changed leaves its row as it was.
TEST_F(PositionTest, RowThatChangedNothingKeepsItsStatus) {
  using tdspeer::kDoneCount;
  using tdspeer::kDoneMore;
  tdspeer::Bytes reply;
  // Rows affected by each row's call: row 2 reports 0, yet its return status is 0 as well, so this
  // is not an error. Each answer but the last carries kDoneMore, which keeps the three together as
  // one response.
  const uint32_t counts[] = {1, 0, 1};
  for (int r = 0; r < 3; ++r)
    reply += tdspeer::doneInProc(kDoneCount | kDoneMore, 0, counts[r]) + tdspeer::returnStatus(0) +
             tdspeer::doneProc(r < 2 ? kDoneMore : 0);
  openRowset({}, SQL_UB_OFF, {tdspeer::step(tdspeer::Kind::Rpc, "sp_cursor", reply)});
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[2], SQL_ROW_UPDATED);
}

TEST_F(PositionTest, FailedRowWithoutAStatusArrayUnderOdbc2) {
  for (bool odbc2 : {false, true}) {
    SCOPED_TRACE(odbc2);
    openRowset({1});
    // With no status array, the return code and the records are the only report of the failed row.
    st->ird.arrayStatusPointer = nullptr;
    // Set after openRowset, so the cursor is opened and fetched without the flag and just the
    // positioned delete runs under it.
    if (odbc2) conn->connFlags |= kConnOdbc2;
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO) << record(1);
    std::vector<uint16_t> row1 = idsOnRow(1);
    ASSERT_EQ(row1.size(), 3u);
    // ODBC 2 reads the records in posting order: the row's error first.
    if (odbc2) {
      EXPECT_EQ(row1[1], 20451);
      EXPECT_EQ(row1[2], 20176);
    } else {
      EXPECT_EQ(row1[1], 20176);
      EXPECT_EQ(row1[2], 20451);
    }
    conn->connFlags &= ~kConnOdbc2;
    closeSocket();
  }
}

TEST_F(PositionTest, NewRowsGetTheNextBookmarks) {
  openRowset({}, SQL_UB_VARIABLE);
  // A negative count means unknown, and the expected bookmarks below are worked out from this one.
  ASSERT_GE(st->cursorRowCount, 0);
  const int32_t before = st->cursorRowCount;
  for (int i = 0; i < 3; ++i) {
    // The ids are replaced with 100, 101 and 102; the names stay as fetched.
    ids[i] = 100 + i;
    idLengths[i] = 4;
  }
  ASSERT_EQ(tdsw::SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << record(1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statuses[i], SQL_ROW_ADDED);
    // Bookmarks count on from the cursor's last row: with 6 rows before, the new ones get 7, 8 and
    // 9, and the row count becomes 9.
    EXPECT_EQ(marks[i], static_cast<SQLUINTEGER>(before + 1 + i));
    EXPECT_EQ(markLengths[i], 4);
  }
  EXPECT_EQ(st->cursorRowCount, before + 3);
  EXPECT_GE(st->rowsKnown, static_cast<uint32_t>(before + 3));
}

// A row added on its own is the cursor's next: it takes the bookmark after
// the cursor's last row, counted first when an update left the count
// unknown; a separate indicator says the bookmark is there.
TEST_F(PositionTest, OneNewRowTakesTheNextBookmark) {
  struct Case {
    const char* title;
    bool updateFirst;
    bool separateIndicator;
  };
  const Case cases[] = {
      {"count known", false, false},
      {"count unknown after an update", true, false},
      {"separate indicator", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    openRowset({}, SQL_UB_VARIABLE);
    // Taken before any update, since the update below resets the count to -1 while the expected
    // bookmark still follows from the real number of rows.
    const int32_t before = st->cursorRowCount;
    ASSERT_GE(before, 0);
    if (c.updateFirst) {
      ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
      ASSERT_EQ(st->cursorRowCount, -1);
    }
    // 99 is a filler that the driver must overwrite for the added row.
    SQLLEN indicators[3] = {99, 99, 99};
    if (c.separateIndicator) st->ard->bookmarkRecord.indicatorPointer = indicators;
    ids[1] = 100;
    idLengths[1] = 4;
    // Row numbers start at 1, so row 2 is index 1 in the buffers.
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
    EXPECT_EQ(statuses[1], SQL_ROW_ADDED);
    EXPECT_EQ(marks[1], static_cast<SQLUINTEGER>(before + 1));
    EXPECT_EQ(markLengths[1], 4);
    if (c.separateIndicator) {
      // The indicator gets 0 for a value that is present, while the length of 4 still goes to
      // markLengths.
      EXPECT_EQ(indicators[1], 0);
    }
    // The fetched rows keep theirs.
    EXPECT_EQ(marks[0], 1u);
    EXPECT_EQ(marks[2], 3u);
    EXPECT_EQ(st->cursorRowCount, before + 1);
    EXPECT_GE(st->rowsKnown, static_cast<uint32_t>(before + 1));
    closeSocket();
  }
}

// An asynchronous operation goes on only through the function that
// started it: SQLSetPos and SQLBulkOperations do not resume each other's
// call, and the resumed call reads the one request's answer for every row.
TEST_F(PositionTest, AsynchronousCallResumesUnderItsOwnFunction) {
  struct Case {
    const char* title;
    bool bulk;
    SQLUSMALLINT status;
  };
  const Case cases[] = {{"SQLSetPos of the rowset", false, SQL_ROW_UPDATED},
                        {"SQLBulkOperations insert", true, SQL_ROW_ADDED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    openRowset({}, SQL_UB_VARIABLE, {}, "sp_cursor");
    const int32_t before = st->cursorRowCount;
    // Turned on only after openRowset, so the open and the fetch complete synchronously.
    ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON),
                                       0),
              SQL_SUCCESS);
    for (int i = 0; i < 3; ++i) {
      ids[i] = 100 + i;
      idLengths[i] = 4;
    }
    // The case's own function starts the operation and later polls it; the other one plays the
    // intruder. Both use the same statement and buffers.
    auto own = [&] {
      return c.bulk ? tdsw::SQLBulkOperations(stmt, SQL_ADD) : tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    };
    auto other = [&] {
      return c.bulk ? tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE) : tdsw::SQLBulkOperations(stmt, SQL_ADD);
    };
    // A baseline for the check after completion that exactly one more RPC was sent, so neither
    // polling nor the refused calls reached the server.
    const size_t requests = peer->requests(tdspeer::Kind::Rpc).size();
    ASSERT_EQ(own(), SQL_STILL_EXECUTING) << record(1);
    // Makes sure the request has arrived and its answer is being held, so the calls below really
    // meet an operation in progress.
    ASSERT_TRUE(peer->waitHeld(5000));
    EXPECT_EQ(other(), SQL_ERROR);
    EXPECT_EQ(st->head.firstDiagnostic ? st->head.firstDiagnostic->messageId : 0, 20162);
    SQLPOINTER token = nullptr;
    EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_ERROR);
    // The refused calls must leave the operation pending, still resumable by its own function.
    EXPECT_EQ(own(), SQL_STILL_EXECUTING);
    peer->release();
    SQLRETURN rc = SQL_STILL_EXECUTING;
    // Polls up to 2000 times with 1 ms between tries, so a call that never completes fails the
    // test instead of hanging it.
    for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) {
      rc = own();
      if (rc == SQL_STILL_EXECUTING) usleep(1000);
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << record(1);
    EXPECT_EQ(peer->requests(tdspeer::Kind::Rpc).size(), requests + 1);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(statuses[i], c.status);
      if (c.bulk) {
        EXPECT_EQ(marks[i], static_cast<SQLUINTEGER>(before + 1 + i));
      }
    }
    if (c.bulk) {
      EXPECT_EQ(st->cursorRowCount, before + 3);
    }
    // An attention is how a TDS client cancels a request; none may be sent, because the operation
    // ran to its end.
    EXPECT_TRUE(peer->attentions().empty());
    closeSocket();
  }
}

}  // namespace
