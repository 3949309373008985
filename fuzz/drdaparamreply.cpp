// Parameter data of replies: FD:OCA descriptor triplets (of output
// parameters, or of a query's columns), the output values of an FDODTA row
// with the EXTDTA objects after it, and a lone EXTDTA, read into parameter
// descriptors over a reply whose segments the socket hands out in pieces.
//
// Input: byte 0 holds options: bits 0-1 the reader (0 FDODSC of
// parameters, 1 FDODSC of columns, 2 FDODTA and what follows, 3 EXTDTA),
// bits 2-4 the piece size of the socket's reads, bit 5 SQLAM 8 (else 7),
// bit 6 server level 71, bit 7 type redefinitions present before the read.
// Byte 1: bits 0-2 descriptors (0 to 7), bits 3-4 the server (0 LUW,
// 1 z/OS 9, 2 LUW level 137 release 50, 3 z/OS 8), bit 5 an SQLCARD DSS
// after the EXTDTA's; then per descriptor its type byte and a
// 2-byte length. Then a 2-byte length n: n bytes are the body of the first
// object; what is left is the body of an EXTDTA object in a DSS of its own.
//
// Checks:
// - every reader ends with 0 or 1 and nothing stays parked in the staging
//   buffer; the walk never leaves the reply's own paged buffer;
// - no descriptor is made or lost;
// - a value in the value buffer fits the buffer; a value in a temporary
//   file is no longer than the bytes of the reply; a pointer into the reply
//   lies inside what was received;
// - type redefinitions have distinct local identifiers.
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

