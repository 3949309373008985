// The peer's side of the catalog functions: the DBA probe (a describe of
// the DBA catalog view, granted or refused), and the dictionary queries
// answered by their text with scripted rows in batches of 128, the first
// batch with the execute. Every text the steps saw is recorded in order,
// so that a test compares whole queries.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peercursor.h"
#include "peerdescribe.h"
#include "peerrows.h"
#include "tnspeer.h"

namespace tnspeer {

// The probe's text; a link suffix follows it.
extern const char kDbaProbe[];

using Row = std::vector<Value>;
using Number = std::optional<int64_t>;
using Text = std::optional<std::string>;

// Scripted rows in each query's select-list order.
Row ownerRow(const std::string& owner);
Row tableRow(const std::string& owner, const std::string& table, const std::string& type, const Text& remarks = {});
struct ColumnRow {
  std::string owner = "APP", table = "T", column = "C", type = "VARCHAR2";
  Number length = 10, precision, scale;
  std::string nullable = "Y";
  Text remarks, defaultValue;
  int64_t id = 1;
  Number dataLength = 10;
};
Row columnRow(const ColumnRow& c);
// Owner, table, column, position, constraint name.
Row constraintRow(const std::string& owner, const std::string& table, const std::string& column, int64_t position,
                  const std::string& constraint);
struct ForeignRow {
  std::string pkOwner = "APP", pkTable = "P", pkColumn = "ID", fkOwner = "APP", fkTable = "F", fkColumn = "PID";
  int64_t position = 1;
  Text deleteRule = std::string("NO ACTION");
  std::string fkName = "F_FK", pkName = "P_PK";
};
Row foreignRow(const ForeignRow& f);
// Owner, name, the INSTR value or lowest position, the overload text.
Row procedureRow(const std::string& owner, const std::string& name, int64_t kind, const std::string& overloads = "1");
struct ProcColumnRow {
  std::string owner = "APP", procedure = "P";
  std::string name = "A";  // as the query's decode gives it
  int64_t columnType = 1;
  std::string type = "NUMBER";
  Number precision, length = 22, scale, radix = 10;
  int64_t position = 1;
};
Row procArgumentRow(const ProcColumnRow& a);
struct IndexRow {
  std::string owner = "APP", table = "T";
  Number nonUnique = 0;
  Text indexOwner = std::string("APP"), indexName = std::string("T_PK");
  int64_t type = 3;
  Number position = 1;
  Text column = std::string("ID"), descend = std::string("ASC");
};
Row indexRow(const IndexRow& i);
// The table row SQLStatistics adds for the application's call.
Row tableStatisticsRow(const std::string& owner, const std::string& table);

class PeerCatalog {
 public:
  explicit PeerCatalog(uint32_t version);

  // The DBA probe with the link suffix (empty or "@" and a name): granted
  // answers the describe, else ORA-00942.
  Peer::Step probe(bool granted, const std::string& link = "");
  // A describe without execution of exactly sql (the ROWID probe of
  // SQLSpecialColumns): answered with one column, or refused (ORA-00942).
  Peer::Step describe(const std::string& sql, bool found);
  // The query of exactly sql (empty: any text), the first rows with the
  // execute; one fetch step more for every further full batch; an empty
  // result's cursor is cancelled when it closes.
  std::vector<Peer::Step> query(const std::string& sql, const std::vector<Row>& rows);
  // The query refused with this server error.
  Peer::Step refuse(const std::string& sql, uint16_t number, const std::string& text);

  // Every text the probe and query steps saw, in order.
  std::vector<std::string> texts() const;
  int count(const std::string& sql) const;

 private:
  Peer::Expect execute(const std::string& sql, bool fetch);
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> texts;
  };
  uint32_t version_;
  CursorBook book_;
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
