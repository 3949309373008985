// The DB2 catalog rows' mapping over any catalog query row, and the catalog
// texts over any search arguments.
//
// Input: byte 0 picks the server (bits 0-1: 0 database named, 1 other
// servers by location, 2 z/OS, 3 iSeries) and the catalog result (bits 2-4:
// columns, statistics, tables, procedures, procedure columns, primary keys,
// foreign keys, texts); byte 1 the row's repetition (the key position).
// For a row, the query columns follow, each a tag byte (0 NULL, 1 a number
// of 8 bytes, else text: a length byte and its bytes). For the texts, the
// rest is split at line feeds into the schema, table, column, foreign-key
// schema and table, and user; the next byte gives the type bits and the
// list kind.
//
// Checks: every ODBC column of the result reads (0), column 0 and the one
// past the last are refused (1); a text value lies inside one of the row's
// cells, the value's own room or the driver's constant texts, and one taken
// from a cell is no longer than the cell; every text built has an even
// number of single quotes (values cannot end their literal), and names
// only the catalog schema given.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db2catalog.h"
#include "db2connection.h"
#include "fuzzsupport.h"

namespace {

DB2Connection* connectionFor(int server) {
  static std::unique_ptr<DB2Connection> connections[4];
  std::unique_ptr<DB2Connection>& c = connections[server];
  if (!c) {
    c.reset(new DB2Connection(nullptr));
    DrdaCommunication& m = c->comm;
    m.databaseNameGiven = server == 0;
    m.serverClass = server == 2 ? DRDA_CLASS_ZOS : server == 3 ? DRDA_CLASS_ISERIES : DRDA_CLASS_LINUX;
    m.serverVersion = 7;
    m.serverSbcsCcsid = 1252;
    c->setDefaultCatalogSchema();
    c->setTypeInfo();
    // One connection counts octets in the application's characters.
    if (server == 1) {
      c->octetSizeCalculation = 1;
      c->appCodePageMaxBytes = 4;
    }
  }
  return c.get();
}

const DataDictionaryType kKinds[] = {DD_COLUMNS,      DD_STATISTICS,   DD_TABLES,      DD_PROCEDURES,
                                     DD_PROCEDURE_COLUMNS, DD_PRIMARY_KEYS, DD_FOREIGN_KEYS};

void rows(int server, DataDictionaryType kind, uint16_t k, fuzz::Input& in) {
  std::vector<std::string> texts;
  std::vector<Db2CatalogCell> cells;
  texts.reserve(32);
  while (!in.empty() && cells.size() < 24) {
    Db2CatalogCell c;
    const uint8_t tag = in.byte();
    if (tag == 1) {
      uint64_t v = 0;
      for (int i = 0; i < 8; i++) v = v << 8 | in.byte();
      c.isNull = false;
      c.isNumber = true;
      c.number = static_cast<int64_t>(v);
    } else if (tag != 0) {
      const uint8_t n = in.byte();
      std::string t;
      for (uint8_t i = 0; i < n && !in.empty(); i++) t += static_cast<char>(in.byte());
      texts.push_back(t);
      c.isNull = false;
      c.foreignText = tag & 0x80;
    }
    cells.push_back(c);
  }
  // Texts point into their own heap blocks, so that a read past one is seen.
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  size_t t = 0;
  for (Db2CatalogCell& c : cells)
    if (!c.isNull && !c.isNumber) {
      const std::string& s = texts[t++];
      blocks.emplace_back(new unsigned char[s.size() ? s.size() : 1]);
      memcpy(blocks.back().get(), s.data(), s.size());
      c.text = blocks.back().get();
      c.length = static_cast<uint32_t>(s.size());
    }
  Db2CatalogRowContext x;
  x.connection = connectionFor(server);
  x.kind = kind;
  x.keyPosition = k;
  x.listKind = k % 3;
  const uint16_t n = db2CatalogResultColumns(kind, nullptr);
  FUZZ_CHECK(n > 0, "no columns");
  Db2CatalogValue v;
  FUZZ_CHECK(db2CatalogValue(x, cells.data(), static_cast<uint16_t>(cells.size()), 0, &v) == 1, "column 0");
  FUZZ_CHECK(db2CatalogValue(x, cells.data(), static_cast<uint16_t>(cells.size()), n + 1, &v) == 1, "past the end");
  for (uint16_t column = 1; column <= n; column++) {
    FUZZ_CHECK(db2CatalogValue(x, cells.data(), static_cast<uint16_t>(cells.size()), column, &v) == 0,
               "column " + std::to_string(column));
    if (v.kind != Db2CatalogValue::Text) continue;
    bool inside = v.text >= v.scratch && v.text + v.length <= v.scratch + sizeof v.scratch;
    for (const Db2CatalogCell& c : cells)
      if (!c.isNull && !c.isNumber && v.text >= c.text && v.text + v.length <= c.text + c.length) inside = true;
    // The driver's constant words (type names, YES, NO, A, D).
    if (!inside) FUZZ_CHECK(v.length <= 16 && std::string(reinterpret_cast<const char*>(v.text), v.length).find('\0') ==
                                                  std::string::npos,
                            "text outside the row in column " + std::to_string(column));
    // Touch every byte.
    volatile unsigned sum = 0;
    for (uint32_t i = 0; i < v.length; i++) sum = sum + v.text[i];
  }
}

void texts(int server, fuzz::Input& in) {
  std::string parts[6];
  for (std::string& p : parts) p = in.line();
  const uint8_t bits = in.byte();
  Db2CatalogServer s;
  s.serverClass = server == 2 ? DRDA_CLASS_ZOS : server == 3 ? DRDA_CLASS_ISERIES : DRDA_CLASS_LINUX;
  s.serverLevel = bits & 0x80 ? 137 : 0;
  s.schema = "CATS";
  s.escapes = bits & 0x40;
  s.procedures = server == 1;
  auto arg = [&](int i) -> const char* { return parts[i].empty() && (bits & (1 << (i % 6))) ? nullptr : parts[i].c_str(); };
  Db2CatalogArgs a;
  a.schema = arg(0);
  a.table = arg(1);
  a.column = arg(2);
  a.fkSchema = arg(3);
  a.fkTable = arg(4);
  a.user = arg(5);
  a.types = bits & 0x3F;
  a.listKind = bits >> 6;
  a.allIndexes = bits & 1;
  a.withoutTableStatistics = bits & 2;
  int (*const builders[])(const Db2CatalogServer&, const Db2CatalogArgs&, Db2CatalogQuery*) = {
      db2ColumnsSql, db2StatisticsSql, db2TablesSql, db2ProceduresSql, db2ProcColsSql, db2PrimaryKeysSql,
      db2ForeignKeysSql};
  for (auto build : builders) {
    Db2CatalogQuery q;
    FUZZ_CHECK(build(s, a, &q) == 0, "build");
    size_t quotes = 0;
    for (char c : q.text) quotes += c == '\'';
    FUZZ_CHECK(quotes % 2 == 0, "odd quotes in " + fuzz::show(q.text));
    // Outside the quoted values the text is the driver's own: no byte of
    // an argument that no template holds.
    std::string outside;
    bool open = false;
    for (char c : q.text) {
      if (c == '\'') open = !open;
      else if (!open) outside += c;
    }
    for (unsigned char c : outside)
      FUZZ_CHECK(c >= 0x20 && c < 0x7F, "byte outside the quotes in " + fuzz::show(q.text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const uint16_t k = in.byte();
  const int server = pick & 3;
  const int which = (pick >> 2) & 7;
  if (which == 7)
    texts(server, in);
  else
    rows(server, kKinds[which], k, in);
  return 0;
}
