// Calls as applications make them, through the manager against the peer's
// SQL mode: arrays bound at addresses relative to the bind offset (row-wise
// and column-wise, the first field at 0, as pyodbc's fast_executemany
// binds), NULLs bound with sizes no value could have, and LOBs read in
// pieces after other columns on the same handle.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "infotexts.h"
#include "or8sqlmodetest.h"

namespace {

// Sends ODBC calls to a peer that executes the SQL, then selects what they stored and compares it
// with what was bound. SetUp serves two tables, connects and allocates one statement handle, s,
// which a test uses for its inserts and its selects alike. Bindings, statement attributes and open
// cursors therefore outlive a call and have to be cleared before the next one on that handle.
// rows() and diag() read through the same handle, so a cursor left open or an attribute left set
// would reach them too. The information test works on the connection instead.
class AppCallsTest : public SqlModeModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A skip or fatal failure in the base set-up still returns here normally, so both are asked
    // for before anything is served.
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table items (id NUMBER(10) primary key, v VARCHAR2(20), d DATE, ts TIMESTAMP, doc CLOB)",
           "create table things (id NUMBER(10) primary key, r RAW(16), v VARCHAR2(20), n NUMBER(10), b BLOB, "
           "c CLOB)"},
          "");
    ASSERT_TRUE(connect());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  }
  // Runs even when SetUp stopped early, hence the null checks. The statement goes before its
  // connection.
  void TearDown() override {
    if (s) SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (dbc) {
      SQLDisconnect(dbc);
      releaseManagerConnection();
    }
    SqlModeModuleTest::TearDown();
  }
  // Gives the first record of the statement handle as state, space and message. Reading a record
  // does not remove it, so an assertion may compare diag() and print it again.
  std::string diag() const {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length)))
      return "no record";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  // "id=v" of the rows in [from, to), NULL as NULL.
  std::vector<std::string> rows(const char* column, int from, int to) {
    std::vector<std::string> got;
    // The order by makes the result comparable element by element, whatever order the rows went
    // in.
    const std::string sql = std::string("select id, ") + column + " from items where id >= " + std::to_string(from) +
                            " and id < " + std::to_string(to) + " order by id";
    // A failed select returns its diagnostic as the sole element, so the caller's comparison fails
    // and prints the reason.
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) return {diag()};
    while (SQLFetch(s) == SQL_SUCCESS) {
      SQLINTEGER id = 0;
      char v[64] = {};
      SQLLEN n = 0;
      SQLGetData(s, 1, SQL_C_SLONG, &id, 0, nullptr);
      SQLGetData(s, 2, SQL_C_CHAR, v, sizeof v, &n);
      // The indicator tells NULL; an empty buffer would not.
      got.push_back(std::to_string(id) + "=" + (n == SQL_NULL_DATA ? "NULL" : v));
    }
    // Without this close the next SQLExecDirect on s would meet an open cursor.
    SQLFreeStmt(s, SQL_CLOSE);
    return got;
  }
  SQLHSTMT s = SQL_NULL_HSTMT;
};

// One parameter set per structure. Row-wise binding steps from one value to the next by
// sizeof(OffsetRow), padding included. With an 8-byte SQLLEN the fields lie at 0, 8, 16 and 40 and
// the step is 48. id has to stay first, since the test wants a field bound at 0.
struct OffsetRow {
  SQLINTEGER id;
  SQLLEN idIndicator;
  char v[21];
  SQLLEN vLength;
};
// The same fields as one array each. Column-wise the step is the element's own size: 4 for id, the
// buffer length 21 for v, and sizeof(SQLLEN) for the indicators. With an 8-byte SQLLEN the arrays
// start at 0, 16, 40 and 104.
struct OffsetColumns {
  SQLINTEGER id[3];
  SQLLEN idIndicator[3];
  char v[3][21];
  SQLLEN vLength[3];
};

