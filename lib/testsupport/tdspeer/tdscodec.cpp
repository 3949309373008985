/*
 * Builds and reads the bytes of a TDS conversation for a test peer, in the 4.2 and 7.0 forms.
 * Incoming bytes go through Reassembler::next, which yields packets and whole messages, and
 * decodeRequest turns a message into a Request, using the login decoders for the two login packet
 * types. For the other direction, the token builders return byte strings that can be joined and
 * cut into packets by packetize. Texts are mostly UTF-8 in memory, Latin-1 on the wire under 4.2
 * and UTF-16LE under 7.0. Only Reassembler keeps state between calls; fallible functions explain a
 * failure through why.
 */
#include "tdscodec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hexbytes.h"

namespace tdspeer {

// The cast keeps bytes from 0x80 up from turning into negative numbers. None of these three
// readers checks bounds, so the caller must have checked the size first.
unsigned at8(const Bytes& b, size_t i) { return static_cast<unsigned char>(b[i]); }
// The low byte comes first: 34 12 reads as 0x1234.
unsigned get16le(const Bytes& b, size_t i) { return at8(b, i) | at8(b, i + 1) << 8; }
uint32_t get32le(const Bytes& b, size_t i) {
  return static_cast<uint32_t>(get16le(b, i)) | static_cast<uint32_t>(get16le(b, i + 2)) << 16;
}

namespace {

// Puts six bits in each byte after the first: U+00E9 becomes C3 A9. Surrogates are not checked for
// here, so fromUtf16le replaces lone ones before it calls.
void putUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | c >> 18);
    *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code points of a UTF-8 text; malformed bytes become U+FFFD.
std::vector<uint32_t> codePoints(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length of the sequence; 0 marks a byte that cannot
    // start one, such as a stray continuation byte.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Only the one byte is skipped, here and below, so a good character right after a bad byte
    // survives: C3 41 gives U+FFFD and then "A".
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    // The mask strips the length bits: for C3 A9, n is 2, C3 & 1F leaves 3, and 3 << 6 | 0x29
    // gives 0xE9.
    uint32_t v = n == 1 ? c : c & (0x7F >> n);
    bool ok = true;
    for (size_t k = 1; k < n; k++) {
      unsigned d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      v = v << 6 | (d & 0x3F);
    }
    // Surrogate values are refused because utf16le would write them as half a pair.
    if (!ok || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    out.push_back(v);
    i += n;
  }
  return out;
}

}  // namespace

// Latin-1 bytes equal the first 256 code points, so each byte is its own code point and no input
// can fail.
std::string fromLatin1(const char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) putUtf8(static_cast<unsigned char>(p[i]), &out);
  return out;
}

// Yields one byte per code point, with "?" for what Latin-1 lacks, so the size of the result is
// also its length in characters.
Bytes toLatin1(const std::string& utf8) {
  Bytes out;
  for (uint32_t c : codePoints(utf8)) out += static_cast<char>(c < 0x100 ? c : '?');
  return out;
}

namespace {

// A text in the form of the version, and its length in characters.
Bytes text(const std::string& s, uint8_t version, size_t* chars) {
  // Under 7.0 a character is a UTF-16 unit, so one beyond U+FFFF counts as two.
  Bytes b = version == kTds42 ? toLatin1(s) : utf16le(s);
  *chars = version == kTds42 ? b.size() : b.size() / 2;
  return b;
}

}  // namespace

// The leading byte counts characters, not bytes: "abc" becomes 03 and three bytes under 4.2, but
// 03 and six bytes under 7.0. A longer text is cut at 255 characters, the most that byte can hold.
Bytes bVarChar(const std::string& s, uint8_t version) {
  size_t n;
  Bytes b = text(s, version, &n);
  if (n > 255) {
    n = 255;
    b.resize(version == kTds42 ? 255 : 510);
  }
  return u8(static_cast<unsigned>(n)) + b;
}

