// Literal texts: the numeric-alias rewriting of long select-list numbers
// (the text the driver compiles, the records it reports from, through
// SQLPrepareW and SQLExecDirectW) and the oversized-literal check of
// INSERT and UPDATE (the probe the driver sees, error 32 before the
// execution, and texts whose slices never become a probe).
#include <string>
#include <vector>

#include "paramfixture.h"

namespace {

// Names each instance after its row. It is a template so that both case structures can share it;
// gtest needs the names unique within a suite and made of letters, digits and underscores.
struct ByName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& i) const {
    return i.param.name;
  }
};

// Runs texts through a scripted statement and reads back what the test driver was given to
// compile, together with the alias records the statement keeps.
class LiteralTest : public ScriptedStmtTest {
 protected:
  void SetUp() override {
    ScriptedStmtTest::SetUp();
    // The cancel record has its own execution counter, which tests compare with absolute numbers,
    // so counts left by an earlier test would spoil them.
    testDriverResetCancel(testDriverControl.cancel);
  }
  // With the given capability bits.
  TestStatement* statement(uint64_t caps) {
    // Can return null, which is why callers assert on the result before they use it.
    TestStatement* st = scripted();
    if (st) st->connection->capabilities = caps;
    return st;
  }
  // The converted text dies when this returns, so a call left pending cannot rely on the caller's
  // buffer when it is resumed.
  static SQLRETURN execDirect(BaseStatement* s, const char* text) {
    std::u16string t = u16(text);
    return s->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  static TestDriverStatement& script() { return testDriverControl.statement; }
  static std::string compiled(int i) { return script().compiled[i]; }
  // The records as "position:literal/precision,scale[=alias]" for the
  // replaced items, space-separated.
  static std::string records(const BaseStatement* s) {
    std::string out;
    for (const BaseNumericAlias* r = s->numericAliases; r; r = r->next) {
      // A record without digits belongs to an item that was not replaced, so it is left out of the
      // string.
      if (!r->digits) continue;
      if (!out.empty()) out += " ";
      out += std::to_string(r->position) + ":" + narrow(r->literal) + "/" + std::to_string(r->precision) + "," +
             std::to_string(r->scale);
      // Only an alias the application wrote is shown; the generated name is visible in the
      // compiled text instead.
      if (r->aliasGiven) out += "=" + narrow(r->alias);
    }
    return out;
  }
};

// ---- numeric aliases ----

struct AliasCase {
  const char* name;
  const char* text;
  uint64_t caps;
  const char* compiled;
  // In the format of records(); empty when the text must reach the driver unchanged.
  const char* records;
};

class NumericAliasTest : public LiteralTest, public ::testing::WithParamInterface<AliasCase> {};

// The first three checks cover the two outputs of the rewriting: exactly one compile, with the
// placeholder text, and the records that hold the original literals.
TEST_P(NumericAliasTest, CompiledTextAndRecords) {
  const AliasCase& c = GetParam();
  TestStatement* s = statement(c.caps);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, c.text), SQL_SUCCESS) << recordStates(s->errorList);
  ASSERT_EQ(script().compileCount, 1);
  EXPECT_EQ(compiled(0), c.compiled);
  EXPECT_EQ(records(s), c.records);
  // What reaches the driver is what a later identical prepare compares.
  EXPECT_EQ(narrow(s->savedText), c.compiled);
}

// The second bit turns the oversized-literal check off, so no probe can add to the compile count.
const uint64_t kAlias = capNumericAlias | capSkipLiteralCheck;

