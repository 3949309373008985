// Server cursors against the TDS peer: which statements open one and with
// which options, rowset fetches with their row status and bookmarks,
// positioned deletes, cursor names and closing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "tdsattr.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdsparam.h"
#include "tdsprepare.h"

using namespace tdsw;
using tdspeer::Column;
using tdspeer::Kind;
using tdspeer::Row;
using tdspeer::RpcCall;
using tdspeer::Type;

namespace {

// Assembles up to four value bytes, lowest first, so 08 20 00 00 reads as 0x2008. A shorter value
// is zero-extended, not sign-extended, and an empty one reads as 0. An expected 0 therefore does
// not prove that the parameter carried a value.
int32_t intOf(const tdspeer::RpcParam& p) {
  uint32_t v = 0;
  // The step through uint8_t matters where char is signed: a byte 0xFF would otherwise widen to
  // 0xFFFFFFFF and set all the higher bytes of the result.
  for (size_t i = 0; i < p.value.size() && i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p.value[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

// A table of n rows: id 1..n and a name.
tdspeer::Options table(unsigned n) {
  // Row i holds id i, so an id found in a bound buffer is also the row's position in the cursor.
  // The scrolling tests rely on this to check where a fetch landed.
  tdspeer::Options o;
  o.cursorColumns = {{"id", Type::IntN, 4}, {"name", Type::VarChar, 20}};
  for (unsigned i = 1; i <= n; ++i) o.cursorRows.push_back(Row{std::to_string(i), "name" + std::to_string(i)});
  return o;
}

// Fixture for the cursor tests: it drives the statement through the ODBC entry points, then checks
// both the statement record st and the calls the peer recorded. The bound rowset buffers are
// members, so the addresses handed to the driver outlive the body of a test.
class CursorTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Client and server get the same code page, so these tests do not depend on a difference
    // between the two.
    conn->clientCodePage = conn->serverCharsetCodePage = 1252;
  }
  // Writes straight into the statement's option slot and so bypasses the checks of the
  // attribute-setting entry point. Pointer attributes are passed as their integer value.
  void set(int attribute, SQLULEN value) { st->options[StatementOptionSlot(attribute)] = value; }
  // Widens byte by byte, which is right for ASCII text only. The widened copy lives until the call
  // returns.
  short exec(const std::string& text) {
    std::u16string w(text.begin(), text.end());
    return SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  // Message number of the first diagnostic in the statement's list, or 0 when the list is empty.
  // Later records are not looked at, so a test that cares about their order has to walk the list
  // itself.
  uint16_t firstId() { return st->head.firstDiagnostic ? st->head.firstDiagnostic->messageId : 0; }
  // Returns copies of the recorded calls of one procedure, in the order the peer lists them. They
  // add up while a test runs, so checks after a second operation index past the earlier calls or
  // expect the running total.
  std::vector<RpcCall> calls(const std::string& procedure) {
    std::vector<RpcCall> out;
    for (const RpcCall& c : peer->rpcCalls())
      if (c.procedure == procedure) out.push_back(c);
    return out;
  }
  // Binds id into ids[] and the row status array for a rowset of n.
  void bindRowset(unsigned n) {
    // The fill values -1 and 0xFFFF are ones no test row produces, so an element the driver never
    // wrote stands out. Calling this again with another n may move the vectors, which is why the
    // column and both descriptor pointers are set anew here.
    ids.assign(n, -1);
    lengths.assign(n, 0);
    statuses.assign(n, 0xFFFF);
    set(SQL_ATTR_ROW_ARRAY_SIZE, n);
    // A fatal assertion leaves only this helper, not the test that called it; the test then goes
    // on with the status and count pointers unset.
    ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 4, lengths.data()), SQL_SUCCESS);
    st->ird.arrayStatusPointer = statuses.data();
    st->ird.rowsProcessedPointer = &fetched;
  }
  // The driver writes through these buffers after bindRowset has returned. Tests may refill them
  // with assign at the same size, which keeps the storage in place, but must not grow them without
  // binding again.
  std::vector<SQLINTEGER> ids;
  std::vector<SQLLEN> lengths;
  std::vector<SQLUSMALLINT> statuses;
  SQLULEN fetched = 0;
};

// Runs one open and one close for each attribute combination on a single statement, then compares
// the recorded opens with the table. The scroll and concurrency values are looked at after the
// loop, by index, so the order of the opens has to match the order of the cases.
TEST_F(CursorTest, OpenOptionsFollowTheAttributes) {
  // The expected concurrency values share the bit 0x2000 and differ in the low bits: 8 for values,
  // 1 for read-only, 2 for lock, 4 for row version. In the second row the bookmarks turn the
  // requested dynamic cursor into scroll option 0x1, the same as a keyset.
  const struct {
    SQLULEN type, concurrency, bookmarks;
    int32_t scroll, cc;
  } cases[] = {
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, SQL_UB_OFF, 0x1, 0x2008},
      {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, SQL_UB_ON, 0x1, 0x2001},  // bookmarks: keyset-driven
      {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, SQL_UB_OFF, 0x2, 0x2002},
      {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, SQL_UB_OFF, 0x8, 0x2001},
      {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_ROWVER, SQL_UB_OFF, 0x4, 0x2004},
  };
  start({}, table(3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scroll);
    set(SQL_ATTR_CURSOR_TYPE, c.type);
    set(SQL_ATTR_CONCURRENCY, c.concurrency);
    set(SQL_ATTR_USE_BOOKMARKS, c.bookmarks);
    ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
    EXPECT_TRUE(st->stateBits & kStCursorIsOpen);
    EXPECT_NE(st->cursorHandle, 0);
    // A dynamic cursor, scroll option 0x2, has no fixed membership, so its count stays -1 for
    // unknown. The other kinds report the three rows of the table right after the open.
    EXPECT_EQ(st->cursorRowCount, c.scroll == 0x2 ? -1 : 3);
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1);
    // The handle has to be 0 again before the next case opens its cursor on the same statement.
    EXPECT_EQ(st->cursorHandle, 0);
  }
  std::vector<RpcCall> opens = calls("sp_cursoropen");
  // This has to be fatal, because the loop below indexes cases with the position of each open.
  ASSERT_EQ(opens.size(), std::size(cases));
  for (size_t i = 0; i < opens.size(); ++i) {
    ASSERT_EQ(opens[i].params.size(), 5u);
    EXPECT_EQ(opens[i].params[1].value, "select id, name from t");
    EXPECT_EQ(intOf(opens[i].params[2]), cases[i].scroll) << i;
    EXPECT_EQ(intOf(opens[i].params[3]), cases[i].cc) << i;
    // Bit 1 of the status marks a parameter passed by reference: the server returns the cursor
    // handle in it.
    EXPECT_TRUE(opens[i].params[0].status & 1);
  }
  // One close call for each open: no cursor is left behind on the server, and none is closed
  // twice.
  EXPECT_EQ(calls("sp_cursorclose").size(), std::size(cases));
}

