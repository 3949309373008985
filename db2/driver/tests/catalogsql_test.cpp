// The text each catalog hook sends per server class: the catalog views
// under the catalog schema, the catalog procedures, the conditions of the
// arguments given, escape clauses, and values with their quotes doubled.
#include <string>

#include "db2catalog.h"
#include "drdacommunication.h"
#include "gtest/gtest.h"

namespace {

// Selects the function under test in the switch of SendsThePartsText; a new value needs a branch
// there, or rc stays 0 and nothing fills the query.
enum Hook { COLUMNS, STATISTICS, TABLES, PROCEDURES, PROCCOLS, PRIMARY, FOREIGN };

// The members after expected have defaults for the common case of a direct catalog query with
// escape clauses. The helpers plain and viaProcedures change them on a copy, so the brace lists
// can end at the expected text.
struct SqlCase {
  const char* name;
  Hook hook;
  int16_t serverClass;
  // A null schema, table or column means the argument was not given, and its condition is then
  // usually left out of the text. An empty schema has the same effect in
  // ProceduresIseriesProcedureOnly, which filters by name only.
  Db2CatalogArgs args;
  const char* expected;
  bool escapes = true;
  bool procedures = false;
  // Matters for synonyms on LUW: at 137 the type list of the procedure call names SYNONYM besides
  // ALIAS and NICKNAME.
  uint16_t serverLevel = 0;
};
// Lets GoogleTest report a failing case by its name instead of the bytes of the struct.
void PrintTo(const SqlCase& c, std::ostream* os) { *os << c.name; }

// Short names keep the case tables readable. L covers every LUW case, since the class alone
// selects the SYSCAT views.
const int16_t Z = DRDA_CLASS_ZOS, I = DRDA_CLASS_ISERIES, L = DRDA_CLASS_LINUX;

// Leaves everything else in the arguments at its default; the three helpers after it start from
// this one and add what their hook needs.
Db2CatalogArgs args(const char* schema, const char* table, const char* column = nullptr) {
  Db2CatalogArgs a;
  a.schema = schema;
  a.table = table;
  a.column = column;
  return a;
}
// The user matters only when no schema is given: it then takes the schema's place, in upper case
// and with its quotes doubled, so db'user becomes 'DB''USER'. With all set to 1 the unique rules
// include 'D', the indexes that allow duplicates; with 0 only 'U' and 'P' remain.
Db2CatalogArgs stats(const char* schema, const char* table, uint16_t all, const char* user = "me") {
  Db2CatalogArgs a = args(schema, table);
  a.allIndexes = all;
  a.user = user;
  return a;
}
// The types are a bit mask of DB2_TT values. For the lists of schemas or catalogs the cases pass
// 0, because those texts have no type condition.
Db2CatalogArgs tables(const char* schema, const char* table, uint8_t types, int32_t kind = BASE_LIST_TABLES) {
  Db2CatalogArgs a = args(schema, table);
  a.types = types;
  a.listKind = kind;
  return a;
}
// The primary key side goes into the ordinary schema and table, the foreign key side into fields
// of its own. Either side may be null, as in ForeignIseries, where only the foreign table is
// restricted.
Db2CatalogArgs keys(const char* pkSchema, const char* pkTable, const char* fkSchema, const char* fkTable) {
  Db2CatalogArgs a = args(pkSchema, pkTable);
  a.fkSchema = fkSchema;
  a.fkTable = fkTable;
  return a;
}
// Without escapes the LIKE conditions lose their ESCAPE clause, but quotes in values are still
// doubled: O'NEIL is sent as 'O''NEIL'.
SqlCase plain(SqlCase c) {
  c.escapes = false;
  return c;
}
// Asks for the SYSIBM catalog procedures instead of the views. An argument that was not given
// becomes NULL in the call, since the parameters are positional and cannot be dropped.
SqlCase viaProcedures(SqlCase c, uint16_t level = 0) {
  c.procedures = true;
  c.serverLevel = level;
  return c;
}

// When every type is asked for, the procedure call passes NULL as its type list, while the view
// query still spells the types out. There 'T' and 'V' appear twice, because system tables bring
// their own letters beside those for tables and views; the repeats do not change what IN matches.
const uint8_t ALL6 = DB2_TT_SIX;

class CatalogSqlTest : public ::testing::TestWithParam<SqlCase> {};

// Builds the server description from the case, calls one hook and compares the complete text. No
// connection is opened, so these tests need no server.
TEST_P(CatalogSqlTest, SendsThePartsText) {
  const SqlCase& c = GetParam();
  Db2CatalogServer server;
  server.serverClass = c.serverClass;
  server.serverLevel = c.serverLevel;
  // The schema has to fit the class, because the hooks put it in front of the view names:
  // SYSIBM.SYSCOLUMNS, QSYS2.SYSCOLUMNS or SYSCAT.COLUMNS.
  server.schema = c.serverClass == Z ? "SYSIBM" : c.serverClass == I ? "QSYS2" : "SYSCAT";
  server.escapes = c.escapes;
  server.procedures = c.procedures;
  // A fresh query for each case, so no text or flag is left over from an earlier one.
  Db2CatalogQuery q;
  int rc = 0;
  switch (c.hook) {
    case COLUMNS: rc = db2ColumnsSql(server, c.args, &q); break;
    case STATISTICS: rc = db2StatisticsSql(server, c.args, &q); break;
    case TABLES: rc = db2TablesSql(server, c.args, &q); break;
    case PROCEDURES: rc = db2ProceduresSql(server, c.args, &q); break;
    case PROCCOLS: rc = db2ProcColsSql(server, c.args, &q); break;
    case PRIMARY: rc = db2PrimaryKeysSql(server, c.args, &q); break;
    case FOREIGN: rc = db2ForeignKeysSql(server, c.args, &q); break;
  }
  // Stops before the comparisons, since the text of a failed hook says nothing useful.
  ASSERT_EQ(rc, 0);
  // The match is exact, blanks included: the trailing blank after FOR FETCH ONLY in the table
  // queries and the double blank before some UNION ALL are part of the expected text. Even a
  // harmless change of spacing in a hook must be repeated here.
  EXPECT_EQ(q.text, c.expected);
  // Only SQLColumns and SQLTables are expected to report a procedure call; for the other hooks the
  // flag must stay off even if procedures are enabled.
  EXPECT_EQ(q.procedure, c.procedures && (c.hook == COLUMNS || c.hook == TABLES));
}

// The kind of condition follows the ODBC function. Columns, tables and procedures take patterns
// and use LIKE, while statistics and the key functions compare with =, so a % or _ in their names
// is plain text. Only the LUW column query adds 1 to COLNO, which counts from 0 there, and the
// column queries end in ORDER BY 1, 2, 4 for schema, table and ordinal. Without a table, the z/OS
// statistics text compares TBNAME with itself instead of dropping the condition.
const SqlCase kCases[] = {
    // SQLColumns.
    {"ColumnsLuw", COLUMNS, L, args("APP", "T%"),
     "SELECT TABSCHEMA, TABNAME, COLNAME, COLNO + 1, TYPENAME, LENGTH, LENGTH, SCALE, 10, NULLS, REMARKS, CODEPAGE FROM "
     "SYSCAT.COLUMNS WHERE 1=1 AND RTRIM(TABNAME) LIKE 'T%'ESCAPE '\\' AND RTRIM(TABSCHEMA) LIKE 'APP'ESCAPE '\\' ORDER "
     "BY 1, 2, 4"},
    {"ColumnsZos", COLUMNS, Z, args("APP", "T", "C_"),
     "SELECT TBCREATOR, TBNAME, NAME, COLNO, COLTYPE, LENGTH, LENGTH2, SCALE, 10, NULLS, REMARKS, FOREIGNKEY FROM "
     "SYSIBM.SYSCOLUMNS WHERE 1=1 AND RTRIM(TBNAME) LIKE 'T'ESCAPE '\\' AND RTRIM(TBCREATOR) LIKE 'APP'ESCAPE '\\' AND "
     "RTRIM(NAME) LIKE 'C_'ESCAPE '\\' ORDER BY 1, 2, 4"},
    {"ColumnsIseriesSchemaOnly", COLUMNS, I, args("LIB", nullptr),
     "SELECT TABLE_SCHEMA, TBNAME, NAME, COLNO, COLTYPE, LENGTH, LENGTH, SCALE, 10, NULLS, REMARKS, CCSID FROM "
     "QSYS2.SYSCOLUMNS  WHERE 1=1  AND RTRIM(TABLE_SCHEMA) LIKE 'LIB'ESCAPE '\\' ORDER BY 1, 2, 4"},
    plain({"ColumnsWithoutEscapesAndAQuote", COLUMNS, L, args(nullptr, "O'NEIL"),
           "SELECT TABSCHEMA, TABNAME, COLNAME, COLNO + 1, TYPENAME, LENGTH, LENGTH, SCALE, 10, NULLS, REMARKS, CODEPAGE "
           "FROM SYSCAT.COLUMNS WHERE 1=1 AND RTRIM(TABNAME) LIKE 'O''NEIL' ORDER BY 1, 2, 4"}),
    viaProcedures({"ColumnsThroughTheProcedure", COLUMNS, L, args("A'B", nullptr, "C"),
                   "call SYSIBM.SQLCOLUMNS(NULL, 'A''B', NULL, 'C', "
                   "'DATATYPE=ODBC;DYNAMIC=0;REPORTPUBLICPRIVILEGES=1;CURSORHOLD=0')"}),
    // SQLStatistics.
    {"StatisticsZos", STATISTICS, Z, stats("S", "T", 1),
     "SELECT '', TBCREATOR, TBNAME, UNIQUERULE, CREATOR, NAME, 3, COLSEQ, COLNAME, ORDERING FROM SYSIBM.SYSINDEXES, "
     "SYSIBM.SYSKEYS WHERE NAME=IXNAME AND CREATOR=IXCREATOR AND TBCREATOR ='S' AND TBNAME ='T' AND UNIQUERULE "
     "in('D', 'U', 'P')  UNION ALL SELECT '', CREATOR, NAME, 'A', CREATOR,'', 0, 0,'', ''  FROM SYSIBM.SYSTABLES WHERE "
     "NAME ='T' AND CREATOR ='S' FOR FETCH ONLY"},
    {"StatisticsIseries", STATISTICS, I, stats("S", "T", 0),
     "SELECT '', TABLE_SCHEMA, TBNAME, UNIQUERULE, CREATOR, NAME, 3, COLSEQ, COLNAME, ORDERING FROM QSYS2.SYSINDEXES I, "
     "QSYS2.SYSKEYS K WHERE CREATOR=IXCREATOR AND NAME=IXNAME AND I.TABLE_SCHEMA ='S' AND K.INDEX_SCHEMA ='S' AND TBNAME "
     "='T' AND UNIQUERULE in('U', 'P') UNION ALL SELECT '', TABLE_SCHEMA, NAME, 'A', TABLE_SCHEMA,'', 0, 0,'', ''  FROM "
     "QSYS2.SYSTABLES WHERE NAME ='T'AND TABLE_SCHEMA ='S' FOR FETCH ONLY"},
    {"StatisticsLuwUserForTheSchema", STATISTICS, L, stats(nullptr, "T", 0, "db'user"),
     "SELECT '', TABSCHEMA, TABNAME, UNIQUERULE, INDSCHEMA, INDNAME, 3, COLCOUNT, COLNAMES, 'A' FROM SYSCAT.INDEXES WHERE "
     "TABSCHEMA ='DB''USER' AND TABNAME ='T' AND UNIQUERULE in('U', 'P')  UNION ALL SELECT '', TABSCHEMA, TABNAME, 'A', "
     "TABSCHEMA,'', 0, 0,'', ''  FROM SYSCAT.TABLES WHERE TABNAME ='T' AND TABSCHEMA ='DB''USER' UNION ALL SELECT '', "
     "T2.TABSCHEMA, T2.TABNAME, UNIQUERULE, T1.INDSCHEMA, T1.INDNAME, 3, T1.COLCOUNT, T1.COLNAMES, 'A' FROM "
     "SYSCAT.INDEXES T1, SYSCAT.TABLES T2 WHERE T1.TABNAME = T2.BASE_TABNAME AND T2.TYPE = 'A' AND T1.TABSCHEMA = "
     "T2.TABSCHEMA AND T2.TABNAME ='T' AND T2.TABSCHEMA ='DB''USER' FOR FETCH ONLY"},
    {"StatisticsZosWithoutTable", STATISTICS, Z, stats("S", nullptr, 0),
     "SELECT '', TBCREATOR, TBNAME, UNIQUERULE, CREATOR, NAME, 3, COLSEQ, COLNAME, ORDERING FROM SYSIBM.SYSINDEXES, "
     "SYSIBM.SYSKEYS WHERE NAME=IXNAME AND CREATOR=IXCREATOR AND TBCREATOR ='S' AND TBNAME =TBNAME AND UNIQUERULE "
     "in('U', 'P')  UNION ALL SELECT '', CREATOR, NAME, 'A', CREATOR,'', 0, 0,'', ''  FROM SYSIBM.SYSTABLES WHERE NAME "
     "=TBNAME AND CREATOR ='S' FOR FETCH ONLY"},
    // SQLTables.
    {"TablesLuwAllTypes", TABLES, L, tables("APP", "T%", ALL6),
     "SELECT RTRIM(TABSCHEMA), TABNAME, TYPE, REMARKS FROM SYSCAT.TABLES WHERE TYPE IN('T','T','V','V','G','A','N') AND "
     "RTRIM(TABSCHEMA) LIKE 'APP' ESCAPE '\\' AND RTRIM(TABNAME) LIKE 'T%' ESCAPE '\\' FOR FETCH ONLY "},
    {"TablesIseriesTablesOnly", TABLES, I, tables(nullptr, "X", DB2_TT_TABLE),
     "SELECT TABLE_SCHEMA, name, type, remarks FROM QSYS2.SYSTABLES WHERE type IN('T','P','L','A','N') AND RTRIM(name) "
     "LIKE 'X' ESCAPE '\\' FOR FETCH ONLY "},
    {"TablesIseriesSystemTablesWithoutSchema", TABLES, I, tables(nullptr, nullptr, DB2_TT_SYSTEM_TABLE),
     "SELECT TABLE_SCHEMA, name, type, remarks FROM QSYS2.SYSTABLES WHERE type IN('T','V','A','N') AND NAME LIKE 'SYS%' "
     "FOR FETCH ONLY "},
    {"TablesLuwSystemTablesWithoutSchema", TABLES, L, tables(nullptr, nullptr, DB2_TT_SYSTEM_TABLE),
     "SELECT RTRIM(TABSCHEMA), TABNAME, TYPE, REMARKS FROM SYSCAT.TABLES WHERE TYPE IN('T','V','A','N') AND TABSCHEMA = "
     "'SYSIBM' FOR FETCH ONLY "},
    plain({"TablesZosSynonymsWithoutEscapes", TABLES, Z, tables("S'X", "T", DB2_TT_VIEW | DB2_TT_SYNONYM),
           "SELECT creator, name, type, remarks FROM SYSIBM.SYSTABLES WHERE type IN('V','A','N') AND RTRIM(creator) LIKE "
           "'S''X' AND RTRIM(name) LIKE 'T' UNION  SELECT '        ',name,'Y', '' FROM SYSIBM.SYSSYNONYMS WHERE 1=1  AND "
           "RTRIM(creator) LIKE 'S''X' AND RTRIM(name) LIKE 'T' FOR FETCH ONLY "}),
    {"SchemasZos", TABLES, Z, tables(nullptr, nullptr, 0, BASE_LIST_SCHEMAS),
     "SELECT DISTINCT CREATOR FROM SYSIBM.SYSTABLES UNION SELECT DISTINCT CREATOR FROM SYSIBM.SYSSYNONYMS FOR FETCH "
     "ONLY "},
    {"SchemasIseries", TABLES, I, tables(nullptr, nullptr, 0, BASE_LIST_SCHEMAS),
     "SELECT DISTINCT TABLE_SCHEMA FROM QSYS2.SYSTABLES FOR FETCH ONLY "},
    {"SchemasLuw", TABLES, L, tables(nullptr, nullptr, 0, BASE_LIST_SCHEMAS),
     "SELECT DISTINCT TABSCHEMA FROM SYSCAT.TABLES FOR FETCH ONLY "},
    {"CatalogsZos", TABLES, Z, tables(nullptr, nullptr, 0, BASE_LIST_CATALOGS),
     "SELECT location,'','','' FROM SYSIBM.LOCATIONS FOR FETCH ONLY "},
    {"CatalogsLuw", TABLES, L, tables(nullptr, nullptr, 0, BASE_LIST_CATALOGS),
     "SELECT location,'','','' FROM SYSTEM.SYSCAT.SYSLOCATIONS FOR FETCH ONLY "},
    viaProcedures({"TablesThroughTheProcedureAllTypes", TABLES, L, tables("A", nullptr, ALL6),
                   "call SYSIBM.SQLTABLES(NULL, 'A', NULL,  NULL, "
                   "'DATATYPE=ODBC;DYNAMIC=0;REPORTPUBLICPRIVILEGES=1;CURSORHOLD=1')"}),
    viaProcedures({"TablesThroughTheProcedureSynonymAtLevel137", TABLES, L,
                   tables(nullptr, "T", DB2_TT_TABLE | DB2_TT_VIEW | DB2_TT_SYNONYM),
                   "call SYSIBM.SQLTABLES(NULL, NULL, 'T', 'TABLE,VIEW,ALIAS,NICKNAME,SYNONYM', "
                   "'DATATYPE=ODBC;DYNAMIC=0;REPORTPUBLICPRIVILEGES=1;CURSORHOLD=1')"},
                  137),
    viaProcedures({"TablesThroughTheProcedureSynonymOnZos", TABLES, Z, tables(nullptr, nullptr, DB2_TT_SYNONYM),
                   "call SYSIBM.SQLTABLES(NULL, NULL, NULL, 'SYNONYMS', "
                   "'DATATYPE=ODBC;DYNAMIC=0;REPORTPUBLICPRIVILEGES=1;CURSORHOLD=1')"}),
    viaProcedures({"SchemasThroughTheProcedure", TABLES, L, tables(nullptr, nullptr, 0, BASE_LIST_SCHEMAS),
                   "call SYSIBM.SQLTABLES(NULL, '%', NULL, NULL, "
                   "'DATATYPE=ODBC;DYNAMIC=0;REPORTPUBLICPRIVILEGES=1;CURSORHOLD=1')"}),
    viaProcedures({"CatalogsThroughTheProcedure", TABLES, L, tables(nullptr, nullptr, 0, BASE_LIST_CATALOGS),
                   "call SYSIBM.SQLTABLES('%', NULL, NULL, "
                   "NULL,'DATATYPE=ODBC;DYNAMIC=0;REPORTPUBLICPRIVILEGES=1;CURSORHOLD=0')"}),
    // SQLProcedures.
    {"ProceduresZosBoth", PROCEDURES, Z, args("S", "P%"),
     "select '',SCHEMA,NAME ,'','',RESULT_SETS, '', ROUTINETYPE from SYSIBM.SYSROUTINES S1 where  RTRIM(S1.SCHEMA) LIKE "
     "'S' ESCAPE '\\' and  RTRIM(S1.NAME) LIKE 'P%' ESCAPE '\\' order by 1,2 "},
    {"ProceduresIseriesProcedureOnly", PROCEDURES, I, args("", "P"),
     "select '',ROUTINE_SCHEMA,ROUTINE_NAME ,'','',RESULT_SETS,'','' from QSYS2.SYSPROCS S1 where  "
     "RTRIM(S1.ROUTINE_NAME) LIKE 'P' ESCAPE '\\' order by 1,2 "},
    {"ProceduresLuwNone", PROCEDURES, L, args(nullptr, nullptr),
     "select '',PROCSCHEMA,PROCNAME,'','','','','' from SYSCAT.PROCEDURES S1 order by 1,2 "},
    // SQLProcedureColumns.
    {"ProcColsZosWithoutPatternsStillJoins", PROCCOLS, Z, args(nullptr, nullptr),
     "SELECT S2.SCHEMA, S2.NAME,S2.PARMNAME, S2.ROWTYPE, S2.TYPENAME, S2.CCSID,S2.LENGTH, S2.LENGTH, S2.SCALE, "
     "S1.NULL_CALL, S2.ORDINAL from SYSIBM.SYSROUTINES S1, SYSIBM.SYSPARMS S2 WHERE S1.SCHEMA = S2.SCHEMA AND S1.NAME = "
     "S2.NAME AND S1.ROUTINETYPE = 'P'  ORDER BY 1,2 "},
    {"ProcColsIseries", PROCCOLS, I, args("L", "P"),
     "SELECT S1.ROUTINE_SCHEMA, S1.ROUTINE_NAME,S2.PARAMETER_NAME, S2.PARAMETER_MODE, S2.DATA_TYPE, "
     "S2.CCSID,S2.CHARACTER_MAXIMUM_LENGTH, S2.NUMERIC_PRECISION, S2.NUMERIC_SCALE, S2.IS_NULLABLE, S2.ORDINAL_POSITION "
     "from QSYS2.SYSPROCS S1, QSYS2.SYSPARMS S2 WHERE S1.SPECIFIC_SCHEMA = S2.SPECIFIC_SCHEMA AND S1.SPECIFIC_NAME = "
     "S2.SPECIFIC_NAME AND RTRIM(S1.ROUTINE_SCHEMA) LIKE 'L' ESCAPE '\\' AND RTRIM(S1.ROUTINE_NAME) LIKE 'P' ESCAPE '\\' "
     "ORDER BY 1,2 "},
    {"ProcColsLuwWithoutPatterns", PROCCOLS, L, args(nullptr, nullptr),
     "select PROCSCHEMA,PROCNAME,PARMNAME,PARM_MODE,TYPENAME,CODEPAGE,LENGTH,LENGTH,SCALE,NULLS,ORDINAL from "
     "SYSCAT.PROCPARMS S1  ORDER BY 1,2 "},
    plain({"ProcColsLuwProcedureOnly", PROCCOLS, L, args(nullptr, "P"),
           "select PROCSCHEMA,PROCNAME,PARMNAME,PARM_MODE,TYPENAME,CODEPAGE,LENGTH,LENGTH,SCALE,NULLS,ORDINAL from "
           "SYSCAT.PROCPARMS S1  WHERE 1=1 AND RTRIM(S1.PROCNAME) LIKE 'P'  ORDER BY 1,2 "}),
    // SQLPrimaryKeys.
    {"PrimaryZos", PRIMARY, Z, args("S", "T"),
     "SELECT DISTINCT IT.TBCREATOR, IT.TBNAME, KT.COLNAME, KT.COLSEQ, IT.NAME FROM SYSIBM.SYSKEYS KT, SYSIBM.SYSINDEXES "
     "IT WHERE IT.UNIQUERULE = 'P' AND IT.CREATOR = KT.IXCREATOR AND KT.IXNAME = IT.NAME AND RTRIM(IT.TBCREATOR) = 'S' "
     "AND RTRIM(IT.TBNAME) = 'T'"},
    {"PrimaryIseriesTableOnly", PRIMARY, I, args(nullptr, "T'1"),
     "SELECT DISTINCT T1.TABLE_SCHEMA, T1.TABLE_NAME, T1.COLUMN_NAME,T1.ORDINAL_POSITION, T1.CONSTRAINT_NAME FROM "
     "QSYS2.SYSKEYCST T1, QSYS2.SYSCST T2 WHERE  T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME AND T1.CONSTRAINT_SCHEMA = "
     "T2.CONSTRAINT_SCHEMA AND T2.CONSTRAINT_TYPE = 'PRIMARY KEY' AND RTRIM(T1.TABLE_NAME) = 'T''1'"},
    {"PrimaryLuw", PRIMARY, L, args("S", "T"),
     "SELECT DISTINCT IT.TABSCHEMA, IT.TABNAME, KT.COLNAME, KT.COLSEQ,IT.INDNAME FROM SYSCAT.INDEXCOLUSE KT , "
     "SYSCAT.INDEXES IT WHERE IT.UNIQUERULE = 'P' AND IT.INDSCHEMA = KT.INDSCHEMA AND KT.INDNAME = IT.INDNAME AND "
     "RTRIM(IT.TABSCHEMA) = 'S' AND RTRIM(IT.TABNAME) = 'T'"},
    // SQLForeignKeys.
    {"ForeignZos", FOREIGN, Z, keys("S", "P", nullptr, "F"),
     "SELECT IT.TBCREATOR, IT.TBNAME, PT.COLNAME, FT.CREATOR, FT.TBNAME, FT.COLNAME, FT.COLSEQ, '', RT.DELETERULE, "
     "RT.RELNAME, IT.NAME FROM  SYSIBM.SYSINDEXES IT, SYSIBM.SYSKEYS PT, SYSIBM.SYSRELS RT, SYSIBM.SYSFOREIGNKEYS FT "
     "WHERE IT.UNIQUERULE = 'P' AND IT.CREATOR = PT.IXCREATOR AND IT.NAME = PT.IXNAME AND IT.TBNAME = RT.REFTBNAME AND "
     "IT.TBCREATOR = RT.REFTBCREATOR AND FT.RELNAME = RT.RELNAME AND FT.CREATOR = RT.CREATOR AND FT.TBNAME = RT.TBNAME "
     "AND PT.COLSEQ = FT.COLSEQ AND RTRIM(IT.TBCREATOR) = 'S' AND RTRIM(IT.TBNAME) = 'P' AND RTRIM(FT.TBNAME) = 'F'"},
    {"ForeignIseries", FOREIGN, I, keys(nullptr, nullptr, "L", "F"),
     "SELECT DISTINCT PK.TABLE_SCHEMA, PK.TABLE_NAME, PK.COLUMN_NAME, FK.TABLE_SCHEMA, FK.TABLE_NAME, FK.COLUMN_NAME, "
     "FK.ORDINAL_POSITION, R.UPDATE_RULE, R.DELETE_RULE, FK.CONSTRAINT_NAME, PK.CONSTRAINT_NAME FROM  QSYS2.SYSCST C, "
     "QSYS2.SYSKEYCST PK, QSYS2.SYSREFCST R, QSYS2.SYSKEYCST FK WHERE  C.CONSTRAINT_NAME = PK.CONSTRAINT_NAME AND "
     "C.CONSTRAINT_SCHEMA = PK.CONSTRAINT_SCHEMA AND C.CONSTRAINT_NAME = R.UNIQUE_CONSTRAINT_NAME AND "
     "C.CONSTRAINT_SCHEMA = R.UNIQUE_CONSTRAINT_SCHEMA AND R.CONSTRAINT_NAME = FK.CONSTRAINT_NAME AND "
     "R.CONSTRAINT_SCHEMA = FK.CONSTRAINT_SCHEMA AND PK.ORDINAL_POSITION = FK.ORDINAL_POSITION AND "
     "RTRIM(FK.TABLE_SCHEMA) = 'L' AND RTRIM(FK.TABLE_NAME) = 'F'"},
    {"ForeignLuw", FOREIGN, L, keys("S", "P", "S", "F"),
     "SELECT RT.REFTABSCHEMA, RT.REFTABNAME, RT.PK_COLNAMES, RT.TABSCHEMA, RT.TABNAME, RT.FK_COLNAMES, '', "
     "RT.UPDATERULE, RT.DELETERULE, RT.CONSTNAME, IT.INDNAME FROM SYSCAT.REFERENCES RT, SYSCAT.INDEXES IT WHERE  "
     "IT.UNIQUERULE = 'P' AND IT.TABSCHEMA = RT.REFTABSCHEMA AND IT.TABNAME = RT.REFTABNAME AND RTRIM(RT.REFTABSCHEMA) "
     "= 'S' AND RTRIM(RT.REFTABNAME) = 'P' AND RTRIM(RT.TABSCHEMA) = 'S' AND RTRIM(RT.TABNAME) = 'F'"},
};

// The lambda turns the name of a case into the last part of the test's name, so one text can be
// run alone with a filter. Two cases with the same name would stop the test program at start.
INSTANTIATE_TEST_SUITE_P(Texts, CatalogSqlTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SqlCase>& i) { return std::string(i.param.name); });

