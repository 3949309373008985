/*
 * Plays the server for LOB calls against an in-memory store. A request is decoded field by field,
 * recorded, looked up by the number in its locator and carried out; the reply goes into shared
 * state, from which the step's second callback sends it. Matching must therefore come before
 * sending within a step. Copies of the object share one store through a shared pointer, and its
 * mutex guards the LOBs, the recorded calls and the pending reply, so a test can inspect them
 * while the peer runs.
 */
#include "peerlob.h"

#include <sys/socket.h>

#include <cerrno>

namespace tnspeer {

namespace {

// Lets a decoder set its reason and leave in one statement. A null why is allowed and drops the
// text.
bool fail(std::string* why, const std::string& what) {
  if (why) *why = what;
  return false;
}

// Versions whose varying-width text travels as plain little-endian UTF-16 instead of UB2 values.
// The match is exact, so any other number gets the UB2 form.
bool rawVersion(uint32_t v) { return v == 81600 || v == 81700; }

// Length of the locators handed to tests. Their leading number is 84, as it does not count its own
// two bytes.
const size_t kLocatorLength = 86;

// A read reply's data: whole values per chunk of at most 255 bytes.
Bytes ub2Chunks(const std::u16string& units) {
  Bytes out = u8(0xFE), chunk;
  for (char16_t u : units) {
    Bytes v = ub2Values(std::u16string(1, u));
    // A value never straddles two chunks. Values of two bytes fill a chunk to 254 (127 of them),
    // since the 128th would make 256; values of three bytes fill it to 255 with 85.
    if (chunk.size() + v.size() > 255) {
      out += u8(static_cast<unsigned>(chunk.size())) + chunk;
      chunk.clear();
    }
    chunk += v;
  }
  // An empty chunk must not be written, because a zero length byte ends the series. Empty text
  // thus gives just FE 00.
  if (!chunk.empty()) out += u8(static_cast<unsigned>(chunk.size())) + chunk;
  return out + u8(0);
}

Bytes leBytes(const std::u16string& units) {
  Bytes out;
  for (char16_t u : units) out += Bytes{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  return out;
}

// Pairs of bytes, low one first: AC 20 becomes U+20AC. A last odd byte is dropped.
std::u16string leUnits(const Bytes& b) {
  std::u16string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    out += static_cast<char16_t>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8);
  return out;
}

// send may take only part of the buffer, so the loop goes on from where it stopped and repeats
// after an interrupting signal. MSG_NOSIGNAL turns a closed connection into a false return instead
// of a SIGPIPE that would end the process.
bool sendAll(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    ssize_t r = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

// Reads the fields strictly in wire order. Up to version 99999 the offsets come before the flags;
// above it two zero bytes stand there, and the offsets and the amount flag follow the absent
// pointer. The result is reset first, so after a failure it holds only what was read up to that
// point.
bool decodeLobCall(const Bytes& p, uint32_t version, LobCall* out, std::string* why) {
  *out = LobCall();
  Reader r(p);
  Bytes head;
  if (!r.bytes(3, &head) || head != hex("03 60 00")) return fail(why, "not a 0x60 call");
  uint8_t b = 0;
  const bool newer = version > 99999;
  if (!r.byte(&b) || b != 1) return fail(why, "source locator pointer");
  // At least two bytes are needed for the locator's leading number, and the check also keeps a
  // negative length out of the cast to size_t below.
  if (!r.sb(&out->locatorLength, 4) || out->locatorLength < 2) return fail(why, "locator length");
  if (!r.byte(&b) || b != 0) return fail(why, "destination locator pointer");
  if (!r.sb(&out->destLength, 4)) return fail(why, "destination length");
  if (!newer) {
    if (!r.sb(&out->sourceOffset, 4) || !r.sb(&out->destOffset, 4)) return fail(why, "offsets");
  } else {
    Bytes zeros;
    if (!r.bytes(2, &zeros) || zeros != hex("00 00")) return fail(why, "two zero bytes of the newer order");
  }
  if (!r.byte(&out->charSetFlag) || !r.byte(&out->amountFlag) || !r.byte(&out->sb2Flag)) return fail(why, "flags");
  // In the newer order this position must be zero; the real flag overwrites it after the offsets.
  if (newer && out->amountFlag) return fail(why, "amount flag in the older place");
  if (!r.ub(&out->operation, 4)) return fail(why, "operation");
  Bytes absent;
  if (!r.bytes(2, &absent) || absent != hex("00 00")) return fail(why, "absent pointer");
  if (newer) {
    if (!r.sb(&out->sourceOffset, 4) || !r.sb(&out->destOffset, 4)) return fail(why, "offsets");
    if (!r.byte(&out->amountFlag)) return fail(why, "amount flag");
  }
  if (!r.bytes(static_cast<size_t>(out->locatorLength), &out->locator)) return fail(why, "locator");
  // The leading number counts the bytes after itself: an 86-byte locator starts with 00 54, and 84
  // + 2 = 86.
  if (out->locator.size() >= 2 &&
      static_cast<size_t>((static_cast<uint8_t>(out->locator[0]) << 8 | static_cast<uint8_t>(out->locator[1])) + 2) !=
          out->locator.size())
    return fail(why, "locator length and its leading number disagree");
  // These two values are present only when their flags are set, character set first; reading one
  // without its flag would shift everything after it.
  if (out->charSetFlag && !r.ub(&out->charSetId, 4)) return fail(why, "character set");
  if (out->amountFlag && !r.ub(&out->amount, 4)) return fail(why, "amount");
  if (out->operation == LOB_WRITE || out->operation == LOB_APPEND) {
    out->hasData = true;
    if (!r.byte(&b) || b != 14) return fail(why, "no LOB data message");
    if (!r.byte(&b) || b != 0xFE) return fail(why, "data not chunked");
    for (;;) {
      if (!r.byte(&b)) return fail(why, "chunk length");
      if (!b) break;
      Bytes c;
      if (!r.bytes(b, &c)) return fail(why, "chunk");
      out->data += c;
    }
  }
  // Leftover bytes mean the layout was misread somewhere, so they fail the call even though every
  // field was read.
  if (!r.done()) return fail(why, "bytes after the call");
  return true;
}

Bytes ub2Values(const std::u16string& units) {
  Bytes out;
  for (char16_t u : units) {
    if (u < 0x100)
      out += u8(1) + u8(u);
    else
      out += u8(2) + u8(u >> 8) + u8(u & 0xFF);
  }
  return out;
}

bool readUb2Values(const Bytes& data, std::u16string* units) {
  units->clear();
  units->reserve(data.size() / 2);
  for (size_t i = 0; i < data.size();) {
    uint8_t n = static_cast<uint8_t>(data[i++]);
    // i is at most the size here, so the subtraction cannot wrap. On failure the units decoded so
    // far stay in the output.
    if (n > 2 || data.size() - i < n) return false;
    char16_t u = 0;
    for (uint8_t k = 0; k < n; k++) u = static_cast<char16_t>(u << 8 | static_cast<uint8_t>(data[i++]));
    *units += u;
  }
  return true;
}

std::string utf8Of(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t c = units[i];
    // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. A surrogate without its partner stays as it is and is written as three
    // bytes.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Expects well-formed UTF-8: the lead byte alone sets the length, and the following bytes are not
// checked. C3 A9 gives 3 << 6 | 0x29 = 0xE9. A sequence cut off by the end of the string uses the
// bytes there are.
std::u16string utf16Of(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n && i + k < s.size(); k++) c = c << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      // The 20 bits left are split in two halves: 0x1F600 becomes 0xF600, giving D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | c >> 10);
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

PeerLob::PeerLob(uint32_t version, bool varyingClobs, uint32_t sdu)
    : version_(version), varyingClobs_(varyingClobs), sdu_(sdu), state_(std::make_shared<State>()) {}

// Bytes 2 to 5 of the locator, high first. Numbering starts at 1, so the 0 returned for a short
// locator finds no LOB.
uint32_t PeerLob::idOf(const Bytes& l) {
  if (l.size() < 6) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(l[2])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(l[3])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(l[4])) << 8 | static_cast<uint8_t>(l[5]);
}

// Layout: length less 2, LOB number, flag byte, type, then zeros. The first varying-width CLOB of
// 86 bytes starts 00 54 00 00 00 01 80 70. The number must stay at bytes 2 to 5, where idOf reads
// it.
Bytes PeerLob::locatorFor(uint32_t id, const Lob& lob, size_t length) const {
  Bytes l = u16(static_cast<unsigned>(length - 2)) + u32(id) + u8(lob.varying ? 0x80 : 0) + u8(lob.type);
  l.resize(length, '\0');
  return l;
}

// The LOB is never marked varying, so even a type 112 one is measured and addressed in bytes.
Bytes PeerLob::place(uint8_t type, const Bytes& bytes) {
  std::lock_guard<std::mutex> g(state_->mutex);
  uint32_t id = state_->next++;
  Lob& lob = state_->lobs[id];
  lob.type = type;
  lob.bytes = bytes;
  return locatorFor(id, lob, kLocatorLength);
}

// Marked varying whatever the constructor was told; that setting governs only CLOBs created by a
// call.
Bytes PeerLob::placeText(const std::u16string& units) {
  std::lock_guard<std::mutex> g(state_->mutex);
  uint32_t id = state_->next++;
  Lob& lob = state_->lobs[id];
  lob.type = 112;
  lob.varying = true;
  lob.units = units;
  return locatorFor(id, lob, kLocatorLength);
}

// An unknown locator and an empty LOB both give empty bytes; exists tells them apart.
Bytes PeerLob::content(const Bytes& locator) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  auto it = state_->lobs.find(idOf(locator));
  if (it == state_->lobs.end()) return Bytes();
  return it->second.varying ? leBytes(it->second.units) : it->second.bytes;
}

bool PeerLob::exists(const Bytes& locator) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->lobs.count(idOf(locator)) != 0;
}

bool PeerLob::isOpen(const Bytes& locator) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  auto it = state_->lobs.find(idOf(locator));
  return it != state_->lobs.end() && it->second.open;
}