// A keyset cursor is asked for, yet an insert, a select into and an update return no rows to
// scroll over. They go out as plain language batches, and the request for a cursor leaves no trace
// in the state bits.
TEST_F(CursorTest, StatementsThatCannotHaveACursorRunWithout) {
  // The three statements travel as language text, so they need scripted answers. The table given
  // as the peer's cursor source stays unused.
  start({reply("insert into t values (1)", tdspeer::done(0x10, 0xC3, 1)),
         reply("select id into u from t", tdspeer::done(0x10, 0xC1, 3)),
         reply("update t set id = 2", tdspeer::done(0x10, 0xC5, 3))},
        table(3));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  for (const char* text : {"insert into t values (1)", "select id into u from t", "update t set id = 2"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(exec(text), SQL_SUCCESS) << record(1);
    // Both bits must be clear: a leftover request bit would make later calls on this statement
    // take the cursor path.
    EXPECT_FALSE(st->stateBits & (kStCursorIsOpen | kStCursorRequested));
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  // No remote call at all, so neither an open nor a close for a cursor that never existed.
  EXPECT_TRUE(peer->rpcCalls().empty());
  EXPECT_EQ(peer->requests(Kind::Language).size(), 3u);
}

// Calls CheckCursorOn directly. Its answer depends on the statement's text and on the cursor
// attributes, and the cases hold the attributes still while the text varies.
TEST_F(CursorTest, CheckCursorOnReadsTheFirstWord) {
  start({}, table(1));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  // Leading blanks, letter case and the call escape do not matter. "selector" must not match as
  // "select", so whole words are compared, and a select with an INTO is refused although its first
  // word would do.
  const struct {
    const char* text;
    bool cursor;
  } cases[] = {{"SELECT a FROM t", true}, {"  exec p", true}, {"{? = call p}", true}, {"execute p", true},
               {"select a into #x from t", false}, {"delete t", false}, {"selector", false}, {"", false}};
  for (const auto& c : cases) {
    std::u16string w(c.text, c.text + strlen(c.text));
    // The length is passed explicitly, so the empty text arrives as a length of 0 and has to
    // answer false.
    EXPECT_EQ(CheckCursorOn(st, reinterpret_cast<const uint16_t*>(w.data()), static_cast<int>(w.size())), c.cursor)
        << c.text;
  }
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
  // The array has no terminator, so the length 6 alone bounds the reading. The same word was
  // accepted under a static cursor; forward-only with the concurrency left alone needs no server
  // cursor.
  const uint16_t select[] = {'s', 'e', 'l', 'e', 'c', 't'};
  EXPECT_FALSE(CheckCursorOn(st, select, 6));
}

// The peer answers the cursor open with the rows themselves and no cursor. The statement must then
// behave like an ordinary result, with SQLFetch reading the rows from that answer.
TEST_F(CursorTest, ServerRunningWithoutCursorGivesAPlainResult) {
  tdspeer::Options o = table(2);
  o.cursorWithoutCursor = true;
  start({}, o);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  // This bit separates a cursor that was asked for and not given from an open one. The handle
  // stays 0, so there is nothing to fetch from or close by handle.
  EXPECT_TRUE(st->stateBits & kStRanWithoutCursor);
  EXPECT_EQ(st->cursorHandle, 0);
  SQLINTEGER id = 0;
  SQLLEN len = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 4, &len), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
  // Both rows came with the answer to the open; a fetch call would name a cursor that does not
  // exist.
  EXPECT_TRUE(calls("sp_cursorfetch").empty());
}

// A dynamic cursor has no row numbers to address, so an absolute position is built from two steps.
// The test pins down the steps, their sharing of one request, and the shortcut for position 1.
TEST_F(CursorTest, AbsoluteOnADynamicCursorIsFirstThenRelativeInOneRequest) {
  start({}, table(20));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  bindRowset(3);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  // Taken after the open, so the difference below counts the requests of the fetch alone.
  const size_t before = peer->requests(Kind::Rpc).size();
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << record(1);
  EXPECT_EQ(peer->requests(Kind::Rpc).size(), before + 1);
  std::vector<RpcCall> f = calls("sp_cursorfetch");
  ASSERT_EQ(f.size(), 2u);
  // The first step is FIRST with a row count of 0: it returns no rows and leaves the position in
  // front of row 1. Moving 5 on from there lands on row 5, and three rows give the ids 5, 6 and 7.
  EXPECT_EQ(intOf(f[0].params[1]), 0x1);
  EXPECT_EQ(intOf(f[0].params[3]), 0);
  EXPECT_EQ(intOf(f[1].params[1]), 0x20);
  EXPECT_EQ(intOf(f[1].params[2]), 5);
  EXPECT_EQ(intOf(f[1].params[3]), 3);
  EXPECT_TRUE(f[0].options & 0x02);  // no metadata
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{5, 6, 7}));
  EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS}));
  // Absolute 1 is a single FIRST.
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << record(1);
  f = calls("sp_cursorfetch");
  // Two calls from the first fetch plus a single one for this fetch. Position 1 needs no relative
  // step, so FIRST brings the rowset itself.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(intOf(f[2].params[1]), 0x1);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{1, 2, 3}));
  // Then on: NEXT and PRIOR.
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  // NEXT starts behind the last row of the current rowset: after rows 1 to 3 it begins at 4. PRIOR
  // then steps back a full rowset to 1.
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{4, 5, 6}));
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{1, 2, 3}));
}

// Runs the same text twice. With lock concurrency it opens a forward-only server cursor; read-only
// it goes out as a batch and takes the scripted reply. Both must refuse anything but NEXT with the
// same message.
TEST_F(CursorTest, OnlyNextOnForwardOnly) {
  start({reply("select id, name from t", tdspeer::resultSet({{"id", Type::Int4}}, {{"1"}}, 0x70))}, table(5));
  // A forward-only updatable cursor, then a plain result.
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_TRUE(st->stateBits & kStCursorIsOpen);
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_EQ(firstId(), 20174);
  // The refused PRIOR must not have disturbed the cursor: the following NEXT still works.
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  // Absolute 1 would name the very row the next fetch returns, and it is refused all the same: the
  // orientation decides, not the target.
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1), SQL_ERROR);
  EXPECT_EQ(firstId(), 20174);
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
}

// A rowset of 10 over 7 rows, of which row 4 is deleted, shows the three fates of an array element
// at once: a row, a deleted row, and no row.
TEST_F(CursorTest, DeletedRowAndTheEndOfTheCursorInTheStatusArray) {
  tdspeer::Options o = table(7);
  o.deletedRows = {4};
  start({}, o);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  bindRowset(10);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  // The deleted row counts as processed: six live rows and one deleted make 7. The statuses have
  // to be read to tell them apart.
  EXPECT_EQ(fetched, 7u);
  EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{0, 0, 0, SQL_ROW_DELETED, 0, 0, 0, SQL_ROW_NOROW, SQL_ROW_NOROW,
                                                 SQL_ROW_NOROW}));
  EXPECT_EQ(ids[2], 3);
  // A deleted row has no data, so its length reads as NULL. Without looking at the status it could
  // be mistaken for a real NULL in the column.
  EXPECT_EQ(lengths[3], SQL_NULL_DATA);
  EXPECT_EQ(ids[6], 7);
  SQLLEN count = 0;
  ASSERT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 7);
  // Nothing beyond the end.
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  // The count is overwritten even when the fetch finds nothing; an application that reads it after
  // the end must not see the earlier 7.
  EXPECT_EQ(fetched, 0u);
  // SQLExtendedFetch with its own array and SQL_ROWSET_SIZE.
  set(SQL_ROWSET_SIZE, 2);
  // SQLExtendedFetch takes its size from SQL_ROWSET_SIZE, here 2, while the array size of 10 stays
  // in place for SQLFetchScroll. The 9s are no row status, so an unwritten element would show.
  // Rows 3 and 4 are fetched, the second being the deleted one.
  SQLUSMALLINT ext[2] = {9, 9};
  SQLULEN rows = 0;
  ASSERT_EQ(tdsw::SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 3, &rows, ext), SQL_SUCCESS) << record(1);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(ext[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(ext[1], SQL_ROW_DELETED);
}

// Positions beyond the server's 32-bit row numbers lie past either end of
// the cursor: they are sent as the farthest one, never cut to a small row.
TEST_F(CursorTest, AbsolutePositionBeyond32BitsIsPastTheEnd) {
  // Twenty rows, so the position 2 that a cut-off 2^32 + 2 would give is a real row and the
  // mistake would be visible.
  start({}, table(20));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  bindRowset(3);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  // Cut to 32 bits, the three offsets would become 2, INT32_MIN and -2, and both 2 and -2 name
  // rows of this cursor. The expected values are the nearest ends of the 32-bit range instead.
  const struct {
    SQLLEN offset;
    int32_t sent;
  } cases[] = {{(SQLLEN{1} << 32) + 2, INT32_MAX}, {SQLLEN{INT32_MAX} + 1, INT32_MAX}, {-(SQLLEN{1} << 32) - 2, INT32_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // Cleared at the same size, so the bound address stays good and any row the fetch delivers by
    // mistake shows up.
    ids.assign(ids.size(), 0);
    const short rc = tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, c.offset);
    EXPECT_TRUE(rc == SQL_NO_DATA || rc == SQL_ERROR) << rc;
    EXPECT_EQ(ids, (std::vector<SQLINTEGER>{0, 0, 0}));
    std::vector<RpcCall> f = calls("sp_cursorfetch");
    ASSERT_FALSE(f.empty());
    // The last recorded call is the one just made. Checking what was sent separates a clamped
    // position from one that merely happened to find no row.
    EXPECT_EQ(intOf(f.back().params[2]), c.sent);
  }
  // The cursor still answers an ordinary position.
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << record(1);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{2, 3, 4}));
}

