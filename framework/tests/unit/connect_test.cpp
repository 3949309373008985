// The connect flows of the test driver's connections: SQLDriverConnectW's
// output string, SQLConnectW, browsing round by round, the cursor masks
// after a logon, SQLGetFunctions, SQLDisconnect and SQLNativeSqlW.
#include <cstring>
#include <fstream>

#include "basetest.h"

namespace {

// A ZuStringW without a buffer gives "<null>", so an expectation can tell a value that was never
// set, or was dropped, from one that is merely empty.
std::string text(const ZuStringW& s) { return s.data ? narrow(s.data) : "<null>"; }

class ConnectTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    useDriverCatalogue();
    // The two sections differ in MAXROWSETSIZE, 5 and 6, so a test reads from maxRowsetSize which
    // section took effect. The stream is a temporary: it is flushed and closed at the end of this
    // statement, before any connection can look for the file.
    std::ofstream(home() + "/.odbc.ini") << "[wdtest]\nDriver=WdTestDriver\nMAXROWSETSIZE=5\n\n"
                                         << "[Default]\nDriver=WdTestDriver\nMAXROWSETSIZE=6\n";
    env_ = newEnv();
  }
  // Each call makes a further connection on the one env_, so a test can compare two of them. The
  // capability has to be set here, ahead of the connect call, for the whole connect flow to run
  // with it.
  TestConnection* connection(bool wide) {
    TestConnection* c = newConnection(env_, BASE_THREAD_PER_CONNECTION);
    c->setCap(capUnicodeCompile, wide);
    return c;
  }
  // SQLDriverConnectW; the output text, its reported length and the code.
  SQLRETURN driverConnect(TestConnection* c, const char* in, SQLSMALLINT outMax = 512) {
    // The converted text needs a name of its own: the driver gets a pointer into it, which must
    // stay valid until the call returns.
    std::u16string input = u16(in);
    // The buffer is one unit longer than the driver is told and ends in zero, so narrow() stops
    // even when the driver writes no terminator. The 0xEEEE filling makes units that were left
    // alone show up in the text. With outMax 10 there are 11 units, and index 10 is the zero.
    out_.assign(static_cast<size_t>(outMax) + 1, 0xEEEE);
    out_.back() = 0;
    // No output string has this length, so a call that leaves the length unset fails the
    // comparison instead of passing on the value of an earlier call.
    outLength_ = -1;
    SQLRETURN rc = c->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(input.c_str()), SQL_NTS,
                                        out_.data(), outMax, &outLength_, SQL_DRIVER_NOPROMPT);
    output_ = outMax ? narrow(out_.data()) : "";
    return rc;
  }
  SQLRETURN browse(TestConnection* c, const char* in) {
    std::u16string input = u16(in);
    // Zeroed afresh for every round, so that nothing of the previous round's request can be read
    // as this round's answer.
    out_.assign(513, 0);
    SQLRETURN rc =
        c->SQLBrowseConnectW(reinterpret_cast<const SQLWCHAR*>(input.c_str()), SQL_NTS, out_.data(), 512, &outLength_);
    output_ = narrow(out_.data());
    return rc;
  }
  // Joins the records in list order, each as its SQLSTATE with "w" for a warning or "e" for an
  // error: two unused keys give "01S00w,01S00w". Number and order of the records are thereby
  // checked too. The list is read, not cleared.
  std::string states(TestConnection* c) {
    std::string s;
    for (ZUSIZE_T i = 0; i < c->errorList.getCount(); i++)
      s += (i ? "," : "") + sqlState(c->errorList.errorAt(i)) + (c->errorList.errorAt(i)->isWarning() ? "w" : "e");
    return s;
  }

  BaseEnv* env_ = nullptr;
  // Kept after the call so that a test can look at single units, as the short-buffer test does
  // with the terminator at index 9.
  std::vector<SQLWCHAR> out_;
  SQLSMALLINT outLength_ = 0;
  std::string output_;
};

struct DriverConnectCase {
  const char* name;
  const char* in;
  // ORed into the connection's own flags before the connect; 0 leaves them as they are.
  uint8_t driverFlags;
  SQLRETURN rc;
  // Its length is also the length the driver must report, which holds because the texts are plain
  // ASCII, one unit per character.
  const char* output;
  const char* states;
};

