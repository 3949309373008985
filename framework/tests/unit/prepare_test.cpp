// Preparing a statement: reuse of an identical text, the parameter count of
// call escapes and NOSCAN, the automatic FOR UPDATE and its retry, the
// grave-accent workarounds and the asynchronous resume.
#include <string>
#include <vector>

#include "basesql.h"
#include "stmtfixture.h"

namespace {

// Prepares texts through SQLPrepareW on a scripted driver and checks which texts the driver was
// asked to compile, how often, and in which state the statement is left. A test takes a statement
// from the fixture, sets workaround bits, options or the driver's script on it, and only then
// prepares, because those settings steer the call. The outcome is read from the statement's own
// fields and from testDriverControl, the record shared by the driver and the tests. Compile counts
// are the main evidence: a reused text and a recompiled one both return SQL_SUCCESS, so only the
// count tells them apart.
const uint32_t kNoTextReuse = 0x4000;      // WORKAROUNDS2
// Turns the refusal of a prepare on an open cursor, error 44, into a success that leaves the
// statement prepared with the new text.
const uint32_t kCloseOpenCursor = 0x10000;  // WORKAROUNDS2
// Tested against workarounds2, while kQuotesToGrave belongs to workarounds: a bit stored in the
// wrong word would switch on something else.
const uint32_t kDropGraveTokens = 0x1;     // WORKAROUNDS2
// Works on single characters without regard to literals, so a double quote inside a string value
// is changed as well.
const uint32_t kQuotesToGrave = 0x20000;   // WORKAROUNDS
const uint32_t kAddForUpdate = 0x80000000u;  // WORKAROUNDS

// Keeps a list of the statements it handed out so that teardown can reset each one; the helpers
// below hide the UTF-16 conversion and the reading of the driver's record.
class PrepareTest : public StmtTest {
 protected:
  // Freed as SQL_DROP frees them: reset first.
  void TearDown() override {
    // The reset has to come before the base teardown, while the statements still exist. Nothing is
    // deleted here, so a statement that a test deletes itself must not be in this list.
    for (TestStatement* s : made_) s->resetToAllocated(1, 0);
    StmtTest::TearDown();
  }
  // A statement of a connection that compiles through prepareCompileW,
  // with the commit behaviour the reuse reads.
  TestStatement* statement(uint32_t commitBehaviour = SQL_CB_PRESERVE) {
    TestDriverConnect& s = testDriverControl.connect;
    // The answer is queued before newConnection so that it is already there whenever the
    // connection asks for its commit behaviour; appending keeps the answers queued earlier.
    s.info[s.infoCount++] = TestDriverInfo{SQL_CURSOR_COMMIT_BEHAVIOR, BASE_INFO_U32, commitBehaviour, ""};
    TestConnection* c = newConnection(BASE_THREADSAFE);
    if (!c) return nullptr;
    c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    TestStatement* st = newStatement(c);
    // A null is not recorded, which lets TearDown dereference every entry without a check.
    if (st) made_.push_back(st);
    return st;
  }
  // The length counts UTF-16 units, not bytes, and defaults to a null-terminated text. The
  // converted string dies when this returns, so a prepare that is still pending can only resume
  // from a copy the statement made.
  static SQLRETURN prepare(BaseStatement* s, const char* text, SQLINTEGER length = SQL_NTS) {
    std::u16string t = u16(text);
    return s->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), length);
  }
  // Counts attempts, not successes: a refused compile and one that went asynchronous are included.
  static int compiles() { return testDriverControl.statement.compileCount; }
  // Attempts are numbered from 0, so i must be below compiles(); the last one is compiles() - 1.
  static std::string compiled(int i) { return testDriverControl.statement.compiled[i]; }

 private:
  std::vector<TestStatement*> made_;
};

