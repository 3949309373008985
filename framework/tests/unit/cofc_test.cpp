// Positioned UPDATE and DELETE over a cursor of the same connection: the
// condition that stands in for WHERE CURRENT OF, the keys read from the
// cursor's row and bound behind the statement's own markers, IS NULL for
// NULL keys, LIKE keys that match only their own value, and the checks and
// warnings of an execution.
#include <string>
#include <vector>

#include "basesql.h"
#include "stmtfixture.h"

namespace {

// Runs UPDATE and DELETE with WHERE CURRENT OF against a scripted driver and compares the SQL it
// compiled and the values it was bound with the expected ones. A test sets the identifier rules,
// adds key columns, opens a cursor, then prepares and executes a positioned statement on the same
// connection. The cursor is scripted through testDriverControl, the positioned statement through
// keysScript, which keeps the compile and bind counts of the two apart. Rules must be set before
// the connection exists, and columns before the cursor executes. Five parameter tables and two
// single tests use this path.
const uint32_t kMaskStaticEmulated = 1u << 23;

// Gives parameterized tests readable names. The call operator is a template, so it serves any case
// struct with a name field; GoogleTest needs those names to be unique within a suite and free of
// spaces and punctuation.
struct ByName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& i) const {
    return i.param.name;
  }
};

// One result column of the cursor.
struct Key {
  const char* name;
  // When not empty, this name goes into the condition in place of name: a column A with base name
  // KA is compared as "KA".
  const char* baseName;
  int16_t type;
  // A long column is left out of the condition: the cases with a VARCHAR of 5000 expect no
  // comparison for it, while those of 10 are used.
  int64_t length;
  // Decides the comparison in the cases below: SQL_PRED_BASIC gives "=", SQL_PRED_CHAR gives LIKE.
  int16_t searchable;
  // Passed on as the column's driverFlag; the cases expect a column with 0 here to be left out of
  // the condition.
  uint8_t flag;
};

