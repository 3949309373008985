// Which C types a column of each server type may be read as.
#include <gtest/gtest.h>

#include "tdsgetdata.h"

using namespace tdsw;

namespace {

// One pair of server type and C type with the result ValidColumnConversion must give: 0 when the
// column may be read that way, otherwise a nonzero code that tells the kind of refusal.
struct ConversionCase {
  const char* name;
  uint8_t serverType;
  // A plain int, since the rows also probe numbers outside the C types, such as -29, 50 and 100.
  int cType;
  uint16_t expected;
};
std::ostream& operator<<(std::ostream& os, const ConversionCase& c) { return os << c.name; }

class ValidConversion : public ::testing::TestWithParam<ConversionCase> {};
TEST_P(ValidConversion, AllowsThePair) {
  EXPECT_EQ(ValidColumnConversion(GetParam().serverType, GetParam().cType), GetParam().expected);
}

// The two refusals must stay apart: 20178 answers a number that is no known C type, 20115 a known
// C type that does not fit the server type. The interval codes 13 and 22 do not behave alike
// either: 0x38 may be read as 13 but not as 22, while 0x27 may be read as 22.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ValidConversion,
    ::testing::Values(ConversionCase{"ImageAsLong", 0x22, SQL_C_SLONG, 20115},
                      ConversionCase{"DateTimeAsTimestamp", 0x3D, SQL_C_TIMESTAMP, 0},
                      ConversionCase{"AnythingAsChar", 0x22, SQL_C_CHAR, 0},
                      ConversionCase{"AnythingAsBinary", 0x3D, SQL_C_BINARY, 0},
                      ConversionCase{"UnknownCType", 0x38, 50, 20178},
                      ConversionCase{"BelowTheCTypes", 0x38, -29, 20178},
                      ConversionCase{"AboveTheCTypes", 0x38, 100, 20178},
                      ConversionCase{"GuidAsGuid", 0x24, SQL_C_GUID, 0},
                      ConversionCase{"TextAsGuid", 0xE7, SQL_C_GUID, 0},
                      ConversionCase{"IntAsGuid", 0x38, SQL_C_GUID, 20115},
                      ConversionCase{"TextAsDate", 0xA7, SQL_C_DATE, 0},
                      ConversionCase{"IntAsDate", 0x38, SQL_C_DATE, 20115},
                      ConversionCase{"DateTimeAsDouble", 0x6F, SQL_C_DOUBLE, 20115},
                      ConversionCase{"VarBinaryAsNumeric", 0xA5, SQL_C_NUMERIC, 20115},
                      ConversionCase{"MoneyAsNumeric", 0x6E, SQL_C_NUMERIC, 0},
                      ConversionCase{"IntAsYearInterval", 0x38, 13, 0},
                      ConversionCase{"FloatAsYearInterval", 0x3E, 13, 20115},
                      ConversionCase{"TextAsDayToSecond", 0x27, 22, 0},
                      ConversionCase{"IntAsDayToSecond", 0x38, 22, 20115},
                      ConversionCase{"TypeCodeBetweenTheClasses", 0x38, 30, 20178}),
    [](const ::testing::TestParamInfo<ConversionCase>& i) { return std::string(i.param.name); });

}  // namespace