// Each case binds three rows, "one", NULL and "three", by field offsets alone, executes once and
// reads the rows back with rows().
TEST_F(AppCallsTest, ParameterArraysReadThroughTheBindOffset) {
  struct Case {
    const char* name;
    bool rowWise;
    bool atExecution;  // row 3's text sent with SQLPutData
    const char* column;
    SQLSMALLINT sqlType;
  };
  // The value at execution goes to a CLOB: a VARCHAR2 one collides with the
  // driver's own array buffer, a fault of its own.
  const Case cases[] = {
      {"row-wise", true, false, "v", SQL_VARCHAR},
      {"column-wise", false, false, "v", SQL_VARCHAR},
      {"row-wise at execution", true, true, "doc", SQL_LONGVARCHAR},
      {"column-wise at execution", false, true, "doc", SQL_LONGVARCHAR},
  };
  const char* texts[3] = {"one", nullptr, "three"};
  int base = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases take ids from 110, 120, 130 and 140 on, so the primary key never repeats and the
    // range base to base + 10 holds the rows of one case.
    base += 10;
    const std::string insert = std::string("insert into items (id, ") + c.column + ") values (?, ?)";
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_SUCCESS) << diag();
    OffsetRow array[3] = {};
    OffsetColumns columns = {};
    // The driver adds this to every bound pointer at execution. Row-wise, v is bound at 16 with an
    // 8-byte SQLLEN, so the first text is read from the address of array plus 16, and the second
    // from 48 bytes further on.
    SQLLEN offset = c.rowWise ? reinterpret_cast<SQLLEN>(array) : reinterpret_cast<SQLLEN>(&columns);
    for (int r = 0; r < 3; r++) {
      (c.rowWise ? array[r].id : columns.id[r]) = base + r;
      (c.rowWise ? array[r].idIndicator : columns.idIndicator[r]) = 4;
      if (texts[r]) strcpy(c.rowWise ? array[r].v : columns.v[r], texts[r]);
      (c.rowWise ? array[r].vLength : columns.vLength[r]) =
          !texts[r] ? SQL_NULL_DATA : c.atExecution && r == 2 ? SQL_DATA_AT_EXEC : SQL_NTS;
    }
    // 9 is none of the SQL_PARAM_ status values, so an entry that the execution leaves unwritten
    // fails the comparison below.
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE,
                             reinterpret_cast<SQLPOINTER>(c.rowWise ? sizeof(OffsetRow) : SQL_PARAM_BIND_BY_COLUMN), 0),
              SQL_SUCCESS);
    // The attribute keeps the address of offset, not its value, so the variable has to live until
    // the execution is over.
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    // Turns a field offset into the pointer SQLBindParameter wants. It points at nothing until the
    // bind offset is added.
    auto at = [](size_t field) { return reinterpret_cast<SQLPOINTER>(field); };
    const size_t idAt = c.rowWise ? offsetof(OffsetRow, id) : offsetof(OffsetColumns, id);
    const size_t idIndicatorAt = c.rowWise ? offsetof(OffsetRow, idIndicator) : offsetof(OffsetColumns, idIndicator);
    const size_t vAt = c.rowWise ? offsetof(OffsetRow, v) : offsetof(OffsetColumns, v);
    const size_t vLengthAt = c.rowWise ? offsetof(OffsetRow, vLength) : offsetof(OffsetColumns, vLength);
    // Here the bound address is a null pointer. A driver that took null for a missing value before
    // adding the offset would fail on this parameter.
    ASSERT_EQ(idAt, 0u);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, at(idAt), 0,
                               static_cast<SQLLEN*>(at(idIndicatorAt))),
              SQL_SUCCESS);
    // 21 is the step between texts when binding column-wise; row-wise, the bind type gives the
    // step instead.
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, 20, 0, at(vAt), 21,
                               static_cast<SQLLEN*>(at(vLengthAt))),
              SQL_SUCCESS);
    SQLRETURN rc = SQLExecute(s);
    if (c.atExecution) {
      // One value is still owed. The first SQLParamData names the parameter, SQLPutData hands over
      // its five bytes, and the second SQLParamData finds nothing more to ask for and returns the
      // result of the whole execution.
      ASSERT_EQ(rc, SQL_NEED_DATA) << diag();
      SQLPOINTER token = nullptr;
      ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA) << diag();
      // The token is the pointer just as it was bound, with neither the offset nor the row's step
      // added.
      EXPECT_EQ(token, at(vAt));
      ASSERT_EQ(SQLPutData(s, const_cast<char*>("three"), 5), SQL_SUCCESS) << diag();
      rc = SQLParamData(s, &token);
    }
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag();
    // Rows with a value at execution go one by one: their statuses are not
    // what this test looks at.
    if (!c.atExecution)
      EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3),
                (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}));
    // SQL_RESET_PARAMS drops the bindings but leaves statement attributes alone, so each one is
    // put back by hand. The offset and status pointers refer to locals of this iteration and must
    // not survive it.
    SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0);
    SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    EXPECT_EQ(rows(c.column, base, base + 10),
              (std::vector<std::string>{std::to_string(base) + "=one", std::to_string(base + 1) + "=NULL",
                                        std::to_string(base + 2) + "=three"}));
  }
}

