// Statement records: their places in the connection's list, the partial
// resets of SQLFreeStmt, the entry discipline against a running cancel,
// and the names the statement layer makes for procedures and cursors.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tdsbuffers.h"
#include "tdsstatement.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

std::u16string str(const uint16_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }
const uint16_t* u16(const char16_t* text) { return reinterpret_cast<const uint16_t*>(text); }

class StatementTest : public TdsTest {
 protected:
  SQLHSTMT allocate() {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    return s;
  }
  // Looks a statement up in the connection's list, which counts from 1, so 0 means that it is not
  // there.
  unsigned indexOf(SQLHSTMT s) {
    PlArray* list = conn->statements;
    for (unsigned i = 1; i <= list->used; i++) {
      void* entry;
      GetPl(list, &entry, i);
      if (entry == s) return i;
    }
    return 0;
  }
  // A call uses up one value of the name counter, so a second call gives another name. The
  // reported length has to leave out the closing zero.
  std::u16string procedureName(ConnectionRecord* c) {
    uint16_t name[kProcedureNameUnits];
    int16_t length = 0;
    CreateUniqueIdentifier(c, name, &length);
    EXPECT_EQ(static_cast<size_t>(length), str(name).size());
    return str(name);
  }
  void setUser(ConnectionRecord* c, const char16_t* user) {
    memcpy(c->userName, user, (std::char_traits<char16_t>::length(user) + 1) * 2);
  }
};

TEST_F(StatementTest, TakesTheFirstFreeIndexAfterTheConnectionStatement) {
  EXPECT_EQ(indexOf(conn->connectionStatement), 1u);
  SQLHSTMT a = allocate(), b = allocate(), c = allocate();
  EXPECT_EQ(indexOf(a), 2u);
  EXPECT_EQ(indexOf(b), 3u);
  EXPECT_EQ(indexOf(c), 4u);
  ASSERT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
  // The place of b is free again, so d gets index 3 and not 5.
  SQLHSTMT d = allocate();
  EXPECT_EQ(indexOf(d), 3u);
  for (SQLHSTMT s : {a, c, d}) tdsw::SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(StatementTest, NewStatementHasItsRequestBufferAndTheConnectionsDefaults) {
  // Options lie two slots above their attribute number, so SQL_ATTR_QUERY_TIMEOUT, which is 0, is
  // in slot 2. The connection's own statement existed before this change and keeps 0.
  conn->statementDefaults[SQL_ATTR_QUERY_TIMEOUT + 2] = 9;
  SQLHSTMT s = allocate();
  StatementRecord* r = static_cast<StatementRecord*>(s);
  EXPECT_EQ(r->requestCapacity, 16378u);
  ASSERT_NE(r->requestBuffer, nullptr);
  EXPECT_EQ(r->options[SQL_ATTR_QUERY_TIMEOUT + 2], 9u);
  EXPECT_EQ(conn->connectionStatement->options[SQL_ATTR_QUERY_TIMEOUT + 2], 0u);
  EXPECT_EQ(r->stateBits & 0xF, 0x3u);
  tdsw::SQLFreeHandle(SQL_HANDLE_STMT, s);
}

struct FreeCase {
  SQLUSMALLINT option;
  uint32_t bitsBefore;
  int32_t rowCount;    // afterwards; set to 5 before
  uint32_t bitsAfter;  // the low four
};

class FreeStmtTest : public StatementTest, public ::testing::WithParamInterface<FreeCase> {};

TEST_P(FreeStmtTest, ResetsWhatTheModeDoesNotKeep) {
  SQLHSTMT s = allocate();
  StatementRecord* r = static_cast<StatementRecord*>(s);
  // The values set here show what a mode resets: firstExecute comes back to 1 under the three
  // options tested, while rowCount goes to -1 under SQL_CLOSE alone.
  r->stateBits = GetParam().bitsBefore | kRowCountKnown;
  r->rowCount = 5;
  r->firstExecute = 0;
  ASSERT_EQ(tdsw::SQLFreeStmt(s, GetParam().option), SQL_SUCCESS);
  EXPECT_EQ(r->rowCount, GetParam().rowCount);
  EXPECT_EQ(r->stateBits & 0xF, GetParam().bitsAfter);
  EXPECT_EQ(r->firstExecute, 1u);
  tdsw::SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// The last row shows that SQL_CLOSE leaves a statement prepared: the low bits stay 0x3 and 0x8 is
// still set, together 0xB.
INSTANTIATE_TEST_SUITE_P(Modes, FreeStmtTest,
                         ::testing::Values(FreeCase{SQL_UNBIND, 0x3, 5, 0x3}, FreeCase{SQL_UNBIND, 0x1, 5, 0x1},
                                           FreeCase{SQL_RESET_PARAMS, 0x3, 5, 0x3},
                                           FreeCase{SQL_CLOSE, 0x3, -1, 0x3},
                                           FreeCase{SQL_CLOSE, 0x3 | kPrepared, -1, 0xB}));

// The hook's lambda captures nothing, so its counter lives at namespace scope. It is atomic
// because the caller thread counts while the test thread reads.
std::atomic<int> entered{0};

// A cancel holds the state lock: a thread entering meanwhile waits for it.
TEST_F(StatementTest, EntryWaitsForARunningCancel) {
  SQLHSTMT s = allocate();
  StatementRecord* r = static_cast<StatementRecord*>(s);
  SetStatementEntryHookForTesting([](StatementRecord*) { entered++; });
  entered = 0;
  // The lock is taken before the thread starts, or the caller could be through before the cancel
  // is in place.
  CriticalSectionEnter(&r->stmtStateLock);
  r->cancelPending = 1;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    EXPECT_EQ(tdsw::SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
    done = true;
  });
  // Gives the caller time to reach the lock, so that an entry that did not wait would show in the
  // checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(entered.load(), 0);
  EXPECT_FALSE(done.load());
  // Cleared while the lock is still held, so the caller finds no pending cancel once it gets in.
  r->cancelPending = 0;
  CriticalSectionLeave(&r->stmtStateLock);
  caller.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(entered.load(), 1);
  EXPECT_EQ(r->enteringThread, pthread_t{});
  // The hook would outlast this test and go on counting in later ones.
  SetStatementEntryHookForTesting(nullptr);
  tdsw::SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// The counter is hexadecimal and shared by the connections: the names on conn carry a and a + 1,
// and the first name on other carries a + 2. It starts at index 17 on conn, behind odbc# and
// twelve letters, and at index 6 on other, whose user name is the single letter u.
TEST_F(StatementTest, ProcedureNamesCountUpAcrossConnections) {
  conn->tdsVersion = 0x42;
  setUser(conn, u"abcdefghijklmnopq");
  std::u16string first = procedureName(conn);
  std::u16string second = procedureName(conn);
  // "odbc#", twelve units of the user name, the counter.
  ASSERT_EQ(first.substr(0, 17), u"odbc#abcdefghijkl");
  ASSERT_EQ(second.substr(0, 17), u"odbc#abcdefghijkl");
  unsigned long a = std::stoul(std::string(first.begin() + 17, first.end()), nullptr, 16);
  unsigned long b = std::stoul(std::string(second.begin() + 17, second.end()), nullptr, 16);
  EXPECT_EQ(b, a + 1);
  SQLHDBC other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &other), SQL_SUCCESS);
  ConnectionRecord* o = static_cast<ConnectionRecord*>(other);
  o->tdsVersion = 0x70;
  setUser(o, u"u");
  std::u16string third = procedureName(o);
  EXPECT_EQ(std::stoul(std::string(third.begin() + 6, third.end()), nullptr, 16), a + 2);
  tdsw::SQLFreeConnect(other);
}

