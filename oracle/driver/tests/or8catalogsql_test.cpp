// The dictionary queries of the catalog hooks: whole texts for the main
// cases, the pieces that settings and arguments add or remove, quotes
// doubled in every argument, the link suffix only for link names, and the
// buffers holding the longest texts without growing.
#include <gtest/gtest.h>

#include <string>

#include "baseodbc.h"
#include "or8catalogsql.h"
#include "zutestenv.h"

namespace {

// Views the literal as ODBC-style units without a copy. Null stays null, which the argument tables
// use for "not given" as distinct from an empty string.
const unsigned short* P(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Replaces each unit outside ASCII with one question mark, so the result has as many characters as
// the text has units. A surrogate pair therefore shows as two marks.
std::string text(const ZuStringW& s) {
  std::string r;
  for (ZUSIZE_T i = 0; i < s.length; i++) r += s.data[i] < 0x80 ? static_cast<char>(s.data[i]) : '?';
  return r;
}

// Unscoped on purpose of use: the failure messages stream it as its number, from 0 for TABLES to 8
// for STATISTICS.
enum Hook { TABLES, COLUMNS, COLPRIV, TABLEPRIV, PRIMARY, FOREIGN, PROCEDURES, PROCCOLS, STATISTICS };

// Gives all builders one entry point, so the refusal and buffer tests can loop over them. The
// return value is the builder's own, 0 for success; the default branch stands for STATISTICS.
int build(Hook h, const Or8CatalogSettings& s, const Or8CatalogArgs& a, Or8CatalogQuery* q) {
  switch (h) {
    case TABLES: return or8TablesSql(s, a, q);
    case COLUMNS: return or8ColumnsSql(s, a, q);
    case COLPRIV: return or8ColumnPrivilegesSql(s, a, q);
    case TABLEPRIV: return or8TablePrivilegesSql(s, a, q);
    case PRIMARY: return or8PrimaryKeysSql(s, a, q);
    case FOREIGN: return or8ForeignKeysSql(s, a, q);
    case PROCEDURES: return or8ProceduresSql(s, a, q);
    case PROCCOLS: return or8ProcedureColumnsSql(s, a, q);
    default: return or8StatisticsSql(s, a, q);
  }
}

// Holds the settings that a test changes step by step and turns a builder call into one comparable
// string through sql. Each test gets a new fixture, so changed settings last until the end of that
// test and no further.
class Or8CatalogSqlTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("oradriver", ORA_FRAGMENTS);
    // Builders that speak for the logon user quote this name, as the 'SCOTT' in the privilege
    // texts shows. The pointer is borrowed from the literal.
    settings.logonUser = P(u"SCOTT");
  }
  // The ODBC error index and the driver message of each error.
  std::string codes() {
    // Writes each error as its index, with a colon and the driver message when that number is not
    // 0, joined by commas: "60:1262" for a refused link name, plain "102" for two different links.
    std::string out;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) {
      const ZuError* e = errors().errorAt(i);
      out += (out.empty() ? "" : ",") + std::to_string(e->stateId);
      if (e->number) out += ":" + std::to_string(e->number);
    }
    return out;
  }
  // Returns the query text, or "(fails ...)" with the error codes, so success and failure can both
  // be compared as strings.
  std::string sql(Hook h, const Or8CatalogArgs& a) {
    // Errors of an earlier call in the same test would otherwise show up in the codes of this one.
    errors().clear();
    Or8CatalogQuery q;
    if (build(h, settings, a, &q)) return "(fails " + codes() + ")";
    // A builder that returns 0 must not leave an error behind either.
    EXPECT_EQ(errorNumbers(), "");
    return text(q.text);
  }
  Or8CatalogSettings settings;
};

// Sets the plain and the pattern form of schema and table to the same string, so the result suits
// both kinds of builder. Columns, catalogs and foreign-key arguments stay at their defaults and
// are set by the caller.
Or8CatalogArgs tables(const char16_t* schema, const char16_t* table, uint16_t types,
                      int32_t kind = BASE_LIST_TABLES) {
  Or8CatalogArgs a;
  a.schema = a.schemaPattern = P(schema);
  a.table = a.tablePattern = P(table);
  a.tableTypes = types;
  a.listKind = kind;
  return a;
}

// ---- SQLTables ----

TEST_F(Or8CatalogSqlTest, ListsOfCatalogsSchemasAndTypes) {
  Or8CatalogArgs catalogs = tables(nullptr, nullptr, 0, BASE_LIST_CATALOGS);
  catalogs.catalog = P(u"%");
  EXPECT_EQ(sql(TABLES, catalogs),
            "select distinct db_link from sys.all_db_links where owner in('PUBLIC',user) union select '' from dual");
  EXPECT_EQ(sql(TABLES, tables(nullptr, nullptr, 0, BASE_LIST_SCHEMAS)),
            "select username from sys.all_users where username<>'_NEXT_USER'");
  settings.catalogOptions = 1;
  settings.useDba = true;
  EXPECT_EQ(sql(TABLES, tables(nullptr, nullptr, 0, BASE_LIST_SCHEMAS)), "select distinct owner from sys.dba_catalog");

  // Built directly, because sql returns just the text and this list has none: the result is in
  // noQuery and tableTypes. The four type bits come back although the call asks with 0.
  Or8CatalogQuery q;
  ASSERT_EQ(or8TablesSql(settings, tables(nullptr, nullptr, 0, BASE_LIST_TYPES), &q), 0);
  EXPECT_TRUE(q.noQuery);
  EXPECT_EQ(q.text.length, 0u);
  EXPECT_EQ(q.tableTypes, BASE_TT_TABLE | BASE_TT_VIEW | BASE_TT_SYSTEM_TABLE | BASE_TT_SYNONYM);
}

