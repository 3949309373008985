// Describing prepared statements before they run, against the peer's table
// definitions: the metadata probes of result columns, and the parameter
// descriptor filled from the columns markers meet or from sp_sproc_columns.
#include "tdscolumns.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsipdfill.h"
#include "tdsnettest.h"
#include "tdsprepare.h"

using namespace tdsw;
using tdspeer::Column;
using tdspeer::Kind;
using tdspeer::Type;

namespace {

// One byte becomes one UTF-16 unit, so the statement texts must be ASCII.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The defaults suit a four-byte integer. Precision and scale count for decimal columns, such as
// the procedure's @z with 12 and 3.
Column col(const std::string& name, Type type, unsigned length = 4, uint8_t precision = 18, uint8_t scale = 0) {
  Column c;
  c.name = name;
  c.type = type;
  c.length = length;
  c.precision = precision;
  c.scale = scale;
  return c;
}

// A test calls begin() first, which starts the peer and picks the kind of probe, then prepare(),
// then a describing call. batches() finally shows which probes that call cost.
class IpdFillTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    openConverters(conn);
  }
  // The peer with table t (a int, b varchar(20), c int, c1 int, c2
  // nvarchar(10)) and procedure p; the server with or without FMTONLY.
  void begin(bool fmtOnly, std::vector<tdspeer::Step> script = {}, bool tableMode = false) {
    tdspeer::Options o;
    o.tableMode = tableMode;
    o.tables["t"] = {col("a", Type::Int4), col("b", Type::VarChar, 20), col("c", Type::Int4),
                     col("c1", Type::Int4), col("c2", Type::NVarChar, 10)};
    // The number after the name is the ODBC parameter kind: 5 for the return value, 1 for input, 2
    // for input and output.
    tdspeer::ProcedureParam ret{"@RETURN_VALUE", 5, col("", Type::Int4)};
    tdspeer::ProcedureParam x{"@x", 1, col("", Type::Int4)};
    tdspeer::ProcedureParam y{"@y", 1, col("", Type::VarChar, 10)};
    tdspeer::ProcedureParam z{"@z", 2, col("", Type::DecimalN, 0, 12, 3)};
    o.procedureParams["p"] = {ret, x, y, z};
    // The flags below are changed after this call, so the values set here are the ones the test's
    // own calls work with.
    start(std::move(script), o);
    // Prepared as text: the server prepares nothing without bound values.
    conn->serverFlags &= ~0x0800u;
    // This bit chooses the probe: set, the text is wrapped in SET FMTONLY ON and OFF; clear, it is
    // cut down to a select with a where that is never true.
    if (fmtOnly)
      conn->serverFlags |= 0x08;
    else
      conn->serverFlags &= ~0x08u;
  }
  short prepare(const std::string& text) {
    std::u16string t = w(text);
    return SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS);
  }
  // Holds language requests only. A probe through a stored procedure is an RPC and has to be
  // looked up under that kind.
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
  // The metadata query of a text, "(none)" without one.
  std::string query(const std::string& text) {
    std::u16string t = w(text);
    // A text that cannot be probed is no error: the call still returns 0 and leaves this pointer
    // null.
    uint16_t* q = nullptr;
    int n = 0;
    EXPECT_EQ(GetMetadataQuery(st, st, reinterpret_cast<const uint16_t*>(t.c_str()), static_cast<int>(t.size()), &q,
                               &n),
              0);
    if (!q) return "(none)";
    std::string out = narrow(q);
    // The query buffer belongs to the caller, so it is freed here once its text has been copied.
    SQLFreeMemory(st, q);
    return out;
  }
  // All zero at the start, so a refused description can be told by its type 0.
  struct Param {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
  };
  // Markers count from 1. The return code is checked here against expect, and the values come back
  // for the test to compare.
  Param describe(SQLUSMALLINT n, short expect = SQL_SUCCESS) {
    Param p;
    EXPECT_EQ(tdsw::SQLDescribeParam(stmt, n, &p.type, &p.size, &p.digits, &p.nullable), expect) << record(1);
    return p;
  }
};

