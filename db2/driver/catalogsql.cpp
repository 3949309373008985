// The SQL texts of the catalog hooks per server class: the catalog views
// under the catalog schema, or the catalog procedures. Every value goes
// between single quotes with its quotes doubled; the catalog schema is an
// ordinary identifier (checked at connect).
#include <cstring>

#include "db2catalog.h"
#include "drdacommunication.h"
#include "zumemory.h"
#include "zustring.h"

namespace {
// Opens a quote and stops after "CURSORHOLD=". Each use must append the digit, the closing quote
// and the parenthesis, as in "0')".
const char kProcedureOptions[] = "'DATATYPE=ODBC;DYNAMIC=0;REPORTPUBLICPRIVILEGES=1;CURSORHOLD=";

enum ServerKind { kZos, kIseries, kOther };

// Every class other than z/OS and iSeries shares one form of the queries.
ServerKind kindOf(const Db2CatalogServer& s) {
  return s.serverClass == DRDA_CLASS_ZOS ? kZos : s.serverClass == DRDA_CLASS_ISERIES ? kIseries : kOther;
}

// Treats an empty string like an absent argument. Where the code tests the bare pointer instead,
// an empty string still becomes a condition.
bool given(const char* v) { return v && *v; }

// The text under construction; the first failure sticks.
class Text {
 public:
  // Holds a reference to the server, which must outlive the text.
  explicit Text(const Db2CatalogServer& server) : server_(server) { failed_ = s_.initialize(static_cast<ZUSIZE_T>(1024)); }
  Text& operator<<(const char* t) {
    // After a failure the appends do nothing, so long chains need no checks in between; finish
    // reports it once at the end.
    if (!failed_) failed_ = s_.concat(reinterpret_cast<const unsigned char*>(t));
    return *this;
  }
  // The catalog schema.
  Text& cs() { return *this << server_.schema.c_str(); }
  // A value between quotes, its quotes doubled.
  Text& quoted(const char* v) {
    // v must not be null, because of strlen; quotedOrNull is the form for optional values. O'BRIEN
    // is written as 'O''BRIEN'.
    ZuSubString sub(reinterpret_cast<const unsigned char*>(v), strlen(v));
    if (!failed_) failed_ = s_.addQuotedBytes(sub, '\'');
    return *this;
  }
  // A quoted value, or NULL when absent.
  Text& quotedOrNull(const char* v) { return v ? quoted(v) : *this << "NULL"; }
  // The C++ literal yields one backslash, ESCAPE '\'. Servers without escape support get no clause
  // at all, and the text is left as it is.
  Text& esc() { return server_.escapes ? *this << "ESCAPE '\\'" : *this; }
  // " LIKE 'v' " with its escape clause, as the procedure conditions
  // read: prefix and suffix around the comparison.
  Text& like(const char* before, const char* v, const char* after) {
    *this << before << "LIKE ";
    // The pattern's wildcards are kept as they are, only quotes are doubled.
    quoted(v);
    return *this << after;
  }
  // Turns the remembered failure into a memory error and returns 1; out->text is assigned only if
  // every append worked.
  int finish(Db2CatalogQuery* out) {
    if (failed_) {
      ramAddMemoryError();
      return 1;
    }
    // std::string may throw when it cannot allocate; the exception is turned into the same error
    // return and does not leave the function.
    try {
      out->text.assign(reinterpret_cast<const char*>(s_.data), s_.length);
    } catch (...) {
      ramAddMemoryError();
      return 1;
    }
    return 0;
  }
  bool empty() const { return s_.length == 0; }

 private:
  const Db2CatalogServer& server_;
  ZuString s_;
  int failed_ = 0;
};
}  // namespace

