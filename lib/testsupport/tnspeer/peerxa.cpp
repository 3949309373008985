/*
 * Plays the server for JAVA_XA blocks and for the query of pending transactions. expect() checks
 * and decodes a block and records it in the shared State for blocks(); block(), refused() and
 * dropped() pair that check with a result, an error or a closed connection. pending() has PeerRows
 * serve its rows, and numberToInteger() reads the integers among the binds.
 */
#include "peerxa.h"

#include "peercursor.h"
#include "peernumber.h"
#include "peerrows.h"

namespace tnspeer {

// The exponent byte gives the place of the first base-100 digit: C2 02 18 has exponent 1 and
// digits 1 and 23, so 123; the negative 3E 60 66 has exponent 0 and digit 101 - 96 = 5, so -5.
bool numberToInteger(const Bytes& b, int64_t* out) {
  if (b.empty()) return false;
  const uint8_t e = static_cast<uint8_t>(b[0]);
  if (e == 0x80 && b.size() == 1) {
    *out = 0;
    return true;
  }
  const bool positive = e & 0x80;
  // Base-100 places: the exponent byte, complemented for a negative number,
  // whose digits are complemented too and end with 102.
  const int exponent = positive ? (e & 0x7F) - 65 : ((~e) & 0x7F) - 65;
  size_t end = b.size();
  if (!positive && static_cast<uint8_t>(b[end - 1]) == 102) end--;
  int64_t v = 0;
  int places = 0;
  for (size_t i = 1; i < end; i++, places++) {
    const int d = positive ? static_cast<uint8_t>(b[i]) - 1 : 101 - static_cast<uint8_t>(b[i]);
    if (d < 0 || d > 99) return false;
    v = v * 100 + d;
  }
  // Trailing zero places are not stored: C2 06 has one digit, 5, and exponent 1, so it becomes
  // 500. Digits beyond the exponent are a fraction, as in 1.5 (C1 02 33), and are refused.
  for (int k = places - 1; k < exponent; k++) v *= 100;
  if (places - 1 > exponent) return false;
  *out = positive ? v : -v;
  return true;
}

PeerXa::PeerXa(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

Peer::Expect PeerXa::expect(const std::string& function) {
  Peer::Expect e = Peer::call(0x5E);
  const std::string sql = "begin :1:=JAVA_XA." + function + "; END;";
  const uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  e.match = [s, sql, version](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, false, &c, &why)) return "not an execute: " + why;
    if (c.sql != sql) return "text " + c.sql;
    XaBlock b;
    b.sql = c.sql;
    for (const ItemMeta& m : c.binds) b.types.push_back(m.type);
    // The first four binds must be there: the result, the format id, gtrid and bqual; later ones
    // are read as integers.
    if (c.binds.size() < 4) return "binds " + std::to_string(c.binds.size());
    std::vector<std::vector<Bytes>> rows;
    if (!decodeBindRows(c.bindRows, c.binds.size(), &rows, &why) || rows.size() != 1) return "bind rows: " + why;
    const std::vector<Bytes>& v = rows[0];
    if (!numberToInteger(v[1], &b.formatId)) return "formatID " + toHex(v[1]);
    b.gtrid = v[2];
    b.bqual = v[3];
    for (size_t i = 4; i < v.size(); i++) {
      int64_t x = 0;
      if (!numberToInteger(v[i], &x)) return "bind " + std::to_string(i + 1) + ": " + toHex(v[i]);
      b.extras.push_back(x);
    }
    // Recorded last, so blocks() holds just those that decoded in full.
    std::lock_guard<std::mutex> g(s->mutex);
    s->blocks.push_back(b);
    return "";
  };
  return e;
}

Peer::Step PeerXa::block(const std::string& function, int32_t result) {
  // The highest placeholder is looked for first, since a function with :6 normally names :5 as
  // well; with neither there are four binds.
  const size_t binds = function.find(":6") != std::string::npos ? 6 : function.find(":5") != std::string::npos ? 5 : 4;
  const int16_t cursor = cursor_++;
  // The I/O vector: the bind count and each bind's direction (:1 out).
  Bytes reply = hex("0B 00") + ub2(static_cast<uint16_t>(binds)) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0) +
                hex("10") + repeat('\x20', binds - 1) +
                rowData(vcs(numberBytes(std::to_string(result))) + (version_ < 92000 ? hex("00 00") : hex("00"))) +
                returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, 1, 0, cursor);
  return Peer::step(expect(function), dataPacket(reply));
}

Peer::Step PeerXa::refused(const std::string& function, uint16_t number, const std::string& text) {
  return Peer::step(expect(function), dataPacket(serverError(number, text, version_ > 99999)));
}

Peer::Step PeerXa::dropped(const std::string& function) {
  // The block is still checked and recorded; only its reply is empty.
  Peer::Step s = Peer::step(expect(function), Bytes());
  s.closeAfter = true;
  return s;
}

std::vector<Peer::Step> PeerXa::pending(const std::vector<PendingRow>& rows) {
  ColumnInfo f, g, b;
  f.type = 2;
  f.maxLength = 22;
  f.name = "FORMATID";
  g.type = 23;
  g.maxLength = 64;
  g.name = "GLOBALID";
  b = g;
  b.name = "BRANCHID";
  std::vector<std::vector<Value>> values;
  // An empty RAW is NULL on the server.
  auto raw = [](const Bytes& b) { return b.empty() ? Value() : Value(b); };
  for (const PendingRow& r : rows) values.push_back({numberValue(r.formatId), raw(r.gtrid), raw(r.bqual)});
  auto table = std::make_shared<PeerRows>(version_, std::vector<ColumnInfo>{f, g, b}, values, 1);
  std::vector<Peer::Step> steps = {table->executeWithRows("select FORMATID, GLOBALID, BRANCHID from DBA_PENDING_TRANSACTIONS")};
  // With batches of one row, two rows take the execute and two fetches, the last one finding the
  // end; no rows take the execute alone.
  for (size_t i = 0; i < rows.size(); i++) steps.push_back(table->fetch());
  return steps;
}

std::vector<XaBlock> PeerXa::blocks() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->blocks;
}

}  // namespace tnspeer
