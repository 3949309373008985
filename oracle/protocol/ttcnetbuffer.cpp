/*
 * Cuts the session's byte stream into packets and puts it together again. The reader takes whole
 * packets off the socket in receive(), and its number, byte and string readers cross packet ends
 * through nextPacket() or receive(). The writer fills one packet, sends it flagged as unfinished
 * when more must go in, and leaves the last part to send(). In both, status keeps a transport or
 * format failure and stops later calls until receive() or startPacket() clears it. Both report a
 * session that lost its step to the shared wire state, after which send() refuses. initialize()
 * must come first.
 */
#include "ttcnetbuffer.h"

#include <cstring>
#include <utility>

#include "basecpconv.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zudeadline.h"
#include "zumemory.h"
#include "zusock.h"

using tns::be16;

TTCNetBuffer::~TTCNetBuffer() { reset(); }

void TTCNetBuffer::reset() {
  position = capacity = dataLength = 0;
  ramFree(buffer);
  buffer = nullptr;
}

int16_t TTCNetBuffer::allocate(uint16_t size) {
  ramFree(buffer);
  // Size 0 still asks for one byte, so a null buffer means that memory ran out. capacity then
  // stays 0.
  buffer = static_cast<unsigned char*>(ramMalloc(size ? size : 1));
  capacity = buffer ? size : 0;
  if (!buffer) {
    ramAddMemoryError();
    return TTC_NO_MEMORY;
  }
  return TTC_OK;
}

int16_t TTCNetBuffer::initialize() {
  position = dataLength = 0;
  status = 0;
  return allocate(512);
}

int16_t TTCNetBuffer::setPosition(uint32_t pos) {
  // A position equal to the capacity is allowed: it stands for a full buffer, and the writer
  // flushes before its next byte.
  if (pos > capacity) return TTC_FAILED;
  position = pos;
  return TTC_OK;
}

void TTCNetBuffer::takeCharSet(int32_t cs) {
  // Without a converter or a conversion a character counts as one byte. The writer sizes its
  // conversion buffer by maxCharSize.
  charSet = cs;
  int32_t mx = 1;
  if (converter)
    mx = converter->uxMaxCharSize(cs);
  else if (conversion)
    conversion->getCharSizes(cs, &mx, nullptr);
  maxCharSize = mx;
  // The national EBCDIC variants and UTF-16 never; the others are probed
  // on first use by the UTF-16 string reader.
  asciiState = (cs >= 2064 && cs <= 2078) || (cs >= 1013 && cs <= 1015) ? 0 : (cs == 3 || cs == 4 || cs == 106) ? 1 : -1;
}

bool TTCNetBuffer::asciiTransparent() {
  if (asciiState >= 0) return asciiState == 1;
  // Set before the probe, so that a failed one, or a missing conversion, counts as not transparent
  // and is not tried again.
  asciiState = 0;
  if (!conversion) return false;
  unsigned char probe[95];
  unsigned short units[96];
  // The probe is the 95 characters 0x20 to 0x7E. They must come back as 95 units, 190 bytes, each
  // with its old value.
  for (int i = 0; i < 95; i++) probe[i] = static_cast<unsigned char>(0x20 + i);
  uint32_t written = 0;
  int truncated = 0;
  if (convertData(charSet, probe, sizeof probe, 1014, units, sizeof units, &written, &truncated, conversion) ||
      written != 2 * sizeof probe)
    return false;
  for (int i = 0; i < 95; i++)
    if (units[i] != probe[i]) return false;
  asciiState = 1;
  return true;
}

// Reader: transport.

TTCNetReadBuffer::~TTCNetReadBuffer() {
  // The base class frees buffer. receive() swaps the two pointers, so each of them may hold either
  // block, and both must come from the same allocator and have the same size.
  ramFree(carryBuffer);
  carryBuffer = nullptr;
}

int16_t TTCNetReadBuffer::initialize(int32_t cs, uint16_t size) {
  position = dataLength = 0;
  // Carried bytes belong to a packet of the old size: a new buffer starts clean.
  ramFree(carryBuffer);
  carryBuffer = nullptr;
  carryCount = 0;
  int16_t rc = allocate(size);
  // The first read asks for no more than the two length bytes. receive() raises this to the
  // longest packet seen, so later reads can fetch a packet, and part of the next, in one go.
  readSize = 2;
  status = 0;
  takeCharSet(cs);
  return rc;
}

uint64_t TTCNetReadBuffer::nowMs() { return static_cast<uint64_t>(zuMonotonicMs()); }

uint64_t TTCNetReadBuffer::deadlineAfter(uint32_t seconds) { return static_cast<uint64_t>(zuDeadlineAfter(seconds)); }

namespace {

// A read without a deadline still wakes this often, so that a break sent by
// another thread (a cancel) bounds it by that break's wait.
const int64_t kWaitSliceMs = 1000;


}  // namespace

