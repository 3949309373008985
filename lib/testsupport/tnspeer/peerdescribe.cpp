/*
 * Scripts the server's answers to name resolution, dictionary queries and the older open and
 * execute sequence with defines. Each builder fixes its reply bytes at once and attaches a check
 * that decodes the request later and returns an empty string for a match or the reason for a
 * mismatch. Names and define metadata go into a mutex-guarded state shared with those checks, and
 * the accessors return copies of it.
 */
#include "peerdescribe.h"

#include "peernumber.h"

namespace tnspeer {

// Compared byte for byte with the client's text, so the spacing and the spelling of each
// placeholder, :05 included, are part of the match.
const char kNameResolveBlock[] = "BEGIN DBMS_UTILITY.NAME_RESOLVE (:i1,1,:o1,:o2,:o3,:o4,:05,:o6);END;";

Value numberValue(int64_t v) { return numberBytes(std::to_string(v)); }

std::vector<Value> argumentValues(const ArgumentRow& a) {
  // An argument without a name gets NULL for both the name and its length, while a name such as
  // P_ID goes with the length 4.
  std::optional<Bytes> name = a.name;
  Value nameLength = a.name ? numberValue(static_cast<int64_t>(a.name->size())) : Value();
  // OVERLOAD, POSITION, DATA_LEVEL, ARGUMENT_NAME, DATA_TYPE,
  // DEFAULT_LENGTH, IN_OUT, DATA_LENGTH, DATA_PRECISION, DATA_SCALE,
  // LENGTH(ARGUMENT_NAME).
  return {Value(), numberValue(a.position), numberValue(0), name, Value(a.dataType), Value(), Value(a.inOut),
          numberValue(a.dataLength), Value(), Value(), nameLength};
}

namespace {
bool fail(std::string* why, const std::string& what) {
  if (why) *why = what;
  return false;
}
// A pointer flag byte and its SB4.
bool pointer(Reader& r, int32_t* v) {
  // The flag must agree with the value: flag 1 with 5 or flag 0 with 0 passes, flag 1 with 0 does
  // not.
  uint8_t flag = 0;
  return r.byte(&flag) && r.sb(v, 4) && (flag != 0) == (*v != 0);
}
}  // namespace

bool decodeOlderDefines(const Bytes& p, uint32_t version, Bytes* sql, std::vector<ItemMeta>* defines,
                        std::string* why) {
  Reader r(p);
  Bytes head;
  uint32_t options = 0;
  int32_t cursor = 0, sqlLength = 0, zero = 0, count = 0, binds = 0;
  if (!r.bytes(3, &head) || head != hex("03 47 00")) return fail(why, "not an older execute");
  if (!r.ub(&options, 4) || !r.sb(&cursor, 4) || !pointer(r, &sqlLength) || !pointer(r, &zero))
    return fail(why, "execute header");
  if (!(options & 0x10)) return fail(why, "no defines in the execute");
  Bytes middle;
  if (!r.bytes(7, &middle) || middle != hex("01 01 07 01 01 02 00") || !pointer(r, &count) || !pointer(r, &binds))
    return fail(why, "define count");
  // Without the parse option (0x01) the text stays empty, so a caller comparing it with a real
  // statement sees a mismatch.
  sql->clear();
  if ((options & 0x01) && !r.bytes(static_cast<size_t>(sqlLength), sql)) return fail(why, "text");
  uint8_t a = 0, b = 0;
  if (!r.byte(&a) || !r.byte(&b) || a != 1 || b != 1) return fail(why, "row count vector");
  uint32_t rows = 0;
  Bytes tail;
  // One row: the vector's fixed form; more: the count, then five zeros.
  if (p.compare(r.at(), 7, hex("01 01 00 00 00 00 00")) == 0) {
    // The comparison above only peeked at these seven bytes; this read moves the reader past them
    // to the metadata.
    r.bytes(7, &tail);
  } else if (!r.ub(&rows, 4) || !r.bytes(5, &tail) || tail != Bytes(5, '\0')) {
    return fail(why, "row count");
  }
  defines->clear();
  for (int32_t i = 0; i < count; i++) {
    ItemMeta m;
    // Starts nonzero so that only a zero byte actually read from the message lets the record
    // through.
    uint8_t z = 1;
    if (!r.byte(&m.type) || !r.byte(&m.flags) || !r.byte(&m.precision) || !r.byte(&m.scale) ||
        !r.sb(&m.maxLength, 4) || !r.sb(&m.maxArray, 4) || !r.sb(&m.flags2, 4) || !r.byte(&z) || z ||
        !r.sb(&m.version, 4) || !r.sb(&m.charSetId, 4) || !r.byte(&m.form))
      return fail(why, "define metadata " + std::to_string(i + 1));
    int32_t trailing = 1;
    // Version 81700 ends a record at the form byte, while 92040 and 102010 add one more SB4, which
    // must be zero. Reading it for the wrong version would shift every later record.
    if (version >= 90000 && (!r.sb(&trailing, 4) || trailing)) return fail(why, "define metadata trailer");
    defines->push_back(m);
  }
  // Whatever follows the defines is left unread, and the bind count from the header is not
  // reported.
  return true;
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
      // This is the expected name, stored once the block's text matches, so it is listed even when
      // a bind check below then fails.
      s->names.push_back(name);
    }
    // Numbers go out as NUMBER (6) of 22 bytes.
    static const uint8_t kTypes[7] = {1, 1, 1, 1, 1, 6, 6};
    // The count has to be settled first, because the loops below index all seven binds.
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
  // Each out value is followed by its SB2 indicator: 0 after a value, -1 after the zero length
  // byte of a NULL. Empty texts are turned into NULL before they get here.
  auto out = [](const Value& v) { return v ? vcs(*v) + sb2(0) : u8(0) + sb2(-1); };
  auto text = [](const std::string& t) { return t.empty() ? Value() : Value(t); };
  // The I/O vector: seven binds, the first in, the others out.
  Bytes reply = hex("0B 00") + ub2(7) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + u8(0x20) + Bytes(6, '\x10');
  // The values follow the order of the out placeholders in the block: four texts, then the two
  // numbers.
  reply += rowData(out(text(a.schema)) + out(text(a.part1)) + out(text(a.part2)) + out(text(a.dblink)) +
                   out(numberValue(a.part1Type)) + out(numberValue(a.objectNumber)));
  reply += returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, 1, 0, cursor);
  return Peer::step(expectResolve(name), dataPacket(reply));
}

