// The minimal driver as unixODBC loads it: every entry point it exports
// answers with a defined code, every failure and warning with a record,
// and the calls whose hooks it leaves out fail with the SQLSTATE its
// catalogue names.
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "unixodbcfiles.h"
#include "zutestenv.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace {

// Calls a small driver through unixODBC, which finds it by ini files written into the test's home
// directory. The base fixture holds the environment, connection and statement handles and frees
// them child first. One test sends the result of its calls through call(), which judges the return
// code and notes the name, and finally compares those names with the driver's export list. The
// other tests come from a table, where one call per case must fail with a given SQLSTATE and text.
// The small helpers at the top turn char16_t literals into SQLWCHAR and wide answers back into
// plain strings.
const SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<const SQLWCHAR*>(text); }
// The wide ODBC calls declare input text as non-const, so const is cast away here for arguments
// that are input.
SQLWCHAR* wm(const char16_t* text) { return const_cast<SQLWCHAR*>(w(text)); }

std::string narrow(const SQLWCHAR* text) {
  std::string out;
  // Units from 0x80 up become '?', so the result is plain ASCII and as many characters long as the
  // input has units.
  for (; *text; text++) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// The first record of a handle as the manager hands it out: "" without one.
std::string firstRecord(SQLSMALLINT type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // The buffer length counts characters, not bytes. Anything but SQL_SUCCESS reads as no record,
  // which callers see as an empty string.
  if (SQLGetDiagRecW(type, handle, 1, state, &native, message, 512, &length) != SQL_SUCCESS) return "";
  return narrow(state) + " " + narrow(message);
}

// Tests either call connect() or build the handles themselves and store them in the members, which
// is how TearDown learns what to free.
class MinimalDriverTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useStableSystemIniPath();
    // A fatal failure inside a helper returns from that helper alone, so SetUp has to ask for it
    // before going on.
    ASSERT_FALSE(HasFatalFailure());
    // The flush comes before the new ini files are written and used, so that settings read for an
    // earlier test do not answer for this one.
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything connects. Threading=0 asks unixODBC to put no locks of its own around the driver's
    // calls.
    std::ofstream(home() + "/odbcinst.ini") << "[WdMinimal]\nDriver=" WD_MINIMAL_PATH "\nThreading=0\n";
    // The data source wdmin names the section WdMinimal of the other file, and that section gives
    // the path of the module.
    std::ofstream(home() + "/.odbc.ini") << "[wdmin]\nDriver=WdMinimal\n";
    // The catalogue wd_add_driver joined beside the module.
    setenv("KW_INSTALLDIR", WD_MINIMAL_DIR, 1);
  }
  void TearDown() override {
    // A statement still executing is finished first.
    if (stmt_ && SQLFreeHandle(SQL_HANDLE_STMT, stmt_) != SQL_SUCCESS) {
      // An asynchronous call is completed by calling the same function again on the same handle.
      // The text is the one the CancelPending case leaves executing; after this the second free
      // can succeed.
      SQLExecDirectW(stmt_, wm(u"SELECT X FROM T"), SQL_NTS);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    // The order is fixed by ODBC: a connection handle cannot be freed while connected, nor an
    // environment while it still has connections.
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    ZuTestEnv::TearDown();
  }
  // Gives a connected statement to the tests that are not about connecting.
  void connect() {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    ASSERT_EQ(SQLConnectW(dbc_, wm(u"wdmin"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
        << firstRecord(SQL_HANDLE_DBC, dbc_);
    // When the allocation fails there is no statement to ask, so the record is read from the
    // connection.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS) << firstRecord(SQL_HANDLE_DBC, dbc_);
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Each exported entry point reached once: its code is one ODBC defines, and
// an error or a warning leaves a record on the handle.
class EveryEntryTest : public MinimalDriverTest {
 protected:
  // The ODBC call is made while the arguments are evaluated, so its record is still the current
  // one when the body runs. type and handle say where that record would be found.
  void call(const char* name, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
    // Noted before the code is judged: a call that fails the check still counts as reached.
    called_.insert(name);
    switch (rc) {
      case SQL_SUCCESS:
      case SQL_NO_DATA:
      case SQL_NEED_DATA:
      case SQL_STILL_EXECUTING:
        return;
      // An error is acceptable here as long as it explains itself. This lets calls the driver does
      // not support pass through the same check as those that work.
      case SQL_ERROR:
      case SQL_SUCCESS_WITH_INFO:
        EXPECT_NE(firstRecord(type, handle), "") << name << " returned " << rc << " with no record";
        return;
      // SQL_INVALID_HANDLE ends up here, for example: no record could be read from such a handle.
      default:
        ADD_FAILURE() << name << " returned " << rc;
    }
  }
  std::set<std::string> called_;
};

TEST_F(EveryEntryTest, DefinedCodesAndRecords) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  call("SQLAllocHandle", SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_HANDLE_ENV, env);
  ASSERT_NE(env, nullptr);
  // Stored at once, so that TearDown frees the handle even if a later assertion ends the test.
  // dbc_ and stmt_ are filled the same way.
  env_ = env;
  call("SQLSetEnvAttr", SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
       SQL_HANDLE_ENV, env);
  SQLINTEGER version = 0;
  call("SQLGetEnvAttr", SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_HANDLE_ENV, env);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  dbc_ = dbc;

  // The three ways to connect, each undone.
  call("SQLConnectW", SQLConnectW(dbc, wm(u"wdmin"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_HANDLE_DBC, dbc);
  // Returns the connection to its unconnected state, so the same handle can serve the next way of
  // connecting.
  call("SQLDisconnect", SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc);
  SQLWCHAR out[512];
  SQLSMALLINT outLength = 0;
  call("SQLDriverConnectW",
       SQLDriverConnectW(dbc, nullptr, wm(u"DSN=wdmin"), SQL_NTS, out, 512, &outLength, SQL_DRIVER_NOPROMPT),
       SQL_HANDLE_DBC, dbc);
  // Called plainly, since the name is already noted and the connect above may have ended in an
  // error that call() accepts.
  SQLDisconnect(dbc);
  // Browsing may answer SQL_NEED_DATA instead of connecting, which call() accepts. The disconnect
  // that follows ends an unfinished browse as well.
  call("SQLBrowseConnectW", SQLBrowseConnectW(dbc, wm(u"DSN=wdmin"), SQL_NTS, out, 512, &outLength), SQL_HANDLE_DBC,
       dbc);
  SQLDisconnect(dbc);
  // Asserted rather than passed to call(), because everything below needs this connection.
  ASSERT_EQ(SQLConnectW(dbc, wm(u"wdmin"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << firstRecord(SQL_HANDLE_DBC, dbc);

  SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  call("SQLGetFunctions", SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_HANDLE_DBC, dbc);
  SQLWCHAR text[256];
  SQLSMALLINT textLength = 0;
  // SQLGetInfoW takes its buffer length in bytes, hence sizeof. SQLNativeSqlW just below takes
  // characters, hence 256.
  call("SQLGetInfoW", SQLGetInfoW(dbc, SQL_DRIVER_NAME, text, sizeof text, &textLength), SQL_HANDLE_DBC, dbc);
  SQLINTEGER nativeLength = 0;
  call("SQLNativeSqlW", SQLNativeSqlW(dbc, wm(u"SELECT 1"), SQL_NTS, text, 256, &nativeLength), SQL_HANDLE_DBC, dbc);
  call("SQLSetConnectAttrW",
       SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
       SQL_HANDLE_DBC, dbc);
  SQLUINTEGER autocommit = 0;
  call("SQLGetConnectAttrW", SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_HANDLE_DBC,
       dbc);
  call("SQLEndTran", SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc);

  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  stmt_ = stmt;
  call("SQLSetStmtAttrW", SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(10), 0),
       SQL_HANDLE_STMT, stmt);
  SQLULEN maxRows = 0;
  call("SQLGetStmtAttrW", SQLGetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, &maxRows, 0, nullptr), SQL_HANDLE_STMT, stmt);
  call("SQLSetCursorNameW", SQLSetCursorNameW(stmt, wm(u"C1"), SQL_NTS), SQL_HANDLE_STMT, stmt);
  call("SQLGetCursorNameW", SQLGetCursorNameW(stmt, text, 256, &textLength), SQL_HANDLE_STMT, stmt);
  call("SQLSetScrollOptions", SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1),
       SQL_HANDLE_STMT, stmt);

  // A prepared statement with a parameter, executed, and its empty result.
  call("SQLPrepareW", SQLPrepareW(stmt, wm(u"SELECT X FROM T WHERE X = ?"), SQL_NTS), SQL_HANDLE_STMT, stmt);
  SQLSMALLINT count = 0;
  call("SQLNumParams", SQLNumParams(stmt, &count), SQL_HANDLE_STMT, stmt);
  SQLSMALLINT sqlType = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  call("SQLDescribeParam", SQLDescribeParam(stmt, 1, &sqlType, &size, &digits, &nullable), SQL_HANDLE_STMT, stmt);
  // These variables are bound by address, param and paramLength for SQLExecute and column and
  // columnLength for the fetches. They must stay in scope as long as the bindings do, and
  // SQL_CLOSE does not remove bindings.
  SQLINTEGER param = 7, column = 0;
  SQLLEN paramLength = 0, columnLength = 0;
  call("SQLBindParameter",
       SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &param, 0, &paramLength),
       SQL_HANDLE_STMT, stmt);
  call("SQLExecute", SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  SQLLEN rows = 0;
  call("SQLRowCount", SQLRowCount(stmt, &rows), SQL_HANDLE_STMT, stmt);
  call("SQLNumResultCols", SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt);
  call("SQLDescribeColW", SQLDescribeColW(stmt, 1, text, 256, &textLength, &sqlType, &size, &digits, &nullable),
       SQL_HANDLE_STMT, stmt);
  SQLLEN number = 0;
  call("SQLColAttributeW", SQLColAttributeW(stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &number), SQL_HANDLE_STMT,
       stmt);
  call("SQLBindCol", SQLBindCol(stmt, 1, SQL_C_SLONG, &column, 0, &columnLength), SQL_HANDLE_STMT, stmt);
  call("SQLFetch", SQLFetch(stmt), SQL_HANDLE_STMT, stmt);
  // The result is empty, so this call and the positioned ones below have no row to work on. An
  // error is fine for them provided it leaves a record.
  call("SQLGetData", SQLGetData(stmt, 1, SQL_C_SLONG, &column, 0, &columnLength), SQL_HANDLE_STMT, stmt);
  call("SQLFetchScroll", SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_HANDLE_STMT, stmt);
  call("SQLSetPos", SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, stmt);
  call("SQLBulkOperations", SQLBulkOperations(stmt, SQL_ADD), SQL_HANDLE_STMT, stmt);
  call("SQLMoreResults", SQLMoreResults(stmt), SQL_HANDLE_STMT, stmt);
  call("SQLCloseCursor", SQLCloseCursor(stmt), SQL_HANDLE_STMT, stmt);

  // Executed directly; fetched the ODBC 2 way.
  call("SQLExecDirectW", SQLExecDirectW(stmt, wm(u"SELECT X FROM T WHERE X = 1"), SQL_NTS), SQL_HANDLE_STMT, stmt);
  SQLULEN fetched = 0;
  // One entry is enough because the rowset size is left at its default of one row.
  SQLUSMALLINT status[1] = {};
  call("SQLExtendedFetch", SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status), SQL_HANDLE_STMT, stmt);
  // Unlike SQLCloseCursor, SQL_CLOSE is no error when no cursor is open, so it fits after a fetch
  // that may have failed.
  call("SQLFreeStmt", SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt);

  // Data at execution: the value given in one piece.
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  // The value pointer is no address here: with SQL_DATA_AT_EXEC it is a token that SQLParamData
  // hands back to the application.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                                             reinterpret_cast<SQLPOINTER>(1), 0, &atExec)));
  // Kept in rc instead of going through call(), as SQLExecDirectW has been noted already and the
  // code decides whether the exchange below has to be finished.
  SQLRETURN rc = SQLExecDirectW(stmt, wm(u"SELECT X FROM T WHERE X = ?"), SQL_NTS);
  SQLPOINTER token = nullptr;
  call("SQLParamData", SQLParamData(stmt, &token), SQL_HANDLE_STMT, stmt);
  call("SQLPutData", SQLPutData(stmt, &param, sizeof param), SQL_HANDLE_STMT, stmt);
  // The second SQLParamData says that the value is complete and lets the statement execute.
  // Without it the statement would go on waiting for data and refuse the calls that follow.
  if (rc == SQL_NEED_DATA) SQLParamData(stmt, &token);
  SQLFreeStmt(stmt, SQL_CLOSE);
  // SQL_CLOSE keeps parameter bindings, so the data-at-execution one is removed separately.
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);

  // The catalog functions, each result closed again.
  auto catalog = [&](const char* name, SQLRETURN r) {
    // The check comes before the close because the next call on the statement replaces its
    // diagnostic records.
    call(name, r, SQL_HANDLE_STMT, stmt);
    // An open cursor would make the next catalog call fail with an invalid cursor state.
    SQLFreeStmt(stmt, SQL_CLOSE);
  };
  catalog("SQLTablesW", SQLTablesW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, nullptr, 0));
  catalog("SQLColumnsW", SQLColumnsW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, nullptr, 0));
  catalog("SQLStatisticsW",
          SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK));
  catalog("SQLSpecialColumnsW", SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS,
                                                   SQL_SCOPE_SESSION, SQL_NULLABLE));
  catalog("SQLPrimaryKeysW", SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS));
  catalog("SQLForeignKeysW",
          SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
  catalog("SQLProceduresW", SQLProceduresW(stmt, nullptr, 0, nullptr, 0, wm(u"P"), SQL_NTS));
  catalog("SQLProcedureColumnsW",
          SQLProcedureColumnsW(stmt, nullptr, 0, nullptr, 0, wm(u"P"), SQL_NTS, nullptr, 0));
  catalog("SQLColumnPrivilegesW",
          SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, nullptr, 0));
  catalog("SQLTablePrivilegesW", SQLTablePrivilegesW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS));
  catalog("SQLGetTypeInfoW", SQLGetTypeInfoW(stmt, SQL_ALL_TYPES));

  // Descriptors: the statement's own and one of the application's.
  SQLHDESC ard = SQL_NULL_HDESC, mine = SQL_NULL_HDESC;
  // This descriptor was made with the statement and is freed with it. Just the one allocated below
  // is freed explicitly.
  ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  call("SQLSetDescFieldW", SQLSetDescFieldW(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER), 0),
       SQL_HANDLE_DESC, ard);
  SQLINTEGER descCount = 0;
  call("SQLGetDescFieldW", SQLGetDescFieldW(ard, 0, SQL_DESC_COUNT, &descCount, 0, nullptr), SQL_HANDLE_DESC, ard);
  call("SQLSetDescRec", SQLSetDescRec(ard, 1, SQL_INTEGER, 0, 4, 0, 0, &column, nullptr, nullptr), SQL_HANDLE_DESC,
       ard);
  SQLSMALLINT type = 0, subType = 0, precision = 0, scale = 0;
  SQLLEN length = 0;
  call("SQLGetDescRecW",
       SQLGetDescRecW(ard, 1, text, 256, &textLength, &type, &subType, &length, &precision, &scale, &nullable),
       SQL_HANDLE_DESC, ard);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS) << firstRecord(SQL_HANDLE_DBC, dbc);
  // A failed copy leaves its record on the target descriptor, so that is the handle checked.
  call("SQLCopyDesc", SQLCopyDesc(ard, mine), SQL_HANDLE_DESC, mine);
  // Once freed, the descriptor cannot be asked for a record, so the connection is passed instead.
  call("SQLFreeHandle", SQLFreeHandle(SQL_HANDLE_DESC, mine), SQL_HANDLE_DBC, dbc);

  // The readers of the diagnostics, on a record the driver posted.
  ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, nullptr, 0), SQL_ERROR);
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  call("SQLGetDiagRecW", SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 256, &textLength),
       SQL_HANDLE_STMT, stmt);
  SQLINTEGER records = 0;
  // SQL_DIAG_NUMBER is a header field, so it is read with record number 0. Reading diagnostics
  // does not clear them, so the record fetched just before still counts.
  call("SQLGetDiagFieldW", SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &records, 0, nullptr),
       SQL_HANDLE_STMT, stmt);
  EXPECT_GE(records, 1);

  call("SQLCancel", SQLCancel(stmt), SQL_HANDLE_STMT, stmt);

  // Every export of the build was reached.
  std::set<std::string> exported;
