// The catalog functions against the TNS peer: the statement's catalog
// entries send the DBA probe and one dictionary query, the peer answers by
// text with scripted rows, and the framework serves what the driver made
// of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "or8catalogsql.h"
#include "or8peerstmt.h"
#include "peercatalog.h"

using tnspeer::Peer;
using tnspeer::PeerCatalog;
using tnspeer::Row;
using tnspeer::Value;

namespace {

// Only the pointer type changes and no text is copied, so the string must outlive the call that
// gets the pointer. The cast relies on SQLWCHAR being two bytes wide, like char16_t. In the
// overload for plain pointers a null stays null, which lets a test leave an argument out.
const SQLWCHAR* w(const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); }
const SQLWCHAR* w(const char16_t* s) { return reinterpret_cast<const SQLWCHAR*>(s); }

using Rows = std::vector<std::vector<std::string>>;

// Each test scripts a Peer with the steps it should answer, opens the connection on it, calls one
// or more catalog functions on st, fetches the rows and ends with finish. The texts that
// PeerCatalog collected then show what the driver sent. A step is used once, so the script fixes
// the number and the order of the requests.
class PeerCatalogTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
    // With this flag set, the first dictionary call sends the DBA probe ahead of its own query,
    // which is why the scripts with a query carry a probe step. A test that opens a second
    // connection has to set it again.
    conn->probeNeeded = true;
    const std::u16string user = u"APPUSER";
    // The length goes back to zero first because concat appends. The name must end up as exactly
    // APPUSER, since the privilege queries carry it as a literal and compare it with the schema
    // argument.
    conn->userId.length = 0;
    ASSERT_EQ(conn->userId.concat(W(user), user.size()), 0);
  }
  // The connection's keys as a connection string gives them.
  void keys(const std::string& text) {
    // A failed ASSERT returns from this helper only: the line below is then skipped, but the
    // calling test goes on with its body. The tests call keys before open, so the settings are in
    // place when the connection is made.
    ASSERT_EQ(init(text), 0) << errorNumbers();
    // The peer speaks the combined calls.
    conn->wireProtocolOptimizations = 31;
  }
  // Every row of the current result, each column as text ("<null>").
  Rows fetchAll() {
    Rows out;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(st->SQLNumResultCols(&columns), SQL_SUCCESS);
    // The guard ends a fetch that never reports SQL_NO_DATA. It also caps the result at 1000 rows
    // without a failure of its own, so a test with more rows than that needs a higher limit. The
    // largest result here has 130.
    for (int guard = 0; guard < 1000; guard++) {
      const SQLRETURN rc = st->SQLFetch();
      if (rc == SQL_NO_DATA) break;
      // SQL_SUCCESS_WITH_INFO fails this expectation, yet the row is still read. Only a real error
      // leaves the loop, with the rows gathered so far returned.
      EXPECT_EQ(rc, SQL_SUCCESS) << errorNumbers();
      if (!SQL_SUCCEEDED(rc)) break;
      std::vector<std::string> row;
      for (SQLUSMALLINT n = 1; n <= static_cast<SQLUSMALLINT>(columns); n++) {
        // The size passed on is in bytes, as SQLGetData wants it even for wide text: 512 units are
        // 1024 bytes, enough for 511 characters and the terminator. Longer text would be cut with
        // SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED accepts, so the cut would show only in the
        // compared value.
        char16_t buffer[512] = {};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(st->SQLGetData(n, SQL_C_WCHAR, buffer, sizeof buffer, &length))) << n;
        // A NULL becomes the word <null> so that it differs from an empty string. The expectations
        // depend on this: the catalog column of a local object is empty, while a column without a
        // value is NULL.
        row.push_back(length == SQL_NULL_DATA ? "<null>" : narrow(reinterpret_cast<const unsigned short*>(buffer)));
      }
      out.push_back(row);
    }
    return out;
  }
  // Lists number and text of the statement's own records for a failure message, one record to a
  // line. It serves calls whose diagnostics sit on the statement.
  std::string stmtErrors() {
    std::string out;
    for (ZUSIZE_T i = 0; i < st->errorList.getCount(); i++)
      out += std::to_string(st->errorList.errorAt(i)->stateId) + " " + narrow(st->errorList.errorAt(i)->getErrorTextW()) + "\n";
    return out;
  }
  // The ODBC numbers the statement's last call posted.
  std::vector<int> posted() {
    // The numbers keep the order of the list. Read them before the next call on the statement,
    // fetchAll included, because an ODBC call starts with a fresh set of diagnostics.
    std::vector<int> out;
    for (ZUSIZE_T i = 0; i < st->errorList.getCount(); i++) out.push_back(st->errorList.errorAt(i)->stateId);
    return out;
  }
  // Column n of every row.
  static std::vector<std::string> column(const Rows& rows, size_t n) {
    std::vector<std::string> out;
    // n counts from 1 as in the ODBC column lists, so 4 reads r[3]. A row that is too short yields
    // <missing>, which turns a wrong column count into a readable mismatch instead of a read past
    // the end.
    for (const auto& r : rows) out.push_back(n - 1 < r.size() ? r[n - 1] : "<missing>");
    return out;
  }
  // The peer's script after the logon: these steps.
  static std::vector<Peer::Step> script(std::vector<std::vector<Peer::Step>> parts) {
    // Joins the lists in the order given. A probe is a single step and needs its own braces,
    // whereas a query is already a list and can hold several steps: a probe and a query of two
    // steps make three steps in all.
    std::vector<Peer::Step> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(PeerCatalogTest, PrimaryKeysWithoutASchemaAreTheLogonUsersWholeQuery) {
  PeerCatalog catalog(kPeerVersion);
  // Without a schema the condition is a.owner=USER, so the server supplies the owner and no
  // literal is sent. The table is compared with = because SQLPrimaryKeys takes names, not
  // patterns. The text is checked as a whole, blanks included.
  const std::string kText =
      "select a.owner,a.table_name,b.column_name,b.position,a.constraint_name from sys.all_constraints a,"
      "sys.all_cons_columns b where a.owner=b.owner and a.constraint_name=b.constraint_name and "
      "a.constraint_type='P'and a.owner=USER and a.table_name='ORDERS'";
  Peer peer(script({{catalog.probe(false)},
                    catalog.query(kText, {tnspeer::constraintRow("APPUSER", "ORDERS", "ID", 1, "ORDERS_PK"),
                                          tnspeer::constraintRow("APPUSER", "ORDERS", "LINE", 2, "ORDERS_PK")})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLPrimaryKeysW(nullptr, 0, nullptr, 0, w(u"ORDERS"), SQL_NTS), SQL_SUCCESS) << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_EQ(rows, (Rows{{"", "APPUSER", "ORDERS", "ID", "1", "ORDERS_PK"},
                        {"", "APPUSER", "ORDERS", "LINE", "2", "ORDERS_PK"}}));
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(catalog.texts(), (std::vector<std::string>{tnspeer::kDbaProbe, kText}));
}

// SQLTables: the query of each argument combination, whole or by the
// pieces that show the rule.
struct TablesCase {
  // Becomes the last part of the test's name through the generator below, so it has to be unique
  // in the table and made of letters and digits.
  const char* name;
  // Connection string keys, applied before the connection opens. The test looks at the first
  // character to see whether there are any, so the pointer must not be null.
  const char* keys;
  std::function<SQLRETURN(BaseStatement*)> call;
  // False for a call that the framework answers alone. The peer then gets no steps, the test
  // expects no text at all, and the two lists below are not looked at.
  bool sendsQuery;
  // Pieces that must occur somewhere in the query, and below them pieces that must not. They are
  // plain substrings, so a piece has to match the blanks and quotes of the text exactly.
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// A null argument, as distinct from an empty string. For the schema the difference matters: null
// sets no owner pattern, while the empty string asks for PUBLIC.
const char16_t* const kNone = nullptr;

// Only the three synonym branches, byte for byte.
const std::string kSynonymsOnly =
    "select a.owner,a.synonym_name,'SYNONYM',NULL from sys.all_synonyms a, sys.all_tables b where "
    "a.table_owner=b.owner and a.table_name=b.table_name and a.owner not in('SYS','SYSTEM')and a.owner "
    "like'APP'escape'\\'and a.synonym_name like'T%'escape'\\' and a.table_name not like 'BIN$%'  union all "
    "select a.owner,a.synonym_name,'SYNONYM',NULL from sys.all_synonyms a, sys.all_views b where "
    "a.table_owner=b.owner and a.table_name=b.view_name and a.owner not in('SYS','SYSTEM')and a.owner "
    "like'APP'escape'\\'and a.synonym_name like'T%'escape'\\' and a.table_name not like 'BIN$%'  union all "
    "select a.owner,a.synonym_name,'SYNONYM',NULL from sys.all_synonyms a where exists (select * from "
    "sys.all_db_links b where a.db_link=b.db_link and (b.owner = 'PUBLIC' or b.owner = USER))and a.owner not "
    "in('SYS','SYSTEM')and a.owner like'APP'escape'\\'and a.synonym_name like'T%'escape'\\' and a.table_name "
    "not like 'BIN$%' ";

std::function<SQLRETURN(BaseStatement*)> tables(const char16_t* catalog, const char16_t* schema,
                                                const char16_t* table, const char16_t* types) {
  // The lambda copies the four pointers, not the text behind them, and runs long after this
  // function has returned. The arguments must therefore be string literals or other text that
  // lives as long as the program. A null pointer goes with length 0, and an empty string still
  // goes with SQL_NTS.
  return [=](BaseStatement* s) {
    return s->SQLTablesW(w(catalog), catalog ? SQL_NTS : 0, w(schema), schema ? SQL_NTS : 0, w(table),
                         table ? SQL_NTS : 0, w(types), types ? SQL_NTS : 0);
  };
}

// kSynonymsOnly has to stay above this table: both are filled at startup in the order they are
// defined, and the table copies the string. The type list is given both quoted, as in 'SYSTEM
// TABLE', and bare, as in TABLE,VIEW. In the expected pieces the doubled backslash is C++
// spelling, so the server sees escape'\' with one.
const TablesCase kTablesCases[] = {
    {"Catalogs", "", tables(u"%", u"", u"", kNone), true,
     {"select distinct db_link from sys.all_db_links where owner in('PUBLIC',user) union select '' from dual"}, {}},
    {"Schemas", "", tables(u"", u"%", u"", kNone), true,
     {"select username from sys.all_users where username<>'_NEXT_USER'"}, {}},
    {"TypeList", "", tables(u"", u"", u"", u"%"), false, {}, {}},
    {"SynonymsOnly", "", tables(kNone, u"APP", u"T%", u"SYNONYM"), true, {kSynonymsOnly}, {}},
    {"SystemTablesOnly", "", tables(kNone, kNone, u"T%", u"'SYSTEM TABLE'"), true,
     {"where table_type in('~','TABLE')and owner in('SYS','SYSTEM')and table_name like'T%'"},
     {"union", "not in('SYS','SYSTEM')"}},
    {"EmptySchemaIsPublic", "", tables(kNone, u"", u"T", kNone), true, {"and owner like'PUBLIC'escape'\\'"}, {}},
    {"RecycleBinFilteredOnATenOneServer", "", tables(kNone, u"APP", kNone, u"TABLE"), true,
     {"escape'\\' and table_name not like 'BIN$%' "}, {}},
    {"RecycleBinReported", "ReportRecycleBin=1", tables(kNone, u"APP", kNone, u"TABLE"), true, {}, {"BIN$"}},
    {"NoEscapeClause", "IgnoreCatalogEscapes=1", tables(kNone, u"A\\_B", u"T", u"TABLE,VIEW"), true,
     {"and owner like'A\\_B'and table_name like'T'"}, {"escape"}},
    {"QuoteInAPatternDoubled", "", tables(kNone, kNone, u"O'X%", u"TABLE"), true,
     {"and table_name like'O''X%'escape'\\'"}, {}},
};

// Takes the helpers from the fixture and the case from WithParamInterface, so a test of this class
// can call both fetchAll and GetParam.
class PeerTablesQueryTest : public PeerCatalogTest, public ::testing::WithParamInterface<TablesCase> {};

TEST_P(PeerTablesQueryTest, SendsTheQueryOfItsArguments) {
  const TablesCase& c = GetParam();
  if (*c.keys) keys(c.keys);
  PeerCatalog catalog(kPeerVersion);
  std::vector<Peer::Step> steps;
  // Without a query the script stays empty, so the type list has to be answered without the peer.
  // Otherwise the query gets no rows, as only its text matters here.
  if (c.sendsQuery) steps = script({{catalog.probe(false)}, catalog.query("", {})});
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(c.call(st), SQL_SUCCESS) << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  const std::vector<std::string> texts = catalog.texts();
  if (!c.sendsQuery) {
    EXPECT_TRUE(texts.empty());
    // The framework's four type rows.
    EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"}));
    return;
  }
  // An ASSERT, because the lines below index both texts and a missing one must stop the test
  // first.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], tnspeer::kDbaProbe);
  const std::string& q = texts[1];
  for (const std::string& piece : c.present) EXPECT_NE(q.find(piece), std::string::npos) << piece << "\n" << q;
  for (const std::string& piece : c.absent) EXPECT_EQ(q.find(piece), std::string::npos) << piece << "\n" << q;
  // The probe was answered with a refusal, so no view of the DBA catalog may appear, whatever the
  // arguments were.
  EXPECT_EQ(q.find("dba_"), std::string::npos) << q;
}

// The generator puts the case name in place of a number, so one case can be picked with a filter
// such as Cases/PeerTablesQueryTest.SendsTheQueryOfItsArguments/Schemas.
INSTANTIATE_TEST_SUITE_P(Cases, PeerTablesQueryTest, ::testing::ValuesIn(kTablesCases),
                         [](const ::testing::TestParamInfo<TablesCase>& i) { return std::string(i.param.name); });

// The rows of the list modes and of an ordinary call: link names with the
// empty catalog, owners, and a SYS table reported as a system table.
TEST_F(PeerCatalogTest, TablesRowsOfTheListsAndTheSystemTableType) {
  PeerCatalog catalog(kPeerVersion);
  // One script serves three calls on one connection, with a single probe in front. The peer sends
  // LNK ahead of the null link, yet the result below starts with the null one, shown as the empty
  // catalog.
  Peer peer(script({{catalog.probe(false)},
                    catalog.query("", {Row{Value("LNK")}, Row{Value()}}),
                    catalog.query("", {tnspeer::ownerRow("APP"), tnspeer::ownerRow("SYS")}),
                    catalog.query("", {tnspeer::tableRow("SYS", "DUAL", "TABLE"),
                                       tnspeer::tableRow("APP", "ORDERS", "TABLE", std::string("the orders")),
                                       tnspeer::tableRow("APP", "V1", "VIEW")})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(tables(u"%", u"", u"", kNone)(st), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(fetchAll(), (Rows{{"", "<null>", "<null>", "<null>", "<null>"}, {"LNK", "<null>", "<null>", "<null>", "<null>"}}));
  // Fetching to the end does not close the cursor, and a catalog function needs a statement
  // without an open one. Closing it lets the same statement be used for the next call.
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(tables(u"", u"%", u"", kNone)(st), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(column(fetchAll(), 2), (std::vector<std::string>{"APP", "SYS"}));
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(tables(kNone, u"%", u"%", kNone)(st), SQL_SUCCESS) << errorNumbers();
  // The rows stand in the order of their type: SYSTEM TABLE, TABLE, VIEW. The peer called DUAL a
  // plain TABLE, and its owner SYS is what makes it a system table. A table without remarks shows
  // NULL in the last column.
  EXPECT_EQ(fetchAll(), (Rows{{"", "SYS", "DUAL", "SYSTEM TABLE", "<null>"},
                              {"", "APP", "ORDERS", "TABLE", "the orders"},
                              {"", "APP", "V1", "VIEW", "<null>"}}));
  EXPECT_TRUE(finish(peer));
  // One probe for the three calls of the logon.
  EXPECT_EQ(catalog.count(tnspeer::kDbaProbe), 1);
}

// Dictionary rows come 128 to a call: 130 tables take the execute and one
// fetch.
TEST_F(PeerCatalogTest, TablesComeInBatchesOf128Rows) {
  PeerCatalog catalog(kPeerVersion);
  std::vector<Row> many;
  // Starting at 1000 gives every name four digits, T1000 to T1129, so sorting them as text keeps
  // the order of the numbers and the first and last rows are known.
  for (int i = 0; i < 130; i++) many.push_back(tnspeer::tableRow("APP", "T" + std::to_string(1000 + i), "TABLE"));
  const std::vector<Peer::Step> query = catalog.query("", many);
  // Checks the script before it is used: 128 rows go with the execute and the remaining 2 with one
  // fetch. If the batch size in the helper changed, the test would stop here and not at a
  // confusing row count.
  ASSERT_EQ(query.size(), 2u);
  Peer peer(script({{catalog.probe(false)}, query}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(tables(kNone, u"APP", u"T%", u"TABLE")(st), SQL_SUCCESS) << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(rows.size(), 130u);
  EXPECT_EQ(rows.front()[2], "T1000");
  EXPECT_EQ(rows.back()[2], "T1129");
  // The probe, the execute and the fetch. The logon is not among the counted requests.
  EXPECT_EQ(peer.requests().size(), 3u);
}

// Names past 30 bytes (the identifiers of later servers, up to 128) come
// whole; one past even that is cut, and the call that read it says so
// with 01004.
TEST_F(PeerCatalogTest, LongNamesComeWholeAndACutOneWarns) {
  // Three lengths around the limit: middle has 40 characters, past the old 30; longest has exactly
  // 128 and must not be cut; past has 200 and loses 72.
  const std::string longest(128, 'N'), past(200, 'P'), middle = "T" + std::string(39, 'M');
  PeerCatalog catalog(kPeerVersion);
  Peer peer(script({{catalog.probe(false)},
                    catalog.query("", {tnspeer::tableRow("APP", middle, "TABLE"), tnspeer::tableRow("APP", longest, "TABLE"),
                                       tnspeer::tableRow("APP", past, "TABLE")})}));
  ASSERT_TRUE(open(peer));
  // The warning comes from SQLTables itself and not from a later fetch. The record is looked at
  // before fetchAll runs, whose calls would replace it, and the count is asserted first because
  // errorAt(0) needs an entry.
  ASSERT_EQ(tables(kNone, u"APP", u"%", u"TABLE")(st), SQL_SUCCESS_WITH_INFO) << stmtErrors();
  ASSERT_GE(st->errorList.getCount(), 1u);
  EXPECT_EQ(st->errorList.errorAt(0)->stateId, 4);
  // In the order of their names.
  EXPECT_EQ(column(fetchAll(), 3), (std::vector<std::string>{longest, past.substr(0, 128), middle}));
  EXPECT_TRUE(finish(peer));
}

// SQLTablePrivileges: the ALL_ branches of the patterns, the six values.
TEST_F(PeerCatalogTest, TablePrivilegesRowsAndQuery) {
  PeerCatalog catalog(kPeerVersion);
  // The six scripted values are owner, table, grantor, grantee, privilege and grantable. They
  // become columns 2 to 7 of the result, behind the empty catalog.
  Peer peer(script({{catalog.probe(false)},
                    catalog.query("", {Row{Value("APP"), Value("T1"), Value("APP"), Value("BOB"), Value("SELECT"),
                                           Value("NO")}})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLTablePrivilegesW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"T%"), SQL_NTS), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(fetchAll(), (Rows{{"", "APP", "T1", "APP", "BOB", "SELECT", "NO"}}));
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(catalog.texts().size(), 2u);
  // Both arguments are patterns for this function, so each branch uses like with an escape clause,
  // unlike the = of the primary key query. The recycle bin filter stands in both branches, and so
  // must any further condition on the names.
  EXPECT_EQ(catalog.texts()[1],
            "select owner,table_name,'SYS',owner,'ALL','YES' from sys.all_catalog where owner not in('SYS','SYSTEM') "
            "and table_name not like 'BIN$%'  and table_name like'T%'escape'\\' and owner like'APP'escape'\\' UNION "
            "select table_schema,table_name,grantor,grantee,privilege,grantable from sys.all_tab_privs where "
            "table_name not like 'BIN$%'  and table_name like 'T%'escape'\\' and table_schema like'APP'escape'\\'");
}

// SQLColumns: the whole query, and the type mapping of each kind of column.
TEST_F(PeerCatalogTest, ColumnsQueryAndTheValuesOfEachType) {
  PeerCatalog catalog(kPeerVersion);
  const std::string kText =
      "select a.owner,a.table_name,a.column_name,data_type,data_length,data_precision,data_scale,nullable,NULL,"
      "NULL,column_id,data_length from sys.all_tab_columns a where 1=1 and a.owner like'APP'escape'\\'and "
      "a.table_name like'T'escape'\\' and a.table_name not like 'BIN$%' order by 1,2,column_id";
  // Builds one dictionary row. The length is stored twice because the query selects data_length in
  // two places, and only the column with id 1 is made not nullable, which gives the single 0 in
  // the NULLABLE check.
  auto col = [](const char* name, const char* type, tnspeer::Number length, tnspeer::Number precision,
                tnspeer::Number scale, int64_t id) {
    tnspeer::ColumnRow c;
    c.column = name;
    c.type = type;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    c.id = id;
    c.dataLength = length;
    c.nullable = id == 1 ? "N" : "Y";
    return tnspeer::columnRow(c);
  };
  // A number without a value, sent as NULL. A NUMBER whose precision and scale are both missing is
  // what the driver takes for a float.
  const tnspeer::Number none;
  // F has no precision and becomes SQL_DOUBLE (8), while D2 with precision 10 and scale 2 becomes
  // SQL_DECIMAL (3). A DATE has size 19, the length of yyyy-mm-dd hh:mm:ss. TS adds a point and
  // six digits, 19 + 1 + 6 = 26, and loses the (6) from its type name. V0 has length 0 and is
  // reported with 128.
  Peer peer(script({{catalog.probe(false)},
                    catalog.query(kText, {col("F", "NUMBER", 22, none, none, 1), col("D2", "NUMBER", 22, 10, 2, 2),
                                          col("TS", "TIMESTAMP(6)", 11, none, 6, 3), col("DT", "DATE", 7, none, none, 4),
                                          col("V0", "VARCHAR2", 0, none, none, 5)})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLColumnsW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(catalog.texts(), (std::vector<std::string>{tnspeer::kDbaProbe, kText}));
  EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"F", "D2", "TS", "DT", "V0"}));
  // DATA_TYPE, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, NULLABLE.
  EXPECT_EQ(column(rows, 5), (std::vector<std::string>{"8", "3", "93", "93", "12"}));
  EXPECT_EQ(column(rows, 6), (std::vector<std::string>{"NUMBER", "NUMBER", "TIMESTAMP", "DATE", "VARCHAR2"}));
  // The driver leaves the size of a float NULL; the framework reports 15.
  EXPECT_EQ(column(rows, 7), (std::vector<std::string>{"15", "10", "26", "19", "128"}));
  // Column 9 is DECIMAL_DIGITS: the scale 2 of D2, and for TS in the next line its 6 digits of
  // fractional seconds.
  EXPECT_EQ(column(rows, 9)[1], "2");
  EXPECT_EQ(column(rows, 9)[2], "6");
  EXPECT_EQ(column(rows, 11), (std::vector<std::string>{"0", "1", "1", "1", "1"}));
  EXPECT_EQ(column(rows, 17), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// SQLColumns: every column of a row for each kind of column the
// dictionary describes, as the mapping table gives it (the framework
// derives BUFFER_LENGTH, NUM_PREC_RADIX, SQL_DATA_TYPE, SQL_DATETIME_SUB
// and IS_NULLABLE from the row).
TEST_F(PeerCatalogTest, ColumnsRowsOfEveryKindColumnByColumn) {
  PeerCatalog catalog(kPeerVersion);
  const tnspeer::Number none;
  // Like the helper of the test above, but nullability, remarks and default are arguments too,
  // since this test compares those columns as well.
  auto col = [](const char* name, const char* type, tnspeer::Number length, tnspeer::Number precision,
                tnspeer::Number scale, int64_t id, const char* nullable, tnspeer::Text remarks,
                tnspeer::Text defaultValue) {
    tnspeer::ColumnRow c;
    c.column = name;
    c.type = type;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    c.id = id;
    c.dataLength = length;
    c.nullable = nullable;
    c.remarks = remarks;
    c.defaultValue = defaultValue;
    return tnspeer::columnRow(c);
  };
  // A text without a value. It must come out as NULL in REMARKS and COLUMN_DEF, not as an empty
  // string.
  const tnspeer::Text noText;
  Peer peer(script({{catalog.probe(false)},
                    catalog.query("", {col("N", "NUMBER", 22, 12, 3, 1, "N", std::string("amount"), std::string("0")),
                                       col("V", "VARCHAR2", 40, none, none, 2, "Y", noText, noText),
                                       col("C", "CHAR", 3, none, none, 3, "Y", noText, noText),
                                       col("D", "DATE", 7, none, none, 4, "Y", noText, std::string("SYSDATE")),
                                       col("R", "RAW", 16, none, none, 5, "Y", noText, noText),
                                       col("L", "LONG", 0, none, none, 6, "Y", noText, noText),
                                       col("CL", "CLOB", 4000, none, none, 7, "Y", noText, noText),
                                       col("B", "BLOB", 4000, none, none, 8, "Y", noText, noText)})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLColumnsW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  const std::string n = "<null>", big = "2147483647";
  // The 18 columns in ODBC order. N has precision 12 and a buffer of 14, with two more for sign
  // and point. The DATE splits its type 93 into 9 and subcode 3, and its buffer of 16 is the size
  // of the timestamp structure. The long types report 2147483647 whether the dictionary gave
  // length 0 or 4000.
  const Rows expected = {
      {"", "APP", "T", "N", "3", "NUMBER", "12", "14", "3", "10", "0", "amount", "0", "3", n, n, "1", "NO"},
      {"", "APP", "T", "V", "12", "VARCHAR2", "40", "40", n, n, "1", n, n, "12", n, "40", "2", "YES"},
      {"", "APP", "T", "C", "1", "CHAR", "3", "3", n, n, "1", n, n, "1", n, "3", "3", "YES"},
      {"", "APP", "T", "D", "93", "DATE", "19", "16", "0", n, "1", n, "SYSDATE", "9", "3", n, "4", "YES"},
      {"", "APP", "T", "R", "-3", "RAW", "16", "16", n, n, "1", n, n, "-3", n, "16", "5", "YES"},
      {"", "APP", "T", "L", "-1", "LONG", big, big, n, n, "1", n, n, "-1", n, big, "6", "YES"},
      {"", "APP", "T", "CL", "-1", "CLOB", big, big, n, n, "1", n, n, "-1", n, big, "7", "YES"},
      {"", "APP", "T", "B", "-4", "BLOB", big, big, n, n, "1", n, n, "-4", n, big, "8", "YES"},
  };
  // The row counts must agree before the loop, which indexes both lists with the same i. A
  // mismatch in a row is then reported with the column's name, the fourth value.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i], expected[i]) << expected[i][3];
}

// SQLColumns of a name the column view does not know: the framework's
// internal table listing sends only the synonym branches, without an
// owner condition on SYS and SYSTEM.
TEST_F(PeerCatalogTest, ColumnsOfAnUnknownNameListTheSynonymsWithoutTheSystemCondition) {
  PeerCatalog catalog(kPeerVersion);
  // The first empty answer is the column query. Finding no rows there, the framework lists tables
  // to look for synonyms, and the second empty answer ends that search.
  Peer peer(script({{catalog.probe(false)}, catalog.query("", {}), catalog.query("", {})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLColumnsW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"S%"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << stmtErrors();
  EXPECT_TRUE(fetchAll().empty());
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(catalog.texts().size(), 3u);
  const std::string q = catalog.texts()[2];
  // rfind with position 0 can match only at the start, so this is a prefix test: the text begins
  // with the first synonym branch and no table branch stands before it.
  EXPECT_EQ(q.rfind("select a.owner,a.synonym_name,'SYNONYM',NULL from sys.all_synonyms a, sys.all_tables b", 0), 0u)
      << q;
  // An application's own SQLTables call for synonyms carries not in('SYS','SYSTEM'). This listing
  // must not, or a synonym owned by one of those users would not be found.
  EXPECT_EQ(q.find("SYSTEM"), std::string::npos) << q;
  EXPECT_NE(q.find("and a.owner like'APP'escape'\\'and a.synonym_name like'S%'escape'\\'"), std::string::npos) << q;
}

TEST_F(PeerCatalogTest, ColumnsAsCharReadsCharacterLengthsOnANineServer) {
  keys("ColumnsAsChar=1");
  PeerCatalog catalog(kPeerVersion);
  // A row: without one the framework would go on to describe the tables.
  Peer peer(script({{catalog.probe(false)}, catalog.query("", {tnspeer::columnRow(tnspeer::ColumnRow())})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLColumnsW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS, nullptr, 0), SQL_SUCCESS) << stmtErrors();
  fetchAll();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(catalog.texts().size(), 2u);
  // The fifth selected value is char_length here, where the query without this key has
  // data_length. Only the beginning is compared, as the rest does not depend on the first length.
  EXPECT_EQ(catalog.texts()[1].rfind("select a.owner,a.table_name,a.column_name,data_type,char_length,", 0), 0u)
      << catalog.texts()[1];
}

// A user without the DBA catalog: the ALL_ views, no diagnostic, and the
// probe once for three calls.
TEST_F(PeerCatalogTest, RefusedProbeGivesTheAllViewsOncePerLogonWithoutADiagnostic) {
  PeerCatalog catalog(kPeerVersion);
  // The script holds one probe for three calls, so a second probe would arrive where the peer is
  // to answer a query.
  Peer peer(script({{catalog.probe(false)}, catalog.query("", {}), catalog.query("", {}), catalog.query("", {})}));
  ASSERT_TRUE(open(peer));
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(st->SQLPrimaryKeysW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS), SQL_SUCCESS) << i << stmtErrors();
    // Checked ahead of fetchAll, while the records of the catalog call itself are still in the
    // list.
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(fetchAll().empty());
    ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
  EXPECT_TRUE(finish(peer));
  const std::vector<std::string> texts = catalog.texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(catalog.count(tnspeer::kDbaProbe), 1);
  // Index 0 is the probe, so the loop over the dictionary queries starts at 1.
  for (size_t i = 1; i < texts.size(); i++) {
    EXPECT_NE(texts[i].find("from sys.all_constraints a,sys.all_cons_columns b"), std::string::npos) << texts[i];
    EXPECT_EQ(texts[i].find("dba_"), std::string::npos) << texts[i];
  }
}

// The DBA branches of SQLColumnPrivileges: the logon user's own branch only
// for the logon user's schema, the DBA-role branch unless IgnoreDBAPrivileges.
struct PrivilegeCase {
  const char* name;
  const char* keys;
  // Null leaves the schema out, and the driver then uses the logon user, APPUSER.
  const char16_t* schema;
  // userBranch says whether the query starts with the branch that grants ALL to the logon user,
  // and roleBranch whether it looks into dba_role_privs.
  bool userBranch, roleBranch;
};
// The third case names APPUSER outright and still expects the user branch: what counts is that the
// schema equals the logon user, not that it was left out.
const PrivilegeCase kPrivilegeCases[] = {
    {"LogonUsersSchema", "", nullptr, true, true},
    {"OtherSchema", "", u"OTHER", false, true},
    {"IgnoreDbaPrivileges", "IgnoreDBAPrivileges=1", u"APPUSER", true, false},
};
class PeerPrivilegeQueryTest : public PeerCatalogTest, public ::testing::WithParamInterface<PrivilegeCase> {};

TEST_P(PeerPrivilegeQueryTest, DbaBranchesFollowTheSchemaAndTheKey) {
  const PrivilegeCase& c = GetParam();
  if (*c.keys) keys(c.keys);
  PeerCatalog catalog(kPeerVersion);
  // Here the probe succeeds, so the query may read the DBA views, in contrast to the tests with
  // probe(false).
  Peer peer(script({{catalog.probe(true)}, catalog.query("", {})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLColumnPrivilegesW(nullptr, 0, w(c.schema), c.schema ? SQL_NTS : 0, w(u"T"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS)
      << errorNumbers();
  fetchAll();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(catalog.texts().size(), 2u);
  const std::string q = catalog.texts()[1];
  // The owner appears as a literal even when no schema was given, here 'APPUSER', where the
  // primary key query writes USER instead.
  const std::string owner = c.schema ? "'" + narrow(reinterpret_cast<const unsigned short*>(c.schema)) + "'" : "'APPUSER'";
  // A comparison with 0 asks whether the query starts with this branch. Setting the result against
  // userBranch checks both directions in one line: the branch leads the text when it should and
  // does not when it should not.
  EXPECT_EQ(q.find("select owner,table_name,column_name,'SYS','APPUSER','ALL','YES' from sys.dba_tab_columns where "
                   "owner not in('SYS','SYSTEM') and table_name ='T' and owner =" + owner) == 0,
            c.userBranch)
      << q;
  EXPECT_EQ(q.find("dba_role_privs") != std::string::npos, c.roleBranch) << q;
  // This branch and the one on dba_col_privs below are expected in all three cases, whatever the
  // schema and the key are.
  EXPECT_NE(q.find("sys.dba_sys_privs b where owner not in('SYS','SYSTEM') and owner = grantee and privilege = "
                   "'EXP_FULL_DATABASE' and table_name ='T' and owner =" + owner),
            std::string::npos)
      << q;
  EXPECT_NE(q.find("grantor,grantee,privilege,grantable from sys.dba_col_privs where table_name ='T' and owner =" + owner),
            std::string::npos)
      << q;
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerPrivilegeQueryTest, ::testing::ValuesIn(kPrivilegeCases),
                         [](const ::testing::TestParamInfo<PrivilegeCase>& i) { return std::string(i.param.name); });

TEST_F(PeerCatalogTest, ForeignKeysUnderTwoCatalogsAreRefusedBeforeAnythingIsSent) {
  // With no steps scripted the peer has nothing to answer. The primary key side names L1 and the
  // foreign key side L2, and the call has to fail before it asks the server.
  Peer peer(std::vector<Peer::Step>{});
  ASSERT_TRUE(open(peer));
  EXPECT_EQ(st->SQLForeignKeysW(w(u"L1"), SQL_NTS, w(u"APP"), SQL_NTS, w(u"P"), SQL_NTS, w(u"L2"), SQL_NTS, w(u"APP"),
                                SQL_NTS, w(u"F"), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(posted(), (std::vector<int>{BASE_ERR_NO_SUCH_NAMES}));
  EXPECT_TRUE(finish(peer));
  EXPECT_TRUE(peer.requests().empty());
}

// DELETE_RULE by the environment's ODBC version.
TEST_F(PeerCatalogTest, ForeignKeyDeleteRulesForOdbcThreeAndTwo) {
  for (int odbc2 : {0, 1}) {
    SCOPED_TRACE(odbc2);
    env->odbc2Behaviour = odbc2;
    // The first pass has used up the probe. Each pass opens a connection to a new peer whose
    // script begins with a probe, so the flag must be set again.
    conn->probeNeeded = true;
    PeerCatalog catalog(kPeerVersion);
    // The three rows differ in their rule, and two get their own table name so that each can be
    // told apart in the result. cascade keeps the default name F, and none keeps the default rule.
    tnspeer::ForeignRow cascade, none, other;
    cascade.deleteRule = std::string("CASCADE");
    none.fkTable = "G";
    other.fkTable = "H";
    other.deleteRule = std::string("SET NULL");
    Peer peer(script({{catalog.probe(false)},
                      catalog.query("", {tnspeer::foreignRow(cascade), tnspeer::foreignRow(none),
                                         tnspeer::foreignRow(other)})}));
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(st->SQLForeignKeysW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"P"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
              SQL_SUCCESS)
        << errorNumbers();
    const Rows rows = fetchAll();
    EXPECT_TRUE(finish(peer));
    EXPECT_EQ(column(rows, 7), (std::vector<std::string>{"F", "G", "H"}));
    // CASCADE is 0 under both versions. The row with the default rule gives SQL_NO_ACTION (3) for
    // ODBC 3 and SQL_RESTRICT (1) for ODBC 2. The SET NULL row is expected with a NULL rule.
    EXPECT_EQ(column(rows, 11), (std::vector<std::string>{"0", odbc2 ? "1" : "3", "<null>"}));
    EXPECT_EQ(column(rows, 10), (std::vector<std::string>{"<null>", "<null>", "<null>"}));
    ASSERT_EQ(catalog.texts().size(), 2u);
    EXPECT_NE(catalog.texts()[1].find("a.owner=c.r_owner and b.position=d.position and a.owner='APP'and "
                                      "a.table_name='P'"),
              std::string::npos)
        << catalog.texts()[1];
    // Closes the cursor and then this pass's pipe, in that order, so that the next pass can open
    // its own peer with the same statement and connection objects.
    ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    link.tcp.closePipe();
  }
}

// SQLProcedures: the logon user's objects without a schema, package
// members by their dotted names, an overloaded member once with its remark.
TEST_F(PeerCatalogTest, ProceduresOfTheCurrentSchemaWithPackageMembers) {
  PeerCatalog catalog(kPeerVersion);
  // The third value tells the kind: 1 is a procedure and stays 1 in PROCEDURE_TYPE, while 0 is
  // reported as 2, a function. The "3" of PKG.CALC is the number of overloads, which the driver
  // works into the remark while returning the member as one row.
  Peer peer(script({{catalog.probe(false)},
                    catalog.query("", {tnspeer::procedureRow("APPUSER", "ADD_ORDER", 1),
                                       tnspeer::procedureRow("APPUSER", "PKG.CALC", 0, "3"),
                                       tnspeer::procedureRow("APPUSER", "PKG.RUN", 1)})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLProceduresW(nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(column(rows, 3), (std::vector<std::string>{"ADD_ORDER", "PKG.CALC", "PKG.RUN"}));
  EXPECT_EQ(column(rows, 7), (std::vector<std::string>{"<null>", "The procedure is overloaded: 3 versions exist.",
                                                       "<null>"}));
  EXPECT_EQ(column(rows, 8), (std::vector<std::string>{"1", "2", "1"}));
  ASSERT_EQ(catalog.texts().size(), 2u);
  const std::string q = catalog.texts()[1];
  // The user condition has to stand in both parts of the query: here beside the status of the
  // standalone objects, and in the next check in the part that reads package members.
  EXPECT_NE(q.find(" and a.status = 'VALID' and a.owner like USER escape'\\'"), std::string::npos) << q;
  EXPECT_NE(q.find(" b.package_name IS NOT NULL and b.owner like USER escape'\\' group by "), std::string::npos) << q;
}

TEST_F(PeerCatalogTest, ProceduresOfEverySchemaWithoutUseCurrentSchema) {
  keys("UseCurrentSchema=0");
  PeerCatalog catalog(kPeerVersion);
  Peer peer(script({{catalog.probe(false)}, catalog.query("", {})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLProceduresW(nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << stmtErrors();
  fetchAll();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(catalog.texts().size(), 2u);
  // The blank after USER matters: it matches the condition "like USER escape" that the query has
  // without this key, and so shows that neither part is limited to the logon user.
  EXPECT_EQ(catalog.texts()[1].find("USER "), std::string::npos) << catalog.texts()[1];
}

// SQLProcedureColumns: a REF CURSOR argument is dropped and the others are
// numbered without a gap; the driver's count and the framework's give one
// numbering over two procedures; a return value comes first.
TEST_F(PeerCatalogTest, ProcedureColumnsDropRefCursorsAndNumberLikeTheFramework) {
  keys("SmallProcColVarchar=1");
  PeerCatalog catalog(kPeerVersion);
  auto arg = [](const char* procedure, const char* name, int64_t columnType, const char* type, int64_t position) {
    tnspeer::ProcColumnRow a;
    a.owner = "APP";
    a.procedure = procedure;
    a.name = name;
    a.columnType = columnType;
    a.type = type;
    a.position = position;
    // Only a VARCHAR2 argument loses its length and radix. That missing length is what makes the
    // driver fall back on the size chosen by SmallProcColVarchar.
    if (std::string(type) == "VARCHAR2") {
      a.length = tnspeer::Number();
      a.radix = tnspeer::Number();
    }
    return tnspeer::procArgumentRow(a);
  };
  // In PKG.F the cursor at position 1 is dropped, so positions 0, 2 and 3 are reported as 0, 1 and
  // 2. In PKG.G the cursor at 2 is dropped, and 1 and 3 become 1 and 2. The numbering starts anew
  // with the second procedure.
  Peer peer(script({{catalog.probe(false)},
                    catalog.query("", {arg("PKG.F", "RETURN_VALUE", 5, "NUMBER", 0), arg("PKG.F", "CUR", 4, "REF CURSOR", 1),
                                       arg("PKG.F", "UNKNOWN", 1, "VARCHAR2", 2), arg("PKG.F", "N", 2, "NUMBER", 3),
                                       arg("PKG.G", "A", 1, "NUMBER", 1), arg("PKG.G", "OUT_CUR", 4, "REF CURSOR", 2),
                                       arg("PKG.G", "B", 1, "NUMBER", 3)})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLProcedureColumnsW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"PKG.%"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(column(rows, 3), (std::vector<std::string>{"PKG.F", "PKG.F", "PKG.F", "PKG.G", "PKG.G"}));
  EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"RETURN_VALUE", "UNKNOWN", "N", "A", "B"}));
  EXPECT_EQ(column(rows, 5), (std::vector<std::string>{"5", "1", "2", "1", "1"}));
  EXPECT_EQ(column(rows, 18), (std::vector<std::string>{"0", "1", "2", "1", "2"}));
  // A VARCHAR2 argument without a length under SmallProcColVarchar.
  EXPECT_EQ(column(rows, 8)[1], "999");
  EXPECT_EQ(column(rows, 9)[1], "999");
  ASSERT_EQ(catalog.texts().size(), 2u);
  const std::string q = catalog.texts()[1];
  EXPECT_EQ(q.rfind("(select /*+ RULE */ a.owner,decode (b.object_type,'PACKAGE',", 0), 0u) << q;
  // The argument PKG.% is split at the dot: the package part is matched against OBJECT_NAME as
  // 'PKG'.
  EXPECT_NE(q.find("AND a.owner like 'APP'escape'\\'AND b.OBJECT_NAME like 'PKG'escape'\\'"), std::string::npos) << q;
  EXPECT_NE(q.find(") order by 1,2,10"), std::string::npos) << q;
}

// SQLStatistics with SQL_INDEX_UNIQUE: only the unique indexes are asked
// for, and the application's call gets the table's own row.
TEST_F(PeerCatalogTest, StatisticsOfUniqueIndexesWithTheTableRow) {
  PeerCatalog catalog(kPeerVersion);
  tnspeer::IndexRow pk;
  // The peer sends the table row first, but the result has the index row first, so the checks
  // below read the index from rows[0].
  Peer peer(script({{catalog.probe(false)},
                    catalog.query("", {tnspeer::tableStatisticsRow("APP", "T"), tnspeer::indexRow(pk)})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLStatisticsW(nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
            SQL_SUCCESS)
      << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(rows.size(), 2u);
  // The table row sorts by the null collation, after the index.
  EXPECT_EQ(column(rows, 7), (std::vector<std::string>{"3", "0"}));
  // Indexes into a row count from 0, unlike column(): [5] is INDEX_NAME, the sixth column, and [9]
  // is ASC_OR_DESC, the tenth.
  EXPECT_EQ(rows[0][5], "T_PK");
  EXPECT_EQ(rows[0][9], "A");
  ASSERT_EQ(catalog.texts().size(), 2u);
  const std::string q = catalog.texts()[1];
  // The uniqueness condition belongs to the index branch alone. The table branch comes after the
  // union all without it, or the table row would be lost for SQL_INDEX_UNIQUE.
  EXPECT_NE(q.find("and a.table_owner='APP' and a.table_name='T' and uniqueness='UNIQUE'  union all "), std::string::npos) << q;
  EXPECT_NE(q.find("d.owner,d.object_name,0,NULL,NULL,0,0,NULL,NULL from sys.all_objects d where object_type in "
                   "('TABLE', 'SYNONYM') and d.owner='APP' and d.object_name='T') ORDER by 3,4,5,7"),
            std::string::npos)
      << q;
}

// SQLSpecialColumns: SQL_ROWVER is empty without a call; SQL_BEST_ROWID
// within a transaction is the one ROWID row after a describe and no query.
TEST_F(PeerCatalogTest, SpecialColumnsRowIdWithoutAQuery) {
  PeerCatalog catalog(kPeerVersion);
  // Two describes for three calls and no probe: the SQL_ROWVER call must use up none of them, and
  // the two scopes take one each.
  Peer peer(script({{catalog.describe("SELECT ROWID FROM \"APP\".\"T\"", true)},
                    {catalog.describe("SELECT ROWID FROM \"APP\".\"T\"", true)}}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLSpecialColumnsW(SQL_ROWVER, nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS, SQL_SCOPE_CURROW,
                                   SQL_NULLABLE),
            SQL_SUCCESS)
      << errorNumbers();
  EXPECT_TRUE(fetchAll().empty());
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  for (SQLUSMALLINT scope : {SQL_SCOPE_CURROW, SQL_SCOPE_TRANSACTION}) {
    ASSERT_EQ(st->SQLSpecialColumnsW(SQL_BEST_ROWID, nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS, scope,
                                     SQL_NULLABLE),
              SQL_SUCCESS)
        << errorNumbers();
    // Both scopes report SCOPE 1, SQL_SCOPE_TRANSACTION, because a row id found for the current
    // row also holds for the transaction. The type is 12, a VARCHAR of 18 characters, and the
    // final 2 is SQL_PC_PSEUDO, marking ROWID as a pseudo column.
    EXPECT_EQ(fetchAll(), (Rows{{"1", "ROWID", "12", "ROWID", "18", "18", "<null>", "2"}})) << scope;
    ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
  EXPECT_TRUE(finish(peer));
  // Two describes and nothing executed.
  EXPECT_EQ(peer.requests().size(), 2u);
}

// A table that does not exist: the describe fails silently and the
// framework's answer from the unique indexes is empty, without an error.
TEST_F(PeerCatalogTest, SpecialColumnsOfAMissingTableAreEmptyWithoutAnError) {
  PeerCatalog catalog(kPeerVersion);
  // The failed describe comes first, and only then does the emulation need the dictionary. That is
  // why the probe stands second in this script.
  Peer peer(script({{catalog.describe("SELECT ROWID FROM \"APP\".\"NONE\"", false), catalog.probe(false)},
                    catalog.query("", {})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLSpecialColumnsW(SQL_BEST_ROWID, nullptr, 0, w(u"APP"), SQL_NTS, w(u"NONE"), SQL_NTS,
                                   SQL_SCOPE_CURROW, SQL_NULLABLE),
            SQL_SUCCESS)
      << errorNumbers();
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(fetchAll().empty());
  EXPECT_TRUE(finish(peer));
  // The describe was refused, so the connection's own handler is checked as well as the statement:
  // a record left there could surface with a later call.
  EXPECT_TRUE(conn->errorHandler->getLastErrorRecord() == nullptr);
  ASSERT_EQ(catalog.texts().size(), 3u);
  // The emulation's index query has no table row.
  EXPECT_EQ(catalog.texts()[2].find("d.object_name"), std::string::npos) << catalog.texts()[2];
  EXPECT_NE(catalog.texts()[2].find("uniqueness='UNIQUE'"), std::string::npos) << catalog.texts()[2];
}

// SQL_SCOPE_SESSION: the framework's emulation from the unique indexes and
// the columns' types.
TEST_F(PeerCatalogTest, SpecialColumnsOfTheSessionComeFromTheUniqueIndexes) {
  PeerCatalog catalog(kPeerVersion);
  tnspeer::IndexRow pk;
  tnspeer::ColumnRow id;
  id.column = "ID";
  id.type = "NUMBER";
  id.length = 22;
  id.precision = 10;
  id.scale = 0;
  id.nullable = "N";
  // No describe is scripted, because a row id is not used for the session scope. The index query
  // names the columns of the unique key, and the column query that follows supplies their types.
  Peer peer(script({{catalog.probe(false)}, catalog.query("", {tnspeer::indexRow(pk)}),
                    catalog.query("", {tnspeer::columnRow(id)})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLSpecialColumnsW(SQL_BEST_ROWID, nullptr, 0, w(u"APP"), SQL_NTS, w(u"T"), SQL_NTS,
                                   SQL_SCOPE_SESSION, SQL_NO_NULLS),
            SQL_SUCCESS)
      << errorNumbers();
  const Rows rows = fetchAll();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(rows.size(), 1u);
  // 2 is SQL_SCOPE_SESSION. The type 3 in the third value is SQL_DECIMAL, from the NUMBER with
  // precision 10 and scale 0 that the second query described.
  EXPECT_EQ(rows[0][0], "2");
  EXPECT_EQ(rows[0][1], "ID");
  EXPECT_EQ(rows[0][2], "3");
  ASSERT_EQ(catalog.texts().size(), 3u);
  EXPECT_EQ(catalog.texts()[1].find("d.object_name"), std::string::npos);
}

// A dictionary query the server refuses (a link that does not exist) is an
// empty result without a diagnostic, and leaves nothing for the next call.
TEST_F(PeerCatalogTest, RefusedDictionaryQueryIsAnEmptyResultAndItsRecordsGo) {
  PeerCatalog catalog(kPeerVersion);
  // The script has two probes because the first one asked through the link NOLINK. Its answer does
  // not count for the local dictionary, so the second call probes again without a link.
  Peer peer(script({{catalog.probe(false, "@NOLINK"),
                     catalog.refuse("", 2019, "ORA-02019: connection description for remote database not found\n"),
                     catalog.probe(false)},
                    catalog.query("", {tnspeer::constraintRow("APPUSER", "T", "ID", 1, "T_PK")})}));
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(st->SQLPrimaryKeysW(w(u"NOLINK"), SQL_NTS, nullptr, 0, w(u"T"), SQL_NTS), SQL_SUCCESS) << errorNumbers();
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(fetchAll().empty());
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(st->SQLPrimaryKeysW(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS), SQL_SUCCESS) << errorNumbers();
  EXPECT_TRUE(posted().empty());
  // One row shows that the refused query has left the connection usable and that the second call
  // got its own answer.
  EXPECT_EQ(fetchAll().size(), 1u);
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(catalog.texts().size(), 4u);
  EXPECT_NE(catalog.texts()[1].find("from sys.all_constraints@NOLINK a,sys.all_cons_columns@NOLINK b"),
            std::string::npos)
      << catalog.texts()[1];
  EXPECT_TRUE(conn->errorHandler->getLastErrorRecord() == nullptr);
}

// A catalog name that is no link name goes nowhere: error 60, nothing sent.
TEST_F(PeerCatalogTest, CatalogNameOutsideTheLinkCharactersIsRefused) {
  Peer peer(std::vector<Peer::Step>{});
  ASSERT_TRUE(open(peer));
  // A link name goes into the query behind an @ without quotes, so a blank or a comma would end it
  // and alter the from list. The name is therefore checked before any text is sent.
  EXPECT_EQ(st->SQLTablesW(w(u"X a,sys.dual"), SQL_NTS, w(u"APP"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(posted(), (std::vector<int>{BASE_ERR_GENERAL}));
  EXPECT_TRUE(finish(peer));
  EXPECT_TRUE(peer.requests().empty());
}

// The longest arguments, each made of quotes: the text carries every
// doubled quote and the link after every view, for the longest query.
TEST_F(PeerCatalogTest, LongestArgumentsOfQuotesArriveWhole) {
  PeerCatalog catalog(kPeerVersion);
  const std::string link(128, 'L');
  Peer peer(script({{catalog.probe(true, "@" + link)}, catalog.query("", {})}));
  ASSERT_TRUE(open(peer));
  // 30 quotes are the argument, and each is doubled in the literal. That gives 60, or 62 with the
  // enclosing pair, as the literal below spells out.
  const std::u16string catalogName(128, u'L'), quotes(30, u'\'');
  ASSERT_EQ(st->SQLColumnPrivilegesW(w(catalogName), SQL_NTS, w(quotes), SQL_NTS, w(quotes), SQL_NTS, w(quotes),
                                     SQL_NTS),
            SQL_SUCCESS)
      << errorNumbers();
  fetchAll();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(catalog.texts().size(), 2u);
  const std::string q = catalog.texts()[1];
  auto count = [&q](const std::string& piece) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches would count too. The pieces
    // counted below begin with a blank, an @ or a column name, which keeps a run of quotes from
    // matching more than once.
    for (size_t at = q.find(piece); at != std::string::npos; at = q.find(piece, at + 1)) n++;
    return n;
  };
  const std::string literal = "'" + std::string(60, '\'') + "'";
  // Eight branches (the schema is not the logon user's), each ending with
  // the table, the owner and the column.
  EXPECT_EQ(count(" UNION "), 7u) << q;
  EXPECT_EQ(count("table_name =" + literal + " and "), 8u) << q;
  EXPECT_EQ(count(" and column_name like" + literal + "escape'\\'"), 8u) << q;
  // The link after every view that takes it: two in each of the six
  // privilege branches, one in the last.
  EXPECT_EQ(count("@" + link + " "), 13u) << q;
  // The arguments alone fill most of this: 13 links of 129 bytes with their @ make 1677, and three
  // literals of 62 bytes in eight branches make 1488. The text must reach the peer in full
  // although it is longer than 4000 bytes.
  EXPECT_GT(q.size(), 4000u);
}

}  // namespace
