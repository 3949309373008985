// Attributes against the TDS peer: the checks and what reads back, the SET
// statements they lead to (once, and only when a value changed), their
// reach from the connection to its statements, SQLCancel from a second
// thread while the peer holds its reply, and asynchronous execution.
#include <string.h>
#include <unistd.h>

#include <thread>

#include "tdsattr.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsinfo.h"
#include "tdsnettest.h"
#include "tdsoptions.h"
#include "tdsprepare.h"
#include "tdstransact.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// ODBC passes integer attributes in the pointer argument; this makes such a pointer from a number.
SQLPOINTER v(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(value); }

class AttrTest : public NetTest {
 protected:
  // The texts of the language requests in the order the peer got them. RPC requests are not among
  // them, so a prepared execution does not show here.
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
  // Widens character by character, which is right for ASCII text. A null handle means the
  // fixture's own statement.
  short exec(const std::string& text, SQLHSTMT on = nullptr) {
    std::u16string w(text.begin(), text.end());
    return tdsw::SQLExecDirectWide(on ? on : stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  // An attribute read back: every byte of the SQLULEN is written.
  SQLULEN get(SQLINTEGER attribute, SQLHSTMT on = nullptr) {
    SQLULEN out;
    memset(&out, 0xAB, sizeof out);
    SQLINTEGER length = 0;
    // The buffer length of 0 is passed for an integer attribute; its size comes back in length.
    EXPECT_EQ(tdsw::SQLGetStmtAttrWide(on ? on : stmt, attribute, &out, 0, &length), SQL_SUCCESS) << messages(st);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(sizeof(SQLULEN)));
    return out;
  }
  SQLUINTEGER getConnect(SQLINTEGER attribute) {
    // A pattern that no expected value has, so an attribute that was not written shows up. This
    // form is for the attributes that are 4 bytes wide.
    SQLUINTEGER out = 0xABABABAB;
    SQLINTEGER length = 0;
    EXPECT_EQ(tdsw::SQLGetConnectAttrWide(dbc, attribute, &out, 0, &length), SQL_SUCCESS) << messages(conn);
    EXPECT_EQ(length, 4);
    return out;
  }
  // What a login leaves: a TDS 7.0 server with the session's text size.
  void loggedIn() {
    // Without this bit the least text size is 255 instead of 8000.
    conn->serverFlags |= 0x10000;
    // 0 stands for the largest text size, which is also what a statement asks for by default.
    // Executions therefore send no SET TEXTSIZE that would disturb the expected batches.
    conn->textSizeDefault = 0;
  }
};

// The checks of IsSetStmtOptionValid and the values read back.
TEST_F(AttrTest, ValuesAreCheckedAndReadBack) {
  start();
  loggedIn();
  struct Case {
    SQLINTEGER attribute;
    SQLULEN value;
    short rc;
    const char* messages;
    // Compared only when the set did not fail.
    SQLULEN readBack;
  } cases[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 70000, SQL_SUCCESS_WITH_INFO, "20452", 65534},
      {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "", 30},
      {SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS_WITH_INFO, "20452", 8000},
      {SQL_ATTR_MAX_ROWS, static_cast<SQLULEN>(-5), SQL_SUCCESS_WITH_INFO, "20452", 0x7FFFFFFF},
      {SQL_ATTR_ROW_ARRAY_SIZE, 100, SQL_SUCCESS, "", 100},
      {SQL_ATTR_ASYNC_ENABLE, 2, SQL_ERROR, "20199", 0},
      {SQL_ATTR_KEYSET_SIZE, 10, SQL_SUCCESS_WITH_INFO, "20452", 0},
      {SQL_ATTR_ROW_NUMBER, 1, SQL_ERROR, "20167", 0},
      {1230, 4, SQL_ERROR, "20199", 0},
  };
  for (const Case& c : cases) {
    // All cases run on one statement, so the trace names the attribute that failed.
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, c.attribute, v(c.value), 0), c.rc);
    // Expects the ids of this call alone: the diagnostics of the case before must be gone.
    EXPECT_EQ(messages(st), c.messages);
    if (c.rc != SQL_ERROR) {
      EXPECT_EQ(get(c.attribute), c.readBack);
    }
  }
  // Under 4.2 the least text size is 255.
  conn->serverFlags &= ~0x10000u;
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_MAX_LENGTH, v(100), 0), SQL_SUCCESS_WITH_INFO);
  // The same request for 100 that gave 8000 above now gives 255.
  EXPECT_EQ(get(SQL_ATTR_MAX_LENGTH), 255u);
}

TEST_F(AttrTest, CursorAttributesWithoutCursorSupportAreRefused) {
  start();
  // Takes cursor support away from the server.
  conn->serverFlags &= ~0x400u;
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_CURSOR_TYPE, v(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_ERROR);
  EXPECT_EQ(messages(st), "20178");
  // The refused type must not be stored; the default still reads back.
  EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
  // Forward-only needs no server cursor, so it is accepted without the support too.
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_CURSOR_TYPE, v(SQL_CURSOR_FORWARD_ONLY), 0), SQL_SUCCESS);
}

// A refused cursor attribute leaves its slot as it was.
TEST_F(AttrTest, RefusedCursorAttributeKeepsItsOldValue) {
  start();
  // Set by hand, so the check sees a prepared statement without a round trip to the peer.
  st->stateBits |= kPrepared;
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_CONCURRENCY, v(SQL_CONCUR_LOCK), 0), SQL_ERROR);
  EXPECT_EQ(messages(st), "20163");
  EXPECT_EQ(get(SQL_ATTR_CONCURRENCY), static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
  // The same value is no change and passes.
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_CONCURRENCY, v(SQL_CONCUR_READ_ONLY), 0), SQL_SUCCESS);
  st->stateBits &= ~kPrepared;
  // Stands for a statement with a result open; changing the cursor type is then refused with
  // another message than on a prepared one.
  st->resultKind = 1;
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_CURSOR_TYPE, v(SQL_CURSOR_STATIC), 0), SQL_ERROR);
  EXPECT_EQ(messages(st), "20130");
  // Put back so that the statement does not look as if it had a result when the fixture ends.
  st->resultKind = 0;
  EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
}

