/*
 * Encodes and decodes TNS packets with their length-prefixed integers and strings, and plays the
 * server side of connections from a script of steps. The encoders return plain byte strings, so a
 * reply is made by joining messages and wrapping them in packets. A Peer constructor starts a
 * thread in run(), which accepts clients and passes each socket to serve(). That reads a request,
 * checks it against the step's Expect and answers. The test's thread sees progress through done_,
 * error_, packets_ and requests_, all guarded by mutex_, while changed_ wakes finish() and silent
 * steps. parseScript() builds the same steps from text.
 */
#include "tnspeer.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <memory>
#include <cstring>
#include <sstream>

#include "hexbytes.h"
#include "peerlob.h"

namespace tnspeer {

namespace {
// High byte first. The caller must know that at + 1 is inside b, as nothing is checked here; the
// casts keep bytes from 0x80 up from being sign-extended.
unsigned get16(const Bytes& b, size_t at) {
  return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

// Length byte (with the sign flag) and the fewest magnitude bytes.
Bytes magnitude(uint32_t m, unsigned flag) {
  // Zero is the single byte 00 and drops the flag, so there is no negative zero.
  if (m == 0) return u8(0);
  Bytes v;
  // Each lower byte goes in before the previous ones' place is taken by a higher one, which leaves
  // the highest first: 300 (0x012C) gives 02 01 2C, and with flag 0x80 it gives 82 01 2C.
  while (m) {
    v.insert(v.begin(), static_cast<char>(m & 0xFF));
    m >>= 8;
  }
  return u8(flag | static_cast<unsigned>(v.size())) + v;
}
}  // namespace

Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v & 0xFF)); }
// Bits above the low 16 are dropped, so 65536 would be written as 00 00.
Bytes u16(unsigned v) { return u8(v >> 8) + u8(v & 0xFF); }
Bytes u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
Bytes repeat(char c, size_t n) { return Bytes(n, c); }

Bytes hex(const char* digits) { return zutest::hexBytes(digits); }
std::string toHex(const Bytes& b) { return zutest::hexText(b); }

// The length field counts the 8 header bytes too and has 16 bits, so a body may hold at most 65527
// bytes.
Bytes packet(uint8_t type, const Bytes& body) {
  return u16(static_cast<unsigned>(body.size() + 8)) + u16(0) + u8(type) + u8(0) + u16(0) + body;
}

Bytes dataPacket(const Bytes& payload, uint16_t flags) { return packet(DATA, u16(flags) + payload); }

Bytes dataPackets(const Bytes& payload, uint32_t sdu) {
  // Each packet spends 10 bytes of the SDU on the header (8) and the data flags (2). The SDU must
  // be above 10: at exactly 10 the room is 0 and a payload would never advance.
  size_t room = sdu - 10;
  Bytes out;
  size_t at = 0;
  // The test comes last so that an empty payload still makes one DATA packet.
  do {
    size_t n = payload.size() - at < room ? payload.size() - at : room;
    // Flag 0x0020 tells the reader that more data follows. With an SDU of 20, 25 bytes travel as
    // 10, 10 and 5, the first two flagged; 20 bytes travel as 10 and 10, with no empty packet
    // behind them.
    bool last = at + n == payload.size();
    out += dataPacket(payload.substr(at, n), last ? 0 : 0x0020);
    at += n;
  } while (at < payload.size());
  return out;
}

Bytes marker(uint8_t type, uint8_t value) { return packet(MARKER, u8(type) + u8(0) + u8(value)); }

Bytes emptyData() { return dataPacket(Bytes()); }

// The 16-bit length is that of the bare text in both forms; the length byte that vcs() puts in
// front is not counted.
Bytes refuse(uint8_t userReason, uint8_t systemReason, const std::string& text, bool vcsText) {
  return packet(REFUSE, u8(userReason) + u8(systemReason) + u16(static_cast<unsigned>(text.size())) +
                            (vcsText ? vcs(text) : text));
}

