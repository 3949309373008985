// Executions and describing calls against the peer: the server cursor an
// execution opened, held against the one asked for (the server's scroll and
// concurrency answers read back, a warning when it chose otherwise, the
// first rowset with autofetch), and describing before execution run
// asynchronously.
#include <unistd.h>

#include "tdsattr.h"
#include "tdscursor.h"
#include "tdsdataexec.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsnettest.h"
#include "tdsoptions.h"
#include "tdsparam.h"
#include "tdsprepare.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// The asked and opened values use ODBC's numbers, while the granted ones are the server's own bits
// for sp_cursoropen. The two sets differ: a granted scroll of 0x8 is a static cursor and 0x1 a
// keyset one.
struct OpenCase {
  const char* name;
  SQLULEN type, concurrency;
  int32_t grantedScroll, grantedConcurrency;
  short rc;
  std::string messages;
  SQLULEN openedType, openedConcurrency;
};
// Lets the test framework print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.name; }

class CursorOpenTest : public NetTest, public ::testing::WithParamInterface<OpenCase> {};

// The open's reply as a server sends it: the columns, then the handle and
// the scroll, concurrency and row-count outputs it chose.
tdspeer::Bytes openReply(int32_t scroll, int32_t concurrency) {
  // The outputs are told apart by their order: the handle 7, the scroll type, the concurrency and
  // the row count 3. Changing the order would make the driver take one for another.
  return tdspeer::columns({{"id", tdspeer::Type::IntN, 4}}, tdspeer::kTds70) + tdspeer::doneInProc(tdspeer::kDoneMore) +
         tdspeer::returnValueInt("", 7) + tdspeer::returnValueInt("", scroll) +
         tdspeer::returnValueInt("", concurrency) + tdspeer::returnValueInt("", 3) + tdspeer::returnStatus(0) +
         tdspeer::doneProc();
}

TEST_P(CursorOpenTest, TheServersChoiceIsReadBackAndAChangeWarned) {
  const OpenCase& c = GetParam();
  // The reply is tied to sp_cursoropen, so an execution that sent the statement in another way
  // would not receive it.
  start({tdspeer::step(Kind::Rpc, "sp_cursoropen", openReply(c.grantedScroll, c.grantedConcurrency))});
  conn->clientCodePage = conn->serverCharsetCodePage = 1252;
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(c.type), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(c.concurrency), 0),
            SQL_SUCCESS);
  std::u16string text = u"select id from t";
  // The execution succeeds even when the server chose differently; only the return code and the
  // messages tell the application about it.
  EXPECT_EQ(SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS), c.rc);
  EXPECT_EQ(messages(st), c.messages);
  ASSERT_TRUE(st->stateBits & 0x800);
  EXPECT_EQ(st->cursorHandle, 7);
  // The statement's own attributes now hold what the server granted, replacing what was set above,
  // so later calls work with the cursor that really exists.
  EXPECT_EQ(st->cursorType, c.openedType);
  EXPECT_EQ(st->concurrency, c.openedConcurrency);
}