// Writes either the call of the catalog procedure or a query whose twelve columns stand in the
// same order for all three server kinds, since columnsValue reads them by position.
int db2ColumnsSql(const Db2CatalogServer& server, const Db2CatalogArgs& a, Db2CatalogQuery* out) {
  Text t(server);
  out->resultColumns = 18;
  if (server.procedures) {
    t << "call SYSIBM.SQLCOLUMNS(NULL, ";
    // The procedure takes NULL for an argument not given, so all parameters keep their places.
    // This path leaves out->queryColumns alone.
    t.quotedOrNull(a.schema) << ", ";
    t.quotedOrNull(a.table) << ", ";
    t.quotedOrNull(a.column) << ", " << kProcedureOptions << "0')";
    out->procedure = true;
    return t.finish(out);
  }
  // Each class names its columns differently; the branches set these and the conditions after the
  // switch are written once. RTRIM drops padding blanks, which LIKE would otherwise compare.
  const char *table, *schema, *column;
  switch (kindOf(server)) {
    case kZos:
      // The twelfth column differs in meaning per class: FOREIGNKEY here, CCSID on iSeries and
      // CODEPAGE elsewhere. columnsValue takes it for the bit-data test.
      t << "SELECT TBCREATOR, TBNAME, NAME, COLNO, COLTYPE, LENGTH, LENGTH2, SCALE, 10, NULLS, REMARKS, FOREIGNKEY FROM ";
      t.cs() << ".SYSCOLUMNS WHERE 1=1 ";
      table = "RTRIM(TBNAME)", schema = "RTRIM(TBCREATOR)", column = "RTRIM(NAME)";
      break;
    case kIseries:
      // LENGTH is selected twice to hold the place that LENGTH2 has on z/OS.
      t << "SELECT TABLE_SCHEMA, TBNAME, NAME, COLNO, COLTYPE, LENGTH, LENGTH, SCALE, 10, NULLS, REMARKS, CCSID FROM ";
      t.cs() << ".SYSCOLUMNS  WHERE 1=1 ";
      table = "RTRIM(TBNAME)", schema = "RTRIM(TABLE_SCHEMA)", column = "RTRIM(NAME)";
      break;
    default:
      // COLNO counts from 0 in this view while the ordinal position in ODBC starts at 1, hence the
      // + 1.
      t << "SELECT TABSCHEMA, TABNAME, COLNAME, COLNO + 1, TYPENAME, LENGTH, LENGTH, SCALE, 10, NULLS, REMARKS, "
           "CODEPAGE FROM ";
      t.cs() << ".COLUMNS WHERE 1=1 ";
      table = "RTRIM(TABNAME)", schema = "RTRIM(TABSCHEMA)", column = "RTRIM(COLNAME)";
  }
  // "WHERE 1=1" in the texts above lets each condition begin with AND, whichever of the three are
  // present. These tests are for null only, so an empty pattern is still written.
  if (a.table) t.like((std::string("AND ") + table + " ").c_str(), a.table, "").esc();
  if (a.schema) t.like((std::string(" AND ") + schema + " ").c_str(), a.schema, "").esc();
  if (a.column) t.like((std::string(" AND ") + column + " ").c_str(), a.column, "").esc();
  // By schema, table and ordinal position; the numbers are positions in the select list.
  t << " ORDER BY 1, 2, 4";
  out->queryColumns = 12;
  return t.finish(out);
}