class CofCTest : public StmtTest {
 protected:
  // Starts from no rows and no info answers, because identifierRules appends at infoCount. A
  // positioned statement reports one changed row unless a test sets another count, which is the
  // outcome without a row count warning.
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    testDriverControl.rows = TestDriverRows{};
    testDriverControl.connect.infoCount = 0;
    keysScript = TestDriverStatement{};
    keysScript.rowCount = 1;
  }
  // The statements are reset and deleted before the base fixture is torn down and before the
  // scripts are cleared. keysScript is a member, so it still exists while statements that point to
  // it go away.
  void TearDown() override {
    for (BaseStatement* s : made_) {
      s->resetToAllocated(1, 0);
      delete s;
    }
    made_.clear();
    StmtTest::TearDown();
    testDriverControl.rows = TestDriverRows{};
    testDriverControl.connect = TestDriverConnect{};
  }
  // SQL_IDENTIFIER_QUOTE_CHAR and SQL_SEARCH_PATTERN_ESCAPE as the driver
  // answers them; set before the connection is made.
  static void identifierRules(const char* quote, const char* escape) {
    // Appends two entries without looking for earlier ones, so it is meant to be called once per
    // test, on the list that SetUp emptied.
    TestDriverConnect& s = testDriverControl.connect;
    TestDriverInfo q{SQL_IDENTIFIER_QUOTE_CHAR, BASE_INFO_TEXT, 0, ""};
    snprintf(q.text, sizeof q.text, "%s", quote);
    TestDriverInfo e{SQL_SEARCH_PATTERN_ESCAPE, BASE_INFO_TEXT, 0, ""};
    snprintf(e.text, sizeof e.text, "%s", escape);
    s.info[s.infoCount++] = q;
    s.info[s.infoCount++] = e;
  }
  // Created on first use and then shared by the cursor and the positioned statement, which have to
  // be on one connection for the cursor name to be found. openCursor reaches this through
  // scripted, so identifierRules has to come earlier.
  TestConnection* connection() {
    if (!conn) {
      conn = newConnection(BASE_THREADSAFE);
      if (conn) conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    }
    return conn;
  }
  // The fixture owns the statement through made_, and tests must not delete it. A failed
  // allocation is recorded as a failure and returned as null, which is why callers check the
  // pointer.
  TestStatement* scripted() {
    BaseStatement* st = nullptr;
    EXPECT_EQ(testDriverAllocScripted(connection(), &st), SQL_SUCCESS);
    if (st) made_.push_back(st);
    return static_cast<TestStatement*>(st);
  }
  // A result column of the cursor and its values (text values numbered by
  // the row, integers the row number).
  TestDriverRowColumn& column(const Key& k) {
    // Each call adds the next column, the first one being column 1. The description and the row
    // values are written at the same index, and the count goes up just once, at the second use.
    TestDriverResult& r = testDriverControl.statement.result;
    r.describe = 1;
    TestDriverColumn& c = r.columns[r.count];
    c = TestDriverColumn{};
    snprintf(c.name, sizeof c.name, "%s", k.name);
    snprintf(c.baseName, sizeof c.baseName, "%s", k.baseName);
    c.type = k.type;
    c.length = k.length;
    // The precision field has 16 bits, so a longer length is capped: 5000 stays 5000, 40000 would
    // become 32767.
    c.precision = static_cast<int16_t>(k.length > 32767 ? 32767 : k.length);
    c.nullable = SQL_NULLABLE;
    c.searchable = k.searchable;
    c.driverFlag = k.flag;
    TestDriverRowColumn& v = testDriverControl.rows.columns[r.count++];
    v = TestDriverRowColumn{};
    v.kind = k.type == SQL_INTEGER ? TD_VALUE_INTEGER : TD_VALUE_TEXT;
    snprintf(v.text, sizeof v.text, "v");
    // Text gets the row number behind it, so row 2 holds "v2" and a bind shows which row it was
    // read from. The returned reference lets the caller change this, for example to set nullRow.
    v.numbered = 1;
    return v;
  }
  // Cursor C1 over rows scripted rows, executed with select.
  TestStatement* openCursor(const char* select = "SELECT A, B FROM T FOR UPDATE", uint32_t rows = 3,
                            const char* name = "C1") {
    // The columns must be in place by now, since their count is copied into the execution's script
    // below. The cursor is left before its first row; the caller fetches.
    TestStatement* s = scripted();
    if (!s) return nullptr;
    // A named string keeps the UTF-16 buffer alive for the whole call, as the statement text
    // further down does.
    std::u16string n = u16(name);
    EXPECT_EQ(s->SQLSetCursorNameW(reinterpret_cast<const SQLWCHAR*>(n.c_str()), SQL_NTS), SQL_SUCCESS);
    testDriverControl.rows.enabled = 1;
    testDriverControl.rows.rowCount = rows;
    testDriverControl.statement.executeColumns = testDriverControl.statement.result.count;
    testDriverControl.statement.rowCount = rows;
    std::u16string t = u16(select);
    EXPECT_EQ(s->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS), SQL_SUCCESS)
        << recordStates(s->errorList);
    return s;
  }
  // Key k holding value on every row, and cursor C1 on the first row.
  TestStatement* cursorOn(const Key& k, const char* value, int32_t codePage = 0) {
    TestDriverRowColumn& v = column(k);
    snprintf(v.text, sizeof v.text, "%s", value);
    // Switches off the row number, so the key is exactly value and the bound bytes can be compared
    // literally.
    v.numbered = 0;
    v.codePage = codePage;
    TestStatement* cursor = openCursor();
    if (cursor) {
      EXPECT_EQ(cursor->SQLFetch(), SQL_SUCCESS) << recordStates(cursor->errorList);
    }
    return cursor;
  }
  // DELETE FROM T WHERE CURRENT OF C1, prepared and executed.
  void deleteCurrentRow() {
    // Needs an open cursor C1 standing on a row. A failed ASSERT leaves just this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    TestStatement* s = positioned();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(prepare(s, "DELETE FROM T WHERE CURRENT OF C1"), SQL_SUCCESS) << recordStates(s->errorList);
    ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  }
  // A statement whose compiles and binds go to keysScript.
  TestStatement* positioned() {
    TestStatement* s = scripted();
    // Redirected before the first prepare, so that nothing of this statement is counted in the
    // cursor's script.
    if (s) s->script = &keysScript;
    return s;
  }
  static SQLRETURN prepare(BaseStatement* s, const char* text) {
    std::u16string t = u16(text);
    return s->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  // Parameter 1 of s: a VARCHAR value.
  void bindOwn(BaseStatement* s) {
    // ODBC reads a bound value and its length at execution, not at the bind, so both are members
    // of the fixture and not locals that would be gone by then.
    ASSERT_EQ(testDriverBindParameter(s, 1, SQL_C_CHAR, SQL_VARCHAR, ownValue, sizeof ownValue, nullptr, &ownLength,
                                      SQL_PARAM_INPUT),
              0);
  }
  std::string lastCompiled() const {
    const int32_t n = keysScript.compileCount;
    return n > 0 && n <= 8 ? keysScript.compiled[n - 1] : "<none>";
  }
  // The binds of the last execution: "param:bytes" (integers as numbers).
  std::string binds(int32_t from) const {
    // Starting at from lets a test that executes several times look at one execution: it saves
    // bindCount before and passes it here.
    std::string out;
    for (int32_t i = from; i < keysScript.bindCount && i < 24; i++) {
      const TestDriverStatement::Bind& b = keysScript.binds[i];
      out += (out.empty() ? "" : " ") + std::to_string(b.param) + ":";
      // Tells an integer key from text by its bytes: four bytes, the upper three zero and the
      // first below 32, lowest byte first. Row number 2 bound to parameter 2 prints as "2:#2",
      // while a text of four letters fails the test and prints as text.
      if (b.length == 4 && b.bytes[1] == 0 && b.bytes[2] == 0 && b.bytes[3] == 0 && b.bytes[0] < 32)
        out += "#" + std::to_string(b.bytes[0]);
      else
        out += std::string(reinterpret_cast<const char*>(b.bytes), static_cast<size_t>(b.length < 8 ? b.length : 8));
    }
    return out;
  }
  // Every marker offset of the saved text stands on a "?", and each "?"
  // of the text has one.
  static void expectMarkersOnQuestionMarks(const BaseStatement* s) {
    ASSERT_NE(s->sqlText, nullptr);
    const BaseSqlStringW* t = s->sqlText;
    size_t marks = 0;
    // Counts the question marks by adding the comparison's 0 or 1, so the expected number comes
    // from the text itself.
    for (ZUSIZE_T i = 0; i < t->length; i++) marks += t->data[i] == '?';
    ASSERT_EQ(t->markerOffsets.getCount(), marks);
    for (ZUSIZE_T i = 0; i < t->markerOffsets.getCount(); i++) {
      ASSERT_LT(t->markerOffsets.valueAt(i), t->length);
      EXPECT_EQ(t->data[t->markerOffsets.valueAt(i)], '?') << i;
      // Strictly rising offsets cannot repeat. With equal counts and each offset on a "?", that
      // pairs markers and question marks one to one.
      if (i) {
        EXPECT_GT(t->markerOffsets.valueAt(i), t->markerOffsets.valueAt(i - 1));
      }
    }
  }

  // Both the input and the record of the positioned statements: the tests set row count and
  // failures here and read compiles, binds and executions back.
  TestDriverStatement keysScript{};
  TestConnection* conn = nullptr;
  char ownValue[8] = "new";
  // The length of "new" without its terminator; the buffer itself is larger.
  SQLLEN ownLength = 3;

 private:
  std::vector<BaseStatement*> made_;
};