// Twenty digits are replaced, nineteen are kept. Each replaced literal gets the same placeholder,
// and the number in its alias is the item's position from zero, not a running count: a lone
// literal in second place gets ALIAS1. Precision leaves out sign and point, so
// 1234567890.1234567890 is 20,10. An alias after AS moves into the record. A literal followed by a
// bare alias, or inside an expression, a function call or a string, stays as written.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumericAliasTest,
    ::testing::Values(
        AliasCase{"TwentyDigits", "SELECT 12345678901234567890 FROM t", kAlias,
                  "select 101234567890123456. AS VELTR_NUMERIC_ALIAS0 FROM t", "0:12345678901234567890/20,0"},
        AliasCase{"NineteenKept", "SELECT 1234567890123456789 FROM t", kAlias, "SELECT 1234567890123456789 FROM t",
                  ""},
        AliasCase{"BareAliasKept", "SELECT 12345678901234567890123 x FROM t", kAlias,
                  "SELECT 12345678901234567890123 x FROM t", ""},
        AliasCase{"ApplicationAlias", "SELECT 12345678901234567890 AS big FROM t", kAlias,
                  "select 101234567890123456. AS VELTR_NUMERIC_ALIAS0 FROM t", "0:12345678901234567890/20,0=big"},
        AliasCase{"SecondItemDecimal", "SELECT a, 1234567890.1234567890 FROM t", kAlias,
                  "select a, 101234567890123456. AS VELTR_NUMERIC_ALIAS1 FROM t", "1:1234567890.1234567890/20,10"},
        AliasCase{"SignedThenColumn", "SELECT -12345678901234567890, b FROM t WHERE x = 1", kAlias,
                  "select 101234567890123456. AS VELTR_NUMERIC_ALIAS0 , b FROM t WHERE x = 1",
                  "0:-12345678901234567890/20,0"},
        AliasCase{"Parenthesised", "select (123456789012345678901) from t", kAlias,
                  "select (101234567890123456.) AS VELTR_NUMERIC_ALIAS0 from t", "0:123456789012345678901/21,0"},
        AliasCase{"TwoLiterals", "SELECT 12345678901234567890 AS p, 98765432109876543210 FROM t", kAlias,
                  "select 101234567890123456. AS VELTR_NUMERIC_ALIAS0 , 101234567890123456. AS "
                  "VELTR_NUMERIC_ALIAS1 FROM t",
                  "0:12345678901234567890/20,0=p 1:98765432109876543210/20,0"},
        AliasCase{"ExpressionKept", "SELECT 12345678901234567890 + 1 FROM t", kAlias,
                  "SELECT 12345678901234567890 + 1 FROM t", ""},
        AliasCase{"FunctionArgumentKept", "SELECT f(a, 12345678901234567890) FROM t", kAlias,
                  "SELECT f(a, 12345678901234567890) FROM t", ""},
        AliasCase{"InsideStringKept", "SELECT 'a, 12345678901234567890' FROM t", kAlias,
                  "SELECT 'a, 12345678901234567890' FROM t", ""},
        AliasCase{"NotSelect", "INSERT INTO t VALUES (12345678901234567890)", kAlias,
                  "INSERT INTO t VALUES (12345678901234567890)", ""},
        AliasCase{"CapabilityClear", "SELECT 12345678901234567890 FROM t", capSkipLiteralCheck,
                  "SELECT 12345678901234567890 FROM t", ""}),
    ByName());

// The records outlive the reset of a statement prepared before, and the
// next text's rewriting replaces them.
TEST_F(LiteralTest, RecordsSurviveTheEntrysReset) {
  TestStatement* s = statement(kAlias);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "SELECT 11111111111111111111 FROM t"), SQL_SUCCESS);
  // Preparing over a prepared statement resets it on the way in. The records of the new text must
  // still be there afterwards.
  ASSERT_EQ(prepare(s, "SELECT a, 22222222222222222222 FROM t"), SQL_SUCCESS);
  EXPECT_EQ(compiled(1), "select a, 101234567890123456. AS VELTR_NUMERIC_ALIAS1 FROM t");
  // The record at position 0 from the first text is gone; only the new one at position 1 is
  // listed.
  EXPECT_EQ(records(s), "1:22222222222222222222/20,0");
  ASSERT_EQ(execDirect(s, "SELECT 333333333333333333333 AS v FROM t"), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(compiled(2), "select 101234567890123456. AS VELTR_NUMERIC_ALIAS0 FROM t");
  EXPECT_EQ(records(s), "0:333333333333333333333/21,0=v");
  // A text that needs no rewriting leaves no records behind.
  ASSERT_EQ(execDirect(s, "SELECT 1 FROM t"), SQL_SUCCESS);
  // Stale records would tie a later result column to a literal that its text does not contain.
  EXPECT_EQ(s->numericAliases, nullptr);
  ASSERT_EQ(prepare(s, "SELECT 12345678901234567890 FROM t"), SQL_SUCCESS);
  ASSERT_NE(s->numericAliases, nullptr);
  // Called by itself, with no new text to follow, the reset does drop the records.
  ASSERT_EQ(s->resetToAllocated(0, 0), 0);
  EXPECT_EQ(s->numericAliases, nullptr);
}