TEST_F(Or8CatalogSqlTest, OrdinaryCallWholeTexts) {
  settings.useDba = true;
  settings.serverVersion = 101000;
  // The type list opens with '~', so each wanted type follows with a comma in front of it. A given
  // schema replaces the condition on SYS and SYSTEM.
  EXPECT_EQ(sql(TABLES, tables(u"SCOTT", u"EMP%", BASE_TT_TABLE | BASE_TT_VIEW)),
            "select owner,table_name,table_type,NULL from sys.dba_catalog where table_type in('~','TABLE','VIEW')"
            "and owner like'SCOTT'escape'\\'and table_name like'EMP%'escape'\\' and table_name not like 'BIN$%' ");
  // Resets everything, the logon user set in SetUp included, so the next texts show the defaults
  // without DBA views.
  settings = Or8CatalogSettings();
  // Synonyms take three branches: those of tables, those of views and those that point through a
  // database link.
  EXPECT_EQ(sql(TABLES, tables(nullptr, nullptr, BASE_TT_SYNONYM)),
            "select a.owner,a.synonym_name,'SYNONYM',NULL from sys.all_synonyms a, sys.all_tables b where "
            "a.table_owner=b.owner and a.table_name=b.table_name and a.owner not in('SYS','SYSTEM') union all "
            "select a.owner,a.synonym_name,'SYNONYM',NULL from sys.all_synonyms a, sys.all_views b where "
            "a.table_owner=b.owner and a.table_name=b.view_name and a.owner not in('SYS','SYSTEM') union all "
            "select a.owner,a.synonym_name,'SYNONYM',NULL from sys.all_synonyms a where exists (select * from "
            "sys.all_db_links b where a.db_link=b.db_link and (b.owner = 'PUBLIC' or b.owner = USER))"
            "and a.owner not in('SYS','SYSTEM')");
  settings.catalogOptions = 1;
  // With catalogOptions at 1 the view changes to all_tab_comments and the comments column replaces
  // the NULL. Asking for system tables alone turns the owner condition from "not in" to "in".
  EXPECT_EQ(sql(TABLES, tables(nullptr, nullptr, BASE_TT_SYSTEM_TABLE)),
            "select owner,table_name,table_type,comments from sys.all_tab_comments where table_type in('~','TABLE')"
            "and owner in('SYS','SYSTEM')");
}

// Pieces that the types, arguments and settings add or leave out.
struct TablesCase {
  const char* name;
  // Null adds no schema condition, while an empty string becomes a condition on 'PUBLIC'.
  const char16_t* schema;
  const char16_t* table;
  uint16_t types;
  // The recycle bin filter starts at exactly 101000; 100200 does not get it.
  uint32_t version;
  bool recycleBin, ignoreEscapes;
  // A piece that must occur in the text; an empty string skips the check.
  const char* present;
  // A piece that must not occur; an empty string skips the check.
  const char* absent;
};
// GoogleTest finds this through the type's namespace and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TablesCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with the parameter interface, so the case can be read and the settings and sql
// of the fixture are still at hand.
class Or8CatalogTablesTest : public Or8CatalogSqlTest, public ::testing::WithParamInterface<TablesCase> {};

TEST_P(Or8CatalogTablesTest, Pieces) {
  const TablesCase& c = GetParam();
  // The settings have to be in place before sql runs, since the builder reads them during that
  // call.
  settings.serverVersion = c.version;
  settings.reportRecycleBin = c.recycleBin;
  settings.ignoreCatalogEscapes = c.ignoreEscapes;
  const std::string s = sql(TABLES, tables(c.schema, c.table, c.types));
  if (*c.present) {
    EXPECT_NE(s.find(c.present), std::string::npos) << s;
  }
  // The guard is needed: an empty string is found at position 0 of any text, so the check below
  // would always fail for it.
  if (*c.absent) {
    EXPECT_EQ(s.find(c.absent), std::string::npos) << s;
  }
}

