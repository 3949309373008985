/*
 * Builds and parses DRDA byte chains and runs a scripted server over them on a thread of its own.
 * The builders nest: objects make up a DSS payload, frame() cuts it into segments and chain()
 * joins the DSSs; parseChain(), parseObjects() and parseCommand() undo those layers. A Peer's
 * thread goes through run() and play(), which for each step reads a chain, records it, compares
 * its code points and sends the reply. The test's thread meets it through release(), finish(),
 * received() and error(), with mutex_ guarding what they share and fd_ kept atomic so that the
 * destructor can wake a blocked read.
 */
#include "drdapeer.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "bncalls.h"
#include "hexbytes.h"

namespace drdapeer {

namespace {
const size_t kSegment = 32767;

// The casts matter where char is signed: without them a byte of 0x80 or more would widen to a
// negative number and spoil the sum. Callers check that at + 1 lies within the buffer.
unsigned get16(const Bytes& b, size_t at) {
  return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}
}  // namespace

Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }
Bytes u16(unsigned v) { return u8(v >> 8) + u8(v & 0xFF); }
Bytes u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }

Bytes hex(const char* digits) { return zutest::hexBytes(digits); }

std::string toHex(const Bytes& b) { return zutest::hexText(b); }

// EBCDIC letters lie in three runs with gaps between them: 'i' is 0x89 but 'j' is 0x91, and 'r' is
// 0x99 but 's' is 0xA2. Hence one offset per run. A character outside the supported set becomes
// 0x6F, so the length stays that of the input.
Bytes ebcdic(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    unsigned char e = 0x6F;  // '?'
    if (c >= 'a' && c <= 'i')
      e = 0x81 + (c - 'a');
    else if (c >= 'j' && c <= 'r')
      e = 0x91 + (c - 'j');
    else if (c >= 's' && c <= 'z')
      e = 0xA2 + (c - 's');
    else if (c >= 'A' && c <= 'I')
      e = 0xC1 + (c - 'A');
    else if (c >= 'J' && c <= 'R')
      e = 0xD1 + (c - 'J');
    else if (c >= 'S' && c <= 'Z')
      e = 0xE2 + (c - 'S');
    else if (c >= '0' && c <= '9')
      e = 0xF0 + (c - '0');
    else
      switch (c) {
        case ' ': e = 0x40; break;
        case '.': e = 0x4B; break;
        case '(': e = 0x4D; break;
        case ')': e = 0x5D; break;
        case '-': e = 0x60; break;
        case '/': e = 0x61; break;
        case ',': e = 0x6B; break;
        case '_': e = 0x6D; break;
        case ':': e = 0x7A; break;
        default: break;
      }
    out += static_cast<char>(e);
  }
  return out;
}

Bytes object(uint16_t codePoint, const Bytes& data) {
  // LL counts its own two bytes and the code point's, so 32763 data bytes are the most the short
  // form holds (LL 0x7FFF). One byte more would set the high bit, which marks the extended form;
  // there LL is 8, the size of the header, and the four bytes after the code point give the data
  // length alone.
  if (data.size() + 4 <= 0x7FFF) return u16(static_cast<unsigned>(data.size() + 4)) + u16(codePoint) + data;
  return u16(0x8008) + u16(codePoint) + u32(static_cast<uint32_t>(data.size())) + data;
}

Bytes streamed(uint16_t codePoint, const Bytes& data) { return u16(0x8004) + u16(codePoint) + data; }

