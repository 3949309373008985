// SQLGetInfoW from the table and the connection's state: the index of each
// info type, answers that depend on the protocol level and the server's
// capabilities, text answers and their truncation, and SQLGetFunctions.
#include <string>

#include "tdsinfo.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// serverFlags of the login: the version classes, server cursors, binary
// conversions and full outer joins.
const uint32_t kServer70Flags = 0x10000 | 0x400 | 0x80 | 0x100;
// With no capability bit set, each answer has to fall back to what a 4.2 server can do.
const uint32_t kServer42Flags = 0;

// No server is involved: the tests write version, flags and packet size straight into the
// connection and read the answers through number() and text(). Both helpers check the return code
// themselves, so a test that expects another code has to pass it.
class InfoTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    server70();
  }
  void server70() {
    conn->tdsVersion = 0x70;
    conn->serverFlags = kServer70Flags;
    conn->packetSize = 4096;
    conn->attributes[kSlotQuotedIdentifiers] = 1;
  }
  // Attributes are left alone, so the quoted identifier setting made by server70() still holds
  // after a switch to 4.2.
  void server42() {
    conn->tdsVersion = 0x42;
    conn->serverFlags = kServer42Flags;
    conn->packetSize = 512;
  }
  // Reads a numeric answer of either width and lets the reported length decide how to take it.
  uint32_t number(SQLUSMALLINT type, SQLRETURN expect = SQL_SUCCESS) {
    // The filler reveals a short write: an answer that claims four bytes but stores two would keep
    // 0xDEAD in its upper half.
    SQLUINTEGER value = 0xDEADBEEF;
    SQLSMALLINT length = -1;
    EXPECT_EQ(SQLGetInfoWide(dbc, type, &value, sizeof value, &length), expect) << type;
    // A 16-bit answer fills the low half on a little-endian machine. With 30 stored the variable
    // holds 0xDEAD001E, and the mask leaves 30.
    if (length == 2) return value & 0xFFFF;
    EXPECT_EQ(length, 4) << type;
    return value;
  }
  // The size is given in bytes, not characters, and must not exceed the 2048 bytes of the local
  // buffer.
  std::string text(SQLUSMALLINT type, SQLSMALLINT bytes = 512, SQLRETURN expect = SQL_SUCCESS,
                   SQLSMALLINT* length = nullptr) {
    SQLWCHAR buffer[1024];
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLGetInfoWide(dbc, type, buffer, bytes, &n), expect) << type;
    if (length) *length = n;
    return narrow(reinterpret_cast<const uint16_t*>(buffer));
  }
};

// The table packs three ranges of type numbers: 0 to 173 keep their number, 10000 to 10022 become
// 174 to 196, and 1199 and 1200 become 197 and 198. Type 174 is refused although index 174 exists,
// since that entry belongs to type 10000.
TEST(InfoIndex, TypesMapIntoTheTable) {
  EXPECT_EQ(InfoIndex(0), 0);
  EXPECT_EQ(InfoIndex(173), 173);
  EXPECT_EQ(InfoIndex(10000), 174);
  EXPECT_EQ(InfoIndex(10022), 196);
  EXPECT_EQ(InfoIndex(1199), 197);
  EXPECT_EQ(InfoIndex(1200), 198);
  EXPECT_EQ(InfoIndex(174), -1);
  EXPECT_EQ(InfoIndex(1201), -1);
  EXPECT_EQ(InfoIndex(10023), -1);
  // Gaps are the types the driver manager answers itself.
  for (unsigned type : {3u, 4u, 5u, 10u, 76u, 135u, 171u, 10006u, 10020u})
    EXPECT_EQ(InfoTableEntry(static_cast<unsigned>(InfoIndex(type))).flags, 0) << type;
  int filled = 0;
  for (unsigned i = 0; i < kInfoTableSize; i++) filled += InfoTableEntry(i).flags != 0;
  // Of the 199 entries, 7 are the low gaps listed above and 15 is the span from 10006 to 10020,
  // which leaves 177 with an answer.
  EXPECT_EQ(filled, 199 - 7 - 15);
}