namespace {

// The length covers the payload alone, not the token byte or itself. It has 16 bits, so the
// payload must stay within 65535 bytes.
Bytes withLength(uint8_t token, const Bytes& payload) {
  return u8(token) + le16(static_cast<unsigned>(payload.size())) + payload;
}

// These tokens have a fixed size of 9 bytes and therefore carry no length.
Bytes doneToken(uint8_t token, uint16_t status, uint16_t command, uint32_t count) {
  return u8(token) + le16(status) + le16(command) + le32(count);
}

Bytes message(uint8_t token, int32_t number, uint8_t state, uint8_t severity, const std::string& msg,
              uint8_t version, const std::string& server, const std::string& procedure, uint16_t line) {
  size_t n;
  Bytes m = text(msg, version, &n);
  // The message text has a 16-bit character count, while server and procedure have one byte each
  // and go through bVarChar.
  Bytes p = le32(static_cast<uint32_t>(number)) + u8(state) + u8(severity) + le16(static_cast<unsigned>(n)) + m +
            bVarChar(server, version) + bVarChar(procedure, version) + le16(line);
  return withLength(token, p);
}

// The value length of a DECIMALN column (sign byte included): four size
// classes under 7.0; under 4.2 the fewest bytes that hold the precision's
// digits.
unsigned decimalLength(unsigned precision, uint8_t version) {
  if (version != kTds42) return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
  // Counts the bytes of 10^precision - 1 and adds the sign: precision 5 gives 99999, or 0x1869F,
  // so three bytes and a result of 4. Precision 38 is the largest whose power of ten fits in 128
  // bits.
  unsigned __int128 largest = 1;
  for (unsigned i = 0; i < precision; i++) largest *= 10;
  largest -= 1;
  unsigned n = 0;
  for (; largest; largest >>= 8) n++;
  return n + 1;
}

// Accepts an optional sign and decimal digits, nothing else, not even spaces. The value must fit
// in 64 signed bits.
bool parseInteger(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return false;
  unsigned __int128 v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    // One more than INT64_MAX is let through because it is the magnitude of INT64_MIN; the check
    // after the loop refuses it without a minus sign. Testing at each digit also keeps v from
    // overflowing on long input.
    if (v > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
  }
  bool negative = s[0] == '-';
  if (!negative && v > static_cast<unsigned __int128>(INT64_MAX)) return false;
  *out = negative ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return true;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it: 1900-01-01 gives -25567.
// January and February are counted with the year before, so a leap day falls at the end of its
// year.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division rounds towards zero, so 399 is taken off negative years to make them round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March. For 1 January, m + 9 is 10 and (1530 + 2) / 5 gives 306,
  // the number of days from March through December. The unsigned sum with -3 wraps round to the
  // right value.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// Masks to the low byte, which lets the wider writers below pass shifted values without trimming
// them.
Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v & 0xFF)); }
Bytes le16(unsigned v) { return u8(v) + u8(v >> 8); }
Bytes le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
Bytes be16(unsigned v) { return u8(v >> 8) + u8(v); }

Bytes hex(const char* digits) { return zutest::hexBytes(digits); }

std::string toHex(const Bytes& b) { return zutest::hexText(b); }

Bytes utf16le(const std::string& utf8) {
  Bytes out;
  for (uint32_t c : codePoints(utf8)) {
    if (c < 0x10000) {
      out += le16(c);
    } else {
      // Splits the remaining 20 bits into two halves of ten: U+1F600 leaves 0xF600, which gives
      // the units D83D and DE00.
      c -= 0x10000;
      out += le16(0xD800 | c >> 10);
      out += le16(0xDC00 | (c & 0x3FF));
    }
  }
  return out;
}

// n counts bytes. An odd n is the sole failure and leaves *utf8 untouched; a surrogate without its
// partner becomes U+FFFD and decoding goes on.
bool fromUtf16le(const char* p, size_t n, std::string* utf8) {
  if (n % 2) return false;
  utf8->clear();
  auto unit = [p](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(p[2 * i]) | static_cast<unsigned char>(p[2 * i + 1]) << 8);
  };
  for (size_t i = 0; i < n / 2; i++) {
    uint32_t c = unit(i);
    // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the very
    // end does not read past the text.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n / 2 && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    putUtf8(c, utf8);
  }
  return true;
}

// Cuts a payload into packets of at most size bytes, header included. 1000 bytes at size 512 leave
// room for 504 each, so the packets carry 504 and 496 bytes and only the second has kEndOfMessage.
Bytes packetize(uint8_t type, const Bytes& payload, size_t size, uint16_t spid) {
  // At least one byte must fit behind the 8-byte header or the loop would not advance; the upper
  // limit is what the 16-bit length can say.
  if (size < 9) size = 9;
  if (size > 65535) size = 65535;
  const size_t room = size - 8;
  Bytes out;
  size_t at = 0;
  unsigned number = 1;
  // The test comes last so that an empty payload still sends one packet, a bare header marked as
  // the end.
  do {
    size_t n = payload.size() - at < room ? payload.size() - at : room;
    bool last = at + n == payload.size();
    // The length counts the header and, unlike the token lengths, goes high byte first.
    out += u8(type) + u8(last ? kEndOfMessage : 0) + be16(static_cast<unsigned>(n + 8)) + be16(spid) + u8(number) +
           u8(0);
    out.append(payload, at, n);
    at += n;
    // The packet number is one byte, so 255 is followed by 0.
    number = (number + 1) & 0xFF;
  } while (at < payload.size());
  return out;
}