// Builds one union of index rows and, unless switched off, one row per table marked 'A' in the
// fourth column. The halves must keep the same ten columns in the same order, because the union
// matches them by position and statisticsValue reads them that way.
int db2StatisticsSql(const Db2CatalogServer& server, const Db2CatalogArgs& a, Db2CatalogQuery* out) {
  const ServerKind k = kindOf(server);
  // Without a schema the user's name stands in for it. It is upper-cased, as DB2 stores ordinary
  // identifiers, since the comparison is exact.
  std::string user = a.user ? a.user : "";
  for (char& c : user)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The schema and table conditions and the unique list, each written
  // where the class's text wants them.
  auto S = [&](Text& t) -> Text& {
    t << "=";
    return t.quoted(given(a.schema) ? a.schema : user.c_str());
  };
  // Without a table name the column is compared with itself, as in TBNAME =TBNAME, so the
  // condition keeps its place in the text but excludes nothing.
  auto T = [&](Text& t) -> Text& {
    if (given(a.table)) return t << "=", t.quoted(a.table);
    return t << "=" << (k == kOther ? "TABNAME" : "TBNAME");
  };
  // 'D' marks indexes that allow duplicates; they are left out when only unique ones are wanted.
  const char* U = a.allIndexes ? "'D', 'U', 'P'" : "'U', 'P'";
  const bool stats = !a.withoutTableStatistics;
  Text t(server);
  switch (k) {
    case kZos:
      t << "SELECT '', TBCREATOR, TBNAME, UNIQUERULE, CREATOR, NAME, 3, COLSEQ, COLNAME, ORDERING FROM ";
      t.cs() << ".SYSINDEXES, ";
      // The join with the key table gives one row per key column, so COLSEQ and COLNAME can be
      // used as they are.
      t.cs() << ".SYSKEYS WHERE NAME=IXNAME AND CREATOR=IXCREATOR AND TBCREATOR ";
      S(t) << " AND TBNAME ";
      T(t) << " AND UNIQUERULE in(" << U << ") ";
      if (stats) {
        t << " UNION ALL SELECT '', CREATOR, NAME, 'A', CREATOR,'', 0, 0,'', ''  FROM ";
        t.cs() << ".SYSTABLES WHERE NAME ";
        T(t) << " AND CREATOR ";
        S(t);
      }
      break;
    case kIseries:
      t << "SELECT '', TABLE_SCHEMA, TBNAME, UNIQUERULE, CREATOR, NAME, 3, COLSEQ, COLNAME, ORDERING FROM ";
      t.cs() << ".SYSINDEXES I, ";
      t.cs() << ".SYSKEYS K WHERE CREATOR=IXCREATOR AND NAME=IXNAME ";
      // Without a schema this class gets no schema condition; the fallback to the user's name does
      // not apply to its index half. With one, both the index and the key table are restricted.
      if (given(a.schema)) {
        t << "AND I.TABLE_SCHEMA ";
        S(t) << " AND K.INDEX_SCHEMA ";
        S(t);
      }
      t << " AND TBNAME ";
      T(t) << " AND UNIQUERULE in(" << U << ") ";
      if (stats) {
        t << "UNION ALL SELECT '', TABLE_SCHEMA, NAME, 'A', TABLE_SCHEMA,'', 0, 0,'', ''  FROM ";
        t.cs() << ".SYSTABLES WHERE NAME ";
        T(t);
        if (given(a.schema)) {
          t << "AND TABLE_SCHEMA ";
          S(t);
        }
      }
      break;
    default:
      // Here an index is one row: COLCOUNT gives the number of key columns and COLNAMES their
      // signed names in one text. statisticsValue splits it by key position.
      t << "SELECT '', TABSCHEMA, TABNAME, UNIQUERULE, INDSCHEMA, INDNAME, 3, COLCOUNT, COLNAMES, 'A' FROM ";
      t.cs() << ".INDEXES WHERE TABSCHEMA ";
      S(t) << " AND TABNAME ";
      T(t) << " AND UNIQUERULE in(" << U << ") ";
      if (stats) {
        t << " UNION ALL SELECT '', TABSCHEMA, TABNAME, 'A', TABSCHEMA,'', 0, 0,'', ''  FROM ";
        t.cs() << ".TABLES WHERE TABNAME ";
        T(t) << " AND TABSCHEMA ";
        S(t);
      }
      // Indexes of the tables behind aliases.
      t << " UNION ALL SELECT '', T2.TABSCHEMA, T2.TABNAME, UNIQUERULE, T1.INDSCHEMA, T1.INDNAME, 3, T1.COLCOUNT, "
           "T1.COLNAMES, 'A' FROM ";
      t.cs() << ".INDEXES T1, ";
      t.cs() << ".TABLES T2 WHERE T1.TABNAME = T2.BASE_TABNAME AND T2.TYPE = 'A' AND T1.TABSCHEMA = T2.TABSCHEMA AND "
                "T2.TABNAME ";
      T(t) << " AND T2.TABSCHEMA ";
      S(t);
  }
  // Comes after the last half, as the clause belongs to the whole union.
  t << " FOR FETCH ONLY";
  out->queryColumns = 10;
  out->resultColumns = 13;
  return t.finish(out);
}

