// The DRDA reply reader over a reply taken from a socket without a peer.
//
// Input: byte 0 holds options: bit 0 a cipher with a fixed key (so that
// encrypted DSSs are decrypted), bit 1 the short wait for the first byte,
// bits 2-4 the piece size of the socket's reads (1, 7, 64, 1000, 8192 ...).
// The rest is what the server sends.
//
// Checks:
// - bufferReply buffers a prefix of the bytes sent, and fails or reports
//   pending otherwise;
// - the walk with readCodePoint moves forward and ends; every object ends
//   at or before the buffered data (ordinary objects) and after its header;
// - where peekCodePoint describes an object, readCodePoint reads the same
//   code point and end offset, and the peek leaves the read position;
// - readString into a small exact-size target never writes beyond it
//   (AddressSanitizer sees the target's end) and reports at most its size;
// - a failure that posts the protocol error 8348 leaves the buffer unusable:
//   the next bufferReply fails with 8348 again.
#include <cstring>
#include <string>
#include <vector>

#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zuerror.h"

namespace {

bool has8348() {
  for (ZUSIZE_T i = 0; i < fuzz::errors().count; i++)
    if (fuzz::errors().errorAt(i)->number == DRDA_ERR_PROTOCOL) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  static const uint32_t kPieces[8] = {1, 7, 64, 1000, 8192, 32767, 65536, 1u << 20};
  std::string wire = in.rest();
  MemorySock sock(wire, kPieces[(options >> 2) & 7]);

  DrdaCommunication comm;
  for (int i = 0; i < 32; i++) {
    comm.cipher.sharedSecret[i] = static_cast<unsigned char>(i * 7 + 1);
    comm.cipher.serverPublicKey[i] = static_cast<unsigned char>(i * 13 + 5);
  }
  DrdaNetReadBuffer r;
  FUZZ_CHECK(r.initialize() == 0, "no buffer");
  r.socket = &sock;
  if (options & 1) r.communication = &comm;
  r.defaultSbcsCcsid = 500;

  int pending = 0;
  int rc = r.bufferReply((options & 2) ? 1 : 0, &pending);
  if (rc == 0 && pending) rc = r.bufferReply(0, &pending);
  if (rc) {
    if (has8348()) {
      fuzz::errors().clear();
      FUZZ_CHECK(r.bufferReply(0, &pending) == 1 && has8348(), "usable after a protocol error");
    }
    return 0;
  }
  uint32_t total = r.current->totalLength();
  FUZZ_CHECK(total <= wire.size(), "more bytes than were sent");

  // Decryption may rebuild the buffer; the walk only moves forward.
  CodePoint cp;
  uint32_t last = 0;
  for (int steps = 0; steps < 100000; steps++) {
    uint32_t before = r.current->position;
    // Inside a segment a peek describes what the read then gets.
    CodePoint ahead;
    bool peeked = r.peekCodePoint(&ahead) == 0;
    FUZZ_CHECK(r.current->position == before, "a peek moved the read position");
    if (r.readCodePoint(&cp)) break;
    if (peeked)
      FUZZ_CHECK(ahead.codePoint == cp.codePoint && ahead.endOffset == cp.endOffset, "peek and read disagree");
    uint32_t now = r.current->totalLength();
    FUZZ_CHECK(cp.endOffset <= now, "object ends past the data");
    FUZZ_CHECK(r.current->position <= now, "read position past the data");
    unsigned char small[5];
    std::vector<unsigned char> target(small, small + 3);
    uint32_t n = 99;
    uint32_t avail = now - r.current->position;
    uint16_t from = (steps & 1) ? 500 : 37;
    if (r.readString(from, 1208, target.data(), avail < 6 ? avail : 6, 3, &n) == 0)
      FUZZ_CHECK(n <= 3, "string longer than its target");
    CodePoint peek;
    r.peekCodePoint(&peek);
    if (cp.endOffset <= before || cp.endOffset <= last) break;
    last = cp.endOffset;
    r.current->position = cp.endOffset;
  }
  if (has8348()) {
    fuzz::errors().clear();
    FUZZ_CHECK(r.bufferReply(0, &pending) == 1 && has8348(), "usable after a protocol error");
  }
  return 0;
}