const uint16_t kAll = BASE_TT_ALL;
// Each case pairs a piece with its counterpart. Asking for TABLE and SYSTEM TABLE together leaves
// no owner condition, as the two cover all owners. The recycle bin case checks that synonym
// branches filter on a.table_name, and reportRecycleBin removes the filter even at 110000. The
// pattern X''Y holds two quotes and comes out with four.
INSTANTIATE_TEST_SUITE_P(
    Cases, Or8CatalogTablesTest,
    ::testing::Values(
        TablesCase{"EmptySchemaIsPublic", u"", nullptr, kAll, 0, false, false, "and owner like'PUBLIC'escape'\\'",
                   "owner not in"},
        TablesCase{"SynonymOnlyNoMainBranch", nullptr, nullptr, BASE_TT_SYNONYM, 0, false, false, "select a.owner",
                   "table_type in"},
        TablesCase{"TableAndSystemNoOwnerFilter", nullptr, nullptr, BASE_TT_TABLE | BASE_TT_SYSTEM_TABLE, 0, false,
                   false, "in('~','TABLE')", "SYSTEM')"},
        TablesCase{"AllTypesHaveSynonymBranches", nullptr, nullptr, kAll, 0, false, false,
                   "in('~','TABLE','VIEW') union all select a.owner", "'SYSTEM'"},
        TablesCase{"SystemSynonymsOfSystemOwners", nullptr, nullptr, BASE_TT_SYSTEM_TABLE | BASE_TT_SYNONYM, 0, false,
                   false, "and(a.owner in('SYS','SYSTEM')or a.table_owner in('SYS','SYSTEM'))", "not in"},
        TablesCase{"InternalListingNoOwnerCondition", nullptr, nullptr, BASE_TT_INTERNAL, 0, false, false,
                   "a.table_name=b.table_name  union all", "SYS"},
        TablesCase{"RecycleBinFilterFrom101", nullptr, u"T%", BASE_TT_TABLE | BASE_TT_SYNONYM, 101000, false, false,
                   "escape'\\' and a.table_name not like 'BIN$%' ", ""},
        TablesCase{"NoFilterBefore101", nullptr, nullptr, kAll, 100200, false, false, "", "BIN$"},
        TablesCase{"NoFilterWithReportRecycleBin", nullptr, nullptr, kAll, 110000, true, false, "", "BIN$"},
        TablesCase{"IgnoreCatalogEscapes", u"A\\_B", u"T%", kAll, 0, false, true, "like'A\\_B'and", "escape"},
        TablesCase{"QuoteInPatternDoubled", u"O'B", u"X''Y", kAll, 0, false, false,
                   "and owner like'O''B'escape'\\'and table_name like'X''''Y'escape", "'O'B'"}));

// ---- the link suffix ----

TEST_F(Or8CatalogSqlTest, LinkSuffixOnlyForLinkNames) {
  Or8CatalogArgs a = tables(nullptr, nullptr, BASE_TT_VIEW);
  // Holds each kind of special character that a link name may contain: dot, underscore, dollar,
  // hash and at sign.
  a.catalog = P(u"REMOTE.DB_1$#@X");
  EXPECT_EQ(sql(TABLES, a),
            "select owner,table_name,table_type,NULL from sys.all_catalog@REMOTE.DB_1$#@X where table_type "
            "in('~','VIEW')and owner not in('SYS','SYSTEM')");
  // Neither "%" nor an empty catalog names a link. Searching for the at sign is enough, because
  // nothing else in this text contains one.
  a.catalog = P(u"%");
  EXPECT_EQ(sql(TABLES, a).find('@'), std::string::npos);
  a.catalog = P(u"");
  EXPECT_EQ(sql(TABLES, a).find('@'), std::string::npos);

  // A name that could change the text is refused before anything is built,
  // by every builder and by the probe.
  for (const char16_t* bad : {u"L' or 1=1--", u"L B", u"L\"", u"L;", u"L)", u"L\u00e9", u"L-1"}) {
    // Each name carries something not allowed in a link: a quote, a blank, a double quote, a
    // semicolon, a bracket, a letter outside ASCII or a hyphen. The suffix goes into the text
    // unquoted, so such a name could otherwise become part of the statement.
    a.catalog = P(bad);
    for (Hook h : {TABLES, COLUMNS, COLPRIV, TABLEPRIV, PRIMARY, PROCEDURES, PROCCOLS, STATISTICS})
      EXPECT_EQ(sql(h, a), "(fails 60:1262)") << h;
    // The probe is called without sql, which normally clears the errors, so the ones from the loop
    // above have to go first.
    errors().clear();
    ZuStringW probe;
    EXPECT_EQ(or8DbaProbeSql(P(bad), &probe), 1);
    // A refusal leaves the text empty, so there is no half-built statement to run.
    EXPECT_EQ(probe.length, 0u);
    EXPECT_EQ(codes(), "60:1262");
  }
}

TEST_F(Or8CatalogSqlTest, DbaProbeText) {
  ZuStringW s;
  ASSERT_EQ(or8DbaProbeSql(nullptr, &s), 0);
  // The probe reads from dba_catalog itself, so whether it can run shows if the user may read that
  // view.
  EXPECT_EQ(text(s), "SELECT 1 from sys.dba_catalog");
  ZuStringW linked;
  ASSERT_EQ(or8DbaProbeSql(P(u"LNK"), &linked), 0);
  EXPECT_EQ(text(linked), "SELECT 1 from sys.dba_catalog@LNK");
}