TEST_F(AttrTest, ScrollableWithNoCursorTypeMeansKeyset) {
  start();
  // Only the scrollability is set. The forward-only default would contradict it, so the cursor
  // type must change with it.
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_CURSOR_SCROLLABLE, v(SQL_SCROLLABLE), 0), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_CURSOR_SCROLLABLE), static_cast<SQLULEN>(SQL_SCROLLABLE));
  EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
}

// Pointer attributes and the implicit descriptors come back as pointers.
TEST_F(AttrTest, DescriptorsAndPointersAreHandedOut) {
  start();
  SQLULEN rows = 0;
  SQLUSMALLINT status[4];
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &rows, 0), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  // The statement attribute and the descriptor field are the same storage, so a change through
  // either is seen by both.
  EXPECT_EQ(st->ird.rowsProcessedPointer, &rows);
  EXPECT_EQ(get(SQL_ATTR_ROWS_FETCHED_PTR), reinterpret_cast<SQLULEN>(&rows));
  EXPECT_EQ(get(SQL_ATTR_ROW_STATUS_PTR), reinterpret_cast<SQLULEN>(status));
  EXPECT_EQ(get(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(&st->implicitArd));
  EXPECT_EQ(get(SQL_ATTR_IMP_ROW_DESC), reinterpret_cast<SQLULEN>(&st->ird));
  EXPECT_EQ(get(SQL_ATTR_IMP_PARAM_DESC), reinterpret_cast<SQLULEN>(&st->ipd));
  // The implementation descriptors can be read but not replaced.
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_IMP_ROW_DESC, &rows, 0), SQL_ERROR);
  // A descriptor of the application replaces the ARD; null goes back.
  SQLHDESC desc = nullptr;
  // Allocated on the connection, which makes it an application descriptor that a statement may use
  // as its ARD.
  ASSERT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(desc));
  // Also takes the descriptor off the statement before it is freed at the end of the test.
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(&st->implicitArd));
  // A statement's own implicit descriptor is not an application one.
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_APP_ROW_DESC, &static_cast<StatementRecord*>(other)->implicitArd, 0),
            SQL_ERROR);
  tdsw::SQLFreeStmt(other, SQL_DROP);
  tdsw::SQLFreeHandle(SQL_HANDLE_DESC, desc);
}

TEST_F(AttrTest, DiagnosticHook) {
  start();
  // The value is the id of a message to post on the handle: 20199 is an error, so the call itself
  // returns SQL_ERROR.
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, kAttrDiagnosticHook, v(20199), 0), SQL_ERROR);
  EXPECT_EQ(messages(st), "20199");
  // 1 keeps the statement's diagnostics.
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, kAttrDiagnosticHook, v(1), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(messages(st), "20199");
  // 0 clears the diagnostics, unlike 1.
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, kAttrDiagnosticHook, v(0), 0), SQL_SUCCESS);
  EXPECT_EQ(messages(st), "");
  // The same hook on a connection posts to the connection's own list.
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, kAttrDiagnosticHook, v(20238), 0), SQL_ERROR);
  EXPECT_EQ(messages(conn), "20238");
}

TEST_F(AttrTest, IsolationSnapshotTextOnAVersion9Server) {
  start();
  conn->serverMajor = 9;
  // With this option on a version 9 server, serializable is sent as SNAPSHOT, and the attribute
  // then reads back as 32 instead of the 8 that was set.
  conn->snapshotSerializable = 1;
  ASSERT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_TXN_ISOLATION, v(SQL_TXN_SERIALIZABLE), 0), SQL_SUCCESS)
      << messages(conn);
  EXPECT_EQ(batches(), std::vector<std::string>{"SET TRANSACTION ISOLATION LEVEL SNAPSHOT"});
  EXPECT_EQ(getConnect(SQL_ATTR_TXN_ISOLATION), 32u);
  // Without the option 8 stays 8; before version 9, 32 is refused.
  conn->snapshotSerializable = 0;
  ASSERT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_TXN_ISOLATION, v(SQL_TXN_SERIALIZABLE), 0), SQL_SUCCESS);
  EXPECT_EQ(batches().back(), "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  conn->serverMajor = 8;
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_TXN_ISOLATION, v(32), 0), SQL_ERROR);
  EXPECT_EQ(messages(conn), "20178");
  // The refused 32 has left the old level in place.
  EXPECT_EQ(getConnect(SQL_ATTR_TXN_ISOLATION), 8u);
  // With a transaction open nothing changes.
  conn->connFlags |= kConnManualTransaction;
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_TXN_ISOLATION, v(SQL_TXN_READ_COMMITTED), 0), SQL_ERROR);
  EXPECT_EQ(messages(conn), "20163");
  // The two accepted changes sent one batch each; the two refused ones sent nothing.
  EXPECT_EQ(batches().size(), 2u);
}

TEST_F(AttrTest, PacketSizeOnlyBeforeConnecting) {
  start();
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_PACKET_SIZE, v(4096), 0), SQL_ERROR);
  EXPECT_EQ(messages(conn), "20163");
  EXPECT_EQ(getConnect(SQL_ATTR_PACKET_SIZE), 8192u);
  // Makes the connection look closed to the checks while the peer's socket stays open, so the
  // attributes for the time before a login can be set.
  conn->attributes[kSlotConnectionDead] = 1;
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_PACKET_SIZE, v(100), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(messages(conn), "20454");
  // 100 is below the least packet size and is raised to 512, reported with 20454.
  EXPECT_EQ(getConnect(SQL_ATTR_PACKET_SIZE), 512u);
  // The mask records that a size was asked for, which the value alone would not show.
  EXPECT_TRUE(conn->attributeSetMask & (uint64_t{1} << kSlotPacketSizeRequested));
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_LOGIN_TIMEOUT, v(70000), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(getConnect(SQL_ATTR_LOGIN_TIMEOUT), 65534u);
}

