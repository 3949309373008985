// The ODBC catalog rows from dictionary rows: the type mapping, sizes and
// names of SQLColumns, the TABLE_CAT rule, SYSTEM TABLE, the delete rules,
// the overload remark, the argument numbering with REF CURSOR arguments
// dropped, index rows and the ROWID row; malformed rows read as NULL or as
// their digits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "baseodbc.h"
#include "or8catalogrows.h"

namespace {

// Reinterprets the UTF-16 literal in place and copies nothing, so the string has to outlive every
// use of the pointer. Null passes through as null, which the Tables test needs for its rows
// without a catalog.
const unsigned short* P(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

Or8CatalogCell N() { return Or8CatalogCell(); }
// Builds a numeric cell. Both flags are needed: isNull starts out set, and isNumber tells the
// number apart from a text cell.
Or8CatalogCell I(int32_t n) {
  Or8CatalogCell c;
  c.isNull = false;
  c.isNumber = true;
  c.number = n;
  return c;
}
// Builds a text cell that borrows the literal's bytes and counts them without the terminator. The
// argument must not be null because strlen reads it; a cell without bytes is made by clearing the
// pointer afterwards, as ColumnsWholeRows does.
Or8CatalogCell T(const char* s) {
  Or8CatalogCell c;
  c.isNull = false;
  c.text = reinterpret_cast<const unsigned char*>(s);
  c.length = static_cast<uint32_t>(strlen(s));
  return c;
}

// Puts the kind in front of the value, so a comparison fails when either one changes: 1 reads as
// "h1" for Short, "i1" for Integer and "l1" for Long. The result is never empty, which row relies
// on to place its separators.
std::string show(const Or8CatalogValue& v) {
  switch (v.kind) {
    case Or8CatalogValue::Null: return "NULL";
    case Or8CatalogValue::SqlType: return "s" + std::to_string(v.number);
    case Or8CatalogValue::Short: return "h" + std::to_string(v.number);
    case Or8CatalogValue::Long: return "l" + std::to_string(v.number);
    case Or8CatalogValue::Integer: return "i" + std::to_string(v.number);
    // Goes by the length and not by a terminator, so a trimmed value shows as trimmed: the cell
    // "SYSTEM  " is expected as "t:SYSTEM".
    case Or8CatalogValue::Text: return "t:" + std::string(reinterpret_cast<const char*>(v.text), v.length);
    default: {
      std::string s = "w:";
      // Narrows each unit to one char, which is faithful for ASCII only; the wide texts expected
      // in this file are all ASCII.
      for (uint32_t i = 0; i < v.length; i++) s += static_cast<char>(v.wide[i]);
      return s;
    }
  }
}

// Every column of the row in ascending order, as the framework reads them,
// joined by "|"; with columns given, only those.
std::string row(Or8CatalogRowContext& x, const std::vector<Or8CatalogCell>& cells, uint16_t count,
                const std::vector<uint16_t>& columns = {}) {
  std::string out;
  // Column numbers start at 1. The value is fetched before the filter below, so a column left out
  // of the output must still return 0.
  for (uint16_t c = 1; c <= count; c++) {
    // A fresh value for each column, so nothing left by the previous one can pass for a result.
    Or8CatalogValue v;
    EXPECT_EQ(or8CatalogValue(x, cells.data(), static_cast<uint16_t>(cells.size()), c, &v), 0) << c;
    // An empty list means that every column is wanted.
    bool wanted = columns.empty();
    for (uint16_t w : columns) wanted |= w == c;
    if (!wanted) continue;
    if (!out.empty()) out += "|";
    out += show(v);
  }
  Or8CatalogValue v;
  // Column 0 and the column after the last are both refused with 1, checked here for every row the
  // tests build.
  EXPECT_EQ(or8CatalogValue(x, cells.data(), static_cast<uint16_t>(cells.size()), 0, &v), 1);
  EXPECT_EQ(or8CatalogValue(x, cells.data(), static_cast<uint16_t>(cells.size()), count + 1, &v), 1);
  return out;
}

// ---- the type mapping ----

struct TypeCase {
  const char* name;
  // Goes into characterMode. In the cases below, 0 and 1 keep character types narrow, while 2 and
  // 3 make them wide as long as nchar is off: CHAR is SQL_WCHAR in mode 2, but SQL_CHAR in mode 3
  // with nchar on. ROWID stays SQL_VARCHAR even in mode 2.
  uint16_t mode;
  // Goes into enableNcharSupport. NVARCHAR2, NCHAR and NCLOB map to the wide types with it;
  // without it NVARCHAR2 maps to 0, even in mode 2.
  bool nchar;
  // Puts 5 into the precision cell instead of NULL. This turns NUMBER from SQL_DOUBLE into
  // SQL_DECIMAL, while FLOAT stays SQL_DOUBLE either way.
  bool sized;
  // The mapped type, or 0 when the name is not recognised. Names match exactly: "number" in lower
  // case and "VARCHAR2 " with a trailing blank both give 0.
  int16_t expected;
};

TEST(Or8CatalogRowsTest, TypeNames) {
  // The negative codes for the zoned timestamp and XMLTYPE are results of the mapping alone. In
  // the SQLColumns rows further down, the same two types come out as s12 and s0.
  const TypeCase cases[] = {
      {"BFILE", 0, false, false, SQL_LONGVARBINARY},   {"BLOB", 0, false, false, SQL_LONGVARBINARY},
      {"LONG RAW", 0, false, false, SQL_LONGVARBINARY}, {"CHAR", 0, false, false, SQL_CHAR},
      {"CHAR", 2, false, false, SQL_WCHAR},             {"CHAR", 3, true, false, SQL_CHAR},
      {"CLOB", 1, false, false, SQL_LONGVARCHAR},       {"LONG", 3, false, false, SQL_WLONGVARCHAR},
      {"VARCHAR2", 0, false, false, SQL_VARCHAR},       {"VARCHAR2", 2, false, false, SQL_WVARCHAR},
      {"ROWID", 2, false, false, SQL_VARCHAR},          {"DATE", 0, false, false, SQL_TYPE_TIMESTAMP},
      {"TIMESTAMP(3)", 0, false, true, SQL_TYPE_TIMESTAMP},
      {"TIMESTAMP(6) WITH TIME ZONE", 0, false, false, -888},
      {"TIMESTAMP(6) WITH LOCAL TIME ZONE", 0, false, false, SQL_TYPE_TIMESTAMP},
      {"FLOAT", 0, false, true, SQL_DOUBLE},            {"BINARY_DOUBLE", 0, false, false, SQL_DOUBLE},
      {"BINARY_FLOAT", 0, false, false, SQL_REAL},      {"RAW", 0, false, false, SQL_VARBINARY},
      {"NUMBER", 0, false, true, SQL_DECIMAL},          {"NUMBER", 0, false, false, SQL_DOUBLE},
      {"REF CURSOR", 0, false, false, -999},            {"XMLTYPE", 0, false, false, -998},
      {"NVARCHAR2", 0, true, false, SQL_WVARCHAR},      {"NCHAR", 0, true, false, SQL_WCHAR},
      {"NCLOB", 0, true, false, SQL_WLONGVARCHAR},      {"NVARCHAR2", 2, false, false, 0},
      {"number", 0, false, true, 0},                    {"VARCHAR2 ", 0, false, false, 0},
      {"", 0, false, false, 0},                         {"PL/SQL TABLE", 0, false, false, 0},
  };
  for (const TypeCase& c : cases) {
    Or8CatalogRowContext x;
    x.characterMode = c.mode;
    x.enableNcharSupport = c.nchar;
    // The cells are type name, precision and scale. The scale stays NULL here, so the precision
    // alone decides between the two NUMBER results.
    const Or8CatalogCell cells[] = {T(c.name), c.sized ? I(5) : N(), N()};
    // After the cell count come the 1-based columns of the type name, the precision and the scale,
    // so one mapping can serve rows of different layouts.
    EXPECT_EQ(mapOraNameToSqlType(x, cells, 3, 1, 2, 3), c.expected) << c.name << " " << c.mode;
  }
  // The scale alone makes a NUMBER exact; a NULL or numeric type name maps
  // to nothing; a column past the row reads as NULL.
  Or8CatalogRowContext x;
  // A scale of 0 is still a scale: the test is for NULL, not for zero, so this NUMBER is
  // SQL_DECIMAL without any precision.
  const Or8CatalogCell scaled[] = {T("NUMBER"), N(), I(0)};
  EXPECT_EQ(mapOraNameToSqlType(x, scaled, 3, 1, 2, 3), SQL_DECIMAL);
  // With two cells, the scale column 3 of the first call and the type column 9 of the last one lie
  // past the row, and both have to be read without touching memory behind the array.
  const Or8CatalogCell odd[] = {N(), I(12)};
  EXPECT_EQ(mapOraNameToSqlType(x, odd, 2, 1, 2, 3), 0);
  EXPECT_EQ(mapOraNameToSqlType(x, odd, 2, 2, 1, 1), 0);
  EXPECT_EQ(mapOraNameToSqlType(x, odd, 2, 9, 1, 1), 0);
}

// ---- SQLColumns ----

struct ColumnsCase {
  const char* name;
  const char* type;
  // COLUMN_SIZE follows from these. NUMBER takes its precision, or 38 when just the scale is
  // known; TIMESTAMP adds 20 to the scale, so scale 6 gives 26 and scale 3 gives 23; VARCHAR2 with
  // length 0 or NULL gives 128. For the huge scale, 20 + 2147483647 would overflow 32 bits, and
  // the result stays at 2147483647.
  Or8CatalogCell length, precision, scale;
  uint16_t mode;
  // DATA_TYPE, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, CHAR_OCTET_LENGTH
  const char* expected;
};

TEST(Or8CatalogRowsTest, ColumnsTypesAndSizes) {
  const ColumnsCase cases[] = {
      {"NumberWithoutPrecision", "NUMBER", I(22), N(), N(), 0, "s8|t:NUMBER|NULL|NULL|NULL"},
      {"Number10_2", "NUMBER", I(22), I(10), I(2), 0, "s3|t:NUMBER|l10|i2|NULL"},
      {"NumberScaleOnly", "NUMBER", I(22), N(), I(0), 0, "s3|t:NUMBER|l38|i0|NULL"},
      {"Timestamp6", "TIMESTAMP(6)", I(11), N(), I(6), 0, "s93|t:TIMESTAMP|l26|i6|NULL"},
      {"Date", "DATE", I(7), N(), N(), 0, "s93|t:DATE|l19|NULL|NULL"},
      {"TimestampZone", "TIMESTAMP(6) WITH TIME ZONE", I(13), N(), I(6), 0,
       "s12|t:TIMESTAMP(6) WITH TIME ZONE|l36|NULL|l36"},
      {"TimestampLocal", "TIMESTAMP(3) WITH LOCAL TIME ZONE", I(11), N(), I(3), 0,
       "s93|t:TIMESTAMP WITH LOCAL TIMEZONE|l23|i3|NULL"},
      {"VarcharZeroLength", "VARCHAR2", I(0), N(), N(), 0, "s12|t:VARCHAR2|l128|NULL|i0"},
      {"VarcharNullLength", "VARCHAR2", N(), N(), N(), 0, "s12|t:VARCHAR2|l128|NULL|i0"},
      {"VarcharUnicode", "VARCHAR2", I(20), N(), N(), 2, "s-9|t:VARCHAR2|l20|NULL|i0"},
      {"Raw", "RAW", I(16), N(), N(), 0, "s-3|t:RAW|l16|NULL|i0"},
      {"BinaryDouble", "BINARY_DOUBLE", I(8), N(), N(), 0, "s8|t:BINARY_DOUBLE|NULL|NULL|NULL"},
      {"FloatIsNumber", "FLOAT", I(22), I(126), N(), 0, "s8|t:NUMBER|NULL|NULL|NULL"},
      {"BinaryFloat", "BINARY_FLOAT", I(4), N(), N(), 0, "s7|t:BINARY_FLOAT|NULL|NULL|NULL"},
      {"Clob", "CLOB", I(4000), N(), N(), 0, "s-1|t:CLOB|l2147483647|NULL|NULL"},
      {"Blob", "BLOB", I(4000), N(), N(), 0, "s-4|t:BLOB|l2147483647|NULL|NULL"},
      {"XmlType", "XMLTYPE", I(2000), N(), N(), 0, "s0|t:XMLTYPE|l0|NULL|l0"},
      {"Unmapped", "NVARCHAR2", I(40), N(), N(), 0, "s0|t:UNKNOWN|NULL|NULL|NULL"},
      // Malformed: digits read from a text, a huge scale capped, a numeric
      // type name unmapped.
      {"LengthAsText", "CHAR", T("12x"), N(), N(), 0, "s1|t:CHAR|l12|NULL|i0"},
      {"HugeScale", "TIMESTAMP", I(11), N(), I(2147483647), 0, "s93|t:TIMESTAMP|l2147483647|i2147483647|NULL"},
  };
  for (const ColumnsCase& c : cases) {
    Or8CatalogRowContext x;
    x.kind = DD_COLUMNS;
    x.characterMode = c.mode;
    // The cells stand in the select order of the SQLColumns query, with a second length at the
    // end. That last cell supplies CHAR_OCTET_LENGTH, which is why VARCHAR2 with length 20 shows
    // l20 but i0.
    const std::vector<Or8CatalogCell> cells = {T("SCOTT"), T("EMP"),  T("C"), T(c.type), c.length, c.precision,
                                               c.scale,    T("Y"),    N(),    T("0"),    I(4),     I(0)};
    EXPECT_EQ(row(x, cells, NUM_FIELDS_COLUMNS, {5, 6, 7, 9, 16}), c.expected) << c.name;
  }
}

TEST(Or8CatalogRowsTest, ColumnsWholeRows) {
  Or8CatalogRowContext x;
  x.kind = DD_COLUMNS;
  x.catalog = P(u"LNK");
  // The length cell and the last cell are both 10 and come out as columns 7 and 16, column_id 2
  // becomes column 17, and the nullable flag "N" becomes h0.
  EXPECT_EQ(row(x, {T("SCOTT"), T("EMP"), T("ENAME"), T("VARCHAR2"), I(10), N(), N(), T("N"), T("name"),
                    T("'x'"), I(2), I(10)},
                NUM_FIELDS_COLUMNS),
            "w:LNK|t:SCOTT|t:EMP|t:ENAME|s12|t:VARCHAR2|l10|NULL|NULL|NULL|h0|t:name|t:'x'|NULL|NULL|i10|i2|NULL");
  // A short row: the missing columns read as NULL; NULLABLE NULL is 0.
  x.catalog = P(u"%");
  // The catalog "%" gives an empty text in TABLE_CAT, not NULL and not the percent sign. With
  // precision and scale missing, NUMBER falls back to s8.
  EXPECT_EQ(row(x, {T("SCOTT"), N(), T("C"), T("NUMBER")}, NUM_FIELDS_COLUMNS),
            "w:|t:SCOTT|NULL|t:C|s8|t:NUMBER|NULL|NULL|NULL|NULL|h0|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
  // A text cell without its bytes reads as NULL.
  Or8CatalogCell broken = T("x");
  // isNull stays false and the length stays 1, so a reader that checks just those two would follow
  // the null pointer.
  broken.text = nullptr;
  EXPECT_EQ(row(x, {broken, broken, broken, broken}, NUM_FIELDS_COLUMNS, {2, 5, 6}), "NULL|s0|t:UNKNOWN");
}

// ---- SQLTables ----

struct TablesRowCase {
  // Decides which columns are filled: the list of schemas fills column 2 alone, the list of
  // catalogs column 1 alone, both from the first cell.
  int32_t listKind;
  // A null catalog and "%" both give the empty text in column 1 of an ordinary row; a link name is
  // passed on as it is.
  const char16_t* catalog;
  // Owner, name, type and comment. A catalog list row whose cell is NULL or absent gives an empty
  // text, not NULL.
  std::vector<Or8CatalogCell> cells;
  const char* expected;
};

TEST(Or8CatalogRowsTest, Tables) {
  // TABLE becomes SYSTEM TABLE when the owner, without its trailing blanks, is SYS or SYSTEM. The
  // whole name has to match, so SYSX keeps TABLE, and VIEW and SYNONYM keep their type even under
  // SYS.
  const TablesRowCase cases[] = {
      {BASE_LIST_TABLES, nullptr, {T("SYS"), T("OBJ$"), T("TABLE"), N()}, "w:|t:SYS|t:OBJ$|t:SYSTEM TABLE|NULL"},
      {BASE_LIST_TABLES, u"L", {T("SYSTEM  "), T("T "), T("TABLE"), T("r")}, "w:L|t:SYSTEM|t:T|t:SYSTEM TABLE|t:r"},
      {BASE_LIST_TABLES, u"%", {T("SYS"), T("V"), T("VIEW"), N()}, "w:|t:SYS|t:V|t:VIEW|NULL"},
      {BASE_LIST_TABLES, nullptr, {T("SYSX"), T("T"), T("TABLE"), N()}, "w:|t:SYSX|t:T|t:TABLE|NULL"},
      {BASE_LIST_TABLES, nullptr, {N(), T("T"), T("TABLE"), N()}, "w:|NULL|t:T|t:TABLE|NULL"},
      {BASE_LIST_TABLES, nullptr, {T("SYS"), T("S"), T("SYNONYM"), N()}, "w:|t:SYS|t:S|t:SYNONYM|NULL"},
      {BASE_LIST_TABLES, nullptr, {I(3), I(4), I(5)}, "w:|i3|i4|i5|NULL"},
      {BASE_LIST_SCHEMAS, nullptr, {T("SCOTT  ")}, "NULL|t:SCOTT|NULL|NULL|NULL"},
      {BASE_LIST_CATALOGS, nullptr, {T("L1")}, "t:L1|NULL|NULL|NULL|NULL"},
      {BASE_LIST_CATALOGS, nullptr, {N()}, "t:|NULL|NULL|NULL|NULL"},
      {BASE_LIST_CATALOGS, nullptr, {}, "t:|NULL|NULL|NULL|NULL"},
  };
  for (const TablesRowCase& c : cases) {
    Or8CatalogRowContext x;
    x.kind = DD_TABLES;
    x.listKind = c.listKind;
    x.catalog = P(c.catalog);
    EXPECT_EQ(row(x, c.cells, NUM_FIELDS_TABLES), c.expected);
  }
}

// ---- keys and privileges ----

TEST(Or8CatalogRowsTest, KeysAndPrivileges) {
  Or8CatalogRowContext x;
  x.kind = DD_PRIMARY_KEYS;
  // Column 1 comes from the context, so the dictionary cells appear shifted by one: cell 1 is
  // column 2.
  EXPECT_EQ(row(x, {T("HR"), T("EMP"), T("ID"), I(1), T("PK")}, NUM_FIELDS_PRIMARY), "w:|t:HR|t:EMP|t:ID|i1|t:PK");
  x.kind = DD_COLUMN_PRIVILEGES;
  EXPECT_EQ(row(x, {T("HR"), T("EMP"), T("ID"), T("SYS"), T("ME"), T("SELECT"), T("YES")}, NUM_FIELDS_COLPRIV),
            "w:|t:HR|t:EMP|t:ID|t:SYS|t:ME|t:SELECT|t:YES");
  x.kind = DD_TABLE_PRIVILEGES;
  x.catalog = P(u"L");
  // Five cells for seven columns: after the catalog and the five texts, the last column has no
  // cell and reads as NULL.
  EXPECT_EQ(row(x, {T("HR"), T("EMP"), T("SYS"), T("ME"), T("ALL")}, NUM_FIELDS_TABLEPRIV),
            "w:L|t:HR|t:EMP|t:SYS|t:ME|t:ALL|NULL");
}

struct RuleCase {
  Or8CatalogCell rule;
  // Changes the code for NO ACTION: 3 under ODBC 3 and 1 under ODBC 2. CASCADE is 0 under both.
  uint16_t version;
  const char* expected;
};

TEST(Or8CatalogRowsTest, ForeignKeysAndDeleteRules) {
  Or8CatalogRowContext x;
  x.kind = DD_FOREIGN_KEYS;
  x.catalog = P(u"L");
  // The one catalog of the context fills columns 1 and 5, since both key sides share a link. The
  // foreign key's name comes before the primary key's, as in the query, and the update rule in
  // column 10 is NULL.
  EXPECT_EQ(row(x, {T("HR"), T("DEPT"), T("ID"), T("HR"), T("EMP"), T("DEPT_ID"), I(1), T("CASCADE"), T("FK"),
                    T("PK")},
                NUM_FIELDS_FOREIGN),
            "w:L|t:HR|t:DEPT|t:ID|w:L|t:HR|t:EMP|t:DEPT_ID|i1|NULL|h0|t:FK|t:PK|NULL");
  // The comparison ignores case but takes the whole text, so "NO ACTIONS" gives NULL. A numeric 0
  // gives NULL as well and must not pass for CASCADE, whose code is 0.
  const RuleCase rules[] = {
      {T("CASCADE"), 3, "h0"},  {T("cascade"), 2, "h0"},   {T("NO ACTION"), 3, "h3"}, {T("No Action"), 2, "h1"},
      {T("SET NULL"), 3, "NULL"}, {T("NO ACTIONS"), 3, "NULL"}, {N(), 3, "NULL"},       {I(0), 3, "NULL"},
  };
  for (const RuleCase& r : rules) {
    // The context is shared with the check above, so its link has to be cleared for columns 1 and
    // 5 to read as empty.
    x.catalog = nullptr;
    x.odbcVersion = r.version;
    EXPECT_EQ(row(x, {N(), N(), N(), N(), N(), N(), N(), r.rule}, NUM_FIELDS_FOREIGN, {1, 5, 11}),
              std::string("w:|w:|") + r.expected);
  }
}

// ---- SQLProcedures ----

TEST(Or8CatalogRowsTest, ProceduresRemarkAndType) {
  Or8CatalogRowContext x;
  x.kind = DD_PROCEDURES;
  x.overloadRemark = P(u"The procedure is overloaded: %d versions (%d).");
  // Just the first %d takes the overload number and the second stays as text. The third cell is 0
  // here, as INSTR returns for an object type without 'PROC', and gives type 2; a 1 gives type 1.
  EXPECT_EQ(row(x, {T("HR"), T("PKG.P"), I(0), T("3")}, 8),
            "w:|t:HR|t:PKG.P|NULL|NULL|NULL|w:The procedure is overloaded: 3 versions (%d).|l2");
  // An overload of 1 gives no remark, and neither does NULL or "x2", which has no leading digits.
  // A NULL type cell counts like 0 and gives l2.
  EXPECT_EQ(row(x, {T("HR"), T("P"), I(1), T("1")}, 8, {7, 8}), "NULL|l1");
  EXPECT_EQ(row(x, {T("HR"), T("F"), N(), N()}, 8, {7, 8}), "NULL|l2");
  EXPECT_EQ(row(x, {T("HR"), T("F"), T("1"), T("x2")}, 8, {7, 8}), "NULL|l1");
  x.overloadRemark = P(u"Overloaded");
  // A remark without %d is used unchanged, and the overload may come as a number as well as a
  // text.
  EXPECT_EQ(row(x, {T("HR"), T("P"), I(1), I(12)}, 8, {7}), "w:Overloaded");
  // A remark longer than the value's room is cut, never overrun.
  std::u16string longRemark(600, u'r');
  // The placeholder stands at the very end and takes a ten-digit number, so the full remark would
  // need 610 units.
  longRemark += u"%d";
  x.overloadRemark = P(longRemark.c_str());
  Or8CatalogValue v;
  const Or8CatalogCell cells[] = {T("HR"), T("P"), I(1), T("2147483647")};
  // Calls the value function directly because row would show just the text, while this check needs
  // the length and the terminator.
  ASSERT_EQ(or8CatalogValue(x, cells, 4, 7, &v), 0);
  ASSERT_EQ(v.kind, Or8CatalogValue::WideText);
  // One unit of scratch is kept for the terminator, which the next line finds right behind the
  // text.
  EXPECT_EQ(v.length, sizeof v.scratch / sizeof v.scratch[0] - 1);
  EXPECT_EQ(v.wide[v.length], 0);
}

// ---- SQLProcedureColumns ----

struct ArgumentRow {
  const char* procedure;
  const char* argument;
  // Uses the codes that the query's decode produces: 5 for a return value, 1 for IN, 2 for IN/OUT
  // and 4 for OUT.
  int32_t columnType;
  const char* type;
  // The dictionary position, which is 0 for a return value. It differs from the delivered ordinal
  // once a row has been dropped: A of F has position 2 and is delivered as h1.
  int32_t position;
};

// The function F: a return value, a REF CURSOR OUT argument, two more;
// then P: two arguments. The kept rows are numbered without a gap.
TEST(Or8CatalogRowsTest, ProcedureColumnsNumbering) {
  const ArgumentRow rows[] = {
      {"F", "RETURN_VALUE", 5, "NUMBER", 0}, {"F", "C", 4, "REF CURSOR", 1}, {"F", "A", 1, "VARCHAR2", 2},
      {"F", "UNKNOWN", 1, "DATE", 3},        {"P", "X", 1, "NUMBER", 1},     {"P", "Y", 2, "REF CURSOR", 2},
      {"P", "Z", 4, "RAW", 3},               {"Q", "R", 1, "REF CURSOR", 1}, {"R", "RETURN_VALUE", 5, "DATE", 0},
  };
  // One context serves all rows, because the numbering is carried in it from row to row; a new
  // context per row would lose the count.
  Or8CatalogRowContext x;
  x.kind = DD_PROCEDURE_COLUMNS;
  std::string delivered;
  for (const ArgumentRow& r : rows) {
    const std::vector<Or8CatalogCell> cells = {T("HR"), T(r.procedure), T(r.argument), I(r.columnType), T(r.type),
                                               N(),     I(10),          N(),           N(),             I(r.position)};
    // Has to be called once per row, in order and before the values are read, since it both drops
    // REF CURSOR rows and moves the ordinal on. Z of P has position 3 but becomes h2, because Y
    // was dropped before it.
    if (!or8KeepProcedureColumnRow(x, cells.data(), static_cast<uint16_t>(cells.size()))) continue;
    delivered += " " + row(x, cells, 19, {3, 4, 5, 18});
  }
  EXPECT_EQ(delivered,
            " t:F|t:RETURN_VALUE|h5|h0 t:F|t:A|h1|h1 t:F|t:UNKNOWN|h1|h2 t:P|t:X|h1|h1 t:P|t:Z|h4|h2 "
            "t:R|t:RETURN_VALUE|h5|h0");
}

struct ProcColCase {
  const char* name;
  const char* type;
  // Precision comes before length here, the other way round than in the SQLColumns rows.
  Or8CatalogCell precision, length, scale;
  // Goes into smallProcColVarchar. For VARCHAR2 without a length it lowers the size from 4000 to
  // 999, for CHAR from 2000 to 255; with length 100 the size stays 100 and the buffer becomes 999.
  bool small;
  // DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS
  const char* expected;
};

TEST(Or8CatalogRowsTest, ProcedureColumnsTypesAndSizes) {
  // The NUMBER buffer is the precision plus 1, and 1 more when the scale is not 0: (10,2) needs 12
  // and (10,0) needs 11. The low 16 bits of 65537 are 1, so the size reads l1 while the buffer
  // keeps i65537. FLOAT keeps its own name here, whereas SQLColumns reports NUMBER.
  const ProcColCase cases[] = {
      {"Number10_2", "NUMBER", I(10), I(22), I(2), false, "s3|t:NUMBER|l10|l12|i2"},
      {"Number10_0", "NUMBER", I(10), I(22), I(0), false, "s3|t:NUMBER|l10|l11|i0"},
      {"NumberBare", "NUMBER", N(), I(22), N(), false, "s8|t:NUMBER|l15|i22|NULL"},
      {"NumberScaleOnly", "NUMBER", N(), I(22), I(0), false, "s3|t:NUMBER|l0|l0|i0"},
      {"Varchar", "VARCHAR2", N(), I(100), N(), false, "s12|t:VARCHAR2|l100|i100|NULL"},
      {"VarcharSmall", "VARCHAR2", N(), I(100), N(), true, "s12|t:VARCHAR2|l100|l999|NULL"},
      {"VarcharNoLength", "VARCHAR2", N(), N(), N(), false, "s12|t:VARCHAR2|l4000|NULL|NULL"},
      {"VarcharNoLengthSmall", "VARCHAR2", N(), N(), N(), true, "s12|t:VARCHAR2|l999|l999|NULL"},
      {"CharNoLength", "CHAR", N(), N(), N(), false, "s1|t:CHAR|l2000|NULL|NULL"},
      {"CharNoLengthSmall", "CHAR", N(), N(), N(), true, "s1|t:CHAR|l255|NULL|NULL"},
      {"Date", "DATE", N(), I(7), N(), false, "s93|t:DATE|l19|l19|NULL"},
      {"TimestampWide", "TIMESTAMP", I(26), I(11), I(6), false, "s93|t:TIMESTAMP|l19|l27|i6"},
      {"TimestampZone", "TIMESTAMP WITH TIME ZONE", N(), I(13), I(6), false, "s12|t:TIMESTAMP WITH TIME ZONE|l36|l36|i6"},
      {"XmlType", "XMLTYPE", N(), I(4000), N(), false, "s0|t:XMLTYPE|l0|l0|NULL"},
      {"Clob", "CLOB", N(), I(4000), N(), false, "s-1|t:CLOB|l2147483647|i4000|NULL"},
      {"Float", "FLOAT", I(126), I(22), N(), false, "s8|t:FLOAT|l15|i22|NULL"},
      {"BinaryFloat", "BINARY_FLOAT", N(), I(4), N(), false, "s7|t:BINARY_FLOAT|l7|i4|NULL"},
      {"Record", "PL/SQL RECORD", I(3), N(), N(), false, "s0|t:UNKNOWN|l3|NULL|NULL"},
      // Malformed: a length beyond 16 bits is taken as its low 16 bits, a
      // precision that is a text reads as its digits.
      {"WideLength", "RAW", N(), I(65537), N(), false, "s-3|t:RAW|l1|i65537|NULL"},
      {"PrecisionText", "NUMBER", T("7"), I(22), N(), false, "s3|t:NUMBER|l7|l8|NULL"},
  };
  for (const ProcColCase& c : cases) {
    Or8CatalogRowContext x;
    x.kind = DD_PROCEDURE_COLUMNS;
    x.smallProcColVarchar = c.small;
    const std::vector<Or8CatalogCell> cells = {T("HR"), T("P"), T("A"),     N(),   T(c.type),
                                               c.precision, c.length, c.scale, I(10), I(1)};
    EXPECT_EQ(row(x, cells, 19, {6, 7, 8, 9, 10}), c.expected) << c.name;
  }
  Or8CatalogRowContext x;
  x.kind = DD_PROCEDURE_COLUMNS;
  // Set by hand because this check does not go through or8KeepProcedureColumnRow, which numbers
  // the rows in the test above.
  x.ordinal = 4;
  // A NULL column type gives h0, and column 12 is h1 although no cell supplies it.
  EXPECT_EQ(row(x, {T("HR"), T("P"), N(), N(), T("RAW"), N(), I(8), N(), N(), I(4)}, 19),
            "w:|t:HR|t:P|NULL|h0|s-3|t:RAW|l8|i8|NULL|NULL|h1|NULL|NULL|NULL|NULL|NULL|h4|NULL");
}

// ---- SQLStatistics and SQLSpecialColumns ----

TEST(Or8CatalogRowsTest, StatisticsRows) {
  Or8CatalogRowContext x;
  x.kind = DD_STATISTICS;
  x.catalog = P(u"L");
  // The index owner in the fourth cell is not delivered, so column 5 stays NULL. ASC and DESC
  // shrink to A and D.
  EXPECT_EQ(row(x, {T("HR"), T("EMP"), I(0), T("HR"), T("PK_EMP"), I(3), I(1), T("ID"), T("ASC")}, 13),
            "w:L|t:HR|t:EMP|i0|NULL|t:PK_EMP|i3|i1|t:ID|t:A|NULL|NULL|NULL");
  // The row for the table itself: the index cells are NULL, and type and position are 0.
  EXPECT_EQ(row(x, {T("HR"), T("EMP"), I(0), N(), N(), I(0), I(0), N(), N()}, 13),
            "w:L|t:HR|t:EMP|i0|NULL|NULL|i0|i0|NULL|NULL|NULL|NULL|NULL");
  EXPECT_EQ(row(x, {T("HR"), T("EMP"), N(), N(), N(), N(), N(), N(), T("DESC")}, 13, {4, 10}), "NULL|t:D");
  // An empty sort order stays an empty text instead of becoming NULL, and a uniqueness given as
  // text is read as its number.
  EXPECT_EQ(row(x, {T("HR"), T("EMP"), T("1"), N(), N(), N(), N(), N(), T("")}, 13, {4, 10}), "i1|t:");
}

TEST(Or8CatalogRowsTest, TheRowIdRow) {
  Or8CatalogRowContext x;
  x.kind = DD_SPECIAL_COLUMNS;
  // The row has no cells at all; the kind of the context alone yields these eight fixed values.
  EXPECT_EQ(row(x, {}, NUM_FIELDS_SPECIAL), "h1|t:ROWID|s12|t:ROWID|l18|l18|NULL|h2");
}

}  // namespace
