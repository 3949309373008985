// The keys of an Oracle connect: one table of connection strings and what
// each leaves in the connection, then the rules of the key values that are
// not plain switches or numbers.
#include <fstream>
#include <functional>

#include "or8test.h"
#include "zumemory.h"

namespace {

// Reads connection strings, and in one test a data source section, into an Or8Connection and
// checks the fields, value sources and error numbers left behind. init() reads the keys and
// errorNumbers() sums up its diagnostics; initInCall() serves where the message text matters. The
// tables cover plain keys and time zone offsets, and the single tests cover the clock, library
// paths, the TNS file list and the precedence between string and section. s() turns a stored text
// into a comparable string and gives "(null)" for a null pointer, so an unset field fails a
// comparison instead of crashing it.
std::string s(const unsigned short* t) { return t ? narrow(t) : "(null)"; }

struct KeyCase {
  const char* name;
  const char* connectionString;
  int result;
  const char* errors;  // errorNumbers() afterwards
  // May be empty: rows that expect a refused connect pass nullptr, because the fields are not
  // looked at after a failure.
  std::function<void(Or8Connection*)> check;
};

class KeysTest : public Or8Test, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeysTest, ReadsTheKey) {
  const KeyCase& k = GetParam();
  EXPECT_EQ(init(k.connectionString), k.result);
  EXPECT_EQ(errorNumbers(), k.errors);
  if (k.check) k.check(conn);
}

