/*
 * Scripts a conversation that first collects ROWIDs and then selects single rows by them. Each
 * step's reply is encoded when the step is built, and its match checks the call and notes texts,
 * binds and fetches in state_, which the steps share with this object. The two statements answer
 * under fixed cursor ids, 1 for the ROWID query and 2 for the one-row select.
 */
#include "peerkeyset.h"

#include "peerrows.h"

namespace tnspeer {

// Used for the rows sent and for the bind that expectRow compares, so both have one encoding.
Bytes rowIdWire(const RowIdParts& id) {
  return u8(1) + ub4(id.object) + ub2(id.file) + u8(0) + ub4(id.block) + ub2(id.row);
}

std::vector<RowIdParts> rowIds(uint32_t n, uint32_t object, uint32_t block) {
  std::vector<RowIdParts> out;
  // Row numbers have 16 bits, so the count carries into the block: i = 70000 gives block + 1, row
  // 4464.
  for (uint32_t i = 0; i < n; i++) out.push_back({object, 4, block + i / 65536, static_cast<uint16_t>(i % 65536)});
  return out;
}

PeerKeyset::PeerKeyset(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

Peer::Step PeerKeyset::describe(const std::string& sql, const std::vector<ColumnInfo>& columns) {
  Peer::Expect e = Peer::call(0x62);
  auto state = state_;
  e.match = [sql, state](const Bytes& p) -> std::string {
    Bytes text;
    int32_t cursor = 0;
    if (!decodeDescribe(p, &text, &cursor)) return "not a describe call";
    std::lock_guard<std::mutex> g(state->mutex);
    // Noted before the comparison, so texts() also shows a text that did not match.
    state->texts.push_back(text);
    return text == sql ? "" : "described " + text;
  };
  return Peer::step(e, dataPacket(u8(8) + describeInfo(version_, columns, false) + cursorStatus(version_, 0, 0)));
}

// The batches are encoded up front, one step each after the describe. 4000 ids with batch 2000
// give an execute and two fetches, the last with no rows but the 1403; 4500 give the same calls
// with 500 rows in the last. batch must be at least 1, because the loop ends on a batch that is
// not full.
std::vector<Peer::Step> PeerKeyset::rowIdQuery(const std::string& sql, const std::vector<RowIdParts>& ids,
                                               uint32_t batch) {
  ColumnInfo rowid;
  rowid.type = 11;
  rowid.maxLength = 18;
  rowid.name = "ROWID";
  std::vector<Peer::Step> steps = {describe(sql, {rowid})};
  auto state = state_;
  const uint32_t version = version_;
  size_t next = 0;
  bool first = true;
  for (;;) {
    Bytes reply;
    size_t n = 0;
    while (n < batch && next < ids.size()) {
      if (!n) reply += rowHeader(1);
      reply += rowData(rowIdWire(ids[next++]));
      n++;
    }
    const bool end = n < batch;
    reply += cursorStatus(version, static_cast<uint32_t>(next), end ? 1403 : 0, queryCursor_);
    Peer::Expect e = Peer::call(0x5E);
    // first is captured by value, so each step keeps its own role: the execute for the first, a
    // fetch for those after it.
    e.match = [sql, first, batch, version, state](const Bytes& p) -> std::string {
      Oall8Call c;
      std::string why;
      if (!decodeOall8(p, version, false, &c, &why)) return "not a combined call: " + why;
      if (c.rows != static_cast<int32_t>(batch)) return "rows asked " + std::to_string(c.rows);
      std::lock_guard<std::mutex> g(state->mutex);
      if (!first) {
        state->fetches++;
        return c.fetch ? "" : "an execute, not a fetch";
      }
      if (c.fetch) return "a fetch, not the execute";
      state->texts.push_back(c.sql);
      state->queryBinds = c.bindRows;
      return c.sql == sql ? "" : "text " + c.sql;
    };
    steps.push_back(Peer::step(e, dataPackets(reply, 2048)));
    first = false;
    if (end) break;
  }
  return steps;
}

Peer::Expect PeerKeyset::expectRow(const std::string& sql, const RowIdParts& id, uint32_t asked) {
  Peer::Expect e = Peer::call(0x5E);
  auto state = state_;
  const uint32_t version = version_;
  const Bytes wire = rowIdWire(id);
  e.match = [sql, wire, asked, version, state](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, false, &c, &why)) return "not a combined call: " + why;
    if (c.fetch) return "a fetch, not an execute";
    if (c.rows != static_cast<int32_t>(asked)) return "rows asked " + std::to_string(c.rows);
    // A repeated execute may come without the text; then the row count and the bind are what is
    // checked, and nothing is noted.
    if (!c.sql.empty()) {
      std::lock_guard<std::mutex> g(state->mutex);
      state->texts.push_back(c.sql);
      if (c.sql != sql) return "text " + c.sql;
    }
    // The bind row: the row data message, then the ROWID as it travels.
    if (c.bindRows.compare(0, 1 + wire.size(), u8(7) + wire) != 0) return "bound " + toHex(c.bindRows);
    return "";
  };
  return e;
}

// The 1403 comes along with the row: by default 2 rows are asked for, so a single one already ends
// the fetch.
Peer::Step PeerKeyset::rowById(const std::string& sql, const RowIdParts& id, const std::vector<Value>& row,
                               uint32_t asked) {
  Bytes reply = rowHeader(1) + rowData(rowValues(row)) + cursorStatus(version_, 1, 1403, rowCursor_);
  return Peer::step(expectRow(sql, id, asked), dataPackets(reply, 2048));
}

Peer::Step PeerKeyset::deletedRow(const std::string& sql, const RowIdParts& id, uint32_t asked) {
  return Peer::step(expectRow(sql, id, asked), dataPacket(cursorStatus(version_, 0, 1403, rowCursor_)));
}

Peer::Step PeerKeyset::failedRow(const std::string& sql, const RowIdParts& id, uint16_t number,
                                 const std::string& text, uint32_t asked) {
  return Peer::step(expectRow(sql, id, asked), dataPacket(serverError(number, text, version_ > 99999)));
}

std::vector<std::string> PeerKeyset::texts() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->texts;
}

Bytes PeerKeyset::queryBinds() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->queryBinds;
}

int PeerKeyset::rowIdFetches() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->fetches;
}

}  // namespace tnspeer
