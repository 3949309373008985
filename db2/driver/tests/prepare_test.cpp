// Preparation of DB2 statements without a server: the scans of the text,
// the CREATE TABLE addition, the FROM capture, procedure calls and their
// package letter, the length limits, batches and their diagnostics, the
// octet lengths of result columns, and the cancel path's address.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "basesql.h"
#include "db2scan.h"
#include "db2statement.h"
#include "db2test.h"
#include "zumemory.h"

namespace {

// Borrows the string's bytes without copying, so the string must outlive every use of the pointer.
// That is why the tests below keep their texts in named variables.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
uint32_t L(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Copies the text with its terminator into ramMalloc memory, for the char pointer fields of the
// connection that a literal must not be put into.
char* owned(const char* s) {
  const size_t n = strlen(s);
  char* p = static_cast<char*>(ramMalloc(n + 1));
  memcpy(p, s, n + 1);
  return p;
}

// Prepares statements with no peer and no logon: SetUp writes by hand the server properties that a
// logon would otherwise have to supply. Each test then changes only the property it is about,
// before the prepare that depends on it.
class PrepareTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    DrdaCommunication& c = conn->comm;
    // The baseline is a Linux server at level 137 and SQLAM 7 that returns no result sets from
    // procedures. With that last value a CALL gets package letter C.
    c.serverClass = DRDA_CLASS_LINUX;
    c.serverLevel = 137;
    c.sqlamLevel = 7;
    c.procedureResultSets = 0;
    c.packageName = owned("KWOS510");
    c.collection = owned("COLL");
    c.rdbName = owned("TESTDB");
  }
  void TearDown() override {
    // The statement was built on conn, so it goes before the base class takes its own state down.
    delete st;
    st = nullptr;
    DB2Test::TearDown();
  }
  // Gives a fresh statement and deletes the previous one, so a pointer kept from an earlier call
  // is dead afterwards. Tests call it a second time when flags of the first text must not carry
  // over, and prepare twice on one statement when resetting is what they check.
  DB2Statement* statement() {
    delete st;
    st = new DB2Statement(conn);
    EXPECT_EQ(st->initialize(), 0) << errorNumbers();
    return st;
  }
  // prepareCompile over the text; the text as it stands afterwards.
  int prepare(const std::string& text, std::string* after = nullptr) {
    // prepareCompile may replace the text inside sql, so the result is read back from sql by its
    // length, not from the argument. It is handed over whatever the return code.
    BaseSqlString sql(U(text), static_cast<SQLINTEGER>(text.size()));
    int rc = st->prepareCompile(&sql);
    if (after) after->assign(reinterpret_cast<const char*>(sql.data), sql.length);
    return rc;
  }
  DB2Statement* st = nullptr;
};

struct CreateCase {
  const char* text;
  const char* expected;
};