// GoogleTest finds this overload by the argument's type and prints the case's name; otherwise a
// failure would show the raw bytes of the struct.
void PrintTo(const DriverConnectCase& c, std::ostream* os) { *os << c.name; }

class DriverConnectTest : public ConnectTest,
                          public ::testing::WithParamInterface<std::tuple<DriverConnectCase, bool>> {};

TEST_P(DriverConnectTest, OutputString) {
  const DriverConnectCase& c = std::get<0>(GetParam());
  TestConnection* conn = connection(std::get<1>(GetParam()));
  conn->driverFlags |= c.driverFlags;
  EXPECT_EQ(driverConnect(conn, c.in), c.rc);
  EXPECT_EQ(output_, c.output);
  EXPECT_EQ(outLength_, static_cast<SQLSMALLINT>(strlen(c.output)));
  EXPECT_EQ(states(conn), c.states);
  // One logon for every row: neither a warning about keys nor a DSN added to the output may lead
  // to a second attempt.
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 1u);
}

// Combine runs each row with a narrow and a wide connection, and both must give the same output.
// The added DSN depends on the keys: "UID=u" gains DSN=Default, "DRIVER={X}" gains nothing, and
// WA2=32 with a password gains DSN=DEFAULT in spite of DRIVER. In the last row 2048 is 1 << 11;
// MYDB stays because the whole key must match, and the DB inside the password's braces stays
// because it is part of a value.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverConnectTest,
    ::testing::Combine(
        ::testing::Values(
            DriverConnectCase{"DataSource", "DSN=wdtest;UID=u", 0, SQL_SUCCESS, "DSN=wdtest;UID=u", ""},
            DriverConnectCase{"DriverWithoutDataSource", "DRIVER={X}", 0, SQL_SUCCESS, "DRIVER={X}", ""},
            DriverConnectCase{"NeitherKey", "UID=u", 0, SQL_SUCCESS, "UID=u;DSN=Default", ""},
            DriverConnectCase{"EmptyUserIdOut", "DSN=wdtest;UID=joe", BASE_EMPTY_UID_OUT, SQL_SUCCESS,
                              "DSN=wdtest;UID=", ""},
            DriverConnectCase{"LogonIdKeepsItsName", "DSN=wdtest;LOGONID=joe", 0, SQL_SUCCESS, "DSN=wdtest;LOGONID=joe",
                              ""},
            DriverConnectCase{"DefaultDsnForAPassword", "DRIVER={X};WA2=32;PWD=p", 0, SQL_SUCCESS,
                              "DRIVER={X};WA2=32;PWD=p;DSN=DEFAULT", ""},
            DriverConnectCase{"UnusedKeysWarn", "DSN=wdtest;FOO=1;BAR=2", 0, SQL_SUCCESS_WITH_INFO,
                              "DSN=wdtest;FOO=1;BAR=2", "01S00w,01S00w"},
            DriverConnectCase{"PasswordStaysWhole", "DSN=wdtest;PWD={a;DRIVER=x}}}", 0, SQL_SUCCESS,
                              "DSN=wdtest;PWD={a;DRIVER=x}}}", ""},
            // WORKAROUNDS bit 11: only a key DB, outside braces, becomes DATABASE.
            DriverConnectCase{"DbBecomesDatabase", "DSN=wdtest;WA=2048;MYDB=1;PWD={;DB=2};DB=3", 0,
                              SQL_SUCCESS_WITH_INFO, "DSN=wdtest;WA=2048;MYDB=1;PWD={;DB=2};DATABASE=3",
                              "01S00w,01S00w"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<DriverConnectCase, bool>>& i) {
      // The suffix is needed because both runs of a row share its name and GoogleTest demands
      // unique ones: DataSourceNarrow and DataSourceWide.
      return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Wide" : "Narrow");
    });

// DRIVER keeps .odbc.ini out: neither [wdtest] nor [Default] is read.
TEST_F(ConnectTest, DriverKeyReadsNoSection) {
  TestConnection* c = connection(true);
  ASSERT_EQ(driverConnect(c, "DRIVER={X}"), SQL_SUCCESS);
  // Neither 5 nor 6, the values of the two sections, but the size a connection has when no section
  // is read.
  EXPECT_EQ(c->maxRowsetSize, 10000u);
  EXPECT_EQ(c->dataSourceName.length, 0u);
  EXPECT_EQ(text(c->driverName), "X");
  // The counter-check: without DRIVER and DSN the [Default] section is read, so the file is in
  // place and the 10000 above comes from the DRIVER key.
  TestConnection* d = connection(true);
  ASSERT_EQ(driverConnect(d, "UID=u"), SQL_SUCCESS);
  EXPECT_EQ(d->maxRowsetSize, 6u);
}

TEST_F(ConnectTest, ShortBufferCutsAndReportsTheWholeLength) {
  TestConnection* c = connection(true);
  // Room for 10 units means 9 characters and the terminator, hence "DSN=wdtes" and a zero at index
  // 9. The reported length is that of the uncut text: 10 for DSN=wdtest, 1 for the semicolon and
  // 11 for UID=someone make 22.
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;UID=someone", 10), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(output_, "DSN=wdtes");
  EXPECT_EQ(outLength_, 22);
  EXPECT_EQ(out_[9], 0);
  EXPECT_EQ(states(c), "01004w");
}

// The output string connects again to the same password.
TEST_F(ConnectTest, OutputStringReconnects) {
  TestConnection* c = connection(false);
  ASSERT_EQ(driverConnect(c, "DSN=wdtest;PWD={a;DRIVER=x}}}"), SQL_SUCCESS);
  // Inside braces a doubled closing brace stands for one, so of the three at the end the first two
  // give "}" and the third closes the value. The semicolon and DRIVER= in between are password
  // text, not a new key.
  EXPECT_EQ(text(c->password), "a;DRIVER=x}");
  std::string again = output_;
  // The second connection is wide where the first was narrow, so the output string has to carry
  // the password unchanged from one kind to the other.
  TestConnection* d = connection(true);
  ASSERT_EQ(driverConnect(d, again.c_str()), SQL_SUCCESS);
  EXPECT_EQ(text(d->password), "a;DRIVER=x}");
  EXPECT_EQ(text(d->dataSourceName), "wdtest");
}

TEST_F(ConnectTest, CancelledDialogIsNoData) {
  testDriverControl.connect.cancelDialog = 1;
  TestConnection* c = connection(true);
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;UID=u;PWD=p"), SQL_NO_DATA);
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 0u);
  EXPECT_FALSE(c->connectFlags & BASE_CONNECTED);
  EXPECT_TRUE(c->connectFlags & BASE_NEW_BROWSE);
  // The string did name a data source and a password. Cancelling must drop what was parsed, down
  // to a null password buffer, so that nothing of this attempt reaches the next one.
  EXPECT_EQ(c->dataSourceName.length, 0u);
  EXPECT_EQ(c->password.data, nullptr);
}