// Serves four kinds of list: types, schemas, catalogs and tables. Besides the text it returns the
// type bits, which may differ from those asked for, because the query can fetch more than was
// wanted and the rows are filtered by these bits afterwards.
int db2TablesSql(const Db2CatalogServer& server, const Db2CatalogArgs& a, Db2CatalogQuery* out) {
  const ServerKind k = kindOf(server);
  uint8_t bits = a.types;
  out->resultColumns = 5;
  Text t(server);
  // The table types are a fixed list, so nothing is sent to the server; noQuery tells the caller
  // that the text is not set.
  if (a.listKind == BASE_LIST_TYPES) {
    out->types = 0x1F;
    out->noQuery = true;
    return 0;
  }
  if (server.procedures) {
    out->procedure = true;
    if (a.listKind == BASE_LIST_SCHEMAS) {
      t << "call SYSIBM.SQLTABLES(NULL, '%', NULL, NULL, " << kProcedureOptions << "1')";
    } else if (a.listKind == BASE_LIST_CATALOGS) {
      t << "call SYSIBM.SQLTABLES('%', NULL, NULL, NULL," << kProcedureOptions << "0')";
    } else {
      t << "call SYSIBM.SQLTABLES(NULL, ";
      t.quotedOrNull(a.schema) << ", ";
      t.quotedOrNull(a.table) << ", ";
      // With all six types wanted no list is needed, and NULL means no restriction.
      if ((bits & DB2_TT_SIX) == DB2_TT_SIX) {
        t << " NULL,";
      } else {
        // The names are joined into one quoted argument: the bits for tables and views give
        // 'TABLE,VIEW',.
        std::string names;
        auto add = [&](const char* n) {
          if (!names.empty()) names += ",";
          names += n;
        };
        if (bits & DB2_TT_TABLE) add("TABLE");
        if (bits & DB2_TT_SYSTEM_TABLE) add("SYSTEM TABLE");
        if (bits & DB2_TT_VIEW) add("VIEW");
        if (bits & DB2_TT_ALIAS) add("ALIAS");
        // Servers name synonyms differently, so the word sent depends on class and level. Where
        // aliases are asked for in their place, the alias bit must be set as well, or the filter
        // would drop the rows that come back.
        if (bits & DB2_TT_SYNONYM) {
          if (k == kZos) {
            add("SYNONYMS");
          } else if (server.serverLevel == 137) {
            add("ALIAS,NICKNAME,SYNONYM");
            bits |= DB2_TT_ALIAS;
          } else {
            add("ALIAS");
            // Here the synonym bit is cleared too: the rows arrive as ALIAS and only that bit can
            // match them.
            bits = static_cast<uint8_t>((bits | DB2_TT_ALIAS) & ~DB2_TT_SYNONYM);
          }
        }
        if (bits & DB2_TT_GLOBAL_TEMPORARY) add("GLOBAL TEMPORARY");
        // The names are the driver's own words, not values: no quote in them.
        t << "'" << names.c_str() << "',";
      }
      t << " " << kProcedureOptions << "1')";
    }
    out->types = bits;
    return t.finish(out);
  }
  // Writes the comparison only; the caller has already written AND and the column. It differs from
  // esc() in the blank before ESCAPE.
  auto condition = [&](const char* v) -> Text& {
    t << "LIKE ";
    t.quoted(v);
    if (server.escapes) t << " ESCAPE '\\'";
    return t;
  };
  if (a.listKind == BASE_LIST_SCHEMAS) {
    if (k == kZos) {
      t << "SELECT DISTINCT CREATOR FROM ";
      // Synonyms have a table of their own on z/OS, so a schema that holds nothing else is found
      // only through the second half. UNION also removes names present in both.
      t.cs() << ".SYSTABLES UNION SELECT DISTINCT CREATOR FROM ";
      t.cs() << ".SYSSYNONYMS";
    } else if (k == kIseries) {
      t << "SELECT DISTINCT TABLE_SCHEMA FROM ";
      t.cs() << ".SYSTABLES";
    } else {
      t << "SELECT DISTINCT TABSCHEMA FROM ";
      t.cs() << ".TABLES";
    }
  } else if (a.listKind == BASE_LIST_CATALOGS) {
    t << "SELECT location,'','','' FROM " << (k == kZos ? "" : "SYSTEM.");
    t.cs() << "." << (k == kZos ? "LOCATIONS" : "SYSLOCATIONS");
  } else {
    // None of the six known types is wanted, so the result is empty without asking the server.
    if (!(bits & DB2_TT_SIX)) {
      out->empty = true;
      out->types = bits;
      return 0;
    }
    if (k == kZos) {
      t << "SELECT creator, name, type, remarks FROM ";
      t.cs() << ".SYSTABLES WHERE type IN(";
    } else if (k == kIseries) {
      t << "SELECT TABLE_SCHEMA, name, type, remarks FROM ";
      t.cs() << ".SYSTABLES WHERE type IN(";
    } else {
      t << "SELECT RTRIM(TABSCHEMA), TABNAME, TYPE, REMARKS FROM ";
      t.cs() << ".TABLES WHERE TYPE IN(";
    }
    // Each fragment ends with a comma and the text after them closes the list, so any combination
    // is valid SQL. Tables and views on z/OS give IN('T','V','A','N').
    if (bits & DB2_TT_TABLE) t << (k == kIseries ? "'T','P','L'," : "'T',");
    if (bits & DB2_TT_SYSTEM_TABLE) t << "'T','V',";
    if (bits & DB2_TT_VIEW) t << "'V',";
    if (bits & DB2_TT_GLOBAL_TEMPORARY) t << "'G',";
    // Aliases and the 'N' type are fetched whatever was asked; unwanted ones are left to the
    // filter.
    t << "'A','N')";
    // What follows on the type bits only steers the framework's row filter.
    if ((bits & DB2_TT_SYNONYM) && !(bits & DB2_TT_ALIAS) && k != kZos) {
      bits |= DB2_TT_ALIAS;
      if (server.serverLevel != 137) bits = static_cast<uint8_t>(bits & ~DB2_TT_SYNONYM);
    }
    // Worked out before the bits are changed below; both branches that follow depend on it.
    const bool systemOnly = (bits & DB2_TT_SYSTEM_TABLE) && !(bits & DB2_TT_TABLE) && k != kZos;
    if (a.schema) {
      t << (k == kZos ? " AND RTRIM(creator) " : k == kIseries ? " AND RTRIM(TABLE_SCHEMA) " : " AND RTRIM(TABSCHEMA) ");
      condition(a.schema);
      // An exact, case-sensitive comparison of the pattern with the catalog schema: a schema with
      // wildcards does not take this path.
      if (systemOnly && server.schema == a.schema)
        bits = static_cast<uint8_t>((bits & ~DB2_TT_SYSTEM_TABLE) | DB2_TT_TABLE);
    } else if (systemOnly) {
      t << (k == kIseries ? " AND NAME LIKE 'SYS%'" : " AND TABSCHEMA = 'SYSIBM'");
      bits |= DB2_TT_TABLE | DB2_TT_VIEW;
    }
    if (a.table) {
      t << (k == kOther ? " AND RTRIM(TABNAME) " : " AND RTRIM(name) ");
      condition(a.table);
    }
    // Each half of a union has its own WHERE, so the schema and table conditions are written a
    // second time. The literal 'Y' becomes SYNONYM in tablesValue, and the blank schema is trimmed
    // there.
    if (k == kZos && (bits & DB2_TT_SYNONYM)) {
      t << " UNION  SELECT '        ',name,'Y', '' FROM ";
      t.cs() << ".SYSSYNONYMS WHERE 1=1 ";
      if (a.schema) {
        t << " AND RTRIM(creator) ";
        condition(a.schema);
      }
      if (a.table) {
        t << " AND RTRIM(name) ";
        condition(a.table);
      }
    }
  }
  t << " FOR FETCH ONLY ";
  out->types = bits;
  out->queryColumns = 4;
  return t.finish(out);
}