// Each entry of baseexports.def expands to one insert of its name; id and build are not used. An
// export added to that list makes this test fail until a call with the same name is added above.
#define BASE_EXPORT(name, id, build) exported.insert(#name);
#include "baseexports.def"
#undef BASE_EXPORT
  // The comparison runs one way: a noted name that is not in the list is no failure.
  for (const std::string& name : exported) EXPECT_EQ(called_.count(name), 1u) << name << " was not called";
}

// Calls whose hook the minimal driver leaves out: SQL_ERROR, and a record
// with the SQLSTATE and a text from the driver's catalogue.
struct MissingHookCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. They prepare
  // what the case needs and return the code of the call under test. Preparation is checked with
  // EXPECT because ASSERT needs a function returning void.
  SQLRETURN (*call)(SQLHSTMT stmt);
  const char* state;
  const char* text;  // the catalogue's text of the state
};

// GoogleTest finds this by argument type and prints the case name instead of the bytes of the
// struct.
void PrintTo(const MissingHookCase& c, std::ostream* os) { *os << c.name; }

class MissingHookTest : public MinimalDriverTest, public ::testing::WithParamInterface<MissingHookCase> {};

TEST_P(MissingHookTest, FailsWithTheRecordItsCatalogueNames) {
  connect();
  // A failed assertion in connect() returns just from connect(), so the null statement is what
  // stops the test here.
  ASSERT_NE(stmt_, nullptr);
  EXPECT_EQ(GetParam().call(stmt_), SQL_ERROR);
  SQLWCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt_, 1, state, &native, message, 512, &length), SQL_SUCCESS)
      << "an empty diagnostic area";
  EXPECT_EQ(narrow(state), GetParam().state);
  // The text may stand anywhere in the message, which leaves room for the prefixes put in front of
  // driver messages.
  EXPECT_NE(narrow(message).find(GetParam().text), std::string::npos) << narrow(message);
}