// The cases cover both sides of the decision. Text after the column list, as in "(A INT) IN TS2",
// stops the addition, while LIKE without a list still gets it. The ')' inside the quoted default
// does not close the list, and CREATE VIEW is left alone.
class CreateTableTest : public PrepareTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateTableTest, AdditionFollowsTheColumnListOnly) {
  // Holds no leading blank; the preparation puts one in. A text ending in two blanks therefore
  // shows three before IN TS1.
  conn->addToCreateTable = owned("IN TS1");
  statement();
  std::string after;
  ASSERT_EQ(prepare(GetParam().text, &after), 0) << errorNumbers();
  EXPECT_EQ(after, GetParam().expected);
  // The statement's own copy must hold the extended text as well, not the one the application
  // passed.
  EXPECT_STREQ(reinterpret_cast<const char*>(st->sqlTextCopy), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CreateTableTest,
    ::testing::Values(CreateCase{"CREATE TABLE T (A INT)", "CREATE TABLE T (A INT) IN TS1"},
                      CreateCase{"create table T (A INT, B CHAR(3))  ", "create table T (A INT, B CHAR(3))   IN TS1"},
                      CreateCase{"CREATE TABLE T (A INT) IN TS2", "CREATE TABLE T (A INT) IN TS2"},
                      CreateCase{"CREATE TABLE T2 LIKE T1", "CREATE TABLE T2 LIKE T1 IN TS1"},
                      CreateCase{"CREATE TABLE T (A CHAR(1) DEFAULT ')')", "CREATE TABLE T (A CHAR(1) DEFAULT ')') IN TS1"},
                      CreateCase{"CREATE VIEW V (A) AS SELECT A FROM T", "CREATE VIEW V (A) AS SELECT A FROM T"}));

TEST_F(PrepareTest, FromClauseNamesTableAndSchema) {
  // The table and schema names are asked for through this setting. The quoted schema loses its
  // quotes but keeps its case.
  conn->parseForTable = 1;
  statement();
  ASSERT_EQ(prepare("SELECT A, B FROM \"My\".T1 WHERE A = 1"), 0) << errorNumbers();
  EXPECT_EQ(st->isQuery, 1);
  ASSERT_NE(st->schemaName, nullptr);
  EXPECT_STREQ(st->schemaName, "My");
  EXPECT_STREQ(st->tableName, "T1");
  // Only a FROM outside parentheses counts.
  ASSERT_EQ(prepare("SELECT (SELECT X FROM Y) FROM T2"), 0);
  // The same statement is prepared again: the inner FROM Y is passed over, and the schema "My" of
  // the first text must be gone, not left beside the new table.
  EXPECT_STREQ(st->tableName, "T2");
  EXPECT_EQ(st->schemaName, nullptr);
}

// With procedureResultSets at 0 the call goes to the section of letter C and its name is kept
// apart from the text. The literals 'x' and 1 set EmulateLiteralProc; a call with only a marker
// leaves it clear.
TEST_F(PrepareTest, CallWithoutResultSetsUsesTheCallSection) {
  statement();
  ASSERT_EQ(prepare("CALL P1('x', 1)"), 0) << errorNumbers();
  EXPECT_EQ(st->executeRequest.packageName.sectionKind, 'C');
  EXPECT_EQ(st->executeRequest.isCall, 1u);
  EXPECT_STREQ(st->procName, "P1");
  EXPECT_STREQ(st->executeRequest.procedureName, "P1");
  EXPECT_NE(st->stmtFlags & BaseStatement::EmulateLiteralProc, 0u);
  // A new statement, so that the flag set by the literals above cannot be the one read below.
  statement();
  ASSERT_EQ(prepare("call \"MixedCase\"(?)"), 0);
  EXPECT_STREQ(st->procName, "MixedCase");
  EXPECT_EQ(st->stmtFlags & BaseStatement::EmulateLiteralProc, 0u);
}

TEST_F(PrepareTest, CallOnISeriesIsQualifiedWithTheCollection) {
  conn->comm.serverClass = DRDA_CLASS_ISERIES;
  statement();
  ASSERT_EQ(prepare("CALL P1"), 0) << errorNumbers();
  EXPECT_STREQ(st->procName, "COLL.P1");
  // The alternate id takes precedence over the collection as qualifier: p2 becomes ALT.P2, folded
  // to upper case, while S.P3 already has a qualifier and gets none.
  conn->alternateId = owned("ALT");
  statement();
  ASSERT_EQ(prepare("CALL p2(?)"), 0);
  EXPECT_STREQ(st->procName, "ALT.P2");
  ASSERT_EQ(prepare("CALL S.P3"), 0);
  EXPECT_STREQ(st->procName, "S.P3");
}

// A name longer than the 128 bytes the procedure name once had is kept
// whole, prefix included.
TEST_F(PrepareTest, LongProcedureNameIsKeptWhole) {
  conn->comm.serverClass = DRDA_CLASS_ISERIES;
  statement();
  const std::string name(200, 'Q');
  ASSERT_EQ(prepare("CALL " + name + "(?)"), 0) << errorNumbers();
  // "COLL." and 200 letters make 205 characters, well past 128, so a cut at either end would show.
  EXPECT_EQ(std::string(st->procName), "COLL." + name);
}

// When the server can return result sets, a call is prepared like other statements: letter A, and
// no separate procedure name.
TEST_F(PrepareTest, CallWithResultSetsKeepsPlainSections) {
  conn->comm.procedureResultSets = 1;
  statement();
  ASSERT_EQ(prepare("CALL P1(1)"), 0);
  EXPECT_EQ(st->executeRequest.packageName.sectionKind, 'A');
  EXPECT_EQ(st->procName, nullptr);
}

struct LengthCase {
  int16_t sqlam;
  uint32_t length;
  bool accepted;
};

class LengthTest : public PrepareTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthTest, LimitFollowsTheSqlamLevel) {
  conn->comm.sqlamLevel = GetParam().sqlam;
  statement();
  std::string sql = "INSERT INTO T VALUES ('";
  // Pads the literal so that the whole text has the wanted length. The opening part takes 23 bytes
  // and the closing "')" takes 2, so 32765 needs 32740 letters.
  sql += std::string(GetParam().length - sql.size() - 2, 'x') + "')";
  ASSERT_EQ(sql.size(), GetParam().length);
  EXPECT_EQ(prepare(sql), GetParam().accepted ? 0 : 1);
  if (!GetParam().accepted) {
    ASSERT_EQ(errors().getCount(), 1u);
    EXPECT_EQ(errors().errorAt(0)->number, DB2_MSG_STATEMENT_TOO_LONG);
    // The message has to name the length of the refused statement.
    EXPECT_NE(text(0).find(std::to_string(GetParam().length)), std::string::npos) << text(0);
  }
}