// An info type with the number expected from each server. The helper widens 16-bit answers, so one
// field type serves both widths.
struct LevelCase {
  SQLUSMALLINT type;
  uint32_t tds70;
  uint32_t tds42;
};

// Adds the case parameter to the fixture, whose SetUp has already selected the 7.0 server when the
// test body starts.
class InfoLevelTest : public InfoTest, public ::testing::WithParamInterface<LevelCase> {};

// One answer under a 7.0 server with every capability and under a 4.2
// server with none.
TEST_P(InfoLevelTest, DependsOnTheServer) {
  EXPECT_EQ(number(GetParam().type), GetParam().tds70);
  server42();
  EXPECT_EQ(number(GetParam().type), GetParam().tds42);
}

// Some values follow others. The 7.0 statement length is 128 packets of 4096 bytes, or 524288, but
// the 4.2 value is not 128 times its 512-byte packet. The 4.2 date functions lack bit 0x8, the day
// of the week, which agrees with the escape translation refusing dayofweek on an old server.
INSTANTIATE_TEST_SUITE_P(
    Types, InfoLevelTest,
    ::testing::Values(LevelCase{SQL_MAX_COLUMN_NAME_LEN, 128, 30}, LevelCase{SQL_MAX_PROCEDURE_NAME_LEN, 134, 36},
                      LevelCase{SQL_MAX_ROW_SIZE, 8060, 1962}, LevelCase{SQL_MAX_COLUMNS_IN_TABLE, 1024, 250},
                      LevelCase{SQL_MAX_COLUMNS_IN_ORDER_BY, 0, 16}, LevelCase{SQL_MAX_IDENTIFIER_LEN, 128, 30},
                      LevelCase{SQL_CONVERT_FUNCTIONS, 3, 0}, LevelCase{SQL_SQL92_VALUE_EXPRESSIONS, 0xF, 0},
                      LevelCase{SQL_MAX_CONCURRENT_ACTIVITIES, 1, 1}, LevelCase{SQL_TXN_CAPABLE, 2, 1},
                      LevelCase{SQL_FETCH_DIRECTION, 0xBF, 1}, LevelCase{SQL_ODBC_API_CONFORMANCE, 2, 1},
                      LevelCase{SQL_NUMERIC_FUNCTIONS, 0xFFFFFF, 0x7FFFFF},
                      LevelCase{SQL_STRING_FUNCTIONS, 0x4FFFFF, 0x4FFEDF},
                      LevelCase{SQL_TIMEDATE_FUNCTIONS, 0x1FFFFF, 0x1FFFF7},
                      LevelCase{SQL_CONVERT_CHAR, 0x1E63F7F, 0x63F79}, LevelCase{SQL_CONVERT_NUMERIC, 0xA03D7F, 0},
                      LevelCase{SQL_CONVERT_WCHAR, 0x1E63F7F, 0}, LevelCase{SQL_TXN_ISOLATION_OPTION, 0xF, 0xA},
                      LevelCase{SQL_ALTER_TABLE, 0x9869, 1}, LevelCase{SQL_MAX_INDEX_SIZE, 900, 256},
                      LevelCase{SQL_MAX_STATEMENT_LEN, 4096 * 128, 131072}, LevelCase{SQL_OJ_CAPABILITIES, 0x7F, 0xB},
                      LevelCase{SQL_CREATE_VIEW, 3, 1}, LevelCase{SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0xE001, 1},
                      LevelCase{SQL_KEYSET_CURSOR_ATTRIBUTES1, 0xFFE4F, 0}, LevelCase{SQL_SQL_CONFORMANCE, 1, 0},
                      LevelCase{SQL_LOCK_TYPES, 1, 0}, LevelCase{SQL_IDENTIFIER_CASE, 4, 4},
                      LevelCase{SQL_CURSOR_COMMIT_BEHAVIOR, 2, 1}, LevelCase{SQL_CONCAT_NULL_BEHAVIOR, 0, 1}));

