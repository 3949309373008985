// The 8-bit build's escape scan with its separator flag, and texts kept on
// the argument stack across asynchronous calls.
#include <cstring>
#include <string>

#include "bareconn.h"
#include "baseenv.h"
#include "basestmt.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

class Base8EscapeTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
    c = new BareConnection(env);
    c->threadingModel = BASE_THREAD_PER_CONNECTION;
    c->escapeClasses[';'] = 5;
  }
  void TearDown() override {
    delete c;
    EXPECT_EQ(BaseEnv::release(env), SQL_SUCCESS);
    ZuTestEnv::TearDown();
  }
  struct Scan {
    unsigned short state;
    unsigned long position;
    unsigned short markers;
    int separator;
  };
  Scan scan(const char* text, unsigned short state = 0, unsigned long position = 0) {
    ZuSubString s(reinterpret_cast<const unsigned char*>(text), strlen(text));
    Scan r{state, position, 0, 0};
    c->scanForEscape(&s, &r.markers, &r.position, &r.state, &r.separator);
    return r;
  }
  BaseEnv* env = nullptr;
  BareConnection* c = nullptr;
};

TEST_F(Base8EscapeTest, SeparatorBetweenTwoStatements) {
  const Scan r = scan("SELECT 1 FROM T;SELECT ? FROM U");
  EXPECT_EQ(r.separator, 1);
  EXPECT_EQ(r.state, 0);
  EXPECT_EQ(r.position, 0u);
  EXPECT_EQ(r.markers, 1);
}

TEST_F(Base8EscapeTest, ProcedureBodyAndQuotedSemicolonsAreNoSeparators) {
  EXPECT_EQ(scan("create procedure p() begin insert into t values(1); insert into t values(2); end").separator, 0);
  EXPECT_EQ(scan("SELECT 'a;b', \"c;d\" FROM T WHERE X = '?'").separator, 0);
  EXPECT_EQ(scan("SELECT 'a;b', \"c;d\" FROM T WHERE X = '?'").markers, 0);
}

TEST_F(Base8EscapeTest, OpenerAndTheCloserOfANestedEscape) {
  const char* text = "SELECT {fn UCASE({fn LCASE(N)})} FROM T";
  Scan r = scan(text);
  EXPECT_EQ(r.state, 2);
  EXPECT_EQ(r.position, 7u);
  // From the character after the first brace: its own closer, not the
  // nested one's.
  r = scan(text, 2, 8);
  EXPECT_EQ(r.state, 2);
  EXPECT_EQ(r.position, static_cast<unsigned long>(strchr(text, ')') - text + 3));
  EXPECT_EQ(text[r.position], '}');
  EXPECT_EQ(text[r.position + 1], ' ');
}

// The whole text, from escape to escape.
TEST_F(Base8EscapeTest, StatementSeparatorAnywhereInTheText) {
  c->quoteChars[0] = '\'';
  const struct {
    const char* text;
    int found;
  } cases[] = {
      {"SELECT 1 FROM T; SELECT 2 FROM T", 1},
      {"SELECT {fn UCASE(A)} FROM T; DELETE FROM T", 1},
      {"SELECT {fn UCASE(A)}, {d '2009-01-02'} FROM T;", 1},
      {"SELECT {fn UCASE(';')} FROM T", 0},
      {"SELECT 'a;b' FROM T", 0},
      {"CREATE PROCEDURE P() BEGIN DELETE FROM T; END", 0},
      {"", 0},
  };
  for (const auto& k : cases)
    EXPECT_EQ(c->hasStatementSeparator(reinterpret_cast<const unsigned char*>(k.text), strlen(k.text)), k.found)
        << k.text;
}

TEST_F(Base8EscapeTest, UnclosedEscapeGivesStateZero) {
  EXPECT_EQ(scan("SELECT {fn UCASE(N) FROM T", 2, 8).state, 0);
  EXPECT_EQ(scan("SELECT {fn UCASE({fn LCASE(N)) FROM T", 2, 8).state, 0);
  // A brace inside quotes is text.
  EXPECT_EQ(scan("SELECT '}' FROM T", 2, 0).state, 0);
}

TEST_F(Base8EscapeTest, MarkersInsideNestedEscapesAreNotCounted) {
  const Scan r = scan("{fn A(?, {fn B(?)})} ?", 2, 1);
  EXPECT_EQ(r.markers, 1);
  EXPECT_EQ(r.state, 2);
}

class Base8SaveStackTest : public Base8EscapeTest {
 protected:
  void SetUp() override {
    Base8EscapeTest::SetUp();
    s = new BareStatement(c);
  }
  void TearDown() override {
    delete s;
    Base8EscapeTest::TearDown();
  }
  BaseStatement* s = nullptr;
};

TEST_F(Base8SaveStackTest, FiveBytesTakeTwoWordsAndTheLength) {
  ASSERT_EQ(s->asyncSaveInfoStr(reinterpret_cast<const unsigned char*>("ABCDE"), 5), 0);
  EXPECT_EQ(s->argumentStack.getCount(), 3u);
  uint16_t length = 0xFFFF;
  char* text = s->asyncRestoreInfoStr(&length, 2);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(memcmp(text, "ABCDE", 5), 0);
  EXPECT_EQ(text[5], 0);
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  ramFree(text);
}