// The codes after which part of a reply may still be on its way, so that the next read could take
// old bytes for a new answer. fail() gives the session up for them; a break or a cut string is not
// among them.
bool ttcLeavesReplyUnread(int16_t code) {
  return code == TTC_TIMEOUT || code == TTC_LOST || code == TTC_PROTOCOL || code == TTC_BAD_LENGTH;
}

// Builds the packet on the stack and leaves the write buffer alone, so a thread other than the one
// filling that buffer can send it. When the lock is not had by lockDeadline nothing has gone out,
// and the result is TTC_NOTHING_TO_SEND.
int16_t ttcSendMarker(ZuSock* socket, TTCSendLock* lock, uint8_t type, uint8_t value, int64_t lockDeadline) {
  if (!socket) return TTC_LOST;
  // Header, then marker type, 0, value.
  const unsigned char packet[11] = {0, 11, 0, 0, tns::kMarker, 0, 0, 0, type, 0, value};
  if (lock && !lock->lockUntil(lockDeadline)) return TTC_NOTHING_TO_SEND;
  int rc = socket->writePipe(packet, sizeof packet, 0);
  if (lock) lock->unlock();
  if (rc == ZU_NET_OK) return TTC_OK;
  return rc == ZU_NET_TIMEOUT ? TTC_TIMEOUT : TTC_LOST;
}

// The moment at which receive() stops waiting, 0 for no limit.
int64_t TTCNetReadBuffer::waitLimit() const {
  int64_t limit = zuDeadlineEarlier(static_cast<int64_t>(deadline), socket ? socket->deadlineMs : 0);
  if (wire && wire->breakSent) {
    // The answer to a break is waited for as long as the break allows.
    const int64_t b = wire->breakDeadline;
    // With a limit of 5000 and a break allowed until 8000 the wait runs to 8000. The socket's own
    // deadline is moved along, or it would end the wait early.
    if (b && (!limit || b > limit)) limit = b;
    if (b && socket && socket->deadlineMs && socket->deadlineMs < b) socket->deadlineMs = b;
  }
  return limit;
}

// Called when the limit has passed. True tells receive() to go on waiting for the answer to a
// break, false that the session is given up. timedOut is set in both cases.
bool TTCNetReadBuffer::expired() {
  if (!wire) return false;
  wire->timedOut = 1;
  const int64_t now = zuMonotonicMs();
  // Taken in one step: a cancel's oBreak() may be sending at the same time,
  // and only one break may go out.
  if (wire->breakGraceMs > 0 && socket && !wire->breakSent.exchange(1)) {
    // The server is asked to stop; its answer is waited for as long again.
    const int64_t until = now + wire->breakGraceMs;
    wire->breakDeadline = until;
    socket->deadlineMs = until;
    if (ttcSendMarker(socket, wire->sendLock, 1, 1, until) == TTC_OK) return true;
    // The break did not go out: its marks are taken back, and the session is given up below.
    wire->breakSent = 0;
    wire->breakDeadline = 0;
  } else if (wire->breakSent) {
    // A break is already out. Waiting goes on while its time lasts; once that has passed the
    // session is lost.
    int64_t until = wire->breakDeadline;
    // A cancel's break without a wait of its own gets the time-out's grace.
    if (!until && wire->breakGraceMs > 0) wire->breakDeadline = until = now + wire->breakGraceMs;
    if (until > now) {
      if (socket) socket->deadlineMs = until;
      return true;
    }
  }
  wire->lose();
  return false;
}