// Follows a bookmark from unknown to usable. A row's bookmark is its number in the cursor, and the
// statement accepts one once it has fetched that far.
TEST_F(CursorTest, FetchByBookmarkFetchesThatRow) {
  start({}, table(400));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  bindRowset(10);
  std::vector<SQLUINTEGER> marks(10, 0);
  std::vector<SQLLEN> markLengths(10, 0);
  // Column 0 carries the bookmarks, four bytes each. The same array serves as output of the
  // fetches and, at the end, as input of the fetch by bookmark.
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks.data(), 4, markLengths.data()), SQL_SUCCESS)
      << record(1);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  // A bookmark not handed out yet.
  uint32_t bookmark = 300;
  set(SQL_ATTR_FETCH_BOOKMARK_PTR, reinterpret_cast<SQLULEN>(&bookmark));
  // Nothing has been fetched yet, so bookmark 300 is refused although the table does have 400
  // rows.
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
  EXPECT_EQ(firstId(), 20177);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 295), SQL_SUCCESS) << record(1);
  EXPECT_EQ(marks[0], 295u);
  EXPECT_EQ(marks[9], 304u);
  EXPECT_EQ(markLengths[9], 4);
  // Rows 295 to 304 have been read, and the highest of them becomes the limit for bookmarks.
  // Fetching rows 1 to 10 next must not lower it, or bookmark 300 would be refused again.
  EXPECT_EQ(st->rowsKnown, 304u);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(ids[0], 300);
  EXPECT_EQ(marks[0], 300u);
  std::vector<RpcCall> f = calls("sp_cursorfetch");
  // Looks for the last fetch that moves the cursor. Calls with type 0x100 are passed over, since
  // they ask for the row count and position nothing.
  const RpcCall* last = nullptr;
  for (const RpcCall& c : f)
    if (intOf(c.params[1]) != 0x100) last = &c;
  ASSERT_NE(last, nullptr);
  // The bookmark goes out as an absolute position, type 0x10 with row 300, and needs no procedure
  // of its own.
  EXPECT_EQ(intOf(last->params[1]), 0x10);
  EXPECT_EQ(intOf(last->params[2]), 300);
  // Row by row by the bound bookmarks: rows 300 to 309 again.
  ids.assign(10, -1);
  ASSERT_EQ(tdsw::SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << record(1);
  // The bound bookmarks still held 300 to 309 from the previous fetch, so the ids, cleared to -1,
  // must come back the same.
  EXPECT_EQ(ids[0], 300);
  EXPECT_EQ(ids[9], 309);
}

// Deletes a whole rowset against a server that can do it in one call and one that cannot. The wire
// differs, but both ways take one request and leave the rows in the same state.
TEST_F(CursorTest, DeletingTheRowsetIsOneCallOrOneRequest) {
  for (uint32_t flags : {0x8000u, 0u}) {
    SCOPED_TRACE(flags);
    start({}, table(6));
    conn->serverFlags = flags;
    set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    bindRowset(3);
    ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
    // The open and the first fetch are already counted, so the difference belongs to the delete.
    const size_t before = peer->requests(Kind::Rpc).size();
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
    EXPECT_EQ(peer->requests(Kind::Rpc).size(), before + 1);
    std::vector<RpcCall> d = calls("sp_cursor");
    if (flags) {
      // Row 0 stands for the whole rowset, so a single call covers all three rows.
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(intOf(d[0].params[1]), 0x2);
      EXPECT_EQ(intOf(d[0].params[2]), 0);
    } else {
      // Without the flag each row gets its own call, numbered 1 to 3 within the rowset. All three
      // still travel in one request, so there is no round trip per row.
      ASSERT_EQ(d.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(intOf(d[i].params[1]), 0x2);
        EXPECT_EQ(intOf(d[i].params[2]), i + 1);
      }
    }
    // The rows read as deleted now.
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << record(1);
    EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_DELETED, SQL_ROW_DELETED}));
    // A deleted row cannot be refreshed or deleted again.
    EXPECT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    // The fetch above has marked row 2 as deleted, and a second delete of it is refused with
    // message 20176.
    EXPECT_EQ(firstId(), 20176);
    // The next pass starts a new session with the other flag, so this one is closed first.
    closeSocket();
  }
}

// Walks through the reasons a positioned delete is refused, then does a valid one. The call count
// at the end shows that none of the refused calls reached the server.
TEST_F(CursorTest, SingleRowDeleteMarksTheRowAndChecksItsArguments) {
  start({}, table(6));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  bindRowset(3);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  // Read-only: no delete.
  EXPECT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(firstId(), 20167);
  // The cursor is already open, so changing the option slot would come too late. The concurrency
  // the open cursor works with sits in the statement record, and setting it there lifts the
  // read-only refusal.
  st->concurrency = SQL_CONCUR_LOCK;
  // In order: row 4 lies outside a rowset of 3; a position needs one definite row, so 0 is
  // refused; an exclusive lock is not supported; and a delete by bookmark is no operation of
  // SQLSetPos.
  const struct {
    SQLSETPOSIROW row;
    SQLUSMALLINT op, lock;
    uint16_t id;
  } refused[] = {{4, SQL_DELETE, SQL_LOCK_NO_CHANGE, 20175}, {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, 20176},
                 {1, SQL_DELETE, SQL_LOCK_EXCLUSIVE, 20178}, {1, SQL_DELETE_BY_BOOKMARK, SQL_LOCK_NO_CHANGE, 20167}};
  for (const auto& r : refused) {
    EXPECT_EQ(tdsw::SQLSetPos(stmt, r.row, r.op, r.lock), SQL_ERROR) << r.id;
    EXPECT_EQ(firstId(), r.id);
  }
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  // The status array is updated by the delete itself, with no new fetch in between.
  EXPECT_EQ(statuses[1], SQL_ROW_DELETED);
  std::vector<RpcCall> d = calls("sp_cursor");
  ASSERT_EQ(d.size(), 1u);
  // 0x22 is the delete 0x2 together with 0x20, which the whole-rowset calls do not carry.
  EXPECT_EQ(intOf(d[0].params[1]), 0x22);  // a single row
  EXPECT_EQ(intOf(d[0].params[2]), 2);
  EXPECT_EQ(st->currentRow, 2);
}

// Checks which names are accepted, that a name is unique within the connection, and how a name is
// generated for a statement that was given none.
TEST_F(CursorTest, CursorNames) {
  start({}, table(1));
  conn->attributes[kSlotQuotedIdentifiers] = 0;
  auto name = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  // An id of 0 means the name is accepted. Both reserved beginnings are refused in any letter
  // case, as is a leading digit. The name of 31 characters fails at version 0x42 and passes at
  // 0x70, so the length limit follows the protocol version.
  const struct {
    std::string name;
    uint8_t version;
    uint16_t id;
  } cases[] = {{"SQL_CUR1", 0x70, 20135},          {"sql_cur", 0x70, 20135},           {"SqlCurX", 0x70, 20135},
               {std::string(31, 'c'), 0x42, 20135}, {"1abc", 0x70, 20135},
               {std::string(31, 'c'), 0x70, 0},     {"mine", 0x70, 0}};
  for (const auto& c : cases) {
    conn->tdsVersion = c.version;
    std::u16string w = name(c.name);
    short rc = SQLSetCursorNameWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
    EXPECT_EQ(rc, c.id ? SQL_ERROR : SQL_SUCCESS) << c.name;
    if (c.id) {
      EXPECT_EQ(firstId(), c.id) << c.name;
    }
  }
  conn->tdsVersion = 0x70;
  // Sixteen units are exactly enough for a generated name: 7 characters of prefix, 8 digits and
  // the terminator.
  uint16_t out[16] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetCursorNameWide(stmt, out, 16, &length), SQL_SUCCESS);
  EXPECT_EQ(narrow(out), "mine");
  EXPECT_EQ(length, 4);
  // Another statement of the connection may not take it, in any case.
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  std::u16string taken = name("MINE");
  // The first statement holds "mine", so "MINE" is refused: the comparison between statements
  // ignores letter case.
  EXPECT_EQ(SQLSetCursorNameWide(other, reinterpret_cast<const uint16_t*>(taken.c_str()), SQL_NTS), SQL_ERROR);
  // A generated name: the counter in eight hexadecimal digits; truncated
  // it answers with information.
  const uint32_t next = NextCursorNumberForTesting();
  ASSERT_EQ(SQLGetCursorNameWide(other, out, 16, &length), SQL_SUCCESS);
  char want[16];
  snprintf(want, sizeof want, "SQL_CUR%08X", next);
  EXPECT_EQ(narrow(out), want);
  EXPECT_EQ(length, 15);
  // Five units hold four characters and the terminator, so the text is cut to "SQL_" and still
  // ends properly.
  EXPECT_EQ(SQLGetCursorNameWide(other, out, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(narrow(out), "SQL_");
  EXPECT_EQ(length, 4);
  // The fixture knows only its own statement, so this extra one is dropped here.
  tdsw::SQLFreeStmt(other, SQL_DROP);
}

// Naming a cursor that is already open takes a call of its own: sp_cursoroption with option 2 and
// the new name, once.
TEST_F(CursorTest, NameOfAnOpenCursorGoesToTheServer) {
  start({}, table(2));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  std::u16string w = u"c1";
  ASSERT_EQ(SQLSetCursorNameWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS), SQL_SUCCESS)
      << record(1);
  std::vector<RpcCall> o = calls("sp_cursoroption");
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(intOf(o[0].params[1]), 2);
  EXPECT_EQ(o[0].params[2].value, "c1");
}

// The peer answers the close as if the cursor were already gone. The application wanted it gone,
// so the call succeeds, leaves no diagnostic, and clears the handle and the open bit as after a
// normal close.
TEST_F(CursorTest, ClosingACursorTheServerDroppedSucceedsQuietly) {
  tdspeer::Options o = table(2);
  o.cursorGoneOnClose = true;
  start({}, o);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(st->head.firstDiagnostic, nullptr);
  EXPECT_EQ(st->cursorHandle, 0);
  EXPECT_FALSE(st->stateBits & kStCursorIsOpen);
  EXPECT_EQ(calls("sp_cursorclose").size(), 1u);
}