TEST_F(AttrTest, AutocommitOnCommitsTheOpenTransaction) {
  start();
  // These two lines set up manual commit with a transaction open, without sending anything that
  // would appear among the batches.
  conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
  conn->connFlags |= kConnManualTransaction;
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(messages(conn), "20401");
  // The commit is the one batch sent; the text tests @@TRANCOUNT first, because COMMIT without an
  // open transaction is an error on the server.
  EXPECT_EQ(batches(), std::vector<std::string>{"IF @@TRANCOUNT > 0 COMMIT TRAN"});
  EXPECT_FALSE(conn->connFlags & kConnManualTransaction);
  EXPECT_EQ(getConnect(SQL_ATTR_AUTOCOMMIT), 1u);
  // The new mode goes out with the next statement.
  EXPECT_TRUE(conn->connFlags & kConnResendImplicitTransactions);
}

TEST_F(AttrTest, StatementAttributeOnTheConnectionReachesItsStatements) {
  start();
  SQLHSTMT second = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &second), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_MAX_ROWS, v(10), 0), SQL_SUCCESS) << messages(conn);
  EXPECT_EQ(get(SQL_ATTR_MAX_ROWS), 10u);
  EXPECT_EQ(get(SQL_ATTR_MAX_ROWS, second), 10u);
  // The connection's internal statement is left out: the row limit would otherwise also cut the
  // driver's own queries.
  EXPECT_EQ(conn->connectionStatement->options[StatementOptionSlot(SQL_ATTR_MAX_ROWS)], 0u);
  SQLHSTMT later = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &later), SQL_SUCCESS);
  // A statement allocated after the change takes the value over from the connection.
  EXPECT_EQ(get(SQL_ATTR_MAX_ROWS, later), 10u);
  // A changed value is reported; only the async option reads back.
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_QUERY_TIMEOUT, v(99999), 0), SQL_SUCCESS_WITH_INFO);
  // The replaced value, not the 99999 asked for, is what reaches the statements.
  EXPECT_EQ(get(SQL_ATTR_QUERY_TIMEOUT, later), 65534u);
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_ASYNC_ENABLE, v(1), 0), SQL_SUCCESS);
  // An SQLULEN: all 8 bytes are written.
  SQLULEN async = ~SQLULEN{0};
  SQLINTEGER length = 0;
  EXPECT_EQ(tdsw::SQLGetConnectAttrWide(dbc, SQL_ATTR_ASYNC_ENABLE, &async, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(async, SQLULEN{1});
  EXPECT_EQ(length, static_cast<SQLINTEGER>(sizeof(SQLULEN)));
  // Although it can be set through the connection, the row limit cannot be read back from it.
  EXPECT_EQ(tdsw::SQLGetConnectAttrWide(dbc, SQL_ATTR_MAX_ROWS, nullptr, 0, nullptr), SQL_ERROR);
  tdsw::SQLFreeStmt(second, SQL_DROP);
  tdsw::SQLFreeStmt(later, SQL_DROP);
}

TEST_F(AttrTest, WideCharacterFormAndClientId) {
  start();
  EXPECT_EQ(getConnect(kAttrAppWcharType), kWcharUtf16);
  ASSERT_EQ(tdsw::SQLSetConnectAttrWide(dbc, kAttrAppWcharType, v(2), 0), SQL_SUCCESS);
  EXPECT_EQ(conn->appWcharForm, kWcharUtf8);
  const unsigned char id[6] = {1, 2, 3, 4, 5, 6};
  // Refused on an open connection, since the id is part of the login; the same call passes once
  // the connection counts as dead.
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, kAttrLoginClientId, const_cast<unsigned char*>(id), 0), SQL_ERROR);
  conn->attributes[kSlotConnectionDead] = 1;
  ASSERT_EQ(tdsw::SQLSetConnectAttrWide(dbc, kAttrLoginClientId, const_cast<unsigned char*>(id), 0), SQL_SUCCESS);
  // The slot holds an address as an integer, and the six bytes behind it must equal the id.
  // Setting null brings the slot back to 0.
  ASSERT_NE(conn->attributes[kSlotClientIdOverride], 0u);
  EXPECT_EQ(memcmp(reinterpret_cast<void*>(conn->attributes[kSlotClientIdOverride]), id, 6), 0);
  ASSERT_EQ(tdsw::SQLSetConnectAttrWide(dbc, kAttrLoginClientId, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(conn->attributes[kSlotClientIdOverride], 0u);
  // A null pointer where a catalog name is needed is an error.
  EXPECT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_CURRENT_CATALOG, v(0), 0), SQL_ERROR);
  EXPECT_EQ(messages(conn), "20238");
}

// The ODBC 2 forms take and give 8-bit text for the text options.
TEST_F(AttrTest, OdbcTwoOptionFormsConvertTheirText) {
  start();
  // Text attributes are converted between 8-bit and UTF-16, so the converters must be open before
  // the first call.
  openConverters(conn);
  conn->attributes[kSlotConnectionDead] = 1;
  // The name is given in UTF-8, where the accented letter takes the two bytes C3 A9.
  const char* file = "/data/caf\xC3\xA9.mdf";
  ASSERT_EQ(SQLSetConnectOptionWide(dbc, 1221, reinterpret_cast<SQLULEN>(file)), SQL_SUCCESS) << messages(conn);
  const uint16_t* kept = reinterpret_cast<const uint16_t*>(conn->attributes[kSlotAttachDbFileNameAttr]);
  ASSERT_NE(kept, nullptr);
  // "/data/caf" fills places 0 to 8, the accented letter is the single unit 0xE9 at place 9,
  // ".mdf" takes 10 to 13, and the terminator is at 14.
  EXPECT_EQ(kept[0], u'/');
  EXPECT_EQ(kept[14], 0);
  EXPECT_EQ(kept[9], 0xE9);
  char back[64] = {};
  ASSERT_EQ(SQLGetConnectOptionWide(dbc, 1221, back), SQL_SUCCESS);
  // On the way back the letter is the one byte E9, so input and output do not use the same
  // encoding here.
  EXPECT_STREQ(back, "/data/caf\xE9.mdf");
  SQLUINTEGER timeout = 0;
  // A numeric option goes through the same calls unconverted.
  ASSERT_EQ(SQLSetConnectOptionWide(dbc, SQL_LOGIN_TIMEOUT, 20), SQL_SUCCESS);
  ASSERT_EQ(SQLGetConnectOptionWide(dbc, SQL_LOGIN_TIMEOUT, &timeout), SQL_SUCCESS);
  EXPECT_EQ(timeout, 20u);
}