// Takes one packet from the buffer: 1 when it got one, 0 when more bytes are needed, -1 with *why
// on an error. *message is written only when *complete is set, so a caller goes on calling until
// it gets 0.
int Reassembler::next(Packet* packet, bool* complete, Message* message, std::string* why) {
  *complete = false;
  // After an error the packet boundaries can no longer be relied on, so while broken_ is set calls
  // fail here.
  if (broken_) return *why = "the stream is already broken", -1;
  if (buffered() < 8) return 0;
  const Bytes head = buffer_.substr(at_, 8);
  const unsigned length = at8(head, 2) << 8 | at8(head, 3);
  // Checked before waiting for the rest, so a bad length fails at once instead of asking for bytes
  // that may not come.
  if (length < 8 || length > maxPacket_) {
    broken_ = true;
    return *why = "packet length " + std::to_string(length) + " outside 8.." + std::to_string(maxPacket_), -1;
  }
  // Nothing has been consumed yet, so the same header is read again on the next call.
  if (buffered() < length) return 0;
  Packet p;
  p.type = static_cast<uint8_t>(at8(head, 0));
  p.status = static_cast<uint8_t>(at8(head, 1));
  p.length = static_cast<uint16_t>(length);
  p.spid = static_cast<uint16_t>(at8(head, 4) << 8 | at8(head, 5));
  p.number = static_cast<uint8_t>(at8(head, 6));
  p.window = static_cast<uint8_t>(at8(head, 7));
  p.payload = buffer_.substr(at_ + 8, length - 8);
  at_ += length;
  // Consumed bytes are dropped only when the buffer is used up or more than 65536 of them have
  // gathered, which saves moving the remainder after each packet.
  if (at_ == buffer_.size() || at_ > 65536) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  // A packet count above zero means a message is under way, and its packets must all have one
  // type.
  if (current_.packets && current_.type != p.type) {
    broken_ = true;
    return *why = "packet of type " + std::to_string(p.type) + " inside a message of type " +
                  std::to_string(current_.type),
           -1;
  }
  // Tested before the append, so the gathered payload stays within maxMessage_.
  if (current_.payload.size() + p.payload.size() > maxMessage_) {
    broken_ = true;
    return *why = "message longer than " + std::to_string(maxMessage_) + " bytes", -1;
  }
  current_.type = p.type;
  current_.payload += p.payload;
  current_.packets++;
  if (p.status & kEndOfMessage) {
    *complete = true;
    *message = std::move(current_);
    // The move leaves unspecified contents behind; a fresh Message brings the packet count back to
    // its starting value for the next one.
    current_ = Message();
  }
  *packet = std::move(p);
  return 1;
}

// Swaps the two halves of each byte, then applies the XOR: 0x61 becomes 0x16 and then 0xB3.
Bytes scramble(const Bytes& utf16) {
  Bytes out = utf16;
  for (char& c : out) {
    unsigned v = static_cast<unsigned char>(c);
    c = static_cast<char>(((v << 4 | v >> 4) & 0xFF) ^ 0xA5);
  }
  return out;
}

// Undoes scramble by taking its steps in reverse order: 0xB3 becomes 0x16 and then 0x61.
Bytes unscramble(const Bytes& wire) {
  Bytes out = wire;
  for (char& c : out) {
    unsigned v = static_cast<unsigned char>(c) ^ 0xA5;
    c = static_cast<char>((v << 4 | v >> 4) & 0xFF);
  }
  return out;
}

// Reads a fixed part of 86 bytes that points at the texts behind it. Fields are gathered in a
// local Login, so *out is unchanged on failure.
bool decodeLogin7(const Bytes& record, Login* out, std::string* why) {
  const size_t kFixed = 86;
  // Must come first: the fixed offsets below are read without further checks.
  if (record.size() < kFixed) return *why = "LOGIN7 record of " + std::to_string(record.size()) + " bytes", false;
  const uint32_t length = get32le(record, 0);
  // The record may be longer than its length field says; the texts are then held to the length
  // field, not to the bytes received.
  if (length < kFixed || length > record.size())
    return *why = "LOGIN7 length field " + std::to_string(length) + " for " + std::to_string(record.size()) +
                  " bytes",
           false;
  Login l;
  l.version = kTds70;
  l.versionBytes = record.substr(4, 4);
  l.packetSize = get32le(record, 8);
  l.clientVersion = get32le(record, 12);
  l.clientPid = get32le(record, 16);
  l.optionFlags1 = static_cast<uint8_t>(at8(record, 24));
  l.optionFlags2 = static_cast<uint8_t>(at8(record, 25));
  l.typeFlags = static_cast<uint8_t>(at8(record, 26));
  l.timeZone = static_cast<int32_t>(get32le(record, 28));
  l.clientId = record.substr(72, 6);
  // Each entry names the place of an offset and a character count, two bytes each, and the member
  // that takes the text.
  struct Field {
    size_t pair;
    std::string* text;
    bool scrambled;
  } fields[] = {{36, &l.host, false},     {40, &l.user, false},     {44, &l.password, true},
                {48, &l.app, false},      {52, &l.server, false},   {60, &l.library, false},
                {64, &l.language, false}, {68, &l.database, false}, {82, &l.attachFile, false}};
  for (const Field& f : fields) {
    const size_t offset = get16le(record, f.pair);
    // The count is in characters, so it is doubled to get bytes, which also means the conversion
    // below cannot fail on an odd length.
    const size_t bytes = 2 * static_cast<size_t>(get16le(record, f.pair + 2));
    // offset is compared first, so the subtraction cannot wrap below zero.
    if (offset > length || bytes > length - offset)
      return *why = "LOGIN7 text at offset " + std::to_string(f.pair) + " runs past the record", false;
    Bytes raw = record.substr(offset, bytes);
    if (f.scrambled) raw = unscramble(raw);
    fromUtf16le(raw.data(), raw.size(), f.text);
  }
  *out = std::move(l);
  return true;
}