// At SQLAM 6 the limit is pinned exactly: 32765 passes and 32766 does not. At SQLAM 7 that same
// 32766 passes, and the refused 0x200001 is 2097153 bytes, one more than 2 MiB.
INSTANTIATE_TEST_SUITE_P(Levels, LengthTest,
                         ::testing::Values(LengthCase{6, 32765, true}, LengthCase{6, 32766, false},
                                           LengthCase{7, 32766, true}, LengthCase{7, 0x200001, false}));

// The translation library sees the text before the decisions on it.
TEST_F(PrepareTest, TranslationLibraryRewritesTheText) {
  const std::string path = std::string(WD_TRANSLATE_DIR) + "/wdtranslate_upper.so";
  // Widening byte by byte is right only for an ASCII path.
  std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(conn->loadTranslationDll(reinterpret_cast<const unsigned short*>(wide.c_str())), 0) << errorNumbers();
  statement();
  std::string after;
  ASSERT_EQ(prepare("select a from t where b = 'x'", &after), 0) << errorNumbers();
  // The literal 'x' is changed too, which tells the library's work from any folding of keywords or
  // names.
  EXPECT_EQ(after, "SELECT A FROM T WHERE B = 'X'");
  EXPECT_STREQ(reinterpret_cast<const char*>(st->sqlTextCopy), "SELECT A FROM T WHERE B = 'X'");
  EXPECT_EQ(st->isQuery, 1);
  conn->unloadTranslationDll();
}

TEST_F(PrepareTest, InsertIsAnImmediateCandidateExceptOnZosAndLuw7) {
  statement();
  ASSERT_EQ(prepare("INSERT INTO T VALUES (1)"), 0);
  EXPECT_EQ(st->immediateCandidate, 1);
  EXPECT_EQ(st->isQuery, 0);
  // Only the level changes and the statement stays, so the flag must go from 1 back to 0: it is
  // decided anew at each prepare.
  conn->comm.serverLevel = 135;
  ASSERT_EQ(prepare("UPDATE T SET A = 1"), 0);
  EXPECT_EQ(st->immediateCandidate, 0);
}

TEST_F(PrepareTest, Luw7LosesTabsAndLineFeedsOutsideQuotes) {
  conn->comm.serverLevel = 135;
  statement();
  std::string after;
  ASSERT_EQ(prepare("SELECT A\r\n\r\nFROM\t\tT WHERE B = '\t'", &after), 0);
  // The four characters of the two line ends become one blank, and so do the two tabs. The tab
  // between quotes is data and stays.
  EXPECT_EQ(after, "SELECT A FROM T WHERE B = '\t'");
}

TEST_F(PrepareTest, BatchOfInsertAndSelect) {
  conn->batchSupport = 1;
  // With an atomic chain the errors are not kept per element, hence batchErrorsPerElement 0 below.
  conn->comm.atomicChain = 1;
  statement();
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?, ?); SELECT A FROM T WHERE B = ?   "), 0) << errorNumbers();
  ASSERT_EQ(st->batchMode, 1);
  BatchStmt* first = st->batch;
  ASSERT_NE(first, nullptr);
  BatchStmt* second = first->nextStmt();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->nextStmt(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first->text)), "INSERT INTO T VALUES (?, ?)");
  // The semicolon belongs to neither element. The blank after it stays with the second one, but
  // the blanks at the end of the text are dropped.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second->text)), " SELECT A FROM T WHERE B = ?");
  EXPECT_EQ(first->isQuery, 0);
  EXPECT_EQ(second->isQuery, 1);
  EXPECT_EQ(first->firstParam, 1);
  EXPECT_EQ(first->lastParam, 2);
  // Markers are numbered from 1 through the whole text, not per element: the first has 1 and 2, so
  // the second starts at 3. batchOfParam maps a number back to its element and gives null past the
  // last one.
  EXPECT_EQ(second->firstParam, 3);
  EXPECT_EQ(st->batchErrorsPerElement, 0);
  EXPECT_EQ(st->batchOfParam(3), second);
  EXPECT_EQ(st->batchOfParam(4), nullptr);
}