Bytes accept(uint16_t sdu, uint16_t byteOrder, uint16_t version) {
  // 8 header bytes and 16 of body: no accept data, its offset is the end.
  return packet(ACCEPT, u16(version) + u16(0) + u16(sdu) + u16(sdu) + u16(byteOrder) + u16(0) + u16(24) + u8(0) + u8(0));
}

// The body stops after the byte order, at 10 bytes, so the accept data's length and offset are
// absent.
Bytes shortAccept(uint16_t sdu, uint16_t byteOrder, uint16_t version) {
  return packet(ACCEPT, u16(version) + u16(0) + u16(sdu) + u16(sdu) + u16(byteOrder));
}

uint16_t offeredVersion(const Bytes& body) { return body.size() < 2 ? 0 : static_cast<uint16_t>(get16(body, 0)); }

// The lower of the two versions wins. A body too short to hold a version counts as an offer of 0,
// so the result is 0 as well.
uint16_t negotiatedVersion(const Bytes& body, uint16_t highest) {
  uint16_t offered = offeredVersion(body);
  return offered < highest ? offered : highest;
}

// Strips the two flag bytes of a DATA packet; other types, and a DATA body too short for flags,
// come back whole.
Bytes Packet::payload() const { return type == DATA && body.size() >= 2 ? body.substr(2) : body; }

bool parsePacket(const Bytes& wire, size_t at, Packet* out, size_t* used, std::string* why) {
  // The subtraction is unsigned, so at must not lie past the end of wire.
  if (wire.size() - at < 8) {
    *why = "short header";
    return false;
  }
  unsigned len = get16(wire, at);
  // A length below 8 could not cover the header, and a length of 0 would keep parsePackets() on
  // the same spot for good. Bytes after len belong to the next packet and are left alone.
  if (len < 8 || wire.size() - at < len) {
    *why = "packet length " + std::to_string(len) + " with " + std::to_string(wire.size() - at) + " bytes";
    return false;
  }
  out->length = static_cast<uint16_t>(len);
  out->type = static_cast<uint8_t>(wire[at + 4]);
  out->body = wire.substr(at + 8, len - 8);
  out->dataFlags = out->type == DATA && out->body.size() >= 2 ? static_cast<uint16_t>(get16(out->body, 0)) : 0;
  *used = len;
  return true;
}

// Appends to out without clearing it; on failure the packets parsed before the bad one stay there.
bool parsePackets(const Bytes& wire, std::vector<Packet>* out, std::string* why) {
  size_t at = 0;
  while (at < wire.size()) {
    Packet p;
    size_t used = 0;
    if (!parsePacket(wire, at, &p, &used, why)) return false;
    out->push_back(p);
    at += used;
  }
  return true;
}

Bytes ub4(uint32_t v) { return magnitude(v, 0); }
Bytes ub2(uint16_t v) { return magnitude(v, 0); }
Bytes sb4(int32_t v) {
  // Widening to 64 bits before the negation keeps the lowest value from overflowing: -2147483648
  // becomes 84 80 00 00 00.
  return v < 0 ? magnitude(static_cast<uint32_t>(-static_cast<int64_t>(v)), 0x80) : magnitude(static_cast<uint32_t>(v), 0);
}
Bytes sb2(int16_t v) { return sb4(v); }

Bytes vcs(const Bytes& v) {
  // An empty value yields no bytes at all, not even a length, so a caller whose reader expects one
  // must write the 0 itself, as errorMessage() does.
  if (v.empty()) return Bytes();
  if (v.size() <= 252) return u8(static_cast<unsigned>(v.size())) + v;
  std::vector<size_t> chunks;
  // The step expression runs after push_back(), so back() is the chunk just added. A value of 600
  // bytes is cut into 255, 255 and 90 and travels as FE, FF + 255 bytes, FF + 255 bytes, 5A + 90
  // bytes, 00.
  for (size_t left = v.size(); left; left -= chunks.back()) chunks.push_back(left < 255 ? left : 255);
  return chunked(v, chunks);
}