// Brings in exactly one whole packet and leaves position behind its header. The loop looks at the
// bytes it has, then reads more, until the length in the first two bytes is covered.
int16_t TTCNetReadBuffer::receive() {
  uint32_t have;
  status = 0;
  position = 0;
  // Bytes read beyond the last packet start this one. The buffers are swapped instead of copied,
  // and the old one becomes the store for the next surplus.
  if (carryCount > 0) {
    std::swap(buffer, carryBuffer);
    dataLength = have = carryCount;
    carryCount = 0;
  } else {
    dataLength = have = 0;
  }
  if (!buffer) return fail(TTC_LOST);
  packetLength = 0;
  for (;;) {
    if (have >= 2) {
      packetLength = be16(buffer);
      if (packetLength > readSize) {
        // A packet that would not fit the buffer is refused before any byte is read past its end.
        if (packetLength > capacity) return fail(TTC_PROTOCOL);
        readSize = packetLength;
      }
      // Shorter than its own header: nothing sensible follows.
      if (packetLength < tns::kHeader) return fail(TTC_PROTOCOL);
      if (have >= packetLength) {
        // While a break is out, what comes before the server's marker is
        // the rest of the interrupted reply.
        if (!wire || !wire->breakSent || buffer[4] == tns::kMarker) break;
        // The interrupted packet is dropped and the rest moved to the front: of 300 bytes with a
        // packet of 200, 100 stay and are looked at as the next packet.
        have -= packetLength;
        memmove(buffer, buffer + packetLength, have);
        dataLength = have;
        packetLength = 0;
        continue;
      }
    }
    if (!socket) return fail(TTC_LOST);
    const int64_t limit = waitLimit();
    // Without a deadline the clock is not needed: most fetches have none.
    const int64_t now = limit ? zuMonotonicMs() : 0;
    if (limit && now >= limit) {
      // expired() has moved the deadlines, so the limit must be worked out anew.
      if (expired()) continue;
      return fail(TTC_TIMEOUT);
    }
    int64_t waitMs = limit ? limit - now : 0;
    // 0 stands for no limit here. With a wire state even such a wait is cut into slices, so that a
    // break sent meanwhile is noticed.
    if (wire && (!waitMs || waitMs > kWaitSliceMs)) waitMs = kWaitSliceMs;
    uint32_t got = 0;
    int rc;
    if (waitMs) {
      // The socket's wait is cut to what is left of the caller's time.
      const int32_t sec = socket->readTimeoutSec, usec = socket->readTimeoutUsec;
      const int64_t own = static_cast<int64_t>(sec) * 1000 + usec / 1000;
      // A shorter time-out of the socket's own stays in force. With 400 ms left and 30 s set, the
      // read gets 0 s and 400000 µs; the old values are put back afterwards.
      if (!(sec || usec) || waitMs < own) {
        socket->readTimeoutSec = static_cast<int32_t>(waitMs / 1000);
        socket->readTimeoutUsec = static_cast<int32_t>(waitMs % 1000) * 1000;
      }
      rc = socket->readPipe(buffer + have, readSize - have, &got, 0);
      socket->readTimeoutSec = sec;
      socket->readTimeoutUsec = usec;
    } else {
      rc = socket->readPipe(buffer + have, readSize - have, &got, 0);
    }
    // A time-out of one read is no failure yet: the test at the top of the loop decides whether
    // the time is up.
    if (rc == ZU_NET_TIMEOUT) continue;
    if (rc == ZU_NET_LOST) return fail(TTC_LOST);
    if (rc != ZU_NET_OK) return fail(TTC_PROTOCOL);
    have += got;
    dataLength += got;
  }
  if (have > packetLength) {
    if (!carryBuffer) {
      carryBuffer = static_cast<unsigned char*>(ramMalloc(capacity ? capacity : 1));
      if (!carryBuffer) {
        ramAddMemoryError();
        return fail(TTC_NO_MEMORY);
      }
    }
    // With 700 bytes in and a packet of 512, 188 are carried over and dataLength falls to 512, so
    // the readers stop at the packet's end.
    carryCount = static_cast<uint16_t>(have - packetLength);
    memcpy(carryBuffer, buffer + packetLength, carryCount);
    dataLength -= carryCount;
  }
  if (dataLength < tns::kHeader) return fail(TTC_PROTOCOL);
  packetType = buffer[4];
  position = tns::kHeader;
  return TTC_OK;
}

// Sets status and, where the reply can no longer be followed, gives the session up. Lack of memory
// counts as well, since the reply is left half read.
int16_t TTCNetReadBuffer::fail(int16_t code) {
  if (wire && (ttcLeavesReplyUnread(code) || code == TTC_NO_MEMORY)) wire->lose();
  return status = code;
}

// Moves on to the payload of the next data packet, past its flags. A marker gives TTC_BREAK, which
// stays in status, so later reads fail until the next receive().
int16_t TTCNetReadBuffer::nextPacket() {
  int16_t rc = receive();
  if (rc) return status = rc;
  if (packetType == tns::kMarker) return status = TTC_BREAK;
  // No payload after the flags (or not even the flags).
  if (dataLength - position <= tns::kDataFlags) {
    position = dataLength;
    return fail(TTC_PROTOCOL);
  }
  position += tns::kDataFlags;
  return TTC_OK;
}

// Reader: fixed width.

int16_t TTCNetReadBuffer::getFixed(unsigned char* out, uint32_t n) {
  if (status) return status;
  // The callers ask for at most 4 bytes, so one packet change is enough: with 1 of 4 bytes left, 1
  // comes from this packet and 3 from the next. A next packet too short for the rest is a protocol
  // error.
  uint32_t left = dataLength - position;
  if (left >= n) {
    memcpy(out, buffer + position, n);
    position += n;
    return TTC_OK;
  }
  memcpy(out, buffer + position, left);
  position += left;
  int16_t rc = nextPacket();
  if (rc) return rc;
  uint32_t rest = n - left;
  if (dataLength - position < rest) return fail(TTC_PROTOCOL);
  memcpy(out + left, buffer + position, rest);
  position += rest;
  return TTC_OK;
}

int16_t TTCNetReadBuffer::getByte(unsigned char* b) {
  if (status) return status;
  if (position < dataLength) {
    *b = buffer[position++];
    return TTC_OK;
  }
  return getFixed(b, 1);
}

int16_t TTCNetReadBuffer::get2Bytes(unsigned char* out) { return getFixed(out, 2); }
int16_t TTCNetReadBuffer::get3Bytes(unsigned char* out) { return getFixed(out, 3); }
int16_t TTCNetReadBuffer::get4Bytes(unsigned char* out) { return getFixed(out, 4); }

