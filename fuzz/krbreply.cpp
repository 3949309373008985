// The network-authentication replies of one Kerberos session over a socket
// without a peer, and a GSS token walked to its Ticket. The target gives
// the ACCEPT; the input gives the token and what the server answers to
// requests 1 to 3 (and whatever follows). The credential cache is one the
// target writes once with DES-typed entries, so that the exchange can reach
// request 3.
//
// Input: byte 0 holds options: bits 0-2 the piece size of the socket's
// reads, bit 3 method 5 (else 4), bit 4 the MD5 checksum. Bytes 1-2: the
// token's length (big-endian, cut to what is there), then the token, then
// the server's packets.
//
// Checks:
// - sessionBegin ends with 0, 1 or -1, and 1 or -1 left a record (the
//   session's, or the library's on the thread's list);
// - 1 only with " Parse token n" for the step where the walk of the same
//   token stops, n from 1 to 10;
// - the walk's Ticket, and every DER length read, lies within the token;
// - the read position never passes the packet's data.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "zuerror.h"
#include "memorysock.h"
#include "ttcfuzz.h"
#include "ttckerberos.h"
#include "ttcserver.h"

namespace {

std::string token;
bool tokenAsked = false;

int inputToken(ZuGSServices*, unsigned char* out, uint32_t room, uint32_t* length) {
  tokenAsked = true;
  if (token.size() > room) return 1;
  memcpy(out, token.data(), token.size());
  *length = static_cast<uint32_t>(token.size());
  return 0;
}

int loopbackMachine(char* b, uint32_t n) {
  snprintf(b, n, "localhost");
  return 0;
}

std::string be(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += static_cast<char>(v >> (8 * i));
  return s;
}
std::string counted(const std::string& s) { return be(static_cast<uint32_t>(s.size()), 4) + s; }
std::string principal(const std::string& a, const std::string& b) {
  return be(1, 4) + be(b.empty() ? 1 : 2, 4) + counted("FUZZ.LOCAL") + counted(a) + (b.empty() ? "" : counted(b));
}
std::string credential(const std::string& a, const std::string& b, uint16_t type, const std::string& ticket) {
  std::string c = principal("alice", "") + principal(a, b) + be(type, 2) + counted("KEYBYTES");
  for (int i = 0; i < 4; i++) c += be(1700000000u + i * 3600u, 4);
  return c + std::string(1, '\0') + be(0x40000000, 4) + be(0, 4) + be(0, 4) + counted(ticket) + counted("");
}

// A version-4 cache for alice@FUZZ.LOCAL: a TGT and the service svc/host
// of key types 1 and 3. Its name, in the private temporary directory.
const char* cacheFile() {
  static std::string name = [] {
    const char* dir = getenv("ZU_TMPDIR");
    if (!dir || !*dir) dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/krbreplyXXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) return std::string("/nonexistent");
    std::string ticket("\x61\x03\x02\x01\x05", 5);
    std::string image = std::string("\x05\x04\x00\x0c\x00\x01\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00", 16) +
                        principal("alice", "") + credential("krbtgt", "FUZZ.LOCAL", 1, ticket) +
                        credential("svc", "host", 1, ticket) + credential("svc", "host", 3, ticket);
    ssize_t w = write(fd, image.data(), image.size());
    close(fd);
    return w == static_cast<ssize_t>(image.size()) ? path : std::string("/nonexistent");
  }();
  return name.c_str();
}

std::string narrow(const unsigned short* t) {
  std::string s;
  for (; t && *t; t++) s += static_cast<char>(*t);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  uint32_t tokenLength = static_cast<uint32_t>(in.byte()) << 8;
  tokenLength |= in.byte();
  std::string rest = in.rest();
  token = rest.substr(0, tokenLength);
  std::string replies = rest.substr(token.size());

  // The walk alone, and the readers over the token from every offset.
  const auto* t = reinterpret_cast<const unsigned char*>(token.data());
  const uint32_t n = static_cast<uint32_t>(token.size());
  const unsigned char* ticket = nullptr;
  uint32_t ticketLength = 0;
  int step = ttcTicketFromToken(t, n, &ticket, &ticketLength);
  FUZZ_CHECK(step >= 0 && step <= 10, "walk step " + std::to_string(step));
  if (step == 0) {
    FUZZ_CHECK(ticket >= t && ticketLength <= n && static_cast<uint32_t>(ticket - t) <= n - ticketLength,
               "ticket outside the token");
    FUZZ_CHECK(readCodeAndLengthBytes(ticket, ticketLength) == ticketLength, "ticket not one element");
  }
  for (uint32_t at = 0; at < n && at < 64; at++) {
    uint32_t length = 0;
    uint32_t used = readLength(t + at, n - at, &length);
    FUZZ_CHECK(used <= 3 && used <= n - at, "length bytes past the token");
    FUZZ_CHECK(readCodeAndLengthBytes(t + at, n - at) <= n - at, "element past the token");
    FUZZ_CHECK(readLengthBytes(t + at, n - at) <= n - at, "content past the token");
  }

  const std::string accept("\x00\x12\x00\x00\x02\x00\x00\x00\x01\x36\x00\x00\x0f\xf6\x0f\xf6\x01\x00", 18);
  {
    TTCConnData d;
    TTCErrorHandler handler{nullptr, 106, nullptr};
    TTCServer server{&handler};
    auto* sock = new MemorySock(accept + replies, ttcfuzz::pieceSize(options));
    ttcfuzz::describe(d);
    ttcGetMachineName = loopbackMachine;
    ttcGetSecurityToken = inputToken;
    tokenAsked = false;
    d.userName = ttcfuzz::wdup("scott");
    d.password = ttcfuzz::wdup("tiger");
    d.credentialsCacheFile = ttcfuzz::wdup(cacheFile());
    d.authenticationMethod = (options & 0x08) ? 5 : 4;
    d.kerberosChecksum = (options & 0x10) ? 2 : 1;
    server.socket = sock;
    if (server.serverAttach(&d) == 0) {
      int16_t rc = server.sessionBegin(d.authenticationMethod == 5 ? 1 : 2);
      FUZZ_CHECK(rc == 0 || rc == 1 || rc == TTC_FAILED, "session status " + std::to_string(rc));
      TTCError* last = handler.getLastErrorRecord();
      // The library's own failures (cache, GSS) are on the thread's list.
      FUZZ_CHECK(rc == 0 || last || fuzz::errors().isExistingError(), "failure not recorded");
      if (rc == 1) {
        FUZZ_CHECK(tokenAsked && step != 0, "result 1 for a token that parses");
        FUZZ_CHECK(narrow(last->getMessageText()) == " Parse token " + std::to_string(step),
                   "parse text " + narrow(last->getMessageText()));
      }
      FUZZ_CHECK(ttcfuzz::readWithinPacket(server.readBuffer), "read past the packet");
      server.serverDetach();
    }
  }
  return 0;
}