// The usual keys: an integer compared with "=", and below it a text column compared with LIKE.
const Key kA{"A", "", SQL_INTEGER, 10, SQL_PRED_BASIC, 1};
const Key kB{"B", "", SQL_VARCHAR, 10, SQL_PRED_CHAR, 1};

// ---- the text that stands in for the clause ----

enum CursorKind { CursorForUpdate, CursorPlain, CursorStaticEmulated };

struct TextCase {
  const char* name;
  std::vector<Key> keys;
  // A blank means that identifiers are not quoted, so names stand bare in the condition.
  const char* quote;
  const char* escape;
  // Added to the connection's capabilities after the cursor is open and before the positioned
  // statement is prepared; 0 leaves the rewriting to the framework.
  uint64_t caps;
  CursorKind cursor;
  const char* cursorName;
  const char* statement;
  const char* compiled;  // what the driver compiles; "" when prepare fails
  const char* errors;    // takeDiagCodes of a failed prepare
};

class CofCTextTest : public CofCTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CofCTextTest, ClauseBecomesTheCursorsNameOrItsKeys) {
  const TextCase& c = GetParam();
  identifierRules(c.quote, c.escape);
  for (const Key& k : c.keys) column(k);
  // CursorPlain drops FOR UPDATE from the select, which makes the later prepare fail with 6037.
  TestStatement* cursor =
      openCursor(c.cursor == CursorPlain ? "SELECT A, B FROM T" : "SELECT A, B FROM T FOR UPDATE", 3, c.cursorName);
  ASSERT_NE(cursor, nullptr);
  connection()->capabilities |= c.caps;
  ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS) << recordStates(cursor->errorList);
  // The prepare sees a static cursor the framework emulates; the row is
  // read from the driver's cursor as before.
  const uint32_t staticMask = connection()->cursorCapabilities[BASE_CURSOR_STATIC];
  if (c.cursor == CursorStaticEmulated) {
    cursor->options.cursorType = SQL_CURSOR_STATIC;
    // Needed together with the cursor type above: the case expects the key condition even though
    // capNativePosUpdate is set.
    connection()->cursorCapabilities[BASE_CURSOR_STATIC] |= kMaskStaticEmulated;
  }
  TestStatement* s = positioned();
  ASSERT_NE(s, nullptr);
  // An empty expected text marks a case whose prepare must fail; nothing is executed and the
  // diagnostics alone are compared.
  if (!*c.compiled) {
    EXPECT_EQ(prepare(s, c.statement), SQL_ERROR);
    EXPECT_EQ(takeDiagCodes(s->errorList), c.errors);
    return;
  }
  ASSERT_EQ(prepare(s, c.statement), SQL_SUCCESS) << recordStates(s->errorList);
  // Undone between prepare and execute, so the static setting affects the choice of text and not
  // the reading of the key.
  cursor->options.cursorType = SQL_CURSOR_FORWARD_ONLY;
  connection()->cursorCapabilities[BASE_CURSOR_STATIC] = staticMask;
  // The UPDATE cases carry a marker of their own, which needs a value before execution; the DELETE
  // cases have none, and parameter 1 is then the first key.
  const bool own = std::string(c.statement).find('?') != std::string::npos;
  if (own) bindOwn(s);
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(lastCompiled(), c.compiled);
  // A native statement keeps the clause with the driver's cursor name and is not rewritten, so the
  // marker check applies just to statements with the flag.
  if (s->stmtFlags & BaseStatement::PositionedRewritten) expectMarkersOnQuestionMarks(s);
  // Every marker the driver sees gets a value.
  size_t marks = 0;
  // For BlankQuote this gives 3: the application's value, A and B. For NativeDelete it gives 0, so
  // no key may be bound.
  for (const char* p = c.compiled; *p; p++) marks += *p == '?';
  EXPECT_EQ(static_cast<size_t>(keysScript.bindCount), marks);
}