TEST_F(InfoTest, TextAnswers) {
  EXPECT_EQ(text(SQL_DRIVER_VER), "05.30.0142 (b0103, U0073)");
  EXPECT_EQ(text(SQL_DRIVER_ODBC_VER), "03.52");
  EXPECT_EQ(text(SQL_XOPEN_CLI_YEAR), "1995");
  EXPECT_EQ(text(SQL_TABLE_TERM), "table");
  EXPECT_EQ(text(SQL_SCHEMA_TERM), "owner");
  EXPECT_EQ(text(SQL_CATALOG_TERM), "database");
  EXPECT_EQ(text(SQL_PROCEDURE_TERM), "stored procedure");
  EXPECT_EQ(text(SQL_SEARCH_PATTERN_ESCAPE), "\\");
  EXPECT_EQ(text(SQL_CATALOG_NAME_SEPARATOR), ".");
  EXPECT_EQ(text(SQL_OUTER_JOINS), "Y");
  // An empty text is a valid answer and returns success, unlike a type without a table entry.
  EXPECT_EQ(text(SQL_SPECIAL_CHARACTERS), "");
  EXPECT_EQ(text(1200), "");
  // The version is printed with two, two and four digits, padded with zeros: 8, 0 and 194 become
  // 08.00.0194.
  conn->serverMajor = 8;
  conn->serverMinor = 0;
  conn->serverBuild = 194;
  EXPECT_EQ(text(SQL_DBMS_VER), "08.00.0194");
  const char16_t product[] = u"Test Server";
  // sizeof includes the terminator, so the name is complete without clearing the field first.
  memcpy(conn->serverProductName, product, sizeof product);
  EXPECT_EQ(text(SQL_DBMS_NAME), "Test Server");
  // The database the server made current wins over the login's.
  const char16_t login[] = u"master", current[] = u"sales";
  memcpy(conn->database, login, sizeof login);
  EXPECT_EQ(text(SQL_DATABASE_NAME), "master");
  memcpy(conn->currentDatabase, current, sizeof current);
  EXPECT_EQ(text(SQL_DATABASE_NAME), "sales");
  // Passes the helper's whole buffer, because a list cut short would return SQL_SUCCESS_WITH_INFO
  // and fail the helper's own check.
  std::string keywords = text(SQL_KEYWORDS, 2048);
  EXPECT_EQ(keywords.rfind("BREAK,BROWSE,", 0), 0u) << keywords;
  EXPECT_NE(keywords.find("MIRROREXIT,NONCLUSTERED"), std::string::npos);
  // The last nine characters must be the last keyword, which also rules out a trailing comma.
  EXPECT_EQ(keywords.substr(keywords.size() - 9), "WRITETEXT");
}

TEST_F(InfoTest, CharacterRules) {
  EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
  conn->attributes[kSlotQuotedIdentifiers] = 0;
  // In ODBC a blank as the quote character means that quoted identifiers are not supported.
  EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), " ");
  // With quoting off the answer is 0, which is none of the ODBC case values; the 3 expected below
  // is SQL_IC_SENSITIVE.
  EXPECT_EQ(number(SQL_QUOTED_IDENTIFIER_CASE), 0u);
  conn->attributes[kSlotQuotedIdentifiers] = 1;
  conn->serverFlags |= 0x1;  // a case-sensitive server
  EXPECT_EQ(number(SQL_QUOTED_IDENTIFIER_CASE), 3u);
  EXPECT_EQ(number(SQL_IDENTIFIER_CASE), 3u);
  EXPECT_EQ(text(SQL_INTEGRITY), "Y");
  EXPECT_EQ(text(SQL_LIKE_ESCAPE_CLAUSE), "Y");
  // Replaces the flags completely, so the case-sensitivity bit set above is gone as well.
  server42();
  EXPECT_EQ(text(SQL_INTEGRITY), "N");
  EXPECT_EQ(text(SQL_LIKE_ESCAPE_CLAUSE), "N");
}

