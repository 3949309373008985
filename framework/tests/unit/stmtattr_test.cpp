// Statement attributes: limits and downgrades with warning 9, what is not
// supported, the descriptors a statement may take, and the width of what
// SQLGetStmtAttrW writes.
#include "stmtfixture.h"

namespace {

// Picks the call that Table makes. Set hands the value to SQLSetStmtAttrW, Get reads the attribute
// with SQLGetStmtAttrW, and ScrollOptions goes through SQLSetScrollOptions, where attribute and
// value of the case take on other meanings.
enum AttrOp { Set, Get, ScrollOptions };

// What the scripted connection offers. statementWith copies it into the connection before the
// statement is allocated. The constants below fill it by position, so a new or moved field changes
// each of them.
struct AttrSetup {
  uint32_t concurrencyMask;  // SQLGetInfo 43
  uint32_t scrollMask;       // SQLGetInfo 44
  // Copied one by one into cursorCapabilities, in the order keyset, dynamic, static, forward. They
  // are separate from scrollMask: a cursor type can be listed there while its mask here is 0, as
  // in kNoScrollMasks.
  uint32_t keysetMask, dynamicMask, staticMask, forwardMask;
  // Decides what a static cursor turns into when scrollMask does not list it: keyset-driven if
  // true, forward-only if false.
  bool staticToKeyset;
  // Bits added to those the connection already has, so 0 adds none and removes none.
  uint64_t capabilities;
};

// One row of the table: the connection, one call, its return code and errors, then an optional
// read to see what the statement holds afterwards. Rows are filled by position.
struct AttrCase {
  const char* name;
  AttrSetup setup;
  AttrOp op;
  SQLINTEGER attribute;  // ScrollOptions: the concurrency
  SQLLEN value;          // ScrollOptions: the keyset argument
  SQLRETURN rc;
  // Compared with the text of odbcNumbers, which joins several numbers by commas. An empty string
  // demands that nothing was posted.
  const char* numbers;  // ODBC errors posted
  // 0 ends the case after the return code and errors are checked, and readBack is then unused.
  SQLINTEGER readAttribute;
  SQLULEN readBack;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AttrCase. Without it a failing case is printed as raw bytes.
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

// Read-only and values; forward-only, keyset-driven and static; keyset and
// static cursors emulated with nothing else.
const AttrSetup kUsual{9, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN | SQL_SO_STATIC, 1, 0, 1, 0, false, 0};
// Leaves SQL_SO_STATIC out of the scroll options while the static mask stays 1, so a static
// request has to be downgraded.
const AttrSetup kNoStatic{9, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN, 1, 0, 1, 0, false, 0};
// Differs from kNoStatic in staticToKeyset alone, so the two static downgrades can be compared
// directly.
const AttrSetup kNoStaticToKeyset{9, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN, 1, 0, 1, 0, true, 0};
// The keyset mask is still 1 here, but the scroll options name forward-only alone. A scrollable
// request then ends as nonscrollable with warning 9.
const AttrSetup kForwardOnly{9, SQL_SO_FORWARD_ONLY, 1, 0, 1, 0, false, 0};
// The reverse of kForwardOnly: keyset-driven is listed, but the keyset, dynamic and static masks
// are 0. A scrollable request is an error (102) here and not a downgrade.
const AttrSetup kNoScrollMasks{9, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN, 0, 0, 0, 1, false, 0};
const AttrSetup kAsyncPerConnection{9, SQL_SO_FORWARD_ONLY, 1, 0, 1, 0, false, capAsyncPerConnection};
const AttrSetup kAsyncPerStatement{9, SQL_SO_FORWARD_ONLY, 1, 0, 1, 0, false, capAsyncPerStatement};
// 2^33 + 1, whose low 32 bits are just 1. A value cut to 32 bits would read back as 1, while a
// limited one reads back as 0xFFFFFFFF. The cast comes before the shift because an int cannot be
// shifted by 33.
const SQLULEN kWide = (static_cast<SQLULEN>(1) << 33) + 1;

// Serves both the table (TEST_P) and the single tests (TEST_F) below. GetParam may be called only
// from the table, since a TEST_F has no parameter.
class StmtAttrTest : public StmtTest, public ::testing::WithParamInterface<AttrCase> {
 protected:
  // Finishes the connection before it allocates the statement, so that nothing the statement takes
  // over from it at creation is missed. Returns null if no connection could be made, which is why
  // callers assert on the result first. The fixture owns the statement and deletes it in TearDown.
  TestStatement* statementWith(const AttrSetup& setup) {
    useDriverCatalogue();
    TestConnection* conn = newConnection(BASE_THREADSAFE);
    if (!conn) return nullptr;
    // Every info answer from the script.
    conn->setCap(capAllInfoByHook, true);
    conn->capabilities |= setup.capabilities;
    TestDriverConnect& info = testDriverControl.connect;
    info.info[0] = TestDriverInfo{SQL_SCROLL_CONCURRENCY, BASE_INFO_U32, setup.concurrencyMask, ""};
    info.info[1] = TestDriverInfo{SQL_SCROLL_OPTIONS, BASE_INFO_U32, setup.scrollMask, ""};
    // Has to match the number of entries filled above; another scripted answer needs a higher
    // count.
    info.infoCount = 2;
    conn->cursorCapabilities[BASE_CURSOR_KEYSET] = setup.keysetMask;
    conn->cursorCapabilities[BASE_CURSOR_DYNAMIC] = setup.dynamicMask;
    conn->cursorCapabilities[BASE_CURSOR_STATIC] = setup.staticMask;
    conn->cursorCapabilities[BASE_CURSOR_FORWARD] = setup.forwardMask;
    conn->staticToKeyset = setup.staticToKeyset;
    return newStatement(conn);
  }
};

// Each case gets a connection and statement of its own, so no attribute set by one case is seen by
// the next.
TEST_P(StmtAttrTest, Table) {
  const AttrCase& c = GetParam();
  TestStatement* s = statementWith(c.setup);
  ASSERT_NE(s, nullptr);
  // A statement whose cursor is open but not yet on a row.
  s->state = STMT_CURSOR_OPEN;
  SQLULEN read;
  // The pattern makes a partial write visible: a 32-bit 0 written into a 64-bit SQLULEN would
  // leave 0xAA bytes in the other half.
  memset(&read, 0xAA, sizeof read);
  SQLRETURN rc = SQL_ERROR;
  switch (c.op) {
    case Set:
      // ODBC passes integer attributes in the pointer argument itself, so 20000 travels as the
      // address 0x4E20 and is not dereferenced.
      rc = s->SQLSetStmtAttrW(c.attribute, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(c.value)), 0);
      break;
    case Get:
      rc = s->SQLGetStmtAttrW(c.attribute, &read, 0, nullptr);
      break;
    case ScrollOptions:
      // The 10 is the rowset size, and it is what the last case reads back from
      // SQL_ATTR_ROW_ARRAY_SIZE.
      rc = s->SQLSetScrollOptions(static_cast<SQLUSMALLINT>(c.attribute), c.value, 10);
      break;
  }
  EXPECT_EQ(rc, c.rc);
  EXPECT_EQ(odbcNumbers(s->errorList), c.numbers);
  if (c.readAttribute == 0) return;
  // Filled again because a Get case may already have written to it. The read must succeed on its
  // own, without a warning, before its value counts.
  memset(&read, 0xAA, sizeof read);
  ASSERT_EQ(s->SQLGetStmtAttrW(c.readAttribute, &read, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(read, c.readBack);
}

// Three outcomes recur. A value over a limit is lowered with warning 9: 20000 rows become 10000,
// 70000 parameter sets become 65535. A value ODBC does not name fails with 79 and the read-back
// shows the old one. A request that cannot be met fails with 102. The lambda turns each name into
// a test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StmtAttrTest,
    ::testing::Values(
        AttrCase{"RowArraySizeToTheDefaultMaximum", kUsual, Set, SQL_ATTR_ROW_ARRAY_SIZE, 20000, SQL_SUCCESS_WITH_INFO,
                 "9", SQL_ATTR_ROW_ARRAY_SIZE, 10000},
        AttrCase{"ParamsetSizeTo65535", kUsual, Set, SQL_ATTR_PARAMSET_SIZE, 70000, SQL_SUCCESS_WITH_INFO, "9",
                 SQL_ATTR_PARAMSET_SIZE, 65535},
        AttrCase{"StaticBecomesForwardOnly", kNoStatic, Set, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC,
                 SQL_SUCCESS_WITH_INFO, "9", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
        AttrCase{"StaticBecomesKeysetWithStaticToKeyset", kNoStaticToKeyset, Set, SQL_ATTR_CURSOR_TYPE,
                 SQL_CURSOR_STATIC, SQL_SUCCESS_WITH_INFO, "9", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN},
        AttrCase{"SupportedStaticStays", kUsual, Set, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, "",
                 SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC},
        AttrCase{"LockBecomesValues", kUsual, Set, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "9",
                 SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES},
        AttrCase{"ScrollableWithoutScrollMasks", kNoScrollMasks, Set, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE,
                 SQL_ERROR, "102", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
        AttrCase{"ScrollableOnForwardOnlyDriver", kForwardOnly, Set, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE,
                 SQL_SUCCESS_WITH_INFO, "9", SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE},
        AttrCase{"ScrollablePicksKeyset", kNoStatic, Set, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_SUCCESS, "",
                 SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN},
        AttrCase{"KeysetSizeZeroSilent", kUsual, Set, SQL_ATTR_KEYSET_SIZE, 0, SQL_SUCCESS, "", SQL_ATTR_KEYSET_SIZE,
                 0},
        AttrCase{"KeysetSizeKeepsTheOldValue", kUsual, Set, SQL_ATTR_KEYSET_SIZE, 100, SQL_SUCCESS_WITH_INFO, "9",
                 SQL_ATTR_KEYSET_SIZE, 0},
        AttrCase{"SimulateCursorReadsZero", kUsual, Set, SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE,
                 SQL_SUCCESS_WITH_INFO, "9", SQL_ATTR_SIMULATE_CURSOR, 0},
        AttrCase{"BookmarksNeedTheirBits", kUsual, Set, SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON, SQL_SUCCESS_WITH_INFO, "9",
                 SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF},
        AttrCase{"WideValueOfAWord", kUsual, Set, SQL_ATTR_MAX_LENGTH, static_cast<SQLLEN>(kWide),
                 SQL_SUCCESS_WITH_INFO, "9", SQL_ATTR_MAX_LENGTH, 0xFFFFFFFFu},
        // Every statement keeps a query time-out, whatever the driver offers.
        AttrCase{"QueryTimeoutWithoutItsCapability", kUsual, Set, SQL_ATTR_QUERY_TIMEOUT, 5, SQL_SUCCESS, "",
                 SQL_ATTR_QUERY_TIMEOUT, 5},
        AttrCase{"QueryTimeoutZeroIsNone", kUsual, Set, SQL_ATTR_QUERY_TIMEOUT, 0, SQL_SUCCESS, "",
                 SQL_ATTR_QUERY_TIMEOUT, 0},
        AttrCase{"AsyncBelongsToTheConnection", kAsyncPerConnection, Set, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON,
                 SQL_ERROR, "102", 0, 0},
        // Values outside the ones ODBC names are refused and the old value stays.
        AttrCase{"CursorTypeOutOfRange", kUsual, Set, SQL_ATTR_CURSOR_TYPE, 99, SQL_ERROR, "79", SQL_ATTR_CURSOR_TYPE,
                 SQL_CURSOR_FORWARD_ONLY},
        AttrCase{"ConcurrencyOutOfRange", kUsual, Set, SQL_ATTR_CONCURRENCY, 99, SQL_ERROR, "79",
                 SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
        AttrCase{"ConcurrencyZero", kUsual, Set, SQL_ATTR_CONCURRENCY, 0, SQL_ERROR, "79", SQL_ATTR_CONCURRENCY,
                 SQL_CONCUR_READ_ONLY},
        AttrCase{"RetrieveDataOutOfRange", kUsual, Set, SQL_ATTR_RETRIEVE_DATA, 5, SQL_ERROR, "79",
                 SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON},
        AttrCase{"NoScanOutOfRange", kUsual, Set, SQL_ATTR_NOSCAN, 9, SQL_ERROR, "79", SQL_ATTR_NOSCAN,
                 SQL_NOSCAN_OFF},
        AttrCase{"MetadataIdOutOfRange", kUsual, Set, SQL_ATTR_METADATA_ID, 2, SQL_ERROR, "79", SQL_ATTR_METADATA_ID,
                 SQL_FALSE},
        AttrCase{"SimulateCursorOutOfRange", kUsual, Set, SQL_ATTR_SIMULATE_CURSOR, 3, SQL_ERROR, "79",
                 SQL_ATTR_SIMULATE_CURSOR, 0},
        AttrCase{"ScrollableOutOfRange", kUsual, Set, SQL_ATTR_CURSOR_SCROLLABLE, 2, SQL_ERROR, "79",
                 SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
        AttrCase{"AsyncEnableOutOfRange", kAsyncPerStatement, Set, SQL_ATTR_ASYNC_ENABLE, 2, SQL_ERROR, "79",
                 SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF},
        AttrCase{"AsyncEnableOn", kAsyncPerStatement, Set, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_SUCCESS,
                 "", SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON},
        AttrCase{"RowNumberBeforeAFetch", kUsual, Get, SQL_ROW_NUMBER, 0, SQL_ERROR, "44", 0, 0},
        AttrCase{"XmlNeedsStatic", kUsual, Set, BASE_ATTR_PERSIST_MODE, 2, SQL_ERROR, "60", 0, 0},
        AttrCase{"ScrollOptionsRefuseKeysetOne", kUsual, ScrollOptions, SQL_CONCUR_READ_ONLY, 1, SQL_ERROR, "102", 0,
                 0},
        AttrCase{"ScrollOptionsRefuseUnsupportedConcurrency", kUsual, ScrollOptions, SQL_CONCUR_LOCK,
                 SQL_SCROLL_FORWARD_ONLY, SQL_ERROR, "102", 0, 0},
        AttrCase{"ScrollOptionsSetRowsetAndArraySize", kUsual, ScrollOptions, SQL_CONCUR_VALUES,
                 SQL_SCROLL_KEYSET_DRIVEN, SQL_SUCCESS, "", SQL_ATTR_ROW_ARRAY_SIZE, 10}),
    [](const ::testing::TestParamInfo<AttrCase>& i) { return std::string(i.param.name); });

// The connection's defaults for new statements are held to the same values.
TEST_F(StmtAttrTest, ConnectionDefaultOutOfRangeIsRefused) {
  // The statement exists before the default is touched, so the test can show that neither the
  // connection's default nor a live statement changes.
  TestStatement* s = statementWith(kUsual);
  ASSERT_NE(s, nullptr);
  BaseConnection* c = s->connection;
  // Connected: an attribute is set at once, not kept for the logon.
  c->connectFlags |= BASE_CONNECTED;
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(99), 0), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(c->errorList), "79");
  EXPECT_EQ(c->stmtDefaults.cursorType, static_cast<uint32_t>(SQL_CURSOR_FORWARD_ONLY));
  EXPECT_EQ(s->options.cursorType, static_cast<uint32_t>(SQL_CURSOR_FORWARD_ONLY));
}

TEST_F(StmtAttrTest, ImplicitDescriptorsOfOtherStatementsAreRefused) {
  TestStatement* s = statementWith(kUsual);
  ASSERT_NE(s, nullptr);
  // On the same connection, so that the refusal can only come from the descriptor being another
  // statement's implicit one.
  TestStatement* other = newStatement(static_cast<TestConnection*>(s->connection));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(s->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, other->implicitARD, 0), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "97");
  EXPECT_EQ(sqlState(s->errorList.errorAt(0)), "HY017");
  // A refused descriptor must not replace the current one, not even for a moment that outlasts the
  // call.
  EXPECT_EQ(s->currentARD, s->implicitARD);
  EXPECT_EQ(s->SQLSetStmtAttrW(SQL_ATTR_APP_PARAM_DESC, other->implicitAPD, 0), SQL_ERROR);
  EXPECT_EQ(s->currentAPD, s->implicitAPD);
  // An explicit one, and back to its own.
  BaseAXDWR explicitDesc(s->connection, nullptr, false);
  EXPECT_EQ(s->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, &explicitDesc, 0), SQL_SUCCESS);
  EXPECT_EQ(s->currentARD, &explicitDesc);
  // Also needed for the lifetime: explicitDesc dies at the end of this test, while the statement
  // lives on until TearDown and must not still point to it.
  EXPECT_EQ(s->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, s->implicitARD, 0), SQL_SUCCESS);
  EXPECT_EQ(s->currentARD, s->implicitARD);
  // The flag stays set after the statement is back on its own descriptor. It does not tell which
  // one is in use; comparing currentARD with implicitARD does.
  EXPECT_NE(s->stmtFlags & BaseStatement::ExplicitARD, 0u);
}

TEST_F(StmtAttrTest, EveryIntegerAttributeFillsAWholeSqlulen) {
  TestStatement* s = statementWith(kUsual);
  ASSERT_NE(s, nullptr);
  const SQLINTEGER attributes[] = {SQL_ATTR_QUERY_TIMEOUT,   SQL_ATTR_MAX_ROWS,        SQL_ATTR_NOSCAN,
                                   SQL_ATTR_MAX_LENGTH,      SQL_ATTR_ROW_BIND_TYPE,   SQL_ATTR_CURSOR_TYPE,
                                   SQL_ATTR_CONCURRENCY,     SQL_ATTR_KEYSET_SIZE,     SQL_ROWSET_SIZE,
                                   SQL_ATTR_SIMULATE_CURSOR, SQL_ATTR_RETRIEVE_DATA,   SQL_ATTR_USE_BOOKMARKS,
                                   SQL_ATTR_PARAM_BIND_TYPE, SQL_ATTR_PARAMSET_SIZE,   SQL_ATTR_ROW_ARRAY_SIZE,
                                   SQL_ATTR_METADATA_ID,     SQL_ATTR_CURSOR_SCROLLABLE};
  s->connection->setCap(capQueryTimeout, true);
  for (SQLINTEGER a : attributes) {
    SQLULEN value;
    memset(&value, 0xAA, sizeof value);
    ASSERT_EQ(s->SQLGetStmtAttrW(a, &value, 0, nullptr), SQL_SUCCESS) << a;
    // A 32-bit write would leave 0xAAAAAAAA in the upper half, so even a value of 0 would exceed
    // the bound. The attribute number is printed because the loop hides which one failed.
    EXPECT_LT(value, 0x100000000ull) << a;
  }
  // Pointers keep their width: a descriptor handle above 4 GiB on x86-64.
  SQLULEN handle = 0;
  ASSERT_EQ(s->SQLGetStmtAttrW(SQL_ATTR_IMP_ROW_DESC, &handle, 0, nullptr), SQL_SUCCESS);
  // Compares the full address; a handle cut to 32 bits would differ as soon as the descriptor lies
  // above 4 GiB.
  EXPECT_EQ(handle, reinterpret_cast<uintptr_t>(s->ird));
}

TEST_F(StmtAttrTest, RowCountAttributeIsCountedOnceInThirtyTwoBits) {
  TestStatement* s = statementWith(kUsual);
  ASSERT_NE(s, nullptr);
  s->script->rowCount = 42;
  // The second element is a guard. A 64-bit count written to the first would overwrite it.
  uint32_t target[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
  // Although this is a set call, the value is an address, and the row count is written there.
  EXPECT_EQ(s->SQLSetStmtAttrW(BASE_ATTR_NUM_ROWS, target, 0), SQL_SUCCESS);
  EXPECT_EQ(target[0], 42u);
  EXPECT_EQ(target[1], 0xAAAAAAAAu);
  // Changing the script makes a kept count (42) distinguishable from a fresh one (43).
  s->script->rowCount = 43;
  EXPECT_EQ(s->SQLSetStmtAttrW(BASE_ATTR_NUM_ROWS, target, 0), SQL_SUCCESS);
  EXPECT_EQ(target[0], 42u);
  EXPECT_EQ(s->calls[TS_NUM_ROWS], 1u);
  // Counted again when asked to, and after the result is left.
  s->stmtFlags |= BaseStatement::RecomputeRowCount;
  EXPECT_EQ(s->SQLSetStmtAttrW(BASE_ATTR_NUM_ROWS, target, 0), SQL_SUCCESS);
  EXPECT_EQ(target[0], 43u);
  ASSERT_EQ(s->resetToPrepared(), 0);
  EXPECT_EQ(s->SQLSetStmtAttrW(BASE_ATTR_NUM_ROWS, target, 0), SQL_SUCCESS);
  // One count for the first request, one forced by RecomputeRowCount and one after
  // resetToPrepared. The second request was answered from the kept value.
  EXPECT_EQ(s->calls[TS_NUM_ROWS], 3u);
}

}  // namespace
