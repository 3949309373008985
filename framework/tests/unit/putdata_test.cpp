// Values given at execution: the SQLParamData/SQLPutData state machine,
// the collected value and what the driver is handed, the limits by SQL
// type in ODBC 2 and ODBC 3 behaviour, NULL pieces, fixed-size values and
// long values passed in pieces.
#include <cstring>
#include <string>
#include <vector>

#include "paramfixture.h"

namespace {

// The base of all tests here: atExecution prepares and binds, start runs up to the first value
// wanted, put hands over a piece, and script() shows what reached the test driver.
class PutDataTest : public ScriptedStmtTest {
 protected:
  // A statement prepared over text, parameter 1 given at execution as
  // cType/sqlType of size.
  TestStatement* atExecution(int16_t cType, int16_t sqlType, SQLULEN size,
                             const char* text = "INSERT INTO t VALUES (?)") {
    // Returns null if no statement could be made, so callers check the result before using it.
    TestStatement* st = scripted();
    if (!st) return nullptr;
    EXPECT_EQ(prepare(st, text), SQL_SUCCESS);
    // The data pointer is only a token that SQLParamData hands back; no value is read through it.
    // ODBC reads the length indicator by its address at execution, so dae_ is a member and
    // outlives this function.
    EXPECT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, cType, sqlType, size, 0, token1_, 0, &dae_), SQL_SUCCESS)
        << recordStates(st->errorList);
    return st;
  }
  // SQLExecute, then SQLParamData up to the first value wanted.
  static void start(BaseStatement* s, void* expected) {
    // A failed ASSERT leaves only this function, and the calling test runs on. SQLExecute merely
    // reports that data is needed; it is SQLParamData that names the parameter.
    ASSERT_EQ(s->SQLExecute(), SQL_NEED_DATA) << recordStates(s->errorList);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(s->SQLParamData(&token), SQL_NEED_DATA) << recordStates(s->errorList);
    EXPECT_EQ(token, expected);
    EXPECT_EQ(s->state, STMT_NEED_PARAM_DATA);
  }
  // With the default SQL_NTS the length is that of the text up to its terminator. The cast is
  // needed because SQLPutData takes a pointer to non-const data.
  static SQLRETURN put(BaseStatement* s, const char* bytes, SQLLEN n = SQL_NTS) {
    return s->SQLPutData(const_cast<char*>(bytes), n);
  }
  static TestDriverStatement& script() { return testDriverControl.statement; }
  // Compares at most the first 8 bytes. A length of 5 gives 5 bytes; a length of 20, zero or a
  // negative one such as SQL_NULL_DATA gives 8, so the length itself needs its own check.
  static std::string bytes(const TestDriverStatement::Bind& b) {
    return std::string(reinterpret_cast<const char*>(b.bytes), b.length > 0 && b.length < 8 ? b.length : 8);
  }

  // Only the addresses of the tokens matter; they tell the two parameters apart.
  char token1_[4] = {};
  char token2_[4] = {};
  SQLLEN dae_ = SQL_DATA_AT_EXEC;
};

