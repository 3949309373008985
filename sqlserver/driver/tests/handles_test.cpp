// Environments and connections: allocation, the connection's defaults, the
// environment's list of connections and what freeing leaves.
#include <dlfcn.h>

#include "tdstest.h"

using namespace tdsw;

namespace {

// Looks into the environment's connection list behind the public handle functions. The fixture's
// own connection takes slot 1, so connections allocated by a test begin at slot 2.
class HandlesTest : public TdsTest {
 protected:
  EnvironmentRecord* environment() { return static_cast<EnvironmentRecord*>(env); }
  // Slots count from 1. The local starts as null, so a lookup that stores nothing reads the same
  // as a freed slot.
  void* slot(unsigned i) {
    void* entry = nullptr;
    GetPl(environment()->connections, &entry, i);
    return entry;
  }
};

// Freeing a connection empties its slot without moving the others, and the next allocation takes
// the first empty one. The used count therefore marks the highest slot in use: it stays 2 when the
// third connection goes into slot 1.
TEST_F(HandlesTest, FreedSlotIsReusedByTheNextConnection) {
  SQLHDBC second = nullptr, third = nullptr;
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &second), SQL_SUCCESS);
  EXPECT_EQ(slot(1), dbc);
  EXPECT_EQ(slot(2), second);
  ASSERT_EQ(tdsw::SQLFreeConnect(dbc), SQL_SUCCESS);
  // Cleared so that the fixture's teardown does not free the same connection again.
  dbc = nullptr;
  EXPECT_EQ(slot(1), nullptr);
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &third), SQL_SUCCESS);
  EXPECT_EQ(slot(1), third);
  EXPECT_EQ(environment()->connections->used, 2);
  tdsw::SQLFreeConnect(third);
  tdsw::SQLFreeConnect(second);
}

// Six connections and the fixture's own make seven, and the last one must be found in slot 7 after
// the list has grown.
TEST_F(HandlesTest, ManyConnectionsGrowTheList) {
  SQLHDBC more[6];
  for (SQLHDBC& c : more) ASSERT_EQ(tdsw::SQLAllocConnect(env, &c), SQL_SUCCESS);
  EXPECT_EQ(environment()->connections->used, 7);
  EXPECT_EQ(slot(7), more[5]);
  // Frees the extra connections while the environment that lists them still exists.
  for (SQLHDBC c : more) tdsw::SQLFreeConnect(c);
}

TEST_F(HandlesTest, NeverConnectedConnectionFreesEverythingAndLeavesANullSlot) {
  // ASan's leak check covers the blocks; the list keeps a null slot.
  ASSERT_EQ(tdsw::SQLFreeConnect(dbc), SQL_SUCCESS);
  dbc = nullptr;
  // Contrast this with a freed slot below a live one, which stays inside the used range until it
  // is filled again.
  EXPECT_EQ(environment()->connections->used, 0);  // it was the last used slot
  EXPECT_EQ(slot(1), nullptr);
  EXPECT_EQ(environment()->utf8Converter, nullptr);  // the environment's copies went with it
  EXPECT_EQ(environment()->latin1Converter, nullptr);
}

// The flag is taken over at the moment of allocation, so the version has to be set on the
// environment before the connection is made. The fixture's connection starts without it.
TEST_F(HandlesTest, OdbcTwoEnvironmentMarksItsConnections) {
  EXPECT_EQ(conn->connFlags & kConnOdbc2, 0);
  // The ODBC version travels as an integer inside the pointer argument and is not read through it.
  ASSERT_EQ(tdsw::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
            SQL_SUCCESS);
  SQLHDBC old = nullptr;
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &old), SQL_SUCCESS);
  // Compares the complete flag word, so a new connection that started with a further flag would
  // fail here.
  EXPECT_EQ(static_cast<ConnectionRecord*>(old)->connFlags, kConnOdbc2);
  tdsw::SQLFreeConnect(old);
}