TEST_F(StatementTest, ProcedureNameTakesOnlyIdentifierCharactersOfTheUser) {
  conn->tdsVersion = 0x70;
  // Blanks, punctuation and the accented letter drop out and the underscore stays, which leaves
  // abcd_e behind odbc#, eleven units together.
  setUser(conn, u"a b;c]--d'_\u00e9e");
  std::u16string name = procedureName(conn);
  EXPECT_EQ(name.substr(0, 11), u"odbc#abcd_e");
  for (char16_t u : name.substr(11)) EXPECT_TRUE(isxdigit(u)) << static_cast<int>(u);
}

TEST_F(StatementTest, OlderServersGetATemporaryName) {
  conn->tdsVersion = 0x42;
  // With this bit under 4.2 the name starts with # and the user name shrinks to one letter. Index
  // 7 then already holds a hex digit; a longer part of the user name would put an s there.
  conn->serverFlags |= 0x4000;
  setUser(conn, u"user");
  EXPECT_EQ(procedureName(conn).substr(0, 7), u"#odbc#u");
  EXPECT_TRUE(isxdigit(procedureName(conn)[7]));
}

struct IdentifierCase {
  std::u16string text;
  uint8_t tdsVersion;
  SQLULEN quoted;
  int valid;
};

class IdentifierTest : public StatementTest, public ::testing::WithParamInterface<IdentifierCase> {};

TEST_P(IdentifierTest, Decides) {
  conn->tdsVersion = GetParam().tdsVersion;
  conn->attributes[kSlotQuotedIdentifiers] = GetParam().quoted;
  EXPECT_EQ(IsValidIdentifier(conn, u16(GetParam().text.c_str()), static_cast<int>(GetParam().text.size())),
            GetParam().valid);
}

// A name of 31 units passes under 7.0 and fails under 4.2, and 129 units are too many even when
// quoted. A leading digit needs quoted identifiers, while $ may lead without them.
INSTANTIATE_TEST_SUITE_P(Cases, IdentifierTest,
                         ::testing::Values(IdentifierCase{std::u16string(31, u'c'), 0x70, 0, 1},
                                           IdentifierCase{std::u16string(31, u'c'), 0x42, 0, 0},
                                           IdentifierCase{std::u16string(129, u'c'), 0x70, 1, 0},
                                           IdentifierCase{u"1abc", 0x70, 0, 0}, IdentifierCase{u"1abc", 0x42, 0, 0},
                                           IdentifierCase{u"1abc", 0x70, 1, 1}, IdentifierCase{u"1abc", 0x42, 1, 1},
                                           IdentifierCase{u"$abc", 0x42, 0, 1}, IdentifierCase{u"a b", 0x70, 0, 0},
                                           IdentifierCase{u"_a#1$", 0x70, 0, 1}, IdentifierCase{u"", 0x70, 1, 0}));