TEST_F(IpdFillTest, PreparedSelectIsDescribedByTheFmtOnlyProbe) {
  begin(true);
  // The marker has no value yet. That does not matter to the probe, which leaves out the where
  // clause it stands in.
  ASSERT_EQ(prepare("select a, b from t where c = ?"), SQL_SUCCESS) << record(1);
  SQLSMALLINT count = -1;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS) << record(1);
  EXPECT_EQ(count, 2);
  SQLWCHAR name[32] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeColWide(stmt, 2, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(name)), "b");
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  // Asked once: the second call reads the kept columns.
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "SET FMTONLY ON select a, b from t SET FMTONLY OFF");
  // The probe's reply is read to its end, so the connection is free for other statements.
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(IpdFillTest, DescribedStatementStillRunsWithItsOwnResult) {
  // In table mode the execution is answered with the canned table, while the probe still gets its
  // columns from the definition of t.
  begin(true, {}, true);
  ASSERT_EQ(prepare("select a, b, c from t"), SQL_SUCCESS) << record(1);
  SQLSMALLINT count = -1;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS) << record(1);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(tdsw::SQLExecute(stmt), SQL_SUCCESS) << record(1);
  const size_t canned = tdspeer::Peer::tableColumns(tdspeer::kTds70).size();
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  // Once executed, the statement reports the columns of the real result and no longer those of the
  // probe.
  EXPECT_EQ(static_cast<size_t>(count), canned);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  // Ends the open result. The prepared text survives it, which the next call depends on.
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // Closed, the prepared statement is described again from the probe.
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS) << record(1);
  EXPECT_EQ(count, 3);
}

TEST_F(IpdFillTest, AFailedProbeReportsTheServerAndTurnsFmtOnlyOff) {
  begin(true);
  ASSERT_EQ(prepare("select zz from t"), SQL_SUCCESS) << record(1);
  SQLSMALLINT count = -1;
  EXPECT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_ERROR);
  SQLINTEGER native = 0;
  // The server's own text and its number 207 must come through unchanged, not a general message of
  // the driver.
  EXPECT_NE(record(1, nullptr, &native).find("Invalid column name 'zz'"), std::string::npos) << record(1);
  EXPECT_EQ(native, 207);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], "SET FMTONLY ON select zz from t SET FMTONLY OFF");
  // The error can end the batch before its closing SET FMTONLY OFF has run, and the setting would
  // then stay on for the whole session. A separate batch therefore turns it off.
  EXPECT_EQ(sent[2], " SET FMTONLY OFF");
  EXPECT_EQ(conn->busyOwner, nullptr);
  // A half-filled row descriptor must not count as described, or a later call would trust its
  // columns.
  EXPECT_FALSE(st->ird.descFlags & kDescConsistent);
}

TEST_F(IpdFillTest, WithoutFmtOnlyTheFromListGetsAFalseWhere) {
  begin(false);
  ASSERT_EQ(prepare("select a, b from t where c = ?"), SQL_SUCCESS) << record(1);
  SQLSMALLINT count = -1;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS) << record(1);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(batches().size(), 1u);
  // The false condition takes the place of the original where, marker included. The server returns
  // the columns and no rows.
  EXPECT_EQ(batches()[0], "select a, b from t where 1=2");
}

