// The conversion vocabulary: default C types, internal types of SQL types,
// interval kinds, and which SQL/C pairs convert in each direction.
#include <gtest/gtest.h>

#include <string>

#include "basecvt.h"
#include "zutestenv.h"

namespace {

// Adds nothing to the common test environment; it only gives these tests a suite of their own.
class CvtModelTest : public ZuTestEnv {};

// One pair checked in both directions. Two flags are needed because the directions differ:
// SQL_INTEGER can be fetched as SQL_ARD_TYPE, but SQL_ARD_TYPE cannot be sent as SQL_INTEGER.
struct PairCase {
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  bool fetch;  // valid when fetching the SQL type as the C type
  bool send;   // valid when sending the C type as the SQL type
};

TEST_F(CvtModelTest, ValidityInBothDirections) {
  // Rows worth knowing before changing the rules: an integer converts to a single-field interval
  // but not to DAY TO HOUR, and SQL_C_DOUBLE does not convert even to DAY. The character SQL
  // types, -95 and -97 among them, accept C types as odd as 1234 and 999, while SQL_INTEGER
  // refuses 1234. The old code SQL_C_TIME is refused for SQL_TYPE_TIME, where SQL_C_TYPE_TIME is
  // accepted.
  const PairCase cases[] = {
      {SQL_ARD_TYPE, SQL_GUID, true, false},
      {SQL_ARD_TYPE, SQL_INTEGER, true, false},
      {SQL_ARD_TYPE, SQL_VARCHAR, true, true},
      {SQL_C_DOUBLE, SQL_INTERVAL_DAY, false, false},
      {SQL_C_SLONG, SQL_INTERVAL_DAY, true, true},
      {SQL_C_SLONG, SQL_INTERVAL_DAY_TO_HOUR, false, false},
      {SQL_C_INTERVAL_HOUR, SQL_INTERVAL_DAY_TO_HOUR, true, true},
      {SQL_C_INTERVAL_YEAR, SQL_INTERVAL_DAY, false, false},
      {SQL_C_TIME, SQL_TYPE_TIME, false, false},
      {SQL_C_TYPE_TIME, SQL_TYPE_TIME, true, true},
      {SQL_C_TYPE_DATE, SQL_TYPE_TIME, false, false},
      {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, true, true},
      {SQL_C_TYPE_TIME, SQL_TYPE_TIMESTAMP, true, true},
      {SQL_C_BIT, SQL_DECIMAL, true, true},
      {SQL_C_BIT, SQL_INTERVAL_MONTH, false, false},
      {SQL_C_INTERVAL_MONTH, SQL_BIGINT, true, true},
      {SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_BIGINT, false, false},
      {SQL_C_GUID, SQL_GUID, true, true},
      {SQL_C_GUID, SQL_BINARY, false, false},
      {SQL_C_BINARY, SQL_GUID, true, true},
      {SQL_C_DEFAULT, SQL_TYPE_DATE, true, true},
      {SQL_C_WCHAR, SQL_DOUBLE, true, true},
      {SQL_C_FLOAT, SQL_BIT, true, true},
      {SQL_C_SLONG, SQL_TYPE_DATE, false, false},
      {SQL_C_DATE, SQL_CHAR, true, true},
      {BASE_SQL_APD_TYPE, SQL_CHAR, true, true},
      {BASE_SQL_APD_TYPE, SQL_INTEGER, false, false},
      {1234, SQL_WLONGVARCHAR, true, true},
      {1234, SQL_INTEGER, false, false},
      {SQL_C_DOUBLE, -95, true, true},
      {999, -97, true, true},
      {SQL_C_SLONG, 9, false, false},
      {SQL_C_CHAR, 9, true, true},
      {SQL_C_SLONG, SQL_VARBINARY, false, false},
  };
  for (const PairCase& c : cases) {
    // The list keeps what earlier calls posted, so it is emptied before both calls; otherwise a
    // number from the previous pair would be compared again.
    errors().clear();
    // Returns 0 for a valid pair and 1 for a refusal. This call takes the SQL type first and the
    // call below takes the C type first; both are SQLSMALLINT, so a swap would compile.
    EXPECT_EQ(c.fetch ? 0 : 1, BaseIsSqlToCValid(3, c.sqlType, c.cType)) << c.cType << " " << c.sqlType;
    // A valid pair must post nothing at all, and a refused one exactly one number: 6010 for
    // fetching, 6011 for sending.
    EXPECT_EQ(c.fetch ? "" : "6010", errorNumbers()) << c.cType << " " << c.sqlType;
    errors().clear();
    EXPECT_EQ(c.send ? 0 : 1, BaseIsCToSqlValid(3, c.cType, c.sqlType)) << c.cType << " " << c.sqlType;
    EXPECT_EQ(c.send ? "" : "6011", errorNumbers()) << c.cType << " " << c.sqlType;
  }
}

TEST_F(CvtModelTest, RefusalsNameTheNumberAndBothTypes) {
  // The texts compared below come from a message catalogue, so it is set before the errors are
  // raised.
  useModuleCatalogue("wdtestdrv", WD_TESTDRV_FRAGMENTS);
  // The first argument is the column or parameter number of the message. SQL_INTERVAL_DAY is 103
  // and SQL_C_DOUBLE is 8, which gives "Column 7: SQL type 103 cannot be fetched as C type 8."
  EXPECT_EQ(1, BaseIsSqlToCValid(7, SQL_INTERVAL_DAY, SQL_C_DOUBLE));
  EXPECT_EQ(1, BaseIsCToSqlValid(2, SQL_ARD_TYPE, SQL_INTEGER));
  // Stops the test here if an entry is missing, since both are dereferenced below.
  ASSERT_EQ(2u, errors().getCount());
  EXPECT_EQ(17, errors().errorAt(0)->stateId);
  EXPECT_EQ(u16("Column 7: SQL type 103 cannot be fetched as C type 8."),
            std::u16string(reinterpret_cast<const char16_t*>(errors().errorAt(0)->getErrorTextW())));
  EXPECT_EQ(u16("Parameter 2: C type -99 cannot be sent as SQL type 4."),
            std::u16string(reinterpret_cast<const char16_t*>(errors().errorAt(1)->getErrorTextW())));
}

TEST_F(CvtModelTest, DefaultCTypes) {
  const struct {
    SQLSMALLINT sqlType;
    // Nonzero asks for narrow text: SQL_WVARCHAR with 1 gives SQL_C_CHAR, while SQL_WCHAR with 0
    // gives SQL_C_WCHAR.
    int narrowWide;
    SQLSMALLINT cType;
  } cases[] = {
      {SQL_DECIMAL, 0, SQL_C_CHAR},        {SQL_NUMERIC, 0, SQL_C_CHAR},
      {SQL_BIGINT, 0, SQL_C_SBIGINT},      {SQL_WCHAR, 0, SQL_C_WCHAR},
      {SQL_WVARCHAR, 1, SQL_C_CHAR},       {SQL_WLONGVARCHAR, 0, SQL_C_WCHAR},
      {SQL_GUID, 0, SQL_C_GUID},           {SQL_BIT, 0, SQL_C_BIT},
      {SQL_TINYINT, 0, SQL_C_TINYINT},     {SQL_LONGVARBINARY, 0, SQL_C_BINARY},
      {SQL_INTEGER, 0, SQL_C_LONG},        {SQL_SMALLINT, 0, SQL_C_SHORT},
      {SQL_FLOAT, 0, SQL_C_DOUBLE},        {SQL_REAL, 0, SQL_C_FLOAT},
      {SQL_TYPE_TIME, 0, SQL_C_TYPE_TIME}, {SQL_INTERVAL_MINUTE_TO_SECOND, 0, SQL_C_INTERVAL_MINUTE_TO_SECOND},
      {-95, 0, SQL_C_CHAR},                {SQL_TIMESTAMP, 0, SQL_C_CHAR},
      {555, 0, SQL_C_CHAR},
  };
  // The last three rows show the fallback: -95, the old code SQL_TIMESTAMP (11, not 93) and the
  // unknown 555 end as SQL_C_CHAR rather than as an error.
  for (const auto& c : cases) EXPECT_EQ(c.cType, BaseMapSqlTypeToCType(c.sqlType, c.narrowWide)) << c.sqlType;
}

TEST_F(CvtModelTest, InternalTypesOfSqlTypes) {
  const struct {
    SQLSMALLINT sqlType;
    int isUnsigned;
    // Decides how the graphic types are held: -95 with 0 is IT_BINARY, -96 with 1 is IT_CHAR.
    int graphicAsChar;
    InternalType type;
  } cases[] = {
      {-95, 0, 0, IT_BINARY},      {-96, 0, 1, IT_CHAR},          {SQL_GUID, 0, 0, IT_GUID},
      {SQL_WVARCHAR, 0, 0, IT_CHAR}, {SQL_INTERVAL_DAY, 0, 0, IT_CHAR}, {SQL_BIT, 0, 0, IT_BIT},
      {SQL_TINYINT, 1, 0, IT_UTINYINT}, {SQL_SMALLINT, 0, 0, IT_SSHORT}, {SQL_INTEGER, 1, 0, IT_ULONG},
      {SQL_BIGINT, 0, 0, IT_SBIGINT}, {SQL_VARBINARY, 0, 0, IT_BINARY}, {SQL_NUMERIC, 0, 0, IT_DECIMAL},
      {SQL_FLOAT, 0, 0, IT_DOUBLE}, {SQL_REAL, 0, 0, IT_REAL},     {SQL_TYPE_TIMESTAMP, 0, 0, IT_TIMESTAMP},
      {SQL_TIMESTAMP, 0, 0, IT_BINARY},
  };
  // SQL_TIMESTAMP ends as IT_BINARY here although its default C type is SQL_C_CHAR, so the two
  // mappings must not be assumed to share a fallback.
  for (const auto& c : cases)
    EXPECT_EQ(c.type, BaseInternalTypeForSql(c.sqlType, c.isUnsigned, c.graphicAsChar)) << c.sqlType;
}

TEST_F(CvtModelTest, IntervalKindsClassesAndFields) {
  EXPECT_EQ(SQL_IS_DAY_TO_SECOND, mapSqlTypeToIntervalType(SQL_INTERVAL_DAY_TO_SECOND));
  // Zero stands for "not an interval". It is no interval kind, as those run from 1 to 13.
  EXPECT_EQ(0, mapSqlTypeToIntervalType(SQL_INTEGER));
  EXPECT_EQ(SQL_IS_YEAR, mapCTypeToIntervalType(SQL_C_INTERVAL_YEAR));
  // The interval C types end at 113, so 114 is the first code past them.
  EXPECT_EQ(0, mapCTypeToIntervalType(114));
  const struct {
    SQLINTERVAL kind;
    interval_class cls;
    // One bit a field: year 32, month 16, day 8, hour 4, minute 2, second 1. A range sets the bits
    // of its ends and of the fields between them, so DAY TO MINUTE is 8 + 4 + 2 = 14.
    unsigned long mask;
  } cases[] = {
      {SQL_IS_YEAR, IC_YEAR_MONTH, 32},          {SQL_IS_MONTH, IC_YEAR_MONTH, 16},
      {SQL_IS_YEAR_TO_MONTH, IC_YEAR_MONTH, 48}, {SQL_IS_DAY, IC_DAY_TIME, 8},
      {SQL_IS_SECOND, IC_DAY_TIME, 1},           {SQL_IS_DAY_TO_HOUR, IC_DAY_TIME, 12},
      {SQL_IS_DAY_TO_MINUTE, IC_DAY_TIME, 14},   {SQL_IS_DAY_TO_SECOND, IC_DAY_TIME, 15},
      {SQL_IS_HOUR_TO_MINUTE, IC_DAY_TIME, 6},   {SQL_IS_HOUR_TO_SECOND, IC_DAY_TIME, 7},
      {SQL_IS_MINUTE_TO_SECOND, IC_DAY_TIME, 3},
  };
  for (const auto& c : cases) {
    // Reset for each kind, so that a call that wrote nothing cannot pass on the previous kind's
    // result.
    interval_class cls = static_cast<interval_class>(0);
    unsigned long mask = 0;
    getMeaningfulIntervalFields(c.kind, &cls, &mask);
    EXPECT_EQ(c.cls, cls) << c.kind;
    EXPECT_EQ(c.mask, mask) << c.kind;
  }
  // Kinds 14 and 0 lie just outside the valid range. The outputs must keep these odd starting
  // values, so a caller has to initialise them itself.
  interval_class cls = static_cast<interval_class>(99);
  unsigned long mask = 77;
  getMeaningfulIntervalFields(static_cast<SQLINTERVAL>(14), &cls, &mask);
  getMeaningfulIntervalFields(static_cast<SQLINTERVAL>(0), &cls, &mask);
  EXPECT_EQ(99, cls);
  EXPECT_EQ(77u, mask);
}

TEST_F(CvtModelTest, SqlTypeSets) {
  std::string character, binary, guid;
  // Tries each code from -120 to 130 and lists the members in ascending order, so a code wrongly
  // added to a set shows up as well as a missing one.
  for (int t = -120; t <= 130; t++) {
    auto s = static_cast<SQLSMALLINT>(t);
    if (baseSqlTypeIn(VELTR_SqlCharacter, s)) character += std::to_string(t) + " ";
    if (baseSqlTypeIn(VELTR_SqlCharacterOrBinary, s)) binary += std::to_string(t) + " ";
    if (baseSqlTypeIn(VELTR_SqlCharacterOrBinaryOrGUID, s)) guid += std::to_string(t) + " ";
  }
  EXPECT_EQ("-97 -96 -95 -10 -9 -8 -1 1 12 ", character);
  EXPECT_EQ("-97 -96 -95 -10 -9 -8 -4 -3 -2 -1 1 12 ", binary);
  // The sets are nested: the binary types add -4, -3 and -2 to the character types, and SQL_GUID
  // adds -11.
  EXPECT_EQ("-97 -96 -95 -11 -10 -9 -8 -4 -3 -2 -1 1 12 ", guid);
}

}  // namespace
