// TNS packet reassembly and the TTC read primitives over a reply taken from
// a socket without a peer.
//
// Input: byte 0 holds options: bits 0-2 the piece size of the socket's
// reads (1, 2, 3, 7, 64, 1000, 4096, 65536), bits 3-4 the buffer size (64,
// 512, 2048, 4086), bits 5-6 the wire code page (ISO-8859-1, UTF-8,
// UTF-16LE, EBCDIC 037). Bytes 1-8 choose the primitives of the walk, in
// turn. The rest is what the server sends.
//
// Checks:
// - receive gives whole packets: the length field is within the buffer's
//   size and at least the header; the read position and the data length
//   stay inside the buffer;
// - every primitive ends with a status of the layer; a failure is sticky:
//   the next primitive returns the same code without reading;
// - values fit their targets: string lengths within the room given,
//   pointers from readBytesPtr inside the packet or the scratch area.
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "memorysock.h"
#include "ttcnetbuffer.h"
#include "zucharconv.h"
#include "zuconvcache.h"

namespace {

bool known(int16_t rc) {
  switch (rc) {
    case TTC_OK:
    case TTC_FAILED:
    case TTC_LOST:
    case TTC_PROTOCOL:
    case TTC_BREAK:
    case TTC_CUT:
    case TTC_NO_MEMORY:
    case TTC_BAD_LENGTH:
      return true;
    default:
      return false;
  }
}

// One primitive chosen by op; its status.
int16_t step(TTCNetReadBuffer& r, uint8_t op) {
  unsigned char scratch[300];
  switch (op % 12) {
    case 0: {
      uint32_t v;
      return r.readUB4(&v, op & 0x10);
    }
    case 1: {
      int32_t v;
      return r.readSB4(&v);
    }
    case 2: {
      uint16_t v;
      return r.readUB2(&v, op & 0x10);
    }
    case 3: {
      int16_t v;
      return r.readSB2(&v);
    }
    case 4: {
      uint32_t cap = 1 + op % 40, n = 0;
      int16_t rc = r.readVCS(scratch, cap, &n);
      FUZZ_CHECK(n <= cap, "value longer than its room");
      return rc;
    }
    case 5: {
      unsigned short units[41];
      uint32_t cap = op % 40;
      int32_t n = 0;
      int16_t rc = r.readVCS(units, cap, &n);
      FUZZ_CHECK(n >= 0 && static_cast<uint32_t>(n) <= cap + 1, "UTF-16 value longer than its room");
      return rc;
    }
    case 6:
      return r.skipCLR();
    case 7: {
      unsigned char rid[19];
      return r.readRID(rid);
    }
    case 8: {
      const unsigned char* p = nullptr;
      uint32_t n = op % 200;
      int16_t rc = r.readBytesPtr(scratch, n, &p);
      if (rc == 0)
        FUZZ_CHECK(p == scratch || (p >= r.buffer && p + n <= r.buffer + r.dataLength), "pointer outside the data");
      return rc;
    }
    case 9: {
      const unsigned char* p = nullptr;
      uint32_t n = 0;
      int16_t rc = r.readRemainingBytesPtr(&n, &p);
      if (rc == 0) {
        FUZZ_CHECK(p >= r.buffer && p + n <= r.buffer + r.dataLength, "remaining bytes outside the data");
        rc = r.skipBytes(n);
      }
      return rc;
    }
    case 10: {
      const unsigned char* p = nullptr;
      return r.readBytesPtrSB(scratch, &p);
    }
    default: {
      uint32_t v;
      unsigned char b[4];
      int16_t rc = r.get4BytesR(&v);
      return rc ? rc : r.get3Bytes(b);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  uint8_t ops[8];
  for (uint8_t& o : ops) o = in.byte();
  static const uint32_t kPieces[8] = {1, 2, 3, 7, 64, 1000, 4096, 65536};
  static const uint16_t kSizes[4] = {64, 512, 2048, 4086};
  static const int32_t kCharSets[4] = {4, 106, 1014, 2028};
  MemorySock sock(in.rest(), kPieces[options & 7]);

  static CharacterConverter* cc = [] {
    auto* c = new CharacterConverter;
    c->initialize(31);
    return c;
  }();
  ZuICUHandleCache cache{};
  cache.initialize(8);
  TTCNetReadBuffer r;
  r.converter = cc;
  r.conversion = &cache;
  r.socket = &sock;
  uint16_t bufferSize = kSizes[(options >> 3) & 3];
  FUZZ_CHECK(r.initialize(kCharSets[(options >> 5) & 3], bufferSize) == 0, "no buffer");

  unsigned turn = 0;
  for (int packets = 0; packets < 64; packets++) {
    int16_t rc = r.receive();
    FUZZ_CHECK(known(rc), "receive status " + std::to_string(rc));
    if (rc) break;
    FUZZ_CHECK(r.packetLength >= 8 && r.packetLength <= bufferSize && r.dataLength == r.packetLength,
               "not a whole packet");
    FUZZ_CHECK(r.carryCount <= bufferSize, "carry larger than a packet");
    if (r.packetType == tns::kData) r.position += tns::kDataFlags;
    for (int i = 0; i < 64 && r.position < r.dataLength; i++) {
      rc = step(r, ops[turn++ % 8]);
      FUZZ_CHECK(known(rc), "primitive status " + std::to_string(rc));
      FUZZ_CHECK(r.position <= r.dataLength && r.dataLength <= bufferSize, "position outside the packet");
      if (rc && rc != TTC_CUT && rc != TTC_FAILED) {
        FUZZ_CHECK(r.status == rc, "failure not kept");
        FUZZ_CHECK(step(r, ops[turn % 8]) == rc, "failure not sticky");
        break;
      }
    }
    if (r.status) {
      if (r.status != TTC_BREAK) break;
      r.status = 0;  // the caller answers the marker and reads on
    }
  }
  cache.clearCache();
  return 0;
}