// The second prepare of a statement that already holds "SELECT a FROM t". An expected count of 1
// means the text was reused, 2 that it went to the driver again.
struct ReuseCase {
  const char* name;
  const char* second;
  // Units to take from the second text, or SQL_NTS. With 14 the final "t" of the 15-unit text is
  // cut off, so the same characters in memory still count as a different statement.
  SQLINTEGER secondLength;
  uint32_t commitBehaviour;
  uint32_t workarounds2;
  int compiles;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ReuseCase; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class PrepareReuseTest : public PrepareTest, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(PrepareReuseTest, CompilesOnlyWhatChanged) {
  const ReuseCase& c = GetParam();
  TestStatement* s = statement(c.commitBehaviour);
  ASSERT_NE(s, nullptr);
  // Set before the first prepare, so both calls run under the same workarounds and only the second
  // text and its length differ between them.
  s->connection->workarounds2 = c.workarounds2;
  ASSERT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
  ASSERT_EQ(s->state, STMT_PREPARED);
  EXPECT_EQ(prepare(s, c.second, c.secondLength), SQL_SUCCESS);
  // The deciding check: the return code, state and kind tested around it are the same whether the
  // text was reused or compiled again.
  EXPECT_EQ(compiles(), c.compiles);
  EXPECT_EQ(s->state, STMT_PREPARED);
  EXPECT_EQ(s->prepareKind, PREP_PREPARED);
}

// The same text is reused whether it is counted or null-terminated. One changed unit, a shorter or
// longer text, a commit that deletes prepared statements, or the workaround bit each force a
// second compile. The names become part of the test names, so they must be unique and hold no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrepareReuseTest,
    ::testing::Values(ReuseCase{"Same", "SELECT a FROM t", SQL_NTS, SQL_CB_PRESERVE, 0, 1},
                      ReuseCase{"SameCounted", "SELECT a FROM t", 15, SQL_CB_PRESERVE, 0, 1},
                      ReuseCase{"OneUnit", "SELECT b FROM t", SQL_NTS, SQL_CB_PRESERVE, 0, 2},
                      ReuseCase{"Shorter", "SELECT a FROM t", 14, SQL_CB_PRESERVE, 0, 2},
                      ReuseCase{"Longer", "SELECT a FROM tt", SQL_NTS, SQL_CB_PRESERVE, 0, 2},
                      ReuseCase{"CommitDeletes", "SELECT a FROM t", SQL_NTS, SQL_CB_DELETE, 0, 2},
                      ReuseCase{"NoReuseWorkaround", "SELECT a FROM t", SQL_NTS, SQL_CB_PRESERVE, kNoTextReuse, 2}),
    [](const ::testing::TestParamInfo<ReuseCase>& i) { return std::string(i.param.name); });

// Reuse skips the driver even when cursor attributes changed since.
// Deleted without a reset first: its saved scan goes with it (LeakSanitizer
// sees it otherwise).
TEST_F(PrepareTest, DeletedPreparedStatementFreesItsScan) {
  TestConnection* c = newConnection(BASE_THREADSAFE);
  ASSERT_NE(c, nullptr);
  c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
  BaseStatement* s = nullptr;
  // Allocated directly instead of through statement(), which would put it in made_ and have
  // TearDown reset it after the delete below.
  ASSERT_EQ(testDriverAllocStatement(c, &s), SQL_SUCCESS);
  // The marker matters: a text without parameters keeps no scan, and there would be nothing for
  // the destructor to free.
  ASSERT_EQ(prepare(s, "SELECT a FROM t WHERE b = ?"), SQL_SUCCESS);
  EXPECT_NE(s->sqlText, nullptr);
  delete s;
}

TEST_F(PrepareTest, ReuseIgnoresChangedCursorAttributes) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
  // Written straight into the options between two prepares of one text. The count stays at 1, so
  // the driver does not see the new concurrency through the second prepare.
  s->options.concurrency = SQL_CONCUR_LOCK;
  EXPECT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
  EXPECT_EQ(compiles(), 1);
}

enum TextEntry { Prepare, ExecDirect };

// One text that must be refused, the entry point it goes through, and the error numbers expected
// in the statement's list.
struct TextCase {
  const char* name;
  TextEntry entry;
  const char* text;  // null: no text at all
  SQLINTEGER length;
  const char* numbers;
};