TEST_F(PrepareTest, BlanksAfterTheLastSemicolonAddNoElement) {
  conn->batchSupport = 1;
  statement();
  ASSERT_EQ(prepare("DELETE FROM T; DELETE FROM U;   \n"), 0) << errorNumbers();
  ASSERT_NE(st->batch, nullptr);
  ASSERT_NE(st->batch->nextStmt(), nullptr);
  EXPECT_EQ(st->batch->nextStmt()->nextStmt(), nullptr);
  // Without the batch support the text is one statement.
  conn->batchSupport = 0;
  // Prepared on the statement that just held a batch, so batchMode has to be cleared as well as
  // left unset.
  ASSERT_EQ(prepare("DELETE FROM T; DELETE FROM U"), 0);
  EXPECT_EQ(st->batchMode, 0);
}

TEST_F(PrepareTest, CallInABatchIsRefused) {
  conn->batchSupport = 1;
  statement();
  EXPECT_EQ(prepare("INSERT INTO T VALUES (1); CALL P1"), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->number, DB2_MSG_CALL_IN_BATCH);
}

// The semicolon inside the procedure body must not split the text, even with batch support on.
TEST_F(PrepareTest, CreateProcedureIsNoBatch) {
  conn->batchSupport = 1;
  statement();
  ASSERT_EQ(prepare("CREATE PROCEDURE P() BEGIN DELETE FROM T; END"), 0);
  EXPECT_EQ(st->batchMode, 0);
}

class BatchErrorsTest : public PrepareTest {
 protected:
  // Elements with the given numbers of errors.
  BatchStmt* elements(const std::vector<int>& errorCounts) {
    // The list belongs to the caller, who frees it with deleteBatches; it is never hung on the
    // statement. No counts give a null list.
    BatchStmt* head = nullptr;
    BatchStmt** tail = &head;
    for (int n : errorCounts) {
      auto* e = new BatchStmt(conn);
      // Sends what addOdbcError adds to this element's list. giveUpErrorList must follow for each
      // element, or later errors would not reach the list that errors() reads.
      ZuErrorKeeper::setErrorList(&e->errorList);
      for (int i = 0; i < n; i++) addOdbcError(DB2_ERR_GENERAL);
      ZuErrorKeeper::giveUpErrorList();
      *tail = e;
      // tail is the place where the next element is linked, so the first one needs no special
      // case.
      tail = reinterpret_cast<BatchStmt**>(&e->next);
    }
    return head;
  }
};

TEST_F(BatchErrorsTest, OneGoodElementTurnsTheOthersErrorsIntoWarnings) {
  statement();
  BatchStmt* head = elements({1, 0, 2});
  // One element without errors is enough for success. The 1 + 2 errors of the others arrive as
  // three warnings, and they are moved, not copied: the element's own list ends up empty.
  EXPECT_EQ(st->copyBatchErrors(head, 0), 0);
  ASSERT_EQ(errors().getCount(), 3u);
  for (ZUSIZE_T i = 0; i < 3; i++) EXPECT_TRUE(errors().errorAt(i)->isWarning());
  EXPECT_EQ(head->errorList.getCount(), 0u);
  DB2Statement::deleteBatches(&head);
}

TEST_F(BatchErrorsTest, EveryElementFailedIsAFailure) {
  statement();
  BatchStmt* head = elements({1, 1});
  // No element succeeded, so the call fails and the entries stay errors.
  EXPECT_EQ(st->copyBatchErrors(head, 0), 1);
  ASSERT_EQ(errors().getCount(), 2u);
  EXPECT_FALSE(errors().errorAt(0)->isWarning());
  DB2Statement::deleteBatches(&head);
}

TEST_F(BatchErrorsTest, PartialSuccessCanKeepTheErrorsOnTheElements) {
  statement();
  BatchStmt* head = elements({1, 0});
  // With 1 as second argument a partial success leaves the statement's list empty and the error
  // where it was, on its element.
  EXPECT_EQ(st->copyBatchErrors(head, 1), 0);
  EXPECT_EQ(errors().getCount(), 0u);
  EXPECT_EQ(head->errorList.getCount(), 1u);
  DB2Statement::deleteBatches(&head);
}