TEST_F(ConnectTest, FailedLogonLeavesTheConnectionAllocated) {
  testDriverControl.connect.logonError = BASE_ERR_LINK_FAILURE;
  TestConnection* c = connection(true);
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;UID=u;PWD=p"), SQL_ERROR);
  EXPECT_EQ(states(c), "08S01e");
  EXPECT_FALSE(c->connectFlags & BASE_CONNECTED);
  // UID=u had been parsed before the logon failed; the failure takes it back, and the connection
  // can be used for a new attempt.
  EXPECT_EQ(c->userId.data, nullptr);
  EXPECT_EQ(c->dataSourceName.length, 0u);
}

TEST_F(ConnectTest, RepeatedKeyIsKeptOnce) {
  TestConnection* c = connection(true);
  // The first value wins, and the repetition is not reported: the code is plain SQL_SUCCESS,
  // without a warning.
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;UID=a;UID=b"), SQL_SUCCESS);
  EXPECT_EQ(text(c->userId), "a");
}

TEST_F(ConnectTest, NegativeLengthsAreRefused) {
  TestConnection* c = connection(true);
  std::u16string in = u"DSN=wdtest";
  SQLWCHAR out[8];
  SQLSMALLINT n = 0;
  // -5, and -2 below, are negative without being SQL_NTS, which is -3, so they are neither a count
  // nor the mark for terminated text.
  EXPECT_EQ(c->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), -5, out, 8, &n, 0),
            SQL_ERROR);
  EXPECT_EQ(c->SQLConnectW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), -2, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(errorNumbers(), "");
  // Two calls failed but one record is there, since a call begins by dropping the diagnostics of
  // the one before it.
  EXPECT_EQ(states(c), "HY090e");
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 0u);
}

// ---- SQLConnectW ----