// The caller picks the cuts. Sizes should run from 1 to 255 and add up to the value's length: each
// is written as one byte, and a 0 would read as the end of the value.
Bytes chunked(const Bytes& v, const std::vector<size_t>& chunks) {
  Bytes out = u8(0xFE);
  size_t at = 0;
  for (size_t n : chunks) {
    out += u8(static_cast<unsigned>(n)) + v.substr(at, n);
    at += n;
  }
  return out + u8(0);
}

bool Reader::byte(uint8_t* v) {
  if (at_ >= b_.size()) return false;
  *v = static_cast<uint8_t>(b_[at_++]);
  return true;
}

// A null out skips the bytes. When too few are left, the position does not move.
bool Reader::bytes(size_t n, Bytes* out) {
  if (b_.size() - at_ < n) return false;
  if (out) *out = b_.substr(at_, n);
  at_ += n;
  return true;
}

bool Reader::ub(uint32_t* v, unsigned maxLength) {
  uint8_t l;
  // maxLength must not exceed 4, or m would lose its top bytes. A length with the sign flag, such
  // as 82, is over the limit and fails here. On failure v is untouched, but the bytes already read
  // stay consumed.
  if (!byte(&l) || l > maxLength) return false;
  uint32_t m = 0;
  for (unsigned i = 0; i < l; i++) {
    uint8_t b;
    if (!byte(&b)) return false;
    m = m << 8 | b;
  }
  *v = m;
  return true;
}

bool Reader::sb(int32_t* v, unsigned maxLength) {
  uint8_t l;
  // The top bit of the length is the sign, so it is masked off before the limit is checked: 82 01
  // 2C reads two bytes and gives -300.
  if (!byte(&l) || (l & 0x7Fu) > maxLength) return false;
  uint32_t m = 0;
  for (unsigned i = 0; i < (l & 0x7Fu); i++) {
    uint8_t b;
    if (!byte(&b)) return false;
    m = m << 8 | b;
  }
  *v = (l & 0x80) ? static_cast<int32_t>(-static_cast<int64_t>(m)) : static_cast<int32_t>(m);
  return true;
}

bool Reader::vcs(Bytes* v) {
  v->clear();
  uint8_t l;
  if (!byte(&l)) return false;
  if (l == 0) return true;
  // FE opens the chunked form only as the first byte; inside the loop below it is an ordinary
  // chunk length of 254. If a later chunk is cut short, v keeps the pieces before it.
  if (l != 0xFE) return bytes(l, v);
  for (;;) {
    if (!byte(&l)) return false;
    if (l == 0) return true;
    Bytes piece;
    if (!bytes(l, &piece)) return false;
    *v += piece;
  }
}

// The fields have no tags, so their order and widths are the format: one field added, dropped or
// moved shifts all that follow. The version10 form, with its leading number, is the one
// lastStatus() in tnsclient.h decodes.
Bytes errorMessage(const Status& s) {
  Bytes b = u8(4);
  if (s.version10) b += sb4(0);
  b += ub4(s.rowCount) + ub2(s.returnCode) + ub2(0) + ub2(0) + sb2(s.cursorId) + sb2(0) + u8(s.statementType);
  b += u8(0) + sb2(0) + sb2(0) + u8(0) + u8(s.warningFlags);
  b += ub4(s.rba) + ub2(s.partition) + u8(s.filler) + ub4(s.block) + ub2(s.slot);
  b += ub4(0) + u8(0) + u8(0) + ub2(0) + ub4(0);
  // Text follows only a non-zero return code. An empty text is written as an explicit 00, as vcs()
  // would write nothing and the reader would run into the next message.
  if (s.returnCode != 0) b += s.text.empty() ? u8(0) : vcs(s.text);
  return b;
}

Bytes serverError(uint16_t number, const std::string& text, bool version10) {
  Status s;
  s.returnCode = number;
  s.text = text;
  s.version10 = version10;
  return errorMessage(s);
}

Bytes returnParameters(const std::vector<int32_t>& values) {
  Bytes b = u8(8) + ub2(static_cast<uint16_t>(values.size()));
  for (int32_t v : values) b += sb4(v);
  return b;
}

