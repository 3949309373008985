// The logon replies of one session over a socket without a peer (requests go
// nowhere). The target gives the ACCEPT and the negotiation replies itself;
// the input is what the server answers to the logon calls: the session-key
// reply and the status of the password call (mode 1), or the status of the
// external call (mode 2), perhaps after a warning. Then the same bytes once
// more, read as one session-key reply by setEncryptedPwd alone.
//
// Input: byte 0 holds options: bits 0-2 the piece size of the socket's
// reads, bit 3 the external logon (mode 2), bit 4 a server in set 35 that
// the client, wanting ISO-8859-1, meets in 871 with VCS strings (else a
// server in 31, plain strings), bit 5 a server of version 11.2 (status
// messages with the leading SB4), bit 6 method 3 (operating-system user).
// The rest: the server's packets.
//
// Checks:
// - sessionBegin ends with 0 or -1, and -1 left a record;
// - setEncryptedPwd ends with a status of the layer's list (or 10699);
// - a session key is taken only from a length of 16 followed by exactly 16
//   hexadecimal characters and the status message code;
// - the read position never passes the packet's data;
// - no encrypted password is left after the exchange.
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

bool layerStatus(int16_t rc) {
  switch (rc) {
    case 0: case 100: case -1: case -2: case -4: case -5: case -10: case -12: case -13: case -99: case -999:
    case -1426: case -3114: case -3123: case 10699:
      return true;
    default:
      return false;
  }
}

bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the payload (after its message code 8) begins with a length of 16
// in the UB2 form, the extra byte when vcs, 16 hexadecimal characters and
// the code 4.
bool wellFormedKey(const std::string& p, bool vcs) {
  size_t at = 0;
  if (p.empty()) return false;
  unsigned l = static_cast<unsigned char>(p[at++]);
  if (l == 0 || l > 2) return false;
  if (vcs) at++;
  if (p.size() < at + l + 17) return false;
  unsigned v = 0;
  for (unsigned i = 0; i < l; i++) v = v << 8 | static_cast<unsigned char>(p[at++]);
  if (v != 16) return false;
  for (int i = 0; i < 16; i++)
    if (!isHex(static_cast<unsigned char>(p[at++]))) return false;
  return p[at] == 4;
}

std::string packet(uint8_t type, const std::string& body) {
  size_t n = body.size() + 8;
  return std::string{static_cast<char>(n >> 8), static_cast<char>(n), 0, 0, static_cast<char>(type), 0, 0, 0} + body;
}
std::string dataPacket(const std::string& payload) { return packet(tns::kData, std::string(2, '\0') + payload); }

// The listener's ACCEPT and the three negotiation replies: a protocol reply
// of version 6 with no elements and the national set 2000, a data-type
// reply, and the version reply (text as VCS when vcs).
std::string negotiation(bool vcs, bool version10) {
  std::string accept = packet(tns::kAccept, std::string("\x01\x36\x00\x00\x0f\xf6\x0f\xf6\x01\x00", 10));
  std::string protocol = std::string("\x01\x06\x00", 3) + "Linux" + std::string(1, '\0');
  protocol += std::string{static_cast<char>(vcs ? 35 : 31), 0, 0, 0, 0};
  std::string f(64, '\0');
  f[7] = '!';
  f[59] = 0x07;
  f[60] = static_cast<char>(0xD0);
  protocol += f;
  std::string types("\x02\x01\x01\x01\x00", 5);
  // Version 11.2.0.1 or 9.2.0.1 as the SB4 after the text.
  std::string version = vcs ? std::string("\x08\x01\x07\x07Release", 11) : std::string("\x08\x01\x07Release", 10);
  version += version10 ? std::string("\x04\x0b\x20\x01\x00", 5) : std::string("\x04\x09\x20\x01\x00", 5);
  return accept + dataPacket(protocol) + dataPacket(types) + dataPacket(version);
}

struct Session {
  TTCConnData d;
  TTCErrorHandler handler{nullptr, 106, nullptr};
  TTCServer server{&handler};
};

}  // namespace

using ttcfuzz::readWithinPacket;
using ttcfuzz::wdup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  bool external = options & 0x08;
  bool vcs = options & 0x10;
  bool version10 = options & 0x20;
  std::string replies = in.rest();

  std::string wire = negotiation(vcs, version10);
  {
    Session s;
    auto* sock = new MemorySock(wire + replies, ttcfuzz::pieceSize(options));
    ttcfuzz::describe(s.d);
    s.d.userName = wdup("scott");
    s.d.password = wdup("tiger");
    s.d.wantedCodePage = vcs ? 4 : -1;
    s.d.authenticationMethod = (options & 0x40) ? 3 : 1;
    s.server.socket = sock;
    FUZZ_CHECK(s.server.serverAttach(&s.d) == 0, "attach failed");
    int16_t rc = s.server.sessionBegin(external ? 2 : 1);
    FUZZ_CHECK(rc == 0 || rc == TTC_FAILED, "session status " + std::to_string(rc));
    FUZZ_CHECK(rc == 0 || s.handler.getLastErrorRecord(), "logon failure not recorded");
    FUZZ_CHECK(readWithinPacket(s.server.readBuffer), "logon read past the packet");
    FUZZ_CHECK(!s.server.encryptedPassword && !s.server.encryptedPasswordLength, "encrypted password left");
    s.server.serverDetach();
  }

  // Once more as one reply to the session-key request: the first packet's
  // message after its code 8 when it is such a DATA packet, else the bytes
  // themselves; as many as one packet takes.
  if (replies.size() >= 11 && replies[4] == tns::kData && replies[10] == ttc::kParameters) {
    size_t length = static_cast<unsigned char>(replies[0]) << 8 | static_cast<unsigned char>(replies[1]);
    if (length >= 11 && length <= replies.size()) replies = replies.substr(11, length - 11);
  }
  replies.resize(std::min<size_t>(replies.size(), 4000));
  {
    Session s;
    auto* sock = new MemorySock(dataPacket(std::string(1, '\x08') + replies), ttcfuzz::pieceSize(options));
    ttcfuzz::describe(s.d);
    s.d.userName = wdup("scott");
    s.d.password = wdup("tiger");
    s.server.socket = sock;
    s.server.connData = &s.d;
    s.server.connected = 1;
    s.server.vcsStrings = vcs ? 2 : 0;
    s.server.serverVersion = version10 ? 112010 : 92010;
    TTCNetReadBuffer& r = s.server.readBuffer;
    r.socket = sock;
    if (r.initialize(4, 4086) == 0 && r.receive() == 0 && r.skipBytes(3) == 0) {
      int16_t rc = s.server.setEncryptedPwd();
      FUZZ_CHECK(layerStatus(rc), "session-key status " + std::to_string(rc));
      FUZZ_CHECK(readWithinPacket(r), "session-key read past the packet");
      if (rc == 0) {
        FUZZ_CHECK(wellFormedKey(replies, vcs), "session key from a malformed reply");
        FUZZ_CHECK(s.server.encryptedPasswordLength == 17, "password text of " +
                                                                std::to_string(s.server.encryptedPasswordLength));
      }
      if (rc != 0) FUZZ_CHECK(!s.server.encryptedPassword, "password text after a failure");
    }
    r.socket = nullptr;
    s.server.connected = 0;
  }
  return 0;
}