// All three texts select eight columns in result order, with literals where a class has nothing to
// offer, because proceduresValue reads by position. a.table carries the procedure name.
int db2ProceduresSql(const Db2CatalogServer& server, const Db2CatalogArgs& a, Db2CatalogQuery* out) {
  const ServerKind k = kindOf(server);
  Text t(server);
  const char *schema, *procedure;
  switch (k) {
    case kZos:
      t << "select '',SCHEMA,NAME ,'','',RESULT_SETS, '', ROUTINETYPE from ";
      t.cs() << ".SYSROUTINES S1";
      schema = " RTRIM(S1.SCHEMA) ", procedure = " RTRIM(S1.NAME) ";
      break;
    case kIseries:
      t << "select '',ROUTINE_SCHEMA,ROUTINE_NAME ,'','',RESULT_SETS,'','' from ";
      t.cs() << ".SYSPROCS S1";
      schema = " RTRIM(S1.ROUTINE_SCHEMA) ", procedure = " RTRIM(S1.ROUTINE_NAME) ";
      break;
    default:
      t << "select '',PROCSCHEMA,PROCNAME,'','','','','' from ";
      t.cs() << ".PROCEDURES S1";
      schema = " RTRIM(S1.PROCSCHEMA) ", procedure = " RTRIM(S1.PROCNAME) ";
  }
  const bool s = given(a.schema), p = given(a.table);
  // No "1=1" here: the keyword is written only if a condition follows, and "and" only between two.
  if (s || p) t << " where ";
  if (s) t.like(schema, a.schema, " ").esc();
  if (s && p) t << " and ";
  if (p) t.like(procedure, a.table, " ").esc();
  t << " order by 1,2 ";
  out->queryColumns = 8;
  out->resultColumns = 8;
  return t.finish(out);
}

