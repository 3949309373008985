// Procedure and function calls through the manager against the peer's SQL
// mode: outputs, input/outputs and return values of {call p(?, ?)} and
// {? = call f(?)} come back into the application's buffers, in both
// protocol modes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

// Calls stored routines through the ODBC call escape and checks what comes back in the bound
// variables. The fixture serves a table and a set of small routines and connects with one of these
// option strings, so each test runs once per protocol mode. A test binds its variables with
// bindInt() and bindText(), executes with run() and compares the variables afterwards. Bindings
// stay on the statement handle between runs, so a test that goes on to a different statement
// resets them first.
const char* const kModes[] = {";WireProtocolMode=1", ";WireProtocolMode=2"};

class CallOutParamTest : public SqlModeModuleTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The row with id 7 is the one named() can find; the other routines compute from their
    // arguments, apart from store(), which inserts.
    serve({"create table t (id NUMBER(10) primary key, v VARCHAR2(40))", "insert into t values (7, 'seven')",
           "create procedure twice (a IN NUMBER, b OUT NUMBER) is begin b := a * 2; end;",
           "create procedure bump (a IN OUT NUMBER, s IN OUT VARCHAR2) is begin a := a + 1; s := s || '!'; end;",
           "create procedure trio (n IN OUT NUMBER, s IN OUT VARCHAR2, d OUT NUMBER) is "
           "begin d := n * 2; n := n + 1; s := s || '!'; end;",
           "create procedure named (k IN NUMBER, found OUT VARCHAR2) as begin select v into found from t where id = k; end;",
           "create procedure store (k IN NUMBER, v IN VARCHAR2) is begin insert into t values (k, v); end;",
           "create function plus (a IN NUMBER, b IN NUMBER) return NUMBER is begin return a + b; end;",
           "create function label (a IN NUMBER) return VARCHAR2 is begin return 'n' || a; end;"},
          "", true);
    ASSERT_TRUE(connect(GetParam()));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  }
  // SetUp may have stopped before either handle existed, so both are checked.
  void TearDown() override {
    if (s) SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (dbc) SQLDisconnect(dbc);
    SqlModeModuleTest::TearDown();
  }
  std::string diag() const { return stmtDiag(s); }
  // The driver keeps both pointers and uses them at execution, so the variables have to outlive
  // run(). The buffer length is 0 because a C integer has a fixed size.
  SQLRETURN bindInt(SQLUSMALLINT n, SQLSMALLINT direction, SQLINTEGER* v, SQLLEN* len) {
    return SQLBindParameter(s, n, direction, SQL_C_SLONG, SQL_INTEGER, 10, 0, v, 0, len);
  }
  // size is the room in v including the terminating zero and bounds what an output may write; 40
  // is the declared size of the SQL value.
  SQLRETURN bindText(SQLUSMALLINT n, SQLSMALLINT direction, char* v, SQLLEN size, SQLLEN* len) {
    return SQLBindParameter(s, n, direction, SQL_C_CHAR, SQL_VARCHAR, 40, 0, v, size, len);
  }
  // Executes directly, without a prepare, so parameters have to be bound beforehand.
  SQLRETURN run(const char* sql) { return SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS); }

  SQLHSTMT s = nullptr;
};

TEST_P(CallOutParamTest, OutputParameter) {
  // b starts at a value the procedure cannot return for 21, so an output that never arrives is
  // noticed.
  SQLINTEGER a = 21, b = -1;
  SQLLEN al = 0, bl = 0;
  ASSERT_EQ(bindInt(1, SQL_PARAM_INPUT, &a, &al), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, SQL_PARAM_OUTPUT, &b, &bl), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(run("{call twice(?, ?)}"))) << diag();
  EXPECT_EQ(b, 42);
  // The length variable went in as 0 and comes back as the size of the integer written.
  EXPECT_EQ(bl, static_cast<SQLLEN>(sizeof(SQLINTEGER)));
  EXPECT_EQ(a, 21);
}

