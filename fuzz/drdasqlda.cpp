// SQLDARD bodies read into column and parameter descriptors at SQLAM 5, 6
// and 7, over a reply whose DSS segments the socket hands out in pieces.
//
// Input: byte 0 holds options: bits 0-1 the SQLAM level (5, 6, 7, 7), bit 2
// describing input, bit 3 DB2 for iSeries, bit 4 re-executing, bits 5-7 the
// piece size of the socket's reads. Byte 1: descriptors that exist before
// the read (0 to 3). The rest is the SQLDARD's body; it is sent as one
// object in one reply DSS, continued where it does not fit a segment.
//
// Checks:
// - processSQLDA ends with 0 or 1, and nothing stays parked in the staging
//   buffer;
// - the descriptors that existed are the first ones still, and no more
//   descriptors are made than items were announced;
// - names and base table names are NUL-terminated and at most 128 bytes;
// - a LOB's described length is capped at 32700 when the server's length
//   is 65536 or more.
#include <cstring>
#include <string>

#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdastatementrequest.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zuarray.h"

namespace {

std::string be16(size_t v) { return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }

// One reply DSS around one SQLDARD object: the 4-byte length when the object
// does not fit 32767 bytes, continuation headers every 32767 bytes.
std::string replyOf(const std::string& body) {
  std::string object;
  if (body.size() + 4 <= 32767) {
    object = be16(body.size() + 4) + "\x24\x11" + body;
  } else {
    uint32_t n = static_cast<uint32_t>(body.size());
    object = std::string("\x80\x08\x24\x11", 4) + be16(n >> 16) + be16(n & 0xFFFF) + body;
  }
  std::string wire;
  size_t first = object.size() < 32761 ? object.size() : 32761;
  bool more = first < object.size();
  wire = be16(more ? 32767 : first + 6) + std::string("\xd0\x02\x00\x01", 4) + object.substr(0, first);
  for (size_t at = first; at < object.size();) {
    size_t k = object.size() - at < 32765 ? object.size() - at : 32765;
    bool last = at + k == object.size();
    wire += be16(last ? k + 2 : 0xFFFF) + object.substr(at, k);
    at += k;
  }
  return wire;
}

bool terminated(const char* text, size_t size, size_t most) {
  const void* nul = memchr(text, 0, size);
  return nul && static_cast<size_t>(static_cast<const char*>(nul) - text) <= most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  uint32_t existing = in.byte() & 3;
  static const uint32_t kPieces[8] = {1, 7, 64, 1000, 8192, 32767, 65536, 1u << 20};
  static const int16_t kLevels[4] = {5, 6, 7, 7};
  std::string body = in.rest();
  if (body.size() > (1u << 20)) return 0;
  MemorySock sock(replyOf(body), kPieces[(options >> 5) & 7]);

  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  // EBCDIC texts go through the layer's own tables: no converter needed.
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  DrdaCommunication comm(nullptr, &r, &w);
  comm.serverInfoSet = 1;
  comm.sqlamLevel = kLevels[options & 3];
  comm.serverClass = (options & 8) ? DRDA_CLASS_ISERIES : DRDA_CLASS_LINUX;
  comm.serverVersion = 7;

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;
  CodePoint point;
  if (r.readCodePoint(&point)) return 0;

  ZuArray columns;
  {
    DrdaStatementRequest req(&comm);
    req.describingInput = (options & 4) ? 1 : 0;
    req.reexecuting = (options & 16) ? 1 : 0;
    DrdaDescriptor* before[3] = {};
    for (uint32_t i = 0; i < existing; i++) {
      before[i] = new DrdaDescriptor(&req);
      FUZZ_CHECK(before[i] && columns.add(before[i]) == 0, "no descriptor");
    }
    uint16_t announced = 0;
    {
      // The item count lies behind the SQLCA and the header group: only an
      // upper bound is known here, from the bytes there are.
      announced = static_cast<uint16_t>(body.size() / 13 < 65535 ? body.size() / 13 : 65535);
    }
    int rc = req.processSQLDA(&columns, 1);
    FUZZ_CHECK(rc == 0 || rc == 1, "result");
    FUZZ_CHECK(req.parkedFile == nullptr && r.current == own, "staging buffer left in place");
    for (uint32_t i = 0; i < existing; i++) FUZZ_CHECK(columns.at(i) == before[i], "descriptor replaced");
    FUZZ_CHECK(columns.getCount() <= existing + announced, "more descriptors than the reply can hold");
    for (ZUSIZE_T i = 0; i < columns.getCount(); i++) {
      DrdaDescriptor* d = static_cast<DrdaDescriptor*>(columns.at(i));
      FUZZ_CHECK(terminated(d->name, sizeof d->name, DRDA_NAME_MAX), "name");
      FUZZ_CHECK(terminated(d->baseTableName, sizeof d->baseTableName, DRDA_NAME_MAX), "base table name");
      uint16_t pair = d->db2Type & ~1u;
      if ((pair == 404 || pair == 408 || pair == 412) && d->lobMaxLength >= 65536 && d != before[0] &&
          d != before[1] && d != before[2])
        FUZZ_CHECK(d->length == 32700, "LOB length " + std::to_string(d->length));
    }
  }
  columns.deleteContents();
  return 0;
}