// The suffix follows the view name directly even where the view text has
// its blank before the alias.
TEST_F(Or8CatalogSqlTest, LinkSuffixBeforeTheAliasBlank) {
  Or8CatalogArgs a;
  a.catalog = P(u"LNK");
  a.table = P(u"T");
  const std::string s = sql(STATISTICS, a);
  // Oracle takes the link as part of the table name, so it has to come before the alias:
  // "all_indexes@LNK a". Behind the alias the statement would not parse.
  EXPECT_NE(s.find("from sys.all_indexes@LNK a, all_ind_columns@LNK b where "), std::string::npos) << s;
  EXPECT_NE(s.find("all_synonyms@LNK c where"), std::string::npos) << s;
  EXPECT_NE(s.find("all_objects@LNK d where"), std::string::npos) << s;
  const std::string p = sql(PROCCOLS, a);
  // ALL_ARGUMENTS stays without the suffix in this query, while the objects and synonyms views
  // carry it.
  EXPECT_NE(p.find("FROM ALL_ARGUMENTS a,all_OBJECTS@LNK b WHERE"), std::string::npos) << p;
  EXPECT_NE(p.find("all_OBJECTS@LNK b, all_synonyms@LNK c WHERE"), std::string::npos) << p;
}

// ---- SQLColumns ----

TEST_F(Or8CatalogSqlTest, ColumnsTexts) {
  Or8CatalogArgs a = tables(u"SCOTT", u"EMP", 0);
  // The helper leaves the column arguments alone, so both forms are set here.
  a.column = a.columnPattern = P(u"E%");
  // The condition 1=1 lets every further condition start with "and", whichever of them are
  // present. Without comments there is no join, and two NULLs keep the later columns in their
  // places for the code that reads them by number.
  EXPECT_EQ(sql(COLUMNS, a),
            "select a.owner,a.table_name,a.column_name,data_type,data_length,data_precision,data_scale,nullable,"
            "NULL,NULL,column_id,data_length from sys.all_tab_columns a where 1=1 and a.owner like'SCOTT'escape'\\'"
            "and a.table_name like'EMP'escape'\\'and a.column_name like'E%'escape'\\'order by 1,2,column_id");
  // The four settings act on separate parts: the comments join, char_length for the fifth column,
  // the recycle bin filter and the DBA views. The last column stays data_length in both texts.
  settings.catalogOptions = 1;
  settings.columnsAsChar = true;
  settings.serverVersion = 101000;
  settings.useDba = true;
  EXPECT_EQ(sql(COLUMNS, tables(nullptr, u"EMP", 0)),
            "select a.owner,a.table_name,a.column_name,data_type,char_length,data_precision,data_scale,nullable,"
            "comments,data_default,column_id,data_length from sys.dba_tab_columns a,sys.dba_col_comments b where "
            "a.owner=b.owner and a.table_name=b.table_name and a.column_name=b.column_name and a.table_name "
            "like'EMP'escape'\\' and a.table_name not like 'BIN$%' order by 1,2,column_id");
  // Character lengths need a version 9 server.
  settings.serverVersion = 81700;
  // The searched piece can match just the fifth column, since the data_length at the end is not
  // followed by a precision.
  EXPECT_NE(sql(COLUMNS, tables(nullptr, u"EMP", 0)).find(",data_length,data_precision"), std::string::npos);
}

// ---- privileges ----

TEST_F(Or8CatalogSqlTest, ColumnPrivilegesWithoutDbaViews) {
  Or8CatalogArgs a;
  a.table = P(u"EMP");
  // No schema is given, so the logon user's name is used in both halves. The first half states the
  // owner's own rights, which no grant records; the second reads the grants, where the owner
  // column is called table_schema.
  EXPECT_EQ(sql(COLPRIV, a),
            "select owner,table_name,column_name,'SYS',owner,'ALL','YES' from sys.all_tab_columns where owner not "
            "in('SYS','SYSTEM') and table_name ='EMP' and owner ='SCOTT' UNION select table_schema,table_name,"
            "column_name,grantor,grantee,privilege,grantable from sys.all_col_privs where table_name ='EMP' and "
            "table_schema ='SCOTT'");
}

TEST_F(Or8CatalogSqlTest, ColumnPrivilegesWithDbaViews) {
  settings.useDba = true;
  settings.ignoreDbaPrivileges = true;
  Or8CatalogArgs a;
  a.schema = P(u"HR");
  a.table = P(u"EMP");
  a.columnPattern = P(u"S%");
  // The conditions that every branch repeats, kept in one place so the expected text cannot differ
  // between branches.
  const std::string e = " and table_name ='EMP' and owner ='HR' and column_name like'S%'escape'\\'";
  // Builds the branch for one system privilege: the word is what gets reported, the privilege is
  // what the grantee must hold. Each one ends with UNION, so the calls can be joined directly in
  // front of the branches that follow.
  auto priv = [&](const char* word, const char* privilege) {
    return std::string("select owner,table_name,column_name,'SYS',grantee,'") + word +
           "',admin_option from sys.dba_tab_columns a, sys.dba_sys_privs b where owner not in('SYS','SYSTEM') "
           "and owner = grantee and privilege = '" +
           privilege + "'" + e + " UNION ";
  };
  // Another schema than the logon user's: no branch for the user as owner;
  // IgnoreDBAPrivileges: no DBA-role branch.
  EXPECT_EQ(sql(COLPRIV, a), priv("SELECT", "EXP_FULL_DATABASE") + priv("DELETE", "DELETE ANY TABLE") +
                                 priv("INSERT", "INSERT ANY TABLE") + priv("SELECT", "SELECT ANY TABLE") +
                                 priv("UPDATE", "UPDATE ANY TABLE") +
                                 "select owner,table_name,column_name,'SYS',owner,'ALL','YES' from "
                                 "sys.dba_tab_columns where owner not in('SYS','SYSTEM')" +
                                 e +
                                 " UNION select owner,table_name,column_name,grantor,grantee,privilege,grantable "
                                 "from sys.dba_col_privs where table_name ='EMP' and owner ='HR' and column_name "
                                 "like'S%'escape'\\'");
  // Both reasons for a missing branch are lifted together: the DBA role counts again, and the
  // schema is now the logon user's own.
  settings.ignoreDbaPrivileges = false;
  a.schema = P(u"SCOTT");
  const std::string s = sql(COLPRIV, a);
  // A position of 0 means that the text begins with the branch for the user as owner, ahead of the
  // system privileges.
  EXPECT_EQ(s.find("select owner,table_name,column_name,'SYS','SCOTT','ALL','YES' from sys.dba_tab_columns where "
                   "owner not in('SYS','SYSTEM') and table_name ='EMP' and owner ='SCOTT'"),
            0u)
      << s;
  EXPECT_NE(s.find("from sys.dba_tab_columns a, sys.dba_role_privs b where owner not in('SYS','SYSTEM') and "
                   "granted_role = 'DBA' and table_name"),
            std::string::npos);
}

