// A bare TNS client for the peer's own tests: packets built by hand from
// the wire formats, every read bounded by a 2 s receive time-out.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peercursor.h"
#include "tnspeer.h"

namespace tnstest {

using tnspeer::Bytes;

class Client {
 public:
  // seconds: how long a read or a send may wait.
  explicit Client(int port, int seconds = 2) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval tv = {seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  bool send(const Bytes& wire) {
    size_t at = 0;
    while (at < wire.size()) {
      ssize_t r = ::send(fd_, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
      if (r <= 0) return false;
      at += static_cast<size_t>(r);
    }
    return true;
  }
  bool readPacket(tnspeer::Packet* p) {
    Bytes raw;
    if (!readN(8, &raw)) return false;
    const unsigned len = static_cast<unsigned char>(raw[0]) << 8 | static_cast<unsigned char>(raw[1]);
    if (len < 8 || !readN(len - 8, &raw)) return false;
    size_t used = 0;
    std::string why;
    return tnspeer::parsePacket(raw, 0, p, &used, &why);
  }
  // One DATA request and its reply's payload, joined across "more data".
  bool call(const Bytes& payload, Bytes* reply) {
    if (!send(tnspeer::dataPacket(payload))) return false;
    reply->clear();
    tnspeer::Packet p;
    do {
      if (!readPacket(&p)) return false;
      *reply += p.payload();
    } while (p.type == tnspeer::DATA && (p.dataFlags & 0x0020));
    return true;
  }

 private:
  bool readN(size_t n, Bytes* into) {
    while (n) {
      char buf[4096];
      ssize_t r = recv(fd_, buf, n < sizeof buf ? n : sizeof buf, 0);
      if (r <= 0) return false;
      into->append(buf, static_cast<size_t>(r));
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
};

// A CONNECT offering this version, with a short descriptor.
inline Bytes connectPacket(uint16_t version) {
  const std::string text = "(DESCRIPTION=(CONNECT_DATA=(SID=ORCL)))";
  Bytes body = tnspeer::u16(version) + tnspeer::u16(0x012C) + tnspeer::u16(0) + tnspeer::u16(4086) +
               tnspeer::u16(0x7FFF) + tnspeer::u16(0x4F98) + tnspeer::u16(0) + tnspeer::hex("00 01") +
               tnspeer::u16(static_cast<unsigned>(text.size())) + tnspeer::u16(34) + tnspeer::u32(0) +
               tnspeer::hex("04 04");
  return tnspeer::packet(tnspeer::CONNECT, body + text);
}

const uint32_t kFetch = 0x40, kExecute = 0x20, kParse = 0x01, kBind = 0x08, kNotPlsql = 0x8000;

// A fetch of rows on a cursor (a 10.2 server's layout).
inline Bytes fetchCall(int32_t cursor, int32_t rows) {
  return tnspeer::hex("03 5E 00") + tnspeer::ub4(kFetch | kNotPlsql) + tnspeer::sb4(cursor) + tnspeer::hex("00 00") +
         tnspeer::hex("01 01 0D 00 00 00 00 04 7F FF FF FF") + Bytes(10, '\0') + tnspeer::sb4(rows) +
         tnspeer::hex("00 00 00 00 00 01 01 00 00 00 00 00");
}

// One bind's metadata and the text of a value as it travels.
struct Bind {
  uint8_t type;
  int32_t maxLength;
  Bytes value;  // empty: NULL
};

// A parse and execute of text on cursor (0: a new one), with one row of
// binds; query: rows fetched with it.
inline Bytes executeCall(const std::string& sql, int32_t cursor, const std::vector<Bind>& binds, bool query,
                         int32_t rows = 0) {
  uint32_t options = kParse | kExecute | kNotPlsql | (binds.empty() ? 0 : kBind) | (query && rows ? kFetch : 0);
  Bytes b = tnspeer::hex("03 5E 00") + tnspeer::ub4(options) + tnspeer::sb4(cursor) + tnspeer::u8(1) +
            tnspeer::sb4(static_cast<int32_t>(sql.size())) + tnspeer::hex("01 01 0D 00 00 00 00 04 7F FF FF FF") +
            tnspeer::u8(binds.empty() ? 0 : 1) + tnspeer::sb4(static_cast<int32_t>(binds.size())) + Bytes(7, '\0') +
            sql + tnspeer::sb4(1) + tnspeer::sb4(query ? rows : 1) +
            (query ? tnspeer::hex("00 00 00 00 00 01 01 00 00 00 00 00") : Bytes(11, '\0'));
  for (const Bind& m : binds)
    b += tnspeer::u8(m.type) + tnspeer::u8(0) + tnspeer::u8(0) + tnspeer::u8(0) + tnspeer::sb4(m.maxLength) +
         tnspeer::sb4(0) + tnspeer::sb4(0) + tnspeer::u8(0) + tnspeer::sb4(0) + tnspeer::sb4(873) + tnspeer::u8(1) +
         tnspeer::sb4(0);
  if (!binds.empty()) {
    b += tnspeer::u8(7);
    for (const Bind& m : binds) b += m.value.empty() ? tnspeer::u8(0) : tnspeer::vcs(m.value);
  }
  return b;
}

// The older family: the open, and an execute (parse included) on the
// cursor it gave; query: rows fetched with it in the types of defines
// (type, maximum length each).
inline Bytes openCall() { return tnspeer::hex("03 02 00 01 00"); }
inline Bytes pointerSb4(int32_t v) { return tnspeer::u8(v ? 1 : 0) + tnspeer::sb4(v); }
inline Bytes olderExecuteCall(const std::string& sql, int32_t cursor,
                              const std::vector<std::pair<uint8_t, int32_t>>& defines = {}, uint32_t rows = 1) {
  const uint32_t options = kParse | kExecute | kNotPlsql | (defines.empty() ? 0 : kFetch | 0x10);
  Bytes b = tnspeer::hex("03 47 00") + tnspeer::ub4(options) + tnspeer::sb4(cursor) +
            pointerSb4(static_cast<int32_t>(sql.size())) + pointerSb4(0) + tnspeer::hex("01 01 07 01 01 02 00") +
            pointerSb4(static_cast<int32_t>(defines.size())) + pointerSb4(0) + sql + tnspeer::hex("01 01") +
            tnspeer::ub4(rows) + Bytes(5, '\0');
  for (const auto& d : defines)
    b += tnspeer::u8(d.first) + tnspeer::u8(0) + tnspeer::u8(0) + tnspeer::u8(0) + tnspeer::sb4(d.second) +
         tnspeer::sb4(0) + tnspeer::sb4(0) + tnspeer::u8(0) + tnspeer::sb4(0) + tnspeer::sb4(873) + tnspeer::u8(1) +
         tnspeer::sb4(0);
  return b;
}

// A close of a cursor.
inline Bytes closeCall(int32_t cursor) { return tnspeer::hex("03 08 00") + tnspeer::sb4(cursor); }

// The status that ends a reply: its row count, return code and cursor id,
// and the error text; false when the reply does not end in one.
struct Status {
  uint32_t rows = 0;
  uint32_t code = 0;
  int32_t cursor = 0;
  std::string text;
};
inline bool lastStatus(const Bytes& reply, Status* s) {
  // The status starts at the last 04 that decodes as one to the end.
  for (size_t at = reply.rfind('\x04'); at != std::string::npos; at = at ? reply.rfind('\x04', at - 1) : std::string::npos) {
    tnspeer::Reader r(reply, at + 1);
    int32_t lead = 0, cursor = 0, skipS = 0;
    uint32_t rows = 0, code = 0, skip = 0;
    uint8_t b = 0;
    if (!r.sb(&lead, 4) || !r.ub(&rows, 4) || !r.ub(&code, 2) || !r.ub(&skip, 2) || !r.ub(&skip, 2) ||
        !r.sb(&cursor, 2) || !r.sb(&skipS, 2) || !r.byte(&b) || !r.byte(&b) || !r.sb(&skipS, 2) ||
        !r.sb(&skipS, 2) || !r.byte(&b) || !r.byte(&b) || !r.ub(&skip, 4) || !r.ub(&skip, 2) || !r.byte(&b) ||
        !r.ub(&skip, 4) || !r.ub(&skip, 2) || !r.ub(&skip, 4) || !r.byte(&b) || !r.byte(&b) || !r.ub(&skip, 2) ||
        !r.ub(&skip, 4))
      continue;
    Bytes text;
    if (code != 0 && !r.vcs(&text)) continue;
    if (!r.done()) continue;
    s->rows = rows;
    s->code = code;
    s->cursor = cursor;
    s->text = text;
    return true;
  }
  return false;
}

}  // namespace tnstest