Bytes frame(const Dss& dss) {
  const Bytes& p = dss.payload;
  Bytes head = u8(0xD0) + u8(dss.flags | dss.type) + u16(dss.correlation);
  // The length counts the 6-byte header, so up to 32761 payload bytes go out as a single segment.
  // Beyond that the first length is 0xFFFF, meaning a full segment with a continuation after it:
  // 40000 bytes leave as 32761, then 7239 under a continuation header of 7241.
  if (p.size() + 6 <= kSegment) return u16(static_cast<unsigned>(p.size() + 6)) + head + p;
  Bytes out = u16(0xFFFF) + head + p.substr(0, kSegment - 6);
  size_t at = kSegment - 6;
  while (at < p.size()) {
    size_t left = p.size() - at;
    // Exactly 32765 bytes left still fit a last segment, whose length is then 32767; only more
    // than that calls for another full one marked 0xFFFF.
    if (left + 2 > kSegment) {
      out += u16(0xFFFF) + p.substr(at, kSegment - 2);
      at += kSegment - 2;
    } else {
      out += u16(static_cast<unsigned>(left + 2)) + p.substr(at);
      at = p.size();
    }
  }
  return out;
}

Bytes chain(std::vector<Dss> dsss) {
  Bytes out;
  for (size_t i = 0; i < dsss.size(); i++) {
    // The vector is a copy, so the caller's DSSs keep their flags. The last DSS goes out with its
    // flags as given.
    if (i + 1 < dsss.size()) dsss[i].flags |= 0x40;
    out += frame(dsss[i]);
  }
  return out;
}

// Appends each DSS to *out as it is completed, so a failure can leave the earlier ones there;
// *used is set only on success. Bytes after the chain's end are not looked at. The returns use the
// comma operator to store the reason and yield false.
bool parseChain(const Bytes& wire, std::vector<ParsedDss>* out, size_t* used, std::string* why) {
  size_t at = 0;
  for (;;) {
    if (wire.size() - at < 6) return *why = "short DSS header at " + std::to_string(at), false;
    ParsedDss d;
    unsigned len = get16(wire, at);
    if (static_cast<unsigned char>(wire[at + 2]) != 0xD0) return *why = "no D0 at " + std::to_string(at + 2), false;
    unsigned char format = static_cast<unsigned char>(wire[at + 3]);
    d.flags = format & 0xF0;
    d.type = format & 0x0F;
    d.correlation = static_cast<uint16_t>(get16(wire, at + 4));
    d.segmentLengths.push_back(static_cast<uint16_t>(len));
    // With 0xFFFF the segment is full: 32761 bytes follow the 6-byte header. Any other value is
    // the real length, which includes the header.
    size_t body = len == 0xFFFF ? kSegment - 6 : len;
    if (len != 0xFFFF) {
      if (len < 6) return *why = "DSS length below 6", false;
      body = len - 6;
    }
    if (wire.size() - at - 6 < body) return *why = "DSS cut short", false;
    d.payload = wire.substr(at + 6, body);
    at += 6 + body;
    bool more = len == 0xFFFF;
    while (more) {
      if (wire.size() - at < 2) return *why = "short continuation header", false;
      unsigned c = get16(wire, at);
      d.segmentLengths.push_back(static_cast<uint16_t>(c));
      // Another 0xFFFF means a further segment follows; any other value ends the DSS and counts
      // its own two bytes, so 7241 brings 7239 bytes of payload.
      more = c == 0xFFFF;
      size_t n = more ? kSegment - 2 : c;
      if (!more) {
        if (c < 2) return *why = "continuation length below 2", false;
        n = c - 2;
      }
      if (wire.size() - at - 2 < n) return *why = "segment cut short", false;
      d.payload += wire.substr(at + 2, n);
      at += 2 + n;
    }
    bool chained = d.flags & 0x40;
    out->push_back(std::move(d));
    if (!chained) break;
  }
  *used = at;
  return true;
}

