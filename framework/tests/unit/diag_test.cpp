// Diagnostics: message texts with their prefixes and cut, the readers'
// records and fields, ODBC 2 SQLSTATEs, the order at the exit, and the
// one-time fill of the message prefix.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "basediag.h"
#include "basetest.h"
#include "baseerr.h"
#include "zustrcopy.h"

namespace {

// Checks what an application reads back from the driver's error lists. DiagTest gives each test an
// environment, a connection on it and scripted driver names. post() makes a list the target of the
// add functions, which take no list themselves, and message() and field() read it back through
// SQLGetDiagRecW and SQLGetDiagFieldW. Tables of cases cover message texts, cut strings, origins,
// integer widths, dynamic functions and ODBC 2 states. The tests of the exit order and of the
// exported readers go through scriptedCall instead, since they need what a real call's entrance
// and exit do. This string is the fixed start of the messages; the driver name and "driver]"
// follow it.
const char kPrefix[] = "[Quillon Corvane][ODBC ";

// Tests choose their input through three places: the global testDriverControl for driver texts,
// fields of conn_ such as serverName, dataSourceName and workarounds, and env_->odbc2Behaviour.
// Much of this is looked up when a record is read, so a test can change it after posting and read
// the same record again.
class DiagTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    useDriverCatalogue();
    env_ = newEnv();
    conn_ = newConnection(env_, BASE_THREADSAFE);
    // "Wire" is the name the expected texts use. "Alt" differs from it so that a message shows
    // which of the two names was taken.
    setName("Wire", "Alt");
  }
  // Writes to the global driver texts, so a name set here holds for whatever is composed next, not
  // just for one connection. snprintf cuts a name that does not fit and keeps it terminated.
  static void setName(const char* name, const char* alt) {
    snprintf(testDriverControl.texts.driverName, sizeof testDriverControl.texts.driverName, "%s", name);
    snprintf(testDriverControl.texts.driverNameAlt, sizeof testDriverControl.texts.driverNameAlt, "%s", alt);
  }
  // Posts on list as a call's work does.
  static void post(ZuErrorList& list, const std::function<void()>& work) {
    // The add functions find their list through the keeper, so it must be set before work runs and
    // given up afterwards. Otherwise later errors would still land on this list. Nothing here
    // sorts the records: they stay in the order in which they were posted.
    ZuErrorKeeper::setErrorList(&list);
    work();
    ZuErrorKeeper::giveUpErrorList();
  }
  // Record 1's message through SQLGetDiagRecW, with the return code.
  static std::string message(BaseErrorList& list, SQLSMALLINT room = 1024, SQLRETURN* rc = nullptr,
                             SQLSMALLINT* length = nullptr) {
    // A vector of size 0 may return a null data pointer, so room 0 still gets one unit. The zero
    // fill also lets narrow() stop when the reader writes nothing.
    std::vector<SQLWCHAR> text(room > 0 ? room : 1, 0);
    // A reader that leaves the length unset shows up as -1, which no text length can equal.
    SQLSMALLINT n = -1;
    SQLRETURN r = list.SQLGetDiagRecW(1, nullptr, nullptr, text.data(), room, &n);
    if (rc) *rc = r;
    if (length) *length = n;
    return narrow(text.data());
  }
  std::string field(BaseErrorList& list, SQLSMALLINT rec, SQLSMALLINT id, SQLSMALLINT bytes = 256,
                    SQLRETURN* rc = nullptr, SQLSMALLINT* length = nullptr) {
    // bytes is a byte count, as SQLGetDiagFieldW expects, while the vector counts 2-byte units.
    // The extra unit stays zero, so the text ends even when the reader is given 0 bytes: 6 bytes
    // make 4 units, of which the reader may fill 3.
    std::vector<SQLWCHAR> text(bytes / 2 + 1, 0);
    SQLSMALLINT n = -1;
    SQLRETURN r = list.SQLGetDiagFieldW(rec, id, text.data(), bytes, &n);
    if (rc) *rc = r;
    if (length) *length = n;
    return narrow(text.data());
  }

  // The connection is made on this environment, so env_->odbc2Behaviour also governs how
  // conn_->errorList reads. Each list has its own records, and the environment's list has no
  // connection from which to take names.
  BaseEnv* env_ = nullptr;
  TestConnection* conn_ = nullptr;
};

// ---- message composition ----

struct MessageCase {
  const char* name;
  const char* driverName;     // resource 20112
  const char* serverName;     // the connection's, "" before connect
  std::function<void()> post;
  const char* expected;       // after the prefix
  int32_t native;             // what SQLGetDiagRecW reports
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageTest : public DiagTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, PrefixDriverAndServer) {
  const MessageCase& c = GetParam();
  setName(c.driverName, "Alt");
  // An empty name leaves serverName uninitialized, which is the state before connect.
  if (*c.serverName) conn_->serverName.initialize(U(c.serverName), strlen(c.serverName), zuCPUTF8);
  post(conn_->errorList, c.post);
  ASSERT_EQ(conn_->errorList.getCount(), 1u);
  EXPECT_EQ(message(conn_->errorList), std::string(kPrefix) + c.expected);
  // -7 is not an expected value in the table, so it shows if the reader leaves the native code
  // unwritten.
  SQLINTEGER native = -7;
  // With no text buffer there is nothing to cut, so the call returns SQL_SUCCESS and not
  // SQL_SUCCESS_WITH_INFO, although the message is not empty.
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(1, nullptr, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, c.native);
}