TEST_F(IpdFillTest, MetadataQueriesKeepGroupAndOrderAndDropWhereAndHaving) {
  begin(true);
  // Markers in where and having vanish with their clauses, so such texts can be probed. A marker
  // in the select list, in order by or in a set clause would remain without a value, which gives
  // no query. Of a union the first select is enough, as it names the result's columns. A select
  // into is never probed.
  struct Case {
    const char* text;
    const char* query;
  } cases[] = {
      {"select a, count(*) from t where c = 1 group by a having count(*) > ? order by a",
       "SET FMTONLY ON select a, count(*) from t group by a order by a SET FMTONLY OFF"},
      {"select a from t order by a", "SET FMTONLY ON select a from t order by a SET FMTONLY OFF"},
      {"select a from t where (select max(c) from t) = ? union select c from t",
       "SET FMTONLY ON select a from t SET FMTONLY OFF"},
      {"select a into u from t", "(none)"},
      {"select a, ? from t", "(none)"},
      {"select a from t group by a having a > 1 order by ?", "(none)"},
      {"update t set a = 1", "SET FMTONLY ON update t set a = 1 SET FMTONLY OFF"},
      {"update t set a = ?", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(query(c.text), c.query) << c.text;
  conn->serverFlags &= ~0x08u;
  // Without FMTONLY everything behind the from list goes, the order by included.
  EXPECT_EQ(query("select a from t where a = 1 order by a"), "select a from t where 1=2");
  // Without FMTONLY the server would carry the update out, so there must be no query at all.
  EXPECT_EQ(query("update t set a = 1"), "(none)");
}

TEST_F(IpdFillTest, SelectIntoIsNotDescribedBeforeExecution) {
  begin(true);
  ASSERT_EQ(prepare("select a into u from t where c = ?"), SQL_SUCCESS) << record(1);
  SQLSMALLINT count = -1;
  // The call succeeds with no columns instead of failing, and nothing is sent to the server.
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(batches().empty());
}

TEST_F(IpdFillTest, UpdateDescribesTheAssignedThenTheComparedColumn) {
  begin(true);
  ASSERT_EQ(prepare("update t set a = ? where b = ?"), SQL_SUCCESS) << record(1);
  Param first = describe(1);
  EXPECT_EQ(first.type, SQL_INTEGER);
  // The size of an integer is its 10 decimal digits, not the 4 bytes of the column.
  EXPECT_EQ(first.size, 10u);
  Param second = describe(2);
  EXPECT_EQ(second.type, SQL_VARCHAR);
  EXPECT_EQ(second.size, 20u);
  // One probe filled both records.
  ASSERT_EQ(batches().size(), 1u);
  // The probe lists one column for each marker, in marker order: the assigned a, then the compared
  // b. Column n of the result thus describes marker n.
  EXPECT_EQ(batches()[0], "SET FMTONLY ON select a,b from t SET FMTONLY OFF");
  // There is no third marker, so the call fails and leaves the output as it was.
  EXPECT_EQ(describe(3, SQL_ERROR).type, 0);
}

TEST_F(IpdFillTest, AutoIpdCountsTheMarkersAndFillsOnTheFirstRecordField) {
  begin(true);
  ASSERT_EQ(prepare("update t set a = ? where b = ?"), SQL_SUCCESS) << record(1);
  // Written straight into the option slot, after the prepare. Only then does the descriptor fill
  // itself.
  st->options[StatementOptionSlot(SQL_ATTR_ENABLE_AUTO_IPD)] = 1;
  SQLSMALLINT count = 0;
  // The count needs nothing but the markers in the text, so it costs no request.
  ASSERT_EQ(SQLGetDescFieldWide(&st->ipd, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(batches().empty());
  SQLSMALLINT type = 0;
  // A field of a single record is what sets off the probe. It fills both records, though only the
  // second is asked for.
  ASSERT_EQ(SQLGetDescFieldWide(&st->ipd, 2, SQL_DESC_TYPE, &type, 0, nullptr), SQL_SUCCESS) << messages(&st->ipd);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(batches().size(), 1u);
  EXPECT_TRUE(st->ipd.descFlags & kDescSetByApplication);
}

TEST_F(IpdFillTest, MemoryFailuresFailTheDescriptionCleanly) {
  begin(false, {}, false);
  int failed = 0;
  bool succeeded = false;
  // Each round lets the failure come later, so the whole path from probe to filled record is
  // covered. The limit has to be large enough for the last rounds to succeed.
  for (int k = 0; k < 40; ++k) {
    // Drops the description of the round before. Otherwise a later round could answer from the
    // kept records and allocate nothing.
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(prepare("update t set a = ? where b = ?"), SQL_SUCCESS) << record(1);
    // Set after the prepare and lifted right after the call, so only allocations of the
    // description fail, not those of the checks around it.
    HeapFailAfter(k);
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    const short rc = tdsw::SQLDescribeParam(stmt, 2, &type, &size, nullptr, nullptr);
    HeapFailAfter(-1);
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_ERROR) << k;
    if (rc == SQL_SUCCESS) {
      EXPECT_EQ(type, SQL_VARCHAR) << k;
    }
    failed += rc == SQL_ERROR;
    succeeded = succeeded || rc == SQL_SUCCESS;
    // Wherever the failure struck, the connection must be free again, or the next round could not
    // send its probe.
    EXPECT_EQ(conn->busyOwner, nullptr) << k;
  }
  // Both outcomes must have occurred, since otherwise the loop would have proved nothing about one
  // of them.
  EXPECT_GT(failed, 0);
  EXPECT_TRUE(succeeded);
}

TEST_F(IpdFillTest, InsertTakesTheTableColumnsOrTheListedOnes) {
  begin(false);
  // Without a column list the values follow the table's own order, so the probe selects * and the
  // markers take a and b.
  ASSERT_EQ(prepare("insert into t values (?, ?)"), SQL_SUCCESS) << record(1);
  EXPECT_EQ(describe(1).type, SQL_INTEGER);
  Param b = describe(2);
  EXPECT_EQ(b.type, SQL_VARCHAR);
  EXPECT_EQ(b.size, 20u);
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  // The list is given against the table's order on purpose: marker 1 must follow the list to c2,
  // not the table to a.
  ASSERT_EQ(prepare("insert into t (c2, c1) values (?, ?)"), SQL_SUCCESS) << record(1);
  Param c2 = describe(1);
  EXPECT_EQ(c2.type, SQL_WVARCHAR);
  // Counted in characters, not in the 20 bytes they take.
  EXPECT_EQ(c2.size, 10u);
  EXPECT_EQ(describe(2).type, SQL_INTEGER);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "select * from t where 1=2");
  EXPECT_EQ(sent[1], "select c2,c1 from t where 1=2");
}

TEST_F(IpdFillTest, InsertFromASelectDescribesTheSelectsMarkers) {
  begin(false);
  // The column a of the insert plays no part: the markers belong to the select and take the types
  // of b and c1, with which they are compared.
  ASSERT_EQ(prepare("insert into t (a) select c from t where b = ? and c1 < ?"), SQL_SUCCESS) << record(1);
  EXPECT_EQ(describe(1).type, SQL_VARCHAR);
  EXPECT_EQ(describe(2).type, SQL_INTEGER);
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0], "select b,c1 from t where 1=2");
}