Bytes keyValueList(const std::vector<std::pair<std::string, std::string>>& entries) {
  Bytes b = ub2(0) + ub2(static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) b += ub4(static_cast<uint32_t>(e.first.size())) + ub4(static_cast<uint32_t>(e.second.size())) +
         (e.second.empty() ? u8(0) : vcs(e.second)) + ub2(0);
  return b;
}

// Without version10 the message is the single byte 09 and extra is ignored.
Bytes callStatus(bool version10, int32_t extra) { return u8(9) + (version10 ? sb4(extra) : Bytes()); }

Bytes warningMessage(int16_t number, const std::string& text) {
  return u8(15) + sb2(number) + sb2(static_cast<int16_t>(text.size() > 32767 ? 32767 : text.size())) + sb2(0) + text;
}

// The peer.

Peer::Step Peer::step(Expect expect, Bytes reply) {
  Step s;
  s.expect = expect;
  s.reply = reply;
  return s;
}

Peer::Step Peer::send(Bytes reply) {
  Step s;
  s.readRequest = false;
  s.reply = reply;
  return s;
}

Peer::Step Peer::connect(uint16_t sdu, bool shortForm, uint16_t byteOrder) {
  Step s;
  s.expect = any(CONNECT);
  // The answer is worked out from the client's own CONNECT when it arrives, so the version never
  // exceeds the one offered. The lambda copies its settings because the step outlives this call.
  s.answer = [sdu, shortForm, byteOrder](const Bytes& body) {
    uint16_t v = negotiatedVersion(body);
    return shortForm ? shortAccept(sdu, byteOrder, v) : accept(sdu, byteOrder, v);
  };
  return s;
}

// Records the request just as serve() does for ordinary steps, so requests() also covers
// conversations, except with concurrent sessions.
bool Peer::Channel::read(Packet* first, Bytes* request) {
  if (!peer_.readRequest(fd_, first, request)) return false;
  if (peer_.concurrent_) return true;
  std::lock_guard<std::mutex> g(peer_.mutex_);
  peer_.requests_.push_back(*request);
  return true;
}

bool Peer::Channel::send(const Bytes& wire) { return peer_.sendAll(fd_, wire, 0, 0); }

bool Peer::Channel::stopping() { return peer_.stopping(); }

Peer::Expect Peer::call(int functionCode) {
  Expect e;
  // Message code 3 is matched against the request's first byte and functionCode against its
  // second; serve() skips a check whose value is negative.
  e.messageCode = 3;
  e.functionCode = functionCode;
  return e;
}

Peer::Expect Peer::any(int type) {
  Expect e;
  e.type = type;
  return e;
}

Peer::Peer(std::vector<Step> script) : script_(std::move(script)) {
  // The thread starts in the body, once all members are initialised, since run() uses them at
  // once. If the listener failed there is no thread to set done_.
  if (listener_.ok()) thread_ = std::thread([this] { run(); });
}

// A connections value of 0 sets no limit: the peer serves until it is destroyed.
Peer::Peer(std::vector<Step> script, int connections) : script_(std::move(script)), connections_(connections) {
  if (listener_.ok()) thread_ = std::thread([this] { run(); });
}

// Here script is a factory, called once for each client accepted in run()'s loop, so that
// concurrent sessions do not share steps.
Peer::Peer(std::function<std::vector<Step>()> script, int connections)
    : connections_(connections), concurrent_(true), scripts_(std::move(script)) {
  if (listener_.ok()) thread_ = std::thread([this] { run(); });
}

bool Peer::done() {
  std::lock_guard<std::mutex> g(mutex_);
  return done_;
}