// Lives at namespace scope so that the table's lambdas can use it without a capture.
const unsigned char kRefused[] = "Logon refused";

// The cases fix three rules. The driver name falls back to the alternative one when it is empty or
// starts with a digit: "9Wire" gives "Alt driver]". Only native messages that bring their own text
// get a server bracket, and before connect that bracket holds the alternative name. The native
// code is reported for the native calls, while addOdbcError(60, 3900) takes its text from id 3900
// yet reports 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageTest,
    ::testing::Values(
        MessageCase{"FrameworkError", "Wire", "SrvX", [] { addOdbcError(BASE_ERR_GENERAL); },
                    "Wire driver]General error", 0},
        MessageCase{"EmptyNameTakes20101", "", "", [] { addOdbcError(BASE_ERR_GENERAL); },
                    "Alt driver]General error", 0},
        MessageCase{"DigitNameTakes20101", "9Wire", "", [] { addOdbcWarning(BASE_ERR_GENERAL_WARNING); },
                    "Alt driver]General warning", 0},
        MessageCase{"NativeAddsServer", "Wire", "SrvX", [] { addNativeError(60, 4711, kRefused, zuCPUTF8); },
                    "Wire driver][SrvX]Logon refused", 4711},
        MessageCase{"NativeWideAddsServer", "Wire", "SrvX", [] { addNativeWarning(2, -3, W(u16("Wide"))); },
                    "Wire driver][SrvX]Wide", -3},
        MessageCase{"NativeEightBitWarning", "Wire", "SrvX",
                    [] { addNativeWarning(2, 9, U("eight"), zuCPUTF8); }, "Wire driver][SrvX]eight", 9},
        MessageCase{"ResourceWarningHasNoServerBracket", "Wire", "SrvX", [] { addNativeResourceWarning(2, 1499); },
                    "Wire driver]1499 Driver failed to override getDriverResourceStr", 1499},
        MessageCase{"NativeBeforeConnectNames20101", "Wire", "", [] { addNativeError(60, 12, kRefused, zuCPUTF8); },
                    "Wire driver][Alt]Logon refused", 12},
        MessageCase{"ResourceErrorHasNoServerBracket", "Wire", "SrvX", [] { addNativeResourceError(1300); },
                    "Wire driver]1300 Driver failed to override getDriverResourceStr", 1300},
        MessageCase{"DriverMessageIdFromResources", "Wire", "SrvX", [] { addOdbcError(60, 3900); },
                    "Wire driver]3900 Driver failed to override getDriverResourceStr", 0},
        MessageCase{"DriverMessageIdFromCatalogue", "Wire", "SrvX", [] { addOdbcError(102, 151); },
                    "Wire driver]General warning", 0}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

// Without a connection the driver name and the word "driver" both drop out, leaving "[ODBC ]", and
// even a native error gets no server bracket. The two name fields read as empty strings and not as
// "Default".
TEST_F(DiagTest, ListWithoutConnectionHasNoDriverName) {
  post(env_->errorList, [] { addNativeError(60, 5, kRefused, zuCPUTF8); });
  EXPECT_EQ(message(env_->errorList), std::string(kPrefix) + "]Logon refused");
  EXPECT_EQ(field(env_->errorList, 1, SQL_DIAG_CONNECTION_NAME), "");
  EXPECT_EQ(field(env_->errorList, 1, SQL_DIAG_SERVER_NAME), "");
}

TEST_F(DiagTest, ResourceTextWithoutOwnerIsEmpty) {
  // The fixture's list belongs to no connection: no prefix, no text.
  ZuError* e = addOdbcError(60, 1250);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(e->number, 1250u);
  EXPECT_EQ(narrow(e->getErrorTextW()), "");
  errors().clear();
}

// 120 units into 100: 99 and a NUL, the whole length, the cut reported
// unless WORKAROUNDS bit 25 is set.
TEST_F(DiagTest, MessageCutAtRoom) {
  // The whole message is 23 units of prefix, 12 of "Wire driver]" and these 120, so 155. In a room
  // of 100 the reader can keep 99 of them and the terminator.
  const std::string text(120, 'x');
  post(conn_->errorList, [&] { addNativeError(60, 0, U(text.c_str()), zuCPUTF8); });
  const std::string full = std::string(kPrefix) + "Wire driver]" + text;
  // The record is posted once and read under both settings, which shows that the workaround acts
  // at reading time. It changes only the return code: the text is still cut and the length is
  // still the full 155.
  for (uint32_t workarounds : {0u, BASE_WA_NO_TRUNCATION_INFO}) {
    SCOPED_TRACE(workarounds);
    conn_->workarounds = workarounds;
    // One unit more than the reader is told about. The 0xAAAA in out[100] must survive, which
    // proves that the terminator went into out[99] and not past the room.
    SQLWCHAR out[101];
    for (SQLWCHAR& u : out) u = 0xAAAA;
    SQLSMALLINT length = 0;
    SQLRETURN rc = conn_->errorList.SQLGetDiagRecW(1, nullptr, nullptr, out, 100, &length);
    EXPECT_EQ(rc, workarounds ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(120 + strlen(kPrefix) + strlen("Wire driver]")));
    EXPECT_EQ(narrow(out), full.substr(0, 99));
    EXPECT_EQ(out[99], 0);
    EXPECT_EQ(out[100], 0xAAAA);
    // The field reports bytes and the same cut.
    SQLSMALLINT bytes = 0;
    // 200 bytes are the same 100 units, so the text is cut at the same place. The length comes
    // back in bytes here, 310 for the 155 units.
    EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, SQL_DIAG_MESSAGE_TEXT, out, 200, &bytes), rc);
    EXPECT_EQ(bytes, length * 2);
    EXPECT_EQ(narrow(out), full.substr(0, 99));
  }
  // Without a buffer only the length comes back.
  SQLSMALLINT length = 0;
  conn_->workarounds = 0;
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(1, nullptr, nullptr, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
}

