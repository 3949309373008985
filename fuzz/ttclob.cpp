// The LOB calls over a socket without a peer: the input holds the server's
// replies to a fixed sequence of calls on one locator (create a temporary
// LOB, write, append, measure and read it, open, close and free it), the
// read into a target of exact size.
//
// Input: byte 0: bits 0-1 the server version (81600, 81700, 90000,
// 100000), bit 2 the varying-width flag of the locator sent first, bit 3
// the read into UTF-8 (else UTF-16), bit 4 a CLOB (else a BLOB), bits 5-7
// the piece size of the socket's reads. Bytes 1-2: the room of the read
// target (little-endian). Then what the server sends: DATA packets with
// the return parameters, the locator, the amounts, message 14 data in
// chunks (raw or UB2 values) and status messages.
//
// Checks:
// - every call ends with a status of the LOB calls' list;
// - nothing is stored past the room (AddressSanitizer watches a target of
//   exactly that size), and the bytes reported are within it;
// - a UB2 read reports exactly the units it stored: two bytes each in
//   UTF-16, one or two (a four-byte sequence) per character in UTF-8;
// - a locator that announces more than 160 bytes is refused with -10, and
//   nothing is read for it;
// - the read position never passes the packet's data.
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "memorysock.h"
#include "ttcfuzz.h"
#include "ttclob.h"
#include "ttcserver.h"
#include "ttcstmt.h"

namespace {

const uint32_t kVersions[4] = {81600, 81700, 90000, 100000};

bool known(int16_t rc) { return ttcfuzz::callStatus(rc); }

// UTF-16 units of stored UTF-8 (the layer writes only whole sequences).
bool utf8Units(const unsigned char* p, uint32_t n, uint32_t* units) {
  *units = 0;
  for (uint32_t i = 0; i < n;) {
    unsigned char b = p[i];
    uint32_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || len > n - i) return false;
    for (uint32_t k = 1; k < len; k++)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    *units += len == 4 ? 2 : 1;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  uint32_t room = in.byte();
  room |= static_cast<uint32_t>(in.byte()) << 8;
  MemorySock sock(in.rest(), ttcfuzz::pieceSize(options >> 5));
  TTCErrorHandler handler(nullptr, 106, nullptr);
  TTCConnData conn;
  conn.dbCodePage = 4;
  conn.ncharCodePage = 1014;
  TTCServer server;
  server.errorHandler = &handler;
  server.connData = &conn;
  server.connected = 1;
  server.serverVersion = kVersions[options & 3];
  server.socket = &sock;
  {
    TTCStmt stmt(&server);
    FUZZ_CHECK(stmt.oOpenRefCur() == 0, "no buffers");
    TTCLob lob(&stmt);
    lob.lobType = (options & 16) ? 112 : 113;
    lob.charSetId = 873;
    unsigned char locator[kTTCLocatorRoom];
    TTCLob::setLobLocatorToEmpty(locator);
    if (options & 4) locator[6] = 0x80;
    const int32_t readPage = (options & 8) ? 106 : 1014;
    static const unsigned char kText[] = {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
    for (int step = 0; step < 8; step++) {
      TTCNetReadBuffer& r = stmt.readBuffer;
      const bool tooLong = TTCLob::locatorLength(locator) > kTTCLocatorRoom;
      const uint32_t positionBefore = r.position, lengthBefore = r.dataLength;
      unsigned char* target = static_cast<unsigned char*>(malloc(room ? room : 1));
      uint32_t bytes = room, units = 0x7FFFFFFF;
      const bool ub2 = TTCLob::varyingWidth(locator) && server.serverVersion != 81600 && server.serverVersion != 81700;
      int16_t rc = 0;
      uint32_t length = 0;
      switch (step) {
        case 0:
          rc = stmt.lobCreateTemporary(&lob, locator, (options & 16) ? 1 : 0);
          break;
        case 1:
          lob.codePage = 106;
          rc = stmt.lobWrite(&lob, locator, 1, kText, sizeof kText);
          break;
        case 2:
          lob.codePage = 1014;
          rc = stmt.lobAppend(&lob, locator, u"A\u00e9\u20ac", 6);
          break;
        case 3:
          rc = stmt.lobGetLength(&lob, locator, &length);
          break;
        case 4:
          rc = stmt.lobRead(&lob, locator, &bytes, &units, 1, target, readPage);
          break;
        case 5:
          rc = stmt.lobFileOpen(&lob, locator);
          break;
        case 6:
          rc = stmt.lobFileClose(&lob, locator);
          break;
        default:
          rc = stmt.lobFreeTemporary(&lob, locator);
          break;
      }
      FUZZ_CHECK(known(rc), "status " + std::to_string(rc) + " at step " + std::to_string(step));
      FUZZ_CHECK(r.position <= r.dataLength, "read past the packet");
      if (tooLong) {
        FUZZ_CHECK(rc == TTC_INVALID, "a locator over 160 bytes was used");
        FUZZ_CHECK(r.position == positionBefore && r.dataLength == lengthBefore, "a reply was read for a refused locator");
      }
      if (step == 4 && rc == 0) {
        FUZZ_CHECK(bytes <= room, "more bytes than the room");
        if (ub2 && readPage == 1014) FUZZ_CHECK(units * 2 == bytes, "UTF-16 units and bytes disagree");
        if (ub2 && readPage == 106) {
          uint32_t stored = 0;
          FUZZ_CHECK(utf8Units(target, bytes, &stored), "stored UTF-8 is not whole sequences");
          FUZZ_CHECK(stored == units, "UTF-8 units reported are not those stored");
        }
      }
      free(target);
      if (rc == TTC_LOST || rc == ttc::kNotConnected) break;
      r.status = 0;
    }
  }
  server.socket = nullptr;
  server.connected = 0;
  return 0;
}