// A statement prepared again before its execution keeps the records its
// placeholders stand for.
TEST_F(LiteralTest, RePrepareKeepsTheRecords) {
  TestStatement* s = statement(kAlias);
  ASSERT_NE(s, nullptr);
  s->connection->workarounds = 0x1;
  ASSERT_EQ(prepare(s, "SELECT 12345678901234567890 FROM t"), SQL_SUCCESS);
  // Makes SQLExecute compile the statement once more before it runs, hence the two compiles below.
  s->stmtFlags |= BaseStatement::MustPrepareAgain;
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  ASSERT_EQ(script().compileCount, 2);
  EXPECT_EQ(compiled(1), "select 101234567890123456. AS VELTR_NUMERIC_ALIAS0 FROM t");
  // The second compile starts from the rewritten text, whose placeholder has only 18 digits.
  // Rewriting that again would find nothing to replace and leave no records, so the first ones
  // have to be kept.
  EXPECT_EQ(records(s), "0:12345678901234567890/20,0");
}

// A text with a zero unit inside its length is compiled as it is: the
// rewriting would end at the zero and drop what follows.
TEST_F(LiteralTest, TextWithAZeroUnitIsNotRewritten) {
  TestStatement* s = statement(kAlias);
  ASSERT_NE(s, nullptr);
  // The literal has 21 digits and would be replaced in a text without the zero. The length is
  // passed explicitly below, because SQL_NTS would end the text at the zero.
  const std::u16string text = u16("SELECT 123456789012345678901 FROM t") + u'\0' + u16("WHERE a = 1");
  ASSERT_EQ(s->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())),
            SQL_SUCCESS)
      << recordStates(s->errorList);
  EXPECT_EQ(s->numericAliases, nullptr);
  // rfind at position 0 is a starts-with test, so only the part before the zero is compared.
  EXPECT_EQ(compiled(0).rfind("SELECT 123456789012345678901 FROM t", 0), 0u) << compiled(0);
}

// A call left pending resumes with the rewritten text and its records.
TEST_F(LiteralTest, PendingExecDirectKeepsTheRewriting) {
  TestStatement* s = statement(kAlias);
  ASSERT_NE(s, nullptr);
  // The first compile reports that it is still running, so the first call returns before anything
  // is executed.
  script().pendingCompiles = 1;
  ASSERT_EQ(execDirect(s, "SELECT 12345678901234567890 FROM t"), SQL_STILL_EXECUTING);
  // This call only resumes the pending one. Its different text must be ignored, as ODBC prescribes
  // for a repeated asynchronous call.
  ASSERT_EQ(execDirect(s, "SELECT 1 FROM u"), SQL_SUCCESS) << recordStates(s->errorList);
  // The pending attempt counts as a compile too, and both attempts must have seen the same
  // rewritten text.
  ASSERT_EQ(script().compileCount, 2);
  for (int i = 0; i < 2; i++) EXPECT_EQ(compiled(i), "select 101234567890123456. AS VELTR_NUMERIC_ALIAS0 FROM t");
  EXPECT_EQ(records(s), "0:12345678901234567890/20,0");
  EXPECT_EQ(script().executeCount, 1);
}

// The driver finds a result column's record by the name the server
// reports for it.
TEST_F(LiteralTest, RecordOfAGeneratedColumnName) {
  TestStatement* s = statement(kAlias);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "SELECT a, 12345678901234567890 FROM t"), SQL_SUCCESS);
  // The whole name must match, in either case. ALIAS0 finds nothing because the literal stands at
  // position 1, and a missing number or a trailing character is no match either.
  struct {
    const char* name;
    bool found;
  } cases[] = {{"VELTR_NUMERIC_ALIAS1", true},  {"veltr_numeric_alias1", true}, {"VELTR_NUMERIC_ALIAS0", false},
               {"VELTR_NUMERIC_ALIAS", false},  {"VELTR_NUMERIC_ALIAS1x", false}, {"A", false}};
  for (const auto& c : cases) {
    std::u16string n = u16(c.name);
    const BaseNumericAlias* r = s->numericAliasOf(W(n), n.size());
    EXPECT_EQ(r != nullptr, c.found) << c.name;
    if (r) {
      EXPECT_EQ(narrow(r->literal), "12345678901234567890");
    }
  }
}

// ---- oversized literals ----

TestDriverColumn column(const char* name, int16_t type, int64_t length) {
  TestDriverColumn c{};
  snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.length = length;
  c.precision = static_cast<int16_t>(length);
  return c;
}