Peer::~Peer() {
  {
    // stop_ changes under the mutex so that a silent step cannot miss the wake-up between testing
    // it and going to sleep. The lock must be released before the join, because the thread takes
    // it too.
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Peer::finish() {
  std::unique_lock<std::mutex> g(mutex_);
  // Waits for the whole run, not just one step. On a time-out an earlier error is kept, as it says
  // more than the time-out does.
  if (!changed_.wait_for(g, std::chrono::seconds(20), [this] { return done_; })) {
    if (error_.empty()) error_ = "script did not end";
    return false;
  }
  return error_.empty();
}

std::string Peer::error() {
  std::lock_guard<std::mutex> g(mutex_);
  return error_;
}

std::vector<Packet> Peer::packets() {
  std::lock_guard<std::mutex> g(mutex_);
  return packets_;
}

std::vector<Bytes> Peer::requests() {
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

void Peer::setError(const std::string& e) {
  std::lock_guard<std::mutex> g(mutex_);
  // The first error wins; later ones are often only its consequences.
  if (error_.empty()) error_ = e;
}

// Locks mutex_, so it must not be called with that lock held; the wait in serve() reads stop_
// directly for this reason.
bool Peer::stopping() {
  std::lock_guard<std::mutex> g(mutex_);
  return stop_;
}

bool Peer::readPacket(int fd, Packet* out) {
  Bytes raw;
  auto readN = [&](size_t n) {
    size_t at = raw.size();
    raw.resize(at + n);
    while (n) {
      ssize_t r = ::recv(fd, &raw[at], n, 0);
      if (r < 0 && errno == EINTR) continue;
      // serve() gives the socket a 200 ms receive time-out, which shows up here as EAGAIN. The
      // read goes on until the peer is stopping, so a slow client is waited for without limit,
      // while a closed connection (0) fails at once.
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stopping()) continue;
      if (r <= 0) return false;
      at += static_cast<size_t>(r);
      n -= static_cast<size_t>(r);
    }
    return true;
  };
  if (!readN(8)) return false;
  unsigned len = get16(raw, 0);
  // Reads exactly the announced length, so the next packet's bytes stay in the socket.
  if (len < 8 || !readN(len - 8)) return false;
  size_t used;
  std::string why;
  if (!parsePacket(raw, 0, out, &used, &why)) return false;
  // Concurrent sessions leave packets_ alone.
  if (concurrent_) return true;
  std::lock_guard<std::mutex> g(mutex_);
  packets_.push_back(*out);
  return true;
}

bool Peer::readRequest(int fd, Packet* first, Bytes* request) {
  if (!readPacket(fd, first)) return false;
  *request = first->payload();
  Packet p = *first;
  // Joins DATA packets while the "more data" flag is set. first stays the opening packet, whose
  // type serve() checks. A packet of another type also ends the loop, after its body has been
  // appended.
  while (p.type == DATA && (p.dataFlags & 0x0020)) {
    if (!readPacket(fd, &p)) return false;
    *request += p.payload();
  }
  return true;
}

bool Peer::sendAll(int fd, const Bytes& b, uint32_t piece, int delayMs) {
  size_t at = 0;
  while (at < b.size()) {
    size_t n = b.size() - at;
    // A piece of 0 puts no cap on a send. With 10 bytes and a piece of 4 the sends are 4, 4 and 2,
    // with the delay after the first two only.
    if (piece && n > piece) n = piece;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process.
    ssize_t r = ::send(fd, b.data() + at, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += static_cast<size_t>(r);
    if (piece && delayMs && at < b.size()) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
  return true;
}

void Peer::run() {
  if (connections_ == 1) {
    int fd = listener_.accept();
    if (fd < 0)
      setError("no client connected");
    else
      serve(fd, script_);
  } else {
    // The sessions served concurrently, each with the flag it sets at its end.
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> sessions;
    // Joins and drops the sessions whose flag is set, or with all the running ones too. The join
    // must come before the erase, since destroying a joinable std::thread terminates the program.
    auto reap = [&sessions](bool all) {
      for (auto it = sessions.begin(); it != sessions.end();) {
        if (!all && !it->second->load()) {
          ++it;
          continue;
        }
        it->first.join();
        it = sessions.erase(it);
      }
    };
    for (int served = 0; (!connections_ || served < connections_) && !stopping();) {
      reap(false);
      // Short waits for the next client, so that a stopping peer ends soon.
      struct pollfd p = {listener_.fd(), POLLIN, 0};
      // A time-out or an interrupted wait goes back to the loop's head, where stopping() is looked
      // at again, about every 200 ms.
      if (poll(&p, 1, 200) != 1) continue;
      int fd = listener_.accept();
      if (fd < 0) continue;  // no client yet: wait on
      if (concurrent_) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // scripts_() runs here on the accepting thread, before the session starts, so the factory
        // is never called by two sessions at once. The closure owns its steps, which serve() takes
        // by reference, and shares the flag with the list entry.
        sessions.emplace_back(std::thread([this, fd, ended, steps = scripts_()] {
                                serve(fd, steps);
                                *ended = true;
                              }),
                              ended);
      } else {
        // Clients are served one after another, each from the first step of the same script.
        serve(fd, script_);
      }
      served++;
    }
    // Running sessions are waited for, so done_ means that no session is still using the peer.
    reap(true);
  }
  std::lock_guard<std::mutex> g(mutex_);
  done_ = true;
  changed_.notify_all();
}

void Peer::serve(int fd, const std::vector<Step>& script) {
  {
    // Short receive waits, so that a stopping peer is not held by a read.
    struct timeval tv = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (size_t i = 0; i < script.size(); i++) {
      const Step& s = script[i];
      std::string where = "step " + std::to_string(i) + ": ";
      Bytes request;
      if (s.readRequest) {
        Packet first;
        if (!readRequest(fd, &first, &request)) {
          setError(where + "no request");
          break;
        }
        // Recorded before the checks, so a request that fails them can still be seen through
        // requests().
        if (!concurrent_) {
          std::lock_guard<std::mutex> g(mutex_);
          requests_.push_back(request);
        }
        // The checks form one chain and the first mismatch is reported. A match function therefore
        // runs only when all the earlier checks have passed; it returns an empty string to accept.
        const Expect& e = s.expect;
        std::string bad;
        if (e.type >= 0 && first.type != e.type)
          bad = "packet type " + std::to_string(first.type);
        else if (e.messageCode >= 0 && (request.empty() || static_cast<unsigned char>(request[0]) != e.messageCode))
          bad = "message code of " + toHex(request.substr(0, 3));
        else if (e.functionCode >= 0 && (request.size() < 2 || static_cast<unsigned char>(request[1]) != e.functionCode))
          bad = "function code of " + toHex(request.substr(0, 3));
        else if (!e.payload.empty() && request != e.payload)
          bad = "payload " + toHex(request.substr(0, 64));
        else if (e.match)
          bad = e.match(request);
        if (!bad.empty()) {
          setError(where + "unexpected request: " + bad);
          break;
        }
      }
      if (s.silent) {
        // Holds the connection open without a reply until the destructor sets stop_. run() cannot
        // reach done_ meanwhile, so finish() would time out.
        std::unique_lock<std::mutex> g(mutex_);
        changed_.wait(g, [this] { return stop_; });
        break;
      }
      // Without sendPiece the delay comes once, before the answer; with it, sendAll() pauses
      // between the pieces instead.
      if (s.delayMs && !s.sendPiece) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
      // A conversation takes over the rest of the connection, so steps after it are not run.
      if (s.conversation) {
        Channel channel(*this, fd);
        if (!s.conversation(channel))
          setError(where + (channel.why().empty() ? std::string("conversation failed") : channel.why()));
        break;
      }
      // Only one source of the reply is used: answer comes before custom, and custom before the
      // fixed bytes. A step with none of them just moves on.
      if (s.answer) {
        // An answer is made from this step's own request.
        if (!s.readRequest) {
          setError(where + "answer without a request");
          break;
        }
        if (!sendAll(fd, s.answer(request), s.sendPiece, s.delayMs)) {
          setError(where + "send failed");
          break;
        }
      } else if (s.custom) {
        if (!s.custom(fd)) {
          setError(where + "custom reply failed");
          break;
        }
      } else if (!s.reply.empty() && !sendAll(fd, s.reply, s.sendPiece, s.delayMs)) {
        setError(where + "send failed");
        break;
      }
      if (s.resetAfter) {
        zutest::resetClose(fd);
        // The socket is gone after the reset; -1 keeps the orderly close below from touching a
        // descriptor that may have been reused.
        fd = -1;
        break;
      }
      if (s.closeAfter) break;
    }
    // Also reached after a failed step. Closing a TCP socket with unread input can send a reset
    // that destroys replies still on their way, so the write side is shut first and input is read
    // off before the close.
    if (fd >= 0) {
      // The client may still send (a final marker); the peer only drains.
      shutdown(fd, SHUT_WR);
      char sink[256];
      // At most ten reads of up to 200 ms each, so a client that stays connected holds the peer
      // for about 2 s.
      for (int spins = 0; spins < 10 && !stopping(); spins++) {
        ssize_t r = ::recv(fd, sink, sizeof sink, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      }
      close(fd);
    }
  }
}

// The words expect, send, accept and lob add steps; any other known word changes the last step
// added. On failure the steps parsed so far stay in out.
bool parseScript(const std::string& text, std::vector<Peer::Step>* out, std::string* why) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    number++;
    std::istringstream words(line);
    std::string w;
    if (!(words >> w) || w[0] == '#') continue;
    std::string where = "line " + std::to_string(number) + ": ";
    if (w == "expect" || w == "send") {
      Peer::Step s;
      s.readRequest = w == "expect";
      if (s.readRequest) {
        std::string type;
        words >> type;
        // A missing or unknown type word means DATA; "any" gives -1, which turns the type check
        // off.
        s.expect.type = type == "marker" ? MARKER : type == "any" ? -1 : DATA;
        int code;
        // Both codes are decimal: "expect data 3 94" asks for a request starting 03 5E. A failed
        // first read makes the second fail too, so there is no function code without a message
        // code.
        if (words >> code) s.expect.messageCode = code;
        if (words >> code) s.expect.functionCode = code;
      }
      out->push_back(s);
      continue;
    }
    if (w == "accept") {
      // "accept SDU [short]": a CONNECT answered with the negotiated version.
      unsigned sdu = 0;
      std::string form;
      if (!(words >> sdu) || sdu > 0xFFFF) {
        *why = where + "accept needs an SDU";
        return false;
      }
      words >> form;
      out->push_back(Peer::connect(static_cast<uint16_t>(sdu), form == "short"));
      continue;
    }
    if (w == "lob") {
      // "lob VERSION COUNT": COUNT LOB calls served from storage of the peer's own.
      uint32_t version = 0;
      size_t count = 0;
      if (!(words >> version >> count)) {
        *why = where + "lob needs a version and a count";
        return false;
      }
      PeerLob lobs(version);
      lobs.keepCallData(false);
      for (Peer::Step& s : lobs.calls(count)) out->push_back(std::move(s));
      continue;
    }
    // The words below need a step to change, so one has to come first.
    if (out->empty()) {
      *why = where + "\"" + w + "\" before the first step";
      return false;
    }
    Peer::Step& s = out->back();
    std::string rest;
    std::getline(words, rest);
    if (w == "reply") {
      // Successive "reply" and "data" lines add up to one reply; "reply" takes raw bytes, while
      // "data" wraps its own in a packet. On a step made by "accept" they have no effect, as
      // serve() prefers the answer.
      s.reply += hex(rest.c_str());
    } else if (w == "data") {
      s.reply += dataPacket(hex(rest.c_str()));
    } else if (w == "piece") {
      s.sendPiece = static_cast<uint32_t>(std::stoul(rest));
    } else if (w == "delay") {
      s.delayMs = std::stoi(rest);
    } else if (w == "close") {
      s.closeAfter = true;
    } else if (w == "reset") {
      s.resetAfter = true;
    } else if (w == "silent") {
      s.silent = true;
    } else {
      *why = where + "unknown word \"" + w + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace tnspeer