// SQLFetch on an open cursor honours the row array size like SQLFetchScroll. Three rows in rowsets
// of 2 come as two rows, then one, then no data.
TEST_F(CursorTest, SQLFetchReadsTheRowsetThroughTheCursor) {
  start({}, table(3));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  bindRowset(2);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  char name[21] = {};
  SQLLEN len = 0;
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{1, 2}));
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(ids[0], 3);
  // The second element of the short rowset has no row behind it. Its id may be left over from the
  // first rowset, so the status is what counts.
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
  (void)name;
  (void)len;
}

// Needs no connection: the mapping functions are called directly with values as they come from the
// wire.
TEST(RowStatus, MapsTheServersValuesAndNothingElse) {
  // The same wire value 1 with a warning gives success with information when scroll is set and an
  // error when it is not. Unknown values such as 0 and 0x4000 become errors, not successes. The
  // rest flag can accompany a real row, as 0x0D shows.
  const struct {
    uint16_t wire;
    int warned, scroll;
    uint16_t status;
    bool rest;
  } cases[] = {{1, 0, 0, SQL_ROW_SUCCESS, false},      {1, 1, 1, SQL_ROW_SUCCESS_WITH_INFO, false},
               {1, 1, 0, SQL_ROW_ERROR, false},        {2, 0, 0, SQL_ROW_DELETED, false},
               {0x10, 0, 0, SQL_ROW_ADDED, false},     {0x20, 0, 0, SQL_ROW_UPDATED, false},
               {0x0D, 0, 0, SQL_ROW_SUCCESS, true},    {0x0C, 0, 0, SQL_ROW_NOROW, true},
               {0x4000, 0, 0, SQL_ROW_ERROR, false},   {0xFFFF, 0, 0, SQL_ROW_NOROW, true},
               {0, 0, 0, SQL_ROW_ERROR, false}};
  for (const auto& c : cases) {
    // Reset for each case, because a flag left true by an earlier one would hide that the function
    // did not set it.
    bool rest = false;
    EXPECT_EQ(MapRowStatus(c.wire, c.warned, c.scroll, &rest), c.status) << c.wire;
    EXPECT_EQ(rest, c.rest) << c.wire;
  }
  // The tables answer 0 outside their ODBC values.
  EXPECT_EQ(ScrollOption(1), 0x1u);
  // An answer of 0 means the value has no counterpart, so a caller must check for it before
  // putting the result into a request.
  EXPECT_EQ(ScrollOption(9), 0u);
  EXPECT_EQ(FetchType(SQL_FETCH_ABSOLUTE), 0x10u);
  EXPECT_EQ(FetchType(0xFFFF), 0u);
  EXPECT_EQ(PositionOption(SQL_DELETE), 0x2u);
  EXPECT_EQ(PositionOption(0x10000), 0u);
}

}  // namespace

namespace {

// The answer follows the statement through its life: false before the open, true while the cursor
// is open, false after the close. A null owner is accepted and answers false.
TEST_F(CursorTest, AnOwnerRunsOnAServerCursorFromItsOpenToItsClose) {
  start({}, table(2));
  EXPECT_FALSE(RunsOnServerCursor(nullptr));
  EXPECT_FALSE(RunsOnServerCursor(st));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  EXPECT_TRUE(RunsOnServerCursor(st));
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_FALSE(RunsOnServerCursor(st));
  // The server ran the statement without a cursor: a plain result.
  st->stateBits |= kStCursorRequested | kStRanWithoutCursor;
  // The request bit alone would suggest a cursor. The second bit, set when the server ran the
  // statement without one, overrules it.
  EXPECT_FALSE(RunsOnServerCursor(st));
  // The bits were put in by hand, so they are taken out again before the fixture tears the
  // statement down.
  st->stateBits &= ~(kStCursorRequested | kStRanWithoutCursor);
}

}  // namespace

namespace {

// With no column bound there is nowhere to put data, yet the fetch must still move the cursor,
// count the rows and fill the statuses. An application may scroll this way just to position.
TEST_F(CursorTest, RowsetWithoutBoundColumns) {
  start({}, table(5));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ATTR_ROW_ARRAY_SIZE, 3);
  // Filled with 9, which is no row status, so that the zeros expected below must have been written
  // by the fetch.
  std::vector<SQLUSMALLINT> status(3, 9);
  SQLULEN rows = 0;
  st->ird.arrayStatusPointer = status.data();
  st->ird.rowsProcessedPointer = &rows;
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(status, (std::vector<SQLUSMALLINT>{0, 0, 0}));
}

}  // namespace

namespace {

// Shows that row numbers in SQLSetPos count within the rowset and not within the cursor. With rows
// 4 to 6 fetched, row 2 means the row with id 5.
TEST_F(CursorTest, RefreshRereadsTheRowAndPositionGoesToTheServer) {
  start({}, table(6));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  bindRowset(3);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << record(1);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{4, 5, 6}));
  // Spoils the buffer, so the 5 can come back only if the refresh really reads the row again.
  ids[1] = -1;
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{4, 5, 6}));
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(st->currentRow, 3);
  std::vector<RpcCall> p = calls("sp_cursor");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(intOf(p[0].params[1]), 0x28);  // refresh of one row
  // The number sent is the place in the rowset, 2, although the row is the fifth of the cursor.
  EXPECT_EQ(intOf(p[0].params[2]), 2);
  // The bare 0x20 only moves the position. The refresh before it was the same bit together with
  // 0x8.
  EXPECT_EQ(intOf(p[1].params[1]), 0x20);
  EXPECT_EQ(intOf(p[1].params[2]), 3);
  // SQLSetScrollOptions: forward-only read-only always, others with the
  // server's cursors.
  conn->serverFlags = 0;
  // With no server flags a keyset cursor is refused, while the forward-only read-only choice right
  // after it needs nothing from the server.
  EXPECT_EQ(tdsw::SQLSetScrollOptions(stmt, SQL_CONCUR_LOCK, SQL_SCROLL_KEYSET_DRIVEN, 10), SQL_ERROR);
  EXPECT_EQ(firstId(), 20178);
  EXPECT_EQ(tdsw::SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1), SQL_SUCCESS);
  conn->serverFlags = 0x400;
  EXPECT_EQ(tdsw::SQLSetScrollOptions(stmt, SQL_CONCUR_LOCK, SQL_SCROLL_STATIC, 10), SQL_SUCCESS);
  // An accepted call is stored as ordinary statement attributes, so the next execution finds the
  // cursor type and the rowset size in their usual slots.
  EXPECT_EQ(st->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)], static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  EXPECT_EQ(st->options[StatementOptionSlot(SQL_ROWSET_SIZE)], 10u);
  // A positive third argument is the size of the keyset, and 5 is smaller than the rowset of 10,
  // so it is refused.
  EXPECT_EQ(tdsw::SQLSetScrollOptions(stmt, SQL_CONCUR_LOCK, 5, 10), SQL_ERROR);
}

}  // namespace

namespace {

// The open of a static cursor already delivers the count. The test takes it away to see the driver
// ask the cursor once and keep the answer.
TEST_F(CursorTest, RowCountAsksTheCursorWhenItIsNotKnown) {
  start({}, table(4));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  // -1 stands for unknown, and SQLRowCount is expected to turn to the server because of it.
  st->rowCount = -1;
  SQLLEN count = 0;
  ASSERT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS) << record(1);
  EXPECT_EQ(count, 4);
  std::vector<RpcCall> f = calls("sp_cursorfetch");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(intOf(f[0].params[1]), 0x100);
  // Unlike the positioning fetches, this call leaves the no-metadata option unset.
  EXPECT_FALSE(f[0].options & 0x02);
  // Known now: no second question.
  ASSERT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(calls("sp_cursorfetch").size(), 1u);
}

}  // namespace