// Options: a SET only when the value differs from the session's.
TEST_F(AttrTest, MaxRowsIsSentOnceForTheSameValue) {
  // The lambda is called on the spot, to build the options inside the argument list.
  start({}, [] {
    tdspeer::Options o;
    o.tableMode = true;
    return o;
  }());
  loggedIn();
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_MAX_ROWS, v(10), 0), SQL_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  }
  // A second statement with the same limit sends no SET, because the comparison is with what the
  // session has and not with what this statement sent before.
  SQLHSTMT second = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &second), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(second, SQL_ATTR_MAX_ROWS, v(10), 0), SQL_SUCCESS);
  ASSERT_EQ(exec("update t set a = 2", second), SQL_SUCCESS);
  EXPECT_EQ(batches(), (std::vector<std::string>{"SET ROWCOUNT 10 ", "update t set a = 1", "update t set a = 1",
                                                 "update t set a = 1", "update t set a = 2"}));
  // The value the next execution compares with; it changes when a SET goes out.
  EXPECT_EQ(conn->sessionRowCount, 10u);
  tdsw::SQLFreeStmt(second, SQL_DROP);
}

TEST_F(AttrTest, PreparedExecutionsSendTheOptionOnce) {
  start();
  loggedIn();
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_MAX_ROWS, v(5), 0), SQL_SUCCESS);
  std::u16string w = u"update t set a = 1";
  ASSERT_EQ(SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS), SQL_SUCCESS) << messages(st);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << messages(st);
  // Prepared executions go out as RPC requests, so the SET is the only language batch.
  EXPECT_EQ(batches(), std::vector<std::string>{"SET ROWCOUNT 5 "});
  // One prepare and three executions make four RPC requests in all.
  EXPECT_EQ(peer->requests(Kind::Rpc).size(), 4u);
}

TEST_F(AttrTest, MaxLengthZeroIsTheLargestTextSize) {
  start();
  // The text size of a session that has not had the set-up.
  conn->textSizeDefault = 4096;
  // The statement's limit is 0, the default, which means the largest size. The session's 4096
  // differs from it, so the batch with 2147483647 goes first.
  ASSERT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  EXPECT_EQ(batches(), (std::vector<std::string>{"SET TEXTSIZE 2147483647", "update t set a = 1"}));
  // The session's size is recorded as 0, the same form the statement uses, so the next comparison
  // finds no difference.
  EXPECT_EQ(conn->textSizeDefault, 0u);
}

// The text size and the browse option share a batch, a blank between.
TEST_F(AttrTest, NoBrowseTableFollowsTheTextSize) {
  start();
  conn->serverFlags |= 0x18000;
  conn->serverMajor = 8;
  // Differs from the statement's default, so the first execution has two options to send.
  conn->textSizeDefault = 4096;
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, 1228, v(1), 0), SQL_SUCCESS) << messages(st);
  ASSERT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  // Only the browse option changes here. The text size was recorded by the first batch, so the
  // second SET batch holds the OFF text alone.
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, 1228, v(0), 0), SQL_SUCCESS);
  ASSERT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  EXPECT_EQ(batches(), (std::vector<std::string>{"SET TEXTSIZE 2147483647 SET NO_BROWSETABLE ON", "update t set a = 1",
                                                 "SET NO_BROWSETABLE OFF", "update t set a = 1"}));
  // Servers before 7.0 take no such option.
  conn->serverMajor = 6;
  EXPECT_EQ(tdsw::SQLSetStmtAttrWide(stmt, 1228, v(1), 0), SQL_ERROR);
  EXPECT_EQ(messages(st), "20178");
}

TEST_F(AttrTest, ManualCommitWithoutImplicitTransactionsBeginsOne) {
  start();
  loggedIn();
  // Takes away the server's implicit transactions, so the driver has to begin the transaction
  // itself.
  conn->serverFlags &= ~0x2000u;
  // Written to the slot directly, so no call to the attribute function has a part in what is sent.
  conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
  // A statement that takes no transaction goes alone.
  ASSERT_EQ(exec("create table t (a int)"), SQL_SUCCESS) << messages(st);
  EXPECT_EQ(batches(), std::vector<std::string>{"create table t (a int)"});
  ASSERT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  ASSERT_EQ(exec("update t set a = 2"), SQL_SUCCESS) << messages(st);
  // BEGIN TRAN goes out before the first update. The second finds the transaction open and is sent
  // alone.
  EXPECT_EQ(batches(), (std::vector<std::string>{"create table t (a int)", "BEGIN TRAN ", "update t set a = 1",
                                                 "update t set a = 2"}));
  // This flag is what tells later statements that the transaction has begun.
  EXPECT_TRUE(conn->connFlags & kConnManualTransaction);
}

