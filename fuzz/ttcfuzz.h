// What the session targets of the Oracle protocol layer share: descriptor
// texts, fixed machine and user names, and the read-position check.
#pragma once
#include <cstdio>
#include <cstring>

#include "ttcconndata.h"
#include "ttcnetbuffer.h"
#include "ttcserver.h"
#include "zucharconv.h"
#include "zumemory.h"

namespace ttcfuzz {

// A heap UTF-16 copy of ASCII text, as the descriptor owns its texts.
inline unsigned short* wdup(const char* ascii) {
  size_t n = strlen(ascii);
  auto* t = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  for (size_t i = 0; t && i <= n; i++) t[i] = static_cast<unsigned char>(ascii[i]);
  return t;
}

// The machine name in mixed case: the layer sends it lower-cased.
inline int fixedMachine(char* b, uint32_t n) {
  snprintf(b, n, "FuzzHost");
  return 0;
}
inline int fixedUser(unsigned short* b, uint32_t n) {
  const char* u = "fuzzuser";
  for (uint32_t i = 0; i < n; i++)
    if (!(b[i] = static_cast<unsigned char>(u[i]))) break;
  return 0;
}

// A status of the statement and LOB calls: the exchange's, the
// primitives', or a server's error number.
inline bool callStatus(int16_t rc) {
  switch (rc) {
    case 0:
    case 100:
    case TTC_FAILED:
    case TTC_LOST:
    case TTC_PROTOCOL:
    case TTC_INVALID:
    case TTC_BREAK:
    case TTC_NO_MEMORY:
    case TTC_BAD_LENGTH:
    case ttc::kNotConnected:
      return true;
    default:
      return rc > 0;
  }
}

inline bool readWithinPacket(const TTCNetReadBuffer& r) {
  return r.position <= r.dataLength && r.dataLength <= r.capacity;
}

// The size of the socket's reads that the low three option bits choose.
inline uint32_t pieceSize(uint8_t options) {
  static const uint32_t kPieces[8] = {1, 3, 11, 64, 1000, 4096, 8192, 65536};
  return kPieces[options & 7];
}

// A descriptor for dbhost:1521, SID ORCL over TCP, with one converter for
// the whole run; the machine and user names fixed.
inline void describe(TTCConnData& d) {
  static CharacterConverter* cc = [] {
    auto* c = new CharacterConverter;
    c->initialize(31);
    return c;
  }();
  ttcGetMachineName = fixedMachine;
  ttcGetHostUser = fixedUser;
  d.converter = cc;
  d.hostName = wdup("dbhost");
  d.portNumber = wdup("1521");
  d.sid = wdup("ORCL");
  d.protocol = wdup("TCP");
}

}  // namespace ttcfuzz