TEST_F(ConnectTest, ConnectTakesTheArguments) {
  TestConnection* c = connection(false);
  std::u16string dsn = u"wdtest", uid = u"joe", pwd = u"secret";
  auto w = [](const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); };
  // The user id comes with an explicit length and the other two as terminated text, so both ways
  // of passing a length are covered.
  ASSERT_EQ(c->SQLConnectW(w(dsn), SQL_NTS, w(uid), 3, w(pwd), SQL_NTS), SQL_SUCCESS);
  EXPECT_TRUE(c->connectFlags & BASE_CONNECTED);
  EXPECT_EQ(text(c->dataSourceName), "wdtest");
  EXPECT_EQ(text(c->userId), "joe");
  EXPECT_EQ(text(c->password), "secret");
  // 5 is the value of [wdtest], which proves that the section of the named data source was read as
  // well as the arguments.
  EXPECT_EQ(c->maxRowsetSize, 5u);
  EXPECT_EQ(text(c->serverName), "TestDBMS");
  EXPECT_EQ(testDriverControl.calls[TD_CONNECT_INIT], 1u);
}

// A data-source name that would bring keys of its own is refused before
// any text is built from it.
TEST_F(ConnectTest, ConnectRefusesKeysInTheName) {
  // Each name holds at least one of the characters with a meaning in a connection string:
  // semicolon, equals sign or brace. The first one would otherwise bring in a code page setting
  // behind the name.
  for (const char16_t* name : {u"wdtest;IANAAppCodePage=106", u"a=b", u"{x}", u"x}"}) {
    TestConnection* c = connection(true);
    std::u16string dsn = name;
    EXPECT_EQ(c->SQLConnectW(reinterpret_cast<const SQLWCHAR*>(dsn.c_str()), SQL_NTS, nullptr, 0, nullptr, 0),
              SQL_ERROR);
    EXPECT_EQ(states(c), "HY000e");
    EXPECT_EQ(narrow(c->errorList.errorAt(0)->getErrorTextW()), "General error Invalid data source name");
  }
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 0u);
  // Not even the driver's connect initialisation has run, so the name was checked ahead of any
  // call into the driver.
  EXPECT_EQ(testDriverControl.calls[TD_CONNECT_INIT], 0u);
}

// ---- browsing ----

TEST_F(ConnectTest, BrowseRoundByRound) {
  TestConnection* c = connection(true);
  // The first round names the data source and gets back what is still wanted, without a logon. The
  // asterisk marks MD as optional, which is why the next round may leave it out and still reach
  // the logon.
  EXPECT_EQ(browse(c, "DSN=wdtest"), SQL_NEED_DATA);
  EXPECT_EQ(output_, "HOST:HostName={srv1,srv2};*MD:Mode={a,b};");
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 0u);
  EXPECT_EQ(browse(c, "HOST=h1;UID=u"), SQL_NEED_DATA);
  EXPECT_EQ(output_, "DB:Database=?;");
  // The logon has taken place, yet the answer asks for DB: this value is requested as a result of
  // the logon, so browsing goes on and a second logon follows once DB is given.
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 1u);
  EXPECT_EQ(text(c->userId), "u");
  // A value of an earlier round that changes: warning 7, no logon.
  EXPECT_EQ(browse(c, "HOST=h2;DB=d"), SQL_NEED_DATA);
  EXPECT_EQ(states(c), "01S00w");
  // DB=d came in the same refused round and is asked for again, so a round is taken as a whole or
  // not at all.
  EXPECT_EQ(output_, "DB:Database=?;");
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 1u);
  EXPECT_EQ(browse(c, "DB=d"), SQL_SUCCESS);
  // HOST is h1, the accepted value, and not the h2 of the refused round. The DSN of the first
  // round comes last.
  EXPECT_EQ(output_, "HOST=h1;UID=u;DB=d;DSN=wdtest;");
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 2u);
  EXPECT_TRUE(c->connectFlags & BASE_CONNECTED);
  EXPECT_TRUE(c->connectFlags & BASE_NEW_BROWSE);
}