TEST_F(PutDataTest, TwoValuesInTurnThenTheExecution) {
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10, "INSERT INTO t VALUES (?, ?)");
  ASSERT_NE(s, nullptr);
  // The macro gives -103, that is -3 - 100, the other way to mark a value as given at execution.
  // The variable must live until the execution has ended.
  SQLLEN dae2 = SQL_LEN_DATA_AT_EXEC(3);
  ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token2_, 0, &dae2), SQL_SUCCESS);
  start(s, token1_);
  EXPECT_EQ(put(s, "abc"), SQL_SUCCESS);
  EXPECT_EQ(put(s, "de", 2), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_PUT_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(s->SQLParamData(&token), SQL_NEED_DATA) << recordStates(s->errorList);
  EXPECT_EQ(token, token2_);
  // Moving on to the second parameter is what binds the first. Its pieces abc and de arrive as one
  // value of 5 bytes, with chunk 0, and nothing has been executed yet.
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(script().binds[0].param, 1);
  EXPECT_EQ(script().binds[0].chunk, 0);
  EXPECT_EQ(script().binds[0].length, 5);
  EXPECT_EQ(bytes(script().binds[0]), "abcde");
  EXPECT_EQ(script().executeCount, 0);
  EXPECT_EQ(put(s, "xyz", 3), SQL_SUCCESS);
  // With no parameter left, this call binds the last value and then executes.
  EXPECT_EQ(s->SQLParamData(&token), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(s->state, STMT_EXECUTED);
  EXPECT_EQ(script().executeCount, 1);
  ASSERT_EQ(script().bindCount, 2);
  EXPECT_EQ(bytes(script().binds[1]), "xyz");
  // The collected values are gone with the execution.
  EXPECT_EQ(s->ipd->ipdRecord(1)->dataPtr, nullptr);
  EXPECT_EQ(s->ipd->ipdRecord(2)->dataPtr, nullptr);
  // The buffers belong to the descriptor records, so a second execution must not find values from
  // this one.
  EXPECT_EQ(s->ipd->ipdRecord(1)->ownedBuffer, nullptr);
  EXPECT_EQ(s->ipd->ipdRecord(2)->ownedBuffer, nullptr);
}

TEST_F(PutDataTest, AResultSetOpensTheCursor) {
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10, "SELECT a FROM t WHERE b = ?");
  ASSERT_NE(s, nullptr);
  // Makes the scripted execution give one result column, so the statement ends with an open cursor
  // and not in STMT_EXECUTED.
  script().executeColumns = 1;
  start(s, token1_);
  EXPECT_EQ(put(s, "k"), SQL_SUCCESS);
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

TEST_F(PutDataTest, WrongStatesAreSequenceErrors) {
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10);
  ASSERT_NE(s, nullptr);
  // The statement is prepared but not executed, so no value is owed yet. The same number is
  // expected alone after the next call too, so errors must not pile up from call to call.
  EXPECT_EQ(put(s, "a"), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "67");
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "67");
  start(s, token1_);
  // Waiting for the value: SQLParamData before any SQLPutData.
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_ERROR);
  // The refused call must leave the state as it was, or the piece that follows would be refused as
  // well.
  EXPECT_EQ(s->state, STMT_NEED_PARAM_DATA);
  EXPECT_EQ(put(s, "a"), SQL_SUCCESS);
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_EXECUTED);
  EXPECT_EQ(put(s, "a"), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "67");
}

// While values are owed, the calls that would start the statement over are
// sequence errors; the sequence then goes on as if they had not come.
enum Stage { AfterExecute, AfterParamData, AfterPiece };
// Each value selects one branch of the switch in the test.
enum Intruder { Execute, ExecDirect, Prepare, Tables };

struct IntruderCase {
  const char* name;
  Stage stage;
  Intruder call;
  // The state expected both before the intruding call and after it.
  StatementState state;
};

// Googletest finds this overload through the type's namespace and prints the case's name instead
// of its raw bytes.
void PrintTo(const IntruderCase& c, std::ostream* os) { *os << c.name; }

class IntruderTable : public PutDataTest, public ::testing::WithParamInterface<IntruderCase> {};

TEST_P(IntruderTable, SequenceErrorKeepsTheSequence) {
  const IntruderCase& k = GetParam();
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->SQLExecute(), SQL_NEED_DATA) << recordStates(s->errorList);
  // The stages build on one another: AfterPiece needs the SQLParamData step as well as its own.
  if (k.stage != AfterExecute) {
    ASSERT_EQ(s->SQLParamData(nullptr), SQL_NEED_DATA);
  }
  if (k.stage == AfterPiece) {
    ASSERT_EQ(put(s, "ab", 2), SQL_SUCCESS);
  }
  ASSERT_EQ(s->state, k.state);
  // The preparation has already compiled once, so the later check is made against this count and
  // not against zero.
  const int compiled = script().compileCount;
  const std::u16string text = u16("SELECT a FROM t");
  const auto* units = reinterpret_cast<const SQLWCHAR*>(text.c_str());
  SQLRETURN rc = SQL_SUCCESS;
  switch (k.call) {
    case Execute:
      rc = s->SQLExecute();
      break;
    case ExecDirect:
      rc = s->SQLExecDirectW(units, SQL_NTS);
      break;
    case Prepare:
      rc = s->SQLPrepareW(units, SQL_NTS);
      break;
    case Tables:
      rc = s->SQLTablesW(nullptr, 0, nullptr, 0, units, SQL_NTS, nullptr, 0);
      break;
  }
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "67");
  EXPECT_EQ(s->state, k.state);
  EXPECT_EQ(script().compileCount, compiled);
  EXPECT_EQ(script().executeCount, 0);
  // The same execution goes on to its end.
  if (k.stage == AfterExecute) {
    ASSERT_EQ(s->SQLParamData(nullptr), SQL_NEED_DATA) << recordStates(s->errorList);
  }
  // Supplies the steps the stage had not reached yet, so each case ends with the pieces ab and c,
  // whatever the point of the interruption.
  if (k.stage != AfterPiece) {
    ASSERT_EQ(put(s, "ab", 2), SQL_SUCCESS) << recordStates(s->errorList);
  }
  EXPECT_EQ(put(s, "c", 1), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(script().executeCount, 1);
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(bytes(script().binds[0]), "abc");
}

