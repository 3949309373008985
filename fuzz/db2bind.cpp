// The bind request's reply walk: SQLCARDs through the base's handlers,
// 0x2206 and 0x2209 to their errors, the objects it skips.
//
// Input: byte 0 bits 0-1 the piece size of the socket's reads, bit 2 a z/OS
// server (big-endian integers), bit 3 SQLAM 7 instead of 6; the rest is
// what the server sends.
//
// Checks: the walk ends with 0 or 1, nothing stays parked in the staging
// buffer, and a walk that posted one of the bind errors does not succeed.
#include <string>

#include "drdabindrequest.h"
#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zucharconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  static const uint32_t kPieces[4] = {1, 13, 4096, 1u << 20};
  std::string wire = in.rest();
  MemorySock sock(wire, kPieces[options & 3]);
  static CharacterConverter* converter = [] {
    auto* c = new CharacterConverter;
    c->initialize(7);
    return c;
  }();
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  r.converter = w.converter = converter;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  r.sbcsCcsid = 500;
  DrdaCommunication comm(nullptr, &r, &w);
  comm.serverInfoSet = 1;
  comm.serverClass = (options & 4) ? DRDA_CLASS_ZOS : DRDA_CLASS_LINUX;
  comm.serverVersion = 9;
  comm.bigEndian = (options & 4) ? 1 : 0;
  comm.sqlamLevel = (options & 8) ? 7 : 6;
  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;
  DrdaBindRequest bind(&comm, "NULLID", "USER1", nullptr, "01", 1);
  const int rc = bind.processReply();
  FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
  FUZZ_CHECK(bind.parkedFile == nullptr && r.current == own, "staging buffer left in place");
  if (bind.failed) FUZZ_CHECK(rc == 1 || bind.arrayMode, "a failed bind reported as success");
  return 0;
}