TEST_F(AttrTest, ImplicitTransactionsModeIsSentAfterAChange) {
  start();
  loggedIn();
  ASSERT_EQ(tdsw::SQLSetConnectAttrWide(dbc, SQL_ATTR_AUTOCOMMIT, v(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  ASSERT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  ASSERT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  // The mode is sent once, ahead of the first update, and is not repeated for the second.
  EXPECT_EQ(batches(), (std::vector<std::string>{"set implicit_transactions on ", "update t set a = 1",
                                                 "update t set a = 1"}));
}

TEST_F(AttrTest, AFailedSetBatchRecordsNothing) {
  // The peer answers the SET batch with a server error, so the failure comes before the
  // statement's own text is sent.
  start({reply("SET ROWCOUNT 5", tdspeer::error(102, 1, 15, "Incorrect syntax.", tdspeer::kTds70) +
                                      tdspeer::done(tdspeer::kDoneError))});
  loggedIn();
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_MAX_ROWS, v(5), 0), SQL_SUCCESS);
  EXPECT_EQ(exec("update t set a = 1"), SQL_ERROR);
  // The caller sees the server's own error number for the SET.
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, stmt), 102);
  // Left at 0, so the limit still differs from the session's and is not taken as sent.
  EXPECT_EQ(conn->sessionRowCount, 0u);
  // The update must not run without its row limit, so it is not sent after the failed SET.
  EXPECT_EQ(batches(), std::vector<std::string>{"SET ROWCOUNT 5 "});
}

TEST_F(AttrTest, FlushOfAnUnsentRequestOnlyReleasesTheConnection) {
  start();
  std::u16string w = u"select 1";
  // Puts 16 bytes (8 UTF-16 units) into the request buffer. The length is in bytes, hence the
  // factor of 2.
  ASSERT_EQ(queuepacket_stmt(conn, st, w.data(), static_cast<int32_t>(2 * w.size()), 0, 1), 0);
  // Owner and busy flag are set by hand, as for a statement in the middle of building its request.
  conn->busyOwner = st;
  conn->netFlags |= kNetBusy;
  EXPECT_EQ(FlushStmt(st), 0);
  // The flush drops the queued bytes and releases the connection. There is no reply to read,
  // because nothing was sent.
  EXPECT_EQ(st->requestUsed, 0u);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_FALSE(conn->netFlags & kNetBusy);
  EXPECT_TRUE(peer->requests().empty());
}

TEST_F(AttrTest, RemoveSingleDiagnostics) {
  start();
  PostSQLError(st, 20199);
  PostSQLError(st, 20452);
  // 1 when a record was removed, 0 when there was none with that id.
  EXPECT_EQ(RemoveODBCError(st, 20452), 1);
  EXPECT_EQ(RemoveODBCError(st, 20452), 0);
  EXPECT_EQ(messages(st), "20199");
  // RemoveError gives -1 when the number is not found among other records, and 0 when the list is
  // empty, as at the end.
  EXPECT_EQ(RemoveError(st, 102), -1);
  EXPECT_EQ(RemoveODBCError(st, 20199), 1);
  EXPECT_EQ(RemoveError(st, 102), 0);
  // The list takes new records after the last went.
  PostSQLError(st, 20238);
  EXPECT_EQ(messages(st), "20238");
}

// The user types: the login's user name, then one entry a row; the block
// grows past its first ten entries.
TEST_F(AttrTest, UserTypeCacheIsReloaded) {
  tdspeer::Column user{"u", tdspeer::Type::NVarChar, 30};
  tdspeer::Column usertype{"usertype", tdspeer::Type::IntN, 2};
  tdspeer::Column type{"type", tdspeer::Type::IntN, 1};
  tdspeer::Column name{"name", tdspeer::Type::NVarChar, 30};
  std::vector<tdspeer::Row> rows;
  // Ids 257 to 268, twelve rows, two more than the ten entries the cache starts with.
  for (int i = 0; i < 12; ++i) rows.push_back({std::to_string(257 + i), std::to_string(0x27), "t" + std::to_string(i)});
  tdspeer::Bytes first = tdspeer::columns({user}, tdspeer::kTds70);
  std::string why;
  ASSERT_TRUE(tdspeer::row({user}, {std::string("dbo")}, tdspeer::kTds70, &first, &why)) << why;
  // The first result ends with the "more" flag, so the client goes on to the second. The row was
  // therefore added by hand above, to put this DONE behind it.
  first += tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC1, 1);
  start({reply("select USER_NAME() select usertype,type,name from systypes where usertype>=257",
               first + tdspeer::resultSet({usertype, type, name}, rows, tdspeer::kTds70))});
  loggedIn();
  conn->connFlags |= kConnTypeCacheStale;
  // Receives the text of the query, which is 78 characters and a NUL.
  uint16_t text[100];
  RefreshUDTCache(conn, text);
  EXPECT_EQ(narrow(text), "select USER_NAME() select usertype,type,name from systypes where usertype>=257");
  EXPECT_EQ(narrow(conn->serverUserName), "dbo");
  EXPECT_FALSE(conn->connFlags & kConnTypeCacheStale);
  // Taken after the refresh, because the block may move when it grows.
  const UserTypeEntry* cache = reinterpret_cast<const UserTypeEntry*>(conn->typeCache);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(cache[i].userType, 257 + i);
    EXPECT_EQ(cache[i].tdsType, 0x27);
    EXPECT_EQ(narrow(cache[i].name), "t" + std::to_string(i));
  }
  // An entry with user type 0 ends the cache, so growth must leave room for it.
  EXPECT_EQ(cache[12].userType, 0);
  // Both results were read to the end and the connection released.
  EXPECT_EQ(conn->busyOwner, nullptr);
}

