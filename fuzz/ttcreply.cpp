// One TTC call exchange after another over replies taken from a socket
// without a peer (requests go nowhere).
//
// Input: byte 0 chooses the mode of each call in turn (bits 0-3 the first,
// bits 4-7 the next; see kModes). Byte 1 holds options: bit 0 no data is an
// error, bit 1 refusal texts as VCS, bit 2 a server above version 99999,
// bits 3-5 the piece size of the socket's reads, bit 6 a buffer of 8192
// bytes instead of 4086, bit 7 a break already out before the first call
// (what comes before the server's marker is dropped). The rest is what the server sends: refusals,
// accepts, markers and DATA packets of messages 4, 8, 9, 15 and others.
//
// Checks:
// - each call ends with a status of the exchange, and every status other
//   than 0 and 100 left at least one record (the shared no-memory preset
//   counts);
// - every record's text lies within its buffer (at most 4096 units;
//   AddressSanitizer watches the buffers themselves);
// - the read position never passes the packet's data; the SDU an accept
//   leaves is within 1024 to 4086.
#include <string>

#include "fuzzsupport.h"
#include "memorysock.h"
#include "ttcserver.h"
#include "zucharconv.h"
#include "zuconvcache.h"

namespace {

const uint32_t kModes[16] = {0x1,    0x2,   0x106, 0x206,   0x806,  0xF06,  0x906,   0xE06,
                             0x40806, 0xB06, 0x606, 0x706, 0x1006, 0xB1006, 0xDE06, 0x6};

bool known(int16_t rc) {
  switch (rc) {
    case 0:
    case 100:
    case TTC_FAILED:
    case TTC_LOST:
    case TTC_PROTOCOL:
    case TTC_BREAK:
    case TTC_NO_MEMORY:
    case TTC_BAD_LENGTH:
    case ttc::kNotConnected:
      return true;
    default:
      return false;
  }
}

size_t units(const unsigned short* t) {
  size_t n = 0;
  while (t && t[n]) n++;
  return n;
}

int count(TTCErrorHandler& h) {
  int n = 0;
  for (TTCError* e = h.getLastErrorRecord(); e; e = e->getNext()) n++;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t modes = in.byte();
  uint8_t options = in.byte();
  static const uint32_t kPieces[8] = {1, 3, 11, 64, 1000, 4096, 8192, 65536};
  MemorySock sock(in.rest(), kPieces[(options >> 3) & 7]);

  static CharacterConverter* cc = [] {
    auto* c = new CharacterConverter;
    c->initialize(31);
    return c;
  }();
  ZuICUHandleCache cache{};
  cache.initialize(8);
  TTCErrorHandler handler(nullptr, 106, nullptr);
  TTCServer server;
  server.errorHandler = &handler;
  server.connected = 1;
  server.noDataIsError = options & 1;
  server.vcsStrings = (options >> 1) & 1;
  server.serverVersion = (options & 4) ? 112000 : 90000;
  server.wire.breakSent = (options >> 7) & 1;
  uint16_t bufferSize = (options & 0x40) ? 8192 : 4086;
  for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&server.readBuffer), static_cast<TTCNetBuffer*>(&server.writeBuffer)}) {
    b->converter = cc;
    b->conversion = &cache;
    b->socket = &sock;
  }
  FUZZ_CHECK(server.readBuffer.initialize(4, bufferSize) == 0 && server.writeBuffer.initialize(4, bufferSize) == 0,
             "no buffers");

  for (int callNo = 0; callNo < 4; callNo++) {
    uint32_t mode = kModes[(callNo & 1 ? modes >> 4 : modes) & 15];
    TTCNetWriteBuffer& w = server.writeBuffer;
    w.startPacket(tns::kData);
    w.insertByte(3);
    w.insertByte(0x5E);
    w.insertByte(0);
    TTCNetReadBuffer& r = server.readBuffer;
    r.status = 0;
    r.position = r.dataLength = 0;
    uint32_t rows = 0;
    rowidType rid;
    int16_t cursor = 0;
    int before = count(handler);
    int16_t rc = server.callBuffer(mode, &rows, &rid, &cursor, &server);
    FUZZ_CHECK(known(rc), "call status " + std::to_string(rc));
    FUZZ_CHECK(r.position <= r.dataLength && r.dataLength <= bufferSize, "read past the packet");
    if (rc != 0 && rc != 100) FUZZ_CHECK(count(handler) > before || rc == TTC_NO_MEMORY, "failure not recorded");
    if ((mode & 0xFF) <= 2 && rc == 0 && r.packetType == tns::kAccept)
      FUZZ_CHECK(server.sdu >= 1024 && server.sdu <= 4086, "SDU out of range");
    for (TTCError* e = handler.getLastErrorRecord(); e; e = e->getNext()) {
      size_t n = units(e->getErrorMessage());
      FUZZ_CHECK(n <= ttc::kWarningText, "text longer than its buffer");
    }
    handler.removeAllErrorRecords();
    if (rc == TTC_LOST || rc == ttc::kNotConnected) break;
  }
  cache.clearCache();
  return 0;
}
