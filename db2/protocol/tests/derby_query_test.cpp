// Queries against Derby through the recording proxy: PRPSQLSTT chained
// with OPNQRY, the rows of the test table decoded, the server's query
// descriptor and first block compared with the bytes recorded by hand, and
// a query of thousands of rows in blocks of 512 bytes that Derby splits
// rows across. With DRDA_CAPTURE_DIR set, the reply chains from the first
// query block on are written there (query3.replies, small.replies), the
// seeds of the query fuzz targets, and bench.replies, the blocks of a
// thousand rows that the row-decoding benchmark replays.
#include <gtest/gtest.h>
#include <sql.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "derbyserver.h"
#include "derbysession.h"
#include "derbywire.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdaexecuterequest.h"
#include "drdalogin.h"
#include "ownedtext.h"
#include "drdapeer.h"
#include "drdaproxy.h"
#include "drdaquerystatementrequest.h"
#include "drdaresultsetrequest.h"
#include "zumemory.h"
#include "zutmpfile.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdapeer::Bytes;
using drdatest::DerbyEnvironment;

// Every DSS of a recording, in order.
std::vector<drdapeer::ParsedDss> allDss(const Bytes& wire) {
  std::vector<drdapeer::ParsedDss> out;
  std::string why;
  for (size_t at = 0; at < wire.size();) {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    if (!drdapeer::parseChain(wire.substr(at), &chain, &used, &why) || used == 0) break;
    out.insert(out.end(), chain.begin(), chain.end());
    at += used;
  }
  return out;
}

// The data of the first object of that code point in the replies.
Bytes firstObject(const Bytes& wire, uint16_t codePoint) {
  for (const drdapeer::ParsedDss& d : allDss(wire)) {
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    if (!drdapeer::parseObjects(d.payload, &objects, &why)) continue;
    for (const drdapeer::ParsedObject& o : objects)
      if (o.codePoint == codePoint) return o.data;
  }
  return Bytes();
}

// The reply chains of a recording from the first one with query data on,
// at most limit of them.
Bytes chainsFromQueryData(const Bytes& wire, size_t limit) {
  Bytes out;
  size_t taken = 0;
  std::string why;
  for (size_t at = 0; at < wire.size() && taken < limit;) {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    if (!drdapeer::parseChain(wire.substr(at), &chain, &used, &why) || used == 0) break;
    bool data = false;
    for (const drdapeer::ParsedDss& d : chain) {
      std::vector<drdapeer::ParsedObject> objects;
      if (drdapeer::parseObjects(d.payload, &objects, &why))
        for (const drdapeer::ParsedObject& o : objects) data = data || o.codePoint == 0x241B;
    }
    if (data || taken) {
      out += wire.substr(at, used);
      taken++;
    }
    at += used;
  }
  return out;
}

void capture(const std::string& record, const char* name, size_t limit = SIZE_MAX) {
  const char* dir = getenv("DRDA_CAPTURE_DIR");
  if (!dir || !*dir) return;
  std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
  out << chainsFromQueryData(zutest::readFile(record + ".1.reply"), limit);
}

struct Row {
  std::vector<std::string> values;  // as text, "NULL" for null
  bool operator==(const Row& o) const { return values == o.values; }
};

