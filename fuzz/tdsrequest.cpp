// The TDS test peer's request decoder over what a client sends.
//
// Input: byte 0 holds options: bit 0 the connection speaks 4.2 (language
// text is 8-bit; else UTF-16), bits 1-3 the piece size the bytes are fed in
// (1, 3, 8, 64, 512, 4096, 65536, all). The rest is the byte stream.
//
// Checks:
// - every packet taken has a length in 8 .. 4096 and a payload of length - 8;
//   the bytes of the packets are a prefix of the stream, in order;
// - a message is the payloads of its packets joined, all of one type, the
//   last with end of message; no message beyond 65536 bytes;
// - once the reassembler refuses the stream, it keeps refusing it;
// - a decoded LOGIN7 or 4.2 record written again by the peer's own writer
//   decodes to the same user, password and other texts the writer keeps;
// - UTF-16 language text decodes to a text of as many UTF-16 units;
// - an RPC request decodes to at least one call, or is refused with a
//   reason; each parameter's value fits the maximum it declares.
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tdscodec.h"
#include "tdspeerrpc.h"

using namespace tdspeer;

namespace {

void checkLogin(const Request& r) {
  const Login& a = r.login;
  Login b;
  std::string why;
  if (r.type == kLogin7Packet) {
    FUZZ_CHECK(decodeLogin7(login7(a), &b, &why), why);
    FUZZ_CHECK(b.library == a.library && b.language == a.language && b.database == a.database &&
                   b.attachFile == a.attachFile && b.packetSize == a.packetSize && b.clientPid == a.clientPid,
               "LOGIN7 written again reads back otherwise");
  } else {
    FUZZ_CHECK(decodeLogin42(login42(a), &b, &why), why);
    FUZZ_CHECK(b.packetSize == a.packetSize, "4.2 packet size " + std::to_string(b.packetSize));
  }
  FUZZ_CHECK(b.version == a.version && b.host == a.host && b.user == a.user && b.password == a.password &&
                 b.app == a.app && b.server == a.server && b.clientId == a.clientId,
             "user " + fuzz::show(a.user) + " read back as " + fuzz::show(b.user));
}

void checkRpc(const Request& q, uint8_t version) {
  std::vector<RpcCall> calls;
  std::string why;
  if (!decodeRpc(q.payload, version, &calls, &why)) {
    FUZZ_CHECK(!why.empty(), "a malformed RPC without a reason");
    return;
  }
  FUZZ_CHECK(!calls.empty(), "an RPC request of no call");
  for (const RpcCall& c : calls)
    for (const RpcParam& p : c.params) {
      bool wide = p.type == 0x63 || p.type == 0xE7 || p.type == 0xEF;
      FUZZ_CHECK(p.type == 0x22 || p.type == 0x23 || p.type == 0x63 || wide || p.value.size() <= p.maxLength,
                 "a value beyond its maximum");
      FUZZ_CHECK(!p.null || p.value.empty(), "a NULL with a value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const uint8_t version = options & 1 ? kTds42 : kTds70;
  static const size_t kPieces[8] = {1, 3, 8, 64, 512, 4096, 65536, SIZE_MAX};
  const size_t piece = kPieces[(options >> 1) & 7];
  const std::string stream = in.rest();

  Reassembler r(4096, 65536);
  std::string taken;     // the packets' bytes, as taken
  Bytes joined;          // payloads of the message being built
  int type = -1;
  bool refused = false;
  for (size_t at = 0; at < stream.size() && !refused;) {
    size_t n = stream.size() - at < piece ? stream.size() - at : piece;
    r.feed(stream.data() + at, n);
    at += n;
    for (;;) {
      Packet p;
      Message m;
      bool complete = false;
      std::string why;
      int rc = r.next(&p, &complete, &m, &why);
      if (rc == 0) break;
      if (rc < 0) {
        FUZZ_CHECK(!why.empty(), "a refusal without a reason");
        FUZZ_CHECK(r.next(&p, &complete, &m, &why) == -1, "a refused stream taken again");
        refused = true;
        break;
      }
      FUZZ_CHECK(p.length >= 8 && p.length <= 4096 && p.payload.size() + 8 == p.length,
                 "packet length " + std::to_string(p.length));
      taken += stream.substr(taken.size(), p.length);
      FUZZ_CHECK(taken.compare(taken.size() - p.length + 8, p.length - 8, p.payload) == 0, "payload bytes");
      FUZZ_CHECK(type < 0 || type == p.type, "packet types mixed inside a message");
      type = p.type;
      joined += p.payload;
      if (!complete) {
        FUZZ_CHECK(!(p.status & kEndOfMessage), "end of message without a message");
        continue;
      }
      FUZZ_CHECK(p.status & kEndOfMessage, "a message without end of message");
      FUZZ_CHECK(m.payload == joined && m.type == p.type && m.payload.size() <= 65536, "message payload");
      joined.clear();
      type = -1;

      Request q;
      if (!decodeRequest(m, version, &q, &why)) {
        FUZZ_CHECK(!why.empty(), "a malformed request without a reason");
        continue;
      }
      FUZZ_CHECK(q.payload == m.payload && q.type == m.type, "request bytes");
      if (q.kind == Kind::Login) checkLogin(q);
      if (q.kind == Kind::Language && version == kTds70)
        FUZZ_CHECK(utf16le(q.text).size() == m.payload.size(), "language text " + fuzz::show(q.text));
      if (q.kind == Kind::Rpc) checkRpc(q, version);
    }
  }
  return 0;
}