int16_t TTCNetReadBuffer::get2BytesR(uint16_t* v) {
  unsigned char b[2] = {0, 0};
  int16_t rc = getFixed(b, 2);
  *v = be16(b);
  return rc;
}

// Replaces the low three bytes and keeps the top one, so *v must hold a value beforehand:
// 0x11223344 and the bytes AA BB CC give 0x11AABBCC.
int16_t TTCNetReadBuffer::get3BytesR(uint32_t* v) {
  unsigned char b[3] = {0, 0, 0};
  int16_t rc = getFixed(b, 3);
  *v = (*v & 0xFF000000u) | static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
  return rc;
}

int16_t TTCNetReadBuffer::get4BytesR(uint32_t* v) {
  unsigned char b[4] = {0, 0, 0, 0};
  int16_t rc = getFixed(b, 4);
  *v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  return rc;
}

int16_t TTCNetReadBuffer::readS16(int16_t* v) {
  uint16_t u = 0;
  int16_t rc = get2BytesR(&u);
  *v = static_cast<int16_t>(u);
  return rc;
}

int16_t TTCNetReadBuffer::readS32(int32_t* v) {
  uint32_t u = 0;
  int16_t rc = get4BytesR(&u);
  *v = static_cast<int32_t>(u);
  return rc;
}

// Reader: length-prefixed integers. The fast path decodes from the packet
// when the longest encoding fits; the slow path goes through the
// continuation-capable primitives. Both give the same values and positions.

int16_t TTCNetReadBuffer::readLength(uint32_t limit, bool sign, int extra, uint32_t* magnitude, bool* negative) {
  *magnitude = 0;
  *negative = false;
  if (status) return status;
  uint32_t left = dataLength - position;
  // The fast path needs room for the longest form, even if the number turns out shorter. For a UB4
  // without extra that is 5 bytes.
  if (left >= 1 + (extra ? 1u : 0u) + limit) {
    unsigned char l = buffer[position];
    // In signed numbers the top bit of the length byte is the sign: 82 01 00 is two bytes of
    // magnitude 256, hence -256. A length of 0 is the value 0.
    uint32_t n = sign ? (l & 0x7Fu) : l;
    if (n > limit) return fail(TTC_BAD_LENGTH);
    position += 1 + (extra ? 1u : 0u);
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; i++) m = m << 8 | buffer[position++];
    *magnitude = m;
    *negative = sign && (l & 0x80);
    return TTC_OK;
  }
  unsigned char l = 0;
  int16_t rc = getByte(&l);
  if (rc) return rc;
  uint32_t n = sign ? (l & 0x7Fu) : l;
  // This check also keeps the digits within the 4 bytes of v below.
  if (n > limit) return fail(TTC_BAD_LENGTH);
  *negative = sign && (l & 0x80);
  if (extra && (rc = skipBytes(1)) != 0) return rc;
  unsigned char v[4] = {0, 0, 0, 0};
  rc = readBytes(v, n);
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; i++) m = m << 8 | v[i];
  *magnitude = m;
  return rc;
}

// A non-zero extra skips one byte between the length byte and the digits. A null v reads the
// number and drops it, which is how the skip methods work.
int16_t TTCNetReadBuffer::readUB2(uint16_t* v, int extra) {
  uint32_t m;
  bool neg;
  int16_t rc = readLength(2, false, extra, &m, &neg);
  if (v) *v = static_cast<uint16_t>(m);
  return rc;
}

int16_t TTCNetReadBuffer::readUB4(uint32_t* v, int extra) {
  uint32_t m;
  bool neg;
  int16_t rc = readLength(4, false, extra, &m, &neg);
  if (v) *v = m;
  return rc;
}

int16_t TTCNetReadBuffer::readSB2(int16_t* v) {
  uint32_t m;
  bool neg;
  int16_t rc = readLength(2, true, 0, &m, &neg);
  if (v) *v = static_cast<int16_t>(neg ? -static_cast<int32_t>(m) : static_cast<int32_t>(m));
  return rc;
}

int16_t TTCNetReadBuffer::readSB4(int32_t* v) {
  uint32_t m;
  bool neg;
  int16_t rc = readLength(4, true, 0, &m, &neg);
  // Negated in 64 bits, so that the magnitude 0x80000000 gives -2147483648 without overflow.
  if (v) *v = static_cast<int32_t>(neg ? static_cast<uint32_t>(-static_cast<int64_t>(m)) : m);
  return rc;
}

int16_t TTCNetReadBuffer::skipUB2() { return readUB2(nullptr); }
int16_t TTCNetReadBuffer::skipSB2() { return readSB2(nullptr); }
int16_t TTCNetReadBuffer::skipUB4() { return readUB4(nullptr); }
int16_t TTCNetReadBuffer::skipSB4() { return readSB4(nullptr); }

// Reader: counted data.

