// The scripted TNS/TTC peer of the Oracle protocol tests: a thread on a
// loopback listener that reads requests packet by packet, checks them
// against a script, records every packet and answers with scripted replies.
// Its TNS framing and TTC encoders and decoders are written here from the
// wire formats alone, apart from the driver's own, so that a misreading
// cannot hide on both sides.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace tnspeer {

using Bytes = std::string;

Bytes u8(unsigned v);
Bytes u16(unsigned v);  // big-endian
Bytes u32(uint32_t v);
Bytes hex(const char* digits);  // "00 20 FE" (blanks ignored)
std::string toHex(const Bytes& b);
Bytes repeat(char c, size_t n);

// TNS packet types.
enum : uint8_t { CONNECT = 1, ACCEPT = 2, REFUSE = 4, REDIRECT = 5, DATA = 6, RESEND = 11, MARKER = 12 };
// Marker values.
enum : uint8_t { MARKER_BREAK = 1, MARKER_RESET = 2 };

// One packet: the 8-byte header (length, zero checksums, type, flags 0)
// and the body.
Bytes packet(uint8_t type, const Bytes& body);
// A DATA packet: data flags, then the payload.
Bytes dataPacket(const Bytes& payload, uint16_t flags = 0);
// A payload in DATA packets of at most sdu bytes each, all but the last
// flagged "more data" (0x0020).
Bytes dataPackets(const Bytes& payload, uint32_t sdu);
// A MARKER packet: marker type, 0, value.
Bytes marker(uint8_t type, uint8_t value);
// The empty DATA packet of 10 bytes (flags, no payload).
Bytes emptyData();
// A REFUSE packet: two reason bytes, the 2-byte text length, the text (as
// a VCS when vcsText).
Bytes refuse(uint8_t userReason, uint8_t systemReason, const std::string& text, bool vcsText = false);
// The highest protocol version the peer speaks; an ACCEPT answers with the
// lower of it and the CONNECT's version.
const uint16_t kPeerVersion = 0x013A;
// An ACCEPT packet in its whole layout: version, service options, the SDU,
// the TDU, the byte-order value, the accept data's length (0) and offset
// (the packet's end) and the two connect-flag bytes.
Bytes accept(uint16_t sdu, uint16_t byteOrder = 0x0100, uint16_t version = 0x0134);
// The short form some servers send: it ends after the byte-order value.
Bytes shortAccept(uint16_t sdu, uint16_t byteOrder = 0x0100, uint16_t version = 0x0134);
// The version a CONNECT body offers (0 when it is too short).
uint16_t offeredVersion(const Bytes& connectBody);
// The version both sides speak: the lower of the offer and the peer's.
uint16_t negotiatedVersion(const Bytes& connectBody, uint16_t highest = kPeerVersion);

struct Packet {
  uint16_t length = 0;
  uint8_t type = 0;
  uint16_t dataFlags = 0;  // DATA packets
  Bytes body;              // after the 8-byte header
  Bytes payload() const;   // DATA: after the flags; others: the body
};
// One packet from the front of wire (at offset at); false with the reason
// when the bytes do not make one. *used: its length.
bool parsePacket(const Bytes& wire, size_t at, Packet* out, size_t* used, std::string* why);
// Every packet of wire, in order.
bool parsePackets(const Bytes& wire, std::vector<Packet>* out, std::string* why);

// TTC encodings: the fewest bytes, as the formats define them.
Bytes ub4(uint32_t v);
Bytes sb4(int32_t v);
Bytes ub2(uint16_t v);
Bytes sb2(int16_t v);
// Short form up to 252 bytes, the chunked form (0xFE, chunks of at most
// 255, a 0) from 253; nothing for an empty value.
Bytes vcs(const Bytes& v);
// An explicit chunked value with the chunk sizes given.
Bytes chunked(const Bytes& v, const std::vector<size_t>& chunks);

// TTC decoding of a payload, front to back; every read false on a
// malformed or missing item.
class Reader {
 public:
  explicit Reader(const Bytes& b, size_t at = 0) : b_(b), at_(at) {}
  bool byte(uint8_t* v);
  bool bytes(size_t n, Bytes* out);
  bool ub(uint32_t* v, unsigned maxLength);  // UB2 (2) and UB4 (4)
  bool sb(int32_t* v, unsigned maxLength);   // SB2 (2) and SB4 (4)
  bool vcs(Bytes* v);
  size_t at() const { return at_; }
  bool done() const { return at_ == b_.size(); }

 private:
  const Bytes& b_;
  size_t at_;
};