// Reads a layout of fixed slots, each with a separate byte that gives the used length. *out is set
// only when all fields decode.
bool decodeLogin42(const Bytes& record, Login* out, std::string* why) {
  const size_t kThroughVersion = 462;
  if (record.size() < kThroughVersion)
    return *why = "4.2 login record of " + std::to_string(record.size()) + " bytes", false;
  Login l;
  l.version = kTds42;
  // A length above the slot's size is refused, since it would take in bytes of the next field.
  auto field = [&](size_t offset, size_t max, size_t lengthAt, std::string* text) {
    size_t n = at8(record, lengthAt);
    if (n > max) {
      *why = "4.2 login field at " + std::to_string(offset) + " has length " + std::to_string(n);
      return false;
    }
    *text = fromLatin1(record.data() + offset, n);
    return true;
  };
  if (!field(0, 30, 30, &l.host) || !field(31, 30, 61, &l.user) || !field(62, 30, 92, &l.password) ||
      !field(93, 30, 123, &l.hostProcess) || !field(140, 30, 170, &l.app) || !field(171, 30, 201, &l.server))
    return false;
  l.clientId = record.substr(117, 6);
  l.versionBytes = record.substr(458, 4);
  // The record may stop early from here on. Each size test reaches just past the last byte its
  // field needs: the length byte at 472 needs 473 bytes.
  if (record.size() >= 473 && !field(462, 10, 472, &l.library)) return false;
  if (record.size() >= 477) l.clientVersion = get32le(record, 473);
  if (record.size() >= 511 && !field(480, 30, 510, &l.language)) return false;
  if (record.size() >= 564) {
    std::string size;
    if (!field(557, 6, 563, &size)) return false;
    // The packet size travels as decimal digits. At most six are taken, so the sum fits, and an
    // empty field gives 0.
    uint32_t v = 0;
    for (char c : size) {
      if (c < '0' || c > '9') return *why = "4.2 login packet size \"" + size + "\" is not a number", false;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    l.packetSize = v;
  }
  *out = std::move(l);
  return true;
}

// Writes what decodeLogin7 reads: the texts go to the tail in table order while their offsets and
// counts are filled into the fixed part.
Bytes login7(const Login& in) {
  Bytes fixed(86, '\0');
  auto put32 = [&fixed](size_t at, uint32_t v) { fixed.replace(at, 4, le32(v)); };
  put32(4, 0x70000000);
  put32(8, in.packetSize);
  put32(12, 0x06000000);
  put32(16, in.clientPid);
  fixed[24] = static_cast<char>(0xE0);
  fixed[25] = 0x03;
  Bytes id = in.clientId;
  // Pads a short id with zeros or cuts a long one, so the replacement keeps the record at 86
  // bytes.
  id.resize(6, '\0');
  fixed.replace(72, 6, id);
  Bytes tail;
  struct Field {
    size_t pair;
    const std::string* text;
    bool scrambled;
  } fields[] = {{36, &in.host, false},  {40, &in.user, false},     {44, &in.password, true},
                {48, &in.app, false},   {52, &in.server, false},   {60, &in.library, false},
                {64, &in.language, false}, {68, &in.database, false}, {82, &in.attachFile, false}};
  for (const Field& f : fields) {
    Bytes t = utf16le(*f.text);
    if (f.scrambled) t = scramble(t);
    // The offset is taken before the text is appended. A host "ab" gets offset 86 and count 2, and
    // its four bytes put the user at 90. An empty text gets a valid offset and count 0.
    fixed.replace(f.pair, 4, le16(static_cast<unsigned>(86 + tail.size())) + le16(static_cast<unsigned>(t.size() / 2)));
    tail += t;
  }
  Bytes out = fixed + tail;
  // The total is known only once all texts are in the tail.
  out.replace(0, 4, le32(static_cast<uint32_t>(out.size())));
  return out;
}

// Writes the slots decodeLogin42 reads, into a zeroed record, so the unused end of each slot is
// zero. A text too long for its slot is cut.
Bytes login42(const Login& in) {
  Bytes r(567, '\0');
  auto field = [&r](size_t offset, size_t max, size_t lengthAt, const std::string& utf8) {
    Bytes b = toLatin1(utf8);
    if (b.size() > max) b.resize(max);
    r.replace(offset, b.size(), b);
    r[lengthAt] = static_cast<char>(b.size());
  };
  field(0, 30, 30, in.host);
  field(31, 30, 61, in.user);
  field(62, 30, 92, in.password);
  char pid[16];
  snprintf(pid, sizeof pid, "%08x", in.clientPid);
  field(93, 30, 123, pid);
  Bytes id = in.clientId;
  id.resize(6, '\0');
  r.replace(117, 6, id);
  const unsigned char flags[] = {3, 1, 6, 10, 9, 1, 1, 0, 0};
  for (size_t i = 0; i < sizeof flags; i++) r[124 + i] = static_cast<char>(flags[i]);
  field(140, 30, 170, in.app);
  field(171, 30, 201, in.server);
  Bytes pw = toLatin1(in.password);
  // The password appears a second time, behind a zero byte and its own length; the byte at 457
  // holds the size of that whole group, two more than the password.
  Bytes remote = u8(0) + u8(static_cast<unsigned>(pw.size())) + pw;
  r.replace(202, remote.size(), remote);
  r[457] = static_cast<char>(remote.size());
  r.replace(458, 4, hex("04 02 00 00"));
  field(462, 10, 472, "ODBC");
  r.replace(473, 4, hex("06 00 00 00"));
  r[478] = 13;
  r[479] = 17;
  r[511] = 1;
  // A size of zero is sent as "000", which decodeLogin42 reads back as 0.
  field(557, 6, 563, in.packetSize ? std::to_string(in.packetSize) : "000");
  return r;
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Login: return "login";
    case Kind::Language: return "language";
    case Kind::Rpc: return "rpc";
    case Kind::Attention: return "attention";
    case Kind::Bulk: return "bulk";
    case Kind::Other: break;
  }
  return "other";
}

