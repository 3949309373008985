// The connect exchange and the negotiation of one session over replies
// taken from a socket without a peer (requests go nowhere): the listener's
// ACCEPT, REDIRECT, RESEND or REFUSE to the attach, then the protocol
// reply, the data-type reply and the version reply to the session set-up.
//
// Input: byte 0 holds options: bits 0-2 the piece size of the socket's
// reads, bits 3-5 the code page the client wants (see kWanted), bit 6 the
// network-authentication layout of the CONNECT. The rest is what the
// listener and the server send.
//
// Checks:
// - the attach and the session set-up end with 0 or -1, and -1 left a
//   record;
// - an accepted SDU is within 1024 to 4086;
// - the wire set is the server's, one the client wanted and the server
//   took, or one of the Unicode fallbacks;
// - the read position never passes the packet's data;
// - every address opened (a redirect's included) fits the 256-byte area.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "memorysock.h"
#include "ttcfuzz.h"
#include "ttcserver.h"
#include "zucharconv.h"
#include "zumemory.h"

namespace {

// IANA code page the client wants and the Oracle set it stands for
// (0: the server's).
const struct {
  int32_t codePage;
  uint16_t set;
} kWanted[8] = {{-1, 0}, {4, 31}, {106, 871}, {18, 830}, {2024, 832}, {8, 35}, {2251, 871}, {111, 46}};

class AddressSock : public MemorySock {
 public:
  using MemorySock::MemorySock;
  int openPipe(const unsigned char* address) override {
    longest = std::max(longest, strlen(reinterpret_cast<const char*>(address)));
    return 0;
  }
  size_t longest = 0;
};

}  // namespace

using ttcfuzz::readWithinPacket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  auto* sock = new AddressSock(in.rest(), ttcfuzz::pieceSize(options));

  TTCConnData d;
  ttcfuzz::describe(d);
  d.wantedCodePage = kWanted[(options >> 3) & 7].codePage;
  d.authenticationMethod = (options & 0x40) ? 4 : 1;
  TTCErrorHandler handler(nullptr, 106, nullptr);
  TTCServer server(&handler);
  server.socket = sock;

  int16_t rc = server.serverAttach(&d);
  FUZZ_CHECK(rc == 0 || rc == TTC_FAILED, "attach status " + std::to_string(rc));
  FUZZ_CHECK(rc == 0 || handler.getLastErrorRecord(), "attach failure not recorded");
  FUZZ_CHECK(sock->longest <= kTTCAddressRoom, "address past its area");
  FUZZ_CHECK(readWithinPacket(server.readBuffer), "attach read past the packet");
  if (rc == 0) {
    FUZZ_CHECK(server.sdu >= 1024 && server.sdu <= 4086, "SDU out of range");
    handler.removeAllErrorRecords();
    d.dbCharSetId = 0;
    rc = server.sessionBegin(1);
    FUZZ_CHECK(rc == 0 || rc == TTC_FAILED, "session status " + std::to_string(rc));
    FUZZ_CHECK(readWithinPacket(server.readBuffer), "negotiation read past the packet");
    if (d.dbCharSetId != 0 || rc == 0) {
      uint16_t wanted = kWanted[(options >> 3) & 7].set;
      uint16_t w = server.wireCharSet;
      FUZZ_CHECK(w == d.dbCharSetId || w == 871 || w == 873 || (wanted && w == wanted),
                 "wire set " + std::to_string(w) + " for server set " + std::to_string(d.dbCharSetId));
    }
  }
  server.serverDetach();
  return 0;
}