// What the row filter and the result get besides the text.
struct TypeBitsCase {
  const char* name;
  int16_t serverClass;
  bool procedures;
  // Server level; 137 is the value at which a LUW server keeps the synonym bit instead of trading
  // it for the alias bit.
  uint16_t level;
  // Null when no schema is given. For system tables this changes the outcome: without a schema the
  // filter gains the table and view bits, and with SYSCAT the request turns into one for plain
  // tables.
  const char* schema;
  // The bits the application asks for, which the hook may replace or extend before they reach the
  // filter.
  uint8_t types;
  uint8_t filtered;  // the bits the row filter applies afterwards
  // Expected both for the flag of the result and for the text being empty: with no type requested
  // there is nothing to send, yet the call succeeds.
  bool empty;
};
void PrintTo(const TypeBitsCase& c, std::ostream* os) { *os << c.name; }
class CatalogTypeBitsTest : public ::testing::TestWithParam<TypeBitsCase> {};

// The table name is always null here, so only the schema and the types steer the result. The text
// itself is checked just for being present; its wording belongs to the cases above.
TEST_P(CatalogTypeBitsTest, SteersTheRowFilter) {
  const TypeBitsCase& c = GetParam();
  Db2CatalogServer server;
  server.serverClass = c.serverClass;
  server.serverLevel = c.level;
  // The same schema for every case, including the one for z/OS. It has to be SYSCAT for the case
  // that names the catalog schema, since the request is recognized by the two being equal.
  server.schema = "SYSCAT";
  server.procedures = c.procedures;
  Db2CatalogQuery q;
  ASSERT_EQ(db2TablesSql(server, tables(c.schema, nullptr, c.types), &q), 0);
  // This is often not what was requested: a LUW synonym at level 0 comes back as the alias bit
  // alone, at level 137 as both bits, and on z/OS unchanged. A filter that used the requested bits
  // would drop the aliases that answer for synonyms.
  EXPECT_EQ(q.types, c.filtered);
  EXPECT_EQ(q.empty, c.empty);
  EXPECT_EQ(q.text.empty(), c.empty);
}