// Pins the state of a connection before any login. Code elsewhere reads these fields and slots by
// number, so a changed default should be a deliberate change in both places.
TEST_F(HandlesTest, ConnectionDefaults) {
  EXPECT_EQ(conn->head.kind, kConnection);
  EXPECT_EQ(conn->environment, environment());
  // HeapSize reports what was really requested for the block, so the check catches a buffer whose
  // size drifts from the documented one.
  EXPECT_EQ(HeapSize(conn->heap, 0, conn->inputBuffer), 8192u);
  EXPECT_EQ(HeapSize(conn->heap, 0, conn->outputBuffer), 16378u);
  EXPECT_EQ(HeapSize(conn->heap, 0, conn->tokenBuffer), 269u);
  // The stored size must match the block above, since it is the limit a writer of the token buffer
  // can go by.
  EXPECT_EQ(conn->tokenBufferSize, 269u);
  EXPECT_EQ(HeapSize(conn->heap, 0, conn->typeCache), 2642u);
  EXPECT_EQ(conn->packetSize, 8192);
  EXPECT_EQ(conn->descriptors->allocated, 20);
  EXPECT_EQ(conn->descriptors->growStep, 5);
  // A pointer of eight bytes and a smaller state are padded to 16, so this number holds for a
  // 64-bit build.
  EXPECT_EQ(conn->descriptors->elementSize, 16u);  // a state and a pointer
  EXPECT_EQ(environment()->connections->elementSize, sizeof(void*));
  EXPECT_EQ(conn->textSizeDefault, 4096u);
  // The flags are not zero before login, so code that tests them on an unconnected handle sees
  // these bits set.
  EXPECT_EQ(conn->serverFlags, 12280u);
  const std::pair<unsigned, SQLULEN> slots[] = {
      {kSlotAccessMode, 0},         {kSlotAutocommit, 1},           {kSlotLoginTimeout, 15},
      {kSlotTxnIsolation, 2},       {kSlotUseProcForPrepare, 1},    {kSlotConnectionDead, 1},
      {kSlotPerfQueryInterval, 30000}, {kSlotQuotedIdentifiers, 1}, {kSlotAnsiNullsPaddingWarnings, 1},
      {kSlotConcatNull, 1},         {kSlotBcpMode, 0},              {kSlotTranslate, 0},
      {kSlotCurrentCatalog, 0},     {kSlotPacketSizeRequested, 0},  {kSlotIntegratedSecurity, 0}};
  for (const auto& s : slots) EXPECT_EQ(conn->attributes[s.first], s.second) << "slot " << s.first;
  EXPECT_EQ(sizeof conn->attributes[0], sizeof(void*));  // owned texts live in slots
  // Statement defaults: concurrency, rowset size, simulate cursor, retrieve
  // data, parameter-set size, row array size, text-pointer logging.
  const std::pair<unsigned, SQLULEN> options[] = {{9, 1}, {11, 1}, {12, 2}, {13, 1}, {24, 1}, {29, 1}, {44, 1},
                                                  {2, 0}, {8, 0}};
  // The index is the ODBC attribute number plus 2: concurrency is attribute 7 and sits at 9, where
  // 1 means read-only.
  for (const auto& o : options) EXPECT_EQ(conn->statementDefaults[o.first], o.second) << "option " << o.first;
  ASSERT_NE(conn->connectionStatement, nullptr);
  EXPECT_EQ(conn->connectionStatement->connection, conn);
  // The connection's internal statement takes its options from the defaults above, as the equal
  // value in slot 9 shows.
  EXPECT_EQ(conn->connectionStatement->options[9], 1u);
  ASSERT_NE(conn->utf8Converter, nullptr);
  ASSERT_NE(conn->latin1Converter, nullptr);
  // Compares pointers, not names: the environment and this connection refer to the very same
  // converter.
  EXPECT_EQ(environment()->utf8Converter, conn->utf8Converter);
  EXPECT_EQ(environment()->latin1Converter, conn->latin1Converter);
  UErrorCode status = U_ZERO_ERROR;
  EXPECT_STREQ(ucnv_getName(conn->latin1Converter, &status), "ISO-8859-1");
}