TEST_F(PrepareTest, CastMarkersAreDescribed) {
  conn->scanForCast = 1;
  statement();
  ASSERT_EQ(prepare("SELECT A FROM T WHERE B = CAST(? AS VARCHAR(20)) AND C = CAST (? AS DATE) AND D = ?"), 0)
      << errorNumbers();
  // Every marker gets an entry, cast or not, so the index is the marker's position less one. Only
  // the VARCHAR cast fills in a type, 448 with length 20; the DATE cast and the plain marker keep
  // type 0.
  ASSERT_EQ(st->castParams.size(), 3u);
  EXPECT_EQ(st->castParams[0].db2Type, 448);
  EXPECT_EQ(st->castParams[0].length, 20u);
  EXPECT_EQ(st->castParams[1].db2Type, 0);
  EXPECT_EQ(st->castParams[2].db2Type, 0);
}

// LOB types take their size from lob and have length 0 here; the other types use length and have
// lob 0.
struct OctetCase {
  const char* name;
  uint16_t db2Type;
  uint32_t length;
  int64_t lob;
  Db2OctetRules rules;
  SQLLEN expected;
};
// Makes a failing case print its name where GoogleTest would otherwise dump the struct's bytes.
void PrintTo(const OctetCase& c, std::ostream* os) { *os << c.name; }

class OctetLengthTest : public ::testing::TestWithParam<OctetCase> {};

// The product has to be formed in 64 bits before the cap. 2147483647 times 3 is 6442450941, which
// 32 bits would wrap to 2147483645; the expected result is the cap, 4294967295.
TEST_P(OctetLengthTest, ComputedInSixtyFourBitsAndCapped) {
  const OctetCase& c = GetParam();
  EXPECT_EQ(db2OctetLength(c.db2Type, c.length, c.lob, c.rules), c.expected);
}

Db2OctetRules converted(int maxBytes) {
  Db2OctetRules r;
  r.converted = true;
  r.maxBytes = maxBytes;
  return r;
}
// Leaves converted and maxBytes at their defaults. With returnUtf8 set, graphic types count three
// bytes per character in place of two: length 10 gives 30, not 20.
Db2OctetRules utf8(bool octetSize, bool returnUtf8) {
  Db2OctetRules r;
  r.utf8Connection = true;
  r.octetSizeCalculation = octetSize;
  r.returnUtf8OctetLength = returnUtf8;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Types, OctetLengthTest,
    ::testing::Values(OctetCase{"ClobPlain", 409, 0, 2147483647, Db2OctetRules(), 2147483647},
                      OctetCase{"ClobConvertedCapped", 409, 0, 2147483647, converted(3), 0xFFFFFFFFll},
                      OctetCase{"ClobConvertedFits", 409, 0, 1000, converted(3), 3000},
                      OctetCase{"DbclobTwice", 412, 0, 1073741824, Db2OctetRules(), 2147483648ll},
                      OctetCase{"DbclobUtf8Capped", 413, 0, 2147483648ll, utf8(false, true), 0xFFFFFFFFll},
                      OctetCase{"Varchar", 449, 40, 0, Db2OctetRules(), 40},
                      OctetCase{"VarcharConverted", 448, 40, 0, converted(4), 160},
                      OctetCase{"GraphicUtf8", 465, 10, 0, utf8(false, true), 30},
                      OctetCase{"GraphicPlain", 464, 10, 0, Db2OctetRules(), 20},
                      OctetCase{"Blob", 405, 0, 5000, converted(3), 5000},
                      OctetCase{"Integer", 497, 4, 0, Db2OctetRules(), 0}),
    [](const ::testing::TestParamInfo<OctetCase>& i) { return std::string(i.param.name); });