namespace {

// Uses the bound buffers in the other direction: what the application writes into them becomes the
// parameters of a positioned update or insert, named after the columns.
TEST_F(CursorTest, PositionedUpdateAndInsertSendTheBoundValues) {
  start({}, table(6));
  // The name column is bound as character data, and sending it back as a value needs the
  // connection's converters.
  openConverters(conn);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  bindRowset(3);
  char names[3][21] = {};
  SQLLEN nameLengths[3] = {};
  // The buffer length 21 is also the distance from one row's name to the next, matching the rows
  // of the array.
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, names, 21, nameLengths), SQL_SUCCESS);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_STREQ(names[1], "name2");
  strcpy(names[1], "changed");
  nameLengths[1] = SQL_NTS;
  // Leaves the id out of the update. The call below therefore carries four fixed parameters and
  // @name alone, five in all.
  lengths[1] = SQL_COLUMN_IGNORE;
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
  std::vector<RpcCall> u = calls("sp_cursor");
  ASSERT_EQ(u.size(), 1u);
  ASSERT_EQ(u[0].params.size(), 5u);
  // 0x21 is the update 0x1 together with the single-row bit 0x20.
  EXPECT_EQ(intOf(u[0].params[1]), 0x21);
  EXPECT_EQ(intOf(u[0].params[2]), 2);
  EXPECT_EQ(u[0].params[3].value, "");  // the first table
  EXPECT_EQ(u[0].params[4].name, "@name");
  EXPECT_EQ(u[0].params[4].value, "changed");
  // Nothing to update: every column ignored.
  nameLengths[0] = SQL_COLUMN_IGNORE;
  lengths[0] = SQL_COLUMN_IGNORE;
  EXPECT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  // An update without a column would have nothing to say, so it fails here with message 20121 and
  // no call is sent.
  EXPECT_EQ(firstId(), 20121);
  // A new row from each rowset row, in one request.
  for (int i = 0; i < 3; ++i) {
    // The lengths have to be set again as well: the ignore marks of the earlier updates would
    // otherwise leave columns out of the new rows.
    ids[i] = 100 + i;
    lengths[i] = 4;
    nameLengths[i] = SQL_NTS;
  }
  const size_t before = peer->requests(Kind::Rpc).size();
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(peer->requests(Kind::Rpc).size(), before + 1);
  u = calls("sp_cursor");
  // One update and three inserts. The total also proves that the refused update in between sent
  // nothing.
  ASSERT_EQ(u.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const RpcCall& c = u[1 + i];
    // Both columns take part now, so @id and @name follow the four fixed parameters.
    ASSERT_EQ(c.params.size(), 6u);
    EXPECT_EQ(intOf(c.params[1]), 0x4);
    EXPECT_EQ(c.params[4].name, "@id");
    EXPECT_EQ(intOf(c.params[4]), 100 + i);
    EXPECT_EQ(c.params[5].name, "@name");
  }
}

}  // namespace

namespace {

// Cursor calls of an asynchronous statement: STILL_EXECUTING while the
// server has not answered, the same call resumed without a second request,
// and a cancel or the query timeout ending the pending call.
class CursorAsyncTest : public CursorTest {
 protected:
  // A keyset cursor over table(6), opened synchronously, rowsets of 3; its
  // fetches are held at the peer; then asynchronous execution on.
  void openHeld() {
    tdspeer::Options o = table(6);
    // Only the fetch procedure is held back at the peer; the open and later positioned calls are
    // answered at once.
    o.cursorHoldProcedure = "sp_cursorfetch";
    start({}, o);
    set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    bindRowset(3);
    ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
    // Switched on after the open, which would otherwise be allowed to answer that it is still
    // executing.
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON),
                                       0),
              SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_STILL_EXECUTING) << record(1);
    // Waits up to five seconds until the request has arrived at the peer. Without this, a test
    // could cancel or release before there is anything to act on.
    ASSERT_TRUE(peer->waitHeld(5000));
  }
};

// While the fetch is pending, repeating the same call polls for its answer, and any other function
// tried on the statement is refused. After the release the polling ends with the rows.
TEST_F(CursorAsyncTest, AFetchIsResumedUntilTheServerAnswers) {
  openHeld();
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_STILL_EXECUTING);
  // Other functions wait their turn.
  EXPECT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  // Message 20162 is the refusal to start another function while one is still pending.
  EXPECT_EQ(firstId(), 20162);
  peer->release();
  short rc = SQL_STILL_EXECUTING;
  // At most 2000 polls with a pause of a millisecond each, so a lost answer fails the test after a
  // few seconds and does not hang it.
  for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) {
    rc = tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
    if (rc == SQL_STILL_EXECUTING) usleep(1000);
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << record(1);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{1, 2, 3}));
  // One request for the whole call.
  EXPECT_EQ(calls("sp_cursorfetch").size(), 1u);
  // A positioned call of the asynchronous statement: its answer is not
  // held, so it ends in one call or a few.
  rc = SQL_STILL_EXECUTING;
  // The arguments must stay the same from call to call, since a repeated call continues the
  // pending one. The single sp_cursor call counted below shows that the delete was not sent again.
  for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) rc = tdsw::SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  ASSERT_EQ(rc, SQL_SUCCESS) << record(1);
  EXPECT_EQ(statuses[1], SQL_ROW_DELETED);
  EXPECT_EQ(calls("sp_cursor").size(), 1u);
  // A fetch that ends normally sends no attention; that is left to a cancel or a time-out.
  EXPECT_TRUE(peer->attentions().empty());
}

// Both ways of ending a pending fetch surface in the same place: the next call of the same
// function returns the error. They differ only in the message number.
TEST_F(CursorAsyncTest, ACancelOrTheTimeoutEndsThePendingFetch) {
  const struct {
    bool cancel;
    uint16_t id;
  } cases[] = {{true, 20160}, {false, 20181}};  // the time-out: HYT00
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    openHeld();
    if (c.cancel) {
      EXPECT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS);
    } else {
      set(SQL_ATTR_QUERY_TIMEOUT, 1);
      // The limit is one second, so the extra 100 milliseconds put the next poll safely past it.
      usleep(1100 * 1000);
    }
    EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_EQ(firstId(), c.id) << record(1);
    // One attention tells the server to stop. Without it, the late answer to the held fetch would
    // stand in the way of the close that follows.
    EXPECT_EQ(peer->attentions().size(), 1u);
    // Compares against the whole mask, so the check asks that not all of its bits are set.
    EXPECT_NE(st->stateBits & kAsyncRunning, kAsyncRunning);
    // The cursor is still there to be closed; the close itself is not
    // timed, so a loaded machine cannot fail it.
    set(SQL_ATTR_QUERY_TIMEOUT, 0);
    EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1);
    EXPECT_EQ(calls("sp_cursorclose").size(), 1u);
    closeSocket();
  }
}

// Whole-rowset operations: a row whose call cannot be built, and a row the
// application marks as ignored, go as the placeholder in the one request.
TEST_F(CursorTest, ABatchGoesOnPastAFailedOrIgnoredRow) {
  start({}, table(6));
  openConverters(conn);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  bindRowset(3);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  // The flag would let the later delete go out as one call for the rowset. With an ignored row
  // that would delete too much, so the driver must not use it.
  conn->serverFlags |= 0x8000;  // the server could delete a rowset in one call
  // A placeholder has just the handle and the operation 0x10000, with no row number or values. It
  // keeps the place of the skipped row, so the batch still has one call for each row.
  auto placeholder = [](const RpcCall& c) { return c.params.size() == 2 && intOf(c.params[1]) == 0x10000; };
  // Row 2's value has a length no value can have.
  for (int i = 0; i < 3; ++i) lengths[i] = 4;
  lengths[1] = -5;
  size_t before = peer->requests(Kind::Rpc).size();
  // One row of three failed, so the call succeeds with information; it would be an error only to
  // lose sight of rows 1 and 3, which were updated.
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO) << record(1);
  EXPECT_EQ(peer->requests(Kind::Rpc).size(), before + 1);
  ASSERT_NE(st->head.firstDiagnostic, nullptr);
  EXPECT_EQ(firstId(), 20165) << record(1);
  // The diagnostic names the rowset row it belongs to, so the application can find the failed one.
  EXPECT_EQ(st->head.firstDiagnostic->rowNumber, 2);
  EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
  std::vector<RpcCall> u = calls("sp_cursor");
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(intOf(u[0].params[1]), 0x1);
  EXPECT_EQ(intOf(u[0].params[2]), 1);
  EXPECT_TRUE(placeholder(u[1]));
  EXPECT_EQ(intOf(u[2].params[2]), 3);
  ASSERT_EQ(u[2].params.size(), 5u);
  // Row 3 carries its own id, which shows that the values were not shifted by the row left out
  // before it.
  EXPECT_EQ(intOf(u[2].params[4]), 3);
  // Row 2 ignored through the row-operation array: no single call for the
  // rowset, the placeholder in its place, nothing to report.
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0), SQL_SUCCESS);
  // The failed update left an error status here. It is put back so the delete starts from a row
  // that looks ordinary.
  statuses[1] = SQL_ROW_SUCCESS;
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  EXPECT_EQ(st->head.firstDiagnostic, nullptr);
  u = calls("sp_cursor");
  // Three calls from the update and three from the delete, the middle one again a placeholder.
  ASSERT_EQ(u.size(), 6u);
  EXPECT_EQ(intOf(u[3].params[1]), 0x2);
  EXPECT_EQ(intOf(u[3].params[2]), 1);
  EXPECT_TRUE(placeholder(u[4]));
  EXPECT_EQ(intOf(u[5].params[2]), 3);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << record(1);
  // The final word comes from the server: row 2 survived the delete of the rowset.
  EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_SUCCESS, SQL_ROW_DELETED}));
}