struct UseCase {
  std::u16string name;
  SQLULEN quoted;
  uint16_t serverMajor;
  std::u16string text;
};

class BuildUseTest : public StatementTest, public ::testing::WithParamInterface<UseCase> {};

TEST_P(BuildUseTest, QuotesTheName) {
  conn->attributes[kSlotQuotedIdentifiers] = GetParam().quoted;
  conn->serverMajor = GetParam().serverMajor;
  uint16_t out[1024];
  ASSERT_NE(BuildUse(conn, u16(GetParam().name.c_str()), static_cast<int>(GetParam().name.size()), out), 0);
  EXPECT_EQ(str(out), GetParam().text);
}

// The closing quote character is doubled inside the name, so a]b; drop table t stays one bracketed
// name and cannot end it early. With quoted identifiers the name goes in double quotes, where ] is
// left single. At serverMajor 8 a query for the character set follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildUseTest,
    ::testing::Values(UseCase{u"sales", 0, 6, u"use [sales]"}, UseCase{u"a]b; drop table t", 0, 6, u"use [a]]b; drop table t]"},
                      UseCase{u"a\"b", 1, 6, u"use \"a\"\"b\""}, UseCase{u"x]", 1, 6, u"use \"x]\""},
                      UseCase{u"db", 1, 8,
                              u"use \"db\" select 504,c.name,c.description,c.definition from master.dbo.syscharsets c "
                              u"where c.id = convert(tinyint, databasepropertyex( db_name(), 'sqlcharset'))"}));

// Names reach 25 units and more: the list keeps them whole.
TEST_F(StatementTest, ProceduresKeptForDisconnectKeepTheirWholeNames) {
  conn->tdsVersion = 0x42;
  setUser(conn, u"abcdefghijklmnop");
  std::u16string a = procedureName(conn), b = procedureName(conn);
  // The name must be longer than its 17-unit prefix, so that the comparison takes in the counter,
  // the part that tells the two names apart.
  ASSERT_GT(a.size(), 17u);
  ASSERT_EQ(KeepProcedureForDrop(conn, u16(a.c_str())), 0);
  ASSERT_EQ(KeepProcedureForDrop(conn, u16(b.c_str())), 0);
  PlArray* list = static_cast<PlArray*>(conn->procedureDropList);
  ASSERT_EQ(list->used, 2u);
  EXPECT_EQ(str(reinterpret_cast<uint16_t*>(list->slot(1))), a);
  EXPECT_EQ(str(reinterpret_cast<uint16_t*>(list->slot(2))), b);
}

}  // namespace

namespace {

TEST_F(StatementTest, OnlyTheBusyOwnerHoldsTheConnection) {
  SQLHSTMT a = allocate(), b = allocate();
  StatementRecord* sa = static_cast<StatementRecord*>(a);
  StatementRecord* sb = static_cast<StatementRecord*>(b);
  // The answer 0 takes two things: the statement is busyOwner and bit 0x0400 is set.
  conn->busyOwner = sa;
  conn->netFlags |= 0x0400;
  EXPECT_EQ(IsConnectionNotBusyWithMe(sa), 0);
  EXPECT_EQ(IsConnectionNotBusyWithMe(sb), 1);
  conn->netFlags &= ~0x0400u;
  EXPECT_EQ(IsConnectionNotBusyWithMe(sa), 1);
  // busyOwner points to the record of a, so it is cleared before a is dropped.
  conn->busyOwner = nullptr;
  tdsw::SQLFreeStmt(a, SQL_DROP);
  tdsw::SQLFreeStmt(b, SQL_DROP);
}

TEST_F(StatementTest, QueueItWritesToTheTextCopyOrTheRequest) {
  SQLHSTMT s = allocate();
  StatementRecord* st = static_cast<StatementRecord*>(s);
  ExtBuffer* text = nullptr;
  ASSERT_EQ(CreateExtBuffer(st, &text, 4, 4), 0);
  // The copy grows and takes the bytes as they are.
  EXPECT_EQ(QueueIt(st, &text, "abcdef", 6, 0, 1), 0);
  EXPECT_EQ(text->used, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text->data()), 6), "abcdef");
  EXPECT_EQ(st->requestUsed, 0u);
  // Without a copy the bytes go behind the request's packet header.
  EXPECT_EQ(QueueIt(st, nullptr, "xyz", 3, 0, 3), 0);
  // requestUsed counts the payload alone, so the text starts at offset 8, while byte 0 takes the
  // last argument of the call.
  EXPECT_EQ(st->requestUsed, 3u);
  EXPECT_EQ(st->requestBuffer[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st->requestBuffer) + 8, 3), "xyz");
  SQLFreeMemory(st, text);
  tdsw::SQLFreeStmt(s, SQL_DROP);
}

}  // namespace