TEST_F(DiagTest, CutNeverSplitsASurrogatePair) {
  // These four UTF-8 bytes are one character outside the basic plane, so they become two UTF-16
  // units, a high and a low surrogate.
  post(conn_->errorList, [] { addNativeError(60, 0, U("\xf0\x9f\x98\x80"), zuCPUTF8); });
  const size_t prefix = strlen(kPrefix) + strlen("Wire driver]");
  SQLWCHAR out[64];
  SQLSMALLINT length = 0;
  // The prefix takes 35 units and the room is 37, so 36 units and a terminator would fit. The 36th
  // would be the high surrogate alone, so the reader drops it and writes 35 units. The length
  // still counts both halves, 37.
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(1, nullptr, nullptr, out, static_cast<SQLSMALLINT>(prefix + 2), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(prefix + 2));
  EXPECT_EQ(strLen(out), prefix);
}

// Only the SQLSTATE text is replaced, by the one belonging to id 21. The record keeps the stateId
// 60 it was created with, so the two may disagree after a reset.
TEST_F(DiagTest, ResetLastErrorSqlStateTakesTheCatalogueString) {
  post(conn_->errorList, [] {
    addOdbcError(60);
    resetLastErrorSqlState(21);
  });
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_SQLSTATE), "08S01");
  EXPECT_EQ(conn_->errorList.errorAt(0)->stateId, 60u);
}

TEST_F(DiagTest, RecordThatCannotBeAllocatedLeavesTheMemoryError) {
  ZuError* e = nullptr;
  post(conn_->errorList, [&] {
    // Allocation fails from here on, so the record cannot be created. The seam is reset inside the
    // work, before any later step needs memory.
    zuAllocSeam::failAfter(0);
    e = addOdbcError(60);
    zuAllocSeam::reset();
  });
  EXPECT_EQ(e, &BaseDummyError);
  // The list holds no record, yet the readers present the pending memory error as record 1 and
  // count it in SQL_DIAG_NUMBER. getCount() and the number an application sees therefore differ by
  // one in this state.
  EXPECT_EQ(conn_->errorList.getCount(), 0u);
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_SQLSTATE), "HY001");
  EXPECT_EQ(message(conn_->errorList), std::string(kPrefix) + "Wire driver]Out Of Memory");
  SQLINTEGER n = 0;
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
}

// Reading a record, every field of it and the header allocates nothing.
TEST_F(DiagTest, ReadingAllocatesNothing) {
  post(conn_->errorList, [] { addNativeError(60, 3, U("x"), zuCPUTF8); });
  conn_->serverName.initialize(U("SrvX"), 4, zuCPUTF8);
  // This first read must come before allocation is made to fail, or building the prefix could be
  // counted against the reader. The buffer is also allocated before that point for the same
  // reason.
  message(conn_->errorList);  // the prefix is built once per process
  std::vector<SQLWCHAR> buffer(512);
  zuAllocSeam::failAfter(0);
  // The state takes the first 6 units of the buffer and the text starts at unit 8, so the two
  // outputs do not overlap. 8 + 400 units stay within the 512.
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(1, buffer.data(), nullptr, buffer.data() + 8, 400, nullptr), SQL_SUCCESS);
  for (SQLSMALLINT id : {SQL_DIAG_SQLSTATE, SQL_DIAG_NATIVE, SQL_DIAG_MESSAGE_TEXT, SQL_DIAG_CLASS_ORIGIN,
                         SQL_DIAG_SUBCLASS_ORIGIN, SQL_DIAG_CONNECTION_NAME, SQL_DIAG_SERVER_NAME, SQL_DIAG_ROW_NUMBER,
                         SQL_DIAG_COLUMN_NUMBER})
    EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, id, buffer.data(), 800, nullptr), SQL_SUCCESS) << id;
  for (SQLSMALLINT id : {SQL_DIAG_NUMBER, SQL_DIAG_ROW_COUNT, SQL_DIAG_CURSOR_ROW_COUNT, SQL_DIAG_DYNAMIC_FUNCTION,
                         SQL_DIAG_DYNAMIC_FUNCTION_CODE})
    EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(0, id, buffer.data(), 800, nullptr), SQL_SUCCESS) << id;
  // The success codes alone could hide a failed allocation that the reader coped with. A count of
  // 0 shows that none was refused.
  EXPECT_EQ(zuAllocSeam::failures(), 0);
  zuAllocSeam::reset();
}

// ---- reading ----