// To add a case, give its name, the call, and the SQLSTATE and text expected. A case that leaves
// the statement executing must use the text TearDown repeats.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingHookTest,
    ::testing::Values(
        MissingHookCase{"Columns",
                        [](SQLHSTMT s) { return SQLColumnsW(s, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, nullptr, 0); },
                        "IM001", "Driver does not support this function"},
        MissingHookCase{"Statistics",
                        [](SQLHSTMT s) {
                          return SQLStatisticsW(s, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
                        },
                        "IM001", "Driver does not support this function"},
        MissingHookCase{"TypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfoW(s, SQL_ALL_TYPES); }, "IM001",
                        "Driver does not support this function"},
        // Derived from the unique indexes, which come from SQLStatistics.
        MissingHookCase{"SpecialColumns",
                        [](SQLHSTMT s) {
                          return SQLSpecialColumnsW(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, wm(u"T"), SQL_NTS,
                                                    SQL_SCOPE_SESSION, SQL_NULLABLE);
                        },
                        "IM001", "Driver does not support this function"},
        MissingHookCase{"FetchAbsoluteForwardOnly",
                        [](SQLHSTMT s) {
                          // A result has to be open before fetching. The cursor type is left at
                          // its default, forward-only, which is why asking for row 1 by position
                          // is refused.
                          EXPECT_EQ(SQLExecDirectW(s, wm(u"SELECT X FROM T"), SQL_NTS), SQL_SUCCESS);
                          return SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 1);
                        },
                        "HY106", "Only SQL_FETCH_NEXT is allowed on a forward-only cursor"},
        MissingHookCase{"CancelPending",
                        [](SQLHSTMT s) {
                          EXPECT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE,
                                                    reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
                                    SQL_SUCCESS);
                          // The first asynchronous call returns before the statement is done. It
                          // is left pending so that SQLCancel meets a running statement, and
                          // TearDown finishes it with the same text.
                          EXPECT_EQ(SQLExecDirectW(s, wm(u"SELECT X FROM T"), SQL_NTS), SQL_STILL_EXECUTING);
                          return SQLCancel(s);
                        },
                        "HY000", "General error"}),
    [](const ::testing::TestParamInfo<MissingHookCase>& i) { return std::string(i.param.name); });

}  // namespace