// No cursor id is handed out for a refused call. The last argument selects the reply form by
// version: 102010 passes true, 92040 false.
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
  // One header precedes all the rows; with no rows the reply goes straight on to the parameters
  // and a status with count 0.
  Bytes reply = rowHeader(1);
  for (const std::vector<Value>& row : rows) {
    Bytes values;
    // Values of a newer server's combined call carry no trailer.
    for (const Value& v : row) values += v ? vcs(*v) : u8(0);
    reply += rowData(values);
  }
  const uint32_t n = static_cast<uint32_t>(rows.size());
  // Return code 1403 tells the client the rows have ended; with more set, 0 leaves the end
  // unannounced.
  reply += returnParameters({0, 0, cursor}) + keyValueList({}) + cursorStatus(version_, n, more ? 0 : 1403, cursor);
  // Long replies in packets of a small session data unit.
  return Peer::step(e, dataPackets(reply, 2048));
}

// The two steps must be served in this order: the open call's reply gives the client the cursor
// id, then the execute brings text and defines. The execute is answered with no rows and 1403,
// since the define metadata is what gets kept, and only when the text matches.
std::vector<Peer::Step> PeerDescribe::olderDefinedQuery(const std::string& sql) {
  const int16_t cursor = book_.handOut();
  const uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  Peer::Expect execute = Peer::call(0x47);
  execute.match = [s, sql, version](const Bytes& p) -> std::string {
    Bytes text;
    std::vector<ItemMeta> defines;
    std::string why;
    if (!decodeOlderDefines(p, version, &text, &defines, &why)) return why;
    if (text != sql) return "text " + text;
    std::lock_guard<std::mutex> g(s->mutex);
    s->defines = defines;
    return "";
  };
  Bytes opened = u8(8) + sb2(cursor) + callStatus(version_ > 99999);
  Bytes reply = returnParameters({0, 0, cursor}) + cursorStatus(version_, 0, 1403, cursor);
  return {Peer::step(Peer::call(0x02), dataPacket(opened)), Peer::step(execute, dataPacket(reply))};
}

std::vector<ItemMeta> PeerDescribe::defines() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->defines;
}

// No check is attached here, so the cursor id in the request is not compared, and the book of
// cursor ids is left unchanged.
Peer::Step PeerDescribe::cancel() { return Peer::step(Peer::call(0x14), dataPacket(callStatus(version_ > 99999))); }

std::vector<std::string> PeerDescribe::names() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->names;
}

}  // namespace tnspeer
