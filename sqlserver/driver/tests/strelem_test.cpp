// Parts of statement text: the element finder of every kind, and the
// insertions of column nullability and holdlock for old servers.
#include <string>

#include "tdsbuffers.h"
#include "tdsstrelem.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// The pointer is borrowed from the string, which must outlive the call. The length goes separately
// through n.
const uint16_t* u(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.data()); }
int n(const std::u16string& s) { return static_cast<int>(s.size()); }

struct ElementCase {
  const char* name;
  std::u16string text;
  int kind;
  std::u16string element;  // the text found ("" for none)
  int result;              // the expected return for kinds 5 and 6 and for misses; -2: the offset of element
};
std::ostream& operator<<(std::ostream& os, const ElementCase& c) { return os << c.name; }

class ElementTest : public TdsTest, public ::testing::WithParamInterface<ElementCase> {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    conn->tdsVersion = 0x70;
  }
};

TEST_P(ElementTest, LocatesTheElement) {
  const ElementCase& c = GetParam();
  // Starts at -1, so the check below proves that the finder sets the length, on misses too.
  int length = -1;
  int at = GetStringElement(conn, u(c.text), n(c.text), c.kind, &length);
  if (c.result != -2) {
    EXPECT_EQ(at, c.result);
  }
  ASSERT_GE(length, 0);
  // For a list item the return value is where the item ends, not where it starts. The item begins
  // at 0: for 12.5, b from t the return is 4 and the length 4.
  if (c.kind == kElemListItem) {
    if (at >= 0) {
      EXPECT_EQ(c.text.substr(0, length), c.element);
    }
    return;
  }
  // Misses mostly return the length of the text. substr at that offset is still legal and gives an
  // empty string, which equals the expected element. The -1 for a text that is no select is kept
  // away from substr.
  if (at >= 0 && at <= n(c.text)) {
    EXPECT_EQ(c.text.substr(at, length), c.element);
  }
}

// Tells the test to compare the text found and not the return value.
const int kAt = -2;
// Digits inside names and quotes do not count: in select t1.c2 from t1 where x=7 the number is 7.
// Create columns end at the matching bracket, so numeric(5,2) stays inside, and an unbalanced list
// is a miss that returns 26, the length of its text. A from list starts right behind the word,
// with the blank, and runs on through the where clause.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ElementTest,
    ::testing::Values(
        ElementCase{"NumberInWhere", u"select a from t where b = 12.50 and c", kElemNumber, u"12.50", kAt},
        ElementCase{"NumberFromPoint", u"select .5", kElemNumber, u".5", kAt},
        ElementCase{"DigitsOfANameAreNoNumber", u"select t1.c2 from t1 where x=7", kElemNumber, u"7", kAt},
        ElementCase{"NumberInQuotesIsSkipped", u"select '12' , 3", kElemNumber, u"3", kAt},
        ElementCase{"NoNumber", u"select a", kElemNumber, u"", 8},
        ElementCase{"CreateColumns", u"CREATE TABLE t (a int, b char(10), c numeric(5,2)) ", kElemCreateColumns,
                    u"a int, b char(10), c numeric(5,2)", kAt},
        ElementCase{"CreateColumnsAnyCase", u"create\ttable dbo.t(x int)", kElemCreateColumns, u"x int", kAt},
        ElementCase{"CreateUnbalanced", u"create table t (a char(10)", kElemCreateColumns, u"", 26},
        ElementCase{"CreateIndexIsNoTable", u"create index i on t (a)", kElemCreateColumns, u"", 23},
        ElementCase{"AlterAdd", u"alter table t add   c int, d bit", kElemAlterAddList, u"c int, d bit", kAt},
        ElementCase{"AlterDrop", u"alter table t drop column c", kElemAlterAddList, u"", 27},
        ElementCase{"FromList", u"select a, b from t1 x, t2 where a=b", kElemFromList, u" t1 x, t2 where a=b", kAt},
        ElementCase{"FromWithoutSelect", u"delete from t", kElemFromList, u"", 13},
        ElementCase{"FromInsideAWordIsNoFrom", u"select fromage from t", kElemFromList, u" t", kAt},
        ElementCase{"SelectWord", u"  SELECT a", kElemSelectWord, u"SELECT", 2},
        ElementCase{"NotSelect", u"update t set a=1", kElemSelectWord, u"", -1},
        ElementCase{"ItemToComma", u"12.5, b from t", kElemListItem, u"12.5", 4},
        ElementCase{"ItemToBlank", u"abc from t", kElemListItem, u"abc", 3},
        ElementCase{"ItemIsFrom", u"FROM t", kElemListItem, u"", kElemItemIsFrom},
        ElementCase{"ItemQuotedComma", u"'a,b' x", kElemListItem, u"'a,b'", 5},
        ElementCase{"UnknownKind", u"select a", 9, u"", 8}),
    [](const ::testing::TestParamInfo<ElementCase>& i) { return std::string(i.param.name); });

struct InsertionCase {
  const char* name;
  uint32_t serverFlags;
  // holdlock takes two things, SQL_TXN_SERIALIZABLE here and bit 0x4 in serverFlags; rows with one
  // of them missing keep their text.
  SQLULEN isolation;
  std::u16string text;
  std::u16string expected;
};
std::ostream& operator<<(std::ostream& os, const InsertionCase& c) { return os << c.name; }