// Parts are separated by dots and judged one by one. A part that is not a plain name is put in
// brackets with each closing bracket doubled, so "a]b" becomes "[a]]b]". An empty part becomes
// "[]".
TEST(QuoteQualifiedName, QuotesEachPartThatIsNotAPlainName) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"t", "t"},
               {"dbo.t", "dbo.t"},
               {"db.dbo.my table", "db.dbo.[my table]"},
               {"a]b.c", "[a]]b].c"},
               {"x; drop table y--", "[x; drop table y--]"},
               {"a..b", "a.[].b"}};
  for (const auto& c : cases) {
    std::u16string in(c.in, c.in + strlen(c.in));
    // Room for the worst case. Input made of n dots has n + 1 empty parts and gives 3n + 2 units,
    // and a terminator comes on top; 4n + 4 covers that.
    std::vector<uint16_t> out(4 * in.size() + 4);
    int n = QuoteQualifiedName(reinterpret_cast<const uint16_t*>(in.data()), static_cast<int>(in.size()), out.data());
    EXPECT_EQ(narrow(out.data()), c.out) << c.in;
    // The returned length leaves out the terminator, which is nonetheless written: the comparison
    // above reads up to it.
    EXPECT_EQ(n, static_cast<int>(strlen(c.out))) << c.in;
  }
}

// An insert without values: the server's table name enters the statement
// only quoted.
TEST_F(CursorTest, InsertOfDefaultsQuotesTheTableName) {
  // The last case is a name that contains a whole second statement. In brackets it stays one name,
  // so the text remains a single insert.
  const struct {
    const char* table;
    const char* statement;
  } cases[] = {{"t", "INSERT t DEFAULT VALUES"},
               {"dbo.order details", "INSERT dbo.[order details] DEFAULT VALUES"},
               {"t DEFAULT VALUES; drop table u--", "INSERT [t DEFAULT VALUES; drop table u--] DEFAULT VALUES"}};
  openConverters(conn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    tdspeer::Options o = table(2);
    // The peer reports this as the cursor's table; the select text itself says only "t". That
    // shows where the name in the insert comes from.
    o.cursorTableName = c.table;
    start({}, o);
    set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
    // No column is bound, so the new row has no values to send and the insert falls back to the
    // table's defaults.
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
    std::vector<RpcCall> a = calls("sp_cursor");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].params.size(), 5u);
    EXPECT_EQ(intOf(a[0].params[1]), 0x4);
    // In place of a table name and column values the call carries a blank, then the complete
    // statement as the fifth parameter.
    EXPECT_EQ(a[0].params[3].value, " ");
    EXPECT_EQ(a[0].params[4].value, c.statement);
    closeSocket();
  }
}

}  // namespace

namespace {

// SQLExtendedFetch: each row's diagnostics follow an "Error in row" record
// of that row, and the list reads in the order it was made.
TEST_F(CursorTest, ExtendedFetchPutsErrorInRowInFrontOfARowsDiagnostics) {
  start({}, table(3));
  openConverters(conn);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ROWSET_SIZE, 2);
  // Four bytes hold three characters and the terminator, so "name1" and "name2" are both cut to
  // "nam". That gives every row a truncation warning to report.
  char names[2][4] = {};
  SQLLEN nameLengths[2] = {};
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, names, 4, nameLengths), SQL_SUCCESS);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  SQLUSMALLINT ext[2] = {9, 9};
  SQLULEN rows = 0;
  ASSERT_EQ(tdsw::SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &rows, ext), SQL_SUCCESS_WITH_INFO) << record(1);
  EXPECT_EQ(rows, 2u);
  EXPECT_STREQ(names[1], "nam");
  // 01S01 is the "Error in row" record and 01004 the truncation behind it. Two rows give two such
  // pairs.
  const char* states[] = {"01S01", "01004", "01S01", "01004"};
  for (int i = 0; i < 4; ++i) {
    std::string state;
    record(i + 1, &state);
    EXPECT_EQ(state, states[i]) << i + 1;
  }
  std::vector<int32_t> rowNumbers;
  // Walks the list itself, because the order of the records is what is being tested: both records
  // of row 1 come before those of row 2.
  for (DiagnosticRecord* r = st->head.firstDiagnostic; r; r = r->next) rowNumbers.push_back(r->rowNumber);
  EXPECT_EQ(rowNumbers, (std::vector<int32_t>{1, 1, 2, 2}));
  // SQLFetchScroll keeps the sorted list without them.
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS_WITH_INFO) << record(1);
  std::string state;
  record(1, &state);
  // The same truncation through SQLFetchScroll starts directly with 01004.
  EXPECT_EQ(state, "01004");
}

}  // namespace

namespace {

// A statement with markers opens its cursor with typed values: the text
// with @P1 in place of the marker, the parameterised scroll option, the
// definitions behind the row count, the value; values that go into the
// text as literals run without a cursor.
TEST_F(CursorTest, AStatementWithMarkersOpensWithTypedValues) {
  start({reply("select id, name from t where id > 2", tdspeer::resultSet({{"id", Type::Int4}}, {{"3"}}, 0x70))},
        table(5));
  openConverters(conn);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  bindRowset(2);
  SQLINTEGER value = 2;
  // Describes the marker: a C long sent as an integer, with its address and length. The value is
  // reached through the address, so the variable must live until the call returns.
  const ParamValue p{SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, 4, nullptr, 1};
  const std::u16string text = u"select id, name from t where id > ?";
  ASSERT_EQ(ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS, &p, 1, 1),
            SQL_SUCCESS)
      << record(1);
  EXPECT_TRUE(st->stateBits & kStCursorIsOpen);
  std::vector<RpcCall> opens = calls("sp_cursoropen");
  ASSERT_EQ(opens.size(), 1u);
  // The five parameters of an open without markers, then the definitions and one value.
  ASSERT_EQ(opens[0].params.size(), 7u);
  EXPECT_EQ(opens[0].params[1].value, "select id, name from t where id > @P1");
  // 0x1001 is the keyset option 0x1 with 0x1000 added for the parameters.
  EXPECT_EQ(intOf(opens[0].params[2]), 0x1001);
  // The size of the rowset, 2, which happens to equal the marker's value checked below.
  EXPECT_EQ(intOf(opens[0].params[4]), 2);
  EXPECT_EQ(opens[0].params[5].value, "@P1 int");
  EXPECT_EQ(intOf(opens[0].params[6]), 2);
  // An input value, in contrast to the cursor handle, which is passed by reference.
  EXPECT_FALSE(opens[0].params[6].status & 1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << record(1);
  // The last rowset of 2 over 5 rows. The peer returns its whole table and does not apply the
  // WHERE clause, so all five rows count.
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{4, 5}));
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1);
  // A value given at execution goes into the text: no cursor.
  const ParamValue later{SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, SQL_DATA_AT_EXEC, nullptr, 1};
  EXPECT_EQ(ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS, &later, 1, 1),
            SQL_NEED_DATA)
      << record(1);
  // The statement is now waiting for data, and neither cursor bit may be set from the attempt.
  EXPECT_FALSE(st->stateBits & (kStCursorIsOpen | kStCursorRequested));
  // Ends the wait for the value, after which the total of cursor opens is still the one from the
  // first execution.
  EXPECT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(calls("sp_cursoropen").size(), 1u);
}

}  // namespace

