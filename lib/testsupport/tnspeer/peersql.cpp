/*
 * Turns an SQL text and a chosen result into peer steps: an expectation, which checks the request
 * and counts its text, paired with a reply coded for version_. Combined executes go through
 * expect(), the older calls through older(). Cursor ids are taken from book_ while the steps are
 * built, so building order matters, above all for cached calls. The checks share State with
 * count() and lastBindRow() under its mutex.
 */
#include "peersql.h"

namespace tnspeer {

PeerSql::PeerSql(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

// bindCheck is only tested for being empty: empty demands an execute without binds, any other text
// demands exactly two, of types 6 and 95, with room as the second one's maximum length.
Peer::Expect PeerSql::expect(const std::string& sql, const std::string& bindCheck, uint32_t room) {
  Peer::Expect e = Peer::call(0x5E);
  uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  std::shared_ptr<const WireForm> form = form_;
  e.match = [s, sql, bindCheck, room, version, form](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, form->vcs(), &c, &why)) return "not an execute: " + why;
    if (c.sql != sql) return "text " + c.sql;
    std::lock_guard<std::mutex> g(s->mutex);
    // Counted once the text matches, so an execute whose binds are then refused is in the count
    // too.
    s->counts[c.sql]++;
    if (bindCheck.empty()) return c.binds.empty() ? "" : "unexpected binds";
    // The integer goes out as a VARNUM (6).
    if (c.binds.size() != 2 || c.binds[0].type != 6 || c.binds[1].type != 95) {
      std::string seen;
      for (const ItemMeta& m : c.binds) seen += " " + std::to_string(m.type);
      return "binds not (6, 95):" + seen;
    }
    if (c.binds[1].maxLength != static_cast<int32_t>(room)) return "out room " + std::to_string(c.binds[1].maxLength);
    s->bindRow = c.bindRows;
    return "";
  };
  return e;
}

Peer::Step PeerSql::query(const std::string& sql, const std::vector<Bytes>& row) {
  int16_t cursor = book_.handOut();
  Bytes values;
  for (const Bytes& v : row) values += vcs(v) + (version_ < 92000 ? hex("00 00") : Bytes());
  // The row, then the end of the rows, as for a query of DUAL.
  Bytes reply = rowHeader(1) + rowData(values) + returnParameters({0, 0, cursor}) + keyValueList({}) +
                cursorStatus(version_, 1, 1403, cursor);
  return Peer::step(expect(sql, "", 0), dataPacket(reply));
}

Peer::Step PeerSql::statement(const std::string& sql) { return statement(sql, 0); }

Peer::Step PeerSql::statement(const std::string& sql, uint32_t rowCount) {
  int16_t cursor = book_.handOut();
  Bytes reply = returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, rowCount, 0, cursor);
  return Peer::step(expect(sql, "", 0), dataPacket(reply));
}

// No cursor id is used up here, and the refused execute is counted like an answered one.
Peer::Step PeerSql::refuse(const std::string& sql, uint16_t number, const std::string& text) {
  return Peer::step(expect(sql, "", 0), dataPacket(serverError(number, text, version_ > 99999)));
}

// The directions 20 10 mark the first bind as in and the second as out, so the row data carries
// just one value, the second bind's. Its trailer is two zero bytes below version 92000 and one
// from there on.
Peer::Step PeerSql::outBindCall(const std::string& sql, uint32_t room, const Bytes& outValue) {
  int16_t cursor = book_.handOut();
  // The I/O vector: a row header of the two binds and their directions.
  Bytes reply = hex("0B 00") + ub2(2) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + hex("20 10") +
                // An out value is followed by its return-code byte.
                rowData(vcs(outValue) + (version_ < 92000 ? hex("00 00") : hex("00"))) +
                returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, 1, 0, cursor);
  return Peer::step(expect(sql, "binds", room), dataPacket(reply));
}

std::vector<Peer::Step> PeerSql::older(const std::string& sql, const Bytes& rows, uint32_t rowCount, bool cached) {
  // A cached execute names the id before book_.next, whichever method took it: with next at 5 it
  // expects cursor 4. Build it before another step takes a new id.
  int16_t cursor = cached ? static_cast<int16_t>(book_.next - 1) : book_.handOut();
  Peer::Expect open = Peer::call(0x02);
  Peer::Expect execute = Peer::call(0x47);
  std::shared_ptr<State> s = state_;
  execute.match = [s, sql, cursor](const Bytes& p) -> std::string {
    uint8_t function = 0;
    uint32_t options = 0;
    int32_t id = 0;
    if (!decodeOlderCall(p, &function, &options, &id) || function != 0x47) return "not an execute";
    if (id != cursor) return "cursor " + std::to_string(id);
    // The call is not decoded as far as its text, so the text is searched for in the whole
    // request.
    if (p.find(sql) == std::string::npos) return "text not in the request";
    std::lock_guard<std::mutex> g(s->mutex);
    s->counts[sql]++;
    return "";
  };
  const bool version10 = version_ > 99999;
  Bytes opened = u8(8) + sb2(cursor) + callStatus(version10);
  // One row ends with 1403 at once, as in query(); a statement, with rowCount 0, ends with status
  // 0.
  Bytes reply = rows + returnParameters({0, 0, cursor}) + cursorStatus(version_, rowCount, rowCount ? 1403 : 0, cursor);
  if (cached) return {Peer::step(execute, dataPacket(reply))};
  return {Peer::step(open, dataPacket(opened)), Peer::step(execute, dataPacket(reply))};
}

std::vector<Peer::Step> PeerSql::olderStatement(const std::string& sql, bool cached) {
  return older(sql, Bytes(), 0, cached);
}

std::vector<Peer::Step> PeerSql::olderQuery(const std::string& sql, const std::vector<Bytes>& row, bool cached) {
  Bytes values;
  // Each value of the older calls ends with its return-code byte.
  for (const Bytes& v : row) values += vcs(v) + hex("00");
  return older(sql, rowHeader(1) + rowData(values), 1, cached);
}

Peer::Step PeerSql::close() { return Peer::step(Peer::call(0x08), dataPacket(callStatus(version_ > 99999))); }
Peer::Step PeerSql::cancel() { return Peer::step(Peer::call(0x14), dataPacket(callStatus(version_ > 99999))); }

int PeerSql::count(const std::string& sql) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  auto it = state_->counts.find(sql);
  return it == state_->counts.end() ? 0 : it->second;
}

Bytes PeerSql::lastBindRow() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->bindRow;
}

}  // namespace tnspeer
