// The catalog functions through the framework against the scripted peer:
// the text the server is asked to prepare, the driver's catalog package,
// the current schema in place of a missing schema argument, and what a
// failing catalog query gives: an empty result for a missing catalog
// object, the diagnostics for a lost connection or missing authority.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "basecatalog.h"
#include "db2peertest.h"
#include "drdapeer.h"
#include "logonpeer.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kPRPSQLSTT = 0x200D, kSQLSTT = 0x2414;

Bytes le32(uint32_t v) {
  Bytes b;
  for (int i = 0; i < 4; i++) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// An SQLCARD of SQLAM 7 with the SQLCODE and the SQLSTATE given.
Bytes sqlcard(int32_t sqlcode, const char* state) {
  Bytes b = Bytes(1, '\0') + le32(static_cast<uint32_t>(sqlcode)) + drdapeer::ebcdic(state) + drdapeer::ebcdic("SQLRI01F");
  b += Bytes(1, '\0') + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + drdapeer::ebcdic("           ");
  b += drdapeer::u16(6) + drdapeer::ebcdic("TESTDB") + drdapeer::u16(0) + drdapeer::u16(0) + "\xff";
  return drdapeer::object(0x2408, b);
}

// The statement text of a PRPSQLSTT chain: the SQLSTT object's string.
std::string preparedText(const std::vector<drdapeer::ParsedDss>& chain) {
  for (const drdapeer::ParsedDss& d : chain) {
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    if (!drdapeer::parseObjects(d.payload, &objects, &why)) continue;
    for (const drdapeer::ParsedObject& o : objects)
      if (o.codePoint == kSQLSTT && o.data.size() >= 6) return o.data.substr(5, o.data.size() - 6);
  }
  return "";
}

bool isPrepare(const std::vector<drdapeer::ParsedDss>& chain) {
  std::vector<drdapeer::ParsedObject> objects;
  std::string why;
  return !chain.empty() && drdapeer::parseObjects(chain[0].payload, &objects, &why) && !objects.empty() &&
         objects[0].codePoint == kPRPSQLSTT;
}

std::u16string u(const char* s) { return std::u16string(s, s + strlen(s)); }

class CatalogTest : public DB2PeerTest {
 protected:
  // The logon, then one catalog prepare answered with reply (an empty
  // reply: the peer closes the connection instead). A catalog schema of
  // its own keeps the catalog procedures out.
  void start(const Bytes& prepareReply, const std::string& keys = "") { startChains({prepareReply}, -1, keys); }
  // The logon, then a chain per reply; the chain numbered held (from 0)
  // waits for the peer's release.
  void startChains(const std::vector<Bytes>& replies, int held, const std::string& keys = "") {
    logonpeer::Server luw;
    luw.profile = drdapeer::kDb2LUW;
    std::vector<Peer::Step> script = logonpeer::logon(luw);
    for (size_t i = 0; i < replies.size(); i++) {
      const Bytes reply = replies[i];
      Peer::Step s = Peer::respondTo({}, [this, reply](const std::vector<drdapeer::ParsedDss>& r) {
        if (isPrepare(r)) {
          prepared = true;
          text = preparedText(r);
          prepares++;
        }
        chain = r;
        return reply.empty() ? Bytes() : logonpeer::reply({reply});
      });
      s.closeAfter = reply.empty();
      s.holdReply = static_cast<int>(i) == held;
      script.push_back(s);
    }
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    connectStatement("UID=me;PWD=p;CatalogSchema=SYSCAT" + keys);
  }
  SQLRETURN columns(const char* schema, const char* table) {
    const std::u16string s = schema ? u(schema) : u"", t = table ? u(table) : u"";
    return st->SQLColumnsW(nullptr, 0, schema ? W(s) : nullptr, SQL_NTS, table ? W(t) : nullptr, SQL_NTS, nullptr, 0);
  }
  SQLRETURN tables(const char* schema, const char* table) {
    const std::u16string s = schema ? u(schema) : u"", t = table ? u(table) : u"";
    return st->SQLTablesW(nullptr, 0, schema ? W(s) : nullptr, SQL_NTS, table ? W(t) : nullptr, SQL_NTS, nullptr, 0);
  }
  // The states of the statement's diagnostics.
  std::string states() {
    std::string out;
    SQLWCHAR state[6], message[512];
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    for (SQLSMALLINT i = 1; st->errorList.SQLGetDiagRecW(i, state, &native, message, 512, &n) == SQL_SUCCESS; i++) {
      if (!out.empty()) out += ",";
      for (int k = 0; k < 5; k++) out += static_cast<char>(state[k]);
    }
    return out;
  }

  bool prepared = false;
  int prepares = 0;
  std::string text;
  std::vector<drdapeer::ParsedDss> chain;
};

const char kColumnsText[] =
    "SELECT TABSCHEMA, TABNAME, COLNAME, COLNO + 1, TYPENAME, LENGTH, LENGTH, SCALE, 10, NULLS, REMARKS, CODEPAGE "
    "FROM SYSCAT.COLUMNS WHERE 1=1 AND RTRIM(TABNAME) LIKE 'T%'ESCAPE '\\' AND RTRIM(TABSCHEMA) LIKE 'APP'ESCAPE '\\' "
    "ORDER BY 1, 2, 4";

// The server has no such catalog view: an empty result, the server's
// diagnostic as a warning.
TEST_F(CatalogTest, ColumnsPrepareTheTextInTheCatalogPackage) {
  start(sqlcard(-7000, "42704"));
  ASSERT_EQ(columns("APP", "T%"), SQL_SUCCESS_WITH_INFO) << errorNumbers();
  EXPECT_TRUE(prepared);
  EXPECT_EQ(text, kColumnsText);
  // The package of the prefix and OU510.
  bool named = false;
  for (const drdapeer::ParsedDss& d : chain)
    named = named || d.payload.find(drdapeer::ebcdic("KWOU510")) != std::string::npos ||
            d.payload.find("KWOU510") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(states(), "42704");
  EXPECT_EQ(st->SQLFetch(), SQL_NO_DATA);
}

TEST_F(CatalogTest, QuoteInATableNameIsDoubled) {
  start(sqlcard(-7000, "42704"));
  ASSERT_EQ(tables(nullptr, "O'X"), SQL_SUCCESS_WITH_INFO) << errorNumbers();
  EXPECT_EQ(text,
            "SELECT RTRIM(TABSCHEMA), TABNAME, TYPE, REMARKS FROM SYSCAT.TABLES WHERE TYPE IN('T','T','V','V','G','A','N') "
            "AND RTRIM(TABNAME) LIKE 'O''X' ESCAPE '\\' FOR FETCH ONLY ");
}

// Without a schema argument the collection stands in, in the text and in
// the framework's row filter.
TEST_F(CatalogTest, CurrentSchemaFiltersTablesOnTheCollection) {
  start(sqlcard(-7000, "42704"), ";UseCurrentSchema=1;Collection=COLL");
  ASSERT_EQ(tables(nullptr, "T"), SQL_SUCCESS_WITH_INFO) << errorNumbers();
  EXPECT_NE(text.find(" AND RTRIM(TABSCHEMA) LIKE 'COLL' ESCAPE '\\' AND RTRIM(TABNAME) LIKE 'T'"), std::string::npos)
      << text;
  auto* info = dynamic_cast<BaseTablesInfoW*>(st->catalogInfoW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->schemaPattern, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->schemaPattern)), u"COLL");
}