namespace {

// A statement prepared while a server cursor is asked for is prepared as a
// cursor and each execution opens it with the prepared handle; the handle
// goes with sp_cursorunprepare.
TEST_F(CursorTest, APreparedCursorOpensWithItsHandle) {
  tdspeer::Options o = table(5);
  start({}, o);
  openConverters(conn);
  // These flags let the driver prepare on the server. Without them, no sp_cursorprepare would be
  // sent.
  conn->serverFlags |= 0x10800;  // a 7.0 server that prepares
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  bindRowset(2);
  SQLINTEGER value = 1;
  const ParamValue p{SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, 4, nullptr, 1};
  const std::u16string text = u"select id, name from t where id > ?";
  ASSERT_EQ(PrepareWithParams(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS, &p, 1),
            SQL_SUCCESS)
      << record(1);
  std::vector<RpcCall> prepares = calls("sp_cursorprepare");
  // The prepare goes out at once, before any execution, and already carries the scroll and
  // concurrency options the cursor will have.
  ASSERT_EQ(prepares.size(), 1u);
  ASSERT_EQ(prepares[0].params.size(), 6u);
  EXPECT_TRUE(prepares[0].params[0].status & 1);
  EXPECT_EQ(prepares[0].params[1].value, "@P1 int");
  EXPECT_EQ(prepares[0].params[2].value, "select id, name from t where id > @P1");
  EXPECT_EQ(intOf(prepares[0].params[4]), 0x1001);
  EXPECT_EQ(intOf(prepares[0].params[5]), 0x2002);
  EXPECT_TRUE(calls("sp_prepare").empty());
  const int32_t handle = st->preparedHandle;
  ASSERT_NE(handle, 0);
  // The parameter description stays the same and points at value, so changing the variable is
  // enough to send 1 and then 2.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    value = run;
    ASSERT_EQ(ExecuteWithParams(stmt, &p, 1, 1), SQL_SUCCESS) << record(1);
    EXPECT_TRUE(st->stateBits & kStCursorIsOpen);
    std::vector<RpcCall> runs = calls("sp_cursorexecute");
    ASSERT_EQ(runs.size(), static_cast<size_t>(run));
    const RpcCall& r = runs.back();
    ASSERT_EQ(r.params.size(), 6u);
    // Both runs name the handle from the one preparation; the second parameter returns the cursor
    // opened by this run.
    EXPECT_EQ(intOf(r.params[0]), handle);
    EXPECT_TRUE(r.params[1].status & 1);
    EXPECT_EQ(intOf(r.params[5]), run);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
    EXPECT_EQ(ids, (std::vector<SQLINTEGER>{1, 2}));
    // Closing ends the cursor but keeps the prepared handle, which the second pass uses again.
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1);
  }
  EXPECT_TRUE(calls("sp_cursoropen").empty());
  EXPECT_TRUE(calls("sp_execute").empty());
  // Without markers: no definitions, no values; the old handle goes first.
  const std::u16string plain = u"select id, name from t";
  ASSERT_EQ(SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(plain.c_str()), SQL_NTS), SQL_SUCCESS)
      << record(1);
  std::vector<RpcCall> drops = calls("sp_cursorunprepare");
  // Preparing another text on the statement gives up the old handle, and the call must name that
  // one and not the new.
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(intOf(drops[0].params[0]), handle);
  EXPECT_EQ(intOf(calls("sp_cursorprepare").back().params[4]), 0x1);
  ASSERT_EQ(tdsw::SQLExecute(stmt), SQL_SUCCESS) << record(1);
  EXPECT_TRUE(st->stateBits & kStCursorIsOpen);
  ASSERT_EQ(calls("sp_cursorexecute").size(), 3u);
  // Five parameters and no value, since this text has no marker; its scroll option likewise lacks
  // the 0x1000.
  EXPECT_EQ(calls("sp_cursorexecute").back().params.size(), 5u);
  EXPECT_EQ(intOf(calls("sp_cursorexecute").back().params[0]), st->preparedHandle);
  // Copied now, because the statement record must not be read after the drop.
  const int32_t second = st->preparedHandle;
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  // The handle is gone, so the pointer is cleared to keep the teardown from using it.
  stmt = nullptr;
  drops = calls("sp_cursorunprepare");
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(intOf(drops[1].params[0]), second);
}

}  // namespace

namespace {

// A 4.2 server: the table names of positioned operations go as 8-bit
// VARCHAR text.
class Cursor42Test : public CursorTest {
 protected:
  // The session was opened by login42, so it is closed here before the base class takes its own
  // parts down. The statement goes first, while its connection still works.
  void TearDown() override {
    if (loggedIn) {
      if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
      stmt = nullptr;
      CloseServerConnection(conn);
    }
    CursorTest::TearDown();
  }
  void login42(tdspeer::Options options) {
    // The data source asks for protocol 4.2, and the name has to match the one set on the
    // connection below.
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[c42]\nTDS=4.2\n";
    setText(conn->dataSourceName, "c42");
    setText(conn->userName, "u");
    setText(conn->password, "p");
    setText(conn->serverName, "srv");
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{}, options);
    ASSERT_TRUE(peer->ok());
    setText(conn->networkAddress, "127.0.0.1," + std::to_string(peer->port()));
    ASSERT_GE(OpenServerConnection(conn, 5), 0) << messages(conn);
    // Set before the remaining assertions, so the teardown closes the session even if one of them
    // fails.
    loggedIn = true;
    ASSERT_EQ(conn->tdsVersion, 0x42);
    UErrorCode status = U_ZERO_ERROR;
    // Opens just the converters that are still missing. ICU calls do nothing once the status holds
    // a failure, so the single check after the loop covers all of them.
    for (UConverter** c : {&conn->clientConverter, &conn->serverConverter, &conn->numericConverter})
      if (!*c) *c = ucnv_open("ISO-8859-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    conn->textSizeDefault = 0;
    // Clears, among others, 0x8000, the flag for deleting a rowset in one call.
    conn->serverFlags &= ~0x1C008u;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    st = static_cast<StatementRecord*>(stmt);
  }
  bool loggedIn = false;
};

// The quoting is the same as on newer servers; what changes is the type. Both the blank and the
// statement go as type 0x27.
TEST_F(Cursor42Test, AnInsertOfDefaultsGoesAsNarrowText) {
  tdspeer::Options o = table(3);
  o.cursorTableName = "dbo.my t";
  login42(o);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  std::vector<RpcCall> a = calls("sp_cursor");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].params.size(), 5u);
  EXPECT_EQ(a[0].params[3].type, 0x27);
  EXPECT_EQ(a[0].params[3].value, " ");
  EXPECT_EQ(a[0].params[4].type, 0x27);
  EXPECT_EQ(a[0].params[4].value, "INSERT dbo.[my t] DEFAULT VALUES");
}

}  // namespace

namespace {

// The requests the peer received from the index on: a language batch as
// its text, an RPC request as "rpc " and its procedure.
std::vector<std::string> requestsFrom(tdspeer::Peer& peer, size_t from) {
  std::vector<std::string> out;
  // One snapshot of the requests is walked, so a request arriving meanwhile cannot upset the loop.
  // Kinds other than language and RPC are left out, and a start index past the end gives an empty
  // list.
  std::vector<tdspeer::Request> all = peer.requests();
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].kind == Kind::Language) out.push_back(all[i].text);
    if (all[i].kind == Kind::Rpc) out.push_back("rpc " + all[i].text);
  }
  return out;
}

// Session settings changed while a cursor is open reach the server in
// front of the next cursor request, whichever it is, and only once.
TEST_F(CursorTest, ChangedSessionSettingsGoBeforeTheNextCursorRequest) {
  start({}, table(5));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  bindRowset(2);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  const std::u16string name = u"c1";
  // The order of the cases matters. Each one builds on the session the previous one left:
  // "unchanged" proves that the row limit is not sent twice, and the last case ends the
  // transaction mode begun just before it.
  const struct {
    const char* what;
    std::function<void()> change;
    std::function<short()> call;
    std::vector<std::string> sent;
  } cases[] = {
      {"max rows", [&] { set(SQL_ATTR_MAX_ROWS, 5); },
       [&] { return tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0); }, {"SET ROWCOUNT 5 ", "rpc sp_cursorfetch"}},
      {"unchanged", [] {}, [&] { return tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0); }, {"rpc sp_cursorfetch"}},
      {"max length", [&] { set(SQL_ATTR_MAX_LENGTH, 100); },
       [&] { return tdsw::SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE); },
       {"SET TEXTSIZE 100", "rpc sp_cursor"}},
      {"no browse table", [&] { set(1228, 1); },
       [&] { return SQLSetCursorNameWide(stmt, reinterpret_cast<const uint16_t*>(name.c_str()), SQL_NTS); },
       {"SET NO_BROWSETABLE ON", "rpc sp_cursoroption"}},
      {"manual commit",
       [&] {
         // Manual commit takes both the flag and the attribute. The transaction is then begun in
         // front of the next request and not when the setting changes.
         conn->serverFlags &= ~0x2000u;
         conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
       },
       [&] { return tdsw::SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0); }, {"BEGIN TRAN ", "rpc sp_cursorfetch"}},
      {"autocommit again",
       [&] {
         // The way back to autocommit also sets a resend mark, and the close has to carry the
         // commit in front of it.
         conn->serverFlags |= 0x2000;
         conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_ON;
         conn->connFlags |= kConnResendImplicitTransactions;
       },
       [&] { return tdsw::SQLFreeStmt(stmt, SQL_CLOSE); },
       {"IF @@TRANCOUNT > 0 COMMIT TRAN set implicit_transactions off ", "rpc sp_cursorclose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Noted before the change, so a setting sent too early, at the change itself, would also be in
    // the list.
    const size_t mark = peer->requests().size();
    c.change();
    ASSERT_EQ(c.call(), SQL_SUCCESS) << record(1);
    // Compares the complete list, so a missing, repeated or misplaced setting fails as well as a
    // wrong one.
    EXPECT_EQ(requestsFrom(*peer, mark), c.sent);
  }
  // The connection remembers what the server was last told. Later calls compare with these values
  // to decide whether anything needs sending.
  EXPECT_EQ(conn->sessionRowCount, 5u);
  EXPECT_EQ(conn->textSizeDefault, 100u);
  EXPECT_TRUE(conn->connFlags & kConnNoBrowseTable);
  // Both marks are used up by the close; if they stayed, the next request would carry the same
  // text again.
  EXPECT_FALSE(conn->connFlags & (kConnManualTransaction | kConnResendImplicitTransactions));
}