TEST_F(Or8CatalogSqlTest, TablePrivilegesTexts) {
  Or8CatalogArgs a;
  a.tablePattern = P(u"E%");
  // Without a schema pattern there is no condition on the owner, unlike SQLColumnPrivileges, where
  // a missing schema means the logon user.
  EXPECT_EQ(sql(TABLEPRIV, a),
            "select owner,table_name,'SYS',owner,'ALL','YES' from sys.all_catalog where owner not in('SYS','SYSTEM')"
            " and table_name like'E%'escape'\\' UNION select table_schema,table_name,grantor,grantee,privilege,"
            "grantable from sys.all_tab_privs where table_name like 'E%'escape'\\'");
  settings.useDba = true;
  settings.serverVersion = 101000;
  a.tablePattern = nullptr;
  // The underscore stands for any one character, so the pattern fits SCOTT: the O matches it and
  // the last T falls under the percent sign.
  a.schemaPattern = P(u"SC_T%");
  const std::string s = sql(TABLEPRIV, a);
  // The user matches the schema pattern: the branch for the user as owner.
  EXPECT_EQ(s.find("select owner,table_name,'SYS','SCOTT','ALL','YES' from sys.dba_catalog where owner not "
                   "in('SYS','SYSTEM') and table_name not like 'BIN$%'  and owner like'SC_T%'escape'\\' UNION "),
            0u)
      << s;
  EXPECT_NE(s.find("granted_role = 'DBA' and table_name not like"), std::string::npos);
  // The blanks are part of the expected text, including the two before "owner", so a change in
  // spacing in the builder has to be repeated here.
  const std::string tail = " UNION select owner,table_name,grantor,grantee,privilege,grantable from sys.dba_tab_privs "
                           "where table_name not like 'BIN$%'  and  owner like 'SC_T%'escape'\\'";
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  a.schemaPattern = P(u"HR");
  // HR does not match the logon user, so the branch that lists the user as owner has to disappear.
  EXPECT_EQ(sql(TABLEPRIV, a).find("'SCOTT','ALL'"), std::string::npos);
}

// ---- keys ----

TEST_F(Or8CatalogSqlTest, KeysTexts) {
  Or8CatalogArgs a;
  a.table = P(u"EMP");
  // A missing schema becomes the unquoted keyword USER, which the server resolves. A given schema
  // is a quoted literal with its quotes doubled, as the next check shows.
  EXPECT_EQ(sql(PRIMARY, a),
            "select a.owner,a.table_name,b.column_name,b.position,a.constraint_name from sys.all_constraints a,"
            "sys.all_cons_columns b where a.owner=b.owner and a.constraint_name=b.constraint_name and "
            "a.constraint_type='P'and a.owner=USER and a.table_name='EMP'");
  a.schema = P(u"H'R");
  EXPECT_NE(sql(PRIMARY, a).find("a.owner='H''R'and a.table_name='EMP'"), std::string::npos);

  Or8CatalogArgs f;
  f.fkTable = P(u"DEPT");
  f.fkSchema = P(u"HR");
  // In this text a and b are the primary key side, c and d the foreign key side. The comparison of
  // b.position with d.position pairs the columns of a composite key; without it a key of two
  // columns would give four rows instead of two.
  EXPECT_EQ(sql(FOREIGN, f),
            "select /*+ RULE */ a.owner,a.table_name,b.column_name,c.owner,c.table_name,d.column_name,b.position,"
            "c.delete_rule,c.constraint_name,a.constraint_name from sys.all_constraints a,sys.all_cons_columns b,"
            "sys.all_constraints c,sys.all_cons_columns d where a.owner=b.owner and "
            "a.constraint_name=b.constraint_name and c.owner=d.owner and c.constraint_name=d.constraint_name and "
            "a.constraint_type='P'and c.constraint_type='R'and a.constraint_name=c.r_constraint_name and "
            "a.owner=c.r_owner and b.position=d.position and c.owner='HR'and c.table_name='DEPT'");
  f.table = P(u"EMP");
  // With the primary table given and its schema missing, that side falls back to USER, while the
  // foreign side keeps its own schema.
  EXPECT_NE(sql(FOREIGN, f).find("b.position=d.position and a.owner=USER and a.table_name='EMP'and c.owner='HR'"),
            std::string::npos);
}