TEST_F(ConnectTest, BrowseLogonFailureAsksAgain) {
  TestConnection* c = connection(false);
  EXPECT_EQ(browse(c, "DSN=wdtest"), SQL_NEED_DATA);
  testDriverControl.connect.logonError = BASE_ERR_LINK_FAILURE;
  EXPECT_EQ(browse(c, "HOST=h1;MD=a"), SQL_NEED_DATA);
  // SQLDriverConnectW reports the same failure as an error. Here it is a warning next to
  // SQL_NEED_DATA, because the browse stays open for another try.
  EXPECT_EQ(states(c), "08S01w");
  // The round's pairs are rolled back: HOST and MD are asked again.
  EXPECT_EQ(output_, "HOST:HostName={srv1,srv2};*MD:Mode={a,b};");
  testDriverControl.connect.logonError = 0;
  // A third host name draws no complaint about a changed value, because h1 was forgotten with the
  // failed round. Both logons count, the failed one and this one.
  EXPECT_EQ(browse(c, "HOST=h3"), SQL_NEED_DATA);
  EXPECT_EQ(output_, "DB:Database=?;");
  EXPECT_EQ(testDriverControl.calls[TD_LOGON], 2u);
}

// ---- after the logon: cursor masks and the info values ----

struct MaskCase {
  const char* name;
  // Entries hold the info type, a kind, a number and a text. Kind 1 goes with the number and kind
  // 3 with the text; the unused one is 0 or "".
  std::vector<TestDriverInfo> info;
  uint64_t capabilities;
  uint32_t masks[4];  // static, dynamic, keyset, forward-only
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskTest : public ConnectTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskTest, MasksFromTheInfoValues) {
  const MaskCase& m = GetParam();
  // All of this has to be in place before driverConnect, since the masks are worked out during the
  // connect. The count says how many entries of the control's array are valid.
  testDriverControl.connect.infoCount = static_cast<int32_t>(m.info.size());
  for (size_t i = 0; i < m.info.size(); i++) testDriverControl.connect.info[i] = m.info[i];
  testDriverControl.connect.capabilities = m.capabilities;
  TestConnection* c = connection(true);
  ASSERT_EQ(driverConnect(c, "DSN=wdtest"), SQL_SUCCESS);
  for (int i = 0; i < 4; i++) EXPECT_EQ(c->cursorCapabilities[i], m.masks[i]) << i;
}

// The bits add up to 0x3E00C1. They are what position update, bookmark and exclusive lock of a
// dynamic cursor give together, whether native or emulated.
const uint32_t kDynamic = 0x1 | 0x40 | 0x80 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000;

// In the read-only row both masks are cut with 0x40ffff: the static 0xff0000 becomes 0x400000 and
// the dynamic 0x3E00C1 becomes 0xC1. Exact row checks add 0x200 to the dynamic mask. The last two
// rows show that the forward-only mask depends on the others: with static emulation on it also
// gets emulated bits, 0x700100 in all, while alone it is 0x200010.
INSTANTIATE_TEST_SUITE_P(
    Table, MaskTest,
    ::testing::Values(
        MaskCase{"NothingReported", {}, 0, {0, 0, 0, 0}},
        MaskCase{"DynamicNativeOrEmulated",
                 {{SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 1,
                   SQL_CA1_POS_UPDATE | SQL_CA1_BOOKMARK | SQL_CA1_LOCK_EXCLUSIVE, ""}},
                 0,
                 {0, kDynamic, 0, 0}},
        MaskCase{"CrcExactAddsRowCount",
                 {{SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 1, SQL_CA1_POS_UPDATE | SQL_CA1_BOOKMARK | SQL_CA1_LOCK_EXCLUSIVE, ""},
                  {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 1, SQL_CA2_CRC_EXACT, ""}},
                 0,
                 {0, kDynamic | 0x200, 0, 0}},
        MaskCase{"StaticEmulated", {}, capStaticCursorEmulation, {0xff0000, 0, 0, 0}},
        MaskCase{"ReadOnlyCutsEveryMask",
                 {{SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 1, SQL_CA1_POS_UPDATE | SQL_CA1_BOOKMARK | SQL_CA1_LOCK_EXCLUSIVE, ""},
                  {SQL_DATA_SOURCE_READ_ONLY, 3, 0, "Y"}},
                 capStaticCursorEmulation,
                 {0x400000, kDynamic & 0x40ffff, 0, 0}},
        MaskCase{"ForwardOnlyBookmarkEmulatedWhenOthersAre",
                 {{SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 1, SQL_CA1_NEXT | SQL_CA1_LOCK_UNLOCK, ""}},
                 capStaticCursorEmulation,
                 {0xff0000, 0, 0, 0x100 | 0x100000 | 0x400000 | 0x200000}},
        MaskCase{"ForwardOnlyAlone",
                 {{SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 1, SQL_CA1_NEXT | SQL_CA1_BULK_ADD, ""}},
                 0,
                 {0, 0, 0, 0x10 | 0x200000}}),
    [](const ::testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.name); });

