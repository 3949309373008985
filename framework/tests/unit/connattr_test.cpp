// Connection attributes of the test driver's connections: what is saved
// before connect and applied at connect, the ordering errors, autocommit
// and transactions, the distributed-transaction lock, and the translation
// library.
#include <cstring>
#include <fstream>

#include "basetest.h"

namespace {

// ODBC passes integer attributes by value in the pointer argument, so the number itself is cast.
// Text attributes pass a real buffer instead.
inline SQLPOINTER P(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// Tests act through the ODBC entry points of a connection and look at three places: c->txn, which
// records what reached the driver, the connection's error list, and the values read back. Most
// need to control what happens before and after connect, so making a connection and connecting it
// are separate steps.
class ConnAttrTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    useDriverCatalogue();
    // The data source must exist before the first connect. The temporary stream closes at the end
    // of this statement, so the file is complete by then.
    std::ofstream(home() + "/.odbc.ini") << "[wdtest]\nDriver=WdTestDriver\n";
    env_ = newEnv();
  }
  // The connection is returned unconnected, so that a test can still set capabilities and
  // attributes that have to be there at connect.
  TestConnection* connection() {
    TestConnection* c = newConnection(env_, BASE_THREAD_PER_CONNECTION);
    c->setCap(capUnicodeCompile, true);
    return c;
  }
  // in may carry further keys after the DSN, as the translation library tests do. The call never
  // prompts, hence the null window handle.
  SQLRETURN connect(TestConnection* c, const char* in = "DSN=wdtest") {
    std::u16string text = u16(in);
    SQLWCHAR out[256];
    SQLSMALLINT outLength = 0;
    return c->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(text.c_str()), SQL_NTS, out, 256,
                                &outLength, SQL_DRIVER_NOPROMPT);
  }
  TestConnection* connected() {
    TestConnection* c = connection();
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed connect is reported
    // here and the test runs on.
    EXPECT_EQ(connect(c), SQL_SUCCESS) << states(c);
    // Calls made during connect are dropped from the record, so calls() shows just what the test
    // itself caused.
    c->txn->callCount = 0;
    return c;
  }
  // The isolation levels the driver offers: read committed only.
  static void scriptIsolation() {
    // Call this before connecting. SQL_TXN_SERIALIZABLE is then a level the data source does not
    // offer, while read committed passes that check.
    TestDriverConnect& s = testDriverControl.connect;
    s.info[s.infoCount++] = TestDriverInfo{SQL_TXN_ISOLATION_OPTION, BASE_INFO_U32, SQL_TXN_READ_COMMITTED, ""};
  }
  // The texts compared in the tests have the form "HY011e" or "01000w/6048": the SQLSTATE, e for
  // an error or w for a warning, and for some records the native number.
  static std::string states(BaseConnection* c) { return recordStates(c->errorList); }
  // The setConnectOption calls the driver saw, as "attribute=value".
  static std::string calls(const TestDriverTxn* t) {
    // Attribute -1 stands for the end of a transaction, with SQL_COMMIT (0) or SQL_ROLLBACK (1) as
    // its value, so "102=0 -1=0" is autocommit off followed by a commit. Up to 32 calls are shown.
    std::string s;
    for (int32_t i = 0; i < t->callCount && i < 32; i++)
      s += (i ? " " : "") + std::to_string(t->calls[i].attribute) + "=" + std::to_string(t->calls[i].value);
    return s;
  }
  static uint32_t get32(BaseConnection* c, SQLINTEGER attribute, SQLRETURN* rc = nullptr) {
    // The fill pattern shows when the call wrote nothing: a missing write would otherwise pass for
    // the value 0.
    uint32_t v = 0xAAAAAAAA;
    SQLRETURN r = c->SQLGetConnectAttrW(attribute, &v, 0, nullptr);
    if (rc) *rc = r;
    return v;
  }

  static void expectEmptyText(BaseConnection* c, SQLINTEGER attribute) {
    SQLWCHAR text[4];
    // The buffer and the length start with values that cannot be right, so the checks prove that
    // both a terminator and a length of 0 were written.
    memset(text, 0xAA, sizeof text);
    SQLINTEGER length = -1;
    EXPECT_EQ(c->SQLGetConnectAttrW(attribute, text, sizeof text, &length), SQL_SUCCESS) << attribute;
    EXPECT_EQ(length, 0) << attribute;
    EXPECT_EQ(text[0], 0) << attribute;
  }
  // The fixture's list: what calls outside an entrance posted.
  std::string errorStates() { return recordStates(errors()); }

  BaseEnv* env_ = nullptr;
};