// Splits one level only: nested objects stay in data, and the caller parses that again when it
// wants them. An empty payload gives no objects and counts as success.
bool parseObjects(const Bytes& payload, std::vector<ParsedObject>* out, std::string* why) {
  size_t at = 0;
  while (at < payload.size()) {
    if (payload.size() - at < 4) return *why = "short object header", false;
    ParsedObject o;
    o.ll = static_cast<uint16_t>(get16(payload, at));
    o.codePoint = static_cast<uint16_t>(get16(payload, at + 2));
    // This test must come before the one for the high bit: 0x8004 leaves no length bytes, and the
    // object takes all that remains of the payload.
    if (o.ll == 0x8004) {
      o.data = payload.substr(at + 4);
      at = payload.size();
    } else if (o.ll & 0x8000) {
      // The low bits of LL are the header size, so 0x8008 gives four length bytes. A value below 4
      // wraps to a huge size_t and is refused by the check against 8, which also keeps the length
      // within 64 bits.
      size_t n = (o.ll & 0x7FFF) - 4;
      if (n > 8 || payload.size() - at - 4 < n) return *why = "bad extended length field", false;
      uint64_t len = 0;
      for (size_t i = 0; i < n; i++) len = len << 8 | static_cast<unsigned char>(payload[at + 4 + i]);
      if (payload.size() - at - 4 - n < len) return *why = "extended object cut short", false;
      o.data = payload.substr(at + 4 + n, len);
      at += 4 + n + len;
    } else {
      if (o.ll < 4 || payload.size() - at < o.ll) return *why = "bad object length", false;
      o.data = payload.substr(at + 4, o.ll - 4);
      at += o.ll;
    }
    out->push_back(std::move(o));
  }
  return true;
}

// The pointer leads into parameters and is good only until that vector changes, as it does when
// parseCommand() fills the same Command again.
const ParsedObject* Command::find(uint16_t cp) const {
  for (const ParsedObject& o : parameters)
    if (o.codePoint == cp) return &o;
  return nullptr;
}

size_t Command::count(uint16_t cp) const {
  size_t n = 0;
  for (const ParsedObject& o : parameters) n += o.codePoint == cp;
  return n;
}

Bytes secchkToken(const std::vector<ParsedDss>& request) {
  std::vector<ParsedObject> objects;
  std::string why;
  if (request.size() == 2 && parseObjects(request[1].payload, &objects, &why) && objects.size() == 1)
    return objects[0].data;
  return Bytes();
}

bool parseCommand(const ParsedDss& dss, Command* out, std::string* why) {
  std::vector<ParsedObject> top;
  if (!parseObjects(dss.payload, &top, why)) return false;
  if (top.empty()) return *why = "empty DSS", false;
  out->codePoint = top[0].codePoint;
  out->parameters.clear();
  return parseObjects(top[0].data, &out->parameters, why);
}

Bytes accsecrd(uint16_t secmec, const Bytes& serverKey) {
  Bytes body = object(0x11A2, u16(secmec));
  // An empty key leaves the 0x11DC object out altogether instead of sending it without data.
  if (!serverKey.empty()) body += object(0x11DC, serverKey);
  return object(0x14AC, body);
}

Bytes secchkrm(uint8_t checkCode, uint16_t svrcod) {
  return object(0x1219, object(0x1149, u16(svrcod)) + object(0x11A4, u8(checkCode)));
}

namespace {
typedef void (*SetKeyFn)(const void*, void*);
typedef void (*CbcFn)(const unsigned char*, unsigned char*, long, void*, unsigned char*, int);
// The big-number calls and the two DES calls of the system's crypto library.
struct Crypto : BnCalls {
  SetKeyFn setKey = nullptr;
  CbcFn cbc = nullptr;
  // A missing library or symbol leaves the pointers null, which haveDes() and haveBn() report, so
  // callers can learn of it before they make a call.
  Crypto() {
    load();
    if (!lib) return;
    setKey = reinterpret_cast<SetKeyFn>(dlsym(lib, "DES_set_key_unchecked"));
    cbc = reinterpret_cast<CbcFn>(dlsym(lib, "DES_ncbc_encrypt"));
  }
};
const Crypto& crypto() {
  // Loaded at the first use and kept for the life of the process; the language runs this
  // initialization once even when several threads arrive together.
  static Crypto c;
  return c;
}
}  // namespace

bool haveDes() { return crypto().setKey && crypto().cbc; }