class StatementTextTest : public PrepareTest, public ::testing::WithParamInterface<TextCase> {};

// A refused text is never read (a counted length is not trusted), and the
// statement keeps what it had prepared.
TEST_P(StatementTextTest, RefusedBeforeAnythingReadsIt) {
  // A good prepare comes first, so that the checks at the end can tell a statement left alone from
  // one that was reset: its single compile and its prepared state must survive the refusal.
  const TextCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
  std::u16string text = u16(c.text ? c.text : "");
  // A null case must pass a real null pointer. The empty string built above only gives the local
  // variable a value and is not handed over.
  const SQLWCHAR* units = c.text ? reinterpret_cast<const SQLWCHAR*>(text.c_str()) : nullptr;
  // Called directly because the prepare helper always passes the address of a converted string and
  // cannot express a null text.
  SQLRETURN rc = c.entry == Prepare ? s->SQLPrepareW(units, c.length) : s->SQLExecDirectW(units, c.length);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), c.numbers);
  EXPECT_EQ(compiles(), 1);
  EXPECT_EQ(testDriverControl.statement.executeCount, 0);
  EXPECT_EQ(s->state, STMT_PREPARED);
  EXPECT_EQ(s->prepareKind, PREP_PREPARED);
}

// A null pointer gives 66 whatever the length, even a counted 12. A text that is there but has no
// units, or has a negative length other than SQL_NTS (-3), gives 82. Both entry points follow the
// same rules.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatementTextTest,
    ::testing::Values(TextCase{"PrepareMinusSeven", Prepare, "SELECT b FROM t WHERE c = 1", -7, "82"},
                      TextCase{"PrepareMinusHundred", Prepare, "SELECT b FROM t WHERE c = 1", -100, "82"},
                      TextCase{"PrepareNull", Prepare, nullptr, SQL_NTS, "66"},
                      TextCase{"PrepareNullCounted", Prepare, nullptr, 12, "66"},
                      TextCase{"PrepareEmpty", Prepare, "", SQL_NTS, "82"},
                      TextCase{"PrepareZeroLength", Prepare, "SELECT b FROM t", 0, "82"},
                      TextCase{"ExecDirectMinusSeven", ExecDirect, "SELECT b FROM t WHERE c = 1", -7, "82"},
                      TextCase{"ExecDirectMinusHundred", ExecDirect, "SELECT b FROM t WHERE c = 1", -100, "82"},
                      TextCase{"ExecDirectNull", ExecDirect, nullptr, SQL_NTS, "66"},
                      TextCase{"ExecDirectEmpty", ExecDirect, "", SQL_NTS, "82"},
                      TextCase{"ExecDirectZeroLength", ExecDirect, "SELECT b FROM t", 0, "82"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// The expected marker count of a text and, where compiled is not null, the exact text the driver
// must receive.
struct ParamCase {
  const char* text;
  int noScan;
  uint16_t params;
  const char* compiled;
};

class PrepareParamTest : public PrepareTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(PrepareParamTest, CountsMarkersAndReturnValue) {
  const ParamCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // Set before the prepare because the option decides there whether escapes in the text are
  // translated.
  if (c.noScan) s->options.flags |= BaseStmtOptions::NoScan;
  ASSERT_EQ(prepare(s, c.text), SQL_SUCCESS) << recordStates(s->errorList);
  // The return value of a call escape is a marker too: "{? = call p(?)}" counts 2, while "{call
  // p(?)}" counts 1.
  EXPECT_EQ(s->parameterMarkers, c.params);
  if (c.compiled) {
    EXPECT_EQ(compiled(0), c.compiled);
  }
  // Parameters need the scan at execution.
  EXPECT_EQ(s->sqlText != nullptr, c.params != 0);
}

// With NoScan the date escape reaches the driver untouched, yet the two markers before it are
// still counted. The text without markers expects 0 and therefore no saved scan.
INSTANTIATE_TEST_SUITE_P(Texts, PrepareParamTest,
                         ::testing::Values(ParamCase{"{? = call p(?)}", 0, 2, nullptr},
                                           ParamCase{"{call p(?)}", 0, 1, nullptr},
                                           ParamCase{"INSERT INTO t VALUES (?, ?, {d '2020-01-02'})", 1, 2,
                                                     "INSERT INTO t VALUES (?, ?, {d '2020-01-02'})"},
                                           ParamCase{"DELETE FROM t", 0, 0, "DELETE FROM t"}));

TEST_F(PrepareTest, OpenCursorRefusedUnlessClosedByWorkaround) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
  // The state is set by hand, which spares the test an execution; the prepare looks at this state
  // before it takes a new text.
  s->state = STMT_CURSOR_OPEN;
  EXPECT_EQ(prepare(s, "SELECT b FROM t"), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "44");
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  s->connection->workarounds2 = kCloseOpenCursor;
  EXPECT_EQ(prepare(s, "SELECT b FROM t"), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_PREPARED);
  // One compile from the first prepare and one from the last. The refused call in between never
  // reached the driver, which is why the new text is attempt 1.
  EXPECT_EQ(compiles(), 2);
  EXPECT_EQ(compiled(1), "SELECT b FROM t");
}

// The script for one prepare under kAddForUpdate: refuse is the number of compiles the driver
// turns down, first and last are the texts of the first and the final attempt.
struct ForUpdateCase {
  const char* name;
  const char* text;
  uint64_t caps;
  uint32_t concurrency;
  int32_t refuse;
  const char* first;
  const char* last;
};

void PrintTo(const ForUpdateCase& c, std::ostream* os) { *os << c.name; }

class PrepareForUpdateTest : public PrepareTest, public ::testing::WithParamInterface<ForUpdateCase> {};

TEST_P(PrepareForUpdateTest, AddsStripsAndRetries) {
  const ForUpdateCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  s->connection->workarounds = kAddForUpdate;
  // Replaces the whole capability word, so the connection has capForUpdate or nothing.
  s->connection->capabilities = c.caps;
  s->options.concurrency = c.concurrency;
  s->script->refuseCompiles = c.refuse;
  ASSERT_EQ(prepare(s, c.text), SQL_SUCCESS);
  EXPECT_EQ(compiled(0), c.first);
  EXPECT_EQ(compiled(compiles() - 1), c.last);
  // Each refusal costs one more attempt: with refuse 1 there are 2 compiles, the text with the
  // clause at index 0 and the plain one at index 1.
  EXPECT_EQ(compiles(), c.refuse + 1);
  // The refused first attempt leaves nothing behind.
  EXPECT_EQ(odbcNumbers(s->errorList), "");
  EXPECT_EQ(s->state, STMT_PREPARED);
}

// The clause is added only with the capability, a locking concurrency and a text without GROUP BY.
// Without the capability the application's own clause is removed, but the space before it stays,
// hence the trailing blank in the expected text.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrepareForUpdateTest,
    ::testing::Values(
        ForUpdateCase{"Added", "SELECT a FROM t", capForUpdate, SQL_CONCUR_LOCK, 0, "SELECT a FROM t FOR UPDATE",
                      "SELECT a FROM t FOR UPDATE"},
        ForUpdateCase{"RefusedThenPlain", "SELECT a FROM t", capForUpdate, SQL_CONCUR_LOCK, 1,
                      "SELECT a FROM t FOR UPDATE", "SELECT a FROM t"},
        ForUpdateCase{"ReadOnlyNotAdded", "SELECT a FROM t", capForUpdate, SQL_CONCUR_READ_ONLY, 0,
                      "SELECT a FROM t", "SELECT a FROM t"},
        ForUpdateCase{"GroupByNotAdded", "SELECT a FROM t GROUP BY a", capForUpdate, SQL_CONCUR_LOCK, 0,
                      "SELECT a FROM t GROUP BY a", "SELECT a FROM t GROUP BY a"},
        ForUpdateCase{"StrippedWithoutCap", "SELECT a FROM t FOR UPDATE", 0, SQL_CONCUR_LOCK, 0, "SELECT a FROM t ",
                      "SELECT a FROM t "}),
    [](const ::testing::TestParamInfo<ForUpdateCase>& i) { return std::string(i.param.name); });