// Classifies a whole message by its packet type and fills text with the most telling part: the
// user, the statement or the procedure name. *out is written only on success, and an unknown type
// is not an error but Kind::Other.
bool decodeRequest(const Message& m, uint8_t version, Request* out, std::string* why) {
  Request r;
  r.type = m.type;
  r.packets = m.packets;
  r.payload = m.payload;
  const Bytes& p = m.payload;
  switch (m.type) {
    case kLogin7Packet:
      r.kind = Kind::Login;
      if (!decodeLogin7(p, &r.login, why)) return false;
      r.text = r.login.user;
      break;
    case kLogin42Packet:
      r.kind = Kind::Login;
      if (!decodeLogin42(p, &r.login, why)) return false;
      r.text = r.login.user;
      break;
    case kLanguagePacket:
      r.kind = Kind::Language;
      if (version == kTds42)
        r.text = fromLatin1(p.data(), p.size());
      else if (!fromUtf16le(p.data(), p.size(), &r.text))
        return *why = "language request of odd length " + std::to_string(p.size()), false;
      break;
    case kRpcPacket: {
      r.kind = Kind::Rpc;
      if (version == kTds42) {
        if (p.empty()) return *why = "empty RPC request", false;
        size_t n = at8(p, 0);
        // Asks for the length byte, the name and two more bytes: a name of 6 characters needs at
        // least 9 bytes.
        if (p.size() < 1 + n + 2) return *why = "RPC name runs past the request", false;
        r.text = fromLatin1(p.data() + 1, n);
      } else {
        if (p.size() < 2) return *why = "RPC request of " + std::to_string(p.size()) + " bytes", false;
        size_t n = get16le(p, 0);
        // This count stands in place of a name and means that a procedure number follows; number
        // 10 gives the text "#10".
        if (n == 0xFFFF) {
          if (p.size() < 6) return *why = "RPC procedure id runs past the request", false;
          r.text = "#" + std::to_string(get16le(p, 2));
        } else {
          if (p.size() < 2 + 2 * n + 2) return *why = "RPC name runs past the request", false;
          fromUtf16le(p.data() + 2, 2 * n, &r.text);
        }
      }
      break;
    }
    case kAttentionPacket:
      r.kind = Kind::Attention;
      break;
    case kBulkPacket:
      r.kind = Kind::Bulk;
      break;
    default:
      r.kind = Kind::Other;
      break;
  }
  *out = std::move(r);
  return true;
}

// Under 4.2 each name has a one-byte length and goes out byte for byte; under 7.0 it has a
// two-byte count of UTF-16 units.
Bytes tabName(const std::vector<std::string>& names, uint8_t version) {
  Bytes body;
  for (const std::string& n : names) {
    if (version == kTds42) {
      body += u8(static_cast<unsigned>(n.size())) + n;
    } else {
      Bytes w = utf16le(n);
      body += le16(static_cast<unsigned>(w.size() / 2)) + w;
    }
  }
  return u8(0xA4) + le16(static_cast<unsigned>(body.size())) + body;
}

Bytes colInfo(const std::vector<ColInfo>& entries, uint8_t version) {
  Bytes body;
  for (const ColInfo& e : entries) {
    body += u8(e.column) + u8(e.table) + u8(e.status);
    // This status bit announces that a name follows. Without it the entry is three bytes long and
    // e.name is ignored.
    if (e.status & 0x20) {
      Bytes name = version == kTds42 ? e.name : utf16le(e.name);
      body += u8(static_cast<unsigned>(version == kTds42 ? name.size() : name.size() / 2)) + name;
    }
  }
  return u8(0xA5) + le16(static_cast<unsigned>(body.size())) + body;
}

Bytes order(const std::vector<unsigned>& columns, uint8_t version) {
  Bytes body;
  // Column numbers take one byte under 4.2 and two under 7.0, so three columns give a length of 3
  // or 6.
  for (unsigned c : columns) body += version == kTds42 ? u8(c) : le16(c);
  return u8(0xA9) + le16(static_cast<unsigned>(body.size())) + body;
}

Bytes returnStatus(int32_t value) { return u8(0x79) + le32(static_cast<uint32_t>(value)); }

// Written in the 7.0 form only. The type byte is that of IntN; the first 4 is its declared length
// and the second the length of the value.
Bytes returnValueInt(const std::string& name, int32_t value) {
  Bytes body = bVarChar(name, kTds70) + u8(1) + le16(0) + le16(0) + u8(0x26) + u8(4) + u8(4) +
               le32(static_cast<uint32_t>(value));
  return withLength(0xAC, body);
}

Bytes done(uint16_t status, uint16_t command, uint32_t count) { return doneToken(0xFD, status, command, count); }
Bytes doneProc(uint16_t status, uint16_t command, uint32_t count) { return doneToken(0xFE, status, command, count); }
Bytes doneInProc(uint16_t status, uint16_t command, uint32_t count) {
  return doneToken(0xFF, status, command, count);
}