// The cancel path runs beside the statement's call: it builds its address
// on its own stack and leaves the connection's protocol state untouched.
TEST_F(PrepareTest, CancelLeavesTheConnectionStateAlone) {
  DrdaCommunication& c = conn->comm;
  c.interruptCapable = 1;
  c.ipAddress = owned("127.0.0.1");
  c.tcpPort = owned("1");
  statement();
  std::string host, port;
  // Static because the probe below captures nothing and still has to write to them.
  static std::string seenHost, seenPort;
  st->cancelProbe = [](DB2Statement*, const std::string& h, const std::string& p) {
    seenHost = h;
    seenPort = p;
  };
  std::thread canceller([&] { st->cancelServerOp(); });
  // The join comes before any check, so the probe's writes are complete and visible when this
  // thread reads them.
  canceller.join();
  EXPECT_EQ(seenHost, "127.0.0.1");
  EXPECT_EQ(seenPort, "1");
  // No cancel address was announced, so the connection's own address was used, and it must not
  // have been stored in these fields.
  EXPECT_EQ(c.cancelHost, nullptr);
  EXPECT_EQ(c.cancelPort, nullptr);
  EXPECT_STREQ(c.ipAddress, "127.0.0.1");
  EXPECT_EQ(st->cancelSucceeded, 0);
  EXPECT_EQ(errors().getCount(), 0u);
  // An announced cancel address is the one used.
  c.cancelHost = owned("127.0.0.2");
  c.cancelPort = owned("2");
  DB2Statement::cancelAddress(c, &host, &port);
  EXPECT_EQ(host, "127.0.0.2");
  EXPECT_EQ(port, "2");
}

// ---- the scans on their own ----

TEST(Db2ScanTest, BatchSplitHonoursQuotes) {
  // Both kinds of quotes hide semicolons and markers: of the two question marks in the first piece
  // only the last counts, so the second piece starts at parameter 2.
  const std::string t = "INSERT INTO T VALUES ('a;b', \"c;?\", ?);UPDATE T SET A = ?";
  std::vector<Db2BatchPiece> p = db2SplitBatch(U(t), L(t));
  ASSERT_EQ(p.size(), 2u);
  // A piece is an offset and a length into the original text, not a copy.
  EXPECT_EQ(t.substr(p[0].start, p[0].length), "INSERT INTO T VALUES ('a;b', \"c;?\", ?)");
  EXPECT_EQ(p[0].firstParam, 1);
  EXPECT_EQ(p[0].lastParam, 1);
  EXPECT_EQ(p[1].firstParam, 2);
  EXPECT_EQ(db2IsBatchSql(U(t), L(t)), 1);
  const std::string one = "SELECT ';' FROM T";
  EXPECT_EQ(db2IsBatchSql(U(one), L(one)), 0);
}

TEST(Db2ScanTest, CallLiterals) {
  struct Case {
    const char* text;
    // Passed as the third argument: -INF counts as a literal only when it is 1. Literals after the
    // closing parenthesis do not count, #A and _B are names, and a list that is never closed gives
    // 0.
    int specials;
    int expected;
  } cases[] = {{"CALL P(?, ?)", 0, 0},    {"CALL P(?, 'x')", 0, 1}, {"CALL P(1.5E3)", 0, 1},
               {"CALL P(-INF)", 0, 0},    {"CALL P(-INF)", 1, 1},   {"CALL P(?) + 'x'", 0, 0},
               {"CALL P(#A, _B)", 0, 0},  {"CALL P(?", 0, 0}};
  for (const Case& c : cases) {
    const std::string t = c.text;
    EXPECT_EQ(db2CallHasLiterals(U(t), L(t), c.specials), c.expected) << c.text;
  }
}

TEST(Db2ScanTest, VerbsAndNouns) {
  int noun = 0;
  const std::string w = "((WITH X AS (SELECT 1) SELECT * FROM X))";
  // Leading parentheses are skipped, and WITH gets the same number as the VALUES texts below.
  EXPECT_EQ(db2VerbOf(U(w), L(w), &noun), 8);
  const std::string c = "create   index I on T(A)";
  // Case and repeated blanks make no difference. For CREATE, verb 2, the noun tells the kinds
  // apart: 2 for INDEX, 5 for PROCEDURE.
  EXPECT_EQ(db2VerbOf(U(c), L(c), &noun), 2);
  EXPECT_EQ(noun, 2);
  const std::string p = "CREATE PROCEDURE P";
  EXPECT_EQ(db2VerbOf(U(p), L(p), &noun), 2);
  EXPECT_EQ(noun, 5);
  const std::string e = "  ";
  // A text of blanks only has no verb and gives 12.
  EXPECT_EQ(db2VerbOf(U(e), L(e), &noun), 12);
  // VALUES describes result columns as SELECT does.
  for (const std::string v : {"values 1", "(VALUES (1, 'a'), (2, 'b'))"}) EXPECT_EQ(db2VerbOf(U(v), L(v), &noun), 8) << v;
}

}  // namespace