TEST_F(DiagTest, RecordNumbers) {
  post(conn_->errorList, [] { addOdbcError(60); });
  SQLWCHAR state[6];
  // Record 0 is the header, which has no SQLSTATE or message, so asking for it as a record is an
  // error. A number past the last record is SQL_NO_DATA, which is how a caller's loop over the
  // records ends.
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(0, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(narrow(state), "HY000");
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(2, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  SQLINTEGER n = 0;
  // A negative record number gives SQL_NO_DATA for a header field and a record field alike.
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(-1, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(-1, SQL_DIAG_SQLSTATE, state, 12, nullptr), SQL_NO_DATA);
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(2, SQL_DIAG_SQLSTATE, state, 12, nullptr), SQL_NO_DATA);
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(0, SQL_DIAG_RETURNCODE, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(0, SQL_DIAG_SQLSTATE, state, 12, nullptr), SQL_ERROR);
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_ERROR);
}

// A negative buffer length for text is an error of the reading call: no
// record is read, nothing is written, and the list stays as it was.
TEST_F(DiagTest, NegativeTextBufferLengthIsAnError) {
  post(conn_->errorList, [] { addOdbcError(60); });
  SQLWCHAR state[6] = {'x', 0};
  SQLWCHAR text[32] = {'y', 0};
  SQLSMALLINT length = -7;
  SQLINTEGER native = -7;
  // Both an odd and an even negative length are tried, since the field reader takes bytes and
  // halves them to get units. The four outputs hold marks that must be unchanged after the loop.
  for (SQLSMALLINT bad : {static_cast<SQLSMALLINT>(-1), static_cast<SQLSMALLINT>(-2)}) {
    EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(1, state, &native, text, bad, &length), SQL_ERROR) << bad;
    EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, SQL_DIAG_MESSAGE_TEXT, text, bad, &length), SQL_ERROR) << bad;
    EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, SQL_DIAG_SQLSTATE, state, bad, &length), SQL_ERROR) << bad;
  }
  EXPECT_EQ(state[0], 'x');
  EXPECT_EQ(text[0], 'y');
  EXPECT_EQ(length, -7);
  EXPECT_EQ(native, -7);
  EXPECT_EQ(conn_->errorList.getCount(), 1u);
  // A number ignores the buffer length.
  SQLINTEGER n = 0;
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, SQL_DIAG_NATIVE, &n, -1, nullptr), SQL_SUCCESS);
}

// The memory error is added after the warning but read before it: it takes record 1 and moves the
// warning to record 2. It carries a native code of its own, unlike the framework errors, which
// report 0.
TEST_F(DiagTest, PendingMemoryErrorIsRecordOne) {
  post(conn_->errorList, [] {
    addOdbcWarning(BASE_ERR_GENERAL_WARNING);
    ZuErrorKeeper::addMemoryError();
  });
  SQLINTEGER n = 0;
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 2);
  SQLWCHAR state[6];
  SQLINTEGER native = 0;
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(1, state, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(narrow(state), "HY001");
  EXPECT_EQ(native, ZU_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(message(conn_->errorList), std::string(kPrefix) + "Wire driver]Out Of Memory");
  EXPECT_EQ(field(conn_->errorList, 2, SQL_DIAG_SQLSTATE), "01000");
  EXPECT_EQ(conn_->errorList.SQLGetDiagRecW(3, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

TEST_F(DiagTest, OriginsAndNames) {
  post(conn_->errorList, [] {
    addOdbcError(60);
    // The state is overwritten after posting to get a record of class IM, which belongs to ODBC
    // and not to the ISO standard. Record 1 keeps HY000 and shows the ISO origin for comparison.
    addOdbcError(60)->setState("IM001");
  });
  conn_->dataSourceName.initialize(W(u16("wdtest")), 6);
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_SUBCLASS_ORIGIN), "ISO 9075");
  EXPECT_EQ(field(conn_->errorList, 2, SQL_DIAG_CLASS_ORIGIN), "ODBC 3.0");
  EXPECT_EQ(field(conn_->errorList, 2, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC 3.0");
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_CONNECTION_NAME), "Corvane ODBC Wire driver");
  // SQL_DIAG_SERVER_NAME reports the data source name. The server bracket in a native message
  // comes from serverName instead.
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_SERVER_NAME), "wdtest");
  // The record was posted before this switch, so the origin's version is worked out at each read
  // from the environment's present setting.
  env_->odbc2Behaviour = 1;
  EXPECT_EQ(field(conn_->errorList, 2, SQL_DIAG_CLASS_ORIGIN), "ODBC 2.0");
  // Without a data source name the field falls back to "Default" and is not empty.
  conn_->dataSourceName.unInitialize();
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_SERVER_NAME), "Default");
}