class InsertionTest : public TdsTest, public ::testing::WithParamInterface<InsertionCase> {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    conn->tdsVersion = 0x42;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  // Runs DoInsertions into a buffer of its own and copies the text out before that buffer is
  // freed. used counts bytes, hence the division by 2. The -9 marks a buffer that could not be
  // created, apart from the -1 of a failed DoInsertions.
  std::u16string insert(const std::u16string& text, int* rc) {
    ExtBuffer* b = nullptr;
    auto* s = static_cast<StatementRecord*>(stmt);
    if (CreateExtBuffer(s, &b, 16, 16) != 0) {
      *rc = -9;
      return u"";
    }
    *rc = DoInsertions(s, conn, &b, u(text), n(text));
    std::u16string out(reinterpret_cast<const char16_t*>(b->data()), b->used / 2);
    SQLFreeMemory(s, b);
    return out;
  }
  SQLHSTMT stmt = nullptr;
};

TEST_P(InsertionTest, WritesTheTextWithItsInsertions) {
  const InsertionCase& c = GetParam();
  conn->serverFlags = c.serverFlags;
  conn->attributes[kSlotTxnIsolation] = c.isolation;
  // Starts at 1, so the 0 expected below has to come from the call.
  int rc = 1;
  std::u16string out = insert(c.text, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(narrow(u(out + u'\0')), narrow(u(c.expected + u'\0')));
}

// Servers before 6.0 (what their login sets: 0x2 columns not nullable by
// default, 0x4 holdlock under serializable), and later ones.
const uint32_t kOld = 0x6;
// A column gets NULL unless the word null, identity or bit settles it, and whole words count:
// nonull and orbit still get it. Commas within brackets or quotes do not end a column, so c
// numeric(5,2) default 1 gets one NULL. holdlock goes behind a table and its alias with a blank on
// both sides, which is why two blanks stand before where.
INSTANTIATE_TEST_SUITE_P(
    Texts, InsertionTest,
    ::testing::Values(
        InsertionCase{"CreateGetsNull", kOld, 2, u"create table t (a int, b char(10))",
                      u"create table t (a int NULL, b char(10) NULL)"},
        InsertionCase{"NullabilityKept", kOld, 2, u"create table t (a int not null, b int null, c int identity, d bit)",
                      u"create table t (a int not null, b int null, c int identity, d bit)"},
        InsertionCase{"WordsThatOnlyEndAlikeGetNull", kOld, 2, u"create table t (a int nonull, b orbit)",
                      u"create table t (a int nonull NULL, b orbit NULL)"},
        InsertionCase{"NestedCommasAndQuotes", kOld, 2, u"create table t (c numeric(5,2) default 1 , d char(3) default ',')",
                      u"create table t (c numeric(5,2) default 1 NULL , d char(3) default ',' NULL)"},
        InsertionCase{"AlterAddGetsNull", kOld, 2, u"alter table t add c int, d varchar(5)",
                      u"alter table t add c int NULL, d varchar(5) NULL"},
        InsertionCase{"NewerServerUnchanged", 0x10000, 8, u"create table t (a int) select a from t",
                      u"create table t (a int) select a from t"},
        InsertionCase{"HoldlockBehindEachTable", kOld, SQL_TXN_SERIALIZABLE, u"select a from t1 x, t2 where a=1",
                      u"select a from t1 x holdlock , t2 holdlock  where a=1"},
        InsertionCase{"HoldlockAlreadyThere", kOld, SQL_TXN_SERIALIZABLE, u"select a from t1 holdlock order by a",
                      u"select a from t1 holdlock order by a"},
        InsertionCase{"HoldlockEveryFromList", kOld, SQL_TXN_SERIALIZABLE,
                      u"select a from t1 union select b from t2",
                      u"select a from t1 holdlock  union select b from t2 holdlock "},
        InsertionCase{"NoHoldlockBelowSerializable", kOld, SQL_TXN_READ_COMMITTED, u"select a from t1",
                      u"select a from t1"},
        InsertionCase{"NoHoldlockWithoutItsBit", 0x2, SQL_TXN_SERIALIZABLE, u"select a from t1", u"select a from t1"},
        InsertionCase{"EmptyText", kOld, SQL_TXN_SERIALIZABLE, u"", u""}),
    [](const ::testing::TestParamInfo<InsertionCase>& i) { return std::string(i.param.name); });

TEST_F(InsertionTest, MemoryFailureFails) {
  conn->serverFlags = kOld;
  ExtBuffer* b = nullptr;
  auto* s = static_cast<StatementRecord*>(stmt);
  // This small buffer cannot hold the text, so it has to grow and meets the failure set below.
  ASSERT_EQ(CreateExtBuffer(s, &b, 4, 4), 0);
  std::u16string text = u"create table t (a int, b int, c int, d int)";
  HeapFailAfter(0, 2);  // the growth and its fresh block
  EXPECT_EQ(DoInsertions(s, conn, &b, u(text), n(text)), -1);
  // Ends the failures before the buffer is freed, so that later allocations work again.
  HeapFailAfter(-1);
  SQLFreeMemory(s, b);
}

TEST_F(InsertionTest, DebugPrintsBeforeAndAfter) {
  conn->serverFlags = kOld;
  conn->uxDebugging = 1;
  // Capture has to start before the insertion. GetCapturedStdout ends it before the checks, so
  // that their own failure messages are printed normally.
  testing::internal::CaptureStdout();
  int rc = 1;
  insert(u"create table t (a int)", &rc);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("UxDebug: DoInsertions(): before: <create table t (a int)>"), std::string::npos) << out;
  EXPECT_NE(out.find("UxDebug: DoInsertions(): after: <create table t (a int NULL)>"), std::string::npos) << out;
}

}  // namespace