bool desCbc(const unsigned char key[8], const unsigned char iv[8], const Bytes& in, bool encrypt, Bytes* out) {
  if (!haveDes()) return false;
  Bytes data = in;
  if (encrypt) {
    // Padding is added even to whole blocks: 5 bytes get three of 0x03, 8 bytes get eight of 0x08.
    // Decryption takes whole blocks only and returns them with the padding still on.
    size_t pad = 8 - data.size() % 8;
    data.append(pad, static_cast<char>(pad));
  } else if (data.size() % 8) {
    return false;
  }
  alignas(16) unsigned char schedule[256];
  unsigned char chain[8];
  // DES_ncbc_encrypt writes the next chaining value back through this argument, so it gets a copy
  // and the caller's iv stays as it was.
  memcpy(chain, iv, 8);
  crypto().setKey(key, schedule);
  out->assign(data.size(), '\0');
  crypto().cbc(reinterpret_cast<const unsigned char*>(data.data()), reinterpret_cast<unsigned char*>(&(*out)[0]),
               static_cast<long>(data.size()), schedule, chain, encrypt ? 1 : 0);
  return true;
}

// Set by a function call at start-up, so static objects in other source files cannot count on
// these two being filled while they are constructed themselves.
const Bytes kDhPrime = hex("C62112D73EE613F0947AB31F0F6846A1BFF5B3A4CA0D60BC1E4C7A0D8C16B3E3");
const Bytes kDhGenerator = hex("4690FA1F7B9E1D4442C86C9114603FDECF071EDCEC5F626E21E256AED9EA34E4");

bool haveBn() {
  const Crypto& c = crypto();
  return c.bnNew && c.ctxNew && c.bnFree && c.ctxFree && c.bin2bn && c.bn2binpad && c.modExp;
}

bool modExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus, size_t width, Bytes* out) {
  if (!haveBn()) return false;
  const Crypto& c = crypto();
  auto bn = [&](const Bytes& b) {
    return c.bin2bn(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()), nullptr);
  };
  void* ctx = c.ctxNew();
  void* r = c.bnNew();
  void* a = bn(base);
  void* e = bn(exponent);
  void* m = bn(modulus);
  out->assign(width, '\0');
  // bn2binpad fills the front with zeros, so a small result still takes width bytes: 5 in a width
  // of 32 is 31 zero bytes and 0x05. A result too big for width makes the call fail. On false,
  // *out has the width but no meaningful value.
  bool ok = c.modExp(r, a, e, m, ctx) == 1 &&
            c.bn2binpad(r, reinterpret_cast<unsigned char*>(&(*out)[0]), static_cast<int>(width)) ==
                static_cast<int>(width);
  for (void* v : {r, a, e, m}) c.bnFree(v);
  c.ctxFree(ctx);
  return ok;
}

const Profile kDb2zOS = {"QDB2", "DSN09015", "QTDSQL370"};
const Profile kDb2LUW = {"QDB2/LINUX", "SQL09070", "QTDSQLX86"};
const Profile kDb2iSeries = {"QAS", "QSQ05040", "QTDSQL400"};

Bytes excsatrd(const Profile& p) {
  // The manager list is bare pairs of code point and level, four bytes each and without an LL,
  // which is why they are joined directly and not through object().
  Bytes mgr = u16(0x1403) + u16(7) + u16(0x2407) + u16(7) + u16(0x240F) + u16(7) + u16(0x1440) + u16(7);
  return object(0x1443, object(0x115E, ebcdic("PEER")) + object(0x1404, mgr) + object(0x1147, ebcdic(p.srvclsnm)) +
                            object(0x116D, ebcdic("PEER")) + object(0x115A, ebcdic(p.prdid)));
}

Bytes accrdbrm(const Profile& p) {
  // Declares CCSID 500 for single-byte data and 0 for the other two CCSIDs.
  return object(0x2201, object(0x1149, u16(0)) + object(0x112E, ebcdic(p.prdid)) +
                            object(0x002F, ebcdic(p.typdefnam)) +
                            object(0x0035, object(0x119C, u16(500)) + object(0x119E, u16(0)) +
                                               object(0x119D, u16(0))));
}