int16_t TTCNetReadBuffer::readBytes(unsigned char* dst, uint32_t n) {
  if (status) return status;
  // Runs over as many packets as n needs; a null dst skips the bytes. A count met exactly at a
  // packet's end does not fetch the next packet, which might not come.
  for (;;) {
    uint32_t left = dataLength - position;
    uint32_t take = left < n ? left : n;
    if (take) {
      if (dst) {
        memcpy(dst, buffer + position, take);
        dst += take;
      }
      position += take;
      n -= take;
    }
    if (!n) return TTC_OK;
    int16_t rc = nextPacket();
    if (rc) return rc;
  }
}

int16_t TTCNetReadBuffer::skipBytes(uint32_t n) { return readBytes(nullptr, n); }

// Avoids the copy when all n bytes lie in one packet: *p then points into the buffer and holds
// until the next packet is read. A value that spans packets is gathered in scratch, which must
// have room for n bytes.
int16_t TTCNetReadBuffer::readBytesPtr(unsigned char* scratch, uint32_t n, const unsigned char** p) {
  if (status) return status;
  for (;;) {
    uint32_t left = dataLength - position;
    if (n <= left) {
      *p = buffer + position;
      position += n;
      return TTC_OK;
    }
    // With nothing left the loop tries the next packet, where the value may lie whole. With some
    // bytes left the value is split and must be copied.
    if (left) break;
    int16_t rc = nextPacket();
    if (rc) return rc;
  }
  uint32_t left = dataLength - position;
  memcpy(scratch, buffer + position, left);
  position += left;
  *p = scratch;
  return readBytes(scratch + left, n - left);
}

int16_t TTCNetReadBuffer::readRemainingBytesPtr(uint32_t* count, const unsigned char** p) {
  if (status) return status;
  // The bytes are shown, not consumed: position stays at their start, and the caller has to move
  // it on by what it used.
  if (position >= dataLength) {
    int16_t rc = receive();
    if (rc) return status = rc;
    if (packetType == tns::kMarker) return status = TTC_BREAK;
    if (dataLength - position <= tns::kDataFlags) return fail(TTC_PROTOCOL);
    position += tns::kDataFlags;
  }
  *count = dataLength - position;
  *p = buffer + position;
  return TTC_OK;
}

// Hands out a signed number still encoded, its length byte included. The low seven bits give the
// length, so 82 means 3 bytes in all, and scratch needs up to 128.
int16_t TTCNetReadBuffer::readBytesPtrSB(unsigned char* scratch, const unsigned char** p) {
  if (status) return status;
  uint32_t left = dataLength - position;
  if (left >= 1 && left >= 1u + (buffer[position] & 0x7Fu)) {
    *p = buffer + position;
    position += 1u + (buffer[position] & 0x7Fu);
    return TTC_OK;
  }
  int16_t rc = getByte(scratch);
  if (rc) return rc;
  *p = scratch;
  return readBytes(scratch + 1, scratch[0] & 0x7Fu);
}

// Reader: strings.

int16_t TTCNetReadBuffer::gatherVCS(unsigned char* dst, uint32_t cap, uint32_t* length) {
  // A value is one length byte and its bytes, or FE, pieces with a length byte each, and a closing
  // 0. So FE 03 a b c 02 d e 00 gives the five bytes abcde.
  uint32_t got = 0;
  bool chunked = false, cut = false;
  *length = 0;
  for (;;) {
    unsigned char l = 0;
    int16_t rc = getByte(&l);
    if (rc) return rc;
    if (l == 0) break;
    // Only the byte that opens the value is the marker: inside the chunks
    // 0xFE is a length like any other.
    if (l == 0xFE && !chunked) {
      chunked = true;
      continue;
    }
    // Once the room is used up the pieces are still read through to the closing 0. With room for 4
    // the example above keeps abcd, skips e and returns TTC_CUT.
    uint32_t take = l < cap - got ? l : cap - got;
    // The excess of a piece is skipped so that the next item reads in step.
    // A piece cut short counts none of its bytes.
    if ((rc = readBytes(dst ? dst + got : nullptr, take)) != TTC_OK) return status ? status : rc;
    if (take < l) {
      cut = true;
      if ((rc = skipBytes(l - take)) != TTC_OK) return status ? status : rc;
    }
    got += take;
    *length = got;
    if (!chunked) break;
  }
  if (status) return status;
  return cut && dst ? TTC_CUT : TTC_OK;
}

int16_t TTCNetReadBuffer::readVCS(unsigned char* dst, uint32_t cap, uint32_t* length) {
  uint32_t got = 0;
  int16_t rc = gatherVCS(dst, cap, &got);
  if (length) *length = got;
  return rc;
}

int16_t TTCNetReadBuffer::skipVCS() {
  uint32_t got = 0;
  return gatherVCS(nullptr, UINT32_MAX, &got);
}