struct ForeignCatalogCase {
  // A catalog counts just when the table of its side is given and not empty, so each case sets the
  // four values independently.
  const char16_t *pkCatalog, *pkTable, *fkCatalog, *fkTable;
  // Text starting with a bracket is the complete result of sql, text starting with an at sign is
  // the suffix to find, and an empty string means no link at all.
  const char* expected;  // the link in the text, or the failure
};

TEST_F(Or8CatalogSqlTest, ForeignKeysCatalogChoice) {
  // Two different links fail with 102, because one query cannot name both. L1 and l1 count as the
  // same link, and the primary side's spelling is used. With an empty or null table its link drops
  // out: L1 without a table leaves L2.
  const ForeignCatalogCase cases[] = {
      {u"L1", u"EMP", u"L2", u"DEPT", "(fails 102)"},
      {u"L1", u"EMP", u"l1", u"DEPT", "@L1"},
      {u"L1", u"", u"L2", u"DEPT", "@L2"},
      {u"L1", u"EMP", u"L2", u"", "@L1"},
      {u"", u"EMP", u"L2", u"DEPT", "@L2"},
      {nullptr, u"EMP", u"L2", nullptr, ""},
      {u"L1", nullptr, u"L2", nullptr, ""},
  };
  for (const ForeignCatalogCase& c : cases) {
    Or8CatalogArgs a;
    a.catalog = P(c.pkCatalog);
    a.table = P(c.pkTable);
    a.fkCatalog = P(c.fkCatalog);
    a.fkTable = P(c.fkTable);
    const std::string s = sql(FOREIGN, a);
    if (*c.expected == '(') {
      EXPECT_EQ(s, c.expected);
    } else if (*c.expected) {
      // Checks the first and the last view of the statement, so a link added to one side alone is
      // noticed.
      EXPECT_NE(s.find(std::string("all_constraints") + c.expected + " a,"), std::string::npos) << s;
      EXPECT_NE(s.find(std::string("all_cons_columns") + c.expected + " d where"), std::string::npos) << s;
    } else {
      EXPECT_EQ(s.find('@'), std::string::npos) << s;
    }
  }
}

// ---- procedures ----

TEST_F(Or8CatalogSqlTest, ProceduresTexts) {
  settings.catalogIncludesSynonyms = false;
  Or8CatalogArgs a;
  a.table = P(u"PKG.P%");
  // The name is cut at the first dot, so PKG.P% searches for PKG both as an object and as a
  // package. For procedures in packages the delivered name is put together again as package, dot
  // and procedure, and max(b.overload) is what later decides on the overload remark.
  EXPECT_EQ(sql(PROCEDURES, a),
            "select a.owner, a.object_name, INSTR(a.object_type, 'PROC'), '1' from sys.all_objects a where "
            "a.object_type IN ('FUNCTION','PROCEDURE') and a.status = 'VALID' and a.owner like USER escape'\\' and "
            "a.object_name like'PKG'escape'\\' union all select distinct b.owner, CONCAT(b.package_name, '.' || "
            "b.object_name), min(b.position), max(b.overload) from sys.all_arguments b where b.package_name IS NOT "
            "NULL and b.owner like USER escape'\\' and b.package_name like'PKG'escape'\\' group by b.owner, "
            "CONCAT(b.package_name, '.' || b.object_name)");
  // Without UseCurrentSchema, and with an empty name: no conditions.
  settings.useCurrentSchema = false;
  a.table = P(u"");
  EXPECT_EQ(sql(PROCEDURES, a).find("like"), std::string::npos);
  // A schema that reads " USER " is the application's: quoted.
  a.schema = P(u" USER ");
  // The builder's own marker for the current user reads much like this string, so an argument with
  // the same text must still end up as a quoted literal.
  EXPECT_NE(sql(PROCEDURES, a).find("a.owner like' USER 'escape"), std::string::npos);
  settings.catalogIncludesSynonyms = true;
  settings.useDba = true;
  a.schema = P(u"HR");
  const std::string s = sql(PROCEDURES, a);
  // Synonyms add two branches, this one for standalone procedures. The delivered owner and name
  // are those of the synonym, and the schema condition applies to the synonym's owner as well.
  EXPECT_NE(s.find(" union all select c.owner, c.synonym_name, INSTR(a.object_type, 'PROC'), '1' from "
                   "sys.dba_objects a, sys.dba_synonyms c where c.table_owner = a.owner and c.table_name = "
                   "a.object_name and a.object_type IN ('FUNCTION','PROCEDURE') and a.status = 'VALID' and c.owner "
                   "like'HR'escape'\\' union all "),
            std::string::npos)
      << s;
  // The second synonym branch, for procedures inside packages. Even with useDba on, the arguments
  // view keeps its ALL form here and just the synonyms view changes.
  EXPECT_NE(s.find("from sys.all_arguments b, sys.dba_synonyms c where c.owner = b.owner and "
                   "c.table_owner=b.package_name and c.table_name=b.object_name and c.owner like'HR'escape'\\' "
                   "group by c.owner, c.synonym_name"),
            std::string::npos)
      << s;
}

