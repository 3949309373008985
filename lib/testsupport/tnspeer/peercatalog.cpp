/*
 * Builds the rows and scripted steps with which a test peer answers dictionary queries. The row
 * helpers turn plain values into lists in select order. query() encodes such rows into reply
 * packets and pairs them with expectations from execute(), whose match function decodes the
 * incoming call and returns an empty string for a match or else the reason. The match functions
 * write the texts they see into a State shared with the PeerCatalog, where texts() and count()
 * read them once steps have run.
 */
#include "peercatalog.h"

namespace tnspeer {

const char kDbaProbe[] = "SELECT 1 from sys.dba_catalog";

namespace {
// execute() accepts a call only when it asks for exactly this many rows, and query() cuts its
// replies by the same number, so both must keep using this constant.
const uint32_t kBatch = 128;

// An empty optional becomes a default Value, which stands for null in the row; zero and the empty
// string stay real values.
Value number(const Number& n) { return n ? numberValue(*n) : Value(); }
Value text(const Text& t) { return t ? Value(*t) : Value(); }
}  // namespace

Row ownerRow(const std::string& owner) { return {Value(owner)}; }

Row tableRow(const std::string& owner, const std::string& table, const std::string& type, const Text& remarks) {
  return {Value(owner), Value(table), Value(type), text(remarks)};
}

Row columnRow(const ColumnRow& c) {
  return {Value(c.owner), Value(c.table),     Value(c.column),       Value(c.type),
          number(c.length), number(c.precision), number(c.scale),     Value(c.nullable),
          text(c.remarks), text(c.defaultValue), numberValue(c.id), number(c.dataLength)};
}

Row constraintRow(const std::string& owner, const std::string& table, const std::string& column, int64_t position,
                  const std::string& constraint) {
  return {Value(owner), Value(table), Value(column), numberValue(position), Value(constraint)};
}

Row foreignRow(const ForeignRow& f) {
  return {Value(f.pkOwner), Value(f.pkTable),      Value(f.pkColumn),  Value(f.fkOwner), Value(f.fkTable),
          Value(f.fkColumn), numberValue(f.position), text(f.deleteRule), Value(f.fkName),  Value(f.pkName)};
}

Row procedureRow(const std::string& owner, const std::string& name, int64_t kind, const std::string& overloads) {
  return {Value(owner), Value(name), numberValue(kind), Value(overloads)};
}

Row procArgumentRow(const ProcColumnRow& a) {
  return {Value(a.owner),      Value(a.procedure), Value(a.name),   numberValue(a.columnType), Value(a.type),
          number(a.precision), number(a.length),   number(a.scale), number(a.radix),           numberValue(a.position)};
}

Row indexRow(const IndexRow& i) {
  return {Value(i.owner),    Value(i.table),       number(i.nonUnique), text(i.indexOwner), text(i.indexName),
          numberValue(i.type), number(i.position), text(i.column),      text(i.descend)};
}

Row tableStatisticsRow(const std::string& owner, const std::string& table) {
  // Same nine-column order as indexRow(): the zeros are non-unique, type and position, and the
  // index names, column and direction are null.
  return {Value(owner), Value(table), numberValue(0), Value(), Value(), numberValue(0), numberValue(0), Value(), Value()};
}

PeerCatalog::PeerCatalog(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

Peer::Step PeerCatalog::probe(bool granted, const std::string& link) { return describe(kDbaProbe + link, granted); }

Peer::Step PeerCatalog::describe(const std::string& sql, bool granted) {
  Peer::Expect e = Peer::call(0x62);
  // The lambda holds its own reference to the state, so a step stays valid after the PeerCatalog
  // is gone.
  std::shared_ptr<State> s = state_;
  e.match = [s, sql](const Bytes& p) -> std::string {
    Bytes seen;
    int32_t cursor = 0;
    if (!decodeDescribe(p, &seen, &cursor)) return "not a describe by text";
    {
      std::lock_guard<std::mutex> g(s->mutex);
      // The text is recorded before it is compared, so a mismatching one also shows up in texts().
      s->texts.push_back(seen);
    }
    return seen == sql ? "" : "describe text " + seen;
  };
  ColumnInfo one;
  one.type = 2;
  one.maxLength = 22;
  one.name = "1";
  const bool version10 = version_ > 99999;
  Bytes reply = granted ? hex("08") + describeInfo(version_, {one}, false) + cursorStatus(version_, 0, 0)
                        : serverError(942, "ORA-00942: table or view does not exist\n", version10);
  return Peer::step(e, dataPacket(reply));
}

Peer::Expect PeerCatalog::execute(const std::string& sql, bool fetch) {
  Peer::Expect e = Peer::call(0x5E);
  const uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  e.match = [s, sql, fetch, version](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, false, &c, &why)) return "not a combined call: " + why;
    if (c.fetch != fetch) return fetch ? "an execute, not a fetch" : "a fetch, not an execute";
    if (c.rows != static_cast<int32_t>(kBatch)) return "rows asked " + std::to_string(c.rows);
    // A fetch carries no SQL text, so it is neither recorded nor compared; count() therefore
    // counts executions, not batches.
    if (fetch) return "";
    {
      std::lock_guard<std::mutex> g(s->mutex);
      s->texts.push_back(c.sql);
    }
    if (!sql.empty() && c.sql != sql) return "text " + c.sql;
    return c.binds.empty() ? "" : "binds on a dictionary query";
  };
  return e;
}

std::vector<Peer::Step> PeerCatalog::query(const std::string& sql, const std::vector<Row>& rows) {
  const int16_t cursor = book_.handOut();
  std::vector<Peer::Step> steps;
  size_t next = 0;
  // The body runs at least once, so an empty result still answers the execute. With 130 rows the
  // steps carry 128 and 2 rows; with exactly 128 the second step is a fetch answered by status
  // 1403 alone.
  do {
    Bytes reply;
    size_t n = 0;
    for (; n < kBatch && next < rows.size(); n++, next++) {
      if (!n) reply += rowHeader(1);
      reply += rowData(rowValues(rows[next]));
    }
    // A full batch leaves the end open: the next fetch finds it.
    const bool end = n < kBatch;
    // The row count is the running total over all batches, not the size of this one.
    reply += cursorStatus(version_, static_cast<uint32_t>(next), end ? 1403 : 0, cursor);
    steps.push_back(Peer::step(execute(sql, !steps.empty()), dataPackets(reply, 2048)));
    if (end) break;
  } while (true);
  // A first batch without rows leaves the cursor open: its close cancels it.
  if (rows.empty()) steps.push_back(Peer::step(Peer::call(0x14), dataPacket(callStatus(version_ > 99999))));
  return steps;
}

Peer::Step PeerCatalog::refuse(const std::string& sql, uint16_t number, const std::string& text) {
  // Takes no cursor from book_, since a refused execute opens none.
  return Peer::step(execute(sql, false), dataPacket(serverError(number, text, version_ > 99999)));
}

std::vector<std::string> PeerCatalog::texts() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->texts;
}

int PeerCatalog::count(const std::string& sql) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  int n = 0;
  for (const std::string& t : state_->texts) n += t == sql;
  return n;
}

}  // namespace tnspeer
