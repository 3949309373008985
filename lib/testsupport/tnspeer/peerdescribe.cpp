#include "peerdescribe.h"

#include "peernumber.h"

namespace tnspeer {

const char kNameResolveBlock[] = "BEGIN DBMS_UTILITY.NAME_RESOLVE (:i1,1,:o1,:o2,:o3,:o4,:05,:o6);END;";

Value number(int64_t v) { return numberBytes(std::to_string(v)); }

std::vector<Value> argumentValues(const ArgumentRow& a) {
  std::optional<Bytes> name = a.name;
  Value nameLength = a.name ? number(static_cast<int64_t>(a.name->size())) : Value();
  // OVERLOAD, POSITION, DATA_LEVEL, ARGUMENT_NAME, DATA_TYPE,
  // DEFAULT_LENGTH, IN_OUT, DATA_LENGTH, DATA_PRECISION, DATA_SCALE,
  // LENGTH(ARGUMENT_NAME).
  return {Value(), number(a.position), number(0), name, Value(a.dataType), Value(), Value(a.inOut),
          number(a.dataLength), Value(), Value(), nameLength};
}

PeerDescribe::PeerDescribe(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

Peer::Expect PeerDescribe::expectResolve(const std::string& name) {
  Peer::Expect e = Peer::call(0x5E);
  const uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  e.match = [s, name, version](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, false, &c, &why)) return "not an execute: " + why;
    if (c.sql != kNameResolveBlock) return "text " + c.sql;
    {
      std::lock_guard<std::mutex> g(s->mutex);
      s->names.push_back(name);
    }
    // Numbers go out as NUMBER (6) of 22 bytes.
    static const uint8_t kTypes[7] = {1, 1, 1, 1, 1, 6, 6};
    if (c.binds.size() != 7) return "binds " + std::to_string(c.binds.size());
    for (size_t i = 0; i < 7; i++)
      if (c.binds[i].type != kTypes[i]) return "bind " + std::to_string(i + 1) + " type " + std::to_string(c.binds[i].type);
    for (size_t i = 1; i <= 4; i++)
      if (c.binds[i].maxLength != 128) return "out room " + std::to_string(c.binds[i].maxLength);
    if (c.binds[0].maxLength != static_cast<int32_t>(name.size())) return "name room " + std::to_string(c.binds[0].maxLength);
    // The row of in values: the name, then six NULLs.
    if (c.bindRows != u8(7) + vcs(name) + Bytes(6, '\0')) return "bind row " + toHex(c.bindRows);
    return "";
  };
  return e;
}

Peer::Step PeerDescribe::resolve(const std::string& name, const Resolved& a) {
  const int16_t cursor = book_.handOut();
  auto out = [](const Value& v) { return v ? vcs(*v) + sb2(0) : u8(0) + sb2(-1); };
  auto text = [](const std::string& t) { return t.empty() ? Value() : Value(t); };
  // The I/O vector: seven binds, the first in, the others out.
  Bytes reply = hex("0B 00") + ub2(7) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + u8(0x20) + Bytes(6, '\x10');
  reply += rowData(out(text(a.schema)) + out(text(a.part1)) + out(text(a.part2)) + out(text(a.dblink)) +
                   out(number(a.part1Type)) + out(number(a.objectNumber)));
  reply += returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, 1, 0, cursor);
  return Peer::step(expectResolve(name), dataPacket(reply));
}

Peer::Step PeerDescribe::refuseResolve(const std::string& name, uint16_t number, const std::string& text) {
  return Peer::step(expectResolve(name), dataPacket(serverError(number, text, version_ > 99999)));
}

Peer::Step PeerDescribe::rows(const std::string& sql, const std::vector<std::vector<Value>>& rows, bool more) {
  const int16_t cursor = book_.handOut();
  Peer::Expect e = Peer::call(0x5E);
  const uint32_t version = version_;
  e.match = [sql, version](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, false, &c, &why)) return "not an execute: " + why;
    if (c.sql != sql) return "text " + c.sql;
    return c.binds.empty() ? "" : "unexpected binds";
  };
  Bytes reply = rowHeader(1);
  for (const std::vector<Value>& row : rows) {
    Bytes values;
    // Values of a newer server's combined call carry no trailer.
    for (const Value& v : row) values += v ? vcs(*v) : u8(0);
    reply += rowData(values);
  }
  const uint32_t n = static_cast<uint32_t>(rows.size());
  reply += returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, n, more ? 0 : 1403, cursor);
  // Long replies in packets of a small session data unit.
  return Peer::step(e, dataPackets(reply, 2048));
}

Peer::Step PeerDescribe::cancel() { return Peer::step(Peer::call(0x14), dataPacket(callStatus(version_ > 99999))); }

std::vector<std::string> PeerDescribe::names() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->names;
}

}  // namespace tnspeer