// Names are quoted with the driver's character and a quote inside is doubled: B"X becomes "B""X".
// The gaps before the markers are part of the expected text: " =     ?" and " LIKE  ?" both take
// eight characters, as " IS NULL" does.
INSTANTIATE_TEST_SUITE_P(
    Texts, CofCTextTest,
    ::testing::Values(
        TextCase{"BlankQuote",
                 {kA, kB},
                 " ",
                 "",
                 0,
                 CursorForUpdate,
                 "C1",
                 "UPDATE T SET C = ? WHERE CURRENT OF C1",
                 "UPDATE T SET C = ? WHERE (A =     ?) AND (B LIKE  ?)",
                 ""},
        TextCase{"QuotedBaseNamesFirst",
                 {{"A", "KA", SQL_INTEGER, 10, SQL_PRED_BASIC, 1}, {"B\"X", "", SQL_INTEGER, 10, SQL_PRED_BASIC, 1}},
                 "\"",
                 "",
                 0,
                 CursorForUpdate,
                 "C1",
                 "DELETE FROM T WHERE CURRENT OF C1",
                 "DELETE FROM T WHERE (\"KA\" =     ?) AND (\"B\"\"X\" =     ?)",
                 ""},
        TextCase{"LikeGetsTheEscapeClause",
                 {kA, kB},
                 " ",
                 "\\",
                 0,
                 CursorForUpdate,
                 "C1",
                 "UPDATE T SET C = ? WHERE CURRENT OF C1",
                 "UPDATE T SET C = ? WHERE (A =     ?) AND (B LIKE  ? ESCAPE '\\')",
                 ""},
        TextCase{"WideAndUnflaggedColumnsLeftOut",
                 {{"W", "", SQL_VARCHAR, 5000, SQL_PRED_BASIC, 1}, {"U", "", SQL_INTEGER, 10, SQL_PRED_BASIC, 0}, kA},
                 " ",
                 "",
                 0,
                 CursorForUpdate,
                 "C1",
                 "DELETE FROM T WHERE CURRENT OF C1",
                 "DELETE FROM T WHERE (A =     ?)",
                 ""},
        TextCase{"NoUsableKey",
                 {{"W", "", SQL_VARCHAR, 5000, SQL_PRED_BASIC, 1}, {"U", "", SQL_INTEGER, 10, 3, 0}},
                 " ",
                 "",
                 0,
                 CursorForUpdate,
                 "C1",
                 "DELETE FROM T WHERE CURRENT OF C1",
                 "",
                 "E47,6039"},
        TextCase{"UnknownCursor",
                 {kA},
                 " ",
                 "",
                 0,
                 CursorForUpdate,
                 "C1",
                 "DELETE FROM T WHERE CURRENT OF C2",
                 "",
                 "E47,6036"},
        TextCase{"CursorNotForUpdate",
                 {kA},
                 " ",
                 "",
                 0,
                 CursorPlain,
                 "C1",
                 "DELETE FROM T WHERE CURRENT OF C1",
                 "",
                 "E47,6037"},
        TextCase{"NativeTakesTheDriversName",
                 {kA},
                 " ",
                 "",
                 capNativePosUpdate,
                 CursorForUpdate,
                 "c1",
                 "UPDATE T SET C = ? WHERE CURRENT OF C1",
                 "UPDATE T SET C = ? WHERE CURRENT OF c1",
                 ""},
        TextCase{"NativeUpdateOnlyForUpdates",
                 {kA},
                 " ",
                 "",
                 capNativePosUpdate,
                 CursorForUpdate,
                 "c1",
                 "DELETE FROM T WHERE CURRENT OF C1",
                 "DELETE FROM T WHERE (A =     ?)",
                 ""},
        TextCase{"NativeDelete",
                 {kA},
                 " ",
                 "",
                 capNativePosDelete,
                 CursorForUpdate,
                 "c1",
                 "DELETE FROM T WHERE CURRENT OF C1",
                 "DELETE FROM T WHERE CURRENT OF c1",
                 ""},
        TextCase{"EmulatedStaticCursorIsNotNative",
                 {kA},
                 " ",
                 "",
                 capNativePosUpdate,
                 CursorStaticEmulated,
                 "C1",
                 "UPDATE T SET C = ? WHERE CURRENT OF C1",
                 "UPDATE T SET C = ? WHERE (A =     ?)",
                 ""}),
    ByName());

