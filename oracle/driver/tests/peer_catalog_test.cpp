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

const SQLWCHAR* w(const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); }
const SQLWCHAR* w(const char16_t* s) { return reinterpret_cast<const SQLWCHAR*>(s); }

using Rows = std::vector<std::vector<std::string>>;

class PeerCatalogTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
    conn->probeNeeded = true;
    const std::u16string user = u"APPUSER";
    conn->userId.length = 0;
    ASSERT_EQ(conn->userId.concat(W(user), user.size()), 0);
  }
  // The connection's keys as a connection string gives them.
  void keys(const std::string& text) { ASSERT_EQ(init(text), 0) << errorNumbers(); }
  // Every row of the current result, each column as text ("<null>").
  Rows fetchAll() {
    Rows out;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(st->SQLNumResultCols(&columns), SQL_SUCCESS);
    for (int guard = 0; guard < 1000; guard++) {
      const SQLRETURN rc = st->SQLFetch();
      if (rc == SQL_NO_DATA) break;
      EXPECT_EQ(rc, SQL_SUCCESS) << errorNumbers();
      if (!SQL_SUCCEEDED(rc)) break;
      std::vector<std::string> row;
      for (SQLUSMALLINT n = 1; n <= static_cast<SQLUSMALLINT>(columns); n++) {
        char16_t buffer[512] = {};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(st->SQLGetData(n, SQL_C_WCHAR, buffer, sizeof buffer, &length))) << n;
        row.push_back(length == SQL_NULL_DATA ? "<null>" : narrow(reinterpret_cast<const unsigned short*>(buffer)));
      }
      out.push_back(row);
    }
    return out;
  }
  // Column n of every row.
  static std::vector<std::string> column(const Rows& rows, size_t n) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(n - 1 < r.size() ? r[n - 1] : "<missing>");
    return out;
  }
  // The peer's script after the logon: these steps.
  static std::vector<Peer::Step> script(std::vector<std::vector<Peer::Step>> parts) {
    std::vector<Peer::Step> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(PeerCatalogTest, PrimaryKeysWithoutASchemaAreTheLogonUsersWholeQuery) {
  PeerCatalog catalog(kPeerVersion);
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

}  // namespace