TEST_F(ConnectTest, NeedLongDataLenMustBeYesOrNo) {
  testDriverControl.connect.infoCount = 1;
  testDriverControl.connect.info[0] = TestDriverInfo{SQL_NEED_LONG_DATA_LEN, 3, 0, "x"};
  TestConnection* c = connection(true);
  EXPECT_EQ(driverConnect(c, "DSN=wdtest"), SQL_ERROR);
  ASSERT_EQ(c->errorList.getCount(), 1u);
  // The refused text is quoted in the message, and the connect fails although the logon itself was
  // not made to fail.
  EXPECT_EQ(narrow(c->errorList.errorAt(0)->getErrorTextW()), "General error SQL_NEED_LONG_DATA_LEN returned x");
  EXPECT_FALSE(c->connectFlags & BASE_CONNECTED);
  // Changes the one-character text from "x" to "y". Lower case counts as yes.
  testDriverControl.connect.info[0].text[0] = 'y';
  TestConnection* d = connection(true);
  EXPECT_EQ(driverConnect(d, "DSN=wdtest"), SQL_SUCCESS);
  EXPECT_TRUE(d->needLongDataLen);
}

TEST_F(ConnectTest, PostConnectValues) {
  testDriverControl.connect.infoCount = 1;
  testDriverControl.connect.info[0] = TestDriverInfo{SQL_DEFAULT_TXN_ISOLATION, 1, SQL_TXN_SERIALIZABLE, ""};
  testDriverControl.connect.capabilities = capNativePosUpdate;
  strcpy(testDriverControl.texts.serverName, "Srv");
  // Set on the environment before the connection is made. With it and capNativePosUpdate the
  // default concurrency is expected to be SQL_CONCUR_LOCK.
  env_->odbc2Behaviour = 1;
  TestConnection* c = connection(true);
  ASSERT_EQ(driverConnect(c, "DSN=wdtest"), SQL_SUCCESS);
  EXPECT_EQ(c->txnIsolation, SQL_TXN_SERIALIZABLE);
  EXPECT_EQ(c->defaultConcurrency, SQL_CONCUR_LOCK);
  EXPECT_EQ(text(c->serverName), "Srv");
}

// ---- SQLGetFunctions ----

// Every function supported, so that the workarounds show.
class AllFunctionsConnection : public TestConnection {
 public:
  using TestConnection::TestConnection;
  // Answers 1 for every id and returns 0 for success, so a function missing from the result can be
  // missing solely because of a workaround bit.
  int isFunctionSupported(uint16_t, uint16_t* supported) override {
    *supported = 1;
    return 0;
  }
};

TEST_F(ConnectTest, GetFunctionsBitmap) {
  // Never logged on: SQLGetFunctions must answer without a connection. As a local object it is
  // destroyed before TearDown runs, while env_ still exists.
  AllFunctionsConnection c(env_);
  std::vector<SQLUSMALLINT> words(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0xABCD);
  c.workarounds = BASE_WA_NO_EXTENDED_FETCH | BASE_WA_NO_SET_DESC_FIELD;
  ASSERT_EQ(c.SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words.data()), SQL_SUCCESS);
  // The bitmap has 16 ids to a word: id 59 is bit 11 of word 3. All 4000 ids are checked, and the
  // 0xABCD filling has clear bits in every word, so a word left unwritten fails.
  for (uint16_t id = 0; id < 4000; id++) {
    bool expected = id != SQL_API_SQLEXTENDEDFETCH && id != SQL_API_SQLSETDESCFIELD;
    EXPECT_EQ(SQL_FUNC_EXISTS(words.data(), id), expected ? SQL_TRUE : SQL_FALSE) << id;
  }
  c.workarounds = 0;
  SQLUSMALLINT one = 7;
  ASSERT_EQ(c.SQLGetFunctions(SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_TRUE);
  // A null result pointer is accepted and simply gets no answer.
  EXPECT_EQ(c.SQLGetFunctions(SQL_API_SQLEXTENDEDFETCH, nullptr), SQL_SUCCESS);
}