TEST_F(InfoTest, TextIsCutToTheBufferWithTheFullLengthReported) {
  SQLSMALLINT length = 0;
  // Four characters and the terminator fit in ten bytes.
  EXPECT_EQ(text(SQL_DRIVER_VER, 10, SQL_SUCCESS_WITH_INFO, &length), "05.3");
  // The version text has 25 characters, so its full length is 50 bytes whatever the buffer holds.
  // A caller can use this number, plus two for the terminator, to size a second attempt.
  EXPECT_EQ(length, 50);
  EXPECT_EQ(messages(dbc), "20410");
  // Without a buffer only the length.
  EXPECT_EQ(SQLGetInfoWide(dbc, SQL_DRIVER_VER, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 50);
  // The truncation message of the first call is gone, so a new call starts with an empty message
  // list.
  EXPECT_EQ(messages(dbc), "");
}

// The length is checked for both kinds of text, wide and eight-bit, but a numeric answer ignores
// it because its size is known from the type.
TEST_F(InfoTest, ANegativeBufferLengthForTextIsRefused) {
  SQLWCHAR buffer[8];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetInfoWide(dbc, SQL_DRIVER_VER, buffer, -2, &length), SQL_ERROR);
  EXPECT_EQ(messages(dbc), "20165");
  EXPECT_EQ(SQLGetInfoWide(dbc, 1199, buffer, -1, &length), SQL_ERROR);
  // Fixed-size answers take no length.
  SQLUINTEGER value = 0;
  EXPECT_EQ(SQLGetInfoWide(dbc, SQL_MAX_ROW_SIZE, &value, -1, &length), SQL_SUCCESS);
  EXPECT_EQ(value, 8060u);
}