TEST_F(CatalogTest, LostConnectionIsReported) {
  start(Bytes());
  EXPECT_EQ(columns("APP", "T%"), SQL_ERROR);
  EXPECT_EQ(text, kColumnsText);
  EXPECT_EQ(states().substr(0, 5), "08S01");
}

struct FailureCase {
  const char* name;
  int32_t sqlcode;
  const char* serverState;
  SQLRETURN rc;
  const char* states;  // the first diagnostic's SQLSTATE, "" for none
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
class CatalogFailureTest : public CatalogTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CatalogFailureTest, EmptyOnlyForAMissingCatalogObject) {
  const FailureCase& c = GetParam();
  start(sqlcard(c.sqlcode, c.serverState));
  EXPECT_EQ(columns("APP", "T%"), c.rc);
  EXPECT_EQ(states().substr(0, 5), c.states);
  if (c.rc != SQL_ERROR) { EXPECT_EQ(st->SQLFetch(), SQL_NO_DATA); }
}

INSTANTIATE_TEST_SUITE_P(
    States, CatalogFailureTest,
    ::testing::Values(FailureCase{"UndefinedName", -7000, "42704", SQL_SUCCESS_WITH_INFO, "42704"},
                      FailureCase{"MissingObjectOfAnotherServer", -20001, "42X05", SQL_SUCCESS_WITH_INFO, "42X05"},
                      FailureCase{"NoAuthority", -7001, "42501", SQL_ERROR, "42501"},
                      FailureCase{"NoPrivilege", -7002, "42502", SQL_ERROR, "42502"},
                      FailureCase{"AuthorizationRefused", -7003, "28000", SQL_ERROR, "28000"},
                      FailureCase{"ConnectionGone", -7004, "08003", SQL_ERROR, "08003"},
                      FailureCase{"NotAuthorizedAsTheDriverWordsIt", -551, "42501", SQL_ERROR, "HY000"},
                      FailureCase{"ServerOutOfResources", -7005, "57011", SQL_ERROR, "57011"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// An asynchronous catalog call: while the server holds the reply of its
// prepare or of its open, every call returns SQL_STILL_EXECUTING without
// sending again; the call after the reply has come ends the function as a
// synchronous one would.
struct AsyncCase {
  const char* name;
  std::vector<Bytes> replies;
  int held;
  SQLRETURN rc;
  const char* states;
  char function = 'C';  // SQLColumnsW, SQLStatisticsW or SQLTablesW of a type list
};
void PrintTo(const AsyncCase& c, std::ostream* os) { *os << c.name; }
class CatalogAsyncTest : public CatalogTest, public ::testing::WithParamInterface<AsyncCase> {};

TEST_P(CatalogAsyncTest, StillExecutingUntilTheReplyIsIn) {
  const AsyncCase& c = GetParam();
  startChains(c.replies, c.held);
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS)
      << errorNumbers();
  // Every call passes strings of its own, as the 8-bit entries' copies are.
  auto call = [&] {
    const std::u16string schema = u("APP"), table = u(c.function == 'C' ? "T%" : "T"), types = u("TABLE");
    if (c.function == 'S')
      return st->SQLStatisticsW(nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    if (c.function == 'T') return st->SQLTablesW(nullptr, 0, W(schema), 3, W(table), SQL_NTS, W(types), SQL_NTS);
    return st->SQLColumnsW(nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, nullptr, 0);
  };
  EXPECT_EQ(call(), SQL_STILL_EXECUTING) << errorNumbers();
  EXPECT_EQ(call(), SQL_STILL_EXECUTING) << errorNumbers();
  EXPECT_TRUE(st->stmtFlags & BaseStatement::AsyncPending);
  peer->release();
  SQLRETURN rc = SQL_STILL_EXECUTING;
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; i++) {
    rc = call();
    if (rc == SQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rc, c.rc) << errorNumbers();
  EXPECT_FALSE(st->stmtFlags & BaseStatement::AsyncPending);
  EXPECT_EQ(states().substr(0, 5), c.states);
  // The text went out once, whatever the number of calls.
  EXPECT_EQ(prepares, 1);
  if (c.function == 'C') {
    EXPECT_EQ(text, kColumnsText);
  } else {
    EXPECT_NE(text.find("'APP'"), std::string::npos) << text;
  }
  if (c.rc != SQL_ERROR) {
    EXPECT_EQ(st->SQLFetch(), SQL_NO_DATA);
  }
}

// OPNQFLRM: the query could not be opened.
Bytes openFailed() { return drdapeer::object(0x2212, drdapeer::object(0x1149, drdapeer::u16(8))); }

INSTANTIATE_TEST_SUITE_P(
    Pending, CatalogAsyncTest,
    ::testing::Values(AsyncCase{"PrepareHeldMissingView", {sqlcard(-7000, "42704")}, 0, SQL_SUCCESS_WITH_INFO,
                                "42704"},
                      AsyncCase{"PrepareHeldNoAuthority", {sqlcard(-7001, "42501")}, 0, SQL_ERROR, "42501"},
                      AsyncCase{"OpenHeldMissingView",
                                {sqlcard(0, "00000"), openFailed() + sqlcard(-7000, "42704")},
                                1,
                                SQL_SUCCESS_WITH_INFO,
                                "42704"},
                      AsyncCase{"OpenHeldConnectionLost", {sqlcard(0, "00000"), Bytes()}, 1, SQL_ERROR, "08S01"},
                      AsyncCase{"StatisticsPrepareHeld", {sqlcard(-7000, "42704")}, 0, SQL_SUCCESS_WITH_INFO, "42704", 'S'},
                      AsyncCase{"TablesOfATypePrepareHeld", {sqlcard(-7000, "42704")}, 0, SQL_SUCCESS_WITH_INFO, "42704",
                                'T'}),
    [](const ::testing::TestParamInfo<AsyncCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The repeated calls of a pending call work with the first call's strings,
// kept on the statement's argument stack: other strings passed again do
// not count, and an empty catalog comes back empty, not null (the columns
// of the schema list need no table list after the driver's rows).
TEST_F(CatalogTest, PendingCallKeepsItsFirstStrings) {
  startChains({sqlcard(-7000, "42704")}, 0);
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS)
      << errorNumbers();
  const std::u16string empty, percent = u("%"), other = u("X");
  EXPECT_EQ(st->SQLColumnsW(W(empty), 0, W(percent), SQL_NTS, W(empty), 0, nullptr, 0), SQL_STILL_EXECUTING)
      << errorNumbers();
  peer->release();
  SQLRETURN rc = SQL_STILL_EXECUTING;
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; i++) {
    rc = st->SQLColumnsW(W(other), SQL_NTS, W(other), SQL_NTS, W(other), SQL_NTS, nullptr, 0);
    if (rc == SQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << errorNumbers();
  EXPECT_EQ(prepares, 1);
  EXPECT_EQ(text.find("'X'"), std::string::npos) << text;
  EXPECT_EQ(st->SQLFetch(), SQL_NO_DATA);
}

}  // namespace