// A refused compile of the application's own text is an error.
TEST_F(PrepareTest, RefusedCompileFailsBackToAllocated) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // The add-clause workaround is not set here, so there is no shorter text to fall back on: a
  // single refusal ends the prepare after one compile and the statement returns to allocated.
  s->script->refuseCompiles = 1;
  EXPECT_EQ(prepare(s, "SELECT a FROM t"), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "60");
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  EXPECT_EQ(compiles(), 1);
}

// Either workaround word may be 0; text is what the application passes and compiled what the
// driver must receive.
struct GraveCase {
  const char* name;
  uint32_t workarounds;
  uint32_t workarounds2;
  const char* text;
  const char* compiled;
};

void PrintTo(const GraveCase& c, std::ostream* os) { *os << c.name; }

class PrepareGraveTest : public PrepareTest, public ::testing::WithParamInterface<GraveCase> {};

TEST_P(PrepareGraveTest, RewritesQuotes) {
  const GraveCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  s->connection->workarounds = c.workarounds;
  // Both words are assigned in full, so each case runs with exactly the bits it names.
  s->connection->workarounds2 = c.workarounds2;
  ASSERT_EQ(prepare(s, c.text), SQL_SUCCESS);
  EXPECT_EQ(compiled(0), c.compiled);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrepareGraveTest,
    ::testing::Values(
        // Inside literals too.
        GraveCase{"QuotesToGrave", kQuotesToGrave, 0, "SELECT \"a\" FROM t WHERE b = 'x\"y'",
                  "SELECT `a` FROM t WHERE b = 'x`y'"},
        GraveCase{"PairedGraveDropped", 0, kDropGraveTokens, "SELECT `a` FROM `t`", "SELECT a FROM t"},
        GraveCase{"GraveInLiteralKept", 0, kDropGraveTokens, "SELECT a FROM t WHERE b = '`'",
                  "SELECT a FROM t WHERE b = '`'"}),
    [](const ::testing::TestParamInfo<GraveCase>& i) { return std::string(i.param.name); });