// Message 20455 reports a changed cursor type and 20456 a changed concurrency. BothChanged asks
// for a dynamic cursor with locks, is granted 0x1 and 0x1, and so ends as keyset and read-only
// with both messages, the type's first.
INSTANTIATE_TEST_SUITE_P(
    Opens, CursorOpenTest,
    ::testing::Values(
        OpenCase{"AsAsked", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0x1, 0x8, SQL_SUCCESS, "",
                 SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
        OpenCase{"StaticForKeyset", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 0x8, 0x1, SQL_SUCCESS_WITH_INFO,
                 "20455", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY},
        OpenCase{"RowVersionsForValues", SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, 0x2, 0x4, SQL_SUCCESS_WITH_INFO,
                 "20456", SQL_CURSOR_DYNAMIC, SQL_CONCUR_ROWVER},
        OpenCase{"BothChanged", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0x1, 0x1, SQL_SUCCESS_WITH_INFO, "20455 20456",
                 SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

// Cursor options asking for autofetch: the execution that opens the
// cursor reads its first rowset at once.
class OptionsTest : public NetTest {};

TEST_F(OptionsTest, AutofetchReadsTheFirstRowsetWithTheOpen) {
  tdspeer::Options o;
  // With columns and rows in its options the peer answers the cursor procedures itself, so no
  // script is needed. The rows hold 1, 2 and 3.
  o.cursorColumns = {{"id", tdspeer::Type::IntN, 4}};
  for (int i = 1; i <= 3; ++i) o.cursorRows.push_back(tdspeer::Row{std::to_string(i)});
  start({}, o);
  conn->clientCodePage = conn->serverCharsetCodePage = 1252;
  // A 7.0 server with cursors.
  conn->serverFlags |= 0x10400;
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, 1230, reinterpret_cast<SQLPOINTER>(0x2), 0), SQL_SUCCESS) << messages(st);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0),
            SQL_SUCCESS);
  SQLINTEGER id = 0;
  SQLLEN length = 0;
  // The column is bound before the execution because the test never calls a fetch function: id can
  // become 1 only if the execution itself read the first rowset.
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 4, &length), SQL_SUCCESS);
  std::u16string text = u"select id from t";
  EXPECT_EQ(SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
      << messages(st);
  EXPECT_EQ(id, 1);
  std::vector<std::string> procedures;
  for (const tdspeer::RpcCall& c : peer->rpcCalls()) procedures.push_back(c.procedure);
  // The rowset comes through a second call, sp_cursorfetch, sent within the same execution and not
  // as part of the open's reply.
  EXPECT_EQ(procedures, (std::vector<std::string>{"sp_cursoropen", "sp_cursorfetch"}));
  EXPECT_EQ(st->cursorType, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
}

// Asynchronous execution and describing before execution: the describing
// call that sent the probe returns SQL_STILL_EXECUTING until its answer is
// read, later calls of it go on with the same probe, and other calls wait.
TEST_F(OptionsTest, AsynchronousDescribeIsContinuedByTheSameCall) {
  // The probe keeps the select list and the table but leaves out the where clause, since the
  // parameter has no value before execution.
  const std::string probe = "SET FMTONLY ON select a, b from t SET FMTONLY OFF";
  tdspeer::Step held = tdspeer::step(
      Kind::Language, probe,
      tdspeer::columns({{"a", tdspeer::Type::Int4}, {"b", tdspeer::Type::VarChar, 20}}, tdspeer::kTds70) +
          tdspeer::done());
  // The peer keeps the answer back until release(), so the calls in between surely find the
  // request unfinished, whatever the timing.
  held.hold = true;
  start({held});
  openConverters(conn);
  conn->serverFlags = (conn->serverFlags & ~0x0800u) | 0x08;
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS);
  std::u16string text = u"select a, b from t where c = ?";
  ASSERT_EQ(SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
      << messages(st);
  SQLSMALLINT count = -1;
  EXPECT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_STILL_EXECUTING);
  // Waits until the peer really has the probe. Without this the next call might only be finishing
  // the send, and would not test waiting for an answer.
  ASSERT_TRUE(peer->waitHeld(5000));
  EXPECT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_STILL_EXECUTING);
  SQLWCHAR name[32] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // Another function on the same statement is refused with 20162 while the first is unfinished. It
  // must not disturb the pending call, which completes below.
  EXPECT_EQ(SQLDescribeColWide(stmt, 2, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(messages(st), "20162");
  peer->release();
  short rc = SQL_STILL_EXECUTING;
  // The same call is repeated until it stops returning SQL_STILL_EXECUTING. The limit of 1000
  // turns, 1 ms apart, keeps a lost answer from hanging the test.
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; ++i) {
    rc = tdsw::SQLNumResultCols(stmt, &count);
    if (rc == SQL_STILL_EXECUTING) usleep(1000);
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << messages(st);
  EXPECT_EQ(count, 2);
  // The call refused before now succeeds from the answer already read: the peer has received one
  // language batch in all.
  ASSERT_EQ(SQLDescribeColWide(stmt, 2, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(name)), "b");
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(peer->requests(Kind::Language).size(), 1u);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

// A cancel while a value is being given ends the waiting execution: the
// next execution asks for its values from the first again and sends only
// what it was given.
TEST_F(OptionsTest, CancelledDataAtExecutionStartsAgainFromTheFirstValue) {
  // Only the batch of the second execution is scripted; the first is cancelled before anything
  // should be sent.
  start({tdspeer::step(Kind::Language, "insert t values (1, 'new')", tdspeer::done(tdspeer::kDoneCount, 0xC3, 1))});
  openConverters(conn);
  // The contents of these two are never used. Their addresses go in as the parameters' value
  // pointers and come back from SQLParamData to say which value is wanted.
  char first[1], second[1];
  // Both parameters share this length, which marks their values as given later. It has to stay
  // alive until the execution ends.
  SQLLEN later = SQL_DATA_AT_EXEC;
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, first, 0, &later, 0},
                                 {SQL_C_CHAR, SQL_VARCHAR, 10, 0, second, 0, &later, 0}};
  std::u16string text = u"insert t values (?, ?)";
  auto run = [&] {
    return ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS, params.data(), 2, 1);
  };
  SQLPOINTER token = nullptr;
  int32_t one = 1;
  ASSERT_EQ(run(), SQL_NEED_DATA) << messages(st);
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(tdsw::SQLPutData(stmt, &one, 4), SQL_SUCCESS) << messages(st);
  // This call closes the first value and asks for the second, so the token must now be the address
  // of second.
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, second);
  ASSERT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("old"), 3), SQL_SUCCESS) << messages(st);
  ASSERT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS);
  // The cancel must drop the collected values as well as end the wait; otherwise "old" could get
  // into the next batch.
  EXPECT_EQ(st->dataAtExec, nullptr);
  // With nothing waiting for data, a value is out of sequence and is refused.
  EXPECT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("x"), 1), SQL_ERROR);
  EXPECT_EQ(messages(st), "20162");
  ASSERT_EQ(run(), SQL_NEED_DATA) << messages(st);
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_NEED_DATA);
  // The new execution asks for the first parameter again, though the cancelled one had already
  // been given it.
  EXPECT_EQ(token, first);
  ASSERT_EQ(tdsw::SQLPutData(stmt, &one, 4), SQL_SUCCESS) << messages(st);
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("new"), 3), SQL_SUCCESS) << messages(st);
  // With no value left to ask for, this call sends the batch and returns the result of the
  // execution itself.
  EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << messages(st);
  std::vector<std::string> sent;
  for (const tdspeer::Request& r : peer->requests(Kind::Language)) sent.push_back(r.text);
  // One batch, holding 'new', shows that the cancelled execution sent nothing and left nothing
  // behind.
  EXPECT_EQ(sent, std::vector<std::string>{"insert t values (1, 'new')"});
}

}  // namespace