// A NULL converts nothing: whatever size a date, time or timestamp NULL is
// bound with, it goes in; a value bound so is still refused.
TEST_F(AppCallsTest, NullDateTimeParametersTakeAnySize) {
  struct Case {
    const char* column;
    SQLSMALLINT sqlType;
    SQLSMALLINT cType;
    SQLULEN size;
    SQLSMALLINT digits;
  };
  // The sizes and digits disagree with the types on purpose. A timestamp with 2 decimals takes 19
  // + 1 + 2 = 22 characters, for example, not 23. SQL_TIMESTAMP and SQL_C_TIMESTAMP are the ODBC 2
  // codes for the same type.
  const Case cases[] = {
      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_DEFAULT, 1, 0},      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 0},
      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 23, 2},        {"ts", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 99, 12},
      {"ts", SQL_TIMESTAMP, SQL_C_TIMESTAMP, 5, 0},         {"d", SQL_TYPE_DATE, SQL_C_DEFAULT, 1, 0},
      {"d", SQL_TYPE_DATE, SQL_C_TYPE_DATE, 0, 3},          {"d", SQL_TYPE_TIME, SQL_C_DEFAULT, 1, 0},
      {"d", SQL_TYPE_TIME, SQL_C_TYPE_TIME, 0, 9},          {"d", SQL_TYPE_TIMESTAMP, SQL_C_DEFAULT, 1, 0},
  };
  SQLINTEGER id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " type " + std::to_string(c.sqlType) + " size " + std::to_string(c.size) +
                 " digits " + std::to_string(c.digits) + " C type " + std::to_string(c.cType));
    id++;
    // The previous iteration's bindings point at its own null and buffer, which are gone by now.
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    const std::string sql = std::string("insert into items (id, ") + c.column + ") values (?, ?)";
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << diag();
    SQLLEN null = SQL_NULL_DATA;
    char buffer[32] = {};
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, buffer, 0, &null),
              SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << diag();
  }
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"insert into items (id, ts) values (?, ?)", SQL_NTS), SQL_SUCCESS) << diag();
  SQL_TIMESTAMP_STRUCT ts = {2024, 2, 29, 13, 45, 30, 0};
  // Outside the range 1 to 49 read below, so this row cannot disturb that comparison.
  id = 99;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  // The counterpart with a real value: no timestamp fits in a size of 1, so the execution has to
  // fail.
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 1, 0, &ts, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(diag().compare(0, 5, "HY104"), 0) << diag();
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  std::vector<std::string> expected;
  for (int i = 1; i <= static_cast<int>(sizeof cases / sizeof cases[0]); i++) expected.push_back(std::to_string(i) + "=NULL");
  // The ten cases took ids 1 to 10. The column an insert did not name is NULL as well, so both
  // columns give the same ten lines, and a refused insert shows as a missing id.
  EXPECT_EQ(rows("ts", 1, 50), expected);
  EXPECT_EQ(rows("d", 1, 50), expected);
}