TEST_F(ConnectTest, GetFunctionsAnswersTruthfully) {
  TestConnection* c = connection(true);
  // The array form covers ids 0 to 99; the 101st element is a guard that must keep its 0xEEEE.
  std::vector<SQLUSMALLINT> flags(101, 0xEEEE);
  ASSERT_EQ(c->SQLGetFunctions(SQL_API_ALL_FUNCTIONS, flags.data()), SQL_SUCCESS);
  EXPECT_EQ(flags[100], 0xEEEE);
  for (uint16_t id = 0; id < 100; id++) {
    bool exported = false;
    // The expected flag comes from the list of functions the test driver exports, so the answer is
    // held against the driver itself and not against a copied table.
    for (unsigned i = 0; i < testDriverFunctionCount; i++) exported |= testDriverFunctions[i] == id;
    EXPECT_EQ(flags[id], exported ? SQL_TRUE : SQL_FALSE) << id;
  }
  std::vector<SQLUSMALLINT> words(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
  ASSERT_EQ(c->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words.data()), SQL_SUCCESS);
  EXPECT_EQ(SQL_FUNC_EXISTS(words.data(), SQL_API_SQLGETDIAGREC), SQL_TRUE);
  EXPECT_EQ(SQL_FUNC_EXISTS(words.data(), SQL_API_SQLEXECDIRECT), SQL_TRUE);
  EXPECT_EQ(SQL_FUNC_EXISTS(words.data(), SQL_API_SQLBULKOPERATIONS), SQL_TRUE);
  // SQLDataSources is carried out by the driver manager, so a driver must not claim it.
  EXPECT_EQ(SQL_FUNC_EXISTS(words.data(), SQL_API_SQLDATASOURCES), SQL_FALSE);
}

// ---- SQLDisconnect ----

TEST_F(ConnectTest, DisconnectWithAnOpenTransaction) {
  // A live connection refuses to disconnect with a transaction open. On a dead one there is
  // nothing left to commit, so it disconnects with the flag still set.
  for (int dead : {0, 1}) {
    testDriverControl.connect.connectionDead = dead;
    TestConnection* c = connection(true);
    ASSERT_EQ(driverConnect(c, "DSN=wdtest"), SQL_SUCCESS);
    // The flag is set by hand; no statement has to run to open a transaction.
    c->connectFlags |= BASE_TXN_OPEN;
    if (!dead) {
      EXPECT_EQ(c->SQLDisconnect(), SQL_ERROR);
      EXPECT_EQ(states(c), "25000e");
      EXPECT_TRUE(c->connectFlags & BASE_CONNECTED);
      // Clears this one bit and leaves BASE_CONNECTED, so the next call has a connection to close.
      // The cast is there because ~ yields an int.
      c->connectFlags &= static_cast<uint8_t>(~BASE_TXN_OPEN);
    }
    EXPECT_EQ(c->SQLDisconnect(), SQL_SUCCESS);
    EXPECT_FALSE(c->connectFlags & BASE_CONNECTED);
    EXPECT_EQ(c->dataSourceName.length, 0u);
    EXPECT_EQ(c->serverName.length, 0u);
    EXPECT_EQ(c->characterConverter, nullptr);
  }
}

// ---- SQLNativeSqlW ----

TEST_F(ConnectTest, NativeSqlCopies) {
  TestConnection* c = connection(true);
  // Braces inside a literal are no escape: the text is copied as it is.
  std::u16string in = u"select '{fn now}'";
  SQLWCHAR out[8];
  SQLINTEGER n = 0;
  // No logon has been made; copying the text needs none. Eight units hold "select " with its blank
  // and the terminator, while n reports the full 17 characters.
  EXPECT_EQ(c->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 8, &n),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(n, 17);
  EXPECT_EQ(narrow(out), "select ");
  EXPECT_EQ(c->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), 6, out, 8, &n), SQL_SUCCESS);
  EXPECT_EQ(narrow(out), "select");
  EXPECT_EQ(c->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), -7, out, 8, &n), SQL_ERROR);
  EXPECT_EQ(recordStates(c->errorList), "HY090e");
  // No text at all is no empty text.
  n = -1;
  EXPECT_EQ(c->SQLNativeSqlW(nullptr, SQL_NTS, out, 8, &n), SQL_ERROR);
  EXPECT_EQ(recordStates(c->errorList), "HY009e");
  // The failed call leaves the length untouched.
  EXPECT_EQ(n, -1);
}

}  // namespace