TEST_F(Base8SaveStackTest, WidthsAndTheEmptyText) {
  ASSERT_EQ(s->asyncSaveInfoStr(reinterpret_cast<const unsigned char*>("wxyz"), static_cast<unsigned long>(SQL_NTS)),
            0);
  ASSERT_EQ(s->asyncSaveInfoStr(nullptr, 7), 0);
  // Last in, first out: the empty text first.
  uint32_t four = 9;
  EXPECT_EQ(s->asyncRestoreInfoStr(&four, 4), nullptr);
  EXPECT_EQ(four, 0u);
  uint64_t eight = ~0ull;
  char* text = s->asyncRestoreInfoStr(&eight, 8);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(eight, 4u);
  EXPECT_STREQ(text, "wxyz");
  ramFree(text);
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  // Another width pops the length only.
  ASSERT_EQ(s->asyncSaveInfoStr(reinterpret_cast<const unsigned char*>("ab"), 2), 0);
  int16_t other = 0;
  EXPECT_EQ(s->asyncRestoreInfoStr(&other, 3), nullptr);
  EXPECT_EQ(s->argumentStack.getCount(), 1u);
}

// A catalog call that goes pending saves its string arguments as text on
// the stack (no pointer to the caller's buffers stays); the repeated call
// gets them back in buffers of its own, an empty one still empty and a
// null one null, and the call's end frees them.
TEST_F(Base8SaveStackTest, PendingCatalogCallSavesItsStringsAsText) {
  const std::u16string empty, schema = u"SCH", table = u"T%AB";
  std::u16string caller[2] = {empty, table};  // buffers gone after the call
  uintptr_t args[8] = {reinterpret_cast<uintptr_t>(caller[0].c_str()), 0,
                       0, static_cast<uintptr_t>(static_cast<SQLSMALLINT>(SQL_NTS)),
                       reinterpret_cast<uintptr_t>(caller[1].c_str()), 2,
                       reinterpret_cast<uintptr_t>(schema.c_str()), static_cast<uintptr_t>(static_cast<SQLSMALLINT>(SQL_NTS))};
  ASSERT_EQ(s->standardEntrance(SQL_API_SQLCOLUMNS), 0);
  s->catalogFunction = SQL_API_SQLCOLUMNS;
  s->stmtFlags |= BaseStatement::AsyncPending;
  EXPECT_EQ(s->catalogEntryExit(0, args, 8), SQL_STILL_EXECUTING);
  // Words of two bytes (the empty text's NUL), none, four bytes ("T%")
  // and six ("SCH"), each with its length, and the four lengths.
  EXPECT_EQ(s->argumentStack.getCount(), (1u + 1) + 1 + (1u + 1) + (2u + 1) + 4);
  caller[0].assign(8, u'#');
  caller[1].assign(8, u'#');

  ASSERT_EQ(s->standardEntrance(SQL_API_SQLCOLUMNS), 0);
  uintptr_t back[8] = {};
  ASSERT_EQ(s->catalogRestoreArguments(back, 8), 0);
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  auto text = [&](int i) { return reinterpret_cast<const char16_t*>(back[i]); };
  ASSERT_NE(text(0), nullptr);
  EXPECT_EQ(std::u16string(text(0)), u"");
  EXPECT_EQ(text(2), nullptr);
  ASSERT_NE(text(4), nullptr);
  EXPECT_EQ(std::u16string(text(4)), u"T%");
  EXPECT_EQ(std::u16string(text(6)), u"SCH");
  for (int i = 1; i < 8; i += 2) EXPECT_EQ(back[i], args[i]) << i;
  // The call ends: its buffers go (LeakSanitizer watches).
  s->stmtFlags &= ~BaseStatement::AsyncPending;
  EXPECT_EQ(s->catalogEntryExit(0, back, 8), SQL_SUCCESS);
}

// Memory running out while the strings are saved fails the call instead
// of leaving a stack out of step.
TEST_F(Base8SaveStackTest, SaveWithoutMemoryFailsTheCall) {
  const std::u16string schema = u"SCHEMA";
  uintptr_t args[8] = {0, 0, reinterpret_cast<uintptr_t>(schema.c_str()), static_cast<uintptr_t>(static_cast<SQLSMALLINT>(SQL_NTS)),
                       0, 0, 0, 0};
  ASSERT_EQ(s->standardEntrance(SQL_API_SQLCOLUMNS), 0);
  s->catalogFunction = SQL_API_SQLCOLUMNS;
  s->stmtFlags |= BaseStatement::AsyncPending;
  zuAllocSeam::failAfter(0);
  const SQLRETURN rc = s->catalogEntryExit(0, args, 8);
  zuAllocSeam::reset();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_FALSE(s->stmtFlags & BaseStatement::AsyncPending);
}

// Memory running out while a string comes back fails the repeated call
// instead of passing it a null argument, and leaves nothing on the stack.
TEST_F(Base8SaveStackTest, RestoreWithoutMemoryFailsTheCall) {
  const std::u16string schema = u"SCHEMA", table = u"T";
  uintptr_t args[8] = {0, 0, reinterpret_cast<uintptr_t>(schema.c_str()), static_cast<uintptr_t>(static_cast<SQLSMALLINT>(SQL_NTS)),
                       reinterpret_cast<uintptr_t>(table.c_str()), 1, 0, 0};
  ASSERT_EQ(s->standardEntrance(SQL_API_SQLCOLUMNS), 0);
  s->catalogFunction = SQL_API_SQLCOLUMNS;
  s->stmtFlags |= BaseStatement::AsyncPending;
  ASSERT_EQ(s->pushArgument(7), 0);  // what the function itself saved before them
  ASSERT_EQ(s->catalogEntryExit(0, args, 8), SQL_STILL_EXECUTING);
  ASSERT_EQ(s->standardEntrance(SQL_API_SQLCOLUMNS), 0);
  uintptr_t back[8] = {};
  zuAllocSeam::failAfter(0);
  const int failed = s->catalogRestoreArguments(back, 8);
  zuAllocSeam::reset();
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_EQ(s->catalogEntryExit(1, back, 8), SQL_ERROR);
  EXPECT_FALSE(s->stmtFlags & BaseStatement::AsyncPending);
}

}  // namespace