// Access mode is attribute 101 and the connection timeout 113. Three sets leave two entries,
// because the second access mode replaces the first instead of being applied after it.
TEST_F(ConnAttrTest, AttributesSetBeforeConnectAreAppliedOnceWithTheLastValue) {
  TestConnection* c = connection();
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_ACCESS_MODE, P(SQL_MODE_READ_ONLY), 0), SQL_SUCCESS);
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_CONNECTION_TIMEOUT, P(9), 0), SQL_SUCCESS);
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_ACCESS_MODE, P(SQL_MODE_READ_WRITE), 0), SQL_SUCCESS);
  // Only saved so far: nothing reached the driver, nothing reads back.
  EXPECT_EQ(c->txn->callCount, 0);
  SQLRETURN rc = SQL_SUCCESS;
  // Even an attribute with a default, such as autocommit, gives SQL_NO_DATA before connect.
  get32(c, SQL_ATTR_AUTOCOMMIT, &rc);
  EXPECT_EQ(rc, SQL_NO_DATA);
  // The timeout was accepted and saved before this capability was set; it has to be there by the
  // time of the connect.
  c->setCap(capConnectionTimeout, true);
  ASSERT_EQ(connect(c), SQL_SUCCESS) << states(c);
  // The later set moved to the end of the list.
  EXPECT_EQ(calls(c->txn), "113=9 101=0");
  EXPECT_EQ(get32(c, SQL_ATTR_ACCESS_MODE), static_cast<uint32_t>(SQL_MODE_READ_WRITE));
  EXPECT_EQ(get32(c, SQL_ATTR_CONNECTION_TIMEOUT), 9u);
}

TEST_F(ConnAttrTest, ASavedAttributeThatFailsAtConnectLeavesWarnings) {
  TestConnection* c = connection();
  // The driver refuses this one attribute. The refusal must not fail the connect: its HY000 record
  // arrives as a warning, together with 01000.
  c->txn->failAttribute = SQL_ATTR_ACCESS_MODE;
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_ACCESS_MODE, P(SQL_MODE_READ_ONLY), 0), SQL_SUCCESS);
  EXPECT_EQ(connect(c), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(c), "HY000w,01000w");
  // Dropped: a second connect does not try it again.
  c->txn->callCount = 0;
  c->SQLDisconnect();
  EXPECT_EQ(connect(c), SQL_SUCCESS) << states(c);
  // No driver call on the second connect means that the failed entry is no longer in the saved
  // list.
  EXPECT_EQ(c->txn->callCount, 0);
}

struct OrderCase {
  const char* name;
  // Whether the attribute is set on an open connection or before connect. The same attribute can
  // be right in one and an ordering error in the other, as the packet size is.
  bool connected;
  SQLINTEGER attribute;
  SQLULEN value;
  SQLRETURN rc;
  const char* states;
};

// HY011 marks an attribute that is known but set at the wrong time: packet size and login timeout
// after connect, the translation attributes before it. HY092 marks an attribute or value that is
// not accepted here at all, including statement attributes, those whose capability is absent and
// an isolation level that is not offered.
const OrderCase kOrderCases[] = {
    {"PacketSizeAfterConnect", true, SQL_ATTR_PACKET_SIZE, 4096, SQL_ERROR, "HY011e"},
    {"LoginTimeoutAfterConnect", true, SQL_ATTR_LOGIN_TIMEOUT, 5, SQL_ERROR, "HY011e"},
    {"TranslateOptionBeforeConnect", false, SQL_ATTR_TRANSLATE_OPTION, 1, SQL_ERROR, "HY011e"},
    {"TranslateLibraryBeforeConnect", false, SQL_ATTR_TRANSLATE_LIB, 0, SQL_ERROR, "HY011e"},
    {"PacketSizeBeforeConnect", false, SQL_ATTR_PACKET_SIZE, 4096, SQL_SUCCESS, ""},
    {"RowArraySizeOnTheConnection", true, SQL_ATTR_ROW_ARRAY_SIZE, 10, SQL_ERROR, "HY092e"},
    {"ParamBindTypeOnTheConnection", true, SQL_ATTR_PARAM_BIND_TYPE, 0, SQL_ERROR, "HY092e"},
    {"UnknownAttribute", true, 4711, 1, SQL_ERROR, "HY092e"},
    {"TextFormWithoutTheCapability", true, 1061, 1, SQL_ERROR, "HY092e"},
    {"EnlistWithoutTheCapability", true, 1208, 1, SQL_ERROR, "HY092e"},
    {"IsolationNotOffered", true, SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_ERROR, "HY092e"},
};