// The state follows from the stage: STMT_NEED_DATA after SQLExecute, STMT_NEED_PARAM_DATA after
// SQLParamData and STMT_PUT_DATA after a piece.
const IntruderCase kIntruderCases[] = {
    {"ExecuteBeforeParamData", AfterExecute, Execute, STMT_NEED_DATA},
    {"ExecuteAwaitingTheValue", AfterParamData, Execute, STMT_NEED_PARAM_DATA},
    {"ExecuteBetweenPieces", AfterPiece, Execute, STMT_PUT_DATA},
    {"ExecDirectAwaitingTheValue", AfterParamData, ExecDirect, STMT_NEED_PARAM_DATA},
    {"ExecDirectBetweenPieces", AfterPiece, ExecDirect, STMT_PUT_DATA},
    {"PrepareBeforeParamData", AfterExecute, Prepare, STMT_NEED_DATA},
    {"PrepareBetweenPieces", AfterPiece, Prepare, STMT_PUT_DATA},
    {"CatalogBetweenPieces", AfterPiece, Tables, STMT_PUT_DATA},
};
INSTANTIATE_TEST_SUITE_P(Cases, IntruderTable, ::testing::ValuesIn(kIntruderCases),
                         [](const ::testing::TestParamInfo<IntruderCase>& i) { return std::string(i.param.name); });

struct LimitCase {
  const char* name;
  bool odbc2;
  int16_t cType;
  int16_t sqlType;
  SQLULEN size;
  // The lengths of both pieces are in bytes, also for wide text, while size is the column size
  // given to SQLBindParameter.
  SQLLEN first;
  SQLLEN second;
  SQLRETURN secondRc;
  const char* errors;
  int64_t bound;  // length handed to the driver
};