TEST_P(CallOutParamTest, InputOutputParameters) {
  SQLINTEGER a = 9;
  char text[40] = "hey";
  // tl serves both ways: it goes in as SQL_NTS, meaning a zero-terminated text, and comes back as
  // the length of "hey!", 4. For the integer, a length of 0 just says the value is not NULL.
  SQLLEN al = 0, tl = SQL_NTS;
  ASSERT_EQ(bindInt(1, SQL_PARAM_INPUT_OUTPUT, &a, &al), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, SQL_PARAM_INPUT_OUTPUT, text, sizeof text, &tl), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(run("{call bump(?, ?)}"))) << diag();
  EXPECT_EQ(a, 10);
  EXPECT_STREQ(text, "hey!");
  EXPECT_EQ(tl, 4);
}

// Text between numbers, each direction once.
TEST_P(CallOutParamTest, TextBetweenNumbers) {
  // Made again through the driver: the peer takes it from the wire too.
  ASSERT_TRUE(SQL_SUCCEEDED(run("create or replace procedure trio (n IN OUT NUMBER, s IN OUT VARCHAR2, "
                                "d OUT NUMBER) is begin d := n * 2; n := n + 1; s := s || '!'; end;")))
      << diag();
  // The procedure doubles n before raising it, so 21 gives d = 42 and n = 22; the other order
  // would give 44.
  SQLINTEGER n = 21, d = 0;
  char text[41] = "hi";
  SQLLEN nl = 0, tl = SQL_NTS, dl = 0;
  ASSERT_EQ(bindInt(1, SQL_PARAM_INPUT_OUTPUT, &n, &nl), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, SQL_PARAM_INPUT_OUTPUT, text, sizeof text, &tl), SQL_SUCCESS);
  ASSERT_EQ(bindInt(3, SQL_PARAM_OUTPUT, &d, &dl), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(run("{call trio(?, ?, ?)}"))) << diag();
  EXPECT_EQ(n, 22);
  EXPECT_STREQ(text, "hi!");
  EXPECT_EQ(tl, 3);
  EXPECT_EQ(d, 42);
}

TEST_P(CallOutParamTest, OutputFromQueryAndNull) {
  SQLINTEGER k = 7;
  // The old text shows up in the comparison if the output is not written.
  char text[40] = "old";
  SQLLEN kl = 0, tl = 0;
  ASSERT_EQ(bindInt(1, SQL_PARAM_INPUT, &k, &kl), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, SQL_PARAM_OUTPUT, text, sizeof text, &tl), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(run("{call named(?, ?)}"))) << diag();
  EXPECT_STREQ(text, "seven");
  EXPECT_EQ(tl, 5);
  // No row: the server's no data found, as an error.
  k = 8;
  // Nothing is bound again: the driver reads k from its address at each execution, so the second
  // call sends 8.
  EXPECT_EQ(run("{call named(?, ?)}"), SQL_ERROR);
  EXPECT_NE(diag().find("ORA-01403"), std::string::npos) << diag();
}

TEST_P(CallOutParamTest, ReturnValues) {
  SQLINTEGER r = 0, a = 40, b = 2;
  SQLLEN rl = 0, al = 0, bl = 0;
  // The return value is marker 1 and bound as an output, which moves the arguments to markers 2
  // and 3.
  ASSERT_EQ(bindInt(1, SQL_PARAM_OUTPUT, &r, &rl), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, SQL_PARAM_INPUT, &a, &al), SQL_SUCCESS);
  ASSERT_EQ(bindInt(3, SQL_PARAM_INPUT, &b, &bl), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(run("{? = call plus(?, ?)}"))) << diag();
  EXPECT_EQ(r, 42);
  // The next call has two markers, so the third binding goes, and marker 1 changes from a number
  // to a text.
  ASSERT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
  char text[40] = {};
  SQLLEN tl = 0;
  a = 5;
  ASSERT_EQ(bindText(1, SQL_PARAM_OUTPUT, text, sizeof text, &tl), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, SQL_PARAM_INPUT, &a, &al), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(run("{? = call label(?)}"))) << diag();
  EXPECT_STREQ(text, "n5");
  EXPECT_EQ(tl, 2);
}