// SQL_USER_NAME on a connection whose type cache is stale reloads the cache
// first and answers the user name its query read; asked again, it asks nothing.
TEST_F(AttrTest, UserNameReloadsAStaleTypeCache) {
  tdspeer::Column user{"u", tdspeer::Type::NVarChar, 30};
  tdspeer::Column usertype{"usertype", tdspeer::Type::IntN, 2};
  tdspeer::Column type{"type", tdspeer::Type::IntN, 1};
  tdspeer::Column name{"name", tdspeer::Type::NVarChar, 30};
  tdspeer::Bytes first = tdspeer::columns({user}, tdspeer::kTds70);
  std::string why;
  ASSERT_TRUE(tdspeer::row({user}, {std::string("appowner")}, tdspeer::kTds70, &first, &why)) << why;
  first += tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC1, 1);
  start({reply("select USER_NAME() select usertype,type,name from systypes where usertype>=257",
               first + tdspeer::resultSet({usertype, type, name}, {}, tdspeer::kTds70))});
  loggedIn();
  conn->connFlags |= kConnTypeCacheStale;
  // The first pass must query and the second must answer from what the first one stored.
  for (int pass = 0; pass < 2; ++pass) {
    SQLWCHAR value[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfoWide(dbc, SQL_USER_NAME, value, sizeof value, &length), SQL_SUCCESS) << messages(conn);
    EXPECT_EQ(narrow(reinterpret_cast<uint16_t*>(value)), "appowner");
  }
  EXPECT_FALSE(conn->connFlags & kConnTypeCacheStale);
  size_t asked = 0;
  // rfind with position 0 tests whether the text begins with the query.
  for (const auto& r : peer->requests(tdspeer::Kind::Language)) asked += r.text.rfind("select USER_NAME()", 0) == 0;
  EXPECT_EQ(asked, 1u);
}

// Columns of user-defined types are named from the type cache, reloaded
// first when it is stale; a type the cache lacks reads as its base type and
// the column forgets its user type.
TEST_F(AttrTest, UserTypeNamesComeFromTheTypeCache) {
  tdspeer::Column user{"u", tdspeer::Type::NVarChar, 30};
  tdspeer::Column usertype{"usertype", tdspeer::Type::IntN, 2};
  tdspeer::Column type{"type", tdspeer::Type::IntN, 1};
  tdspeer::Column name{"name", tdspeer::Type::NVarChar, 30};
  tdspeer::Bytes first = tdspeer::columns({user}, tdspeer::kTds70);
  std::string why;
  ASSERT_TRUE(tdspeer::row({user}, {std::string("dbo")}, tdspeer::kTds70, &first, &why)) << why;
  first += tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC1, 1);
  tdspeer::Column a{"a", tdspeer::Type::VarChar, 20};
  // Type 300 is in the cache reply below, 301 is missing from it, and 2 lies under the 257 at
  // which the query begins.
  a.userType = 300;
  tdspeer::Column b{"b", tdspeer::Type::VarChar, 20};
  b.userType = 301;
  tdspeer::Column c{"c", tdspeer::Type::VarChar, 20};
  c.userType = 2;
  start({reply("select a,b,c from t", tdspeer::resultSet({a, b, c}, {{std::string("x"), std::string("y"),
                                                                       std::string("z")}},
                                                          tdspeer::kTds70)),
         reply("select USER_NAME() select usertype,type,name from systypes where usertype>=257",
               first + tdspeer::resultSet({usertype, type, name}, {{std::string("300"), std::string("39"),
                                                                     std::string("zipcode")}},
                                          tdspeer::kTds70))});
  loggedIn();
  conn->connFlags |= kConnTypeCacheStale;
  ASSERT_EQ(exec("select a,b,c from t"), SQL_SUCCESS) << messages(st);
  // Reads the result to its end, since the connection must be free before the cache query can be
  // sent on it.
  while (SQL_SUCCEEDED(tdsw::SQLFetch(stmt))) {
  }
  auto text = [&](SQLUSMALLINT column, SQLUSMALLINT field) {
    uint16_t out[64] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(tdsw::SQLColAttributeWide(stmt, column, field, out, sizeof out, &length, nullptr), SQL_SUCCESS)
        << messages(st);
    return narrow(out);
  };
  auto number = [&](SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN out = -7;
    EXPECT_EQ(tdsw::SQLColAttributeWide(stmt, column, field, nullptr, 0, nullptr, &out), SQL_SUCCESS) << messages(st);
    return out;
  };
  // Asking for this name is what reloads the stale cache.
  EXPECT_EQ(text(1, SQL_DESC_TYPE_NAME), "zipcode");
  EXPECT_EQ(text(1, SQL_DESC_LOCAL_TYPE_NAME), "zipcode");
  EXPECT_FALSE(conn->connFlags & kConnTypeCacheStale);
  // Read before the name on purpose: the name lookup fails to find 301 and sets the column's user
  // type to 0, as the second read shows.
  EXPECT_EQ(number(2, 1201), 301);
  EXPECT_EQ(text(2, SQL_DESC_TYPE_NAME), "varchar");
  EXPECT_EQ(number(2, 1201), 0);
  // A type below 257 is named by its base type.
  EXPECT_EQ(text(3, SQL_DESC_TYPE_NAME), "varchar");
  // The cache was asked once.
  size_t asked = 0;
  for (const tdspeer::Request& r : peer->requests(Kind::Language))
    asked += r.text.rfind("select USER_NAME()", 0) == 0;
  EXPECT_EQ(asked, 1u);
}