// Whatever a column of an earlier result set kept, a LOB of the next one
// read in pieces on the same handle comes whole and ends.
TEST_F(AppCallsTest, LobInPiecesAfterOtherColumnsOnOneHandle) {
  std::string blob(8000, '\0');
  // The bytes repeat after 256 and include zeros, the first at index 73 (73 * 7 + 1 = 512).
  // Reading them as text would stop there, and a piece of 1000 bytes lost or read twice shifts the
  // pattern.
  for (size_t i = 0; i < blob.size(); i++) blob[i] = static_cast<char>(i * 7 + 1);
  std::string clob(5000, 'x');
  // The alphabet repeats after 26 characters, which does not divide a piece of 999, so a lost
  // piece shows here too.
  for (size_t i = 0; i < clob.size(); i++) clob[i] = static_cast<char>('a' + i % 26);
  {
    SQLINTEGER id = 1, n = 42;
    unsigned char raw[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    SQLLEN rawLength = 4, blobLength = static_cast<SQLLEN>(blob.size()), clobLength = static_cast<SQLLEN>(clob.size());
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 16, 0, raw, 4, &rawLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &n, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, blob.size(), 0, &blob[0],
                               blobLength, &blobLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, clob.size(), 0, &clob[0],
                               clobLength, &clobLength),
              SQL_SUCCESS);
    // Five markers fill six columns: v gets a literal, so marker 3 is n, marker 4 the BLOB and
    // marker 5 the CLOB.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        s, (SQLCHAR*)"insert into things (id, r, v, n, b, c) values (?, ?, 'text', ?, ?, ?)", SQL_NTS)))
        << diag();
    // The bound variables end with this block, so their bindings have to go first.
    SQLFreeStmt(s, SQL_RESET_PARAMS);
  }
  // A read that spins never returns: the watchdog ends the program.
  std::atomic<bool> done{false};
  std::thread watchdog([&done] {
    // 600 waits of 100 ms make the 60 s. Looking at done between them lets the thread end soon
    // after the reads do.
    for (int i = 0; i < 600 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      fprintf(stderr, "a LOB read did not end within 60 s\n");
      std::abort();
    }
  });
  struct Earlier {
    const char* column;
    SQLSMALLINT cType;
  };
  struct Lob {
    const char* column;
    SQLSMALLINT cType;
    const std::string* value;
  };
  // Seven first reads, each followed by both LOBs, make 14 runs on the one handle.
  const Earlier earlier[] = {{"r", SQL_C_BINARY}, {"r", SQL_C_CHAR}, {"v", SQL_C_CHAR}, {"v", SQL_C_WCHAR},
                             {"v", SQL_C_BINARY}, {"n", SQL_C_CHAR}, {"c", SQL_C_CHAR}};
  const Lob lobs[] = {{"b", SQL_C_BINARY, &blob}, {"c", SQL_C_CHAR, &clob}};
  for (const Earlier& e : earlier) {
    for (const Lob& l : lobs) {
      SCOPED_TRACE(std::string(e.column) + " as " + std::to_string(e.cType) + ", then " + l.column);
      std::string sql = std::string("select ") + e.column + " from things where id = 1";
      ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << diag();
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
      char first[256];
      SQLLEN n = 0;
      // The CLOB does not fit into 256 bytes, so that read succeeds with a truncation warning and
      // is abandoned halfway when the cursor closes.
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, e.cType, first, sizeof first, &n))) << diag();
      SQLFreeStmt(s, SQL_CLOSE);
      sql = std::string("select ") + l.column + " from things where id = 1";
      ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << diag();
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
      std::string got;
      const SQLLEN room = 1000;
      // A character piece ends in a zero byte, so 1000 bytes of room carry 999 characters; a
      // binary piece carries 1000.
      const SQLLEN terminator = l.cType == SQL_C_CHAR ? 1 : 0;
      std::vector<char> piece(room);
      SQLRETURN rc = SQL_SUCCESS;
      int calls = 0;
      // The BLOB takes 8 pieces and the CLOB 6, five of 999 and one of 5. The next call answers
      // SQL_NO_DATA, so reaching 100 means the end never came.
      for (; calls < 100; calls++) {
        rc = SQLGetData(s, 1, l.cType, piece.data(), room, &n);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
        // Each piece answers what is left from it, or no total.
        const SQLLEN left = static_cast<SQLLEN>(l.value->size() - got.size());
        // For the CLOB the lengths run 5000, 4001, 3002, 2003, 1004 and 5.
        EXPECT_TRUE(n == SQL_NO_TOTAL || n == left) << "piece " << calls << " answers " << n << ", " << left
                                                    << " left";
        const SQLLEN full = room - terminator;
        // n counts what was left before this call, so it is cut to what fits in the buffer.
        // SQL_NO_TOTAL is negative and has to be caught before the cast; such a piece is taken as
        // full.
        got.append(piece.data(), static_cast<size_t>(n == SQL_NO_TOTAL || n > full ? full : n));
      }
      EXPECT_EQ(rc, SQL_NO_DATA) << diag();
      EXPECT_LT(calls, 100);
      // Compared as a boolean so that a mismatch prints two sizes rather than thousands of bytes.
      EXPECT_TRUE(got == *l.value) << got.size() << " bytes of " << l.value->size();
      SQLFreeStmt(s, SQL_CLOSE);
    }
  }
  // Set before the join, which would otherwise wait for the watchdog to run out and abort.
  done = true;
  watchdog.join();
}

// Every text SQLGetInfo answers is a text, none a message number; the
// terms are the server's.
TEST_F(AppCallsTest, InformationTextsAreTheServersTerms) {
  auto getInfo = [this](SQLUSMALLINT type, SQLWCHAR* b, SQLSMALLINT n, SQLSMALLINT* l) {
    return SQLGetInfoW(dbc, type, b, n, l);
  };
  // The helper answers with a text, so a failure prints what it returned instead of a bare false.
  EXPECT_EQ(infotexts::messageNumberAnswers(getInfo), "");
  const std::pair<SQLUSMALLINT, std::u16string> terms[] = {{SQL_SCHEMA_TERM, u"Owner"},
                                                           {SQL_PROCEDURE_TERM, u"Procedure"},
                                                           {SQL_TABLE_TERM, u"Table"},
                                                           {SQL_CATALOG_TERM, u"Database Link"}};
  for (const auto& t : terms) {
    SQLWCHAR buffer[64] = {};
    SQLSMALLINT length = 0;
    // SQLGetInfoW takes the buffer's size in bytes, not in characters.
    ASSERT_EQ(getInfo(t.first, buffer, sizeof buffer, &length), SQL_SUCCESS) << t.first;
    EXPECT_TRUE(std::u16string(reinterpret_cast<const char16_t*>(buffer)) == t.second) << t.first;
  }
}

}  // namespace