// A refused setting fails the cursor call before its request goes out;
// the server's error is the statement's and the session keeps its value.
TEST_F(CursorTest, ARefusedSettingFailsTheCursorCallUnsent) {
  // The reply is an error with number 102, which must appear unchanged as the native error of the
  // fetch.
  start({reply("SET ROWCOUNT 7",
               tdspeer::error(102, 1, 15, "Incorrect syntax.", tdspeer::kTds70) + tdspeer::done(tdspeer::kDoneError))},
        table(5));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  bindRowset(2);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  const size_t mark = peer->requests().size();
  set(SQL_ATTR_MAX_ROWS, 7);
  EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, stmt), 102);
  // The refused setting is the only request: the fetch was given up before being sent.
  EXPECT_EQ(requestsFrom(*peer, mark), std::vector<std::string>{"SET ROWCOUNT 7 "});
  // Still 0 and not 7, or the next call would take the limit as already in force.
  EXPECT_EQ(conn->sessionRowCount, 0u);
  // The setting was sent on behalf of the fetch, so no error may stay behind on the connection's
  // own statement.
  EXPECT_FALSE(conn->connectionStatement->head.firstDiagnostic);
  // Back to the session's value, the cursor goes on where it was.
  set(SQL_ATTR_MAX_ROWS, 0);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  // The failed fetch did not move the cursor, so this one still starts at row 1.
  EXPECT_EQ(ids, (std::vector<SQLINTEGER>{1, 2}));
  // The option is 0 again and equals the session's value, so no further SET goes in front of the
  // fetch.
  EXPECT_EQ(requestsFrom(*peer, mark), (std::vector<std::string>{"SET ROWCOUNT 7 ", "rpc sp_cursorfetch"}));
}

// Each execution of a prepared statement with a marker opens its cursor
// with its own value. The open's request is built once and sent again for
// the same declared types and options; a changed type or rowset size
// builds it anew, as a new preparation does.
TEST_F(CursorTest, AReexecutedOpenCarriesItsOwnValues) {
  start({}, table(5));
  openConverters(conn);
  // Keeps the preparation local, so each execution sends sp_cursoropen and its request can be
  // reused.
  conn->serverFlags &= ~0x0800u;  // no preparing on the server
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  bindRowset(2);
  SQLINTEGER number = 0;
  char chars[16] = "";
  const std::u16string text = u"select id, name from t where id > ?";
  const auto prepare = [&] {
    const ParamValue p{SQL_C_SLONG, SQL_INTEGER, 10, 0, &number, 4, nullptr, 1};
    return PrepareWithParams(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS, &p, 1);
  };
  ASSERT_EQ(prepare(), SQL_SUCCESS) << record(1);
  const struct {
    int16_t sqlType;
    SQLULEN size;
    const char* value;
    SQLULEN rowset;
    const char* definition;
    // Running total of built requests after this run. A new value keeps the total; a new type (2),
    // a new declared size (3) and a new rowset size (4) raise it.
    unsigned builds;
  } runs[] = {
      {SQL_INTEGER, 10, "2", 2, "@P1 int", 1},
      {SQL_INTEGER, 10, "3", 2, "@P1 int", 1},
      {SQL_VARCHAR, 10, "4", 2, "@P1 varchar(10)", 2},
      {SQL_VARCHAR, 10, "123456789", 2, "@P1 varchar(10)", 2},
      {SQL_VARCHAR, 20, "ab", 2, "@P1 varchar(20)", 3},
      {SQL_VARCHAR, 20, "5", 3, "@P1 varchar(20)", 4},
      {SQL_VARCHAR, 20, "67", 3, "@P1 varchar(20)", 4},
  };
  // The counter may already have counted earlier opens, so the runs are measured from here.
  const unsigned before = CursorOpenBuildsForTesting();
  size_t n = 0;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.value);
    // Binds again for each run, since the rowset size is one of the things that change.
    bindRowset(static_cast<unsigned>(r.rowset));
    number = atoi(r.value);
    snprintf(chars, sizeof chars, "%s", r.value);
    // The length of a character value varies from 1 to 9 under the same declared size of 10. A
    // reused request must therefore take the new length with the new bytes.
    const ParamValue p = r.sqlType == SQL_INTEGER
                             ? ParamValue{SQL_C_SLONG, SQL_INTEGER, r.size, 0, &number, 4, nullptr, 1}
                             : ParamValue{SQL_C_CHAR, SQL_VARCHAR, r.size, 0, chars,
                                          static_cast<SQLLEN>(strlen(chars)), nullptr, 1};
    ASSERT_EQ(ExecuteWithParams(stmt, &p, 1, 1), SQL_SUCCESS) << record(1);
    EXPECT_TRUE(st->stateBits & kStCursorIsOpen);
    EXPECT_EQ(CursorOpenBuildsForTesting() - before, r.builds);
    std::vector<RpcCall> opens = calls("sp_cursoropen");
    // Also advances n, so the count has to grow by one open per run whether or not the request was
    // built anew.
    ASSERT_EQ(opens.size(), ++n);
    const RpcCall& o = opens.back();
    ASSERT_EQ(o.params.size(), 7u);
    EXPECT_EQ(o.params[1].value, "select id, name from t where id > @P1");
    EXPECT_EQ(intOf(o.params[2]), 0x1001);
    EXPECT_EQ(intOf(o.params[4]), static_cast<int32_t>(r.rowset));
    EXPECT_EQ(o.params[5].value, r.definition);
    // The value is compared in its own form. A stale one from the reused request would show up
    // here.
    if (r.sqlType == SQL_INTEGER)
      EXPECT_EQ(intOf(o.params[6]), number);
    else
      EXPECT_EQ(o.params[6].value, r.value);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
    EXPECT_EQ(ids[0], 1);
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1);
  }
  EXPECT_TRUE(calls("sp_cursorprepare").empty());
  // Prepared again, the statement builds its open again.
  ASSERT_EQ(prepare(), SQL_SUCCESS) << record(1);
  number = 9;
  const ParamValue p{SQL_C_SLONG, SQL_INTEGER, 10, 0, &number, 4, nullptr, 1};
  ASSERT_EQ(ExecuteWithParams(stmt, &p, 1, 1), SQL_SUCCESS) << record(1);
  // One more than the 4 of the runs: the new preparation discards the kept request, although an
  // integer marker had been built before.
  EXPECT_EQ(CursorOpenBuildsForTesting() - before, 5u);
  EXPECT_EQ(intOf(calls("sp_cursoropen").back().params[6]), 9);
}

// Scrolling at the cursor's edges as a server answers it, over 20 rows
// with a rowset of 10: moves back that pass row 1 from inside the first
// rowset's reach give the first rowset, NEXT from before the start the
// first rowset, a step back from after the end the last row.
struct EdgeStep {
  // One move and its expected outcome. The offset matters for absolute and relative moves; the
  // other orientations pass 0.
  SQLSMALLINT orientation;
  SQLLEN offset;
  SQLRETURN rc;
  SQLINTEGER first;  // id of the rowset's first row (0: none)
  SQLULEN rows;
};

// A sequence run on one cursor, because each step starts from where the previous one ended. The
// text becomes part of the test's name, so it may hold only letters, digits and underscores and
// has to be unique.
struct EdgeCase {
  const char* what;
  std::vector<EdgeStep> steps;
};

class CursorEdgeTest : public CursorTest, public testing::WithParamInterface<EdgeCase> {};

// Uses a dynamic cursor, where the driver cannot work out positions from row numbers and the
// answers at the edges depend on the server's rules.
TEST_P(CursorEdgeTest, ScrollsAsAServerDoes) {
  start({}, table(20));
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC);
  set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  bindRowset(10);
  ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << record(1);
  int i = 0;
  for (const EdgeStep& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    // Cleared before each step, so an id left from the previous rowset cannot pass for a new one.
    ids.assign(10, -1);
    const SQLRETURN rc = tdsw::SQLFetchScroll(stmt, step.orientation, step.offset);
    ASSERT_EQ(rc, step.rc) << record(1);
    // After no data there is no first row to compare; the step counts only for the position it
    // leaves behind.
    if (rc == SQL_NO_DATA) continue;
    EXPECT_EQ(ids[0], step.first);
    EXPECT_EQ(fetched, step.rows);
  }
}

// From row 5, a prior step of 10 would reach row -5 and a relative -8 row -3; both give rows 1 to
// 10. The last rowset starts at 20 - 10 + 1 = 11. One step back from behind the end finds row 20
// and nothing after it, so a single row.
INSTANTIATE_TEST_SUITE_P(
    Edges, CursorEdgeTest,
    testing::Values(
        EdgeCase{"NextFromBeforeTheStart",
                 {{SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 10},
                  {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},
                  {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10}}},
        EdgeCase{"PriorFromRowFive",
                 {{SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, 10}, {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 10}}},
        EdgeCase{"RelativeBackPastTheStartFromRowFive",
                 {{SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, 10}, {SQL_FETCH_RELATIVE, -8, SQL_SUCCESS, 1, 10}}},
        EdgeCase{"RelativeBackFromAfterTheEnd",
                 {{SQL_FETCH_LAST, 0, SQL_SUCCESS, 11, 10},
                  {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
                  {SQL_FETCH_RELATIVE, -1, SQL_SUCCESS, 20, 1}}}),
    [](const testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.what); });

}  // namespace