// One DSS around one object (extended length past 32767 bytes),
// continuation headers every 32767 bytes.
std::string dssOf(uint16_t codePoint, const std::string& body, uint8_t type, bool chained) {
  std::string object;
  if (body.size() + 4 <= 32767) {
    object = be16(body.size() + 4) + be16(codePoint) + body;
  } else {
    uint32_t n = static_cast<uint32_t>(body.size());
    object = std::string("\x80\x08", 2) + be16(codePoint) + be16(n >> 16) + be16(n & 0xFFFF) + body;
  }
  size_t first = object.size() < 32761 ? object.size() : 32761;
  bool more = first < object.size();
  std::string wire = be16(more ? 32767 : first + 6) + std::string(1, '\xd0') +
                     std::string(1, static_cast<char>(type | (chained ? 0x40 : 0))) + be16(1) + object.substr(0, first);
  for (size_t at = first; at < object.size();) {
    size_t k = object.size() - at < 32765 ? object.size() - at : 32765;
    bool last = at + k == object.size();
    wire += be16(last ? k + 2 : 0xFFFF) + object.substr(at, k);
    at += k;
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const uint8_t shape = in.byte();
  const uint32_t count = shape & 7;
  uint8_t types[7] = {};
  uint16_t lengths[7] = {};
  for (uint32_t i = 0; i < count; i++) {
    types[i] = in.byte();
    lengths[i] = static_cast<uint16_t>(in.byte() << 8);
    lengths[i] = static_cast<uint16_t>(lengths[i] | in.byte());
  }
  size_t n = static_cast<size_t>(in.byte()) << 8;
  n |= in.byte();
  std::string rest = in.rest();
  if (rest.size() > (1u << 20)) return 0;
  const std::string body = rest.substr(0, n < rest.size() ? n : rest.size());
  const std::string extdta = n < rest.size() ? rest.substr(n) : std::string();
  const int reader = options & 3;
  static const uint16_t kCodePoints[4] = {0x0010, 0x241A, 0x147A, 0x146C};
  std::string wire = dssOf(kCodePoints[reader], body, 2, !extdta.empty());
  const bool sqlcard = (shape & 32) != 0;
  if (!extdta.empty()) wire += dssOf(0x146C, extdta, 3, sqlcard);
  if (!extdta.empty() && sqlcard) wire += dssOf(0x2408, std::string(1, '\xff'), 2, false);
  static const uint32_t kPieces[8] = {1, 7, 64, 1000, 8192, 32767, 65536, 1u << 20};
  MemorySock sock(wire, kPieces[(options >> 2) & 7]);

  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  // EBCDIC and binary texts: the layer's own tables, no converter needed.
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  r.sbcsCcsid = r.mbcsCcsid = 500;
  DrdaCommunication comm(nullptr, &r, &w);
  comm.serverInfoSet = 1;
  comm.sqlamLevel = (options & 32) ? 8 : 7;
  comm.serverClass = DRDA_CLASS_LINUX;
  comm.serverLevel = (options & 64) ? 71 : 0;
  switch ((shape >> 3) & 3) {
    case 1:
      comm.serverClass = DRDA_CLASS_ZOS;
      comm.serverVersion = 9;
      break;
    case 2:
      comm.serverLevel = 137;
      comm.serverRelease = 50;
      break;
    case 3:
      comm.serverClass = DRDA_CLASS_ZOS;
      comm.serverVersion = 8;
      break;
    default:
      break;
  }
  comm.connectionTextCcsid = 500;
  comm.clientSbcsCcsid = 500;

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;
  CodePoint point;
  if (r.readCodePoint(&point)) return 0;

  {
    DrdaStatementRequest req(&comm);
    for (uint32_t i = 0; i < count; i++) {
      DrdaDescriptor* d = new DrdaDescriptor(&req);
      FUZZ_CHECK(d && req.paramDescriptors.add(d) == 0, "no descriptor");
      d->drdaType = types[i];
      d->length = lengths[i];
      d->scale = static_cast<uint8_t>(lengths[i] & 0x1F);
      d->paramMode = DRDA_MODE_OUTPUT;
      d->ccsid = (types[i] & 1) ? 65535 : 500;
    }
    if (options & 128) {
      DrdaSdaOverride* o = new DrdaSdaOverride;
      o->lid = 0x50;
      o->drdaType = 0x31;
      o->ccsid = 500;
      FUZZ_CHECK(req.sdaOverrides.add(o) == 0, "no override");
      req.hasSdaOverrides = 1;
    }
    int rc;
    if (reader <= 1)
      rc = req.processFDODSC(&point, reader == 0 ? 1 : 0);
    else if (reader == 2)
      rc = req.updateParameterData();
    else
      rc = req.processEXTDTA(&point, count ? static_cast<DrdaDescriptor*>(req.paramDescriptors.at(0)) : nullptr);
    FUZZ_CHECK(rc == 0 || rc == 1, "result");
    FUZZ_CHECK(req.parkedFile == nullptr && r.current == own, "staging buffer left in place");
    FUZZ_CHECK(req.paramDescriptors.getCount() == count, "descriptors made or lost");
    const size_t received = wire.size();
    for (uint32_t i = 0; i < count; i++) {
      DrdaDescriptor* d = static_cast<DrdaDescriptor*>(req.paramDescriptors.at(i));
      if (d->directData) {
        FUZZ_CHECK(d->dataLength <= received, "pointer into the reply beyond it");
      } else if (!d->inTmpFile) {
        FUZZ_CHECK(d->dataLength <= d->data.capacity, "value beyond its buffer");
      }
      if (d->inTmpFile) FUZZ_CHECK(d->tmpFile && d->tmpLength <= received, "temporary value longer than the reply");
    }
    for (ZUSIZE_T i = 0; i < req.sdaOverrides.getCount(); i++)
      for (ZUSIZE_T j = i + 1; j < req.sdaOverrides.getCount(); j++)
        FUZZ_CHECK(static_cast<DrdaSdaOverride*>(req.sdaOverrides.at(i))->lid !=
                       static_cast<DrdaSdaOverride*>(req.sdaOverrides.at(j))->lid,
                   "two redefinitions of one identifier");
  }
  return 0;
}