TEST_F(IpdFillTest, InsertValueBeyondTheColumnListIsRefused) {
  begin(false);
  // The marker is the first of the statement but the second value, and the list has a column for
  // the first value only.
  ASSERT_EQ(prepare("insert into t (a) values (1, ?)"), SQL_SUCCESS) << record(1);
  describe(1, SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20120");
}

TEST_F(IpdFillTest, LikeOnATextColumnIsVarchar8000) {
  // TEXT: 4-byte length, the table name, then the column name.
  tdspeer::Bytes column = tdspeer::le16(0) + tdspeer::le16(1) + tdspeer::u8(0x23) + tdspeer::le32(0x7FFFFFFF) +
                          tdspeer::le16(4) + tdspeer::utf16le("docs") + tdspeer::u8(4) + tdspeer::utf16le("name");
  // The table docs is not among the peer's definitions, so its column description is scripted here
  // byte by byte.
  begin(false, {reply("select name from docs where 1=2", tdspeer::u8(0x81) + tdspeer::le16(1) + column +
                                                             tdspeer::done())});
  ASSERT_EQ(prepare("select * from docs where name like ?"), SQL_SUCCESS) << record(1);
  Param p = describe(1);
  EXPECT_EQ(p.type, SQL_VARCHAR);
  // The length of 0x7FFFFFFF sent for the column is not passed on: the pattern of a LIKE is
  // described as a varchar of its largest size.
  EXPECT_EQ(p.size, 8000u);
  EXPECT_TRUE(peer->unused().empty());
}

TEST_F(IpdFillTest, CallEscapeDescribesTheReturnValueAndTheMarkedArguments) {
  begin(false);
  // Markers and arguments are numbered apart: marker 1 is the return value, marker 2 is @x, the
  // literal 5 uses up @y, and so marker 3 is @z.
  ASSERT_EQ(prepare("{? = call p(?, 5, ?)}"), SQL_SUCCESS) << record(1);
  Param ret = describe(1);
  EXPECT_EQ(ret.type, SQL_INTEGER);
  Param x = describe(2);
  EXPECT_EQ(x.type, SQL_INTEGER);
  Param z = describe(3);
  EXPECT_EQ(z.type, SQL_DECIMAL);
  // Size and digits are the precision 12 and the scale 3 that begin() gave @z.
  EXPECT_EQ(z.size, 12u);
  EXPECT_EQ(z.digits, 3);
  // The I/O types: the return value is output, @z in/out.
  EXPECT_EQ(IPDRecordAt(&st->ipd, 1)->parameterType, SQL_PARAM_OUTPUT);
  EXPECT_EQ(IPDRecordAt(&st->ipd, 3)->parameterType, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(narrow(IPDRecordAt(&st->ipd, 3)->name), "@z");
  std::vector<tdspeer::Request> calls = peer->requests(Kind::Rpc);
  // One call describes all the parameters, so the second and third describe() send nothing.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "sp_sproc_columns");
  std::vector<tdspeer::RpcParam> params;
  std::string why;
  ASSERT_TRUE(tdspeer::decodeRpcParams(calls[0].payload, &params, &why)) << why;
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].value, "p");
  EXPECT_EQ(params[1].name, "@ODBCVer");
  // The lookup must leave no result open on the connection's own statement.
  EXPECT_EQ(conn->connectionStatement->resultKind, 0u);
}

