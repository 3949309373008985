// The ODBC columns of catalog results from the catalog query's rows: names
// trimmed, types and sizes through the server's type rows, the rows that
// stand for several index or key columns, and rows with missing, NULL or
// ill-typed columns.
#include <string>
#include <vector>

#include "db2catalog.h"
#include "db2test.h"

namespace {

// A query column: text (trailing blanks kept), a number, or NULL.
struct Q {
  // A null pointer becomes a NULL cell with empty text, and the check also keeps std::string from
  // being built from null. An empty literal is different: it gives a cell that is present with
  // length 0, which the mapping can treat otherwise than NULL.
  Q(const char* t) : text(t ? t : ""), isNull(!t) {}  // NOLINT: rows read as lists
  Q(int64_t n) : isNumber(true), number(n), isNull(false) {}  // NOLINT
  // A literal 0 converts equally well to a null pointer and to int64_t, so without this exact
  // match every 0 in the rows below would be ambiguous and fail to compile.
  Q(int n) : Q(static_cast<int64_t>(n)) {}  // NOLINT
  // The cast selects the text constructor, whose null check is what marks the cell NULL.
  static Q null() { return Q(static_cast<const char*>(nullptr)); }
  std::string text;
  bool isNumber = false;
  int64_t number = 0;
  bool isNull = true;
};

// LUW_DB and LUW_LOCATION are the same server class and differ only in whether a database name was
// given. That flag decides how a bit-data column is recognized: code page 0 gives type -2 under
// LUW_DB but plain CHAR, 1, under LUW_LOCATION, where 65535 is the mark.
enum Server { LUW_DB, LUW_LOCATION, ZOS, ISERIES };

// The last two members have defaults so that most cases can stop at the expected text. New members
// belong after them with a default of their own, or every brace list below has to change.
struct RowCase {
  const char* name;
  Server server;
  DataDictionaryType kind;
  std::vector<Q> row;
  // Number of the ODBC result column, counted from 1. It is not an index into row, whose cells
  // follow the catalog query's select list: SQLColumns column 17 is the ordinal, which the query
  // delivers as its fourth cell.
  uint16_t column;
  const char* expected;  // "NULL", "n:<number>" or "t:<text>"
  // Which column of a multi-column key to read, counted from 1. It matters where one server row
  // carries the whole key, as the LUW index and foreign key rows do; z/OS rows already stand for
  // one column each.
  uint16_t keyPosition = 1;
  int32_t listKind = BASE_LIST_TABLES;
};
// GoogleTest finds this overload by the argument's type and prints the case name on failure;
// otherwise it would dump the bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// Works on a copy and returns it, so a case can be written as a brace list that ends at the
// expected text and still ask for a later key column.
RowCase at(RowCase c, uint16_t k) {
  c.keyPosition = k;
  return c;
}
RowCase listing(RowCase c, int32_t kind) {
  c.listKind = kind;
  return c;
}

// Shared by the table-driven tests and the single tests below. DB2Test supplies conn; a test calls
// use first to describe the server, then read for each column, since read hands the same
// connection to the mapping.
class CatalogRowsBase : public DB2Test {
 protected:
  // Fills in the server's fields before the schema and type rows are set up on the connection. The
  // ASSERT at the end returns only from this helper, so after a failure the calling test still
  // runs on to its own checks.
  void use(Server s) {
    DrdaCommunication& c = conn->comm;
    c.databaseNameGiven = s == LUW_DB;
    c.serverClass = s == ZOS ? DRDA_CLASS_ZOS : s == ISERIES ? DRDA_CLASS_ISERIES : DRDA_CLASS_LINUX;
    c.serverVersion = 7;
    c.serverSbcsCcsid = 1252;
    conn->setDefaultCatalogSchema();
    ASSERT_EQ(conn->setTypeInfo(), 0);
  }
  // The value as the cases write it; "error" when the column is refused.
  std::string read(const std::vector<Q>& row, DataDictionaryType kind, uint16_t column, uint16_t k, int32_t listKind) {
    // The cells hold pointers into the strings of row and copy nothing, so row must stay alive and
    // unchanged until the value has been read.
    std::vector<Db2CatalogCell> cells(row.size());
    for (size_t i = 0; i < row.size(); i++) {
      cells[i].isNull = row[i].isNull;
      cells[i].isNumber = row[i].isNumber;
      cells[i].number = row[i].number;
      cells[i].text = reinterpret_cast<const unsigned char*>(row[i].text.data());
      // The length counts trailing blanks, as in "APP   " with 6 bytes. Trimming is therefore left
      // to the code under test and not done by the helper.
      cells[i].length = static_cast<uint32_t>(row[i].text.size());
    }
    Db2CatalogRowContext x;
    x.connection = conn;
    x.kind = kind;
    x.listKind = listKind;
    x.keyPosition = k;
    Db2CatalogValue v;
    // A nonzero return means the column was refused, which is kept apart from NULL. An empty row
    // passes a count of 0, and data() may then be null, so the mapping has to go by the count.
    if (db2CatalogValue(x, cells.data(), static_cast<uint16_t>(cells.size()), column, &v)) return "error";
    if (v.kind == Db2CatalogValue::Null) return "NULL";
    if (v.kind == Db2CatalogValue::Number) return "n:" + std::to_string(v.number);
    // The text comes with a length and is copied by it, since a name cut out of a longer list has
    // no terminator at its end. Empty text reads as "t:", which differs from "NULL".
    return "t:" + std::string(reinterpret_cast<const char*>(v.text), v.length);
  }
};

class CatalogRowsTest : public CatalogRowsBase, public ::testing::WithParamInterface<RowCase> {};

// The expected string carries the kind of the value as well as its content, so a number returned
// as text fails even when the digits agree.
TEST_P(CatalogRowsTest, Maps) {
  const RowCase& c = GetParam();
  use(c.server);
  EXPECT_EQ(read(c.row, c.kind, c.column, c.keyPosition, c.listKind), c.expected);
}

// SQLColumns rows: schema, table, column, ordinal, type name, length,
// length (2), scale, radix, nulls, remarks, CCSID or bit-data mark.
const std::vector<Q> kTimestamp = {"APP   ", "T1  ", "C1 ", 1, "TIMESTAMP ", 99, 99, 3, 10, "Y", "said  ", 0};
// The NULL remarks must stay NULL and not turn into empty text. The length of 40 is also the base
// for the octet size test further down, where 3 bytes per character make it 120.
const std::vector<Q> kVarchar = {"APP", "T1", "NAME", 2, "VARCHAR", 40, 40, 0, 10, "N", Q::null(), 1208};
// Ten double-byte characters: the column size stays 10 while the octet length is 20. The NULL in
// the nulls cell reads as not nullable, 0, unlike in SQLProcedureColumns, where NULL means
// unknown, 2.
const std::vector<Q> kVargraphic = {"APP", "T1", "G", 3, "VARGRAPHIC", 10, 10, 0, 10, Q::null(), "", 1200};
// Read once with a database name and once by location: the same 0 in the last cell makes it
// binary, -2, in the first case and character, 1, in the second.
const std::vector<Q> kCharBitLuw = {"APP", "T1", "B", 4, "CHARACTER", 8, 8, 0, 10, "Y", "", 0};
const std::vector<Q> kCharBit65535 = {"APP", "T1", "B", 4, "CHARACTER", 8, 8, 0, 10, "Y", "", 65535};
// The two lengths disagree for a LOB: the first is 4 and the second 1048576, and the size must
// come from the second. The last cell is a blank text here, not a CCSID.
const std::vector<Q> kZosClob = {"S", "T", "DOC", 5, "CLOB", 4, 1048576, 0, 10, "Y", "", " "};
// On z/OS the last cell marks bit data with the letter B, so this CHAR column becomes type -2
// without any CCSID in the row.
const std::vector<Q> kZosBit = {"S", "T", "K", 6, "CHAR", 8, 0, 0, 10, "N", "", "B"};
// SQLStatistics rows: '', schema, table, unique rule, index schema, index,
// 3, key count or sequence, names, order.
const std::vector<Q> kIndex = {"", "APP", "T1", "U", "APP", "IX1", 3, 2, "+A-BB", "A"};
// Here a comma stands between the entries. It must end the first name, giving "A" and not "A,",
// and the second entry must still be found as "B" behind it.
const std::vector<Q> kCommaIndex = {"", "APP", "T1", "D", "APP", "IX2", 3, 2, "+A,+B", "A"};
// The row that describes the table itself, with unique rule A and type 0. Its uniqueness and
// column name are NULL, though the names cell is empty text and not NULL.
const std::vector<Q> kTableRow = {"", "APP", "T1", "A", "APP", "", 0, 0, "", ""};
// One row per key column, so the name, order and sequence 2 pass through unchanged; nothing is
// split and the name carries no sign.
const std::vector<Q> kZosIndex = {"", "S", "T", "P", "S", "IX", 3, 2, "COLB", "D"};
// SQLTables rows: schema, name, type, remarks.
std::vector<Q> tableRow(const char* schema, Q type) { return {schema, "T1  ", type, "note "}; }
// SQLProcedureColumns rows: schema, procedure, parameter, mode, type name,
// CCSID, length, length (2), scale, nulls, ordinal.
const std::vector<Q> kCharParam = {"S", "P", "X", "IN", "CHAR", 65535, 12, 12, 0, "Y", 1};
// Both lengths say 10, yet the size must be 26, which is fixed by the type. The scale of 6 is
// taken from the row, and the octet length is NULL because the type is not character or binary.
const std::vector<Q> kTimestampParam = {"S", "P", "TS", "INOUT", "TIMESTAMP", 0, 10, 10, 6, "N", 2};
// The second length is NULL, so the size of 20 can only come from the first. The NULL in the nulls
// cell gives 2 as a number and empty text in the YES or NO column.
const std::vector<Q> kIseriesChar = {"S", "P", "C", "OUT", "CHARACTER", 37, 20, Q::null(), 0, Q::null(), 3};
// Nearly everything is missing: a NULL mode reads as output, 4, an unexpected "?" as unknown
// nullability, 2, and the INTEGER size of 10 comes from the type since both lengths are NULL.
const std::vector<Q> kBareParam = {"S", "P", "Z", Q::null(), "INTEGER", Q::null(), Q::null(), Q::null(), 0, "?", 4};
// SQLForeignKeys rows: primary-key schema, table, columns, foreign-key
// schema, table, columns, sequence, update rule, delete rule, names.
std::string key20(const std::string& a, const std::string& b, const std::string& c) {
  // Names must be at most 20 characters: the subtraction is unsigned, so a longer one would wrap
  // to a huge count and make std::string throw.
  auto pad = [](std::string s) { return s + std::string(20 - s.size(), ' '); };
  return pad(a) + pad(b) + pad(c);
}
// Each name fills a fixed field of 20 bytes, so "ID2" starts at offset 20 and "ID3" at 40; a
// fourth position would start at 60, the end of the list, and reads as NULL. These strings must be
// defined before kLuwKey, which copies them during static initialization.
const std::string kPkCols = key20("ID1", "ID2", "ID3"), kFkCols = key20("F1", "F2", "F3");
// One row holds the whole three-column key. The sequence cell is empty, so KEY_SEQ has to come
// from the key position: position 3 gives "F3" and 3. Update rule R maps to 1 and delete rule C to
// 0.
const std::vector<Q> kLuwKey = {"APP", "P", kPkCols.c_str(), "APP", "F", kFkCols.c_str(), "", "R", "C", "FK1 ", "PK1 "};
// One row per key column with its own sequence number. The update rule is empty text and reads as
// restrict, 1, while delete rule N gives 2, set null.
const std::vector<Q> kZosKey = {"S", "P", "ID ", "S", "F", "PID ", 1, "", "N", "FK", "PK"};

// Each name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. As a worked case, kIndex lists "+A-BB": position 1 gives A ascending, position 2
// gives BB descending with sequence 2, and position 3 gives NULL for both name and order.
const RowCase kCases[] = {
    // SQLColumns.
    {"ColumnsSchemaTrimmed", LUW_DB, DD_COLUMNS, kTimestamp, 2, "t:APP"},
    {"ColumnsTableTrimmed", LUW_DB, DD_COLUMNS, kTimestamp, 3, "t:T1"},
    {"ColumnsCatalogIsNull", LUW_DB, DD_COLUMNS, kTimestamp, 1, "NULL"},
    {"TimestampType", LUW_DB, DD_COLUMNS, kTimestamp, 5, "n:93"},
    {"TimestampTypeName", LUW_DB, DD_COLUMNS, kTimestamp, 6, "t:TIMESTAMP"},
    {"TimestampSizeWhateverTheLength", LUW_DB, DD_COLUMNS, kTimestamp, 7, "n:26"},
    {"TimestampDigitsWhateverTheScale", LUW_DB, DD_COLUMNS, kTimestamp, 9, "n:6"},
    {"TimestampHasNoOctetLength", LUW_DB, DD_COLUMNS, kTimestamp, 16, "NULL"},
    {"NullableFromY", LUW_DB, DD_COLUMNS, kTimestamp, 11, "n:1"},
    {"IsNullableFromY", LUW_DB, DD_COLUMNS, kTimestamp, 18, "t:YES"},
    {"RemarksTrimmed", LUW_DB, DD_COLUMNS, kTimestamp, 12, "t:said"},
    {"Ordinal", LUW_DB, DD_COLUMNS, kTimestamp, 17, "n:1"},
    {"VarcharSize", LUW_DB, DD_COLUMNS, kVarchar, 7, "n:40"},
    {"VarcharBufferLength", LUW_DB, DD_COLUMNS, kVarchar, 8, "n:40"},
    {"VarcharScaleAsGiven", LUW_DB, DD_COLUMNS, kVarchar, 9, "n:0"},
    {"NotNullable", LUW_DB, DD_COLUMNS, kVarchar, 18, "t:NO"},
    {"NullRemarks", LUW_DB, DD_COLUMNS, kVarchar, 12, "NULL"},
    {"GraphicOctetsTwicePerCharacter", LUW_DB, DD_COLUMNS, kVargraphic, 16, "n:20"},
    {"GraphicSizeInCharacters", LUW_DB, DD_COLUMNS, kVargraphic, 7, "n:10"},
    {"NullNullsIsNotNullable", LUW_DB, DD_COLUMNS, kVargraphic, 11, "n:0"},
    {"CodepageZeroIsBitDataWithTheDatabaseName", LUW_DB, DD_COLUMNS, kCharBitLuw, 5, "n:-2"},
    {"CodepageZeroIsTextByLocation", LUW_LOCATION, DD_COLUMNS, kCharBitLuw, 5, "n:1"},
    {"Ccsid65535IsBitDataByLocation", LUW_LOCATION, DD_COLUMNS, kCharBit65535, 5, "n:-2"},
    {"ZosLobSizeFromTheSecondLength", ZOS, DD_COLUMNS, kZosClob, 7, "n:1048576"},
    {"ZosBitDataMark", ZOS, DD_COLUMNS, kZosBit, 5, "n:-2"},
    {"ColumnsBeyondTheResult", LUW_DB, DD_COLUMNS, kTimestamp, 19, "error"},
    // SQLStatistics.
    {"FirstKeyColumnName", LUW_DB, DD_STATISTICS, kIndex, 9, "t:A"},
    {"FirstKeyColumnAscending", LUW_DB, DD_STATISTICS, kIndex, 10, "t:A"},
    {"FirstKeyPosition", LUW_DB, DD_STATISTICS, kIndex, 8, "n:1"},
    at({"SecondKeyColumnName", LUW_DB, DD_STATISTICS, kIndex, 9, "t:BB"}, 2),
    at({"SecondKeyColumnDescending", LUW_DB, DD_STATISTICS, kIndex, 10, "t:D"}, 2),
    at({"SecondKeyPosition", LUW_DB, DD_STATISTICS, kIndex, 8, "n:2"}, 2),
    at({"NoThirdKeyColumn", LUW_DB, DD_STATISTICS, kIndex, 9, "NULL"}, 3),
    at({"NoThirdKeyOrder", LUW_DB, DD_STATISTICS, kIndex, 10, "NULL"}, 3),
    at({"CommaEndsAName", LUW_DB, DD_STATISTICS, kCommaIndex, 9, "t:A"}, 1),
    at({"NameAfterTheComma", LUW_DB, DD_STATISTICS, kCommaIndex, 9, "t:B"}, 2),
    {"UniqueIndex", LUW_DB, DD_STATISTICS, kIndex, 4, "n:0"},
    {"DuplicatesIndex", LUW_DB, DD_STATISTICS, kCommaIndex, 4, "n:1"},
    {"IndexType", LUW_DB, DD_STATISTICS, kIndex, 7, "n:3"},
    {"IndexName", LUW_DB, DD_STATISTICS, kIndex, 6, "t:IX1"},
    {"TableRowType", LUW_DB, DD_STATISTICS, kTableRow, 7, "n:0"},
    {"TableRowHasNoUniqueness", LUW_DB, DD_STATISTICS, kTableRow, 4, "NULL"},
    {"TableRowHasNoColumn", LUW_DB, DD_STATISTICS, kTableRow, 9, "NULL"},
    {"TableRowNamesItsTable", LUW_DB, DD_STATISTICS, kTableRow, 3, "t:T1"},
    {"ZosColumnAsGiven", ZOS, DD_STATISTICS, kZosIndex, 9, "t:COLB"},
    {"ZosOrderAsGiven", ZOS, DD_STATISTICS, kZosIndex, 10, "t:D"},
    {"ZosSequenceAsGiven", ZOS, DD_STATISTICS, kZosIndex, 8, "n:2"},
    {"StatisticsCardinalityIsNull", LUW_DB, DD_STATISTICS, kIndex, 11, "NULL"},
    // SQLTables.
    {"SystemSchemaTable", LUW_DB, DD_TABLES, tableRow("SYSIBM  ", "T"), 4, "t:SYSTEM TABLE"},
    {"CatalogSchemaTableIgnoringCase", LUW_DB, DD_TABLES, tableRow("syscat", "T"), 4, "t:SYSTEM TABLE"},
    {"UserTable", LUW_DB, DD_TABLES, tableRow("APP", "T"), 4, "t:TABLE"},
    {"View", LUW_DB, DD_TABLES, tableRow("APP", "V"), 4, "t:VIEW"},
    {"Alias", LUW_DB, DD_TABLES, tableRow("APP", "A"), 4, "t:ALIAS"},
    {"Synonym", ZOS, DD_TABLES, tableRow("        ", "Y"), 4, "t:SYNONYM"},
    {"Nickname", LUW_DB, DD_TABLES, tableRow("APP", "N"), 4, "t:SYNONYM"},
    {"GlobalTemporary", LUW_DB, DD_TABLES, tableRow("APP", "G"), 4, "t:GLOBAL TEMPORARY"},
    {"SystemType", LUW_DB, DD_TABLES, tableRow("APP", "S"), 4, "t:SYSTEM TABLE"},
    {"PhysicalFileIsATable", ISERIES, DD_TABLES, tableRow("LIB", "P"), 4, "t:TABLE"},
    {"NullTypeIsEmpty", LUW_DB, DD_TABLES, tableRow("APP", Q::null()), 4, "t:"},
    {"TableNameTrimmed", LUW_DB, DD_TABLES, tableRow("APP", "T"), 3, "t:T1"},
    {"TableRemarksTrimmed", LUW_DB, DD_TABLES, tableRow("APP", "T"), 5, "t:note"},
    {"TableCatalogIsNull", LUW_DB, DD_TABLES, tableRow("APP", "T"), 1, "NULL"},
    listing({"SchemaList", LUW_DB, DD_TABLES, {"APP   "}, 2, "t:APP"}, BASE_LIST_SCHEMAS),
    listing({"SchemaListHasNoTable", LUW_DB, DD_TABLES, {"APP"}, 3, "NULL"}, BASE_LIST_SCHEMAS),
    // SQLProcedures.
    {"ProcedureName", LUW_DB, DD_PROCEDURES, {"", "S ", "P  ", "", "", 2, "", ""}, 3, "t:P"},
    {"ProcedureResultSets", LUW_DB, DD_PROCEDURES, {"", "S", "P", "", "", 2, "", ""}, 6, "n:2"},
    {"ProcedureType", LUW_DB, DD_PROCEDURES, {"", "S", "P", "", "", 2, "", ""}, 8, "n:1"},
    {"ProcedureRemarksAreNull", LUW_DB, DD_PROCEDURES, {"", "S", "P", "", "", 2, "", ""}, 7, "NULL"},
    // SQLProcedureColumns.
    {"Ccsid65535ParameterIsBitData", LUW_LOCATION, DD_PROCEDURE_COLUMNS, kCharParam, 6, "n:-2"},
    {"Ccsid65535ParameterTypeName", LUW_LOCATION, DD_PROCEDURE_COLUMNS, kCharParam, 7, "t:CHAR () FOR BIT DATA"},
    {"Ccsid65535ParameterOnZos", ZOS, DD_PROCEDURE_COLUMNS, kCharParam, 6, "n:-2"},
    {"InParameter", LUW_DB, DD_PROCEDURE_COLUMNS, kCharParam, 5, "n:1"},
    {"CharParameterSize", LUW_DB, DD_PROCEDURE_COLUMNS, kCharParam, 8, "n:12"},
    {"CharParameterOctets", LUW_DB, DD_PROCEDURE_COLUMNS, kCharParam, 17, "n:12"},
    {"InOutParameter", LUW_DB, DD_PROCEDURE_COLUMNS, kTimestampParam, 5, "n:2"},
    {"TimestampParameterSize", LUW_DB, DD_PROCEDURE_COLUMNS, kTimestampParam, 8, "n:26"},
    {"TimestampParameterSubtype", LUW_DB, DD_PROCEDURE_COLUMNS, kTimestampParam, 16, "n:3"},
    {"TimestampParameterScaleAsGiven", LUW_DB, DD_PROCEDURE_COLUMNS, kTimestampParam, 10, "n:6"},
    {"TimestampParameterHasNoOctets", LUW_DB, DD_PROCEDURE_COLUMNS, kTimestampParam, 17, "NULL"},
    {"NotNullableParameter", LUW_DB, DD_PROCEDURE_COLUMNS, kTimestampParam, 12, "n:0"},
    {"NotNullableParameterText", LUW_DB, DD_PROCEDURE_COLUMNS, kTimestampParam, 19, "t:NO"},
    {"IseriesCharLengthFromTheFirstLength", ISERIES, DD_PROCEDURE_COLUMNS, kIseriesChar, 8, "n:20"},
    {"LowerCaseOut", ISERIES, DD_PROCEDURE_COLUMNS, kIseriesChar, 5, "n:4"},
    {"NullNullsIsUnknown", ISERIES, DD_PROCEDURE_COLUMNS, kIseriesChar, 12, "n:2"},
    {"NullNullsTextIsEmpty", ISERIES, DD_PROCEDURE_COLUMNS, kIseriesChar, 19, "t:"},
    {"NullModeIsOutput", LUW_DB, DD_PROCEDURE_COLUMNS, kBareParam, 5, "n:4"},
    {"IntegerParameterSize", LUW_DB, DD_PROCEDURE_COLUMNS, kBareParam, 8, "n:10"},
    {"OtherNullsIsUnknown", LUW_DB, DD_PROCEDURE_COLUMNS, kBareParam, 12, "n:2"},
    {"ParameterOrdinal", LUW_DB, DD_PROCEDURE_COLUMNS, kBareParam, 18, "n:4"},
    // SQLPrimaryKeys.
    {"PrimaryKeySequence", LUW_DB, DD_PRIMARY_KEYS, {"S", "T", "ID  ", 2, "PK1  "}, 5, "n:2"},
    {"PrimaryKeyNameTrimmed", LUW_DB, DD_PRIMARY_KEYS, {"S", "T", "ID  ", 2, "PK1  "}, 6, "t:PK1"},
    {"PrimaryKeyColumnTrimmed", LUW_DB, DD_PRIMARY_KEYS, {"S", "T", "ID  ", 2, "PK1  "}, 4, "t:ID"},
    // SQLForeignKeys: a three-column key read three times.
    {"FirstKeyColumn", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 4, "t:ID1"},
    {"FirstForeignColumn", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 8, "t:F1"},
    {"FirstKeySeq", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 9, "n:1"},
    at({"SecondKeyColumn", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 4, "t:ID2"}, 2),
    at({"SecondKeySeq", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 9, "n:2"}, 2),
    at({"ThirdForeignColumn", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 8, "t:F3"}, 3),
    at({"ThirdKeySeq", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 9, "n:3"}, 3),
    at({"NoFourthKeyColumn", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 4, "NULL"}, 4),
    {"RestrictOnUpdate", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 10, "n:1"},
    {"CascadeOnDelete", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 11, "n:0"},
    {"Deferrability", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 14, "n:6"},
    {"ForeignKeyName", LUW_DB, DD_FOREIGN_KEYS, kLuwKey, 12, "t:FK1"},
    {"ZosKeyColumnAsGiven", ZOS, DD_FOREIGN_KEYS, kZosKey, 4, "t:ID"},
    {"ZosKeySeqAsGiven", ZOS, DD_FOREIGN_KEYS, kZosKey, 9, "n:1"},
    {"ZosUpdateRuleIsRestrict", ZOS, DD_FOREIGN_KEYS, kZosKey, 10, "n:1"},
    {"ZosSetNullOnDelete", ZOS, DD_FOREIGN_KEYS, kZosKey, 11, "n:2"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CatalogRowsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

// OctetSizeCalculation: CHAR_OCTET_LENGTH of character data counts the
// application code page's largest character; BUFFER_LENGTH, binary data and
// the graphic rule stay as they were.
TEST_F(CatalogRowsBase, OctetSizeCalculationScalesCharacterOctets) {
  // At 3 bytes per character this length would be 3000000000 octets, more than a signed 32-bit
  // column can hold, so the result must stop at 2147483647.
  const std::vector<Q> kBigVarchar = {"APP", "T1", "V", 2, "VARCHAR", 1000000000, 1000000000, 0, 10, "N", "", 1208};
  const struct {
    const char* name;
    uint32_t setting;
    int32_t maxBytes;
    // A pointer avoids copying the row for each case; the rows it points to are constants of this
    // file or of this test and outlive the loop.
    const std::vector<Q>* row;
    uint16_t column;
    const char* expected;
  } cases[] = {
      {"Off", 0, 3, &kVarchar, 16, "n:40"},
      {"OnWithUtf8", 1, 3, &kVarchar, 16, "n:120"},
      {"OnWithSingleBytes", 1, 1, &kVarchar, 16, "n:40"},
      {"BufferLengthUnchanged", 1, 3, &kVarchar, 8, "n:40"},
      {"BinaryUnchanged", 1, 3, &kCharBitLuw, 16, "n:8"},
      {"GraphicKeepsItsRule", 1, 3, &kVargraphic, 16, "n:20"},
      {"Capped", 1, 3, &kBigVarchar, 16, "n:2147483647"},
  };
  // The server is set up once, and each turn of the loop overwrites both settings, so no case
  // inherits a value from the one before it.
  use(LUW_DB);
  for (const auto& c : cases) {
    conn->octetSizeCalculation = c.setting;
    conn->appCodePageMaxBytes = c.maxBytes;
    EXPECT_EQ(read(*c.row, DD_COLUMNS, c.column, 1, BASE_LIST_TABLES), c.expected) << c.name;
  }
}

// Rows a server should not send: every column of every kind is read
// without reading past the row, and what cannot be read is NULL or a
// default.
struct MalformedCase {
  const char* name;
  DataDictionaryType kind;
  std::vector<Q> row;
  uint16_t column;
  const char* expected;
  uint16_t keyPosition = 1;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
// The single test needs a suite name of its own, because GoogleTest does not let TEST_F and TEST_P
// with different fixtures share one.
class CatalogMalformedRowsTest : public CatalogRowsBase {};
class MalformedTable : public CatalogRowsBase, public ::testing::WithParamInterface<MalformedCase> {};

// Checks only that a column is answered and not refused; which value it gives is left to the table
// of cases below. Run under a memory checker, it also exposes reads beyond the cells.
TEST_F(CatalogMalformedRowsTest, EveryColumnOfAnEmptyOrNullRowReads) {
  use(LUW_DB);
  const DataDictionaryType kinds[] = {DD_COLUMNS, DD_STATISTICS, DD_TABLES, DD_PROCEDURES, DD_PROCEDURE_COLUMNS,
                                      DD_PRIMARY_KEYS, DD_FOREIGN_KEYS};
  // Wider than the 12 cells of the longest row laid out above, so every cell the mapping looks for
  // exists and is NULL. The empty row covers the opposite case, where none exists.
  const std::vector<Q> nulls(19, Q::null());
  // A number in every position, including those where names, types and key lists belong, and a
  // negative one where a length or sequence is expected.
  const std::vector<Q> numbers(19, Q(static_cast<int64_t>(-1)));
  for (DataDictionaryType kind : kinds) {
    // The number of ODBC columns bounds the loop. If it were 0 the loop would check nothing and
    // still pass, which the assertion after it prevents.
    const uint16_t n = db2CatalogResultColumns(kind, nullptr);
    ASSERT_GT(n, 0);
    for (uint16_t column = 1; column <= n; column++)
      for (uint16_t k : {0, 1, 7, 65535}) {
        // The key positions cover 0, which lies before the first column, and 65535, the largest
        // the type holds, where an offset of 20 bytes per name would be far behind any list.
        EXPECT_NE(read({}, kind, column, k, BASE_LIST_TABLES), "error") << kind << "/" << column;
        EXPECT_NE(read(nulls, kind, column, k, BASE_LIST_TABLES), "error") << kind << "/" << column;
        EXPECT_NE(read(numbers, kind, column, k, BASE_LIST_TABLES), "error") << kind << "/" << column;
      }
    // Columns are refused by their number alone: the same empty row that reads without error from
    // 1 to n gives an error at 0 and at n + 1.
    EXPECT_EQ(read({}, kind, 0, 1, BASE_LIST_TABLES), "error");
    EXPECT_EQ(read({}, kind, static_cast<uint16_t>(n + 1), 1, BASE_LIST_TABLES), "error");
  }
  // SQLGetTypeInfo is not answered by this mapping, so even its first column is an error.
  EXPECT_EQ(read({}, DD_TYPE_INFO, 1, 1, BASE_LIST_TABLES), "error");
}

TEST_P(MalformedTable, Reads) {
  const MalformedCase& c = GetParam();
  use(LUW_DB);
  EXPECT_EQ(read(c.row, c.kind, c.column, c.keyPosition, BASE_LIST_TABLES), c.expected);
}

// The primary key list is just "ID", shorter than one 20-byte field: position 1 gives what is
// there and position 2 gives NULL. The foreign key list is NULL, and so are both rules, which fall
// back to 1 for update and 3 for delete.
const std::vector<Q> kShortKey = {"APP", "P", "ID", "APP", "F", Q::null(), "", Q::null(), Q::null(), "", ""};

// Two of the lengths lie outside 32 bits and are held at its limits. Twice -5332261957643600127
// does not even fit int64_t, so a length has to be bounded before it is doubled for a graphic
// type; wrapping would turn it positive, while -2147483648 is expected. In "++" the second sign
// has no name behind it and gives empty text, but "ABC" without any sign gives NULL.
INSTANTIATE_TEST_SUITE_P(
    Malformed, MalformedTable,
    ::testing::Values(
        // A key list shorter than one name, and one missing.
        MalformedCase{"ShortKeyList", DD_FOREIGN_KEYS, kShortKey, 4, "t:ID"},
        MalformedCase{"NothingAfterAShortKeyList", DD_FOREIGN_KEYS, kShortKey, 4, "NULL", 2},
        MalformedCase{"NullKeyList", DD_FOREIGN_KEYS, kShortKey, 8, "NULL"},
        MalformedCase{"NullRulesAreDefaults", DD_FOREIGN_KEYS, kShortKey, 10, "n:1"},
        MalformedCase{"NullDeleteRuleIsNoAction", DD_FOREIGN_KEYS, kShortKey, 11, "n:3"},
        // Signs without names, and a list without signs.
        MalformedCase{"SignWithoutName", DD_STATISTICS, {"", "S", "T", "U", "S", "I", 3, 1, "++", "A"}, 9, "t:", 2},
        MalformedCase{"ListWithoutSigns", DD_STATISTICS, {"", "S", "T", "U", "S", "I", 3, 1, "ABC", "A"}, 9, "NULL"},
        // A number where a type name belongs reads as CHAR; text where a
        // number belongs counts its digits.
        MalformedCase{"NumberForATypeName", DD_COLUMNS, {"S", "T", "C", 1, 5, 4, 4, 0, 10, "Y", "", 1208}, 5, "n:1"},
        MalformedCase{"DigitsForALength", DD_COLUMNS, {"S", "T", "C", 1, "VARCHAR", " 12", 12, 0, 10, "Y", "", 0}, 7,
                      "n:12"},
        MalformedCase{"HugeLengthIsCut", DD_COLUMNS,
                      {"S", "T", "C", 1, "VARGRAPHIC", "99999999999999", 1, 0, 10, "Y", "", 0}, 8, "n:2147483647"},
        MalformedCase{"HugeNumberLengthStaysInRange", DD_COLUMNS,
                      {"S", "T", "C", 1, "VARGRAPHIC", Q(static_cast<int64_t>(-5332261957643600127LL)), 1, 0, 10, "Y",
                       "", 1200},
                      8, "n:-2147483648"},
        MalformedCase{"UnknownTypeNameReadsAsChar", DD_COLUMNS, {"S", "T", "C", 1, "NOSUCH", 3, 3, 0, 10, "Y", "", 1208},
                      5, "n:1"}),
    [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

}  // namespace