class LimitTable : public PutDataTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTable, SecondPiece) {
  const LimitCase& k = GetParam();
  TestStatement* s = atExecution(k.cType, k.sqlType, k.size);
  ASSERT_NE(s, nullptr);
  s->connection->env->odbc2Behaviour = k.odbc2 ? 1 : 0;
  start(s, token1_);
  // 5000 bytes cover the longest case, 4096 + 1. The distinct letters at the start would show a
  // piece stored at the wrong offset.
  std::string data(5000, 'z');
  data.replace(0, 26, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(s->SQLPutData(&data[0], k.first), SQL_SUCCESS) << recordStates(s->errorList);
  // The second piece begins where the first ended, so a value joined correctly equals the start of
  // data.
  EXPECT_EQ(s->SQLPutData(&data[static_cast<size_t>(k.first)], k.second), k.secondRc);
  EXPECT_EQ(odbcNumbers(s->errorList), k.errors);
  // A refused piece does not end the sequence: the execution still succeeds with what was
  // collected before it.
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(script().binds[0].length, k.bound);
  EXPECT_EQ(bytes(script().binds[0]), data.substr(0, k.bound < 8 ? k.bound : 8));
}

// In the first two cases 6 + 6 = 12 bytes exceed the 10 allowed. ODBC 3 behaviour refuses the
// whole second piece and keeps 6 bytes; ODBC 2 behaviour takes 4 of its bytes, warns and ends with
// 10. For wide text 12 + 8 just fills the 20 bytes, and 12 + 10 does not fit. The decimal's size
// of 10 is not its limit, as it takes 4096 bytes.
const LimitCase kLimitCases[] = {
    {"VarcharOverflowRefused", false, SQL_C_CHAR, SQL_VARCHAR, 10, 6, 6, SQL_ERROR, "32", 6},
    {"VarcharOverflowCutInOdbc2", true, SQL_C_CHAR, SQL_VARCHAR, 10, 6, 6, SQL_SUCCESS_WITH_INFO, "4", 10},
    {"VarcharExactlyFull", false, SQL_C_CHAR, SQL_VARCHAR, 10, 6, 4, SQL_SUCCESS, "", 10},
    // Ten UTF-16 characters are twenty bytes.
    {"NvarcharTenWideCharacters", false, SQL_C_WCHAR, SQL_WVARCHAR, 10, 12, 8, SQL_SUCCESS, "", 20},
    {"NvarcharElevenWideCharacters", false, SQL_C_WCHAR, SQL_WVARCHAR, 10, 12, 10, SQL_ERROR, "32", 12},
    // Binary given as text: two digits a byte.
    {"BinaryAsHexText", false, SQL_C_CHAR, SQL_VARBINARY, 4, 4, 4, SQL_SUCCESS, "", 8},
    {"OtherTypesStopAt4096", false, SQL_C_CHAR, SQL_DECIMAL, 10, 4096, 1, SQL_ERROR, "32", 4096},
};
INSTANTIATE_TEST_SUITE_P(Cases, LimitTable, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// In 32 bits 4 + 0xFFFFFFFE wraps round to 2, which would seem to fit the limit of 10. The piece
// must be refused before anything is copied, since b holds just 4 bytes.
TEST_F(PutDataTest, HugePieceIsRefusedNotWrapped) {
  TestStatement* s = atExecution(SQL_C_BINARY, SQL_VARBINARY, 10);
  ASSERT_NE(s, nullptr);
  start(s, token1_);
  char b[4] = {1, 2, 3, 4};
  EXPECT_EQ(s->SQLPutData(b, 4), SQL_SUCCESS);
  // A length whose sum with what came before passes 32 bits.
  EXPECT_EQ(s->SQLPutData(b, static_cast<SQLLEN>(0xFFFFFFFEll)), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "32");
  EXPECT_EQ(s->ipd->ipdRecord(1)->ownedLength, 4);
}

TEST_F(PutDataTest, NullThenAPieceFails) {
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10);
  ASSERT_NE(s, nullptr);
  start(s, token1_);
  EXPECT_EQ(s->SQLPutData(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  // NULL is a complete value, so nothing can be added to it. The refused piece does not undo it
  // either, and the driver is still handed SQL_NULL_DATA.
  EXPECT_EQ(put(s, "a"), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "77");
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS);
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(script().binds[0].length, SQL_NULL_DATA);
}

TEST_F(PutDataTest, APieceThenNullFails) {
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10);
  ASSERT_NE(s, nullptr);
  start(s, token1_);
  EXPECT_EQ(put(s, "a"), SQL_SUCCESS);
  EXPECT_EQ(s->SQLPutData(nullptr, SQL_NULL_DATA), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "77");
}

TEST_F(PutDataTest, BadLengthOfText) {
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10);
  ASSERT_NE(s, nullptr);
  start(s, token1_);
  // A negative length is accepted only if it has a meaning, as SQL_NTS and SQL_NULL_DATA do. The
  // state does not move, so the value is still owed.
  EXPECT_EQ(put(s, "a", -7), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "82");
  EXPECT_EQ(s->state, STMT_NEED_PARAM_DATA);
}

TEST_F(PutDataTest, IntegerComesWholeAndAtOnce) {
  TestStatement* s = atExecution(SQL_C_SLONG, SQL_INTEGER, 0);
  ASSERT_NE(s, nullptr);
  start(s, token1_);
  int32_t v = 0x01020304;
  EXPECT_EQ(s->SQLPutData(&v, 4), SQL_SUCCESS);
  // A fixed-size value is bound within SQLPutData itself, whereas collected text waits for the
  // next SQLParamData. That is why a second piece has nothing to join and is refused.
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(script().binds[0].length, 4);
  EXPECT_EQ(memcmp(script().binds[0].bytes, &v, 4), 0);
  EXPECT_EQ(s->SQLPutData(&v, 4), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "76");
  EXPECT_EQ(sqlState(s->errorList.errorAt(0)), "HY019");
  // Nothing more is bound when the execution goes on.
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS);
  EXPECT_EQ(script().bindCount, 1);
}