TEST_F(IpdFillTest, StatementsThatCannotBeDescribedGive20136) {
  begin(false);
  // The marker stands inside a subquery, in a select list or in a statement that has no table, so
  // no column can be matched to it. This is decided from the text alone, and nothing is sent.
  const char* texts[] = {
      "select * from t where exists (select 1 from u where u.x = ?)",
      "select * from t where a = any (select c from t where c = ?)",
      "select * from t where a in (select c from t where c = ?)",
      "select ? from t",
      "waitfor delay ?",
  };
  for (const char* text : texts) {
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(prepare(text), SQL_SUCCESS) << text;
    describe(1, SQL_ERROR);
    EXPECT_EQ(messages(stmt), "20136") << text;
  }
  EXPECT_TRUE(batches().empty());
}

// Calls the parser directly, without a connection. It returns start and length within the text
// instead of a copy. For "a = ? and ? < b" and marker 2 it must look to the right and find b; with
// between, the second marker still belongs to a, as that "and" does not end the predicate.
TEST(FindExp, PredicatesGiveTheColumnOnTheOtherSide) {
  struct Case {
    const char* text;
    int k;
    const char* column;
    bool like;
  } cases[] = {
      {"select * from t where a = ? and ? < b", 2, "b", false},
      {"select * from t where (a + 1) >= ?", 1, "a + 1", false},
      {"select * from t where a between ? and ? or c <> ?", 2, "a", false},
      {"select * from t where a between ? and ? or c <> ?", 3, "c", false},
      {"select * from t where a is not null and b not like ?", 1, "b", true},
      {"select * from t where c in (?, 2, ?)", 2, "c", false},
      {"delete from t where t.a *= ?", 1, "t.a", false},
  };
  for (const Case& c : cases) {
    std::u16string t = w(c.text);
    const uint16_t* u = reinterpret_cast<const uint16_t*>(t.c_str());
    // The parser is told where the table list ends, which is the offset of " where".
    const int tableEnd = static_cast<int>(t.find(u" where"));
    FoundExpression e;
    // The first letter of the text tells it the kind of statement, here s or d.
    ASSERT_EQ(FindExp(nullptr, u, static_cast<int>(t.size()), c.text[0], tableEnd, c.k, &e), 0) << c.text;
    std::u16string part(t, static_cast<size_t>(e.start), static_cast<size_t>(e.length));
    EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(part.c_str())), c.column) << c.text;
    EXPECT_EQ(e.like, c.like) << c.text;
  }
  std::u16string t = w("select * from t where a = ?");
  FoundExpression e;
  // The text holds one marker, so asking for the second gives 20168. The 15 is the length of
  // "select * from t", where the table list ends.
  EXPECT_EQ(FindExp(nullptr, reinterpret_cast<const uint16_t*>(t.c_str()), static_cast<int>(t.size()), 's', 15, 2, &e),
            20168);
}

}  // namespace