class DerbyQueryTest : public drdatest::DerbySessionTest {
 protected:
  void logon(drdatest::DrdaProxy& proxy, const std::string& record) {
    DerbySessionTest::logon(proxy, record, {1, 2, 3, 4, 5});
  }
  // The server outlives the test, and a test may run more than once: each
  // run makes tables of its own.
  static std::string ownTable(const std::string& base) {
    static int runs = 0;
    return base + "_" + std::to_string(++runs);
  }
  // PRPSQLSTT chained with OPNQRY, sent and walked up to the first block.
  int openQuery(DrdaQueryStatementRequest& req, const std::string& text) {
    if (req.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 1, 0, 0)) return 1;
    if (req.execute(nullptr, 0, 0)) return 2;
    if (req.submitRequest()) return 3;
    return req.processReply() ? 4 : 0;
  }
  // Every row as text; the integer, character, decimal and timestamp
  // columns of these queries.
  std::vector<Row> readAll(DrdaResultSetRequest* rs) {
    std::vector<Row> rows;
    for (;;) {
      int ready = 0;
      if (rs->getNextRow(&ready)) {
        ADD_FAILURE() << "getNextRow: " << errorNumbers();
        break;
      }
      if (!ready) break;
      if (rs->getColumnDataForRow(0)) {
        ADD_FAILURE() << "getColumnDataForRow: " << errorNumbers();
        break;
      }
      Row row;
      for (ZUSIZE_T i = 0; i < rs->columns.getCount(); i++) {
        DrdaDescriptor* d = static_cast<DrdaDescriptor*>(rs->columns.at(i));
        if (d->isNull) {
          row.values.push_back("NULL");
          continue;
        }
        switch (d->drdaType & 0xFE) {
          case 0x02: {
            int32_t v;
            memcpy(&v, d->data.data, 4);
            row.values.push_back(std::to_string(v));
            break;
          }
          case 0x24: {
            SQL_TIMESTAMP_STRUCT t;
            memcpy(&t, d->data.data, sizeof t);
            char text[64];
            snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, static_cast<unsigned>(t.fraction));
            row.values.push_back(text);
            break;
          }
          case 0x0E:
            row.values.push_back(drdapeer::toHex(Bytes(reinterpret_cast<char*>(d->data.data), 20)));
            break;
          default:
            row.values.emplace_back(reinterpret_cast<char*>(d->data.data), d->dataLength);
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

};

TEST_F(DerbyQueryTest, RowsOfTheTestTable) {
  drdatest::DrdaProxy proxy;
  const std::string record = home() + "/q3";
  logon(proxy, record);
  {
    DrdaQueryStatementRequest req(&comm);
    ASSERT_EQ(openQuery(req, "select id, name, amount from t1 order by id"), 0) << errorNumbers();
    ASSERT_NE(req.resultSets, nullptr);
    std::vector<Row> rows = readAll(req.resultSets);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].values[0], "1");
    EXPECT_EQ(rows[0].values[1], "alpha");
    EXPECT_EQ(rows[1].values[0], "2");
    EXPECT_EQ(rows[1].values[1], "beta");
    EXPECT_EQ(req.resultSets->endOfQueryData, 1u);
    EXPECT_EQ(req.resultSets->closeQuery(), 0) << errorNumbers();
  }
  wire.closePipe();
  proxy.stop();
  capture(record, "query3.replies", 4);
  // The bytes the server sent are those recorded by hand.
  const Bytes replies = zutest::readFile(record + ".1.reply");
  EXPECT_EQ(drdapeer::toHex(firstObject(replies, 0x241A)),
            drdapeer::toHex(drdapeer::hex("0c76d0 020004 330028 0f0a02 0971e0540001d00001 0671f0e00000")));
  const Bytes data = firstObject(replies, 0x241B);
  const Bytes rowsGolden = drdapeer::hex(
      "ff 00 00000001 00 0005 616c706861 00 00000001250c ff 00 00000002 00 0004 62657461 00 00000000325d");
  ASSERT_GT(data.size(), rowsGolden.size() + 5);
  EXPECT_EQ(drdapeer::toHex(data.substr(0, rowsGolden.size())), drdapeer::toHex(rowsGolden));
  // The closing SQLCA: SQLCODE +100.
  EXPECT_EQ(drdapeer::toHex(data.substr(rowsGolden.size(), 5)), "00 00 00 00 64");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(DerbyQueryTest, TimestampsInTheirLongForm) {
  drdatest::DrdaProxy proxy;
  logon(proxy, home() + "/q4");
  DrdaQueryStatementRequest req(&comm);
  ASSERT_EQ(openQuery(req, "select id, name, amount, ts from t1 order by id"), 0) << errorNumbers();
  ASSERT_NE(req.resultSets, nullptr);
  DrdaDescriptor* ts = static_cast<DrdaDescriptor*>(req.resultSets->columns.at(3));
  EXPECT_EQ(ts->drdaType, 0x25);
  EXPECT_EQ(ts->length, 26);
  std::vector<Row> rows = readAll(req.resultSets);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].values[3], "2026-01-02 03:04:05.678000000");
  EXPECT_EQ(rows[1].values[3], "NULL");
  EXPECT_EQ(req.resultSets->closeQuery(), 0) << errorNumbers();
  EXPECT_EQ(errorNumbers(), "");
}