// ---- NULL keys ----

struct NullCase {
  const char* name;
  const char* escape;
  const char* compare;  // B's comparison with a value
  // Padded to the width of compare, so that switching between the two leaves the length of the
  // statement unchanged.
  const char* isNull;   // and for NULL
};

class CofCNullTest : public CofCTest, public ::testing::WithParamInterface<NullCase> {};

// Walks one prepared statement over three rows, with B NULL on the first, to see when the text is
// compiled again and when new values suffice.
TEST_P(CofCNullTest, NullKeyIsComparedWithIsNullAndCompiledOnlyWhenThePatternChanges) {
  const NullCase& c = GetParam();
  identifierRules(" ", c.escape);
  column(kA);
  column(kB).nullRow = 1;
  TestStatement* cursor = openCursor();
  ASSERT_NE(cursor, nullptr);
  TestStatement* s = positioned();
  ASSERT_NE(s, nullptr);
  // Prepared while the cursor is still before its first row: prepare needs the cursor and its
  // columns, and the row matters at execution.
  ASSERT_EQ(prepare(s, "UPDATE T SET C = ? WHERE CURRENT OF C1"), SQL_SUCCESS) << recordStates(s->errorList);
  bindOwn(s);
  const std::string head = "UPDATE T SET C = ? WHERE (A =     ?) AND ";
  struct Step {
    const char* text;
    const char* binds;
    int compiles;
  };
  // Row 1 has B NULL, so just the own value and A are bound, and one compile in total shows that
  // prepare had sent nothing yet. Row 2 has "v2": the text changes, a second compile follows and a
  // third value is bound. Row 3 has "v3" under the same text, so the count stays at 2.
  const Step steps[] = {
      {c.isNull, "1:new 2:#1", 1},
      {c.compare, "1:new 2:#2 3:v2", 2},
      {c.compare, "1:new 2:#3 3:v3", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.binds);
    ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS) << recordStates(cursor->errorList);
    // Binds pile up in the script over the three executions; this marks where the current one
    // starts.
    const int32_t before = keysScript.bindCount;
    ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
    EXPECT_EQ(keysScript.compileCount, step.compiles);
    EXPECT_EQ(lastCompiled(), head + step.text);
    EXPECT_EQ(binds(before), step.binds);
    // The parameter count follows the text in use: 2 while B is NULL, 3 once it is compared with a
    // value.
    EXPECT_EQ(s->getActualNumParams(), keysScript.bindCount - before);
    expectMarkersOnQuestionMarks(s);
  }
}

