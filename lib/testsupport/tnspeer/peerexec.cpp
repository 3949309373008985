/*
 * Builds conversation steps that pair a check of the client's next call with a reply whose bytes
 * are made in advance; generatedQuery instead makes its rows while it serves. Cursor ids come from
 * book_ when a step is built, so the order of building decides them. The checks run later, on
 * shared pointers to the recorded calls and the string form, so a step does not need the PeerExec
 * that made it. follow() therefore still affects steps built before it, as long as they have not
 * been served.
 */
#include "peerexec.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace tnspeer {

PeerExec::PeerExec(uint32_t version) : version_(version), state_(std::make_shared<State>()) {}

// The match returns an empty string to accept the call and otherwise the reason it differs. A call
// is recorded after the checks have passed, so calls() holds no mismatched ones.
Peer::Expect PeerExec::expect(const std::string& sql) {
  Peer::Expect e = Peer::call(0x5E);
  const uint32_t version = version_;
  std::shared_ptr<State> s = state_;
  std::shared_ptr<const WireForm> form = form_;
  e.match = [s, sql, version, form](const Bytes& p) -> std::string {
    // The string form is asked for here, at matching, because it may be learnt after this step was
    // built.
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
  return refCursorCall(sql, cursors, {});
}

Peer::Step PeerExec::refCursorCall(const std::string& sql,
                                   const std::vector<std::optional<std::vector<ColumnInfo>>>& cursors,
                                   const std::vector<size_t>& inputs) {
  const int16_t cursor = book_.handOut();
  const size_t count = cursors.size() + inputs.size();
  // The I/O vector: the cursors are out binds, the inputs in binds.
  Bytes reply = hex("0B 00") + ub2(static_cast<uint16_t>(count)) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0);
  // Positions in inputs must be distinct and below count, so that the 0x10 marks equal the values
  // sent. Two cursors and inputs {1} give count 3 and the marks 10 20 10.
  for (size_t i = 0; i < count; i++)
    reply += u8(std::find(inputs.begin(), inputs.end(), i) == inputs.end() ? 0x10 : 0x20);
  Bytes values;
  for (const auto& c : cursors) {
    // An argument the procedure left closed still needs its value in the row: no columns and id 0,
    // while lastCursor_ keeps its earlier id.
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

std::vector<Peer::Step> PeerExec::olderRefCursorCall(const std::string& sql, const std::vector<bool>& opened) {
  const int16_t cursor = book_.handOut();
  Peer::Expect open = Peer::call(0x02);
  Peer::Expect execute = Peer::call(0x47);
  // The execute has to name the id that the open's reply gave out, so the two steps belong
  // together and in this order. Its text is searched for in the raw request, since decodeOlderCall
  // returns none; the call is not added to calls().
  execute.match = [sql, cursor](const Bytes& p) -> std::string {
    uint8_t function = 0;
    uint32_t options = 0;
    int32_t id = 0;
    if (!decodeOlderCall(p, &function, &options, &id) || function != 0x47) return "not an execute";
    if (id != cursor) return "cursor " + std::to_string(id);
    if (p.find(sql) == std::string::npos) return "text not in the request";
    return "";
  };
  const bool version10 = version_ >= 100000;
  // The I/O vector (every bind out only), then one row: id and indicator.
  Bytes reply = hex("0B 00") + ub2(static_cast<uint16_t>(opened.size())) + ub2(0) + ub2(0) + ub2(0) + ub2(0) + ub2(0);
  for (size_t i = 0; i < opened.size(); i++) reply += u8(0x10);
  Bytes values;
  for (bool o : opened) {
    int16_t id = 0;
    if (o) {
      id = book_.handOut();
      lastCursor_ = id;
    }
    values += sb2(id) + sb2(0);
  }
  reply += rowData(values) + returnParameters({0, 0, cursor}) + cursorStatus(version_, 1, 0, cursor);
  return {Peer::step(open, dataPacket(u8(8) + sb2(cursor) + callStatus(version10))), Peer::step(execute, dataPacket(reply))};
}

Peer::Step PeerExec::refuseDescribe(int16_t cursor, uint16_t number, const std::string& text) {
  Peer::Expect e = Peer::call(0x62);
  e.match = [cursor](const Bytes& p) -> std::string {
    Bytes text;
    int32_t id = 0;
    if (!decodeDescribe(p, &text, &id)) return "not a describe";
    if (id != cursor) return "describe of cursor " + std::to_string(id);
    return "";
  };
  return Peer::step(e, dataPacket(serverError(number, text, version_ >= 100000)));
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

namespace {

bool sendBytes(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    // send may take part of the buffer, hence the loop; MSG_NOSIGNAL turns a closed connection
    // into an error return instead of SIGPIPE.
    const ssize_t r = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += static_cast<size_t>(r);
  }
  return true;
}

// One request: DATA payloads joined across "more data" packets.
bool readRequestBytes(int fd, Bytes* request) {
  request->clear();
  for (;;) {
    Bytes raw(8, '\0');
    auto readN = [fd](char* to, size_t n) {
      while (n) {
        const ssize_t r = ::recv(fd, to, n, 0);
        // A receive timeout is retried like an interruption, so a slow client does not end the
        // step; a close or another error does.
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (r <= 0) return false;
        to += r;
        n -= static_cast<size_t>(r);
      }
      return true;
    };
    if (!readN(&raw[0], 8)) return false;
    // The big-endian length counts the 8 header bytes too: 01 2C is 300, leaving 292 to read.
    // Below 8 the resize would cut into the header.
    const size_t length = static_cast<unsigned char>(raw[0]) << 8 | static_cast<unsigned char>(raw[1]);
    if (length < 8) return false;
    raw.resize(length);
    if (length > 8 && !readN(&raw[8], length - 8)) return false;
    Packet p;
    size_t used = 0;
    std::string why;
    if (!parsePacket(raw, 0, &p, &used, &why) || p.type != DATA) return false;
    *request += p.payload();
    if (!(p.dataFlags & 0x0020)) return true;
  }
}

}  // namespace

Peer::Step PeerExec::generatedQuery(const std::string& sql, const std::vector<ColumnInfo>& columns, uint64_t count,
                                    RowMaker row, std::shared_ptr<std::atomic<uint64_t>> fetches) {
  const int16_t cursor = book_.handOut();
  // Local copies of the members, so that the [=] below does not capture this.
  const uint32_t version = version_;
  std::shared_ptr<const WireForm> form = form_;
  Peer::Step step = Peer::step(expect(sql), Bytes());
  step.custom = [=](int fd) {
    Bytes described = describeMessage(version, columns) + returnParameters({0, 0, cursor}) + keyValueList({}) +
                      cursorStatus(version, 0, 0, cursor);
    if (!sendBytes(fd, dataPackets(described, 4086))) return false;
    uint64_t next = 0;
    Bytes values, reply;
    for (;;) {
      Bytes request;
      if (!readRequestBytes(fd, &request)) return false;
      Oall8Call c;
      std::string why;
      if (!decodeOall8(request, version, form->vcs(), &c, &why) || !c.fetch || c.rows <= 0) return false;
      if (c.cursor != cursor) {
        // Not the query's cursor: the server's error, and the query stays.
        if (!sendBytes(fd, dataPacket(invalidCursor(version)))) return false;
        continue;
      }
      // Counted after the cursor check, so a fetch refused for its id is left out; fetches must
      // not be null.
      fetches->fetch_add(1);
      reply.clear();
      uint64_t n = 0;
      while (n < static_cast<uint64_t>(c.rows) && next < count) {
        if (!n) reply += rowHeader(1);
        values.clear();
        row(next++, &values);
        reply += rowData(values);
        n++;
      }
      // A batch short of the asked rows ends the query. With count 10 and fetches of 5, the second
      // batch is full and a third, without rows, carries the 1403; with count 12 the third has 2
      // rows and the 1403.
      const bool end = n < static_cast<uint64_t>(c.rows);
      reply += cursorStatus(version, static_cast<uint32_t>(next), end ? 1403 : 0, cursor);
      if (!sendBytes(fd, dataPackets(reply, 4086))) return false;
      if (end) return true;
    }
  };
  return step;
}

// Set while steps are built, not when they are served; 0 until one has an opened cursor.
int16_t PeerExec::lastCursor() const { return lastCursor_; }

std::vector<Oall8Call> PeerExec::calls() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->calls;
}

}  // namespace tnspeer