// The procedure case gives the same bits as the direct query at level 0, so the row filter need
// not know which way the rows were obtained.
INSTANTIATE_TEST_SUITE_P(
    Bits, CatalogTypeBitsTest,
    ::testing::Values(
        TypeBitsCase{"NoTypeGivesAnEmptyResult", L, false, 0, nullptr, 0, 0, true},
        TypeBitsCase{"SynonymReadsAsAlias", L, false, 0, nullptr, DB2_TT_SYNONYM, DB2_TT_ALIAS, false},
        TypeBitsCase{"SynonymKeptAtLevel137", L, false, 137, nullptr, DB2_TT_SYNONYM, DB2_TT_SYNONYM | DB2_TT_ALIAS,
                     false},
        TypeBitsCase{"SynonymStaysOnZos", Z, false, 0, nullptr, DB2_TT_SYNONYM, DB2_TT_SYNONYM, false},
        TypeBitsCase{"SystemTablesOfTheCatalogSchemaAreItsTables", L, false, 0, "SYSCAT", DB2_TT_SYSTEM_TABLE,
                     DB2_TT_TABLE, false},
        TypeBitsCase{"SystemTablesWithoutSchemaAddTablesAndViews", L, false, 0, nullptr, DB2_TT_SYSTEM_TABLE,
                     DB2_TT_SYSTEM_TABLE | DB2_TT_TABLE | DB2_TT_VIEW, false},
        TypeBitsCase{"ProcedureSynonymBecomesAlias", L, true, 0, nullptr, DB2_TT_SYNONYM, DB2_TT_ALIAS, false}),
    [](const ::testing::TestParamInfo<TypeBitsCase>& i) { return std::string(i.param.name); });

// The request passes no type bits, and yet this is not the empty result of the cases above: the
// list kind is looked at first, and noQuery tells the caller that there are rows to give but
// nothing to send.
TEST(CatalogTableTypesTest, TypeListIsAnsweredWithoutAQuery) {
  Db2CatalogServer server;
  server.serverClass = L;
  Db2CatalogQuery q;
  ASSERT_EQ(db2TablesSql(server, tables(nullptr, nullptr, 0, BASE_LIST_TYPES), &q), 0);
  EXPECT_TRUE(q.noQuery);
  EXPECT_TRUE(q.text.empty());
  // The low five bits are set by the hook itself, as the request came with 0.
  EXPECT_EQ(q.types, 0x1F);
}

}  // namespace