// Selects eleven values in one order for all classes: names, mode, type, CCSID, two lengths,
// scale, nullability and ordinal. procColsValue relies on these positions.
int db2ProcColsSql(const Db2CatalogServer& server, const Db2CatalogArgs& a, Db2CatalogQuery* out) {
  const ServerKind k = kindOf(server);
  Text t(server);
  const bool s = given(a.schema), p = given(a.table);
  const char *schema, *procedure;
  switch (k) {
    case kZos:
      t << "SELECT S2.SCHEMA, S2.NAME,S2.PARMNAME, S2.ROWTYPE, S2.TYPENAME, S2.CCSID,S2.LENGTH, S2.LENGTH, S2.SCALE, "
           "S1.NULL_CALL, S2.ORDINAL from ";
      t.cs() << ".SYSROUTINES S1, ";
      t.cs() << ".SYSPARMS S2";
      // The routine table also holds functions; 'P' keeps the procedures.
      t << " WHERE S1.SCHEMA = S2.SCHEMA AND S1.NAME = S2.NAME AND S1.ROUTINETYPE = 'P' ";
      schema = " AND RTRIM(S2.SCHEMA) ", procedure = " AND RTRIM(S2.NAME) ";
      break;
    case kIseries:
      t << "SELECT S1.ROUTINE_SCHEMA, S1.ROUTINE_NAME,S2.PARAMETER_NAME, S2.PARAMETER_MODE, S2.DATA_TYPE, "
           "S2.CCSID,S2.CHARACTER_MAXIMUM_LENGTH, S2.NUMERIC_PRECISION, S2.NUMERIC_SCALE, S2.IS_NULLABLE, "
           "S2.ORDINAL_POSITION from ";
      t.cs() << ".SYSPROCS S1, ";
      t.cs() << ".SYSPARMS S2";
      // Joined on the specific name because procedures may be overloaded: several can share a
      // routine name, and joining on that would mix their parameters.
      t << " WHERE S1.SPECIFIC_SCHEMA = S2.SPECIFIC_SCHEMA AND S1.SPECIFIC_NAME = S2.SPECIFIC_NAME";
      schema = " AND RTRIM(S1.ROUTINE_SCHEMA) ", procedure = " AND RTRIM(S1.ROUTINE_NAME) ";
      break;
    default:
      t << "select PROCSCHEMA,PROCNAME,PARMNAME,PARM_MODE,TYPENAME,CODEPAGE,LENGTH,LENGTH,SCALE,NULLS,ORDINAL from ";
      t.cs() << ".PROCPARMS S1 ";
      // Both conditions begin with AND and so need a WHERE before them; without conditions none is
      // written.
      if (s || p) t << " WHERE 1=1";
      schema = " AND RTRIM(S1.PROCSCHEMA) ", procedure = " AND RTRIM(S1.PROCNAME) ";
  }
  if (s) t.like(schema, a.schema, " ").esc();
  if (p) t.like(procedure, a.table, " ").esc();
  t << " ORDER BY 1,2 ";
  out->queryColumns = 19;
  out->resultColumns = 19;
  return t.finish(out);
}