Bytes loginAck(uint8_t version, const std::string& program, const Bytes& serverVersion) {
  size_t n;
  Bytes name = text(program, version, &n);
  // Cuts the name as bVarChar does: 255 characters are 255 bytes under 4.2 and 510 under 7.0.
  if (n > 255) n = 255, name.resize(version == kTds42 ? 255 : 510);
  // An empty serverVersion selects a default for the protocol version, so callers need to pass
  // four bytes only when a test cares about them.
  Bytes v = serverVersion.empty() ? (version == kTds42 ? hex("06 32 00 C9") : hex("07 00 02 6F")) : serverVersion;
  Bytes p = u8(1) + (version == kTds42 ? hex("04 02 00 00") : hex("07 00 00 00")) + u8(static_cast<unsigned>(n)) +
            name + v;
  return withLength(0xAD, p);
}

Bytes envChange(uint8_t type, const std::string& newValue, const std::string& oldValue, uint8_t version) {
  return withLength(0xE3, u8(type) + bVarChar(newValue, version) + bVarChar(oldValue, version));
}

Bytes info(int32_t number, uint8_t state, uint8_t severity, const std::string& text, uint8_t version,
           const std::string& server, const std::string& procedure, uint16_t line) {
  return message(0xAB, number, state, severity, text, version, server, procedure, line);
}

Bytes error(int32_t number, uint8_t state, uint8_t severity, const std::string& text, uint8_t version,
            const std::string& server, const std::string& procedure, uint16_t line) {
  return message(0xAA, number, state, severity, text, version, server, procedure, line);
}

namespace {

// Bit 0 says nullable and bits 2 and 3 hold updatable: a nullable IntN with updatable 1 gives
// 0x0005. Int4 and DateTime are not marked nullable whatever the column says, since row has no way
// to send NULL for them.
uint16_t columnFlags(const Column& c) {
  bool fixed = c.type == Type::Int4 || c.type == Type::DateTime;
  return static_cast<uint16_t>((!fixed && c.nullable ? 0x0001 : 0x0000) | ((c.updatable & 3u) << 2));
}

// The type byte and the type information of a column.
Bytes typeInfo(const Column& c, uint8_t version) {
  switch (c.type) {
    case Type::Int4: return u8(0x38);
    case Type::IntN: return u8(0x26) + u8(c.length);
    case Type::VarChar: return u8(0x27) + u8(c.length > 255 ? 255 : c.length);
    // Under 4.2 the column is declared as VARCHAR, and row must choose the same form for its
    // cells. Under 7.0 the length is in bytes, so 20 characters are declared as 40.
    case Type::NVarChar:
      if (version == kTds42) return u8(0x27) + u8(c.length > 255 ? 255 : c.length);
      return u8(0xE7) + le16(2 * c.length);
    case Type::DateTime: return u8(0x3D);
    case Type::DecimalN:
      return u8(0x6A) + u8(decimalLength(c.precision, version)) + u8(c.precision) + u8(c.scale);
    case Type::Float: return u8(0x6D) + u8(c.length == 4 ? 4 : 8);
    case Type::DateTimeN: return u8(0x6F) + u8(8);
    case Type::VarBinary: return u8(0x25) + u8(c.length > 255 ? 255 : c.length);
    // The long types name no table here.
    case Type::Text: return u8(0x23) + le32(0x7FFFFFFF) + le16(0);
    // Under 4.2 the column is declared as TEXT, which matches the Latin-1 bytes row sends for it.
    case Type::NText:
      if (version == kTds42) return u8(0x23) + le32(0x7FFFFFFF) + le16(0);
      return u8(0x63) + le32(0x7FFFFFFE) + le16(0);
    case Type::Image: return u8(0x22) + le32(0x7FFFFFFF) + le16(0);
  }
  return Bytes();
}

}  // namespace

Bytes columns(const std::vector<Column>& cols, uint8_t version) {
  if (version == kTds42) {
    Bytes names, formats;
    for (const Column& c : cols) {
      names += bVarChar(c.name, version);
      formats += le16(c.userType) + le16(columnFlags(c)) + typeInfo(c, version);
    }
    return withLength(0xA0, names) + withLength(0xA1, formats);
  }
  // This 16-bit field is the number of columns, not a length in bytes, so withLength does not fit
  // here.
  Bytes out = u8(0x81) + le16(static_cast<unsigned>(cols.size()));
  for (const Column& c : cols)
    out += le16(c.userType) + le16(columnFlags(c)) + typeInfo(c, version) + bVarChar(c.name, version);
  return out;
}

Bytes computeColumns(uint16_t id, const std::vector<Aggregate>& cols, const std::vector<unsigned>& by,
                     uint8_t version) {
  if (version == kTds42) {
    // Both tokens start with the id, which ties the names to their formats.
    Bytes names = le16(id), formats = le16(id) + u8(static_cast<unsigned>(cols.size()));
    for (const Aggregate& a : cols) {
      names += bVarChar(a.column.name, version);
      formats += u8(a.op) + u8(a.operand) + le16(a.column.userType) + le16(columnFlags(a.column)) +
                 typeInfo(a.column, version);
    }
    formats += u8(static_cast<unsigned>(by.size()));
    for (unsigned b : by) formats += u8(b);
    return withLength(0xA7, names) + withLength(0xA8, formats);
  }
  Bytes out = u8(0x88) + le16(static_cast<unsigned>(cols.size())) + le16(id) + u8(static_cast<unsigned>(by.size()));
  for (unsigned b : by) out += le16(b);
  for (const Aggregate& a : cols)
    out += u8(a.op) + le16(a.operand) + le16(a.column.userType) + le16(columnFlags(a.column)) +
           typeInfo(a.column, version) + bVarChar(a.column.name, version);
  return out;
}

