// Catalog results read through the framework from the scripted server's
// replies: the foreign-key query's row that stands for one result row per
// key column, and the catalog procedure's result set, whose type numbers
// are the procedure's own.
#include <cstring>
#include <string>
#include <vector>

#include "basecatalog.h"
#include "db2serverpeer.h"
#include "drdaresultsetrequest.h"

namespace {

Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }
// A row: no SQLCA, the data group present, the columns' bytes.
Bytes row(const Bytes& columns) { return Bytes("\xff\x00", 2) + columns; }
// The SQLCA of SQLCODE +100 with no row after it.
Bytes endOfRows() { return u8(0) + le32(100) + "02000SQLRI01F" + "\xff\xff" + "\xff"; }
// A nullable VARCHAR cell of the row data.
Bytes varchar(const std::string& v) { return u8(0) + drdapeer::u16(static_cast<unsigned>(v.size())) + v; }
std::u16string u(const char* s) { return std::u16string(s, s + strlen(s)); }

class CatalogWireTest : public ExecuteTest {
 protected:
  // The result's column as text, each row, through SQLFetch and SQLGetData.
  std::vector<std::string> fetchAll(std::initializer_list<SQLUSMALLINT> columns) {
    std::vector<std::string> out;
    while (st->SQLFetch() == SQL_SUCCESS) {
      std::string line;
      for (SQLUSMALLINT c : columns) {
        char value[256] = {};
        SQLLEN length = 0;
        if (st->SQLGetData(c, SQL_C_CHAR, value, sizeof value, &length) == SQL_ERROR) return {"error " + errorNumbers()};
        if (!line.empty()) line += "|";
        line += length == SQL_NULL_DATA ? std::string("<null>") : std::string(value);
      }
      out.push_back(line);
    }
    return out;
  }
};

// 20 bytes a name, as the server's key-column lists hold them.
std::string key20(std::initializer_list<const char*> names) {
  std::string s;
  for (const char* n : names) s += std::string(n) + std::string(20 - strlen(n), ' ');
  return s;
}

// With the database named, an LUW foreign-key row of three key columns
// becomes three result rows: KEY_SEQ 1, 2, 3 and the k-th name of each list.
TEST_F(CatalogWireTest, ForeignKeyRowOfThreeKeyColumnsGivesThreeRows) {
  // The prepare, the open, and the close of the catalog query once read.
  start(3);
  conn->comm.databaseNameGiven = 1;
  const std::vector<std::string> cells = {"APP", "P", key20({"ID1", "ID2", "ID3"}), "APP", "F",
                                          key20({"F1", "F2", "F3"}), "", "R", "C", "FK1 ", "PK1 "};
  Bytes columns;
  std::vector<std::pair<unsigned, unsigned>> layout;
  for (const std::string& c : cells) {
    columns += varchar(c);
    layout.push_back({0x33, 128});
  }
  server.prepares = {sqldard(static_cast<int>(cells.size()), 449, 128, 1208)};
  server.opens = {drdapeer::object(0x241A, qrydsc(layout)) + drdapeer::object(0x241B, row(columns) + endOfRows())};
  const std::u16string schema = u("APP"), table = u("P");
  ASSERT_EQ(st->SQLForeignKeysW(nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_SUCCESS)
      << diagnostics();
  // Read whole into the framework's rows, the query ends on the server.
  EXPECT_EQ(server.chains.back(), (std::vector<uint16_t>{kCLSQRY, kRDBCMM}));
  EXPECT_EQ(fetchAll({3, 4, 7, 8, 9}), (std::vector<std::string>{"P|ID1|F|F1|1", "P|ID2|F|F2|2", "P|ID3|F|F3|3"}));
}

}  // namespace