// With an escape clause the comparison is eleven characters longer, from the space before ESCAPE
// to the closing quote, so "(B IS NULL" gets eleven blanks before its parenthesis.
INSTANTIATE_TEST_SUITE_P(Patterns, CofCNullTest,
                         ::testing::Values(NullCase{"Plain", "", "(B LIKE  ?)", "(B IS NULL)"},
                                           NullCase{"WithEscapeClause", "\\", "(B LIKE  ? ESCAPE '\\')",
                                                    "(B IS NULL           )"}),
                         ByName());

// ---- the checks and warnings of an execution ----

enum Setup { SetupFetched, SetupNotFetched, SetupClosed, SetupDeletedRow, SetupFreed };

struct ExecCase {
  const char* name;
  Setup setup;
  bool odbc2;
  int64_t rowCount;
  // 1 makes the execution fail in the driver, after the key has been bound.
  uint32_t failExecutions;
  // The result column whose value cannot be read on row 1; 0 means that the reads succeed.
  uint16_t failColumn;
  SQLRETURN rc;
  const char* codes;
  const char* firstTextEnd;  // the end of the first diagnostic's text ("" any)
  const char* binds;         // "" none
};

class CofCExecuteTest : public CofCTest, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(CofCExecuteTest, CursorRowAndOutcome) {
  const ExecCase& c = GetParam();
  identifierRules(" ", "");
  column(kA);
  TestStatement* cursor = openCursor();
  ASSERT_NE(cursor, nullptr);
  // Changes which diagnostics and return codes are expected for the same row count, as the Odbc2
  // cases show.
  connection()->env->odbc2Behaviour = c.odbc2;
  if (c.setup != SetupNotFetched) {
    ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS) << recordStates(cursor->errorList);
  }
  TestStatement* s = positioned();
  ASSERT_NE(s, nullptr);
  // Succeeds in every case, including a cursor that has not been fetched: position and row state
  // are checked at execution.
  ASSERT_EQ(prepare(s, "DELETE FROM T WHERE CURRENT OF C1"), SQL_SUCCESS) << recordStates(s->errorList);
  // Closed after the prepare, so the statement already knows the cursor and has to notice the
  // change when it executes.
  if (c.setup == SetupClosed) {
    ASSERT_EQ(cursor->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
  // Marks the current row of the rowset as deleted without changing the scripted rows, so the
  // refusal comes from the row status alone.
  if (c.setup == SetupDeletedRow) cursor->setRowStatus(cursor->rowInRowset, 1);
  keysScript.rowCount = c.rowCount;
  keysScript.failExecutions = c.failExecutions;
  testDriverControl.rows.failRow = c.failColumn ? 1 : 0;
  testDriverControl.rows.failColumn = c.failColumn;
  EXPECT_EQ(s->SQLExecute(), c.rc);
  // Each outcome in the table leaves a diagnostic, the successful ones and SQL_NO_DATA too, so
  // reading the first record is valid.
  ASSERT_GT(s->errorList.getCount(), 0u);
  const std::string first = narrow(s->errorList.errorAt(0)->getErrorTextW());
  const std::string end = c.firstTextEnd;
  // Compares the end of the text, since the front may hold other wording. The size test comes
  // first because the subtraction would wrap for a text shorter than end; an empty end matches any
  // text.
  EXPECT_TRUE(first.size() >= end.size() && first.compare(first.size() - end.size(), end.size(), end) == 0) << first;
  EXPECT_EQ(takeDiagCodes(s->errorList), c.codes);
  // Empty binds show that the execution stopped before a key was bound. ExecutionFails expects
  // "1:#1" because there the driver fails after the bind.
  EXPECT_EQ(binds(0), c.binds);
}

// Anything but one changed row is reported, and the ODBC version decides how: two rows give W117
// with 6034, or W11 for an ODBC 2 application. No row gives SQL_NO_DATA, but SQL_SUCCESS_WITH_INFO
// with W10 under ODBC 2.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CofCExecuteTest,
    ::testing::Values(
        ExecCase{"CursorBeforeItsFirstRow", SetupNotFetched, false, 1, 0, 0, SQL_ERROR, "E44,6038", "", ""},
        ExecCase{"CursorClosed", SetupClosed, false, 1, 0, 0, SQL_ERROR, "E44,6038", "", ""},
        ExecCase{"RowDeleted", SetupDeletedRow, false, 1, 0, 0, SQL_ERROR, "E99", "", ""},
        ExecCase{"TwoRowsChanged", SetupFetched, false, 2, 0, 0, SQL_SUCCESS_WITH_INFO, "W117,6034", "", "1:#1"},
        ExecCase{"TwoRowsChangedOdbc2", SetupFetched, true, 2, 0, 0, SQL_SUCCESS_WITH_INFO, "W11", "", "1:#1"},
        ExecCase{"NoRowChanged", SetupFetched, false, 0, 0, 0, SQL_NO_DATA, "W117,6052", "", "1:#1"},
        ExecCase{"NoRowChangedOdbc2", SetupFetched, true, 0, 0, 0, SQL_SUCCESS_WITH_INFO, "W10", "", "1:#1"},
        ExecCase{"ExecutionFails", SetupFetched, false, 1, 1, 0, SQL_ERROR, "E60", " (positioned statement)", "1:#1"},
        ExecCase{"KeyUnreadable", SetupFetched, false, 1, 0, 1, SQL_ERROR, "E60",
                 " The cursor's key column 1 could not be read. (positioned statement)", ""}),
    ByName());