// Affects only calls served from now on; data already recorded stays.
void PeerLob::keepCallData(bool keep) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->keepData = keep;
}

std::vector<LobCall> PeerLob::seen() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->calls;
}

// Refused calls count too, since serve records a call before refusing it. Calls that could not be
// decoded do not.
int PeerLob::count(uint32_t operation) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  int n = 0;
  for (const LobCall& c : state_->calls) n += c.operation == operation;
  return n;
}

// The returned text is empty when the call was answered, even with a server error, and otherwise
// says why the request does not fit the script. The answer itself is left in the shared state.
std::string PeerLob::serve(const Bytes& payload, bool refuse, uint16_t number, const std::string& text) {
  LobCall c;
  std::string why;
  if (!decodeLobCall(payload, version_, &c, &why)) return "not a LOB call: " + why;
  const bool version10 = version_ > 99999;
  // Held to the end of the function. The mutex is not recursive, so nothing called from here may
  // use the public methods that lock it.
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->calls.push_back(LobCall());
  {
    // The record, without its data when the test does not keep it.
    Bytes data;
    if (!state_->keepData) data.swap(c.data);
    state_->calls.back() = c;
    // Puts the data back, as a write below still needs it; swapping keeps a long stream from being
    // copied just for the record.
    if (!state_->keepData) data.swap(c.data);
  }
  // Comes before any change to the store, so a refused write or free leaves the LOB as it was.
  if (refuse) {
    state_->reply = serverError(number, text, version10);
    return "";
  }
  Bytes data;  // message 14 of a read
  // The amount is echoed unless the operation has a length or count of its own to report.
  int32_t result = static_cast<int32_t>(c.amount);
  Bytes locator = c.locator;
  Lob* lob = nullptr;
  auto it = state_->lobs.find(idOf(c.locator));
  if (it != state_->lobs.end()) lob = &it->second;
  // What a server answers to a call it cannot carry out: its error.
  auto refuseCall = [&](uint16_t code, const char* message) {
    state_->reply = serverError(code, message, version10);
    return std::string();
  };
  const bool ub2Form = !rawVersion(version_);
  // The characters of a write, decoded once; malformed UB2 data fails the script.
  std::u16string written;
  if (lob && lob->varying && c.hasData) {
    if (!ub2Form)
      written = leUnits(c.data);
    else if (!readUb2Values(c.data, &written))
      return "malformed UB2 data";
  }
  // Must come before the test for an unknown LOB, since the locator sent need not name one yet.
  // The destination offset carries the wanted type, and the new locator takes the length of the
  // one sent.
  if (c.operation == LOB_CREATE_TEMPORARY) {
    if (c.destOffset != 112 && c.destOffset != 113) return "temporary LOB of type " + std::to_string(c.destOffset);
    uint32_t id = state_->next++;
    Lob& fresh = state_->lobs[id];
    fresh.type = static_cast<uint8_t>(c.destOffset);
    fresh.varying = fresh.type == 112 && varyingClobs_;
    fresh.temporary = true;
    locator = locatorFor(id, fresh, c.locator.size());
  } else if (!lob) {
    return refuseCall(22275, "ORA-22275: invalid LOB locator specified");
  } else if (c.operation == LOB_GET_LENGTH) {
    result = static_cast<int32_t>(lob->varying ? lob->units.size() : lob->bytes.size());
  } else if (c.operation == LOB_READ) {
    // Offsets count from 1. Offset 5 with amount 4 on six units starts at index 4 and returns two,
    // with result 2. Starting past the end gives an empty part, and the comparison keeps substr
    // from throwing.
    size_t from = c.sourceOffset > 0 ? static_cast<size_t>(c.sourceOffset - 1) : 0;
    if (lob->varying) {
      std::u16string part = from < lob->units.size() ? lob->units.substr(from, c.amount) : std::u16string();
      data = ub2Form ? ub2Chunks(part) : (part.empty() ? u8(0) : vcs(leBytes(part)));
      result = static_cast<int32_t>(part.size());
    } else {
      Bytes part = from < lob->bytes.size() ? lob->bytes.substr(from, c.amount) : Bytes();
      data = part.empty() ? u8(0) : vcs(part);
      result = static_cast<int32_t>(part.size());
    }
    data = u8(14) + data;
  } else if (c.operation == LOB_WRITE || c.operation == LOB_APPEND) {
    if (lob->type == 114) return refuseCall(22286, "ORA-22286: insufficient privileges on file or directory to perform FILEWRITE operation");
    // npos stands for the end until it is known whether the LOB is measured in units or in bytes.
    size_t at = c.operation == LOB_APPEND ? std::string::npos
                                          : (c.sourceOffset > 0 ? static_cast<size_t>(c.sourceOffset - 1) : 0);
    if (lob->varying) {
      const std::u16string& u = written;
      if (at == std::string::npos) at = lob->units.size();
      if (at == lob->units.size()) {
        lob->units += u;
      } else {
        // Growing first keeps replace within range and fills a gap with spaces: two units written
        // at offset 6 of a three-unit text give length 7, with blanks at indexes 3 and 4. Byte
        // LOBs fill with zeros.
        if (lob->units.size() < at + u.size()) lob->units.resize(at + u.size(), u' ');
        lob->units.replace(at, u.size(), u);
      }
      result = static_cast<int32_t>(u.size());
    } else {
      if (at == std::string::npos) at = lob->bytes.size();
      if (lob->bytes.size() < at + c.data.size()) lob->bytes.resize(at + c.data.size(), '\0');
      lob->bytes.replace(at, c.data.size(), c.data);
      result = static_cast<int32_t>(c.data.size());
    }
  } else if (c.operation == LOB_FILE_OPEN || c.operation == LOB_FILE_CLOSE) {
    if (lob->type != 114) return refuseCall(22275, "ORA-22275: invalid LOB locator specified");
    lob->open = c.operation == LOB_FILE_OPEN;
  } else if (c.operation == LOB_FREE_TEMPORARY) {
    if (!lob->temporary) return refuseCall(22275, "ORA-22275: invalid LOB locator specified");
    // lob dangles after this. The reply can still return the locator because it was copied
    // earlier.
    state_->lobs.erase(it);
  } else {
    return "operation " + std::to_string(c.operation);
  }
  // Read data comes first, then the locator, then just the values whose flags the client set, then
  // the status. The client reads by the flags it sent, so this order and these conditions must
  // match the request.
  Bytes reply = data + u8(8) + locator;
  if (c.charSetFlag) reply += ub2(0);
  if (c.amountFlag) reply += sb4(result);
  if (c.sb2Flag) reply += sb2(0);
  Status s;
  s.version10 = version10;
  state_->reply = reply + errorMessage(s);
  return "";
}