// Selects schema, table, column, sequence and key name in that order; primaryValue reads them one
// place to the left of the result columns.
int db2PrimaryKeysSql(const Db2CatalogServer& server, const Db2CatalogArgs& a, Db2CatalogQuery* out) {
  Text t(server);
  const char *schema, *table;
  switch (kindOf(server)) {
    case kZos:
      t << "SELECT DISTINCT IT.TBCREATOR, IT.TBNAME, KT.COLNAME, KT.COLSEQ, IT.NAME FROM ";
      t.cs() << ".SYSKEYS KT, ";
      // An index with unique rule 'P' is the one behind the primary key, and joining it with its
      // key columns gives one row per column.
      t.cs() << ".SYSINDEXES IT WHERE IT.UNIQUERULE = 'P' AND IT.CREATOR = KT.IXCREATOR AND KT.IXNAME = IT.NAME";
      schema = "IT.TBCREATOR", table = "IT.TBNAME";
      break;
    case kIseries:
      t << "SELECT DISTINCT T1.TABLE_SCHEMA, T1.TABLE_NAME, T1.COLUMN_NAME,T1.ORDINAL_POSITION, T1.CONSTRAINT_NAME "
           "FROM ";
      t.cs() << ".SYSKEYCST T1, ";
      // Constraint names are unique only within a schema, so both parts have to match.
      t.cs() << ".SYSCST T2 WHERE  T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME AND T1.CONSTRAINT_SCHEMA = "
                "T2.CONSTRAINT_SCHEMA AND T2.CONSTRAINT_TYPE = 'PRIMARY KEY'";
      schema = "T1.TABLE_SCHEMA", table = "T1.TABLE_NAME";
      break;
    default:
      t << "SELECT DISTINCT IT.TABSCHEMA, IT.TABNAME, KT.COLNAME, KT.COLSEQ,IT.INDNAME FROM ";
      t.cs() << ".INDEXCOLUSE KT , ";
      t.cs() << ".INDEXES IT WHERE IT.UNIQUERULE = 'P' AND IT.INDSCHEMA = KT.INDSCHEMA AND KT.INDNAME = IT.INDNAME";
      schema = "IT.TABSCHEMA", table = "IT.TABNAME";
  }
  // The comma operator puts both steps under the one if. Names are compared with = and not LIKE,
  // so % and _ in them are ordinary characters.
  if (given(a.schema)) t << " AND RTRIM(" << schema << ") = ", t.quoted(a.schema);
  if (given(a.table)) t << " AND RTRIM(" << table << ") = ", t.quoted(a.table);
  out->queryColumns = 6;
  out->resultColumns = 6;
  return t.finish(out);
}