// Reads "YYYY-MM-DD", optionally followed by a time and up to three decimals, into days since
// 1900-01-01 and 300ths of a second since midnight. "1900-01-02 00:00:01.500" gives 1 day and 450
// ticks.
bool dateTimeValue(const std::string& s, int32_t* days, uint32_t* ticks) {
  unsigned y, mo, d, h = 0, mi = 0, sec = 0;
  // The initializer zeroes the whole array, so the digit loop may read beyond the end of a short
  // fraction and still find zeros.
  char rest[16] = "";
  int n = 0;
  // %n records how far the date reached; whatever follows must then parse as a time.
  if (sscanf(s.c_str(), "%4u-%2u-%2u%n", &y, &mo, &d, &n) != 3) return false;
  size_t at = static_cast<size_t>(n);
  unsigned millis = 0;
  if (at < s.size()) {
    int m = 0;
    if (sscanf(s.c_str() + at, " %2u:%2u:%2u%n", &h, &mi, &sec, &m) != 3) return false;
    at += static_cast<size_t>(m);
    if (at < s.size()) {
      // Needs the point and one to three digits, with nothing after them.
      if (s[at] != '.' || s.size() - at > 4 || s.size() - at < 2) return false;
      snprintf(rest, sizeof rest, "%s", s.c_str() + at + 1);
      for (size_t i = 0; i < 3; i++) {
        char c = rest[i];
        // Missing digits count as zeros, so ".5" runs through 5 and 50 to 500 milliseconds.
        if (c == '\0') {
          millis *= 10;
          continue;
        }
        if (c < '0' || c > '9') return false;
        millis = millis * 10 + static_cast<unsigned>(c - '0');
      }
    }
  }
  static const unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February allows 29 days here; the next line refuses that day outside leap years.
  if (y < 1753 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h > 23 || mi > 59 || sec > 59) return false;
  if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
  *days = static_cast<int32_t>(daysFromCivil(y, mo, d) - daysFromCivil(1900, 1, 1));
  *ticks = (h * 3600 + mi * 60 + sec) * 300 + (millis * 300 + 500) / 1000;
  return true;
}