// A cut string field says so, without a record of its own, so that the
// caller asks again with the length it was given.
struct CutCase {
  const char* name;
  SQLSMALLINT rec;
  SQLSMALLINT id;
  SQLSMALLINT bytes;
  const char* copied;
  SQLSMALLINT length;
  SQLRETURN rc;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class StringCutTest : public DiagTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(StringCutTest, CutIsReported) {
  const CutCase& c = GetParam();
  post(conn_->errorList, [] { addOdbcError(60); });
  conn_->dataSourceName.initialize(W(u16("wdtest")), 6);
  SQLRETURN rc = SQL_ERROR;
  SQLSMALLINT length = 0;
  EXPECT_EQ(field(conn_->errorList, c.rec, c.id, c.bytes, &rc, &length), c.copied);
  EXPECT_EQ(rc, c.rc);
  EXPECT_EQ(length, c.length);
  // The cut is told by the return code and the length alone. A record added by the reader would
  // change the very list the application is reading.
  EXPECT_EQ(conn_->errorList.getCount(), 1u);
  conn_->dataSourceName.unInitialize();
}

// In a buffer of 6 bytes there are 3 units, so "HY000" leaves "HY" and a terminator. 10 bytes
// would hold the five characters but not the terminator, so one is given up and "HY00" remains.
// Each cut still reports the whole length, and a buffer of 0 bytes counts as a cut.
INSTANTIATE_TEST_SUITE_P(
    Fields, StringCutTest,
    ::testing::Values(CutCase{"StateCut", 1, SQL_DIAG_SQLSTATE, 6, "HY", 10, SQL_SUCCESS_WITH_INFO},
                      CutCase{"StateNoRoomForTheTerminator", 1, SQL_DIAG_SQLSTATE, 10, "HY00", 10,
                              SQL_SUCCESS_WITH_INFO},
                      CutCase{"StateWhole", 1, SQL_DIAG_SQLSTATE, 12, "HY000", 10, SQL_SUCCESS},
                      CutCase{"StateNoRoom", 1, SQL_DIAG_SQLSTATE, 0, "", 10, SQL_SUCCESS_WITH_INFO},
                      CutCase{"ServerNameCut", 1, SQL_DIAG_SERVER_NAME, 8, "wdt", 12, SQL_SUCCESS_WITH_INFO},
                      CutCase{"OriginWhole", 1, SQL_DIAG_CLASS_ORIGIN, 18, "ISO 9075", 16, SQL_SUCCESS},
                      CutCase{"DynamicFunctionEmpty", 0, SQL_DIAG_DYNAMIC_FUNCTION, 2, "", 0, SQL_SUCCESS}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// ISO classes whose subclasses ODBC defines, and the IM class, come from
// ODBC 3.0.
struct SubclassCase {
  const char* state;
  const char* origin;
};

class SubclassOriginTest : public DiagTest, public ::testing::WithParamInterface<SubclassCase> {};

TEST_P(SubclassOriginTest, OriginOfTheSubclass) {
  const SubclassCase& c = GetParam();
  // setState replaces the state of an ordinary error, so the origin is shown to follow from the
  // five characters and not from the id the error was posted with.
  post(conn_->errorList, [&c] { addOdbcError(60)->setState(c.state); });
  EXPECT_EQ(field(conn_->errorList, 1, SQL_DIAG_SUBCLASS_ORIGIN), c.origin);
}

// The class alone does not decide: HY107 is from ODBC 3.0 while HY090 and HY112 are ISO, and 01S07
// differs from 01004. The state doubles as the test name, so a state may appear only once in this
// table.
INSTANTIATE_TEST_SUITE_P(
    States, SubclassOriginTest,
    ::testing::Values(SubclassCase{"01S01", "ODBC 3.0"}, SubclassCase{"01S07", "ODBC 3.0"},
                      SubclassCase{"07S01", "ODBC 3.0"}, SubclassCase{"08S01", "ODBC 3.0"},
                      SubclassCase{"21S02", "ODBC 3.0"}, SubclassCase{"25S03", "ODBC 3.0"},
                      SubclassCase{"42S22", "ODBC 3.0"}, SubclassCase{"HY095", "ODBC 3.0"},
                      SubclassCase{"HY107", "ODBC 3.0"}, SubclassCase{"HY111", "ODBC 3.0"},
                      SubclassCase{"HYC00", "ODBC 3.0"}, SubclassCase{"HYT00", "ODBC 3.0"},
                      SubclassCase{"IM002", "ODBC 3.0"}, SubclassCase{"01000", "ISO 9075"},
                      SubclassCase{"01004", "ISO 9075"}, SubclassCase{"07009", "ISO 9075"},
                      SubclassCase{"08001", "ISO 9075"}, SubclassCase{"22018", "ISO 9075"},
                      SubclassCase{"42000", "ISO 9075"}, SubclassCase{"HY000", "ISO 9075"},
                      SubclassCase{"HY094", "ISO 9075"}, SubclassCase{"HY112", "ISO 9075"},
                      SubclassCase{"HY090", "ISO 9075"}),
    [](const ::testing::TestParamInfo<SubclassCase>& i) { return std::string(i.param.state); });

// Integer fields: SQLLEN ones fill 8 bytes, the others exactly 4.
struct WidthCase {
  const char* name;
  SQLSMALLINT rec;
  SQLSMALLINT id;
  SQLSMALLINT width;
  int64_t value;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class FieldWidthTest : public DiagTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(FieldWidthTest, WritesItsWidth) {
  const WidthCase& c = GetParam();
  // The row source counts from 0 and the record stores one more, so 6 reads back as 7. The column
  // is taken as it is, so 3 stays 3.
  uint32_t row = 6;
  uint16_t column = 3;
  conn_->errorList.rowNumberSource = &row;
  conn_->errorList.columnNumberSource = &column;
  post(conn_->errorList, [] { addNativeError(60, -77, U("x"), zuCPUTF8); });
  // The sources are read while the error is posted and the values kept in the record. They are
  // cleared before the fields are read, as they point at locals of this test.
  conn_->errorList.rowNumberSource = nullptr;
  conn_->errorList.columnNumberSource = nullptr;
  // Both counts need more than 32 bits, so a reader that wrote only 4 bytes would lose the upper
  // part and fail the comparison.
  conn_->errorList.rowCount = 0x123456789LL;
  conn_->errorList.cursorRowCount = -0x223456789LL;
  conn_->errorList.setDynamicFunction(ZU_VERB_INSERT, ZU_NOUN_NONE, 0, 0);
  unsigned char buffer[16];
  memset(buffer, 0xAA, sizeof buffer);
  SQLSMALLINT length = 0;
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(c.rec, c.id, buffer, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, c.width);
  int64_t got = 0;
  if (c.width == 8) {
    memcpy(&got, buffer, 8);
  } else {
    // A 4-byte field goes through a signed 32-bit value, so that -77 keeps its sign when widened
    // for the comparison.
    int32_t v;
    memcpy(&v, buffer, 4);
    got = v;
  }
  EXPECT_EQ(got, c.value);
  // Bytes past the width must keep the 0xAA fill. A reader that wrote 8 bytes for a 4-byte field
  // would overwrite the caller's memory behind an SQLINTEGER.
  for (size_t i = static_cast<size_t>(c.width); i < sizeof buffer; i++) EXPECT_EQ(buffer[i], 0xAA) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, FieldWidthTest,
                         ::testing::Values(WidthCase{"Number", 0, SQL_DIAG_NUMBER, 4, 1},
                                           WidthCase{"RowCount", 0, SQL_DIAG_ROW_COUNT, 8, 0x123456789LL},
                                           WidthCase{"CursorRowCount", 0, SQL_DIAG_CURSOR_ROW_COUNT, 8,
                                                     -0x223456789LL},
                                           WidthCase{"DynamicFunctionCode", 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, 4, 50},
                                           WidthCase{"Native", 1, SQL_DIAG_NATIVE, 4, -77},
                                           WidthCase{"RowNumber", 1, SQL_DIAG_ROW_NUMBER, 8, 7},
                                           WidthCase{"ColumnNumber", 1, SQL_DIAG_COLUMN_NUMBER, 4, 3}),
                         [](const ::testing::TestParamInfo<WidthCase>& i) { return std::string(i.param.name); });

// With no row or column source set, a record says so with the ODBC constants instead of a 0, which
// could be taken for a position.
TEST_F(DiagTest, UnsetPositionsReadMinusOne) {
  post(conn_->errorList, [] { addOdbcError(60); });
  SQLLEN row = 0;
  SQLINTEGER column = 0;
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(conn_->errorList.SQLGetDiagFieldW(1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, SQL_NO_ROW_NUMBER);
  EXPECT_EQ(column, SQL_NO_COLUMN_NUMBER);
}

// ---- dynamic function ----

struct DynamicCase {
  ZuSqlVerb verb;
  ZuSqlNoun noun;
  unsigned positioned;
  unsigned call;
  const char* text;
  int32_t code;
};

void PrintTo(const DynamicCase& c, std::ostream* os) { *os << c.text << " " << c.code; }

class DynamicFunctionTest : public DiagTest, public ::testing::WithParamInterface<DynamicCase> {};

TEST_P(DynamicFunctionTest, VerbAndNoun) {
  const DynamicCase& c = GetParam();
  BaseErrorList& list = conn_->errorList;
  // Gives the list a text and a code first, so that a pair with no entry has to clear them. ALTER
  // of a view must then read "" and 0, not the SELECT left here.
  list.setDynamicFunction(ZU_VERB_SELECT, ZU_NOUN_NONE, 0, 0);  // what a previous call left
  list.setDynamicFunction(c.verb, c.noun, c.positioned, c.call);
  EXPECT_EQ(field(list, 0, SQL_DIAG_DYNAMIC_FUNCTION), c.text);
  SQLINTEGER code = 99;
  EXPECT_EQ(list.SQLGetDiagFieldW(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(code, c.code);
  list.resetDynamicFunction();
  EXPECT_EQ(field(list, 0, SQL_DIAG_DYNAMIC_FUNCTION), "");
}

// A set call flag outranks the verb: INSERT with it reads as "CALL". The positioned flag matters
// for DELETE and UPDATE, which become the dynamic cursor forms, but not for INSERT. CREATE and
// DROP need a noun from the table, otherwise text and code are both empty. GoogleTest numbers
// these cases, since the texts repeat, hold spaces or are empty and cannot serve as names.
INSTANTIATE_TEST_SUITE_P(
    Table, DynamicFunctionTest,
    ::testing::Values(DynamicCase{ZU_VERB_INSERT, ZU_NOUN_TABLE, 0, 1, "CALL", 7},
                      DynamicCase{ZU_VERB_ALTER, ZU_NOUN_TABLE, 0, 0, "ALTER TABLE", 4},
                      DynamicCase{ZU_VERB_ALTER, ZU_NOUN_VIEW, 0, 0, "", 0},
                      DynamicCase{ZU_VERB_CREATE, ZU_NOUN_TABLE, 0, 0, "CREATE TABLE", 77},
                      DynamicCase{ZU_VERB_CREATE, ZU_NOUN_INDEX, 0, 0, "CREATE INDEX", -1},
                      DynamicCase{ZU_VERB_CREATE, ZU_NOUN_VIEW, 0, 0, "CREATE VIEW", 84},
                      DynamicCase{ZU_VERB_CREATE, ZU_NOUN_SYNONYM, 0, 0, "", 0},
                      DynamicCase{ZU_VERB_DELETE, ZU_NOUN_NONE, 1, 0, "DYNAMIC DELETE CURSOR", 38},
                      DynamicCase{ZU_VERB_DELETE, ZU_NOUN_NONE, 0, 0, "DELETE WHERE", 19},
                      DynamicCase{ZU_VERB_DROP, ZU_NOUN_TABLE, 0, 0, "DROP TABLE", 32},
                      DynamicCase{ZU_VERB_DROP, ZU_NOUN_INDEX, 0, 0, "DROP INDEX", -2},
                      DynamicCase{ZU_VERB_DROP, ZU_NOUN_VIEW, 0, 0, "DROP VIEW", 36},
                      DynamicCase{ZU_VERB_DROP, ZU_NOUN_OTHER, 0, 0, "", 0},
                      DynamicCase{ZU_VERB_GRANT, ZU_NOUN_NONE, 0, 0, "GRANT", 48},
                      DynamicCase{ZU_VERB_INSERT, ZU_NOUN_NONE, 1, 0, "INSERT", 50},
                      DynamicCase{ZU_VERB_REVOKE, ZU_NOUN_NONE, 0, 0, "REVOKE", 59},
                      DynamicCase{ZU_VERB_SELECT, ZU_NOUN_NONE, 0, 0, "SELECT CURSOR", 85},
                      DynamicCase{ZU_VERB_UPDATE, ZU_NOUN_NONE, 1, 0, "DYNAMIC UPDATE CURSOR", 81},
                      DynamicCase{ZU_VERB_UPDATE, ZU_NOUN_NONE, 0, 0, "UPDATE WHERE", 82},
                      DynamicCase{ZU_VERB_XQUERY, ZU_NOUN_NONE, 0, 0, "", 0},
                      DynamicCase{ZU_VERB_OTHER, ZU_NOUN_NONE, 0, 0, "", 0}));

// ---- ODBC 2 SQLSTATEs ----

struct Odbc2Case {
  const char* state;
  uint16_t functionId;
  const char* expected;
};

void PrintTo(const Odbc2Case& c, std::ostream* os) { *os << c.state << " after " << c.functionId; }

class Odbc2StateTest : public DiagTest, public ::testing::WithParamInterface<Odbc2Case> {};

TEST_P(Odbc2StateTest, Translated) {
  const Odbc2Case& c = GetParam();
  // Some states translate differently depending on the function that failed, so the id has to be
  // set before the translation.
  conn_->errorList.functionId = c.functionId;
  std::u16string w = u16(c.state);
  unsigned short state[6] = {};
  // Copies the terminator as well, at 2 bytes a unit. The translation works in place in six units,
  // five characters and the terminator.
  memcpy(state, w.c_str(), (w.size() + 1) * 2);
  conn_->errorList.translate3SQLStateTo2SQLStateW(state);
  EXPECT_EQ(narrow(state), c.expected);
  unsigned char state8[6] = {};
  memcpy(state8, c.state, strlen(c.state) + 1);
  conn_->errorList.translate3SQLStateTo2SQLState(state8);
  EXPECT_STREQ(reinterpret_cast<char*>(state8), c.expected);
}

// 07009 shows the dependence on the function: S1002 after a fetch, S1093 after binding or
// describing a parameter, and unchanged after SQLExecute. Many HY states just become S1, as HY092
// gives S1092, but HY018, HY020 and HY024 have targets of their own. A state without an entry, or
// a short one such as "42", comes back as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, Odbc2StateTest,
    ::testing::Values(Odbc2Case{"42S02", SQL_API_SQLEXECUTE, "S0002"}, Odbc2Case{"07009", SQL_API_SQLFETCH, "S1002"},
                      Odbc2Case{"07009", SQL_API_SQLBINDPARAMETER, "S1093"},
                      Odbc2Case{"07009", SQL_API_SQLDESCRIBEPARAM, "S1093"},
                      Odbc2Case{"07009", SQL_API_SQLFETCHSCROLL, "S1002"},
                      Odbc2Case{"07009", SQL_API_SQLCOLATTRIBUTE, "S1002"},
                      Odbc2Case{"07009", SQL_API_SQLEXECUTE, "07009"}, Odbc2Case{"HY018", 0, "70100"},
                      Odbc2Case{"HY007", 0, "S1010"}, Odbc2Case{"HY020", 0, "S1011"}, Odbc2Case{"HY024", 0, "S1009"},
                      Odbc2Case{"HY000", 0, "S1000"}, Odbc2Case{"HY092", 0, "S1092"}, Odbc2Case{"01S07", 0, "01004"},
                      Odbc2Case{"42000", 0, "37000"}, Odbc2Case{"07002", 0, "S1002"}, Odbc2Case{"07005", 0, "24000"},
                      Odbc2Case{"07008", 0, "S1000"}, Odbc2Case{"22007", 0, "22008"}, Odbc2Case{"22018", 0, "22005"},
                      Odbc2Case{"01000", 0, "01000"}, Odbc2Case{"IM001", 0, "IM001"}, Odbc2Case{"42", 0, "42"}));

// The exported readers translate for an ODBC 2 environment only; the
// function id is the one the call's entrance recorded.
TEST_F(DiagTest, ExportsTranslateForOdbc2) {
  testDriverControl.script.errors = 1;
  // A real call is needed here because its entrance records the function id. It leaves the
  // scripted error as record 1, and post() adds record 2 behind it without changing that id.
  ASSERT_EQ(scriptedCall(conn_), SQL_SUCCESS);
  post(conn_->errorList, [] { addOdbcError(41); });  // 22018
  EXPECT_EQ(conn_->errorList.functionId, SQL_API_SQLGETCONNECTATTR);
  // The same two records are read under both settings. Only the copy handed to the caller is
  // translated, otherwise the stored state would have changed for good.
  for (int odbc2 : {0, 1}) {
    SCOPED_TRACE(odbc2);
    env_->odbc2Behaviour = odbc2;
    SQLWCHAR state[6];
    ASSERT_EQ(baseSQLGetDiagRecW(SQL_HANDLE_DBC, conn_, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(state), odbc2 ? "S1000" : "HY000");
    ASSERT_EQ(baseSQLGetDiagFieldW(SQL_HANDLE_DBC, conn_, 2, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(state), odbc2 ? "22005" : "22018");
    EXPECT_EQ(baseSQLGetDiagRecW(SQL_HANDLE_DBC, conn_, 3, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  }
  // A handle type the reader does not know.
  EXPECT_EQ(baseSQLGetDiagRecW(99, conn_, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  env_->odbc2Behaviour = 1;
  post(env_->errorList, [] { addOdbcError(102); });
  SQLWCHAR state[6];
  ASSERT_EQ(baseSQLGetDiagRecW(SQL_HANDLE_ENV, env_, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(narrow(state), "S1092");
}

// ---- order at the exit ----

int rankOf(const std::string& s) {
  if (s == "08S01") return 0;
  if (s == "01S01") return 1;
  if (s >= "03" && s <= "HZ") return 2;
  return 3;
}

TEST_F(DiagTest, ExitSortsByRowThenState) {
  uint32_t row = 0;
  // The work runs inside the scripted call, so its errors pass through the exit, where the list is
  // sorted. Errors added with post() would stay in posting order.
  conn_->onWork = [&] {
    BaseErrorList& l = conn_->errorList;
    addOdbcWarning(2);  // row -1, 01000
    // Set after the first warning, which therefore keeps row -1. The next error is posted at
    // source row 1 and so becomes row 2 ahead of the errors of row 1, which makes the sort move it
    // to the end.
    l.rowNumberSource = &row;
    row = 1;
    addOdbcError(21);  // row 2, 08S01
    row = 0;
    addOdbcError(60)->setState("IM001");
    addOdbcError(60);
    addOdbcWarning(4);
    addOdbcError(21);
    addOdbcError(60)->setState("01S01");
    addOdbcError(60)->setState("42S02");
    l.rowNumberSource = nullptr;
  };
  ASSERT_EQ(scriptedCall(conn_), SQL_SUCCESS);
  // Compares row and rank but not the state itself, so two records of equal rank may come in
  // either order. In row 1 the states HY000 and 42S02 share rank 2, and IM001 and the warning
  // share rank 3.
  std::vector<std::pair<int32_t, int>> order;
  for (ZUSIZE_T i = 0; i < conn_->errorList.getCount(); i++) {
    ZuError* e = conn_->errorList.errorAt(i);
    order.emplace_back(e->row, rankOf(sqlState(e)));
  }
  std::vector<std::pair<int32_t, int>> expected = {{-1, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 2}, {1, 3}, {1, 3}, {2, 0}};
  EXPECT_EQ(order, expected);
}

// ---- the one-time prefix ----

// Threads composing the first message of the process at once: the fill
// pauses after its first unit, and every thread still reads the whole
// prefix, which is filled once.
TEST_F(DiagTest, PrefixFilledOnceWhileOthersCompose) {
  post(env_->errorList, [] { addOdbcError(60); });
  // Static, so that the fill hook below can count without capturing anything.
  static std::atomic<int> fills;
  for (int round = 0; round < 3; round++) {
    // Earlier tests in the process may already have built the prefix. Each round has to forget it
    // while no other thread is composing a message.
    baseResetMessagePrefix();
    fills = 0;
    baseMessagePrefixFillPause = [] {
      fills++;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    const int kThreads = 8;
    std::atomic<int> ready(0);
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&, t] {
        ready++;
        // Holds the threads until all eight have started, so that thread creation time does not
        // spread them out.
        while (ready.load() < kThreads) {
        }
        // Later threads start while the first is inside the fill.
        if (t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unsigned short out[128];
        SQLSMALLINT length = 0;
        baseMessageW(env_->errorList.errorAt(0), &env_->errorList, out, 128, &length, nullptr);
        // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed.
        // The checks are made after the join, on the main thread.
        seen[t] = narrow(out);
      });
    for (std::thread& t : threads) t.join();
    // Cleared only after the join, since a thread still composing could otherwise use the hook
    // while it changes.
    baseMessagePrefixFillPause = nullptr;
    EXPECT_EQ(fills.load(), 1);
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(seen[t], std::string(kPrefix) + "]General error") << t;
  }
}

}  // namespace
