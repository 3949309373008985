// The 8-bit framework build: its text types, and a connection call's bracket.
#include "bareconn.h"
#include "baseconn.h"
#include "baseerr.h"
#include "baselock.h"
#include "basecvt.h"
#include "basestr.h"
#include "zutestenv.h"

#include <cstring>

namespace {

// Compile-time checks first pin the text traits to byte units, so a build with the wrong text
// width stops before any test runs. The runtime tests then drive real framework objects and
// compare return codes, byte lengths and texts. A small connection class supplies a driver name
// and one call that runs entrance, body and exit in order. Where a test allocates an environment,
// it deletes the connection before releasing the environment, because the environment counts its
// connections.
static_assert(WD_BASE_UTF16 == 0, "wdbase8 is the 8-bit build");
static_assert(std::is_same<BaseTextTraits::Unit, unsigned char>::value, "8-bit units");
static_assert(std::is_same<BaseTextTraits::String, ZuString>::value, "8-bit strings");
static_assert(std::is_same<BaseTextTraits::Parser, ZuValueParser>::value, "8-bit parser");

class Narrow8Connection : public BareConnection {
 public:
  explicit Narrow8Connection(BaseEnv* env) : BareConnection(env) {}
  void getDriverResourceStr(uint16_t id, unsigned char* out) override {
    // Just this id is answered here; other ids go to the base class. The text shows up as "ODBC
    // Narrow driver" in the message prefixes expected below.
    if (id != 20112) return BaseConnection::getDriverResourceStr(id, out);
    // Seven bytes are the six letters and the terminator.
    memcpy(out, "Narrow", 7);
  }
  SQLRETURN call(int warnings) {
    // A nonzero entrance means the call was refused, and it still leaves through standardExit.
    if (standardEntrance(SQL_API_SQLGETINFO)) return standardExit(SQL_ERROR);
    // A trylock returns nonzero at once when the mutex is taken, so held shows whether the
    // entrance locked it. A blocking lock would hang here.
    held = pthread_mutex_trylock(&connectionLock.mutex) != 0;
    for (int i = 0; i < warnings; i++) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
    return standardExit(SQL_SUCCESS);
  }
  bool held = false;
};

using Base8Test = ZuTestEnv;

TEST_F(Base8Test, BracketLocksAndPromotesWarnings) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
  Narrow8Connection* c = new Narrow8Connection(env);
  ASSERT_NE(c, nullptr);
  c->threadingModel = BASE_THREAD_PER_CONNECTION;
  // The body hands SQL_SUCCESS to the exit, and the one posted warning makes the exit return
  // SQL_SUCCESS_WITH_INFO. The later call without warnings returns plain SQL_SUCCESS, so nothing
  // carries over.
  EXPECT_EQ(c->call(1), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(c->held);
  EXPECT_EQ(c->call(0), SQL_SUCCESS);
  // A result of 0 means this line has just taken the lock, hence the unlock that follows.
  EXPECT_EQ(pthread_mutex_trylock(&c->connectionLock.mutex), 0);
  pthread_mutex_unlock(&c->connectionLock.mutex);
  EXPECT_EQ(env->connectionCount, 1u);
  delete c;
  EXPECT_EQ(env->connectionCount, 0u);
  EXPECT_EQ(BaseEnv::release(env), SQL_SUCCESS);
  EXPECT_EQ(mdsGetPerTaskData(PTD_DRIVER_LOCKS), nullptr);
}

// A diagnostic posted in the 8-bit build reads back through its own
// SQLGetDiagField, strings in UTF-8.
TEST_F(Base8Test, DiagnosticReadsBackInEightBits) {
  useModuleCatalogue("uxutltest", nullptr);
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
  Narrow8Connection* c = new Narrow8Connection(env);
  ASSERT_NE(c, nullptr);
  // The length counts bytes: two letters plus the two-byte accented character make 4.
  c->serverName.initialize(reinterpret_cast<const unsigned char*>("DB\xc3\xa9"), 4, zuCPUTF8);
  ASSERT_EQ(c->standardEntrance(SQL_API_SQLEXECDIRECT), 0);
  addOdbcError(BASE_ERR_GENERAL);
  addNativeError(BASE_ERR_GENERAL, -204, reinterpret_cast<const unsigned char*>("caf\xc3\xa9"), zuCPUTF8);
  EXPECT_EQ(c->standardExit(SQL_ERROR), SQL_ERROR);
  BaseErrorList& list = c->errorList;
  char text[256];
  SQLSMALLINT length = 0;
  EXPECT_EQ(list.SQLGetDiagField(1, SQL_DIAG_SQLSTATE, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "HY000");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(list.SQLGetDiagField(1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "[Quillon Corvane][ODBC Narrow driver]General error");
  EXPECT_EQ(list.SQLGetDiagField(2, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &length), SQL_SUCCESS);
  // The native error carries the server name in brackets after the driver prefix; the first
  // record, posted without native text, has no such part.
  const char expected[] = "[Quillon Corvane][ODBC Narrow driver][DB\xc3\xa9]caf\xc3\xa9";
  EXPECT_STREQ(text, expected);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(strlen(expected)));
  // A cut never splits a character and reports the cut.
  EXPECT_EQ(list.SQLGetDiagField(2, SQL_DIAG_MESSAGE_TEXT, text, static_cast<SQLSMALLINT>(strlen(expected)), &length),
            SQL_SUCCESS_WITH_INFO);
  // The buffer leaves room for one byte less than the text. The last character needs two bytes, so
  // it is dropped whole and the result is two bytes shorter.
  EXPECT_EQ(std::string(text), std::string(expected, strlen(expected) - 2));
  SQLINTEGER native = 0;
  EXPECT_EQ(list.SQLGetDiagField(2, SQL_DIAG_NATIVE, &native, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(native, -204);
  EXPECT_EQ(length, 4);
  // So does a cut string field, and one that fits does not.
  EXPECT_EQ(list.SQLGetDiagField(1, SQL_DIAG_CONNECTION_NAME, text, 8, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "Corvane");
  // Eight bytes hold seven letters and the terminator, while the length still reports all 26; a
  // buffer of 27 then fits exactly.
  EXPECT_EQ(length, 26);
  EXPECT_EQ(list.SQLGetDiagField(1, SQL_DIAG_CONNECTION_NAME, text, 27, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "Corvane ODBC Narrow driver");
  EXPECT_EQ(list.SQLGetDiagField(1, SQL_DIAG_SQLSTATE, text, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "HY00");
  EXPECT_EQ(list.getCount(), 2u);
  delete c;
  EXPECT_EQ(BaseEnv::release(env), SQL_SUCCESS);
}

}  // namespace

namespace {

// The conversion vocabulary and the string arguments are the same code in
// the 8-bit build.
TEST_F(Base8Test, StringArgumentsAndValidityInEightBits) {
  BaseInString in(reinterpret_cast<const unsigned char*>("abcdef"), 4);
  EXPECT_EQ(std::string("abcd"), reinterpret_cast<const char*>(in.asCStr(0)));
  unsigned char buf[4];
  SQLINTEGER len = 0;
  // Four bytes take "abc" and a terminator, but the reported length is the uncut 4.
  BaseOutString out(buf, 4, &len, nullptr);
  out.setStrValue(&in);
  EXPECT_EQ(4, len);
  EXPECT_EQ(std::string("abc"), reinterpret_cast<char*>(buf));
  EXPECT_EQ(0, BaseIsSqlToCValid(1, SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP));
  EXPECT_EQ(1, BaseIsCToSqlValid(1, SQL_C_DOUBLE, SQL_INTERVAL_DAY));
  EXPECT_EQ("0,6011", errorNumbers());
}

// The 8-bit build exports no privilege catalogs, and its SQLGetFunctions
// says so unless the driver answers otherwise.
TEST_F(Base8Test, FunctionsSupportedAreTheExportedOnes) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
  BareConnection* c = new BareConnection(env);
  // Starts at a value that is neither answer, so the checks prove that the call wrote it.
  uint16_t flag = 7;
  EXPECT_EQ(c->isFunctionSupported(SQL_API_SQLGETTYPEINFO, &flag), 0);
  EXPECT_EQ(flag, 1);
  // SQLDataSources is answered by the driver manager itself, so a driver does not claim it.
  for (uint16_t id : std::initializer_list<uint16_t>{SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLTABLEPRIVILEGES,
                                                     SQL_API_SQLDATASOURCES}) {
    EXPECT_EQ(c->isFunctionSupported(id, &flag), 0);
    EXPECT_EQ(flag, 0) << id;
  }
  delete c;
  EXPECT_EQ(BaseEnv::release(env), SQL_SUCCESS);
}

}  // namespace