namespace {

Bytes smallint(int v) { return u8(0) + le16(static_cast<unsigned>(v) & 0xFFFF); }
Bytes integer(int32_t v) { return u8(0) + le32(static_cast<uint32_t>(v)); }
Bytes null() { return u8(0xFF); }

// A CALL's reply with one result set: RSLSETRM naming its package section,
// the call's SQLCARD, then the set's OPNQRYRM, its columns (SQLCINRD),
// descriptor and rows.
std::vector<Bytes> callWithResultSet(const std::vector<SqlItem>& items,
                                     const std::vector<std::pair<unsigned, unsigned>>& layout, const Bytes& rows) {
  const Bytes section = Bytes(54, '\x40') + Bytes(8, 'T') + drdapeer::u16(1);
  const Bytes svrcod = drdapeer::object(0x1149, drdapeer::u16(0));
  // The column descriptions of an SQLDARD without its SQLCA.
  const Bytes columns = drdapeer::object(0x240B, sqldard(items).substr(5));
  return {drdapeer::object(0x2219, svrcod + drdapeer::object(0x2113, section)), sqlcard(0, 0),
          drdapeer::object(0x2205, svrcod),
          columns + drdapeer::object(0x241A, qrydsc(layout)) + drdapeer::object(0x241B, rows)};
}

// A result set's columns by kind: v VARCHAR (UTF-8), s SMALLINT, I INTEGER,
// all nullable; as query descriptor entries and as column descriptions.
struct ResultColumns {
  explicit ResultColumns(const char* kinds) {
    for (const char* k = kinds; *k; k++) {
      layout.push_back(*k == 'v' ? std::make_pair(0x33u, 128u) : *k == 's' ? std::make_pair(0x05u, 2u)
                                                                            : std::make_pair(0x03u, 4u));
      items.push_back(*k == 'v' ? SqlItem{449, 128, 1208} : *k == 's' ? SqlItem{501, 2, 0} : SqlItem{497, 4, 0});
    }
  }
  std::vector<Bytes> call(const Bytes& rows) const { return callWithResultSet(items, layout, rows + endOfRows()); }
  std::vector<std::pair<unsigned, unsigned>> layout;
  std::vector<SqlItem> items;
};

bool sentText(const Server& server, const std::string& text) {
  for (const Bytes& b : server.received)
    if (b.find(text) != std::string::npos) return true;
  return false;
}

// Through the catalog procedure a column's DATA_TYPE is the procedure's
// own number for the graphic, LOB and XML types: it reads as ODBC's.
TEST_F(CatalogWireTest, ColumnsThroughTheCatalogProcedureMapTheirTypes) {
  // The call, and the close of its result set once read.
  start(2);
  conn->catalogProceduresUsed = 1;
  const struct {
    int16_t procedureType;
    const char* dataType;
  } types[] = {{-350, "-10"}, {-95, "-8"}, {-96, "-9"}, {-97, "-10"}, {-98, "-4"}, {-99, "-1"}, {4, "4"}, {-9, "-9"}};
  Bytes rows;
  int ordinal = 0;
  for (const auto& t : types) {
    ordinal++;
    const std::string name = "C" + std::to_string(ordinal);
    rows += row(null() + varchar("APP") + varchar("T1") + varchar(name) + smallint(t.procedureType) + varchar("X") +
                integer(10) + integer(20) + null() + null() + smallint(1) + null() + null() +
                smallint(t.procedureType) + null() + integer(20) + integer(ordinal) + varchar("YES"));
  }
  server.calls = {ResultColumns("vvvvsvIIsssvvssIIv").call(rows)};
  const std::u16string schema = u("APP"), table = u("T1");
  ASSERT_EQ(st->SQLColumnsW(nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << diagnostics();
  ASSERT_FALSE(server.chains.empty());
  EXPECT_EQ(server.chains[0], (std::vector<uint16_t>{kPRPSQLSTT, 0x2414, kEXCSQLSTT}));
  EXPECT_TRUE(sentText(server, "call SYSIBM.SQLCOLUMNS(NULL, 'APP', 'T1', NULL, "));
  EXPECT_EQ(server.chains.back(), (std::vector<uint16_t>{kCLSQRY, kRDBCMM}));
  std::vector<std::string> expected;
  for (size_t i = 0; i < sizeof types / sizeof types[0]; i++)
    expected.push_back("C" + std::to_string(i + 1) + "|" + types[i].dataType);
  EXPECT_EQ(fetchAll({4, 5}), expected);
}

}  // namespace

namespace {

// SQLTables through the catalog procedure: its rows as they come, the
// framework's type filter over them.
TEST_F(CatalogWireTest, TablesThroughTheCatalogProcedure) {
  start(2);
  conn->catalogProceduresUsed = 1;
  Bytes rows;
  for (const char* type : {"TABLE", "VIEW", "ALIAS"})
    rows += row(null() + varchar("APP") + varchar(std::string("T_") + type) + varchar(type) + null());
  server.calls = {ResultColumns("vvvvv").call(rows)};
  const std::u16string schema = u("APP"), table = u("T%"), types = u("'TABLE','VIEW'");
  ASSERT_EQ(st->SQLTablesW(nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, W(types), SQL_NTS), SQL_SUCCESS)
      << diagnostics();
  EXPECT_TRUE(sentText(server, "call SYSIBM.SQLTABLES(NULL, 'APP', 'T%', 'TABLE,VIEW', ")) << server.received.size();
  EXPECT_EQ(server.chains.back(), (std::vector<uint16_t>{kCLSQRY, kRDBCMM}));
  EXPECT_EQ(fetchAll({2, 3, 4}), (std::vector<std::string>{"APP|T_TABLE|TABLE", "APP|T_VIEW|VIEW"}));
}

}  // namespace

namespace {

// The type list asks the server nothing: its rows are the driver's type
// bits, made by the 8-bit framework and sorted.
TEST_F(CatalogWireTest, TypeListFromTheDriversBits) {
  start(0);
  const std::u16string empty, percent = u("%");
  ASSERT_EQ(st->SQLTablesW(W(empty), 0, W(empty), 0, W(empty), 0, W(percent), SQL_NTS), SQL_SUCCESS) << diagnostics();
  EXPECT_TRUE(server.chains.empty());
  EXPECT_EQ(fetchAll({3, 4}), (std::vector<std::string>{"<null>|ALIAS", "<null>|SYNONYM", "<null>|SYSTEM TABLE",
                                                        "<null>|TABLE", "<null>|VIEW"}));
}

}  // namespace