// Finds the pairs of primary and foreign key columns. The caller may restrict either side or both,
// and the eleven selected values keep one order, as foreignValue reads them by position.
int db2ForeignKeysSql(const Db2CatalogServer& server, const Db2CatalogArgs& a, Db2CatalogQuery* out) {
  Text t(server);
  const char* columns[4];
  switch (kindOf(server)) {
    case kZos:
      t << "SELECT IT.TBCREATOR, IT.TBNAME, PT.COLNAME, FT.CREATOR, FT.TBNAME, FT.COLNAME, FT.COLSEQ, '', "
           "RT.DELETERULE, RT.RELNAME, IT.NAME FROM  ";
      t.cs() << ".SYSINDEXES IT, ";
      t.cs() << ".SYSKEYS PT, ";
      t.cs() << ".SYSRELS RT, ";
      // Equal COLSEQ pairs the n-th column of one key with the n-th of the other; without it a key
      // of 3 columns would give 9 rows instead of 3.
      t.cs() << ".SYSFOREIGNKEYS FT WHERE IT.UNIQUERULE = 'P' AND IT.CREATOR = PT.IXCREATOR AND IT.NAME = "
                "PT.IXNAME AND IT.TBNAME = RT.REFTBNAME AND IT.TBCREATOR = RT.REFTBCREATOR AND FT.RELNAME = "
                "RT.RELNAME AND FT.CREATOR = RT.CREATOR AND FT.TBNAME = RT.TBNAME AND PT.COLSEQ = FT.COLSEQ";
      columns[0] = "IT.TBCREATOR", columns[1] = "IT.TBNAME", columns[2] = "FT.CREATOR", columns[3] = "FT.TBNAME";
      break;
    case kIseries:
      t << "SELECT DISTINCT PK.TABLE_SCHEMA, PK.TABLE_NAME, PK.COLUMN_NAME, FK.TABLE_SCHEMA, FK.TABLE_NAME, "
           "FK.COLUMN_NAME, FK.ORDINAL_POSITION, R.UPDATE_RULE, R.DELETE_RULE, FK.CONSTRAINT_NAME, "
           "PK.CONSTRAINT_NAME FROM  ";
      t.cs() << ".SYSCST C, ";
      t.cs() << ".SYSKEYCST PK, ";
      t.cs() << ".SYSREFCST R, ";
      // The primary key's constraint C leads through the reference R to the foreign key FK; equal
      // ordinal positions then pair the columns.
      t.cs() << ".SYSKEYCST FK WHERE  C.CONSTRAINT_NAME = PK.CONSTRAINT_NAME AND C.CONSTRAINT_SCHEMA = "
                "PK.CONSTRAINT_SCHEMA AND C.CONSTRAINT_NAME = R.UNIQUE_CONSTRAINT_NAME AND C.CONSTRAINT_SCHEMA = "
                "R.UNIQUE_CONSTRAINT_SCHEMA AND R.CONSTRAINT_NAME = FK.CONSTRAINT_NAME AND R.CONSTRAINT_SCHEMA = "
                "FK.CONSTRAINT_SCHEMA AND PK.ORDINAL_POSITION = FK.ORDINAL_POSITION";
      columns[0] = "PK.TABLE_SCHEMA", columns[1] = "PK.TABLE_NAME", columns[2] = "FK.TABLE_SCHEMA",
      columns[3] = "FK.TABLE_NAME";
      break;
    default:
      // One row per relationship: PK_COLNAMES and FK_COLNAMES each hold a whole list, which
      // foreignValue cuts into names by key position.
      t << "SELECT RT.REFTABSCHEMA, RT.REFTABNAME, RT.PK_COLNAMES, RT.TABSCHEMA, RT.TABNAME, RT.FK_COLNAMES, '', "
           "RT.UPDATERULE, RT.DELETERULE, RT.CONSTNAME, IT.INDNAME FROM ";
      t.cs() << ".REFERENCES RT, ";
      t.cs() << ".INDEXES IT WHERE  IT.UNIQUERULE = 'P' AND IT.TABSCHEMA = RT.REFTABSCHEMA AND IT.TABNAME = "
                "RT.REFTABNAME";
      columns[0] = "RT.REFTABSCHEMA", columns[1] = "RT.REFTABNAME", columns[2] = "RT.TABSCHEMA",
      columns[3] = "RT.TABNAME";
  }
  // Same order as columns[]: primary schema and table, then foreign schema and table. The loop
  // pairs them by index.
  const char* values[4] = {a.schema, a.table, a.fkSchema, a.fkTable};
  for (int i = 0; i < 4; i++)
    if (given(values[i])) t << " AND RTRIM(" << columns[i] << ") = ", t.quoted(values[i]);
  out->queryColumns = 10;
  out->resultColumns = 14;
  return t.finish(out);
}
