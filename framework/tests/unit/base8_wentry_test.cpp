// The 8-bit build's W connection entries: one outer entry around the 8-bit
// entry, arguments converted by the application's character type, and text
// results brought back through a stack buffer with one retry when longer.
#include <cstring>
#include <string>

#include "bareconn.h"
#include "baseconn.h"
#include "base8states.h"
#include "baseerr.h"
#include "basestr.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

std::string narrowText(const SQLWCHAR* t) {
  std::string out;
  for (; t && *t; t++) out += static_cast<char>(*t);
  return out;
}
const SQLWCHAR* wide(const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); }
SQLWCHAR* room(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }

// Records what the bodies and the hooks of a call see.
class ProbeConnection : public BareConnection {
 public:
  explicit ProbeConnection(BaseEnv* env) : BareConnection(env) {}
  int driverStandardEntrance() override {
    entrances++;
    outerSeen = outerEntry;
    return 0;
  }
  int connectInit(ZuValueParser*) override {
    seenUid = text(userId);
    seenPwd = text(password);
    if (warnAtConnect) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
    return refuseConnect;
  }
  int connectLogon() override { return 0; }
  int connectLogonDialogStart(void*, uint16_t, ZuValueParser*) override { return finishConnect(); }
  // What a connect asks: "N" for the texts, 0 for the numbers.
  int getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) override {
    if (infoType == SQL_DBMS_NAME || infoType == SQL_DATA_SOURCE_READ_ONLY || infoType == SQL_NEED_LONG_DATA_LEN) {
      unsigned short* t = static_cast<unsigned short*>(ramMalloc(2 * sizeof(unsigned short)));
      t[0] = 'N';
      t[1] = 0;
      *value = t;
      *kind = BASE_INFO_TEXT;
      return 0;
    }
    *value = nullptr;
    *kind = BASE_INFO_U32;
    return 0;
  }
  int getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength, SQLINTEGER* length) override {
    if (attribute != SQL_ATTR_CURRENT_CATALOG)
      return BaseConnection::getConnectOption(attribute, value, bufferLength, length);
    optionCalls++;
    BaseOutString out(value, bufferLength, length, nullptr);
    out.setValue(catalog.data(), static_cast<uint32_t>(catalog.size() * 2), 1, 2);
    return 0;
  }
  static std::u16string text(const ZuStringW& s) {
    return s.data ? std::u16string(reinterpret_cast<const char16_t*>(s.data), s.length) : std::u16string();
  }
  int entrances = 0;
  uint32_t outerSeen = 7;
  std::u16string seenUid, seenPwd;
  int refuseConnect = 1;
  bool warnAtConnect = false;
  int optionCalls = 0;
  std::u16string catalog;
};

class Base8WEntryTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("uxutltest", nullptr);
    ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
    conn = new ProbeConnection(env);
    ASSERT_NE(conn, nullptr);
    conn->threadingModel = BASE_THREAD_PER_CONNECTION;
  }
  void TearDown() override {
    delete conn;
    if (env) BaseEnv::release(env);
    ZuTestEnv::TearDown();
  }
  // The SQLSTATEs of the connection's records, in order.
  std::string states() { return base8States(SQL_HANDLE_DBC, conn); }

  BaseEnv* env = nullptr;
  ProbeConnection* conn = nullptr;
};

// A W call enters once, as the outer entry; the 8-bit entry it calls adds
// no entrance. The 8-bit entry called by itself enters as usual, with the
// flag clear, and its exit promotes and unlocks.
TEST_F(Base8WEntryTest, OneEntranceForAWCallAndForADirectCall) {
  conn->connectFlags |= BASE_CONNECTED;
  SQLUINTEGER value = 9;
  EXPECT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(conn->entrances, 1);
  EXPECT_EQ(conn->outerSeen, 1u);
  EXPECT_EQ(conn->outerEntry, 0u);

  conn->entrances = 0;
  value = 9;
  EXPECT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(conn->entrances, 1);
  EXPECT_EQ(conn->outerSeen, 0u);

  // A direct call's cut: its own exit turns the warning into the result,
  // and the connection's lock is free again.
  const std::string sql = "SELECT 1 FROM T";
  SQLCHAR out[6];
  SQLINTEGER length = 0;
  conn->entrances = 0;
  EXPECT_EQ(conn->SQLNativeSql(reinterpret_cast<const SQLCHAR*>(sql.c_str()), SQL_NTS, out, sizeof out, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(conn->entrances, 1);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(sql.size()));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "SELEC");
  EXPECT_EQ(states(), "01004");
  ASSERT_EQ(pthread_mutex_trylock(&conn->connectionLock.mutex), 0);
  pthread_mutex_unlock(&conn->connectionLock.mutex);
}