// Encodes one row. The bytes gather in r and reach *out only when every cell is good, so a failure
// leaves *out as it was.
bool row(const std::vector<Column>& cols, const Row& cells, uint8_t version, Bytes* out, std::string* why) {
  if (cells.size() != cols.size())
    return *why = std::to_string(cells.size()) + " cells for " + std::to_string(cols.size()) + " columns", false;
  Bytes r = u8(0xD1);
  for (size_t i = 0; i < cols.size(); i++) {
    const Column& c = cols[i];
    const Cell& v = cells[i];
    const std::string where = "column " + std::to_string(i + 1) + ": ";
    switch (c.type) {
      case Type::Int4:
      case Type::IntN: {
        if (!v) {
          if (c.type == Type::Int4) return *why = where + "INT4 has no NULL", false;
          r += u8(0);
          break;
        }
        int64_t x;
        unsigned len = c.type == Type::Int4 ? 4 : c.length;
        if (len != 1 && len != 2 && len != 4 && len != 8) return *why = where + "integer length", false;
        if (!parseInteger(*v, &x)) return *why = where + "\"" + *v + "\" is not an integer", false;
        // One-byte integers are unsigned, 0 to 255; the longer ones are signed.
        bool fits = len == 8 || (len == 4 && x >= INT32_MIN && x <= INT32_MAX) ||
                    (len == 2 && x >= INT16_MIN && x <= INT16_MAX) || (len == 1 && x >= 0 && x <= 255);
        if (!fits) return *why = where + *v + " out of range", false;
        // Only IntN carries a length before the value, and that is what lets it send NULL as
        // length 0.
        if (c.type == Type::IntN) r += u8(len);
        uint64_t u = static_cast<uint64_t>(x);
        // Sends the two's complement low byte first: -2 in two bytes is FE FF.
        for (unsigned k = 0; k < len; k++) r += u8(static_cast<unsigned>(u >> (8 * k)));
        break;
      }
      case Type::VarChar:
      case Type::NVarChar: {
        bool wide = c.type == Type::NVarChar && version != kTds42;
        if (!v) {
          // The wide form marks NULL with length 0xFFFF, which leaves 0 free for an empty text;
          // the narrow form has only 0 for both, hence the refusal below.
          r += wide ? le16(0xFFFF) : u8(0);
          break;
        }
        Bytes b = wide ? utf16le(*v) : toLatin1(*v);
        size_t chars = wide ? b.size() / 2 : b.size();
        if (chars > c.length || (!wide && chars > 255)) return *why = where + "\"" + *v + "\" too long", false;
        if (!wide && b.empty()) return *why = where + "an empty VARCHAR reads as NULL", false;
        r += (wide ? le16(static_cast<unsigned>(b.size())) : u8(static_cast<unsigned>(b.size()))) + b;
        break;
      }
      case Type::Float: {
        if (!v) {
          r += u8(0);
          break;
        }
        char* end = nullptr;
        const double d = strtod(v->c_str(), &end);
        // For an empty text strtod stops at the terminator, which would look like success, so
        // emptiness is tested separately.
        if (v->empty() || *end) return *why = where + "\"" + *v + "\" is not a number", false;
        if (c.length == 4) {
          const float f = static_cast<float>(d);
          uint32_t bits;
          // Copies the bit pattern of the float, where a cast would convert its value.
          memcpy(&bits, &f, 4);
          r += u8(4) + le32(bits);
        } else {
          uint64_t bits;
          memcpy(&bits, &d, 8);
          r += u8(8) + le32(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(bits >> 32));
        }
        break;
      }
      case Type::VarBinary: {
        if (!v) {
          r += u8(0);
          break;
        }
        if (v->empty() || v->size() > c.length || v->size() > 255)
          return *why = where + "binary of " + std::to_string(v->size()) + " bytes", false;
        r += u8(static_cast<unsigned>(v->size())) + *v;
        break;
      }
      case Type::Text:
      case Type::NText:
      case Type::Image: {
        if (!v) {
          r += u8(0);
          break;
        }
        const Bytes b = c.type == Type::Image                             ? *v
                        : c.type == Type::NText && version != kTds42 ? utf16le(*v)
                                                                      : toLatin1(*v);
        // A 16-byte pointer with its length and eight more bytes stand before the data length.
        // Their contents are fixed filler, but the non-zero first byte tells an empty text from
        // NULL.
        r += u8(16) + Bytes(16, '\x5A') + Bytes(8, '\x01') + le32(static_cast<uint32_t>(b.size())) + b;
        break;
      }
      case Type::DateTime:
      case Type::DateTimeN: {
        int32_t days;
        uint32_t ticks;
        if (!v && c.type == Type::DateTimeN) {
          r += u8(0);
          break;
        }
        if (!v) return *why = where + "DATETIME has no NULL", false;
        if (c.type == Type::DateTimeN) r += u8(8);
        if (!dateTimeValue(*v, &days, &ticks)) return *why = where + "\"" + *v + "\" is not a date-time", false;
        r += le32(static_cast<uint32_t>(days)) + le32(ticks);
        break;
      }
      case Type::DecimalN: {
        if (!v) {
          r += u8(0);
          break;
        }
        // 38 digits are the most that the 128-bit magnitude can hold.
        if (c.precision < 1 || c.precision > 38 || c.scale > c.precision) return *why = where + "precision", false;
        const std::string& s = *v;
        size_t k = s[0] == '-' || s[0] == '+' ? 1 : 0;
        std::string whole, fraction;
        bool point = false;
        for (; k < s.size(); k++) {
          if (s[k] == '.' && !point) {
            point = true;
          } else if (s[k] >= '0' && s[k] <= '9') {
            (point ? fraction : whole) += s[k];
          } else {
            return *why = where + "\"" + s + "\" is not a decimal", false;
          }
        }
        // Refuses an empty cell, a lone sign and a lone point, while "5." and ".5" are accepted.
        if (whole.empty() && fraction.empty()) return *why = where + "\"" + s + "\" is not a decimal", false;
        if (fraction.size() > c.scale) return *why = where + "\"" + s + "\" has more than the scale", false;
        // Fills the fraction up to the scale so that the digits form one whole number: "1.5" with
        // scale 2 becomes 150.
        fraction.resize(c.scale, '0');
        std::string digits = whole + fraction;
        // Leading zeros are dropped so that they do not count against the precision; a value of
        // all zeros keeps one.
        size_t lead = digits.find_first_not_of('0');
        digits = lead == std::string::npos ? "0" : digits.substr(lead);
        if (digits.size() > c.precision) return *why = where + "\"" + s + "\" exceeds the precision", false;
        unsigned __int128 m = 0;
        for (char d : digits) m = m * 10 + static_cast<unsigned>(d - '0');
        // 7.0: sign 1 for positive, magnitude least significant byte first;
        // 4.2: sign 1 for negative, magnitude most significant byte first.
        const unsigned len = decimalLength(c.precision, version);
        // "-0" is sent as positive, so zero has one form.
        const bool negative = s[0] == '-' && m != 0;
        if (version == kTds42) {
          r += u8(len) + u8(negative ? 1 : 0);
          // For -1.50 with precision 5 and scale 2, the magnitude 150 goes out as 04 01 00 00 96.
          for (unsigned b = len - 1; b-- > 0;) r += u8(static_cast<unsigned>(m >> (8 * b)));
        } else {
          r += u8(len) + u8(negative ? 0 : 1);
          // The same value under 7.0 goes out as 05 00 96 00 00 00: length, sign, then four
          // magnitude bytes.
          for (unsigned b = 0; b + 1 < len; b++) r += u8(static_cast<unsigned>(m >> (8 * b)));
        }
        break;
      }
    }
  }
  *out += r;
  return true;
}

// Joins the column description, the rows and a closing DONE that carries the row count, ready to
// follow or precede other tokens.
Bytes resultSet(const std::vector<Column>& cols, const std::vector<Row>& rows, uint8_t version) {
  Bytes out = columns(cols, version);
  for (const Row& r : rows) {
    std::string why;
    // row appends to the same buffer, so the rows follow the column tokens in order.
    if (!row(cols, r, version, &out, &why)) {
      // A script that cannot be sent is a fault of the test itself.
      fprintf(stderr, "tdspeer::resultSet: %s\n", why.c_str());
      abort();
    }
  }
  return out + done(kDoneCount, 0xC1, static_cast<uint32_t>(rows.size()));
}

}  // namespace tdspeer