Peer::Step Peer::step(std::vector<uint16_t> expect, Bytes reply) {
  Step s;
  s.expect = std::move(expect);
  // Held by shared pointer, so copies of a Step share the reply's bytes.
  s.reply = std::make_shared<const Bytes>(std::move(reply));
  return s;
}

Peer::Step Peer::respondTo(std::vector<uint16_t> expect, Responder respond) {
  Step s;
  s.expect = std::move(expect);
  s.respond = std::move(respond);
  return s;
}

std::vector<std::vector<ParsedDss>> Peer::requests() {
  std::vector<std::vector<ParsedDss>> out;
  for (const Bytes& chain : received()) {
    std::vector<ParsedDss> d;
    size_t used = 0;
    std::string why;
    // The result needs no check: play() records a chain only after it has parsed.
    parseChain(chain, &d, &used, &why);
    out.push_back(std::move(d));
  }
  return out;
}

Peer::Peer(std::vector<Step> script) : script_(std::move(script)) {
  // Started in the body, not in the initializer list: thread_ is declared before the mutex and the
  // conditions that run() uses, and they must exist first. Without a listener no thread runs, so
  // callers look at ok().
  if (listener_.ok()) thread_ = std::thread([this] { run(); });
}

Peer::~Peer() {
  // Comes first so that a step holding its reply does not make the join wait out its 20 seconds.
  release();
  if (thread_.joinable()) {
    int f = fd_.load();
    if (f >= 0) {
      // Shutdown wakes a recv that is blocked in the thread, yet leaves the descriptor open;
      // closing it is the thread's own task.
      shutdown(f, SHUT_RDWR);
    } else {
      // No client now: the thread stops waiting for one instead of running
      // out the accept's time.
      shutdown(listener_.fd(), SHUT_RDWR);
    }
    thread_.join();
  }
}

void Peer::release() {
  std::lock_guard<std::mutex> g(mutex_);
  // The flag stays set until a holding step consumes it, so a release that comes before the wait
  // is not lost. Two releases before one wait count as one.
  release_ = true;
  released_.notify_all();
}

bool Peer::finish() {
  std::unique_lock<std::mutex> g(mutex_);
  // Without a thread nothing would ever set done_, so the wait is skipped.
  if (thread_.joinable()) ended_.wait(g, [this] { return done_; });
  return error_.empty();
}

std::string Peer::error() {
  std::lock_guard<std::mutex> g(mutex_);
  return error_;
}

std::vector<Bytes> Peer::received() {
  std::lock_guard<std::mutex> g(mutex_);
  return received_;
}

void Peer::setError(const std::string& e) {
  std::lock_guard<std::mutex> g(mutex_);
  // The first error is kept, as later ones tend to be its consequences.
  if (error_.empty()) error_ = e;
}