// An entry refused by the driver's hook still ends with the outer flag
// clear, so that the next direct call enters.
TEST_F(Base8WEntryTest, RefusedEntranceLeavesNoOuterFlag) {
  class Refusing : public ProbeConnection {
   public:
    using ProbeConnection::ProbeConnection;
    int driverStandardEntrance() override {
      ProbeConnection::driverStandardEntrance();
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
  };
  Refusing* r = new Refusing(env);
  SQLUINTEGER value = 0;
  EXPECT_EQ(r->SQLGetConnectAttrW(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(r->outerEntry, 0u);
  EXPECT_EQ(r->SQLGetConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(r->entrances, 2);
  delete r;
}

struct TextCase {
  const char* name;
  int32_t unicodeType;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Base8WArgumentTest : public Base8WEntryTest, public ::testing::WithParamInterface<TextCase> {};

// Each character type carries the same text to the bodies: SQL_NTS measured
// to the terminator, an explicit length cut there, a NULL as empty.
TEST_P(Base8WArgumentTest, ArgumentsReachTheBodyWhole) {
  conn->appUnicodeType = GetParam().unicodeType;
  const std::u16string uid = u"Jos\u00e9";
  const std::u16string pwd = u"s\u00e9cretXYZ";
  EXPECT_EQ(conn->SQLConnectW(wide(u"DS"), SQL_NTS, wide(uid), SQL_NTS, wide(pwd), 6), SQL_ERROR);
  EXPECT_EQ(conn->seenUid, uid);
  EXPECT_EQ(conn->seenPwd, u"s\u00e9cret");
  EXPECT_EQ(conn->SQLConnectW(wide(u"DS"), SQL_NTS, nullptr, 5, wide(pwd), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(conn->seenUid, u"");
  EXPECT_EQ(conn->seenPwd, pwd);
}

INSTANTIATE_TEST_SUITE_P(Types, Base8WArgumentTest,
                         ::testing::Values(TextCase{"CodePage", 1}, TextCase{"Utf16", 2}, TextCase{"Utf8", 3}),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// The conversion itself: NULL gives NULL and 0; SQL_NTS counts to the zero
// unit; the 16-bit form gives a text above 32767 bytes as SQL_NTS with its
// terminator.
TEST_F(Base8WEntryTest, ConvertUnicodeStringLengths) {
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  long length = 5;
  EXPECT_EQ(convertUnicodeString(&out, &length, nullptr, SQL_NTS, conn, 1), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0);
  const std::u16string abc = u"abc";
  ASSERT_EQ(convertUnicodeString(&out, &length, reinterpret_cast<const char*>(abc.c_str()), SQL_NTS, conn, 1), 0);
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "abc");
  ramFree(out);

  conn->appUnicodeType = 3;
  const std::u16string big(16400, u'\u00e9');  // 32800 bytes in UTF-8
  short shortLength = 0;
  ASSERT_EQ(convertUnicodeString(&out, &shortLength, reinterpret_cast<const char*>(big.c_str()),
                                 static_cast<short>(big.size()), conn, 1),
            0);
  EXPECT_EQ(shortLength, SQL_NTS);
  EXPECT_EQ(strlen(reinterpret_cast<char*>(out)), 32800u);
  ramFree(out);
  ASSERT_EQ(convertUnicodeString(&out, &shortLength, reinterpret_cast<const char*>(big.c_str()), 100, conn, 1), 0);
  EXPECT_EQ(shortLength, 200);
  ramFree(out);

  // A bad length is refused before anything is converted.
  EXPECT_EQ(convertUnicodeString(&out, &length, reinterpret_cast<const char*>(abc.c_str()), -7, conn, 1), 1);
  EXPECT_EQ(out, nullptr);
}

// A 16-bit argument longer than 32767 bytes once converted still arrives
// whole.
TEST_F(Base8WEntryTest, LongArgumentArrivesTerminated) {
  conn->appUnicodeType = 3;
  const std::u16string pwd(20000, u'\u00e9');
  EXPECT_EQ(conn->SQLConnectW(wide(u"DS"), SQL_NTS, wide(u"u"), SQL_NTS, wide(pwd), 20000), SQL_ERROR);
  EXPECT_EQ(conn->seenPwd, pwd);
}

struct RetryCase {
  const char* name;
  size_t units;
  bool retried;  // the attribute hook ran more than once
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Base8WRetryTest : public Base8WEntryTest, public ::testing::WithParamInterface<RetryCase> {};

// A text result up to 255 bytes takes one 8-bit call; a longer one a second
// into a heap buffer, whose whole text arrives without a warning left over.
TEST_P(Base8WRetryTest, AttributeTextArrivesWhole) {
  const RetryCase& c = GetParam();
  conn->connectFlags |= BASE_CONNECTED;
  for (size_t i = 0; i < c.units; i++) conn->catalog += static_cast<char16_t>(i % 2 ? u'\u00e9' : 'a' + i % 26);
  std::u16string out(c.units + 10, u'\xAAAA');
  SQLINTEGER length = 0;
  conn->appUnicodeType = 1;
  EXPECT_EQ(
      conn->SQLGetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, &out[0], static_cast<SQLINTEGER>(out.size() * 2), &length),
      SQL_SUCCESS);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(c.units * 2));
  EXPECT_EQ(out.substr(0, c.units), conn->catalog);
  EXPECT_EQ(out[c.units], 0);
  EXPECT_EQ(states(), "");
  EXPECT_EQ(conn->optionCalls > 1, c.retried) << conn->optionCalls;
}

INSTANTIATE_TEST_SUITE_P(Lengths, Base8WRetryTest,
                         ::testing::Values(RetryCase{"Fits255", 255, false}, RetryCase{"Retries256", 256, true},
                                           RetryCase{"Retries600", 600, true}),
                         [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// A cut result: the full length, the text terminated within the buffer, one
// 01004 (the retries' own warnings are gone).
TEST_F(Base8WEntryTest, CutAttributeTextKeepsItsLength) {
  conn->connectFlags |= BASE_CONNECTED;
  conn->catalog = std::u16string(300, u'c');
  SQLWCHAR out[12];
  for (SQLWCHAR& u : out) u = 0xAAAA;
  SQLINTEGER length = 0;
  EXPECT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, out, 20, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 600);
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(narrowText(out), std::string(9, 'c'));
  EXPECT_EQ(out[10], 0xAAAA);
  EXPECT_EQ(states(), "01004");
  // Without a buffer: only the length.
  EXPECT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 600);
}

// SQLNativeSqlW's stack buffer holds 2047 bytes; one more costs the retry.
TEST_F(Base8WEntryTest, NativeSqlAroundItsStackBuffer) {
  for (size_t n : {2047u, 2048u, 4000u}) {
    const std::string sql = "SELECT '" + std::string(n - 9, 'x') + "'";
    ASSERT_EQ(sql.size(), n);
    std::u16string in(sql.begin(), sql.end());
    std::u16string out(n + 1, u'\xAAAA');
    SQLINTEGER length = 0;
    EXPECT_EQ(conn->SQLNativeSqlW(wide(in), SQL_NTS, room(out), static_cast<SQLINTEGER>(out.size()), &length),
              SQL_SUCCESS)
        << n;
    EXPECT_EQ(length, static_cast<SQLINTEGER>(n));
    EXPECT_EQ(out.substr(0, n), in);
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(states(), "") << n;
  }
}

struct ConnectOutCase {
  const char* name;
  SQLSMALLINT outMax;  // -1: no buffer
  SQLRETURN rc;
};
void PrintTo(const ConnectOutCase& c, std::ostream* os) { *os << c.name; }

class Base8WConnectOutTest : public Base8WEntryTest, public ::testing::WithParamInterface<ConnectOutCase> {};

// SQLDriverConnectW's output string comes through a private 8-bit buffer:
// the whole length in characters, a cut terminated within the buffer with
// one 01004.
TEST_P(Base8WConnectOutTest, OutputStringLengthAndCut) {
  const ConnectOutCase& c = GetParam();
  conn->refuseConnect = 0;
  conn->setCap(capAllInfoByHook, true);
  conn->appUnicodeType = 3;
  const std::u16string in = u"DRIVER={x};UID=J\u00f6rg;PWD=pw";
  std::u16string out(64, u'\xAAAA');
  SQLSMALLINT length = 0;
  SQLRETURN rc = conn->SQLDriverConnectW(nullptr, wide(in), SQL_NTS, c.outMax < 0 ? nullptr : room(out),
                                         c.outMax < 0 ? 0 : c.outMax, &length, SQL_DRIVER_NOPROMPT);
  ASSERT_EQ(rc, c.rc) << states();
  const std::u16string whole = u"DRIVER={x};UID=J\u00f6rg;PWD=pw";
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(whole.size()));
  if (c.outMax > 0) {
    const size_t kept = std::min(whole.size(), static_cast<size_t>(c.outMax - 1));
    EXPECT_EQ(out.substr(0, kept), whole.substr(0, kept));
    EXPECT_EQ(out[kept], 0);
    EXPECT_EQ(out[c.outMax], u'\xAAAA');
  }
  EXPECT_EQ(states(), c.rc == SQL_SUCCESS ? "" : "01004");
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Buffers, Base8WConnectOutTest,
                         ::testing::Values(ConnectOutCase{"Whole", 60, SQL_SUCCESS},
                                           ConnectOutCase{"Cut", 18, SQL_SUCCESS_WITH_INFO},
                                           ConnectOutCase{"NoBuffer", -1, SQL_SUCCESS}),
                         [](const ::testing::TestParamInfo<ConnectOutCase>& i) { return std::string(i.param.name); });

// A W connect whose only record is a warning: SQL_SUCCESS_WITH_INFO once,
// one record (the inner exit neither promotes nor sorts it twice).
TEST_F(Base8WEntryTest, WarningOnlyConnectHasOneRecord) {
  conn->refuseConnect = 0;
  conn->setCap(capAllInfoByHook, true);
  conn->warnAtConnect = true;
  SQLWCHAR out[128];
  SQLSMALLINT length = 0;
  EXPECT_EQ(conn->SQLDriverConnectW(nullptr, wide(u"DRIVER={x};UID=u;PWD=p"), SQL_NTS, out, 128, &length,
                                    SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(), "01000");
  EXPECT_EQ(conn->entrances, 1);
}

// A text information answer: converted back into UTF-16, its length in
// bytes; a number passes through unchanged.
TEST_F(Base8WEntryTest, InfoTextAndNumber) {
  SQLWCHAR out[64];
  SQLSMALLINT length = 0;
  EXPECT_EQ(conn->SQLGetInfoW(SQL_DRIVER_ODBC_VER, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_EQ(narrowText(out), "03.52");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(conn->SQLGetInfoW(SQL_DRIVER_ODBC_VER, out, 6, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(narrowText(out), "03");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(states(), "01004");
  SQLUSMALLINT number = 0;
  EXPECT_EQ(conn->SQLGetInfoW(SQL_MAX_CONCURRENT_ACTIVITIES, &number, sizeof number, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 2);
}

// A catalog name set through the W entry is kept as UTF-16 text; a NULL
// string value is refused before anything is kept.
TEST_F(Base8WEntryTest, TextAttributeSetConverts) {
  conn->appUnicodeType = 3;
  const std::u16string name = u"K\u00e4se";
  EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR*>(wide(name)),
                                     static_cast<SQLINTEGER>(name.size() * 2)),
            SQL_SUCCESS);
  ASSERT_EQ(conn->savedAttributes.getCount(), 1u);
  const BaseBufferedAttr* saved = static_cast<BaseBufferedAttr*>(conn->savedAttributes.at(0));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(saved->value)), name);
  EXPECT_EQ(saved->length, 4);
  EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(states(), "HY009");
  // A length of 0 is an empty name, not a missing one.
  EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR*>(wide(name)), 0), SQL_SUCCESS);
  ASSERT_EQ(conn->savedAttributes.getCount(), 1u);
  saved = static_cast<BaseBufferedAttr*>(conn->savedAttributes.at(0));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(saved->value)), u"");
}

}  // namespace