Peer::Step PeerLob::stepFor(bool refuse, uint16_t number, const std::string& text) {
  Peer::Step s;
  s.expect = Peer::call(0x60);
  // The copy keeps the store alive for as long as the step exists, even if the original object is
  // gone.
  PeerLob self = *this;  // shares the state
  s.expect.match = [self, refuse, number, text](const Bytes& p) mutable { return self.serve(p, refuse, number, text); };
  std::shared_ptr<State> st = state_;
  uint32_t sdu = sdu_;
  s.custom = [st, sdu](int fd) {
    Bytes reply;
    {
      std::lock_guard<std::mutex> g(st->mutex);
      // Taking the reply out leaves none behind for a later step, and the lock is released before
      // sending, which may block.
      reply.swap(st->reply);
    }
    return sendAll(fd, dataPackets(reply, sdu));
  };
  return s;
}

Peer::Step PeerLob::call() { return stepFor(false, 0, std::string()); }

// Each step accepts any operation, and all work on the same store, so a later call sees what an
// earlier one wrote.
std::vector<Peer::Step> PeerLob::calls(size_t n) {
  std::vector<Peer::Step> out;
  for (size_t i = 0; i < n; i++) out.push_back(call());
  return out;
}

Peer::Step PeerLob::refuse(uint16_t number, const std::string& text) { return stepFor(true, number, text); }

}  // namespace tnspeer