// ---- key values ----

struct ValueCase {
  const char* name;
  const char* escape;
  const char* value;
  // A std::string and not a pointer, because the wide key contains zero bytes that would end a C
  // string.
  std::string bound;
  const char* compiled;
  int16_t type;
};

class CofCLikeValueTest : public CofCTest, public ::testing::WithParamInterface<ValueCase> {};

// A LIKE key matches its own value only: its wildcards would reach other rows.
TEST_P(CofCLikeValueTest, WildcardsOfALikeKeyAreEscaped) {
  const ValueCase& c = GetParam();
  identifierRules(" ", c.escape);
  ASSERT_NE(cursorOn({"B", "", c.type, 10, SQL_PRED_CHAR, 1}, c.value), nullptr);
  ASSERT_NO_FATAL_FAILURE(deleteCurrentRow());
  EXPECT_EQ(lastCompiled(), c.compiled);
  // The DELETE has no marker of its own, so the key is parameter 1.
  EXPECT_EQ(binds(0), std::string("1:") + c.bound);
}

// The escape character is put before each wildcard and before itself: with "!" the key a%! is
// bound as a!%!!. The wide key does the same in 16-bit units, four of them and so eight bytes. The
// ESCAPE clause depends on the driver having an escape character, not on the value, so "ab" gets
// it too.
INSTANTIATE_TEST_SUITE_P(Values, CofCLikeValueTest,
                         ::testing::Values(ValueCase{"WildcardsAndEscape", "\\", "%_\\", "\\%\\_\\\\",
                                                     "DELETE FROM T WHERE (B LIKE  ? ESCAPE '\\')", SQL_VARCHAR},
                                           ValueCase{"OtherEscapeCharacter", "!", "a%!", "a!%!!",
                                                     "DELETE FROM T WHERE (B LIKE  ? ESCAPE '!')", SQL_VARCHAR},
                                           ValueCase{"WideKey", "\\", "%_", std::string("\\\0%\0\\\0_\0", 8),
                                                     "DELETE FROM T WHERE (B LIKE  ? ESCAPE '\\')", SQL_WVARCHAR},
                                           ValueCase{"NothingToEscape", "\\", "ab", "ab",
                                                     "DELETE FROM T WHERE (B LIKE  ? ESCAPE '\\')", SQL_VARCHAR},
                                           ValueCase{"DriverHasNoEscape", "", "ab", "ab",
                                                     "DELETE FROM T WHERE (B LIKE  ?)", SQL_VARCHAR}),
                         ByName());