// A value that breaks the rules is treated in one of two ways. AS, AST and CCL quietly take their
// defaults, while KC and FPP fail the connect with 2702 when not a number. KC is also checked for
// range: 2 is stored, 3 fails with 1235. A TNS list of several names needs parentheses and no
// empty item, yet an empty TNF value as a whole is simply ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, KeysTest,
    ::testing::Values(
        KeyCase{"Defaults", "", 0, "",
                [](Or8Connection* c) {
                  EXPECT_EQ(c->arraySize, 60000u);
                  EXPECT_TRUE(c->keepWhiteSpace);
                  EXPECT_TRUE(c->useCurrentSchema);
                  EXPECT_FALSE(c->describeAtPrepare);
                  EXPECT_EQ(c->asyncSleeptime, 10);
                  EXPECT_EQ(c->cachedCursorLimit, 32);
                  // 15 is bits 0 to 3. Bit 4, worth 16, follows the WPM key: mode 1 clears it, so
                  // 31 becomes 15, and mode 2 sets it, so 1 becomes 17.
                  EXPECT_EQ(c->wireProtocolOptimizations, 15);
                  EXPECT_EQ(c->codePageOverride, -999);
                  EXPECT_EQ(c->connData->kerberosChecksum, -1);
                  // Null also stands for native-gss, so GSSC=NATIVE-gss leaves the same value as
                  // no key at all. Otherwise a bare library name or an absolute path is stored,
                  // and a relative path fails with 1238.
                  EXPECT_EQ(c->connData->gssClient, nullptr);
                  EXPECT_EQ(c->tnsFileCount, 0u);
                  EXPECT_EQ(c->serverNameSource, BASE_SRC_ABSENT);
                  // No value: the clock's offset (5 h 30 min east, no sign).
                  EXPECT_EQ(s(c->localTzOffset), "05:30");
                  EXPECT_TRUE(c->timeZoneClause);
                  EXPECT_EQ(c->threadingModel, BASE_THREAD_PER_CONNECTION);
                }},
        KeyCase{"OnIfOneAgainstOnUnlessZero", "KWS=2;UCS=2;DAP=2;ESC=0;PA=0", 0, "",
                [](Or8Connection* c) {
                  // The value 2 tells the two kinds of switch apart: keepWhiteSpace is on only for
                  // 1, while useCurrentSchema and describeAtPrepare are on for anything but 0.
                  EXPECT_FALSE(c->keepWhiteSpace);
                  EXPECT_TRUE(c->useCurrentSchema);
                  EXPECT_TRUE(c->describeAtPrepare);
                  EXPECT_FALSE(c->enableScrollableCursors);
                  EXPECT_FALSE(c->paramArray);
                }},
        KeyCase{"LongNamesInAnyCase", "keepwhitespace=0;ConnectionRetryCount=2;connectionretrydelay=7", 0, "",
                [](Or8Connection* c) {
                  EXPECT_FALSE(c->keepWhiteSpace);
                  EXPECT_EQ(c->connectionRetryCount, 2u);
                  EXPECT_EQ(c->connectionRetryDelay, 7u);
                }},
        KeyCase{"BadNumberTakesTheDefaultQuietly", "AS=abc;AST=-3;CCL=99999", 0, "",
                [](Or8Connection* c) {
                  EXPECT_EQ(c->arraySize, 60000u);
                  EXPECT_EQ(c->asyncSleeptime, 10);
                  EXPECT_EQ(c->cachedCursorLimit, 32);
                }},
        KeyCase{"BadKerberosChecksumNumberFails", "KC=abc", 1, "2702", nullptr},
        KeyCase{"BadFloatingPointParametersFails", "FPP=x", 1, "2702", nullptr},
        KeyCase{"KerberosChecksumOutOfRange", "KC=3", 1, "1235", nullptr},
        KeyCase{"KerberosChecksumInRange", "KC=2", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(c->connData->kerberosChecksum, 2); }},
        KeyCase{"TnsListWithEmptyName", "TNF=(a.ora,,b.ora)", 1, "1232", nullptr},
        KeyCase{"TnsEmptyParentheses", "TNF=()", 1, "1232", nullptr},
        KeyCase{"TnsUnclosedList", "TNF=(a.ora,b.ora", 1, "1232", nullptr},
        KeyCase{"TnsListWithoutParentheses", "TNF=a.ora,b.ora", 1, "1232", nullptr},
        KeyCase{"TnsOneInParentheses", "TNF=(a.ora)", 0, "",
                [](Or8Connection* c) {
                  ASSERT_EQ(c->tnsFileCount, 1u);
                  EXPECT_EQ(s(c->tnsFiles[0]), "a.ora");
                }},
        KeyCase{"TnsOneBare", "TNF=a.ora", 0, "",
                [](Or8Connection* c) {
                  ASSERT_EQ(c->tnsFileCount, 1u);
                  EXPECT_EQ(s(c->tnsFiles[0]), "a.ora");
                }},
        KeyCase{"TnsList", "TNF=(/x/a.ora,b.ora,c)", 0, "",
                [](Or8Connection* c) {
                  ASSERT_EQ(c->tnsFileCount, 3u);
                  EXPECT_EQ(s(c->tnsFiles[0]), "/x/a.ora");
                  EXPECT_EQ(s(c->tnsFiles[2]), "c");
                }},
        KeyCase{"TnsEmptyIgnored", "TNF=", 0, "", [](Or8Connection* c) { EXPECT_EQ(c->tnsFileCount, 0u); }},
        KeyCase{"CodePage106", "CPO=106", 0, "", [](Or8Connection* c) { EXPECT_EQ(c->codePageOverride, 106); }},
        KeyCase{"CodePage4Refused", "CPO=4", 1, "1234", nullptr},
        KeyCase{"AuthenticationMethod2Refused", "AM=2", 1, "1236", nullptr},
        KeyCase{"AuthenticationMethod4", "AM=4", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(c->connData->authenticationMethod, 4u); }},
        KeyCase{"ProtocolModeClearsBit4", "WPO=31;WPM=1", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(c->wireProtocolOptimizations, 15); }},
        KeyCase{"ProtocolMode2SetsBit4", "WPO=1;WPM=2", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(c->wireProtocolOptimizations, 17); }},
        KeyCase{"AutoCommitSelect", "ACS=5", 0, "", [](Or8Connection* c) { EXPECT_EQ(c->autoCommitSelectOption, 32); }},
        KeyCase{"TracingWithoutTheMask", "KT=255", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(c->connData->kerberosTracing, 0u); }},
        KeyCase{"TracingWithTheMask", "KT=1263796230", 0, "",  // 0x4B540006
                [](Or8Connection* c) { EXPECT_EQ(c->connData->kerberosTracing, 7u); }},
        KeyCase{"GssNativeInAnyCase", "GSSC=NATIVE-gss", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(c->connData->gssClient, nullptr); }},
        KeyCase{"GssBareName", "GSSC=libgssapi_krb5.so.2", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(s(c->connData->gssClient), "libgssapi_krb5.so.2"); }},
        KeyCase{"GssAbsolutePath", "GSSC=/usr/lib/libgss.so", 0, "",
                [](Or8Connection* c) { EXPECT_EQ(s(c->connData->gssClient), "/usr/lib/libgss.so"); }},
        KeyCase{"GssRelativePathRefused", "GSSC=lib/libgss.so", 1, "1238", nullptr},
        KeyCase{"GssDotPathRefused", "GSSC=./libgss.so", 1, "1238", nullptr},
        KeyCase{"ServerKeysAndSources", "Host=h;Port=1;SID=s;SRVR=x", 0, "",
                [](Or8Connection* c) {
                  EXPECT_EQ(s(c->connData->hostName), "h");
                  EXPECT_EQ(s(c->connData->portNumber), "1");
                  EXPECT_EQ(s(c->connData->sid), "s");
                  EXPECT_EQ(s(c->serverNameKey), "x");
                  // The source records where a value came from, so a key that was not given is
                  // ABSENT even though others were.
                  EXPECT_EQ(c->hostNameSource, BASE_SRC_STRING);
                  EXPECT_EQ(c->sidSource, BASE_SRC_STRING);
                  EXPECT_EQ(c->serviceNameSource, BASE_SRC_ABSENT);
                }},
        KeyCase{"DescriptorValues", "FTSWTZAT=1;ST=2;IDIC=1;CCF=/tmp/cc;IS=select 1 from dual", 0, "",
                [](Or8Connection* c) {
                  EXPECT_EQ(c->connData->fetchTswtzAsTimestamp, 1u);
                  EXPECT_EQ(c->connData->serverMode, 2);
                  EXPECT_EQ(c->connData->includeDomainInCredentials, 1);
                  EXPECT_EQ(s(c->connData->credentialsCacheFile), "/tmp/cc");
                  EXPECT_EQ(s(c->initializationString), "select 1 from dual");
                }}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// The offset rule: what a value becomes, and which values fall back to the
