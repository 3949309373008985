/*
 * Builds scripted steps that pair a check of the client's request with a ready-made reply. The
 * checks run when a request is matched and record what they decoded in a mutex-guarded state,
 * which the accessors copy out. Each check holds a shared pointer to that state, so a step does
 * not depend on the object that built it.
 */
#include "peerdescparam.h"

namespace tnspeer {

PeerDescParam::PeerDescParam(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

Peer::Step PeerDescParam::describeTable(const std::string& table, const std::vector<ColumnInfo>& columns) {
  Peer::Expect e = Peer::call(0x62);
  const std::string sql = "SELECT * FROM " + table;
  std::shared_ptr<State> s = state_;
  e.match = [s, sql](const Bytes& p) -> std::string {
    Bytes text;
    int32_t cursor = 0;
    if (!decodeDescribe(p, &text, &cursor)) return "not a describe by text";
    {
      std::lock_guard<std::mutex> g(s->mutex);
      // Recorded before the comparison, so a describe of the wrong table still shows up in
      // texts().
      s->texts.push_back(text);
    }
    return text == sql ? "" : "describe of " + text;
  };
  return Peer::step(e, dataPacket(hex("08") + describeInfo(version_, columns, false) + cursorStatus(version_, 0, 0)));
}

Peer::Step PeerDescParam::call(const std::string& sql, size_t binds) {
  Peer::Expect e = Peer::call(0x5E);
  const uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  e.match = [s, sql, binds, version](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, false, &c, &why)) return "not an execute: " + why;
    std::vector<std::vector<Bytes>> rows;
    if (!c.binds.empty() && !decodeBindRows(c.bindRows, c.binds.size(), &rows, &why)) return "bind rows: " + why;
    std::lock_guard<std::mutex> g(s->mutex);
    s->texts.push_back(c.sql);
    // Replaced on each decoded execute, even one whose text or bind count then fails; an execute
    // without bind rows clears the earlier values.
    s->binds = rows.empty() ? std::vector<Bytes>() : rows[0];
    if (c.sql != sql) return "text " + c.sql;
    if (c.binds.size() != binds) return "binds " + std::to_string(c.binds.size());
    return "";
  };
  // The id is taken when the step is built, not when it is served, because the reply bytes are
  // fixed here.
  const int16_t cursor = book_.handOut();
  Bytes reply;
  if (binds) {
    // The I/O vector of a PL/SQL block: every bind an input (0x20).
    reply = hex("0B 00") + ub2(static_cast<uint16_t>(binds)) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0) +
            repeat('\x20', binds);
  }
  reply += returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, 1, 0, cursor);
  return Peer::step(e, dataPacket(reply));
}

std::vector<std::string> PeerDescParam::texts() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->texts;
}

std::vector<Bytes> PeerDescParam::lastBinds() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->binds;
}

}  // namespace tnspeer