// Under 4.2 a user type over varchar or varbinary reports the class of its
// cache entry; other classes and base types keep the column's type.
TEST_F(AttrTest, UserTypeClassUnder42) {
  tdspeer::Column cols[4] = {{"a", tdspeer::Type::VarChar, 20}, {"b", tdspeer::Type::VarChar, 20},
                             {"c", tdspeer::Type::VarChar, 20}, {"d", tdspeer::Type::VarChar, 20}};
  cols[0].userType = 120;
  cols[1].userType = 121;
  cols[2].userType = 122;
  cols[3].userType = 2;
  start({reply("select a,b,c,d from t",
               tdspeer::resultSet({cols[0], cols[1], cols[2], cols[3]},
                                  {{std::string("x"), std::string("y"), std::string("z"), std::string("w")}},
                                  tdspeer::kTds70))});
  loggedIn();
  ASSERT_EQ(exec("select a,b,c,d from t"), SQL_SUCCESS) << messages(st);
  // The rows must all be read while the connection still speaks TDS 7.0, the form the peer's reply
  // is built in; the version is changed afterwards.
  while (SQL_SUCCEEDED(tdsw::SQLFetch(stmt))) {
  }
  // The cache as a 4.2 login leaves it (no reload needed).
  UserTypeEntry* cache = reinterpret_cast<UserTypeEntry*>(conn->typeCache);
  // The entries' type bytes decide the result: '/' (0x2F) gives SQL_CHAR and '-' (0x2D)
  // SQL_BINARY, while 0x27 leaves the column at SQL_VARCHAR. The fourth column's type 2 has no
  // entry and stays SQL_VARCHAR too.
  cache[0] = UserTypeEntry{120, {'c', 0}, '/'};
  cache[1] = UserTypeEntry{121, {'b', 0}, '-'};
  cache[2] = UserTypeEntry{122, {'v', 0}, 0x27};
  // Ends the list after three entries.
  cache[3].userType = 0;
  // With the flag still set, the lookup would reload the cache and lose the entries written here.
  conn->connFlags &= static_cast<uint16_t>(~kConnTypeCacheStale);
  conn->tdsVersion = 0x42;
  const SQLLEN expected[] = {SQL_CHAR, SQL_BINARY, SQL_VARCHAR, SQL_VARCHAR};
  for (SQLUSMALLINT column = 1; column <= 4; ++column) {
    SCOPED_TRACE(column);
    SQLLEN type = 0;
    EXPECT_EQ(tdsw::SQLColAttributeWide(stmt, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type),
              SQL_SUCCESS);
    EXPECT_EQ(type, expected[column - 1]);
  }
  // Put back so that the fixture closes the connection with the version it was opened with.
  conn->tdsVersion = 0x70;
}

// Cancel from a second thread while the peer holds the reply.
TEST_F(AttrTest, CancelDuringAResponseSendsTheAttention) {
  tdspeer::Step held = reply("waitfor delay '00:10'", tdspeer::done());
  held.hold = true;
  start({held});
  loggedIn();
  // Written by the thread and read after the join, so it needs no lock.
  short running = 0;
  std::thread t([&] { running = exec("waitfor delay '00:10'"); });
  // Makes sure that the request has arrived and its reply is held; a cancel before that would find
  // an idle statement and take another path.
  ASSERT_TRUE(peer->waitHeld(5000));
  EXPECT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS);
  t.join();
  // The cancel itself succeeds; the canceled call in the other thread is the one that fails, with
  // HY008.
  EXPECT_EQ(running, SQL_ERROR);
  std::string state;
  record(1, &state);
  EXPECT_EQ(state, "HY008");
  ASSERT_EQ(peer->attentions().size(), 1u);
  // No byte of the reply had left the peer, so the client was waiting for the start of the
  // response.
  EXPECT_EQ(peer->attentions()[0].replyBytesSent, 0u);
  bool attention = false;
  // Packet type 6 is the TDS attention signal, looked for among the raw packets as a second proof.
  for (const tdspeer::PacketRecord& p : peer->packets()) attention |= p.packet.type == 6;
  EXPECT_TRUE(attention);
  // The connection is free for the next statement.
  EXPECT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  EXPECT_EQ(batches().back(), "update t set a = 1");
}

TEST_F(AttrTest, CancelOfAnIdleStatementClosesIt) {
  start({}, [] {
    tdspeer::Options o;
    o.tableMode = true;
    return o;
  }());
  loggedIn();
  // Leaves a result open, with no call running on the statement.
  ASSERT_EQ(exec("select * from t"), SQL_SUCCESS) << messages(st);
  // Such a cancel acts as a close and says so with 20459. The fetch below then fails, for want of
  // a result.
  EXPECT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(messages(st), "20459");
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
  // Nothing was running on the server, so no attention is sent.
  EXPECT_TRUE(peer->attentions().empty());
}

// During data at execution a cancel ends the sequence: the request that
// never left is dropped and the connection is free.
TEST_F(AttrTest, CancelDuringDataAtExecutionEndsIt) {
  start();
  std::u16string w = u"insert t values (";
  // A request that has been begun and not sent, as it is while the application still supplies its
  // data.
  ASSERT_EQ(queuepacket_stmt(conn, st, w.data(), static_cast<int32_t>(2 * w.size()), 0, 1), 0);
  conn->busyOwner = st;
  conn->netFlags |= kNetBusy;
  // Marks the statement as waiting for data at execution; the cancel must clear the bit again.
  st->stateBits |= 0x100;
  EXPECT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_FALSE(st->stateBits & 0x100);
  EXPECT_EQ(st->requestUsed, 0u);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_EQ(messages(st), "");
  // Checked before the next statement runs, which sends a request of its own.
  EXPECT_TRUE(peer->requests().empty());
  EXPECT_EQ(exec("update t set a = 1"), SQL_SUCCESS) << messages(st);
}