TEST_P(CallOutParamTest, ProcedureStatementChangesRows) {
  SQLINTEGER k = 11;
  char text[40] = "eleven";
  SQLLEN kl = 0, tl = SQL_NTS;
  ASSERT_EQ(bindInt(1, SQL_PARAM_INPUT, &k, &kl), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, SQL_PARAM_INPUT, text, sizeof text, &tl), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(run("{call store(?, ?)}"))) << diag();
  ASSERT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
  // Read on the connection that made the call, so the row is visible whether or not it has been
  // committed.
  ASSERT_TRUE(SQL_SUCCEEDED(run("select v from t where id = 11"))) << diag();
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
  char got[40] = {};
  SQLLEN gl = 0;
  ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, got, sizeof got, &gl), SQL_SUCCESS);
  EXPECT_STREQ(got, "eleven");
}

TEST_P(CallOutParamTest, UnknownRoutineIsAnError) {
  // A name the server does not know fails when the call is compiled there as PL/SQL, hence
  // ORA-06550.
  EXPECT_EQ(run("{call nothere}"), SQL_ERROR);
  EXPECT_NE(diag().find("ORA-06550"), std::string::npos) << diag();
}

// The catalog: each routine once, procedures and functions told apart,
// and each argument with its direction, a function's value first.
TEST_P(CallOutParamTest, CatalogDescribesRoutines) {
  // Null catalog and schema names place no restriction, and "%" matches any routine name.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedures(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS))) << diag();
  std::vector<std::string> found;
  char name[80] = {};
  SQLSMALLINT type = 0;
  SQLLEN nl = 0, tl = 0;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    // Column 3 of the result is the routine's name and column 8 its type.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 3, SQL_C_CHAR, name, sizeof name, &nl))) << diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 8, SQL_C_SSHORT, &type, 0, &tl))) << diag();
    found.push_back(std::string(name) + ":" + std::to_string(type));
  }
  // The catalog call below needs the handle without an open cursor.
  SQLCloseCursor(s);
  // Sorted, so the order in which routines are listed does not matter here. Names come in upper
  // case, as unquoted identifiers are stored.
  std::sort(found.begin(), found.end());
  const std::string p = std::to_string(SQL_PT_PROCEDURE), f = std::to_string(SQL_PT_FUNCTION);
  EXPECT_EQ(found, (std::vector<std::string>{"BUMP:" + p, "LABEL:" + f, "NAMED:" + p, "PLUS:" + f, "STORE:" + p,
                                             "TRIO:" + p, "TWICE:" + p}));

  struct Case {
    const char* routine;
    std::vector<std::string> columns;  // name:type of column
  };
  // Directions are compared as the decimal text of the ODBC constants, built here so that the
  // expectations hold no bare numbers.
  const std::string in = std::to_string(SQL_PARAM_INPUT), out = std::to_string(SQL_PARAM_OUTPUT),
                    inOut = std::to_string(SQL_PARAM_INPUT_OUTPUT), ret = std::to_string(SQL_RETURN_VALUE);
  for (const Case& c : {Case{"TWICE", {"A:" + in, "B:" + out}}, Case{"BUMP", {"A:" + inOut, "S:" + inOut}},
                        Case{"PLUS", {"RETURN_VALUE:" + ret, "A:" + in, "B:" + in}}}) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)c.routine, SQL_NTS,
                                                  (SQLCHAR*)"%", SQL_NTS)))
        << c.routine << ": " << diag();
    std::vector<std::string> columns;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 4, SQL_C_CHAR, name, sizeof name, &nl))) << diag();
      ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 5, SQL_C_SSHORT, &type, 0, &tl))) << diag();
      columns.push_back(std::string(name) + ":" + std::to_string(type));
    }
    SQLCloseCursor(s);
    // Not sorted, unlike the routines: the order of arguments is part of the answer, with
    // RETURN_VALUE ahead of A and B for PLUS.
    EXPECT_EQ(columns, c.columns) << c.routine;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CallOutParamTest, ::testing::ValuesIn(kModes));

}  // namespace