// Reads a string into UTF-16. dst needs room for capUnits units and the closing zero; *outLen
// leaves the zero out. At most capUnits bytes are gathered before the conversion, and a cut text
// is still converted and closed.
int16_t TTCNetReadBuffer::readVCS(unsigned short* dst, uint32_t capUnits, int32_t* outLen) {
  if (outLen) *outLen = 0;
  if (status) return status;
  unsigned char stackScratch[1024];
  unsigned char* scratch = stackScratch;
  if (capUnits > 1023) {
    scratch = static_cast<unsigned char*>(ramMalloc(capUnits));
    if (!scratch) {
      ramAddMemoryError();
      return TTC_NO_MEMORY;
    }
  }
  uint32_t got = 0;
  int16_t rc = gatherVCS(scratch, capUnits, &got);
  if (rc == TTC_OK || rc == TTC_CUT) {
    uint32_t i = 0;
    // Leading ASCII is widened without the converter. The first byte from 0x80 up ends this, and
    // the converter takes the rest: for the UTF-8 bytes 61 62 C3 A9 it gets the last two.
    if (asciiTransparent())
      for (; i < got && scratch[i] < 0x80; i++) dst[i] = scratch[i];
    uint32_t units = 0;
    if (i < got) {
      uint32_t written = 0;
      int truncated = 0;
      if (!conversion || convertData(charSet, scratch + i, got - i, 1014, dst + i, (capUnits - i + 1) * 2, &written,
                                     &truncated, conversion))
        rc = TTC_FAILED;
      units = written / 2;
    }
    uint32_t n = i + units;
    if (n <= capUnits) dst[n] = 0;
    if (outLen) *outLen = static_cast<int32_t>(n);
  }
  if (scratch != stackScratch) ramFree(scratch);
  return rc;
}

// Steps over a value in the two layouts that gatherVCS() reads, a single piece or pieces between
// FE and 0.
int16_t TTCNetReadBuffer::skipCLR() {
  unsigned char l = 0;
  int16_t rc = getByte(&l);
  if (rc || l == 0) return rc;
  if (l != 0xFE) return skipBytes(l);
  for (;;) {
    if ((rc = getByte(&l)) != 0 || l == 0) return rc;
    if ((rc = skipBytes(l)) != 0) return rc;
  }
}

// Copies a row identifier in its wire form: out[1] is the flag, then come four parts with a length
// byte each, and one bare byte after the second part. With parts of at most 4, 2, 4 and 2 bytes,
// out needs 19 bytes.
int16_t TTCNetReadBuffer::readRID(unsigned char* out) {
  unsigned char flag = 0;
  int16_t rc = getByte(&flag);
  if (rc) return rc;
  out[1] = flag;
  if (!flag) {
    out[0] = 0;
    return TTC_OK;
  }
  static const uint32_t kLimits[4] = {4, 2, 4, 2};
  uint32_t at = 2, total = 0;
  for (int c = 0; c < 4; c++) {
    unsigned char l = 0;
    if ((rc = getByte(&l)) != 0) return rc;
    if (l > kLimits[c]) return fail(TTC_BAD_LENGTH);
    out[at++] = l;
    if ((rc = readBytes(out + at, l)) != 0) return rc;
    at += l;
    total += l;
    if (c == 1) {
      if ((rc = getByte(out + at)) != 0) return rc;
      at++;
    }
  }
  // out[0] counts the bytes behind it, the flag included: 18 when all parts are full. It is 0 when
  // the four parts are empty, whatever the flag says.
  out[0] = total ? static_cast<unsigned char>(at - 1) : 0;
  return TTC_OK;
}

// Writer.

int16_t TTCNetWriteBuffer::initialize(int32_t cs, uint16_t size) {
  position = tns::kHeader;
  // Until startPacket() sets a type, send() answers TTC_NOTHING_TO_SEND.
  packetType = 0;
  status = 0;
  int16_t rc = allocate(size);
  takeCharSet(cs);
  if (rc) return rc;
  // send() fills in just the length and the type, so the other header bytes must be zero from here
  // on.
  memset(buffer, 0, capacity < tns::kHeader ? capacity : tns::kHeader);
  if (capacity < tns::kHeader) position = capacity;
  return TTC_OK;
}

void TTCNetWriteBuffer::startPacket(uint8_t type) {
  // The server still waits for the rest of the request given up before.
  if (partial && wire && type != tns::kMarker) wire->lose();
  partial = false;
  position = tns::kHeader;
  packetType = type;
  status = 0;
  // Holds the place of the data flags, which setMoreData() overwrites if the packet turns out not
  // to be the last. A marker has no flags.
  if (type != tns::kMarker) write2BytesR(0);
}