// Type 1199 is an exception to the wide interface: the library name is stored as UTF-16 but handed
// out in single bytes, so lengths count one byte per character.
TEST_F(InfoTest, NetworkLibraryIsEightBitText) {
  const char16_t library[] = u"dbnetlib";
  memcpy(conn->networkLibrary, library, sizeof library);
  char buffer[16];
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetInfoWide(dbc, 1199, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "dbnetlib");
  EXPECT_EQ(length, 8);
  // Five bytes hold four characters and the terminator, while the reported length stays at the
  // full 8.
  ASSERT_EQ(SQLGetInfoWide(dbc, 1199, buffer, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "dbne");
  EXPECT_EQ(length, 8);
  EXPECT_EQ(messages(dbc), "20410");
}

// Two refusals are kept apart: 20171 for a number that has a place in the table but no answer,
// such as 3 or 10010, and 20178 for one outside the table, such as 400.
TEST_F(InfoTest, UnknownTypesAreRefused) {
  SQLUINTEGER value = 0;
  EXPECT_EQ(SQLGetInfoWide(dbc, 3, &value, sizeof value, nullptr), SQL_ERROR);
  EXPECT_EQ(messages(dbc), "20171");
  EXPECT_EQ(SQLGetInfoWide(dbc, 400, &value, sizeof value, nullptr), SQL_ERROR);
  EXPECT_EQ(messages(dbc), "20178");
  EXPECT_EQ(SQLGetInfoWide(dbc, 10010, &value, sizeof value, nullptr), SQL_ERROR);
  EXPECT_EQ(messages(dbc), "20171");
  // The old number of SQL_OJ_CAPABILITIES.
  EXPECT_EQ(SQLGetInfoWide(dbc, 65003, &value, sizeof value, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0x7Fu);
}

TEST_F(InfoTest, ConcatenationWithNullFollowsAnsiNulls) {
  conn->attributes[kSlotAnsiNullsPaddingWarnings] = 0;
  // 1 is SQL_CB_NON_NULL, where a null operand counts as an empty string; 0 is SQL_CB_NULL, where
  // the result is null. The slot is read on each call, so a change takes effect at once.
  EXPECT_EQ(number(SQL_CONCAT_NULL_BEHAVIOR), 1u);
  conn->attributes[kSlotAnsiNullsPaddingWarnings] = 1;
  EXPECT_EQ(number(SQL_CONCAT_NULL_BEHAVIOR), 0u);
}

// The order of the calls is the point: asking for the rollback behaviour changes the connection,
// so the same question about commit gives 2 before it and 1 after it.
TEST_F(InfoTest, RollbackBehaviourIsFixedOnceAsked) {
  EXPECT_EQ(number(SQL_CURSOR_COMMIT_BEHAVIOR), 2u);
  EXPECT_EQ(number(SQL_CURSOR_ROLLBACK_BEHAVIOR), 2u);
  // From now on the cursor-preservation attribute decides.
  EXPECT_EQ(number(SQL_CURSOR_COMMIT_BEHAVIOR), 1u);
  conn->attributes[kSlotPreserveCursors] = 1;
  EXPECT_EQ(number(SQL_CURSOR_ROLLBACK_BEHAVIOR), 2u);
}

TEST_F(InfoTest, VersionNineAddsSnapshotIsolation) {
  conn->serverMajor = 9;
  // The 0xF of the 7.0 server gains the bit 0x20 for the snapshot level.
  EXPECT_EQ(number(SQL_TXN_ISOLATION_OPTION), 0x2Fu);
}

// One bit for each function id, sixteen to a word: id 1003 is bit 11 of word 62, since 62 * 16 +
// 11 = 1003. The caller must keep the id within the bitmap.
bool exists(const SQLUSMALLINT* bitmap, unsigned id) { return (bitmap[id >> 4] >> (id & 0xF)) & 1; }

TEST_F(InfoTest, FunctionsReportedInEveryForm) {
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  // Filled with ones so that a bit the call fails to clear shows up as a function wrongly
  // reported.
  memset(bitmap, 0xFF, sizeof bitmap);
  ASSERT_EQ(tdsw::SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  for (unsigned id : {4u, 9u, 11u, 13u, 16u, 21u, 24u, 40u, 45u, 47u, 50u, 52u, 56u, 58u, 68u, 70u, 72u, 1001u,
                      1003u, 1012u, 1014u, 1016u, 1021u})
    EXPECT_TRUE(exists(bitmap, id)) << id;
  for (unsigned id : {0u, 1u, 3u, 10u, 14u, 15u, 22u, 23u, 25u, 46u, 51u, 57u, 71u, 1002u, 1013u, 1015u, 1022u})
    EXPECT_FALSE(exists(bitmap, id)) << id;
  // Without server cursors there is no SQLSetPos.
  conn->serverFlags &= ~0x400u;
  ASSERT_EQ(tdsw::SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  EXPECT_FALSE(exists(bitmap, SQL_API_SQLSETPOS));
  // The ODBC 2 array and single functions are answered as well.
  SQLUSMALLINT array[100];
  memset(array, 0xFF, sizeof array);
  // This form has one element for each id instead of one bit. The server cursor bit is still
  // clear, so SQLSetPos is false here too.
  ASSERT_EQ(tdsw::SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, array), SQL_SUCCESS);
  EXPECT_EQ(array[SQL_API_SQLEXECDIRECT], SQL_TRUE);
  EXPECT_EQ(array[SQL_API_SQLSETPOS], SQL_FALSE);
  EXPECT_EQ(array[0], SQL_FALSE);
  // Starts at 7, which is neither SQL_TRUE nor SQL_FALSE, so an unwritten answer is noticed.
  SQLUSMALLINT one = 7;
  ASSERT_EQ(tdsw::SQLGetFunctions(dbc, SQL_API_SQLGETINFO, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_TRUE);
  ASSERT_EQ(tdsw::SQLGetFunctions(dbc, SQL_API_SQLALLOCHANDLESTD, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
}

// FindNumber moves the pointer to the next run of digits and returns how many there are; it does
// not step over them, so the caller adds the count before asking again. At the end of the text it
// returns 0 with the pointer on the terminator.
TEST(InfoHelpers, FindNumberAndFunctionBits) {
  const char16_t text[] = u"Microsoft 08.00.2039";
  const uint16_t* p = reinterpret_cast<const uint16_t*>(text);
  EXPECT_EQ(FindNumber(&p), 2);
  EXPECT_EQ(*p, '0');
  p += 2;
  EXPECT_EQ(FindNumber(&p), 2);
  p += 2;
  EXPECT_EQ(FindNumber(&p), 4);
  p += 4;
  EXPECT_EQ(FindNumber(&p), 0);
  EXPECT_EQ(*p, 0);
  uint16_t bitmap[4] = {};
  // Function 17 is word 17 >> 4 = 1 and bit 17 & 15 = 1, so the word becomes 2; the layout is the
  // one that exists() reads.
  UpdateFuncBit(bitmap, 17, 1);
  EXPECT_EQ(bitmap[1], 2);
  UpdateFuncBit(bitmap, 17, 0);
  EXPECT_EQ(bitmap[1], 0);
}

}  // namespace