// clock with warning 1215.
struct OffsetCase {
  const char* value;
  const char* stored;
  bool warned;
};

class OffsetTest : public Or8Test, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OffsetTest, LocalTimeZoneOffset) {
  const OffsetCase& o = GetParam();
  ASSERT_EQ(init(std::string("LTZO=") + o.value), 0);
  EXPECT_EQ(s(conn->localTzOffset), o.stored);
  EXPECT_TRUE(conn->timeZoneClause);
  if (o.warned) {
    ASSERT_EQ(errorNumbers(), "1215");
    EXPECT_TRUE(errors().errorAt(0)->isWarning());
    EXPECT_EQ(state(0), "01000");
    // A second connect with the same value fetches the message text, which must quote the value.
    // rc starts at 1 so that a call that never sets it fails the check.
    int rc = 1;
    const std::string t = initInCall(std::string("LTZO=") + o.value, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(t.find(std::string("value ") + o.value + " is not"), std::string::npos) << t;
  } else {
    EXPECT_EQ(errorNumbers(), "");
  }
}

// A missing sign becomes + and single digits are padded, so 5:30 is stored as +05:30 and 12:5 as
// +12:05. Four digits need no colon. The limit on the plus side is 13:00: +13:00 passes, 13:01
// does not. The fallback 05:30 comes from the clock and has no sign, which tells it apart from an
// accepted +05:30.
INSTANTIATE_TEST_SUITE_P(Table, OffsetTest,
                         ::testing::Values(OffsetCase{"5:30", "+05:30", false}, OffsetCase{"0530", "+05:30", false},
                                           OffsetCase{"-3:30", "-03:30", false}, OffsetCase{"+13:00", "+13:00", false},
                                           OffsetCase{"12:5", "+12:05", false},
                                           OffsetCase{"-01:159", "-01:15", false},  // a further digit ends it
                                           OffsetCase{"5", "05:30", true}, OffsetCase{"+14:00", "05:30", true},
                                           OffsetCase{"13:01", "05:30", true}, OffsetCase{"5:3x", "05:30", true},
                                           OffsetCase{"a5:30", "05:30", true}, OffsetCase{"5::30", "05:30", true}),
                         [](const ::testing::TestParamInfo<OffsetCase>& i) {
                           // GoogleTest takes only letters, digits and underscores in test names,
                           // and the names in a suite must differ. So each sign is spelled out:
                           // -3:30 becomes ValueMinus3Colon30.
                           std::string n = "Value";
                           for (const char* p = i.param.value; *p; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? std::string(1, *p)
                                  : *p == ':'                              ? std::string("Colon")
                                  : *p == '+'                              ? std::string("Plus")
                                                                           : std::string("Minus");
                           return n;
                         });

TEST_F(Or8Test, OffsetOf99ColonsTurnsTheClauseOff) {
  // 99:99 is no offset but a switch: it passes without warning 1215, where 13:01 would cause it.
  ASSERT_EQ(init("LocalTimeZoneOffset=99:99"), 0);
  EXPECT_FALSE(conn->timeZoneClause);
  EXPECT_EQ(errorNumbers(), "");
  // A later connect reads the key again.
  ASSERT_EQ(init(""), 0);
  EXPECT_TRUE(conn->timeZoneClause);
}

// The clock west of UTC and across midnight and the new year.
TEST_F(Or8Test, ClockOffsets) {
  struct Clock {
    // The fields follow struct tm: days of the year count from 0 and years from 1900, so day 364
    // is the last of a 365-day year.
    int utcHour, utcMin, utcYday, utcYear, localHour, localMin, localYday, localYear;
    const char* expected;
  };
  // The offset is local minus UTC in minutes, plus or minus 1440 when the dates differ. West with
  // UTC a day ahead: 1200 - 60 - 1440 = -300, or -05:00. Across the new year the day number falls
  // from 364 to 0 and only the year shows the direction: 60 + 1440 - 1380 = 120, or 02:00. An
  // eastern offset has no sign, and a zero one is expected as -00:00.
  static const Clock kClocks[] = {
      {10, 0, 100, 126, 15, 30, 100, 126, "05:30"},  // east
      {10, 0, 100, 126, 2, 0, 100, 126, "-08:00"},   // west
      {1, 0, 101, 126, 20, 0, 100, 126, "-05:00"},   // west, UTC already tomorrow
      {22, 0, 100, 126, 8, 45, 101, 126, "10:45"},   // east, local already tomorrow
      {1, 0, 0, 127, 21, 0, 364, 126, "-04:00"},     // west across the new year
      {23, 0, 364, 126, 1, 0, 0, 127, "02:00"},      // east across the new year
      {12, 0, 50, 126, 12, 0, 50, 126, "-00:00"},
  };
  // The clock lambda captures nothing, so it finds its row through this static pointer, which has
  // to be set before or8ClockTzOffset runs.
  static const Clock* current = nullptr;
  or8Clock = [](struct tm* u, struct tm* l) {
    *u = {};
    *l = {};
    u->tm_hour = current->utcHour;
    u->tm_min = current->utcMin;
    u->tm_yday = current->utcYday;
    u->tm_year = current->utcYear;
    l->tm_hour = current->localHour;
    l->tm_min = current->localMin;
    l->tm_yday = current->localYday;
    l->tm_year = current->localYear;
  };
  for (const Clock& c : kClocks) {
    current = &c;
    // Room for a sign, five characters and the terminator, as in -08:00.
    unsigned short out[7];
    or8ClockTzOffset(out);
    EXPECT_EQ(s(out), c.expected) << c.expected;
  }
}

// SSLLibName and CryptoLibName come from the framework's keys; a relative
// path in either fails the connect before anything is loaded.
TEST_F(Or8Test, TlsLibraryPathsFollowTheLibraryRule) {
  struct Case {
    const char* ssl;
    const char* crypto;
    int result;
    const char* key;
  };
  static const Case kCases[] = {
      {"libssl.so.3", "/usr/lib/libcrypto.so.3", 0, nullptr},
      {"ssl/libssl.so", "", 1, "SSLLibName"},
      {"", "../libcrypto.so", 1, "CryptoLibName"},
  };
  for (const Case& c : kCases) {
    conn->tlsSettings.clear();
    std::u16string ssl = u16(c.ssl), crypto = u16(c.crypto);
    ASSERT_EQ(conn->tlsSettings.sslLibName.initialize(W(ssl), ssl.size()), 0);
    ASSERT_EQ(conn->tlsSettings.cryptoLibName.initialize(W(crypto), crypto.size()), 0);
    int rc = -1;
    const std::string t = initInCall("", &rc);
    EXPECT_EQ(rc, c.result) << c.ssl << c.crypto;
    if (c.key) {
      ASSERT_EQ(conn->errorList.getCount(), 1u);
      EXPECT_EQ(conn->errorList.errorAt(0)->number, 1238);
      // Both paths fail with the same number, so only the key's name in the text tells which one
      // was refused.
      EXPECT_NE(t.find(c.key), std::string::npos) << t;
    }
  }
}

TEST_F(Or8Test, TnsListErrorShowsWhereTheListBreaks) {
  struct Case {
    const char* value;
    const char* shown;
  };
  static const Case kCases[] = {
      {"(a.ora,,b.ora)", ",b.ora)"}, {"(a.ora,)", ")"}, {"(a.ora", "a"}, {"a,b", "a,b"}};
  for (const Case& c : kCases) {
    int rc = 0;
    const std::string t = initInCall(std::string("TNSNamesFile=") + c.value, &rc);
    ASSERT_EQ(rc, 1);
    ASSERT_EQ(conn->errorList.getCount(), 1u);
    // The subtraction below is unsigned and would wrap around for a text shorter than the expected
    // tail.
    ASSERT_GE(t.size(), strlen(c.shown)) << t;
    EXPECT_NE(t.find("TNSNamesFile"), std::string::npos) << t;
    // The message ends with the value from the point where reading stopped: for (a.ora,,b.ora)
    // that is ,b.ora), from the second comma on. A list without parentheses is shown whole.
    EXPECT_EQ(t.substr(t.size() - strlen(c.shown)), c.shown) << t;
  }
}

}  // namespace

namespace {

// The data source's section gives what the connection string leaves out,
// under the long names; the sources tell the two apart.
TEST_F(Or8Test, DataSourceSectionFillsTheRest) {
  {
    // The stream lives in a block of its own, so the file is closed and written out before init()
    // reads it.
    std::ofstream ini(home() + "/.odbc.ini");
    ini << "[ORA]\nHostName=dsnhost\nPortNumber=1522\nServiceName=sales\nKeepWhiteSpace=0\nArraySize=1000\n"
           "TNSNamesFile=(/etc/a.ora,/etc/b.ora)\nLocalTimeZoneOffset=-8:00\n";
  }
  std::u16string dsn = u16("ORA");
  // Names the section to read, so it has to be set before init().
  ASSERT_EQ(conn->dataSourceName.initialize(W(dsn), dsn.size()), 0);
  ASSERT_EQ(init("Host=strhost;AS=abc"), 0);
  EXPECT_EQ(errorNumbers(), "");
  // Given in both places, the host comes from the string; the port, found only in the section, is
  // marked BASE_SRC_DSN.
  EXPECT_EQ(s(conn->connData->hostName), "strhost");
  EXPECT_EQ(conn->hostNameSource, BASE_SRC_STRING);
  EXPECT_EQ(s(conn->connData->portNumber), "1522");
  EXPECT_EQ(conn->portNumberSource, BASE_SRC_DSN);
  EXPECT_EQ(s(conn->connData->serviceName), "sales");
  EXPECT_EQ(conn->serviceNameSource, BASE_SRC_DSN);
  EXPECT_EQ(conn->sidSource, BASE_SRC_ABSENT);
  EXPECT_FALSE(conn->keepWhiteSpace);
  EXPECT_EQ(conn->arraySize, 60000u);  // the string's bad value wins, and takes the default
  ASSERT_EQ(conn->tnsFileCount, 2u);
  EXPECT_EQ(s(conn->tnsFiles[1]), "/etc/b.ora");
  // A section value passes through the same offset rule as a string value: -8:00 is padded to
  // -08:00.
  EXPECT_EQ(s(conn->localTzOffset), "-08:00");
}

}  // namespace