int16_t TTCNetWriteBuffer::send() {
  if (!socket) return TTC_LOST;
  if (packetType == 0) return status = TTC_NOTHING_TO_SEND;
  if (!buffer || position > capacity || position < tns::kHeader) return TTC_PROTOCOL;
  // Nothing goes out on a session that lost its step.
  if (wire && wire->outOfStep) return TTC_LOST;
  buffer[4] = packetType;
  // The length covers header and flags and goes high byte first: 300 is 01 2C.
  buffer[0] = static_cast<unsigned char>(position >> 8);
  buffer[1] = static_cast<unsigned char>(position);
  int rc;
  if (sendLock) {
    // The lock keeps a marker from another thread from landing in the middle of this packet.
    std::lock_guard<TTCSendLock> hold(*sendLock);
    rc = socket->writePipe(buffer, position, 0);
  } else {
    rc = socket->writePipe(buffer, position, 0);
  }
  if (rc == ZU_NET_OK) {
    partial = false;
    return TTC_OK;
  }
  // Part of the packet may be out: the server waits for a rest that never comes.
  if (wire) {
    if (rc == ZU_NET_TIMEOUT) wire->timedOut = 1;
    wire->lose();
  }
  if (rc == ZU_NET_TIMEOUT) return TTC_TIMEOUT;
  if (rc == ZU_NET_ERROR || rc == ZU_NET_LOST) return TTC_LOST;
  return TTC_PROTOCOL;
}

void TTCNetWriteBuffer::setMoreData() {
  buffer[8] = static_cast<unsigned char>(tns::kMoreData >> 8);
  buffer[9] = static_cast<unsigned char>(tns::kMoreData);
}

// Sends the full packet as one with more to follow and opens its successor, of the same type,
// behind fresh flags.
int16_t TTCNetWriteBuffer::flushFull() {
  // A packet that cannot hold a byte after its flags would never empty.
  if (capacity <= tns::kHeader + tns::kDataFlags) return status = TTC_PROTOCOL;
  setMoreData();
  int16_t rc = send();
  if (rc) return status = rc;
  // Set after send(), which clears it. It tells startPacket() that a request was begun and not
  // finished.
  partial = true;
  position = tns::kHeader;
  status = 0;
  buffer[position++] = 0;
  buffer[position++] = 0;
  return TTC_OK;
}

int16_t TTCNetWriteBuffer::insertByte(unsigned char b) {
  if (status) return status;
  // Flushing waits until another byte really has to go in. A packet filled to the last byte thus
  // stays for the closing send(), without the more-data flag.
  if (position >= capacity) {
    int16_t rc = flushFull();
    if (rc) return rc;
  }
  buffer[position++] = b;
  return TTC_OK;
}

int16_t TTCNetWriteBuffer::writeBytes(const unsigned char* src, uint32_t n) {
  if (status) return status;
  while (n) {
    if (position >= capacity) {
      int16_t rc = flushFull();
      if (rc) return rc;
    }
    uint32_t room = capacity - position;
    // With 48 bytes of room and 100 to write, 48 go into this packet and 52 into the next.
    uint32_t take = room < n ? room : n;
    memcpy(buffer + position, src, take);
    position += take;
    src += take;
    n -= take;
  }
  return TTC_OK;
}

int16_t TTCNetWriteBuffer::write2Bytes(const unsigned char* in) { return writeBytes(in, 2); }
int16_t TTCNetWriteBuffer::write3Bytes(const unsigned char* in) { return writeBytes(in, 3); }
int16_t TTCNetWriteBuffer::write4Bytes(const unsigned char* in) { return writeBytes(in, 4); }

int16_t TTCNetWriteBuffer::write2BytesR(uint16_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return writeBytes(b, 2);
}

int16_t TTCNetWriteBuffer::write3BytesR(uint32_t v) {
  unsigned char b[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v)};
  return writeBytes(b, 3);
}

int16_t TTCNetWriteBuffer::write4BytesR(uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return writeBytes(b, 4);
}

namespace {
// Length byte (with flag) and the fewest magnitude bytes; the count written.
uint32_t encodeMagnitude(uint32_t m, unsigned char flag, unsigned char* out) {
  // 300 becomes 02 01 2C, and 82 01 2C with the sign flag. Zero is the single byte 00 and drops
  // the flag, so there is no negative zero.
  uint32_t n = m == 0 ? 0 : m <= 0xFF ? 1 : m <= 0xFFFF ? 2 : m <= 0xFFFFFF ? 3 : 4;
  if (n == 0) {
    out[0] = 0;
    return 1;
  }
  out[0] = static_cast<unsigned char>(flag | n);
  for (uint32_t i = 0; i < n; i++) out[1 + i] = static_cast<unsigned char>(m >> (8 * (n - 1 - i)));
  return n + 1;
}
}  // namespace

int16_t TTCNetWriteBuffer::writeUB4(uint32_t v) {
  unsigned char b[5];
  return writeBytes(b, encodeMagnitude(v, 0, b));
}

int16_t TTCNetWriteBuffer::writeSB4(int32_t v) {
  unsigned char b[5];
  // Widened first, because the magnitude of -2147483648 does not fit an int32_t.
  uint32_t m = v < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
  return writeBytes(b, encodeMagnitude(m, v < 0 ? 0x80 : 0, b));
}

// A byte telling whether the value is non-zero goes ahead of the number: 17 is 01 01 11, and 0 is
// 00 00.
int16_t TTCNetWriteBuffer::writeSB4Ptr(int32_t v) {
  int16_t rc = insertByte(v ? 1 : 0);
  if (rc) return rc;
  return writeSB4(v);
}

