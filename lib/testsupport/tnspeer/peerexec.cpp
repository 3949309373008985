#include "peerexec.h"

#include <utility>

namespace tnspeer {

PeerExec::PeerExec(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

Peer::Expect PeerExec::expect(const std::string& sql) {
  Peer::Expect e = Peer::call(0x5E);
  const uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  std::shared_ptr<const WireForm> form = form_;
  e.match = [s, sql, version, form](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, form->vcs(), &c, &why)) return "not an execute: " + why;
    if (c.fetch) return "a fetch, not an execute";
    if (c.sql != sql) return "text " + c.sql;
    std::lock_guard<std::mutex> g(s->mutex);
    s->calls.push_back(c);
    return "";
  };
  return e;
}

Peer::Step PeerExec::statement(const std::string& sql, uint32_t rows) {
  const int16_t cursor = book_.handOut();
  const Bytes reply = returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, rows, 0, cursor);
  return Peer::step(expect(sql), dataPacket(reply));
}

Peer::Step PeerExec::refuse(const std::string& sql, uint16_t number, const std::string& text) {
  return Peer::step(expect(sql), dataPacket(serverError(number, text, version_ >= 100000)));
}

Peer::Step PeerExec::refCursorCall(const std::string& sql,
                                   const std::vector<std::optional<std::vector<ColumnInfo>>>& cursors) {
  const int16_t cursor = book_.handOut();
  // The I/O vector: every bind is an out bind.
  Bytes reply = hex("0B 00") + ub2(static_cast<uint16_t>(cursors.size())) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0);
  for (size_t i = 0; i < cursors.size(); i++) reply += u8(0x10);
  Bytes values;
  for (const auto& c : cursors) {
    int16_t id = 0;
    if (c) {
      id = book_.handOut();
      lastCursor_ = id;
    }
    values += refCursorValue(version_, c ? *c : std::vector<ColumnInfo>(), id);
  }
  reply += rowData(values) + returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, 1, 0, cursor);
  return Peer::step(expect(sql), dataPacket(reply));
}

Peer::Step PeerExec::outValues(const std::string& sql, const std::vector<Bytes>& values) {
  const int16_t cursor = book_.handOut();
  Bytes reply = hex("0B 00") + ub2(static_cast<uint16_t>(values.size())) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0);
  for (size_t i = 0; i < values.size(); i++) reply += u8(0x10);
  Bytes row;
  // Each out value is followed by its return-code byte (two before 9.2).
  for (const Bytes& v : values) row += vcs(v) + (version_ < 92000 ? hex("00 00") : hex("00"));
  reply += rowData(row) + returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, 1, 0, cursor);
  return Peer::step(expect(sql), dataPacket(reply));
}

int16_t PeerExec::lastCursor() const { return lastCursor_; }

std::vector<Oall8Call> PeerExec::calls() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->calls;
}

}  // namespace tnspeer