// Without an escape character a wildcard in a LIKE key cannot be compared
// exactly: the execution is refused before the driver sees it.
class CofCWildcardTest : public CofCTest, public ::testing::WithParamInterface<const char*> {};

// Prepare still succeeds, because the key's value is not known until the cursor's row is read at
// execution.
TEST_P(CofCWildcardTest, UnescapableWildcardKeyIsRefused) {
  identifierRules(" ", "");
  ASSERT_NE(cursorOn({"B", "", SQL_VARCHAR, 10, SQL_PRED_CHAR, 1}, GetParam()), nullptr);
  TestStatement* s = positioned();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "DELETE FROM T WHERE CURRENT OF C1"), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  ASSERT_GT(s->errorList.getCount(), 0u);
  const std::string first = narrow(s->errorList.errorAt(0)->getErrorTextW());
  EXPECT_NE(first.find("key column 1 holds a wildcard"), std::string::npos) << first;
  // An error code alone could also come from the driver; zero executions show that the statement
  // never got there.
  EXPECT_EQ(keysScript.executeCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, CofCWildcardTest, ::testing::Values("a%", "a_b"));

// A key of two characters in UTF-8 takes five bytes: all of them are bound.
TEST_F(CofCTest, MultiByteKeyIsBoundWhole) {
  identifierRules(" ", "");
  TestConnection* c = connection();
  ASSERT_NE(c, nullptr);
  // Set before the cursor is opened, and the key is given with the same code page, so its bytes
  // should reach the bind unchanged.
  c->appCodePage = 106;
  c->appCodePageMaxBytes = 4;
  ASSERT_NE(cursorOn({"B", "", SQL_VARCHAR, 2, SQL_PRED_BASIC, 1}, "\xC3\xA9\xE2\x82\xAC", 106), nullptr);
  ASSERT_NO_FATAL_FAILURE(deleteCurrentRow());
  ASSERT_EQ(keysScript.bindCount, 1);
  // The column is described with length 2, but the first character takes two bytes and the second
  // three. A bind sized by the described length would cut the value.
  EXPECT_EQ(keysScript.binds[0].length, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(keysScript.binds[0].bytes), 5), "\xC3\xA9\xE2\x82\xAC");
}

// A key read while the application reads the cursor's column in pieces
// leaves that read where it was.
TEST_F(CofCTest, KeyReadKeepsTheCursorsGetDataPosition) {
  identifierRules(" ", "");
  TestStatement* cursor = cursorOn({"B", "", SQL_VARCHAR, 10, SQL_PRED_BASIC, 1}, "abcdef");
  ASSERT_NE(cursor, nullptr);
  // Room for three characters and the terminator, so "abcdef" is returned in two pieces, the first
  // one with the truncation warning.
  char piece[4] = {};
  SQLLEN length = 0;
  ASSERT_EQ(cursor->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "abc");
  // Reads the same column of the same row as the key, whole and from its start, between the
  // application's two reads.
  ASSERT_NO_FATAL_FAILURE(deleteCurrentRow());
  EXPECT_EQ(binds(0), "1:abcdef");
  // The rest fits together with its terminator, hence plain success. Had the key read moved the
  // position, this call would not continue at "def".
  ASSERT_EQ(cursor->SQLGetData(1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS);
  EXPECT_STREQ(piece, "def");
}

}  // namespace