// TTC reply messages.
// 4: error or status. version10 adds the leading SB4 of servers above
// version 99999.
struct Status {
  uint32_t rowCount = 0;
  uint16_t returnCode = 0;
  int16_t cursorId = 0;
  uint8_t statementType = 0;
  uint8_t warningFlags = 0;
  uint32_t rba = 0;
  uint16_t partition = 0;
  uint8_t filler = 0;
  uint32_t block = 0;
  uint16_t slot = 0;
  std::string text;  // sent when returnCode is not 0
  bool version10 = false;
};
Bytes errorMessage(const Status& s);
// The status of a refused call: the server's error number and text.
Bytes serverError(uint16_t number, const std::string& text, bool version10);
// 8: return parameters, n SB4 values; with keyValues the key/value list
// that follows it (count entries of key and value texts).
Bytes returnParameters(const std::vector<int32_t>& values);
Bytes keyValueList(const std::vector<std::pair<std::string, std::string>>& entries);
// 9: call status; version10 adds one SB4.
Bytes callStatus(bool version10 = false, int32_t extra = 0);
// 15: warning with its number and text.
Bytes warningMessage(int16_t number, const std::string& text);

class Peer {
 public:
  class Channel;
  // What the next request must be; -1 (or empty) for any.
  struct Expect {
    int type = DATA;
    int messageCode = -1;   // first payload byte of DATA, marker type of MARKER
    int functionCode = -1;  // second payload byte of a function call (03)
    Bytes payload;          // when set: the whole payload, byte for byte
    // A check of its own; a non-empty result fails the script with it.
    std::function<std::string(const Bytes& payload)> match;
  };
  struct Step {
    bool readRequest = true;
    Expect expect;
    Bytes reply;
    uint32_t sendPiece = 0;  // bytes per socket write, 0: all at once
    int delayMs = 0;         // before the reply (and between pieces)
    bool closeAfter = false;
    bool resetAfter = false;  // close with a reset
    bool silent = false;      // reads the request, then never answers
    // Writes the reply itself (large streams); false fails the script.
    std::function<bool(int fd)> custom;
    // The reply made from the request (after the checks), in place of reply.
    std::function<Bytes(const Bytes& request)> answer;
    // Serves the rest of the conversation itself; false fails the script
    // (with the channel's reason when it gave one).
    std::function<bool(Channel& channel)> conversation;
  };
  // What a conversation step reads and writes through.
  class Channel {
   public:
    Channel(Peer& peer, int fd) : peer_(peer), fd_(fd) {}
    // The next request: DATA payloads joined across "more data" packets,
    // a marker's or other packet's body; false when the client closed or
    // the peer stops.
    bool read(Packet* first, Bytes* request);
    bool send(const Bytes& wire);
    bool stopping();
    int fd() const { return fd_; }
    void fail(const std::string& why) { why_ = why; }
    const std::string& why() const { return why_; }

   private:
    Peer& peer_;
    int fd_;
    std::string why_;
  };
  // A CONNECT answered with an ACCEPT of the negotiated version (the short
  // form when shortForm).
  static Step connect(uint16_t sdu, bool shortForm = false, uint16_t byteOrder = 0x0100);
  static Step step(Expect expect, Bytes reply);
  static Step send(Bytes reply);  // no request first
  static Expect call(int functionCode);
  static Expect any(int type = DATA);

  explicit Peer(std::vector<Step> script);
  // The script served to that many connections in turn on the one port (0:
  // until the peer is destroyed), each waited for as long as it takes.
  Peer(std::vector<Step> script, int connections);
  // Concurrently: each connection on a thread of its own as it comes, with
  // the steps script() makes for it; packets and requests are not kept.
  Peer(std::function<std::vector<Step>()> script, int connections);
  ~Peer();  // stops the thread
  // True when every connection was served (or the only one failed).
  bool done();
  bool ok() const { return listener_.ok(); }
  int port() const { return listener_.port(); }
  std::string address() const { return listener_.address(); }
  // Waits for the script to end (at most 20 s); false with error() set.
  bool finish();
  std::string error();
  // Every packet received, in order.
  std::vector<Packet> packets();
  // The requests: DATA payloads joined across "more data" packets, a
  // MARKER's body; one entry per step that read a request.
  std::vector<Bytes> requests();

 private:
  void run();
  void serve(int fd, const std::vector<Step>& script);
  bool readPacket(int fd, Packet* out);
  bool readRequest(int fd, Packet* first, Bytes* request);
  bool sendAll(int fd, const Bytes& b, uint32_t piece, int delayMs);
  void setError(const std::string& e);
  bool stopping();

  zutest::Listener listener_;
  std::vector<Step> script_;
  int connections_ = 1;
  bool concurrent_ = false;
  std::function<std::vector<Step>()> scripts_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool done_ = false;
  std::vector<Packet> packets_;
  std::vector<Bytes> requests_;
  std::string error_;
};

// The program's script: one step per line, words separated by blanks.
//   expect TYPE [CODE [FUNCTION]]   read a request of that type (data,
//                                   marker, any) and codes (numbers)
//   reply HEX...                    bytes to send (raw packets)
//   data HEX...                     a DATA packet with that payload
//   piece N | delay MS | close | reset | silent
//   lob VERSION COUNT               COUNT LOB calls (0x60) served from the
//                                   peer's own storage (peerlob.h)
// "expect" starts a step, the other words add to the current one; "send"
// starts a step that reads nothing. Lines starting with # are comments.
bool parseScript(const std::string& text, std::vector<Peer::Step>* out, std::string* why);

}  // namespace tnspeer
