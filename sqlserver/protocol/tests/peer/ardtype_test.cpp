// SQLGetData with the target type SQL_ARD_TYPE: the type, precision and
// scale come from the ARD record of the column; numeric and interval
// targets given directly use the fixed defaults.
#include <cstddef>
#include <cstring>

#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsnettest.h"

using namespace tdsw;
using tdspeer::Column;
using tdspeer::Type;

namespace {

struct ArdCase {
  const char* name;
  Column column;
  tdspeer::Cell cell;
  SQLSMALLINT targetType;  // SQL_ARD_TYPE: the record below decides
  SQLSMALLINT ardType;     // 0: no ARD record at all
  SQLLEN ardPrecision;     // SQL_DESC_PRECISION, or the interval's leading precision
  SQLSMALLINT ardScale;
  short rc;
  std::string state;  // of the first diagnostic, "" when none
  // What the caller's buffer holds afterwards (numeric: precision, scale,
  // sign, the low value byte; interval: the day count).
  int precision, scale, sign, value;
};
std::ostream& operator<<(std::ostream& os, const ArdCase& c) { return os << c.name; }

class ArdTypeTest : public NetTest, public ::testing::WithParamInterface<ArdCase> {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    conn->clientCodePage = conn->serverCharsetCodePage = 1252;
  }
  void setField(SQLSMALLINT n, SQLSMALLINT field, SQLLEN value) {
    ASSERT_EQ(tdsw::SQLSetDescFieldWide(st->ard, n, field, reinterpret_cast<SQLPOINTER>(value), 0), SQL_SUCCESS)
        << record(1);
  }
};

TEST_P(ArdTypeTest, ConvertsWithThePrecisionsOfItsRecord) {
  const ArdCase& c = GetParam();
  start({reply("select", tdspeer::resultSet({c.column}, {{c.cell}}, tdspeer::kTds70))});
  if (c.ardType) {
    setField(1, SQL_DESC_CONCISE_TYPE, c.ardType);
    if (c.ardType == SQL_C_NUMERIC) {
      setField(1, SQL_DESC_PRECISION, c.ardPrecision);
      setField(1, SQL_DESC_SCALE, c.ardScale);
    } else {
      setField(1, SQL_DESC_DATETIME_INTERVAL_PRECISION, c.ardPrecision);
    }
  }
  std::u16string text = u"select";
  ASSERT_EQ(tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
      << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  unsigned char buffer[48];
  memset(buffer, 0xEE, sizeof buffer);
  SQLLEN ind = -7;
  EXPECT_EQ(tdsw::SQLGetData(stmt, 1, c.targetType, buffer, sizeof buffer, &ind), c.rc) << record(1);
  std::string state;
  record(1, &state);
  EXPECT_EQ(state.substr(0, c.state.size()), c.state);
  if (c.state.empty()) {
    EXPECT_EQ(state, "");
  }
  if (c.rc == SQL_ERROR) return;
  const SQLSMALLINT type = c.targetType == SQL_ARD_TYPE ? c.ardType : c.targetType;
  if (type == SQL_C_NUMERIC) {
    SQL_NUMERIC_STRUCT n;
    memcpy(&n, buffer, sizeof n);
    EXPECT_EQ(n.precision, c.precision);
    EXPECT_EQ(n.scale, c.scale);
    EXPECT_EQ(n.sign, c.sign);
    EXPECT_EQ(n.val[0] | (n.val[1] << 8), c.value);
    EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof n));
  } else {
    // Read field by field: a failed conversion leaves no valid structure.
    int32_t kind = 0;
    SQLUINTEGER day = 0;
    memcpy(&kind, buffer + offsetof(SQL_INTERVAL_STRUCT, interval_type), sizeof kind);
    memcpy(&day, buffer + offsetof(SQL_INTERVAL_STRUCT, intval) + offsetof(SQL_DAY_SECOND_STRUCT, day), sizeof day);
    EXPECT_EQ(kind, SQL_IS_DAY);
    EXPECT_EQ(static_cast<int>(day), c.value);
    // Only the structure is written: the bytes behind it are the caller's.
    for (size_t k = sizeof(SQL_INTERVAL_STRUCT); k < sizeof buffer; ++k) EXPECT_EQ(buffer[k], 0xEE) << k;
  }
}

const Column kDecimal{"n", Type::DecimalN, 4, 10, 2};
const Column kInt{"i", Type::Int4, 4};

INSTANTIATE_TEST_SUITE_P(
    Records, ArdTypeTest,
    ::testing::Values(
        // The record's precision and scale go into the structure and the
        // value is scaled by them.
        ArdCase{"NumericTakesTheRecordsScale", kDecimal, "12.56", SQL_ARD_TYPE, SQL_C_NUMERIC, 10, 2, SQL_SUCCESS, "",
                10, 2, 1, 1256},
        ArdCase{"NumericOfANegativeValue", kDecimal, "-3.50", SQL_ARD_TYPE, SQL_C_NUMERIC, 5, 1, SQL_SUCCESS, "", 5, 1,
                0, 35},
        // Given directly: precision 38 and scale 0, the fraction cut.
        ArdCase{"NumericGivenDirectly", kDecimal, "12.56", SQL_C_NUMERIC, SQL_C_NUMERIC, 10, 2,
                SQL_SUCCESS_WITH_INFO, "01S07", 38, 0, 1, 12},
        // A leading precision of 3 holds 123 days; the direct default of 2
        // does not.
        ArdCase{"IntervalTakesTheRecordsLeadingPrecision", kInt, "123", SQL_ARD_TYPE, SQL_C_INTERVAL_DAY, 3, 0,
                SQL_SUCCESS, "", 0, 0, 0, 123},
        ArdCase{"IntervalGivenDirectlyHasLeadingPrecisionTwo", kInt, "123", SQL_C_INTERVAL_DAY, 0, 0, 0, SQL_ERROR,
                "22015", 0, 0, 0, 0},
        ArdCase{"IntervalGivenDirectlyWithinTwoDigits", kInt, "42", SQL_C_INTERVAL_DAY, 0, 0, 0, SQL_SUCCESS, "", 0, 0,
                0, 42},
        // No record for the column: 20158.
        ArdCase{"NoRecordForTheColumn", kInt, "1", SQL_ARD_TYPE, 0, 0, 0, SQL_ERROR, "07009", 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ArdCase>& i) { return std::string(i.param.name); });

}  // namespace
