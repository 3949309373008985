// The type definitions of prepared parameters and the parts of qualified
// table names.
#include <string>

#include "tdsprepare.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// One call of AddSqlDefinition with the text it must write. The expected strings keep the trailing
// comma the function puts behind a definition, so a change of separator fails every row.
struct DefinitionCase {
  const char* name;
  uint8_t serverType;
  // Picks the member of a nullable family: 0x26 with length 2 must give smallint and with 1
  // tinyint, 0x6D with 4 real and with 8 float.
  int32_t length;
  SQLULEN columnSize;
  // The second number of a decimal, 2 in decimal(10,2). The SmallMoney and DateTime rows pass 4
  // and 3 here and still expect a bare type name.
  int16_t digits;
  const char* expected;
};
// GoogleTest prints a parameter through this operator, so a failure shows the row's name instead
// of its raw bytes.
std::ostream& operator<<(std::ostream& os, const DefinitionCase& c) { return os << c.name; }

class Definition : public ::testing::TestWithParam<DefinitionCase> {};
TEST_P(Definition, NamesTheTypeAndItsSize) {
  const DefinitionCase& c = GetParam();
  uint16_t out[64] = {};
  // The result is the place behind the last unit written; the test puts the terminator there
  // because narrow is given no length.
  uint16_t* end = AddSqlDefinition(c.serverType, c.length, c.columnSize, c.digits, out);
  *end = 0;
  EXPECT_EQ(narrow(out), c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Types, Definition,
    ::testing::Values(DefinitionCase{"VarChar", 0xA7, 0, 20, 0, "varchar(20),"},
                      DefinitionCase{"NVarCharInCharacters", 0xE7, 0, 40, 0, "nvarchar(40),"},
                      DefinitionCase{"Decimal", 0x6A, 0, 10, 2, "decimal(10,2),"},
                      DefinitionCase{"Int4", 0x38, 4, 10, 0, "int,"},
                      DefinitionCase{"IntNByLength", 0x26, 2, 5, 0, "smallint,"},
                      DefinitionCase{"TinyInt", 0x26, 1, 3, 0, "tinyint,"},
                      DefinitionCase{"Real", 0x6D, 4, 7, 0, "real,"},
                      DefinitionCase{"Float", 0x6D, 8, 15, 0, "float,"},
                      DefinitionCase{"SmallMoney", 0x6E, 4, 10, 4, "smallmoney,"},
                      DefinitionCase{"SmallDateTime", 0x6F, 4, 16, 0, "smalldatetime,"},
                      DefinitionCase{"DateTime", 0x6F, 8, 23, 3, "datetime,"},
                      DefinitionCase{"Binary", 0xAD, 0, 8, 0, "binary(8),"},
                      DefinitionCase{"NText", 0x63, 0, 0, 0, "ntext,"},
                      DefinitionCase{"Guid", 0x24, 0, 36, 0, "uniqueidentifier,"}),
    [](const ::testing::TestParamInfo<DefinitionCase>& i) { return std::string(i.param.name); });

struct NameCase {
  const char* name;
  std::u16string qualified;
  int field;
  const char* part;
};
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.name; }

class QualifiedName : public ::testing::TestWithParam<NameCase> {};
TEST_P(QualifiedName, GivesThePartTheFieldAsksFor) {
  const NameCase& c = GetParam();
  // No real part has this length: were it left unset, the cast below would ask for an impossible
  // size and the string constructor would throw.
  int length = -1;
  const uint16_t* at = FindNameInQualTable(reinterpret_cast<const uint16_t*>(c.qualified.c_str()), &length, c.field);
  std::u16string part(reinterpret_cast<const char16_t*>(at), static_cast<size_t>(length));
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>((part + u'\0').c_str())), c.part);
}
// Parts count from the right: in srv.sales.dbo.orders the catalogue is sales, not srv, and in
// dbo.orders the schema is dbo.
INSTANTIATE_TEST_SUITE_P(
    Fields, QualifiedName,
    ::testing::Values(NameCase{"Table", u"sales.dbo.orders", SQL_DESC_TABLE_NAME, "orders"},
                      NameCase{"Schema", u"sales.dbo.orders", SQL_DESC_SCHEMA_NAME, "dbo"},
                      NameCase{"Catalog", u"sales.dbo.orders", SQL_DESC_CATALOG_NAME, "sales"},
                      NameCase{"BaseTable", u"sales.dbo.orders", SQL_DESC_BASE_TABLE_NAME, "orders"},
                      NameCase{"AloneTable", u"orders", SQL_DESC_TABLE_NAME, "orders"},
                      NameCase{"AloneSchema", u"orders", SQL_DESC_SCHEMA_NAME, ""},
                      NameCase{"OneDotSchema", u"dbo.orders", SQL_DESC_SCHEMA_NAME, "dbo"},
                      NameCase{"OneDotCatalog", u"dbo.orders", SQL_DESC_CATALOG_NAME, ""},
                      NameCase{"FourParts", u"srv.sales.dbo.orders", SQL_DESC_CATALOG_NAME, "sales"}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

}  // namespace