int16_t TTCNetWriteBuffer::writeVCS(const unsigned char* src, int32_t n) {
  // An empty text writes nothing at all, not even a zero length; a caller that needs one has to
  // write it.
  if (n <= 0) return status;
  int16_t rc;
  // Up to 252 bytes take one length byte. Longer texts go in pieces between FE and 0: 300 bytes
  // are FE, FF and 255 bytes, 2D and 45 bytes, 00.
  if (n <= 252) {
    if ((rc = insertByte(static_cast<unsigned char>(n))) != 0) return rc;
    return writeBytes(src, static_cast<uint32_t>(n));
  }
  if ((rc = insertByte(0xFE)) != 0) return rc;
  if ((rc = writeChunks(src, static_cast<uint32_t>(n))) != 0) return rc;
  insertByte(0);
  return TTC_OK;
}

int16_t TTCNetWriteBuffer::writeChunks(const unsigned char* src, uint32_t n) {
  while (n) {
    uint32_t piece = n < 255 ? n : 255;
    // 254 would be the byte FE, which opens a value in pieces, so 254 bytes go as 253 and 1.
    if (piece == 254) piece = 253;
    int16_t rc;
    if ((rc = insertByte(static_cast<unsigned char>(piece))) != 0) return rc;
    if ((rc = writeBytes(src, piece)) != 0) return rc;
    src += piece;
    n -= piece;
  }
  return status;
}

int16_t TTCNetWriteBuffer::writeVCS(const unsigned char* src) {
  return writeVCS(src, static_cast<int32_t>(strlen(reinterpret_cast<const char*>(src))));
}

// With asVCS the text carries its length; without it the bare bytes go out, and the other side
// must know the length from an earlier field.
int16_t TTCNetWriteBuffer::writeString(const unsigned char* text, int32_t n, int asVCS) {
  if (asVCS) return writeVCS(text, n);
  return n > 0 ? writeBytes(text, static_cast<uint32_t>(n)) : status;
}

int16_t TTCNetWriteBuffer::writeString(const unsigned char* text, int asVCS) {
  return writeString(text, static_cast<int32_t>(strlen(reinterpret_cast<const char*>(text))), asVCS);
}

int16_t TTCNetWriteBuffer::writeString(const unsigned short* text, int32_t nUnits, int asVCS) {
  if (status) return status;
  if (nUnits <= 0) return TTC_OK;
  // The longest possible result, worked out in 64 bits so that the product cannot wrap: 400 units
  // at 3 bytes each need 1200, more than the stack buffer holds, and take the heap.
  uint64_t size64 = static_cast<uint64_t>(nUnits) * static_cast<uint64_t>(maxCharSize > 0 ? maxCharSize : 1);
  if (size64 > 0xFFFFFFFFu) return TTC_FAILED;
  uint32_t size = static_cast<uint32_t>(size64);
  unsigned char stackScratch[1024];
  unsigned char* scratch = stackScratch;
  if (size >= sizeof stackScratch) {
    scratch = static_cast<unsigned char*>(ramMalloc(size));
    if (!scratch) {
      ramAddMemoryError();
      return TTC_NO_MEMORY;
    }
  }
  // The whole text is converted before its first byte is written, so a failed or truncated
  // conversion puts nothing of it into the packet.
  uint32_t written = 0;
  int truncated = 0;
  int16_t rc;
  if (!conversion ||
      convertData(1014, text, static_cast<uint32_t>(nUnits) * 2, charSet, scratch, size, &written, &truncated,
                  conversion) ||
      truncated)
    rc = TTC_FAILED;
  else
    rc = asVCS ? writeVCS(scratch, static_cast<int32_t>(written)) : writeBytes(scratch, written);
  if (scratch != stackScratch) ramFree(scratch);
  return rc;
}

// Writes a tag and an ASN.1 length in its shortest form: 100 is 64, 200 is 81 C8, 300 is 82 01 2C.
// From 65536 on the length is refused, and the status stops the writes that follow.
int16_t TTCNetWriteBuffer::writeGSSCodeLength(unsigned char tag, uint32_t len) {
  if (status) return status;
  unsigned char b[4] = {tag};
  uint32_t n;
  if (len < 128) {
    b[1] = static_cast<unsigned char>(len);
    n = 2;
  } else if (len < 256) {
    b[1] = 0x81;
    b[2] = static_cast<unsigned char>(len);
    n = 3;
  } else if (len < 65536) {
    b[1] = 0x82;
    b[2] = static_cast<unsigned char>(len >> 8);
    b[3] = static_cast<unsigned char>(len);
    n = 4;
  } else {
    return status = TTC_BAD_LENGTH;
  }
  return writeBytes(b, n);
}

// Goes byte by byte through insertByte(), so the run may cross packets. A count of 0 just returns
// the status.
int16_t TTCNetWriteBuffer::fillU8(unsigned char b, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    int16_t rc = insertByte(b);
    if (rc) return rc;
  }
  return status;
}