TEST_F(AttrTest, AsynchronousExecutionReturnsStillExecuting) {
  // The DONE carries a count of 3, which SQLRowCount must return once the run is complete.
  tdspeer::Step held = reply("update t set a = 1", tdspeer::done(0x10, 0xC5, 3));
  held.hold = true;
  start({held});
  loggedIn();
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, v(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
  // The first call sends the request. The same call repeated asks for the outcome and sends
  // nothing, so one batch is counted at the end.
  EXPECT_EQ(exec("update t set a = 1"), SQL_STILL_EXECUTING);
  ASSERT_TRUE(peer->waitHeld(5000));
  EXPECT_EQ(exec("update t set a = 1"), SQL_STILL_EXECUTING);
  // Other functions wait their turn.
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(messages(st), "20162");
  peer->release();
  short rc = SQL_STILL_EXECUTING;
  // Asks up to 500 times with 2 ms between, so a reply that does not come fails the test after
  // about a second instead of hanging it.
  for (int i = 0; i < 500 && rc == SQL_STILL_EXECUTING; ++i) {
    rc = exec("update t set a = 1");
    if (rc == SQL_STILL_EXECUTING) usleep(2000);
  }
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(st);
  SQLLEN count = 0;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(batches().size(), 1u);
}

// Rows that come slowly: an asynchronous fetch reads each rowset whole and
// loses no row; the reply is let go while the rows are being read.
TEST_F(AttrTest, AsynchronousFetchOfASlowReplyLosesNoRow) {
  tdspeer::Column n{"n", tdspeer::Type::Int4};
  tdspeer::Column w{"w", tdspeer::Type::VarChar, 40};
  std::vector<tdspeer::Row> rows;
  for (int i = 1; i <= 200; ++i) rows.push_back({std::to_string(i), "row number " + std::to_string(i)});
  tdspeer::Step held = reply("select n, w from r", tdspeer::resultSet({n, w}, rows, tdspeer::kTds70), 512);
  held.hold = true;
  // The reply stops after 1024 bytes. The 200 rows need more than that, so fetches begin while
  // part of the data is still to come.
  held.holdAtBytes = 1024;
  start({held});
  loggedIn();
  // Equal code pages on both sides, so the varchar text reaches the SQL_C_CHAR buffer unchanged.
  conn->clientCodePage = conn->serverCharsetCodePage = 1252;
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, v(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
  // The execution may need several calls, but it can finish while the peer holds the rest of the
  // rows.
  short rc = SQL_STILL_EXECUTING;
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; ++i) {
    rc = exec("select n, w from r");
    if (rc == SQL_STILL_EXECUTING) usleep(1000);
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << messages(st);
  SQLINTEGER value = 0;
  char text[64];
  SQLLEN ind = 0, textInd = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, &value, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text, &textInd), SQL_SUCCESS);
  ASSERT_TRUE(peer->waitHeld(5000));
  // Releases the reply after 50 ms from another thread, because this one is busy fetching and has
  // to meet the gap in the data.
  std::thread later([&] {
    usleep(50000);
    peer->release();
  });
  int fetched = 0;
  for (int i = 0; i < 100000; ++i) {
    rc = tdsw::SQLFetch(stmt);
    if (rc == SQL_STILL_EXECUTING) {
      usleep(200);
      // A fetch that is still executing has delivered no row, so it is not counted.
      continue;
    }
    if (rc != SQL_SUCCESS) break;
    ++fetched;
    // Row n holds the number n and its text, so a lost, repeated or half-read row breaks the
    // match. The loop then ends with SQL_SUCCESS, and the check for SQL_NO_DATA fails.
    if (value != fetched || std::string(text) != "row number " + std::to_string(fetched)) break;
  }
  // The thread uses the peer, so it must end before the test does.
  later.join();
  EXPECT_EQ(rc, SQL_NO_DATA) << messages(st);
  EXPECT_EQ(fetched, 200);
  EXPECT_TRUE(peer->attentions().empty());
}

TEST_F(AttrTest, CancelOfAnAsynchronousRunEndsIt) {
  tdspeer::Step held = reply("update t set a = 1", tdspeer::done(0x10, 0xC5, 3));
  held.hold = true;
  start({held});
  loggedIn();
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, v(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
  EXPECT_EQ(exec("update t set a = 1"), SQL_STILL_EXECUTING);
  ASSERT_TRUE(peer->waitHeld(5000));
  EXPECT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS);
  // The cancel returns at once, and the pending call learns of it here: repeating the function
  // ends the run with 20160.
  EXPECT_EQ(exec("update t set a = 1"), SQL_ERROR);
  EXPECT_EQ(messages(st), "20160");
  EXPECT_EQ(peer->attentions().size(), 1u);
  // The next execution runs asynchronously too.
  short rc = SQL_STILL_EXECUTING;
  // The async option outlives the cancel, so the new statement has to be polled as well.
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; ++i) {
    rc = exec("update t set a = 2");
    if (rc == SQL_STILL_EXECUTING) usleep(1000);
  }
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(st);
}

}  // namespace

namespace {

// SQL_ATTR_CONNECTION_DEAD: alive while the socket is open, idle or with a
// reply waiting; dead once the connection is lost, the socket is closed or
// its peer went away. Pools ask it before every reuse.
class ConnectionDeadTest : public NetTest {
 protected:
  SQLUINTEGER dead() {
    // 99 is neither of the two answers, so an attribute that was not written is noticed.
    SQLUINTEGER v = 99;
    EXPECT_EQ(tdsw::SQLGetConnectAttrWide(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr), SQL_SUCCESS);
    return v;
  }
};

TEST_F(ConnectionDeadTest, DeadOnlyWhenLostOrClosed) {
  start({reply("select 1", tdspeer::done(0x10, 0xC1, 1))});
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));  // idle
  ASSERT_EQ(send("select 1"), 0);
  // Waits up to a second for the request to reach the peer. The further 20 ms give the reply time
  // to arrive at the client's socket.
  for (int i = 0; i < 200 && peer->requests(tdspeer::Kind::Language).empty(); ++i) usleep(5000);
  usleep(20000);
  // A socket with data to read also looks readable after its peer has closed; the check must tell
  // the two apart, and must leave the reply for the next call.
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));  // a reply waits
  EXPECT_EQ(tdsw::ProcessTDSStream(st, kStreamNewResponse, 0), 0);
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));  // idle again
  // The peer goes away: its end of the stream is seen.
  peer.reset();
  SQLUINTEGER v = SQL_CD_FALSE;
  // The close takes a moment to be seen, so the attribute is asked for up to a second.
  for (int i = 0; i < 100 && v == SQL_CD_FALSE; ++i) {
    usleep(10000);
    v = dead();
  }
  EXPECT_EQ(v, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
}

TEST_F(ConnectionDeadTest, DeadOnceLost) {
  start();
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  // The peer is still there and the socket open, so the mark alone has to make the answer change.
  MarkConnectionLost(conn);
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
}

}  // namespace