TEST_F(Or8CatalogSqlTest, ProcedureColumnsText) {
  settings.catalogIncludesSynonyms = false;
  Or8CatalogArgs a;
  a.schema = P(u"HR");
  a.table = P(u"PKG.F");
  a.column = a.columnPattern = P(u"X");
  // The column argument X leaves no trace in the text, so the query returns all arguments of the
  // procedure. The order by 1,2,10 sorts by owner, procedure and position; the numbering in
  // or8KeepProcedureColumnRow works from row to row and needs the arguments of one procedure
  // together.
  EXPECT_EQ(sql(PROCCOLS, a),
            "(select /*+ RULE */ a.owner,decode (b.object_type,'PACKAGE',concat(concat(b.object_name, "
            "'.'),a.object_name),b.object_name),decode(a.position,0,'RETURN_VALUE',decode(a.argument_name,NULL,"
            "'UNKNOWN',a.argument_name)),decode(a.position,0,5,decode(a.in_out,'IN',1,'IN/OUT',2,'OUT',4)),"
            "decode(a.data_type,'UNDEFINED',a.type_name,a.data_type),a.data_precision,a.data_length,a.data_scale,"
            "a.radix,a.position FROM ALL_ARGUMENTS a,all_OBJECTS b WHERE (b.object_type IN "
            "('PROCEDURE','FUNCTION','PACKAGE')) AND b.object_id=a.object_id AND a.data_level=0 AND a.owner like "
            "'HR'escape'\\'AND b.OBJECT_NAME like 'PKG'escape'\\') order by 1,2,10");
  settings.catalogIncludesSynonyms = true;
  const std::string s = sql(PROCCOLS, a);
  // The join with the synonyms comes in two forms. This one goes through the object behind the
  // synonym, and the one checked below goes through ALL_ARGUMENTS directly, for a synonym that
  // names a procedure in a package.
  EXPECT_NE(s.find("all_OBJECTS b, all_synonyms c WHERE (c.table_owner=b.owner AND c.table_name=b.object_name) "
                   "AND b.object_type IN ('PROCEDURE','FUNCTION','PACKAGE') AND b.object_id=a.object_id AND "
                   "a.data_level=0 AND c.owner like 'HR'escape'\\'AND c.synonym_NAME like 'PKG'escape'\\' union all "
                   "select /*+ RULE */ c.owner,c.synonym_name,"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("FROM ALL_ARGUMENTS a,all_synonyms c WHERE (c.table_owner=a.package_name AND "
                   "c.table_name=a.object_name) AND a.data_level=0 AND c.owner like 'HR'"),
            std::string::npos)
      << s;
}

// ---- statistics and the ROWID probe ----

TEST_F(Or8CatalogSqlTest, StatisticsTexts) {
  settings.catalogIncludesSynonyms = false;
  Or8CatalogArgs a;
  a.table = P(u"EMP.X");
  // The name is cut at the dot here too. The second half adds the row for the table itself, with
  // type 0 and no index. The sort by 3, 4, 5 and 7 is uniqueness, index owner, index name and
  // column position, which keeps the columns of an index together and in order.
  EXPECT_EQ(sql(STATISTICS, a),
            "(select /*+ RULE */ a.table_owner,a.table_name,decode(a.uniqueness,'UNIQUE', 0, 1),a.owner,a.index_name,"
            "3,column_position,column_name,descend from sys.all_indexes a, all_ind_columns b where "
            "a.owner=index_owner and a.index_name=b.index_name and a.table_owner= USER  and a.table_name='EMP' and "
            "uniqueness='UNIQUE'  union all select /*+ RULE */ d.owner,d.object_name,0,NULL,NULL,0,0,NULL,NULL from "
            "sys.all_objects d where object_type in ('TABLE', 'SYNONYM') and d.owner= USER  and "
            "d.object_name='EMP') ORDER by 3,4,5,7");
  // All indexes, for the framework's derivation (no table row), an empty
  // schema kept and never an escape clause.
  a.unique = 1;
  a.internal = 1;
  a.schema = P(u"");
  settings.catalogIncludesSynonyms = true;
  const std::string s = sql(STATISTICS, a);
  // The blank in the searched piece matters: 'UNIQUE' also stands in the decode of the select
  // list, but there a comma follows it.
  EXPECT_EQ(s.find("UNIQUE' "), std::string::npos);
  // The alias d belongs to the table row's branch alone, so its absence shows that internal leaves
  // that branch out.
  EXPECT_EQ(s.find("d.owner"), std::string::npos);
  EXPECT_EQ(s.find("escape"), std::string::npos);
  EXPECT_NE(s.find("and c.owner='' and c.synonym_name='EMP') ORDER by 3,4,5,7"), std::string::npos) << s;
}

TEST_F(Or8CatalogSqlTest, RowIdProbeQuotesIdentifiers) {
  Or8CatalogArgs a;
  a.table = P(u"T\"1");
  ZuStringW s;
  ASSERT_EQ(or8SpecialColumnsSql(a, &s), 0);
  // The names stand in double quotes, so a double quote inside a name is doubled. Without a schema
  // there is no qualifier in front of the table.
  EXPECT_EQ(text(s), "SELECT ROWID FROM \"T\"\"1\"");
  a.schema = P(u"H R");
  // The link is quoted as an identifier here, so a name that the other builders refuse is accepted
  // and cannot end the identifier early.
  a.catalog = P(u"L' x");
  ZuStringW t;
  ASSERT_EQ(or8SpecialColumnsSql(a, &t), 0);
  EXPECT_EQ(text(t), "SELECT ROWID FROM \"H R\".\"T\"\"1\"@\"L' x\"");
}

// ---- the pieces ----

struct WeedCase {
  const char16_t* owner;
  const char16_t* name;
  // user passes the marker for the current user in place of owner, ignore leaves out the escape
  // clause, and skipEmpty drops an argument that is an empty string.
  bool user, ignore, skipEmpty;
  const char* expected;
};

TEST_F(Or8CatalogSqlTest, OwnerAndNameConditions) {
  // The name is cut at its first dot, so P.Q.R gives P. In the last case ".X" still gives n''
  // although skipEmpty is on, because the argument itself is not empty, just the part before the
  // dot. The marks are written as \? since two of them before a quote would form a trigraph.
  const WeedCase cases[] = {
      {u"A'B", u"P.Q.R", false, false, false, " o'A''B'escape'\\' n'P'escape'\\'"},
      {nullptr, u"P", true, true, false, " o USER  n'P'"},
      {u"", u"", false, false, true, ""},
      {u"", u"", false, true, false, " o'' n''"},
      {nullptr, nullptr, false, false, false, ""},
      {u"\U0001F600'", u".X", false, true, true, " o'\?\?''' n''"},
  };
  for (const WeedCase& c : cases) {
    ZuStringW s;
    const unsigned short* owner = c.user ? ORA_CATALOG_USER_OWNER : P(c.owner);
    // Each prefix goes in front of its condition as given, and a null argument adds neither prefix
    // nor condition.
    ASSERT_EQ(weedOutUnwantedOwnerAndTableName(&s, " o", " n", owner, P(c.name), c.ignore, c.skipEmpty), 0);
    EXPECT_EQ(text(s), c.expected);
  }
  // The surrogate pair is copied whole.
  ZuStringW s;
  ASSERT_EQ(weedOutUnwantedOwnerAndTableName(&s, "", "", P(u"\U0001F600"), nullptr, true, false), 0);
  // Four units are the opening quote, the two halves of the pair and the closing quote, so the
  // halves sit at 1 and 2.
  ASSERT_EQ(s.length, 4u);
  EXPECT_EQ(s.data[1], 0xD83D);
  EXPECT_EQ(s.data[2], 0xDE00);
}

// Every argument at its longest and made of quotes, every branch on: the
// texts fit their fixed buffers, and every quote is doubled.
TEST_F(Or8CatalogSqlTest, LongestArgumentsFitTheBuffers) {
  // Thirty quotes are the worst case for a name of this length, since each one is written twice.
  const std::u16string quotes(30, u'\'');
  const std::u16string link(128, u'L');
  settings.useDba = true;
  settings.serverVersion = 120000;
  settings.catalogOptions = 1;
  // The logon user is made of quotes too, as some branches put the name into the text as a
  // literal.
  settings.logonUser = P(quotes.c_str());
  Or8CatalogArgs a;
  // Both catalogs get the same link, because two different ones would make the foreign key builder
  // fail before it writes anything.
  a.catalog = a.fkCatalog = P(link.c_str());
  a.schema = a.table = a.column = a.schemaPattern = a.tablePattern = a.columnPattern = a.fkSchema = a.fkTable =
      P(quotes.c_str());
  a.tableTypes = BASE_TT_ALL;
  for (Hook h : {TABLES, COLUMNS, COLPRIV, TABLEPRIV, PRIMARY, FOREIGN, PROCEDURES, PROCCOLS, STATISTICS}) {
    Or8CatalogQuery q;
    ASSERT_EQ(build(h, settings, a, &q), 0) << h;
    // The privilege texts have a room of their own size. The capacity has to equal it exactly,
    // since a larger value would mean that the buffer had grown.
    const ZUSIZE_T room = h == COLPRIV || h == TABLEPRIV ? ORA_CATALOG_PRIV_TEXT_UNITS : ORA_CATALOG_TEXT_UNITS;
    EXPECT_EQ(q.text.capacity, room) << h << " " << q.text.length;
    const std::string s = text(q.text);
    // Thirty quotes doubled are 60, and with the two around the literal the run is 62 long.
    EXPECT_NE(s.find("'" + std::string(60, '\'') + "'"), std::string::npos) << h;
    // Runs of quotes longer than an empty literal are whole arguments.
    size_t count = 0, run = 0;
    // Runs one step past the end, so a run of quotes that closes the text is also checked.
    for (size_t i = 0; i <= s.size(); i++) {
      if (i < s.size() && s[i] == '\'') {
        count++, run++;
        continue;
      }
      // Runs of one are the ends of ordinary literals and runs of two are empty ones; anything
      // longer has to be a complete argument of 62.
      if (run > 2) {
        EXPECT_EQ(run, 62u) << h << " at " << i;
      }
      run = 0;
    }
    // An odd count would mean that some literal is never closed.
    EXPECT_EQ(count % 2, 0u) << h;
  }
}

}  // namespace
