// The cancel request's reply walk: EXCSATRD through the logon handlers,
// INTTKNRM to its error, anything else to the base's handlers.
//
// Input: byte 0 bits 0-1 the piece size of the socket's reads; the rest is
// what the server sends.
//
// Checks: the walk ends with 0 or 1, and nothing stays parked in the
// staging buffer.
#include <string>

#include "drdacancelrequest.h"
#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "fuzzsupport.h"
#include "memorysock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  static const uint32_t kPieces[4] = {1, 13, 4096, 1u << 20};
  std::string wire = in.rest();
  MemorySock sock(wire, kPieces[options & 3]);
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  DrdaCommunication comm(nullptr, &r, &w);
  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;
  DrdaCancelRequest cancel(&comm);
  const int rc = cancel.processReply();
  FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
  FUZZ_CHECK(cancel.parkedFile == nullptr && r.current == own, "staging buffer left in place");
  if (cancel.failed) FUZZ_CHECK(rc == 1, "a refused interrupt reported as taken");
  return 0;
}