class ConnAttrOrderTest : public ConnAttrTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ConnAttrOrderTest, SetsAreCheckedFirst) {
  const OrderCase& k = GetParam();
  // Scripted before the connection is made, for each case, though the isolation case is the one
  // that depends on it.
  scriptIsolation();
  TestConnection* c = k.connected ? connected() : connection();
  EXPECT_EQ(c->SQLSetConnectAttrW(k.attribute, P(k.value), 0), k.rc);
  EXPECT_EQ(states(c), k.states);
  if (k.rc == SQL_ERROR) {
    // A refused set must not stay in the list, or a later connect would apply it.
    EXPECT_EQ(c->savedAttributes.getCount(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnAttrOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

TEST_F(ConnAttrTest, AutocommitSwitches) {
  TestConnection* c = connected();
  // The current value: nothing reaches the driver.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
  EXPECT_EQ(c->txn->callCount, 0);
  // Commit under autocommit: no driver call.
  EXPECT_EQ(c->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(c->txn->callCount, 0);
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  // Attribute 102 is autocommit. The driver hears of it now because the value really changes.
  EXPECT_EQ(calls(c->txn), "102=0");
  // Nothing ran yet, so nothing to roll back.
  EXPECT_EQ(c->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(calls(c->txn), "102=0");
  // Work starts a transaction once; switching autocommit on commits it.
  EXPECT_EQ(c->startTransactionIfNecessary(), 0);
  EXPECT_EQ(c->startTransactionIfNecessary(), 0);
  // Two requests for a transaction start one, since the second finds it open.
  EXPECT_EQ(c->txn->startCount, 1);
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(c), "01000w/6048");
  // The order matters: the open transaction is committed (-1=0) before the driver is switched to
  // autocommit (102=1). The warning 6048 above tells the application of that commit.
  EXPECT_EQ(calls(c->txn), "102=0 -1=0 102=1");
  EXPECT_FALSE(c->connectFlags & BASE_TXN_OPEN);
}

TEST_F(ConnAttrTest, FailedCommitKeepsTheTransactionOpen) {
  // Read committed has to be an offered level here. Otherwise the last set would fail with HY092
  // for the value and not with HY011 for the open transaction.
  scriptIsolation();
  TestConnection* c = connected();
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  EXPECT_EQ(c->startTransactionIfNecessary(), 0);
  // The setting stays in force, so both the commit below and the one implied by switching
  // autocommit on fail.
  c->txn->endFails = 1;
  EXPECT_EQ(c->SQLTransact(SQL_COMMIT), SQL_ERROR);
  EXPECT_TRUE(c->connectFlags & BASE_TXN_OPEN);
  // Switching autocommit on fails the same way and changes nothing.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0), SQL_ERROR);
  // The switch commits first and stops when that fails, so the attribute still reads off.
  EXPECT_EQ(get32(c, SQL_ATTR_AUTOCOMMIT), static_cast<uint32_t>(SQL_AUTOCOMMIT_OFF));
  // Isolation cannot change inside a transaction.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_TXN_ISOLATION, P(SQL_TXN_READ_COMMITTED), 0), SQL_ERROR);
  EXPECT_EQ(states(c), "HY011e");
}

TEST_F(ConnAttrTest, EnvironmentEndsEveryConnectionAfterAFailure) {
  TestConnection* a = connected();
  TestConnection* b = connected();
  // Each connection gets its own record, so that the end of the transaction can fail on a alone
  // and the calls of the two can be told apart.
  TestDriverTxn first = {}, second = {};
  first.endFails = 1;
  a->txn = &first;
  b->txn = &second;
  for (TestConnection* c : {a, b}) {
    EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    EXPECT_EQ(c->startTransactionIfNecessary(), 0);
  }
  // One failure decides the result of the whole call, but it must not stop the loop: b still gets
  // its rollback and closes its transaction, while a keeps its own open.
  EXPECT_EQ(env_->SQLTransact(SQL_ROLLBACK), SQL_ERROR);
  EXPECT_EQ(calls(&first), "102=0 -1=1");
  EXPECT_EQ(calls(&second), "102=0 -1=1");
  EXPECT_TRUE(a->connectFlags & BASE_TXN_OPEN);
  EXPECT_FALSE(b->connectFlags & BASE_TXN_OPEN);
}

TEST_F(ConnAttrTest, AnsiApplicationIsRecordedButRefused) {
  TestConnection* c = connected();
  // The set returns an error and yet has an effect: driverAnsiApp is changed all the same, and so
  // is the form of the texts read below.
  EXPECT_EQ(c->SQLSetConnectAttrW(BASE_ATTR_ANSI_APP, P(1), 0), SQL_ERROR);
  EXPECT_EQ(states(c), "HY092e");
  EXPECT_TRUE(c->driverAnsiApp);
  // Info texts above 1010 now come in the application's code page.
  char text[32] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(c->SQLGetInfoW(1023, text, sizeof text, &length), SQL_SUCCESS);
  // 13 is the length of the text in single-byte characters; as UTF-16 it would take 26 bytes.
  EXPECT_EQ(length, 13);
  EXPECT_STREQ(text, "FOR UPDATE OF");
  // The workaround keeps the driver's copy.
  c->workarounds |= BASE_WA_KEEP_DRIVER_ANSI;
  EXPECT_EQ(c->SQLSetConnectAttrW(BASE_ATTR_ANSI_APP, P(0), 0), SQL_ERROR);
  // Two separate marks are involved. Setting 0 clears the flag in connectFlags, but with the
  // workaround driverAnsiApp keeps its earlier value.
  EXPECT_FALSE(c->connectFlags & BASE_APP_ANSI);
  EXPECT_TRUE(c->driverAnsiApp);
}

TEST_F(ConnAttrTest, TextAttributesCopyWholeUnits) {
  TestConnection* c = connection();
  const char16_t catalog[] = u"abcdef";
  // The length argument is in bytes: 7 bytes hold 3 whole UTF-16 units and the odd byte is
  // dropped, which gives "abc" and a saved length of 3 units.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t*>(catalog), 7), SQL_SUCCESS);
  ASSERT_EQ(c->savedAttributes.getCount(), 1u);
  auto* saved = static_cast<BaseBufferedAttr*>(c->savedAttributes.at(0));
  EXPECT_EQ(saved->length, 3);
  EXPECT_EQ(narrow(reinterpret_cast<unsigned short*>(saved->value)), "abc");
  // The saved entry holds its own copy, so the application may reuse its buffer as soon as the
  // call returns.
  EXPECT_TRUE(saved->ownsValue);
  // A negative length other than SQL_NTS: nothing saved, the old copy stays.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t*>(catalog), -1), SQL_ERROR);
  EXPECT_EQ(states(c), "HY090e");
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t*>(catalog), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(c->savedAttributes.getCount(), 1u);
  // With SQL_NTS all 6 units are taken. The new value replaces the old entry, so the count stays
  // at 1.
  EXPECT_EQ(static_cast<BaseBufferedAttr*>(c->savedAttributes.at(0))->length, 6);
}

TEST_F(ConnAttrTest, ReadsOfTheFrameworksAttributes) {
  TestConnection* c = connection();
  c->setCap(capTextForm, true);
  c->setCap(capLoginTimeout, true);
  ASSERT_EQ(connect(c), SQL_SUCCESS);
  struct {
    SQLINTEGER attribute;
    SQLULEN set;
    uint32_t read;
  } rows[] = {{SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, 1}, {1043, 5, 1},  {1061, 1, 1}, {1061, 2, 2},
              {1061, 7, 0},                                 {1062, 9, 1},  {1062, 3, 3}, {SQL_ATTR_TRANSLATE_OPTION, 0, 0}};
  for (auto& r : rows) {
    EXPECT_EQ(c->SQLSetConnectAttrW(r.attribute, P(r.set), 0), SQL_SUCCESS) << r.attribute << states(c);
    EXPECT_EQ(get32(c, r.attribute), r.read) << r.attribute << " set " << r.set;
  }
  // Never set in this test, so 15 is the value that applies without one.
  EXPECT_EQ(get32(c, SQL_ATTR_LOGIN_TIMEOUT), 15u);
  // The UTF-8 form of the application's strings.
  EXPECT_EQ(c->SQLSetConnectAttrW(1061, P(2), 0), SQL_SUCCESS);
  EXPECT_EQ(c->appStringCodePage, 106);
  EXPECT_EQ(c->appStringUnitBytes, 1);
  // Quiet mode keeps a whole window handle.
  const SQLULEN window = 0x123456789ABCull;
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_QUIET_MODE, P(window), 0), SQL_SUCCESS);
  SQLULEN read = 0;
  EXPECT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_QUIET_MODE, &read, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(read, window);
  EXPECT_FALSE(c->connectFlags & BASE_QUIET);
  // The catalogue as a database: none without catalogs.
  c->workarounds |= BASE_WA_CATALOG_DATABASE;
  expectEmptyText(c, SQL_ATTR_CURRENT_CATALOG);
}

// The dtc hooks of a connection, counted.
class DtcConnection : public TestConnection {
 public:
  using TestConnection::TestConnection;
  // Both overrides count and then pass on to the base class, so the locking under test is
  // unchanged.
  int dtcStandardEntrance() override {
    entries++;
    return TestConnection::dtcStandardEntrance();
  }
  int dtcStandardExit() override {
    exits++;
    return TestConnection::dtcStandardExit();
  }
  int entries = 0, exits = 0;
};

TEST_F(ConnAttrTest, EnlistingSerialisesCallsWithoutTakingTheLockTwice) {
  testDriverControl.connect.capabilities = capDtcEnlist | capDtcLock;
  // Created directly because the hooks need the derived class. The test owns this connection and
  // deletes it at the end.
  DtcConnection* c = new DtcConnection(env_);
  c->setCap(capUnicodeCompile, true);
  ASSERT_EQ(connect(c), SQL_SUCCESS);
  // With autocommit off, startTransactionIfNecessary() would normally start a local transaction,
  // which makes the later check that none starts meaningful.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  // Enlist: the exit of this call gives the lock back.
  EXPECT_EQ(c->SQLSetConnectAttrW(1208, P(1), 0), SQL_SUCCESS) << states(c);
  EXPECT_TRUE(lockIsFree(&c->dtcLock));
  // State 2 is enlisted and 0, checked at the end, is not.
  EXPECT_EQ(c->dtcState, 2);
  EXPECT_EQ(get32(c, 1208), 1u);
  // Enlist again: the entrance holds the lock, the set takes it no more.
  EXPECT_EQ(c->SQLSetConnectAttrW(1208, P(1), 0), SQL_SUCCESS) << states(c);
  EXPECT_EQ(c->txn->enlistCount, 2);
  // Enlisting again first leaves the earlier transaction, hence two enlistments and one leave.
  EXPECT_EQ(c->txn->unenlistCount, 1);
  EXPECT_EQ(c->txn->heldDuringEnlist, 1);
  EXPECT_TRUE(lockIsFree(&c->dtcLock));
  // An ordinary call holds it throughout; no local transaction starts.
  bool heldInside = false;
  // The lambda runs in the middle of a scripted call, the one moment when the lock can be seen
  // held; before and after the call it is free.
  c->onWork = [&] {
    heldInside = !lockIsFree(&c->dtcLock);
    EXPECT_EQ(c->startTransactionIfNecessary(), 0);
  };
  EXPECT_EQ(scriptedCall(c), SQL_SUCCESS);
  EXPECT_TRUE(heldInside);
  EXPECT_EQ(c->txn->startCount, 0);
  // A refused entrance: the dtc hooks stay balanced.
  c->script->entryResult = 1;
  EXPECT_EQ(scriptedCall(c), SQL_ERROR);
  c->script->entryResult = 0;
  // One exit more than entrances: the enlisting call's.
  EXPECT_EQ(c->exits, c->entries + 1);
  EXPECT_TRUE(lockIsFree(&c->dtcLock));
  // Leave: its entrance's lock is released by the set, not again by the exit.
  EXPECT_EQ(c->SQLSetConnectAttrW(1208, P(0), 0), SQL_SUCCESS) << states(c);
  EXPECT_EQ(c->dtcState, 0);
  // The enlisting call ran an exit hook without an entrance hook; the leaving call does the
  // reverse. The two cancel out, so the totals are equal again.
  EXPECT_EQ(c->entries, c->exits);
  EXPECT_TRUE(lockIsFree(&c->dtcLock));
  EXPECT_EQ(get32(c, 1208), 0u);
  delete c;
}

// ---- translation library ----

std::string library(const char* variant) { return std::string(WD_TRANSLATE_DIR) + "/wdtranslate_" + variant + ".so"; }

// Each round takes a new connection, so no library of an earlier round can affect it. A library
// that cannot be used fails the whole connect with IM009 and leaves no handle behind.
TEST_F(ConnAttrTest, TranslationLibraryByKey) {
  struct {
    const char* variant;
    bool loads;
  } rows[] = {{"upper", true}, {"one_entry", false}, {"missing", false}};
  for (auto& r : rows) {
    TestConnection* c = connection();
    std::string in = "DSN=wdtest;TRANSLATIONSHAREDLIBRARY=" + library(r.variant) + ";TRANSLATIONOPTION=7";
    EXPECT_EQ(connect(c, in.c_str()), r.loads ? SQL_SUCCESS : SQL_ERROR) << r.variant << states(c);
    EXPECT_EQ(c->translationHandle != nullptr, r.loads) << r.variant;
    if (!r.loads) {
      EXPECT_EQ(states(c), "IM009e") << r.variant;
    }
    if (r.loads) {
      EXPECT_EQ(c->translationOption, 7u);
      EXPECT_EQ(get32(c, SQL_ATTR_TRANSLATE_OPTION), 7u);
      c->SQLDisconnect();
      // Disconnecting gives up the library, so the handle must be null again.
      EXPECT_EQ(c->translationHandle, nullptr);
    }
  }
  // Empty: nothing loaded and the option not read.
  TestConnection* c = connection();
  // An empty name is not a failed load: the connect goes through with a warning, where a named
  // library that cannot be loaded ends in an error.
  EXPECT_EQ(connect(c, "DSN=wdtest;TRANSLATIONSHAREDLIBRARY=;TRANSLATIONOPTION=x"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(c->translationHandle, nullptr);
  EXPECT_EQ(states(c), "01S00w/6015");
}

TEST_F(ConnAttrTest, TranslationLibraryByAttribute) {
  TestConnection* c = connected();
  // The library that loads comes last, because the checks after the loop use it. The refused names
  // before it must not get in its way.
  struct {
    std::string name;
    SQLRETURN rc;
  } rows[] = {{"./wdtranslate_upper.so", SQL_ERROR},
              {"translate/wdtranslate_upper.so", SQL_ERROR},
              {library("one_entry"), SQL_ERROR},
              {library("upper"), SQL_SUCCESS}};
  for (auto& r : rows) {
    std::u16string name = u16(r.name.c_str());
    EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_TRANSLATE_LIB, const_cast<char16_t*>(name.c_str()), SQL_NTS), r.rc)
        << r.name;
    if (r.rc == SQL_ERROR) {
      EXPECT_EQ(states(c), "IM009e") << r.name;
    }
  }
  // Its name reads back in bytes; a short buffer warns.
  SQLWCHAR text[256];
  SQLINTEGER length = 0;
  EXPECT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_TRANSLATE_LIB, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(narrow(text), library("upper"));
  // The length is in bytes, two for each UTF-16 unit, and does not count the terminator.
  EXPECT_EQ(length, static_cast<SQLINTEGER>(library("upper").size() * 2));
  EXPECT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_TRANSLATE_LIB, text, 8, &length), SQL_SUCCESS_WITH_INFO);
  // 8 bytes are 4 units: three characters of the name and the terminator.
  EXPECT_EQ(narrow(text), library("upper").substr(0, 3));
  // Data in place, both ways.
  char data[] = "abc1";
  // The length 4 leaves out the terminator. The library works in the caller's buffer and changes
  // letters alone, so the digit stays.
  EXPECT_EQ(c->toDriver(SQL_CHAR, data, 4), 0);
  EXPECT_STREQ(data, "ABC1");
  char back[] = "xy";
  EXPECT_EQ(c->toDataSource(SQL_CHAR, back, 2), 0);
  EXPECT_STREQ(back, "XY");
}

// Without a library the translation calls must still succeed: in place the data stays as it is,
// and between two buffers it is copied.
TEST_F(ConnAttrTest, TranslationLibraryWithoutLibrary) {
  TestConnection* c = connected();
  expectEmptyText(c, SQL_ATTR_TRANSLATE_LIB);
  char data[] = "abc";
  EXPECT_EQ(c->toDriver(SQL_CHAR, data, 3), 0);
  EXPECT_STREQ(data, "abc");
  // Buffer to buffer: a copy of what fits, cut with warning 4.
  char out[8];
  // The copy fills the 4 bytes it is allowed and outLength reports 4. The zeros set here provide
  // the terminator that the string comparison needs.
  memset(out, 0, sizeof out);
  int32_t outLength = -1;
  EXPECT_EQ(c->toDriver(SQL_CHAR, "0123456789", 10, out, 4, &outLength), 0);
  EXPECT_EQ(outLength, 4);
  EXPECT_STREQ(out, "0123");
  // toDriver() is called directly and not through an ODBC entry point, so its warning goes to the
  // fixture's list and not to the connection's.
  EXPECT_EQ(errorStates(), "01004w");
}

struct TranslateCase {
  const char* name;
  const char* variant;
  uint32_t option;
  bool utf8;  // the application's strings are not UTF-16
  const char16_t* text;
  const char16_t* result;  // null: fails (through UTF-8 the text stays unchanged)
  const char* states;
};

// With option 7 the library puts that digit in the first place, which proves that the option
// arrives. In the Utf8 case é takes two bytes, so four units become five bytes and must come back
// as four units. A library result of false without a message still counts as success, while a
// message gives 6024 and a changed length 6025.
const TranslateCase kTranslateCases[] = {
    {"Utf16", "upper", 0, false, u"abc", u"ABC", ""},
    {"Utf16KeepsOtherUnits", "upper", 0, false, u"ab\u00e9", u"AB\u00e9", ""},
    {"Utf8", "upper", 0, true, u"ab\u00e9c", u"AB\u00e9C", ""},
    {"OptionReachesTheLibrary", "upper", 7, false, u"abc", u"7BC", ""},
    {"OptionReachesTheLibraryUtf8", "upper", 7, true, u"abc", u"7BC", ""},
    {"FalseWithoutMessageSucceeds", "false", 0, false, u"abc", u"ABC", ""},
    {"Message", "message", 0, false, u"abc", nullptr, "HY000e/6024"},
    {"MessageUtf8", "message", 0, true, u"abc", nullptr, "HY000e/6024"},
    {"LengthChanged", "grow", 0, false, u"abc", nullptr, "HY000e/6025"},
    {"LengthChangedUtf8", "grow", 0, true, u"abc", nullptr, "HY000e/6025"},
};

class TranslateTest : public ConnAttrTest, public ::testing::WithParamInterface<TranslateCase> {};

// UTF-16 text in place: the library sees its bytes (UTF-16, or UTF-8 when
// the application's strings are not UTF-16) and must keep their number.
TEST_P(TranslateTest, TextInPlace) {
  const TranslateCase& k = GetParam();
  TestConnection* c = connected();
  std::u16string name = u16(library(k.variant).c_str());
  ASSERT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_TRANSLATE_LIB, const_cast<char16_t*>(name.c_str()), SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_TRANSLATE_OPTION, P(k.option), 0), SQL_SUCCESS);
  // Setting the code page to 106, UTF-8, sends the text through a conversion to UTF-8 and back
  // around the library call.
  if (k.utf8) c->appStringCodePage = 106;
  // A copy, because the translation writes in place and the text of the case is constant.
  std::u16string text = k.text;
  // The length is in UTF-16 units, not bytes.
  int rc = c->toDriver(reinterpret_cast<unsigned short*>(&text[0]), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(errorStates(), k.states);
  EXPECT_EQ(rc, k.result ? 0 : 1);
  // After a failure the text is compared just for the UTF-8 route, where it must be unchanged. On
  // the UTF-16 route nothing is expected of its content.
  if (k.result || k.utf8) {
    EXPECT_TRUE(text == std::u16string(k.result ? k.result : k.text));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TranslateTest, ::testing::ValuesIn(kTranslateCases),
                         [](const ::testing::TestParamInfo<TranslateCase>& i) { return std::string(i.param.name); });

}  // namespace