// Follows the lengths just far enough to find the chain's end and keeps the raw bytes, headers
// included, for parseChain(). It asks for exact counts, so the bytes of a following chain stay in
// the socket.
bool Peer::readChain(Bytes* out) {
  int f = fd_.load();
  auto readN = [&](size_t n) {
    // Positions are kept as offsets because resize may move the buffer.
    size_t at = out->size();
    out->resize(at + n);
    while (n) {
      ssize_t r = ::recv(f, &(*out)[at], n, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      at += static_cast<size_t>(r);
      n -= static_cast<size_t>(r);
    }
    return true;
  };
  for (;;) {
    size_t h = out->size();
    if (!readN(6)) return false;
    unsigned len = get16(*out, h);
    unsigned char format = static_cast<unsigned char>((*out)[h + 3]);
    if (len != 0xFFFF && len < 6) return false;
    if (!readN(len == 0xFFFF ? kSegment - 6 : len - 6)) return false;
    bool more = len == 0xFFFF;
    while (more) {
      size_t c = out->size();
      if (!readN(2)) return false;
      unsigned n = get16(*out, c);
      more = n == 0xFFFF;
      if (!more && n < 2) return false;
      if (!readN(more ? kSegment - 2 : n - 2)) return false;
    }
    if (!(format & 0x40)) return true;
  }
}

bool Peer::sendAll(const Bytes& b, uint32_t piece) {
  int f = fd_.load();
  size_t at = 0;
  while (at < b.size()) {
    size_t n = b.size() - at;
    // A piece of 4 sends 10 bytes as 4, 4 and 2, to exercise a client that gets its reply in
    // parts.
    if (piece && n > piece) n = piece;
    // MSG_NOSIGNAL turns a client that has gone into an error return; otherwise SIGPIPE would end
    // the whole test process.
    ssize_t r = ::send(f, b.data() + at, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += static_cast<size_t>(r);
  }
  return true;
}

void Peer::run() {
  const int f = play();
  {
    // Set under the mutex so that finish() cannot miss the change between its check and its wait.
    // It comes before the reading below, since finish() waits for the script and not for the
    // client.
    std::lock_guard<std::mutex> g(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  if (f < 0) return;
  // Until the client closes (or the receive time-out ends it).
  char sink[256];
  while (::recv(f, sink, sizeof sink, 0) > 0) {
  }
  // Withdrawn before the close, as the system may give the number to another descriptor at once.
  fd_.store(-1);
  close(f);
}

// A failed step leaves the loop with the connection open, and run() then reads on until the client
// closes. Only a failed accept or closeAfter returns -1; closeAfter also ends the script, whatever
// steps remain.
int Peer::play() {
  int f = listener_.accept();
  if (f < 0) {
    setError("no client connected");
    return -1;
  }
  fd_.store(f);
  connections_++;
  for (size_t i = 0; i < script_.size(); i++) {
    const Step& s = script_[i];
    if (s.acceptAgain) {
      fd_.store(-1);
      close(f);
      f = listener_.accept();
      if (f < 0) {
        setError("step " + std::to_string(i) + ": no second connection");
        return -1;
      }
      fd_.store(f);
      connections_++;
    }
    std::vector<ParsedDss> dss;
    if (s.readRequest) {
      Bytes request;
      if (!readChain(&request)) {
        setError("step " + std::to_string(i) + ": no request chain");
        break;
      }
      size_t used = 0;
      std::string why;
      if (!parseChain(request, &dss, &used, &why)) {
        setError("step " + std::to_string(i) + ": " + why);
        break;
      }
      {
        std::lock_guard<std::mutex> g(mutex_);
        // Recorded before the code points are compared, so a test can still look at the chain that
        // did not match.
        received_.push_back(request);
      }
      if (!s.expect.empty()) {
        std::vector<uint16_t> got;
        // A DSS's first code point sits in payload bytes 2 and 3, after the LL; a payload too
        // short for one counts as 0. Number and order of the DSSs must match as well.
        for (const ParsedDss& d : dss) got.push_back(d.payload.size() >= 4 ? get16(d.payload, 2) : 0);
        if (got != s.expect) {
          std::string g;
          for (uint16_t c : got) g += toHex(u16(c)) + ";";
          setError("step " + std::to_string(i) + ": unexpected code points " + g);
          break;
        }
      }
    }
    if (s.holdReply) {
      std::unique_lock<std::mutex> g(mutex_);
      if (!released_.wait_for(g, std::chrono::seconds(20), [this] { return release_; })) {
        // Assigned directly because the mutex is already held here; setError() would lock it a
        // second time.
        error_ = "never released";
        break;
      }
      // Consumed, so the next step that holds its reply needs a release of its own.
      release_ = false;
    }
    if (s.respond) {
      // For a step that reads no request, the responder gets an empty chain.
      if (!sendAll(s.respond(dss), s.sendPiece)) {
        setError("step " + std::to_string(i) + ": send failed");
        break;
      }
    } else if (s.reply && !sendAll(*s.reply, s.sendPiece)) {
      setError("step " + std::to_string(i) + ": send failed");
      break;
    }
    if (s.closeAfter) {
      fd_.store(-1);
      close(f);
      return -1;
    }
  }
  return f;
}

}  // namespace drdapeer