// Without data only a NULL piece, or an empty piece of text or bytes.
TEST_F(PutDataTest, NullDataPointer) {
  // Length 0 separates the types: an empty piece is a valid text, but an integer cannot be empty.
  struct {
    int16_t cType;
    int16_t sqlType;
    SQLLEN length;
    SQLRETURN rc;
    const char* numbers;
  } rows[] = {{SQL_C_SLONG, SQL_INTEGER, 4, SQL_ERROR, "66"},
              {SQL_C_SLONG, SQL_INTEGER, 0, SQL_ERROR, "66"},
              {SQL_C_CHAR, SQL_VARCHAR, 3, SQL_ERROR, "66"},
              {SQL_C_CHAR, SQL_VARCHAR, SQL_NTS, SQL_ERROR, "66"},
              {SQL_C_CHAR, SQL_VARCHAR, 0, SQL_SUCCESS, ""},
              {SQL_C_SLONG, SQL_INTEGER, SQL_NULL_DATA, SQL_SUCCESS, ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.cType) + " " + std::to_string(r.length));
    TestStatement* s = atExecution(r.cType, r.sqlType, 10);
    ASSERT_NE(s, nullptr);
    start(s, token1_);
    EXPECT_EQ(s->SQLPutData(nullptr, r.length), r.rc);
    EXPECT_EQ(odbcNumbers(s->errorList), r.numbers);
    // Only an accepted piece moves the state on; after a refusal the statement still waits for the
    // value.
    EXPECT_EQ(s->state, r.rc == SQL_SUCCESS ? STMT_PUT_DATA : STMT_NEED_PARAM_DATA);
    // The script is shared by all rows of the table, so its count is reset before the next
    // statement.
    script().bindCount = 0;
  }
}

TEST_F(PutDataTest, RefusedValueNamesItsParameter) {
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_VARCHAR, 10);
  ASSERT_NE(s, nullptr);
  // The scripted refusal appears only at SQLParamData, since the text is not bound before that.
  // The put itself succeeds.
  script().bindFailParam = 1;
  start(s, token1_);
  EXPECT_EQ(put(s, "a"), SQL_SUCCESS);
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_ERROR);
  ASSERT_EQ(s->errorList.getCount(), 1u);
  EXPECT_NE(narrow(s->errorList.errorAt(0)->getErrorTextW()).find("refused the value of parameter 1"),
            std::string::npos)
      << narrow(s->errorList.errorAt(0)->getErrorTextW());
  EXPECT_EQ(s->state, STMT_PUT_DATA);
}

TEST_F(PutDataTest, LongValueInPiecesToTheDriver) {
  // With this capability the pieces go straight to the driver as they come. It is set before
  // atExecution makes the statement.
  testDriverControl.connect.capabilities = capLongDataPieces;
  TestStatement* s = atExecution(SQL_C_CHAR, SQL_LONGVARCHAR, 100000);
  ASSERT_NE(s, nullptr);
  s->connection->defaultLongDataBuffLen = 1024;
  start(s, token1_);
  EXPECT_EQ(put(s, "first"), SQL_SUCCESS);
  EXPECT_EQ(put(s, "second"), SQL_SUCCESS);
  EXPECT_EQ(put(s, "third"), SQL_SUCCESS);
  // Nothing is collected on this path, so the record has neither data nor a buffer even after
  // three pieces.
  EXPECT_EQ(s->ipd->ipdRecord(1)->dataPtr, nullptr);
  EXPECT_EQ(s->ipd->ipdRecord(1)->ownedBuffer, nullptr);
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  // Three pieces make four binds: chunk 1 for the first, 2 for each one after it, and a closing 3
  // without data, sent by SQLParamData.
  ASSERT_EQ(script().bindCount, 4);
  const int32_t chunks[4] = {1, 2, 2, 3};
  for (int i = 0; i < 4; i++) EXPECT_EQ(script().binds[i].chunk, chunks[i]) << i;
  EXPECT_EQ(bytes(script().binds[1]), "second");
  EXPECT_EQ(script().binds[3].hasData, 0);
}

TEST_F(PutDataTest, LongValueCollectedUpToTheLongDataBuffer) {
  TestStatement* s = atExecution(SQL_C_BINARY, SQL_LONGVARBINARY, 100000);
  ASSERT_NE(s, nullptr);
  // This test does not ask for passing on in pieces, so the value is collected. The limit is then
  // this buffer length and not the column size of 100000: three pieces of 1000 fill it exactly,
  // and one more byte is refused.
  s->connection->defaultLongDataBuffLen = 3000;
  start(s, token1_);
  std::vector<char> piece(1000, 'x');
  for (int i = 0; i < 3; i++) EXPECT_EQ(s->SQLPutData(piece.data(), 1000), SQL_SUCCESS) << i;
  EXPECT_EQ(s->SQLPutData(piece.data(), 1), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "32");
  EXPECT_EQ(s->SQLParamData(nullptr), SQL_SUCCESS);
  // The whole value reaches the driver in a single bind, without the refused byte.
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(script().binds[0].length, 3000);
}

}  // namespace