TEST_F(HandlesTest, WideBuffersAreUtf16ByDefault) {
  // The driver manager's SQLWCHAR is a UTF-16 unit.
  EXPECT_EQ(conn->appWcharForm, kWcharUtf16);
}

TEST_F(HandlesTest, EnvironmentAttributes) {
  SQLINTEGER value = -1, length = 0;
  ASSERT_EQ(tdsw::SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, &length), SQL_SUCCESS);
  // The fixture has already chosen ODBC 3; the start value of -1 proves that the call wrote the
  // answer.
  EXPECT_EQ(value, SQL_OV_ODBC3);
  EXPECT_EQ(length, 4);
  // Attribute 0 is set here and read back as SQL_ATTR_CONNECTION_POOLING, so both numbers must
  // lead to the same setting.
  ASSERT_EQ(tdsw::SQLSetEnvAttr(env, 0, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_CP_ONE_PER_DRIVER);
  ASSERT_EQ(tdsw::SQLSetEnvAttr(env, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_RELAXED_MATCH), 0),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLGetEnvAttr(env, SQL_ATTR_CP_MATCH, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_CP_RELAXED_MATCH);
  ASSERT_EQ(tdsw::SQLGetEnvAttr(env, 1065, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(value, 1);  // UTF-16
  ASSERT_EQ(tdsw::SQLSetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
  // Also passes a null length pointer, which has to be accepted.
  ASSERT_EQ(tdsw::SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_OV_ODBC3);  // other attributes store nothing
}

TEST_F(HandlesTest, ConverterFailurePostsTheIcuErrorOnTheEnvironment) {
  // ICU cannot open a converter of this name and reports U_FILE_ACCESS_ERROR, which must then
  // appear on the environment, as there is no connection to carry it.
  SetUtf8ConverterNameForTesting("no-such-converter-x");
  // A non-null start value shows that the failing call itself clears the handle.
  SQLHDBC failed = reinterpret_cast<SQLHDBC>(1);
  EXPECT_EQ(tdsw::SQLAllocConnect(env, &failed), SQL_ERROR);
  // Restored straight after the call, so that later connections open the real converter again.
  SetUtf8ConverterNameForTesting(nullptr);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(messages(env), std::to_string(ICUErrorMessage(U_FILE_ACCESS_ERROR)));
  // The failed connection must leave no trace in the list: the fixture's entry is still first and
  // the used count is still 1.
  EXPECT_EQ(slot(1), dbc);
  EXPECT_EQ(environment()->connections->used, 1);
  EXPECT_EQ(environment()->utf8Converter, conn->utf8Converter);  // the earlier copy stays
}

TEST_F(HandlesTest, MemoryFailureAtEachStepLeavesTheEnvironmentsMemoryError) {
  // Every allocation of a connection in turn; ASan reports what a failing
  // path leaks.
  for (int n = 0; n < 12; ++n) {
    // Clears the memory error of the previous round; otherwise the flag checked below could be a
    // leftover.
    FreeErrors(env);
    HeapFailAfter(n);
    SQLHDBC c = nullptr;
    short rc = tdsw::SQLAllocConnect(env, &c);
    // Disarmed before the connection is freed or a check runs, so that neither of them meets the
    // forced failure.
    HeapFailAfter(-1);
    // Once the failure point lies behind the last allocation the call succeeds, and the connection
    // has to be freed like any other.
    if (rc == SQL_SUCCESS) {
      tdsw::SQLFreeConnect(c);
      continue;
    }
    EXPECT_EQ(rc, SQL_ERROR) << n;
    EXPECT_EQ(c, nullptr) << n;
    EXPECT_TRUE(environment()->head.diagFlags & kDiagMemoryError) << n;
  }
  EXPECT_EQ(slot(1), dbc);
}

// An unknown handle type on a valid parent is an ordinary error, while a null handle gives
// SQL_INVALID_HANDLE because there is no record to post a message on.
TEST_F(HandlesTest, AllocHandleDispatches) {
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(static_cast<StatementRecord*>(stmt)->head.kind, kStatement);
  EXPECT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(tdsw::SQLAllocHandle(99, env, &stmt), SQL_ERROR);
  EXPECT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_ENV, nullptr), SQL_INVALID_HANDLE);
}

// The module as a driver manager reaches it: SQLSetEnvAttr(200) first.
TEST_F(HandlesTest, ModuleAllocatesThroughItsExports) {
  // RTLD_NOW makes an unresolved symbol fail at this line and not in the middle of a call.
  // RTLD_LOCAL keeps the module's symbols out of the global scope, so the test reaches them
  // through dlsym and not through the functions linked into the test program.
  void* module = dlopen(TDSWIRE23_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto alloc = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>(dlsym(module, "SQLAllocHandle"));
  auto release = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>(dlsym(module, "SQLFreeHandle"));
  auto setEnv = reinterpret_cast<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>(
      dlsym(module, "SQLSetEnvAttr"));
  ASSERT_TRUE(alloc && release && setEnv);
  SQLHENV e = nullptr;
  SQLHDBC c = nullptr;
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, nullptr, &e), SQL_SUCCESS);
  ASSERT_EQ(setEnv(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(alloc(SQL_HANDLE_DBC, e, &c), SQL_SUCCESS);
  // The cast relies on the test program and the module being built with the same record layout.
  EXPECT_EQ(static_cast<ConnectionRecord*>(c)->appWcharForm, kWcharUtf16);
  EXPECT_EQ(release(SQL_HANDLE_DBC, c), SQL_SUCCESS);
  EXPECT_EQ(release(SQL_HANDLE_ENV, e), SQL_SUCCESS);
  // Comes last, because the functions that release the handles live in the module.
  dlclose(module);
}

}  // namespace

namespace {

TEST_F(HandlesTest, ModuleCarriesItsVersionPair) {
  void* module = dlopen(TDSWIRE23_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto version = reinterpret_cast<const char* (*)()>(dlsym(module, "getFileVersionString"));
  auto company = reinterpret_cast<const char* (*)()>(dlsym(module, "getCompanyNameString"));
  ASSERT_TRUE(version && company);
  // SQL_DRIVER_VER in the info tests expects the same text, so the two change together.
  EXPECT_STREQ(version(), "05.30.0142 (b0103, U0073)");
  EXPECT_STRNE(company(), "");
  dlclose(module);
}

// The statement functions reach the module's own statements.
TEST_F(HandlesTest, ModuleFreesStatementsThroughItsExports) {
  void* module = dlopen(TDSWIRE23_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto alloc = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>(dlsym(module, "SQLAllocHandle"));
  auto release = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>(dlsym(module, "SQLFreeHandle"));
  auto freeStmt = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>(dlsym(module, "SQLFreeStmt"));
  auto setEnv = reinterpret_cast<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>(
      dlsym(module, "SQLSetEnvAttr"));
  ASSERT_TRUE(alloc && release && freeStmt && setEnv);
  SQLHENV e = nullptr;
  SQLHDBC c = nullptr;
  SQLHSTMT s = nullptr;
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, nullptr, &e), SQL_SUCCESS);
  ASSERT_EQ(setEnv(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(alloc(SQL_HANDLE_DBC, e, &c), SQL_SUCCESS);
  ASSERT_EQ(alloc(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  // SQL_UNBIND and SQL_CLOSE leave the handle valid, and closing succeeds although no cursor was
  // opened. SQL_DROP frees the statement, so it comes last and the handle is not released a second
  // time.
  EXPECT_EQ(freeStmt(s, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(freeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(freeStmt(s, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(release(SQL_HANDLE_DBC, c), SQL_SUCCESS);
  EXPECT_EQ(release(SQL_HANDLE_ENV, e), SQL_SUCCESS);
  dlclose(module);
}

}  // namespace
