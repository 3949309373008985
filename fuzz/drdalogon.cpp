// The logon reply handlers: EXCSATRD, ACCSECRD with the server's key,
// SECCHKRM and its check codes, ACCRDBRM with the type overrides, the
// interrupt token and the interrupt addresses.
//
// Input: byte 0 holds options: bits 0-2 the requested security mechanism
// (3, 4, 7, 9, 10, 11, 13, 3), bit 3 CMNTCPIP level 8 instead of 7, bit 4
// the connection runs over TLS, bit 5 an iSeries server, bits 6-7 the piece
// size of the socket's reads. The rest is what the server sends.
//
// Checks:
// - the walk ends, with 0 or 1, and nothing stays parked in the staging
//   buffer;
// - the mechanism changes only to 3, and only over TLS;
// - a shared secret is computed only from a key in 1 < y < p - 1;
// - every stored text is NUL-terminated, the cancel host and port fit what
//   their forms allow, the interrupt token has its stored length.
#include <cstring>
#include <string>

#include "drdacommunication.h"
#include "drdalogin.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "fuzzsupport.h"
#include "hugeinteger.h"
#include "memorysock.h"

namespace {

class Hooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int) override {}
  int reconnectWithAlternateSBC() override { return 1; }
};

void checkText(const char* text, size_t max, const char* what) {
  if (!text) return;
  FUZZ_CHECK(strlen(text) <= max, std::string(what) + " of " + std::to_string(strlen(text)) + " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  static const uint16_t kMechanisms[8] = {3, 4, 7, 9, 10, 11, 13, 3};
  static const uint32_t kPieces[4] = {1, 13, 4096, 1u << 20};
  std::string wire = in.rest();
  MemorySock sock(wire, kPieces[(options >> 6) & 3]);

  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  DrdaCommunication comm(nullptr, &r, &w);
  Hooks hooks;
  comm.hooks = &hooks;
  const uint16_t mechanism = kMechanisms[options & 7];
  comm.securityMechanism = mechanism;
  comm.cmntcpipLevel = (options & 8) ? 8 : 7;
  comm.tls = (options & 16) ? 1 : 0;
  if (options & 32) comm.serverClass = DRDA_CLASS_ISERIES;
  unsigned char ownKey[32];
  FUZZ_CHECK(comm.cipher.getConnectionKey(ownKey) == 0, "no key pair");

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;
  {
    DrdaLoginRequest login(&comm);
    // No socket to reconnect on; no wait before the attempt.
    login.securityRetryDelayMs = 0;
    int rc = login.processReply();
    FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
    FUZZ_CHECK(login.parkedFile == nullptr && r.current == own, "staging buffer left in place");
    FUZZ_CHECK(login.securityCheckCode >= -1 && login.securityCheckCode <= 255, "check code");
  }
  FUZZ_CHECK(comm.securityMechanism == mechanism || (comm.tls && comm.securityMechanism == 3),
             "mechanism " + std::to_string(comm.securityMechanism));
  static const unsigned char kZero[32] = {};
  if (memcmp(comm.cipher.serverPublicKey, kZero, 32) != 0) {
    HugeInteger y(comm.cipher.serverPublicKey, 32);
    HugeInteger pMinus1 = comm.cipher.prime.Minus(HugeInteger::One());
    FUZZ_CHECK(y.IsGreaterThan(HugeInteger::One()) && y.IsLessThan(pMinus1), "server key outside 1 < y < p - 1");
  }
  const char* texts[] = {comm.externalName, comm.serverClassName, comm.serverName, comm.serverReleaseLevel,
                         comm.productId,    comm.typeDefinitionName};
  for (const char* t : texts) checkText(t, 32767, "reply text");
  checkText(comm.cancelPort, 5, "cancel port");
  checkText(comm.cancelHost, 32767, "cancel host");
  FUZZ_CHECK(comm.interruptTokenLength >= 0, "interrupt token length");
  FUZZ_CHECK((comm.interruptToken != nullptr) || comm.interruptTokenLength == 0, "interrupt token");
  if (comm.securityData) checkText(reinterpret_cast<const char*>(comm.securityData), 32767, "principal");
  return 0;
}