// A compile that goes asynchronous returns SQL_STILL_EXECUTING; the next
// call, whatever its arguments, finishes the original text.
TEST_F(PrepareTest, AsynchronousCompileResumesWithSavedText) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // Makes the first compile report that it is still running; the one after it completes.
  s->script->pendingCompiles = 1;
  EXPECT_EQ(prepare(s, "SELECT a FROM t"), SQL_STILL_EXECUTING);
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  // The different text shows that the arguments of a repeated call are ignored: the driver sees
  // the first text again as attempt 1, not the DELETE.
  EXPECT_EQ(prepare(s, "DELETE FROM other"), SQL_SUCCESS);
  EXPECT_EQ(compiles(), 2);
  EXPECT_EQ(compiled(1), "SELECT a FROM t");
  EXPECT_EQ(s->state, STMT_PREPARED);
  // The saved arguments must have been taken off again, otherwise the next call on this statement
  // would be treated as another resume.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
}

// Without capUnicodeCompile the 8-bit hook compiles.
TEST_F(PrepareTest, EightBitCompile) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // The complement is computed as an int, so it is cast back to the width of the flags. The other
  // driver flags stay as the fixture left them.
  s->connection->driverFlags &= static_cast<uint8_t>(~BASE_CAP_UNICODE_COMPILE);
  ASSERT_EQ(prepare(s, "SELECT a FROM t WHERE b = ?"), SQL_SUCCESS) << recordStates(s->errorList);
  // The text alone would not prove the route, as both hooks record it in the same place; no wide
  // compile may have been counted.
  EXPECT_EQ(testDriverControl.statement.wideCompiles, 0);
  EXPECT_EQ(compiled(0), "SELECT a FROM t WHERE b = ?");
  EXPECT_EQ(s->parameterMarkers, 1);
}

}  // namespace