struct OversizedCase {
  const char* name;
  const char* text;
  // What describing the probe reports; an empty list means a probe without result columns.
  std::vector<TestDriverColumn> columns;
  uint64_t caps;
  SQLRETURN rc;
  const char* errors;  // ODBC error numbers
  const char* probe;   // "": no probe reached the driver
  // 0 where the literal is refused, 1 where the statement runs.
  int32_t executions;
};

// gtest finds this by argument type. Without it a failing case would be shown as the raw bytes of
// the structure.
void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }

class OversizedTest : public LiteralTest, public ::testing::WithParamInterface<OversizedCase> {};

// Prepare succeeds even for a text that is too long; the refusal comes from SQLExecute. The
// statement's own compile comes first and the probe, if there is one, second.
TEST_P(OversizedTest, ProbesAndRefusesBeforeExecution) {
  const OversizedCase& c = GetParam();
  TestStatement* s = statement(c.caps);
  ASSERT_NE(s, nullptr);
  TestDriverResult& r = script().result;
  r.describe = 1;
  r.count = static_cast<int32_t>(c.columns.size());
  for (size_t i = 0; i < c.columns.size(); i++) r.columns[i] = c.columns[i];
  ASSERT_EQ(prepare(s, c.text), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(s->SQLExecute(), c.rc);
  EXPECT_EQ(odbcNumbers(s->errorList), c.errors);
  EXPECT_EQ(script().executeCount, c.executions);
  // Never the probe: only the statement itself is executed.
  EXPECT_EQ(testDriverControl.cancel.executeCount, c.executions);
  const bool probed = *c.probe != 0;
  // An assertion rather than an expectation, because compiled(1) is meaningful only if the second
  // compile took place.
  ASSERT_EQ(script().compileCount, probed ? 2 : 1);
  EXPECT_EQ(compiled(0), c.text);
  if (probed) {
    EXPECT_EQ(compiled(1), c.probe);
  }
  // Only the probe is described, never the statement itself.
  EXPECT_EQ(r.describeCalls, probed ? 1 : 0);
  // The probe statement is gone again.
  EXPECT_EQ(s->connection->statements.getCount(), 1u);
}

// 'abcdef' has six characters, one more than this column takes; 'abcde' just fits.
const std::vector<TestDriverColumn> kC5 = {column("c", SQL_VARCHAR, 5)};
const std::vector<TestDriverColumn> kC4 = {column("c", SQL_VARCHAR, 4)};
// An integer comes first, so a check that paired values with the wrong columns would miss the long
// text in c.
const std::vector<TestDriverColumn> kAC = {column("a", SQL_INTEGER, 10), column("c", SQL_VARCHAR, 5)};

// A doubled quote counts as one character: 'it''s' is 4 and fits a length of 4, 'it''ss' is 5 and
// does not. The probe repeats the column list of an INSERT, or uses * when there is none, and
// takes the SET names of an UPDATE. Its condition 0 = 1 selects no rows, since only the column
// descriptions matter. A long type is probed but not limited, while numbers and expressions cause
// no probe at all.
INSTANTIATE_TEST_SUITE_P(
    Texts, OversizedTest,
    ::testing::Values(
        OversizedCase{"TooLong", "INSERT INTO t (c) VALUES ('abcdef')", kC5, 0, SQL_ERROR, "32",
                      "select (c) from t where 0 = 1", 0},
        OversizedCase{"Fits", "INSERT INTO t (c) VALUES ('abcde')", kC5, 0, SQL_SUCCESS, "",
                      "select (c) from t where 0 = 1", 1},
        OversizedCase{"DoubledQuoteCountsOnce", "INSERT INTO t (c) VALUES ('it''s')", kC4, 0, SQL_SUCCESS, "",
                      "select (c) from t where 0 = 1", 1},
        OversizedCase{"DoubledQuoteStillCounted", "INSERT INTO t (c) VALUES ('it''ss')", kC4, 0, SQL_ERROR, "32",
                      "select (c) from t where 0 = 1", 0},
        OversizedCase{"AllColumns", "insert into t values (1, 'abcdef')", kAC, 0, SQL_ERROR, "32",
                      "select * from t where 0 = 1", 0},
        OversizedCase{"SecondRow", "INSERT INTO t (a, c) VALUES (1, 'a'), (2, 'abcdef')", kAC, 0, SQL_ERROR, "32",
                      "select (a, c) from t where 0 = 1", 0},
        OversizedCase{"Update", "UPDATE s.t SET a = 1, c = 'abcdef' WHERE k = 'abcdefgh'", kAC, 0, SQL_ERROR, "32",
                      "select a,c from s.t where 0 = 1", 0},
        OversizedCase{"QuotedNames", "INSERT INTO \"my t\" (\"c\") VALUES ('abcdef')", kC5, 0, SQL_ERROR, "32",
                      "select (\"c\") from \"my t\" where 0 = 1", 0},
        OversizedCase{"ExpressionNotChecked", "INSERT INTO t (c) VALUES ('abcdef' || 'x')", kC5, 0, SQL_SUCCESS, "",
                      "", 1},
        OversizedCase{"LongTypeNotChecked", "INSERT INTO t (c) VALUES ('abcdef')",
                      {column("c", SQL_LONGVARCHAR, 5)}, 0, SQL_SUCCESS, "", "select (c) from t where 0 = 1", 1},
        OversizedCase{"NumbersNeedNoProbe", "INSERT INTO t (a, c) VALUES (1, 2)", kAC, 0, SQL_SUCCESS, "", "", 1},
        OversizedCase{"CheckSkipped", "INSERT INTO t (c) VALUES ('abcdef')", kC5, capSkipLiteralCheck, SQL_SUCCESS,
                      "", "", 1},
        OversizedCase{"SelectNotChecked", "SELECT 'abcdef' FROM t", kC5, 0, SQL_SUCCESS, "", "", 1},
        OversizedCase{"ProbeWithoutColumnsEndsTheCheck", "INSERT INTO t (c) VALUES ('abcdef')", {}, 0, SQL_SUCCESS,
                      "", "select (c) from t where 0 = 1", 1}),
    ByName());

// Slices that are not plain or quoted names never reach the driver as a
// probe (nor does UPDATE STATISTICS): the statement runs unchecked.
class UnsafeSliceTest : public LiteralTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsafeSliceTest, NoProbe) {
  TestStatement* s = statement(0);
  ASSERT_NE(s, nullptr);
  script().result.describe = 1;
  script().result.count = 1;
  // With a length of 1, 'abcdef' would be refused if the check ran, so success shows that it did
  // not.
  script().result.columns[0] = column("c", SQL_VARCHAR, 1);
  ASSERT_EQ(execDirect(s, GetParam()), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(script().compileCount, 1);
  EXPECT_EQ(compiled(0), GetParam());
  EXPECT_EQ(script().result.describeCalls, 0);
  EXPECT_EQ(testDriverControl.cancel.executeCount, 1);
}

// A probe is built by copying slices of the text. The fourth text would give "select (c FROM u;
// DELETE FROM t --) from t where 0 = 1", which carries a second statement to the driver. The other
// texts put a semicolon, a string, a subquery or an expression where a table or column name
// belongs.
INSTANTIATE_TEST_SUITE_P(Texts, UnsafeSliceTest,
                         ::testing::Values("INSERT INTO t SELECT 'abcdef' FROM u; DELETE FROM t",
                                           "INSERT INTO t SELECT 1 FROM u; DELETE FROM t; INSERT INTO v VALUES ('abcdef')",
                                           "INSERT INTO t; DELETE FROM u; (c) VALUES ('abcdef')",
                                           "INSERT INTO t (c FROM u; DELETE FROM t --) VALUES ('abcdef')",
                                           "INSERT INTO t (c, 'x') VALUES ('abcdef', 'y')",
                                           "UPDATE t; DELETE FROM u; SET c = 'abcdef'",
                                           "UPDATE t SET (SELECT 1); DELETE FROM t; c = 'abcdef'",
                                           "UPDATE t SET c = 'x', d || 'y' = 'abcdef'",
                                           "UPDATE STATISTICS t SET c = 'abcdef'"));

// A probe that cannot be described fails the execution before it starts.
TEST_F(LiteralTest, FailedProbeFailsTheExecution) {
  TestStatement* s = statement(0);
  ASSERT_NE(s, nullptr);
  script().result.describe = 1;
  // Makes describing the probe fail, so the column lengths cannot be learned.
  script().result.failDescribe = 1;
  ASSERT_EQ(prepare(s, "INSERT INTO t (c) VALUES ('abcdef')"), SQL_SUCCESS);
  // The literal is neither accepted nor refused for its length: the error is 60, not 32, and
  // nothing has been executed.
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "60");
  EXPECT_EQ(script().executeCount, 0);
  // The probe statement is removed on the failure path as well.
  EXPECT_EQ(s->connection->statements.getCount(), 1u);
}

}  // namespace