// Small blocks over thousands of rows: Derby fills each block and splits
// rows across them; the rows match those of one large block, and every
// CNTQRY is the same bytes.
TEST_F(DerbyQueryTest, ContinuationInSmallBlocks) {
  const std::string text =
      "select t.tablename, c.columnname, c.columnnumber from sys.systables t, sys.syscolumns c "
      "order by t.tablename, c.columnname, c.columnnumber";
  std::vector<Row> reference;
  {
    drdatest::DrdaProxy proxy;
    logon(proxy, home() + "/big");
    comm.queryBlockSize = 32767;
    DrdaQueryStatementRequest req(&comm);
    ASSERT_EQ(openQuery(req, text), 0) << errorNumbers();
    reference = readAll(req.resultSets);
    wire.closePipe();
    proxy.stop();
  }
  ASSERT_GT(reference.size(), 2000u);
  drdatest::DrdaProxy proxy;
  const std::string record = home() + "/small";
  logon(proxy, record);
  comm.queryBlockSize = 512;
  std::vector<Row> rows;
  {
    DrdaQueryStatementRequest req(&comm);
    ASSERT_EQ(openQuery(req, text), 0) << errorNumbers();
    rows = readAll(req.resultSets);
    EXPECT_EQ(req.resultSets->closeQuery(), 0) << errorNumbers();
  }
  wire.closePipe();
  proxy.stop();
  capture(record, "small.replies", 12);
  EXPECT_EQ(rows.size(), reference.size());
  EXPECT_TRUE(rows == reference);
  std::vector<Bytes> continuations;
  for (const drdapeer::ParsedDss& d : allDss(zutest::readFile(record + ".1.request"))) {
    drdapeer::Command c;
    std::string why;
    if (drdapeer::parseCommand(d, &c, &why) && c.codePoint == 0x2006) continuations.push_back(d.payload);
  }
  ASSERT_GT(continuations.size(), 10u);
  for (size_t i = 1; i < continuations.size(); i++) ASSERT_EQ(continuations[i], continuations[0]) << i;
  // Each block the server sent kept within the block size.
  for (const drdapeer::ParsedDss& d : allDss(zutest::readFile(record + ".1.reply"))) {
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    if (!drdapeer::parseObjects(d.payload, &objects, &why)) continue;
    for (const drdapeer::ParsedObject& o : objects) {
      if (o.codePoint == 0x241B) {
        EXPECT_LE(o.data.size() + 4, 512u);
      }
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

// The value of a LOB column as bytes, from memory or its temporary file.
std::string lobValue(DrdaDescriptor* d) {
  if (!d->inTmpFile) return std::string(reinterpret_cast<char*>(d->data.data), d->dataLength);
  std::string out(d->tmpLength, '\0');
  if (d->tmpLength && d->tmpFile->readHuge(0, &out[0], d->tmpLength)) return "<unreadable>";
  return out;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// CLOB and BLOB values below and above the size of a block and of the
// values kept in memory, an empty and a null one, read back whole from
// the EXTDTA objects that follow each row.
TEST_F(DerbyQueryTest, LobColumnsArriveWhole) {
  drdatest::DrdaProxy proxy;
  logon(proxy, home() + "/lobs");
  std::string longText;
  for (int i = 0; longText.size() < 40000; i++) longText += "piece" + std::to_string(i) + ";";
  longText.resize(40000);
  std::string longBytes(40000, '\0');
  for (size_t i = 0; i < longBytes.size(); i++) longBytes[i] = static_cast<char>(i % 251);
  std::string clob, blob;
  for (size_t at = 0; at < longText.size(); at += 20000)
    clob += std::string(clob.empty() ? "" : " || ") + "cast('" + longText.substr(at, 20000) + "' as clob)";
  for (size_t at = 0; at < longBytes.size(); at += 8000)
    blob += std::string(blob.empty() ? "" : " || ") + "cast(X'" + hexOf(longBytes.substr(at, 8000)) + "' as blob)";
  const std::string lobs = ownTable("lobs");
  const std::vector<std::string> statements = {
      "create table " + lobs + " (id int primary key, c clob(1M), b blob(1M))",
      "insert into " + lobs + " values (1, 'short text', cast(X'00010203FF' as blob))",
      "insert into " + lobs + " values (2, '', cast(X'' as blob))",
      "insert into " + lobs + " values (3, null, null)",
      "insert into " + lobs + " values (4, " + clob + ", " + blob + ")",
  };
  for (const std::string& text : statements) {
    DrdaExecuteStatementRequest exec(&comm);
    ASSERT_EQ(exec.writeEXCSQLIMM(text.c_str(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(exec.submitRequest(), 0) << errorNumbers();
    ASSERT_EQ(exec.processReply(), 0) << text.substr(0, 60) << ": " << errorNumbers();
  }
  DrdaQueryStatementRequest req(&comm);
  ASSERT_EQ(openQuery(req, "select id, c, b from " + lobs + " order by id"), 0) << errorNumbers();
  DrdaResultSetRequest* rs = req.resultSets;
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->columns.getCount(), 3u);
  auto col = [&](ZUSIZE_T i) { return static_cast<DrdaDescriptor*>(rs->columns.at(i)); };
  EXPECT_EQ(col(1)->drdaType & 0xFE, 0xCE);
  EXPECT_EQ(col(2)->drdaType & 0xFE, 0xC8);
  struct Expected {
    int32_t id;
    bool null;
    std::string text, bytes;
  };
  const std::vector<Expected> expected = {{1, false, "short text", std::string("\x00\x01\x02\x03\xff", 5)},
                                          {2, false, "", ""},
                                          {3, true, "", ""},
                                          {4, false, longText, longBytes}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    int ready = 0;
    ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
    ASSERT_EQ(ready, 1);
    ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
    int32_t id = 0;
    memcpy(&id, col(0)->data.data, 4);
    EXPECT_EQ(id, e.id);
    for (ZUSIZE_T i = 1; i < 3; i++) {
      DrdaDescriptor* d = col(i);
      EXPECT_EQ(d->isNull, e.null ? 1u : 0u) << i;
      if (e.null) continue;
      EXPECT_EQ(d->valueComplete, 1u) << i;
      const std::string got = lobValue(d);
      const std::string& want = i == 1 ? e.text : e.bytes;
      EXPECT_EQ(got.size(), want.size()) << i;
      EXPECT_TRUE(got == want) << i;
      EXPECT_EQ(d->inTmpFile, want.size() > 32768 ? 1u : 0u) << i;
    }
  }
  int ready = 1;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(rs->closeQuery(), 0) << errorNumbers();
  EXPECT_EQ(errorNumbers(), "");
  DrdaExecuteStatementRequest drop(&comm);
  const std::string text = "drop table " + lobs;
  ASSERT_EQ(drop.writeEXCSQLIMM(text.c_str(), static_cast<uint32_t>(text.size())), 0);
  ASSERT_EQ(drop.submitRequest(), 0) << errorNumbers();
  EXPECT_EQ(drop.processReply(), 0) << errorNumbers();
}

// 1024 rows of the test table's column types made by the server itself,
// read back in full-size blocks: each value as inserted.
TEST_F(DerbyQueryTest, ThousandRowsOfTheTableTypes) {
  drdatest::DrdaProxy proxy;
  const std::string record = home() + "/bench";
  logon(proxy, record);
  comm.queryBlockSize = 32767;
  // Not dropped: the recording of the replies ends with the query.
  const std::string bench = ownTable("bench");
  std::vector<std::string> statements = {
      "create table " + bench + " (id int primary key, name varchar(40), amount decimal(10,2), ts timestamp)",
      "insert into " + bench + " values (1, 'name of row 1', 0.01, '2026-01-02 03:04:05.678')"};
  for (int n = 1; n < 1024; n *= 2) {
    const std::string k = std::to_string(n);
    statements.push_back("insert into " + bench + " select id + " + k + ", 'name of row ' || trim(char(id + " + k +
                         ")), cast((id + " + k + ") * 0.01 as decimal(10,2)), ts from " + bench);
  }
  for (const std::string& text : statements) {
    DrdaExecuteStatementRequest exec(&comm);
    ASSERT_EQ(exec.writeEXCSQLIMM(text.c_str(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(exec.submitRequest(), 0) << errorNumbers();
    ASSERT_EQ(exec.processReply(), 0) << text << ": " << errorNumbers();
  }
  std::vector<Row> rows;
  {
    DrdaQueryStatementRequest req(&comm);
    ASSERT_EQ(openQuery(req, "select id, name, amount, ts from " + bench + " order by id"), 0) << errorNumbers();
    rows = readAll(req.resultSets);
    EXPECT_EQ(req.resultSets->closeQuery(), 0) << errorNumbers();
  }
  wire.closePipe();
  proxy.stop();
  capture(record, "bench.replies");
  ASSERT_EQ(rows.size(), 1024u);
  for (size_t i = 0; i < rows.size(); i++) {
    const int id = static_cast<int>(i + 1);
    ASSERT_EQ(rows[i].values[0], std::to_string(id)) << i;
    ASSERT_EQ(rows[i].values[1], "name of row " + std::to_string(id)) << i;
    ASSERT_EQ(rows[i].values[3], "2026-01-02 03:04:05.678000000") << i;
  }
  EXPECT_EQ(errorNumbers(), "");
}

// A value longer than one block arrives whole.
TEST_F(DerbyQueryTest, ValueLongerThanABlock) {
  drdatest::DrdaProxy proxy;
  logon(proxy, home() + "/long");
  comm.queryBlockSize = 512;
  std::string longValue;
  for (int i = 0; longValue.size() < 1900; i++) longValue += std::to_string(i % 10);
  const std::string text = "select * from (values (1, cast('" + longValue +
                           "' as varchar(2000))), (2, cast('b' as varchar(2000)))) v order by 1";
  DrdaQueryStatementRequest req(&comm);
  ASSERT_EQ(openQuery(req, text), 0) << errorNumbers();
  std::vector<Row> rows = readAll(req.resultSets);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].values[1], longValue);
  EXPECT_EQ(rows[1].values[1], "b");
  EXPECT_EQ(req.resultSets->closeQuery(), 0) << errorNumbers();
  EXPECT_EQ(errorNumbers(), "");
}

}  // namespace
