/*
 * Takes whole replies off the socket and walks them as chains of DSSs that hold length-prefixed
 * objects. bufferReply first brings the complete chain into the paged buffer and checks its
 * framing; then readCodePoint steps through it and lets processDSSHeader enter the next DSS or
 * continuation segment, decrypting where the type asks for it. The value readers take numbers and
 * converted strings at the read position. The walk's state is the buffer's position and segmentEnd
 * together with the continuation flag, and these have to change together. A malformed reply sets
 * unusable, after which bufferReply and readCodePoint refuse to go on.
 */
#include "drdanetreadbuffer.h"

#include <cmath>
#include <cstring>

#include "baseerr.h"
#include "drdacommunication.h"
#include "drdasocket.h"
#include "drdautil.h"
#include "zucharconv.h"
#include "zumemory.h"

namespace {
// ODBC error number whose SQLSTATE is "08S01" (communication link failure).
const uint16_t kStringTruncated = 4;
// Decryption works on pieces of this many bytes.
const uint32_t kCipherPiece = 262144;

// Standard CCSID 500 and CCSID 37 to ISO 8859-1 mappings.
const unsigned char kEbcdic500ToLatin1[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x5D, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0xA2, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0xAC, 0x7C, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};
const unsigned char kEbcdic37ToLatin1[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};

// The table readString uses from CCSID 500 to 1252. The single entries are set after the copy of
// the base table, which would otherwise overwrite them.
struct TableA {
  unsigned char t[256];
  TableA() {
    memcpy(t, kEbcdic37ToLatin1, 256);
    // Control positions kept as they are, and the 1252 forms of a few.
    static const unsigned char same[] = {0x04, 0x06, 0x08, 0x09, 0x0A, 0x14, 0x17, 0x1A, 0x1B, 0x20, 0x21,
                                         0x23, 0x24, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x30, 0x31, 0x33, 0x34,
                                         0x35, 0x36, 0x38, 0x3A, 0x3B, 0x3E, 0xFF};
    for (unsigned char b : same) t[b] = b;
    t[0x15] = 0x0A;
    t[0x22] = 0x1C;
    t[0x41] = 0x20;
    t[0x9F] = 0x80;
    t[0xBC] = 0x97;
  }
};

// readString sends these CCSIDs through the converter even when source and target are equal,
// instead of copying the bytes.
bool isUtf16(uint16_t ccsid) { return ccsid == 1200 || ccsid == 13488; }

// System/390 hexadecimal floating point: sign, excess-64 exponent of 16,
// fraction of 24 or 56 bits.
double hexFloat(uint64_t bits, int fractionBits) {
  int total = fractionBits + 8;
  bool negative = (bits >> (total - 1)) & 1;
  int exponent = static_cast<int>((bits >> fractionBits) & 0x7F) - 64;
  uint64_t fraction = bits & ((1ull << fractionBits) - 1);
  // The fraction is an integer here, so its width is taken off the exponent. 0x41100000 with 24
  // fraction bits has exponent 1 and fraction 2^20: 2^20 * 2^(4 - 24) = 1.0.
  double v = std::ldexp(static_cast<double>(fraction), 4 * exponent - fractionBits);
  return negative ? -v : v;
}
}  // namespace

const unsigned char* DrdaNetReadBuffer::tableA() {
  // Built once, on the first call, and only read after that; the returned pointer stays valid
  // until the program ends.
  static const TableA a;
  return a.t;
}
const unsigned char* DrdaNetReadBuffer::tableB() { return kEbcdic500ToLatin1; }
const unsigned char* DrdaNetReadBuffer::tableC() { return kEbcdic37ToLatin1; }

// The base class starts at 1. With 0, a first DSS that carries correlation 1 counts as a change,
// so processDSSHeader resets the CCSIDs for it.
DrdaNetReadBuffer::DrdaNetReadBuffer() { correlationId = 0; }

// Returns 1 so that callers can post the error and fail in one statement. unusable outlasts the
// current call; only the peek methods put its earlier value back.
int DrdaNetReadBuffer::protocolError() {
  addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
  unusable = 1;
  return 1;
}

// Drops CCSIDs that an earlier part of the reply may have set. It runs before a new reply and
// whenever the correlation changes.
void DrdaNetReadBuffer::resetCcsids() {
  sbcsCcsid = defaultSbcsCcsid;
  mbcsCcsid = defaultMbcsCcsid;
  dbcsCcsid = defaultDbcsCcsid;
}

// ---- Taking the reply off the socket ----------------------------------------

int DrdaNetReadBuffer::receive(uint32_t n, int wait) {
  // Checked before the buffer grows for the bytes: the sum in 64 bits.
  if (static_cast<uint64_t>(bytesFramed) + n > replyLimit) {
    protocolError();
    return -1;
  }
  // bytesFramed counts what the framing has consumed, readAhead what lies in the buffer beyond it.
  // With 10 bytes ahead, a request for 6 leaves 4 and does not touch the socket.
  if (readAhead >= n) {
    bytesFramed += n;
    readAhead -= n;
    return 0;
  }
  if (wire) {
    // Another buffer's reply comes off the wire first.
    int check = wire->wireContentionCheck(this, wait);
    if (check == -3) return -3;
    if (check) return -1;
  }
  int wouldBlock = 0;
  int rc;
  for (;;) {
    // Asks only for the missing bytes. After a deadline the loop comes back here with readAhead
    // raised by what did arrive.
    rc = current->appendFromWire(socket, n - readAhead, wait, &wouldBlock);
    // Once the wait did not end in wouldBlock, this buffer no longer has a reply outstanding and
    // gives up its claim on the shared wire.
    if (wire && wire->pendingReplyOwner == this && !wouldBlock) wire->pendingReplyOwner = nullptr;
    // What did arrive counts, also when the wait ended early.
    bytesReceived = current->totalLength();
    readAhead = bytesReceived - bytesFramed;
    if (rc != DRDA_WIRE_DEADLINE) break;
    // Past the deadline the reply is awaited further only when the server
    // was asked to interrupt the request.
    if (!wire) {
      addOdbcError(DRDA_ERR_TIMEOUT);
      return -1;
    }
    if (wire->deadlinePassed()) return -1;
    if (readAhead >= n) break;
  }
  // Reached with this code only when enough bytes arrived in spite of the deadline, so the call
  // counts as a success.
  if (rc == DRDA_WIRE_DEADLINE) rc = 0;
  if (rc) {
    // A reply cut anywhere leaves the wire out of step.
    if (wire) wire->markLost();
    return -1;
  }
  // Nothing is framed in this case: bytes that did come stay in readAhead, and a repeated call
  // with the same n continues from them.
  if (wouldBlock) return -3;
  bytesFramed += n;
  readAhead -= n;
  return 0;
}

// Returns 0 with pending set when no byte of the reply has come yet, 0 with pending clear when the
// whole chain is buffered, and 1 on failure.
int DrdaNetReadBuffer::bufferReply(int wait, int* pending) {
  *pending = 0;
  if (unusable) {
    // An earlier reply was not what it claimed to be: nor is the wire.
    if (wire) wire->markLost();
    return protocolError();
  }
  // The flag holds for one call: it hands over a reply that is already in the buffer, and the next
  // call reads from the socket again.
  if (alreadyBuffered) {
    alreadyBuffered = 0;
    return 0;
  }
  if (!current || !socket) {
    addOdbcError(BASE_ERR_GENERAL, 1208);
    return 1;
  }
  if (wire && wire->broken) {
    addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
    return 1;
  }
  const int rc = takeReply(wait, pending);
  // Framing that fails leaves the rest of the reply on the wire.
  if (rc && wire && !wire->broken) wire->markLost();
  // The wire is told only about a complete reply, not a pending one. A non-zero answer fails the
  // call although the reply is in the buffer.
  if (!rc && !*pending && wire && wire->replyEnded()) return 1;
  return rc;
}

// Reads DSS after DSS until one comes without the chained flag. Only lengths and flags are looked
// at here; the headers stay in the buffer, and processDSSHeader reads them again during the walk.
int DrdaNetReadBuffer::takeReply(int wait, int* pending) {
  current->clear();
  bytesReceived = bytesFramed = readAhead = streamedLength = counting = 0;
  continuation = 0;
  resetCcsids();
  bool first = true;
  for (;;) {
    uint32_t header = bytesFramed;
    // The caller's wait applies to the first header alone. Once a reply has begun it has to be
    // taken to its end, so later reads pass 0.
    int rc = receive(6, first ? wait : 0);
    if (rc == -3) {
      // Only a reply that has not begun may be left for later; on a shared
      // socket this buffer then owns the reply still to come.
      if (current->totalLength() == 0) {
        *pending = 1;
        if (wire && (!wire->pendingReplyOwner || wire->pendingReplyOwner == this)) wire->pendingReplyOwner = this;
        return 0;
      }
      // Part of the header is already in the buffer; this call fetches the rest of the same 6
      // bytes.
      rc = receive(6, 0);
    }
    if (rc) return 1;
    first = false;
    unsigned char h[6];
    if (current->read(header, h, 6)) return 1;
    uint16_t length = drdaGetU16(h);
    uint8_t flags = h[3] & 0xF0;
    if (length == 0xFFFF) {
      continuation = 1;
      if (receive(drda::kFirstPayload, 0)) return 1;
    } else {
      // Below its own header size the length would underflow.
      if (length < 6) return protocolError();
      if (receive(length - 6u, 0)) return 1;
    }
    // Here continuation only steers the framing. A payload of 40000 bytes comes as 32761 bytes,
    // then a continuation header of 7241 that covers itself and the last 7239 bytes.
    while (continuation) {
      uint32_t at = bytesFramed;
      if (receive(2, 0)) return 1;
      unsigned char c[2];
      if (current->read(at, c, 2)) return 1;
      uint16_t segment = drdaGetU16(c);
      // 0xFFFF stands for a full segment with another one behind it; any other value is the length
      // of the last segment, its 2 header bytes included.
      if (segment == 0xFFFF) {
        segment = drda::kSegment;
      } else {
        if (segment < 2) return protocolError();
        continuation = 0;
      }
      if (receive(segment - 2u, 0)) return 1;
    }
    if (!(flags & drda::kChained)) break;
  }
  // Position 0 tells readCodePoint that no DSS has been entered yet, so its first call starts with
  // processDSSHeader.
  current->position = 0;
  current->segmentEnd = 0;
  continuation = 0;
  counting = 0;
  return 0;
}

// ---- Walking the reply -------------------------------------------------------

int DrdaNetReadBuffer::dssDataLength(uint32_t start, uint32_t* length, uint32_t* headers) {
  unsigned char b[2];
  uint32_t count = 0;
  if (current->read(start, b, 2)) return 1;
  uint16_t len = drdaGetU16(b);
  if (len != 0xFFFF) {
    *length = len >= 6 ? len - 6u : 0;
    if (headers) *headers = 0;
    return 0;
  }
  // Adds up the payload without any header. For segments of 0xFFFF and 7241 the result is 32761 +
  // 7239 = 40000 bytes with one continuation header.
  uint64_t total = drda::kFirstPayload;
  uint32_t at = start + drda::kSegment;
  for (;;) {
    if (current->read(at, b, 2)) return 1;
    uint16_t c = drdaGetU16(b);
    count++;
    if (c != 0xFFFF) {
      if (c < 2) return 1;
      total += c - 2u;
      break;
    }
    total += drda::kMorePayload;
    at += drda::kSegment;
  }
  if (total > UINT32_MAX) return 1;
  *length = static_cast<uint32_t>(total);
  if (headers) *headers = count;
  return 0;
}

// Looks at the first object of the DSS without moving the read position. Only QRYDTA and EXTDTA
// with one of the two special length forms start the counting; anything else, including a failed
// read, leaves the state as it is.
void DrdaNetReadBuffer::noteStreamed(uint32_t headerStart) {
  unsigned char o[4];
  if (current->read(current->position, o, 4)) return;
  uint16_t ll = drdaGetU16(o), cp = drdaGetU16(o + 2);
  if ((cp != drda::kQRYDTA && cp != drda::kEXTDTA) || (ll != drda::kStreamLength && ll != drda::kLongLength)) return;
  uint32_t data;
  if (dssDataLength(headerStart, &data, nullptr)) return;
  // The 0x8008 form has a 4-byte length behind the length and code point, so its data starts 8
  // bytes in, not 4.
  uint32_t head = ll == drda::kLongLength ? 8 : 4;
  counting = 1;
  streamedLength = data > head ? data - head : 0;
}

int DrdaNetReadBuffer::processDSSHeader() {
  if (!current) return 1;
  if (continuation && current->segmentEnd && current->position > current->segmentEnd) {
    // A handler that set the read position to an object's end has passed
    // segment ends: take the continuation headers it passed.
    SegmentWalk walk = {current->segmentEnd, true};
    while (walk.more && current->position > walk.end) {
      uint32_t header = walk.end;
      if (current->position < header + 2 || nextSegment(&walk)) return protocolError();
    }
    current->segmentEnd = walk.end;
    continuation = walk.more ? 1 : 0;
    if (!walk.more) counting = 0;
    // The new position lies inside a segment, so there is no header to read. If it equals the
    // segment's end, the code below reads the header that starts there.
    if (current->position < walk.end) return 0;
  }
  uint32_t start = current->position;
  // Inside a continued DSS the next header has just 2 bytes: no flags, type or correlation, so
  // those of the DSS stay in force.
  if (continuation) {
    unsigned char c[2];
    if (current->read(start, c, 2)) return 1;
    uint16_t v = drdaGetU16(c);
    current->position += 2;
    if (v != 0xFFFF) {
      if (v < 2) return protocolError();
      continuation = 0;
      counting = 0;
    }
    uint32_t len = v == 0xFFFF ? drda::kSegment : v;
    if (static_cast<uint64_t>(start) + len > current->totalLength()) return protocolError();
    current->segmentEnd = start + len;
    return 0;
  }
  unsigned char h[6];
  if (current->read(start, h, 6)) return 1;
  uint16_t len = drdaGetU16(h);
  if (len != 0xFFFF && len < 6) return protocolError();
  uint16_t corr = drdaGetU16(h + 4);
  // CCSIDs set during the walk hold across DSSs of one correlation; a DSS with another correlation
  // starts from the defaults.
  if (corr != correlationId) resetCcsids();
  correlationId = corr;
  dssLength = len;
  dssMagic = h[2];
  dssFlags = h[3] & 0xF0;
  dssType = h[3] & 0x0F;
  current->position = start + 6;
  counting = 0;
  // Has to be set before the decryption, which picks its method by it and may clear it when the
  // plain data fits one segment.
  continuation = len == 0xFFFF;
  if (dssType & drda::kTypeEncrypted) {
    if (continuation ? decryptContinued(start) : decryptSingle(start)) return 1;
    dssType &= static_cast<uint8_t>(~drda::kTypeEncrypted);
    // The header may have moved right by the pad.
    start = current->position - 6;
  }
  // Comes after the decryption because it reads the object header, which is ciphertext until then.
  noteStreamed(start);
  uint32_t seg = continuation ? drda::kSegment : dssLength;
  if (static_cast<uint64_t>(start) + seg > current->totalLength()) return protocolError();
  current->segmentEnd = start + seg;
  return 0;
}

// Decrypts a DSS of one segment in place. On success the read position is at the first plain byte,
// and dssLength holds the length without the pad.
int DrdaNetReadBuffer::decryptSingle(uint32_t headerStart) {
  if (!communication) return protocolError();
  uint32_t n = dssLength - 6u;
  // The cipher works on 8-byte blocks, so a payload that is empty or not a multiple of 8 cannot be
  // a valid ciphertext.
  if (n == 0 || n % 8) return protocolError();
  // One allocation serves both halves: the ciphertext in the first n bytes, the plain text in the
  // second.
  unsigned char* work = static_cast<unsigned char*>(ramMalloc(2 * n));
  if (!work) {
    ramAddMemoryError();
    return 1;
  }
  unsigned char* plain = work + n;
  DrdaCipher& c = communication->cipher;
  uint32_t out = 0;
  int rc = current->read(headerStart + 6, work, n) || c.getDecryptedData(c.dssInitVector(), 8, work, n, plain, n, &out);
  uint32_t pad = 0, data = 0;
  if (!rc) {
    uint16_t ll = drdaGetU16(plain);
    if (ll == drda::kStreamLength) {
      uint32_t k = plain[n - 1];
      // An object with the stream length does not state its size, so the pad has to. The last byte
      // gives the count k, and the last k bytes must all equal k; otherwise pad stays 0 and is
      // rejected below.
      if (k >= 1 && k <= 8 && k <= n)
        for (pad = 0; pad < k && plain[n - 1 - pad] == k; pad++) {
        }
      if (pad != k) pad = 0;
      data = n - pad;
    } else {
      // The object's own length gives the size of the data, and what is left of the payload is the
      // pad.
      data = ll & 0x7FFFu;
      pad = data <= n ? n - data : 0;
    }
    // The object must lie in the payload and the pad be 1 to 8 bytes.
    if (data < 4 || data > n || pad < 1 || pad > 8) rc = -1;
  }
  if (!rc) {
    // Right-aligned: the DSS now ends where the ciphertext ended.
    unsigned char h[6];
    rc = current->read(headerStart, h, 6);
    drdaPutU16(h, static_cast<uint16_t>(data + 6));
    h[3] = static_cast<unsigned char>(h[3] & ~drda::kTypeEncrypted);
    // With 24 payload bytes and an object of 21, the pad is 3: the header moves to headerStart + 3
    // with length 27, and the object ends at headerStart + 30. The next DSS therefore still
    // follows directly.
    if (!rc) rc = current->write(headerStart + pad, h, 6) || current->write(headerStart + pad + 6, plain, data);
  }
  ramFree(work);
  // A negative rc means that the content was malformed, which makes the reply unusable; 1 is a
  // failed read, write or decryption.
  if (rc < 0) return protocolError();
  if (rc) return 1;
  current->position = headerStart + pad + 6;
  dssLength = static_cast<uint16_t>(data + 6);
  return 0;
}

// A continued encrypted DSS: decrypted piece by piece into a new paged
// buffer, laid out again in segments, the later DSSs behind it.
int DrdaNetReadBuffer::decryptContinued(uint32_t headerStart) {
  if (!communication) return protocolError();
  uint32_t payload, headers;
  if (dssDataLength(headerStart, &payload, &headers)) return protocolError();
  if (payload == 0 || payload % 8) return protocolError();
  DrdaPagedBuffer* nb = new DrdaPagedBuffer(DrdaPagedBuffer::kDefaultWindow);
  if (!nb) return 1;
  unsigned char* in = static_cast<unsigned char*>(ramMalloc(kCipherPiece));
  unsigned char* out = static_cast<unsigned char*>(ramMalloc(kCipherPiece + 8));
  // The old layout's continuation headers, for gathering.
  DssSegments old;
  // Set by hand so that start() gives headerStart. The old layout is only read through gather and
  // advance, while fresh lays out the plain text.
  old.continuationCount = headers;
  old.segmentEnd = headerStart + drda::kSegment * (old.continuationCount + 1);
  // The first byte behind the encrypted DSS. For 40000 payload bytes with one continuation header
  // it is headerStart + 40008.
  uint32_t oldEnd = headerStart + 6 + payload + 2 * old.continuationCount;
  DssSegments fresh;
  fresh.open(headerStart);
  int rc = (!in || !out) ? 2 : 0;
  if (rc) ramAddMemoryError();
  // Everything up to and including the DSS header is copied unchanged, so the plain DSS starts at
  // the same offset as the encrypted one.
  if (!rc) rc = nb->initialize(1) || nb->copy(0, current, headerStart + 6);
  DrdaCipher& c = communication->cipher;
  // The vector is set once for the whole payload, since the pieces in the loop are parts of one
  // ciphertext.
  c.DecryptionInit(c.dssInitVector(), 8);
  unsigned char held[8];
  uint32_t heldLength = 0, plainLength = 0;
  uint32_t at = headerStart + 6, done = 0;
  while (!rc && done < payload) {
    // 262144 is a multiple of 8, as is the payload, so each piece ends on a block boundary.
    uint32_t k = payload - done < kCipherPiece ? payload - done : kCipherPiece;
    uint32_t got = 0;
    // Decrypts behind the space for the held bytes, which are put in front afterwards; the 8 extra
    // bytes allocated for out make room for them.
    if (old.gather(current, at, in, k) || c.getDecryptedData(in, k, out + heldLength, kCipherPiece, &got)) {
      rc = 1;
      break;
    }
    // The last 8 bytes wait: they hold the pad.
    memcpy(out, held, heldLength);
    // From a first piece of 262144 plain bytes, 262136 are written and 8 held. They go out ahead
    // of the next piece, or are stripped of the pad after the loop.
    uint32_t all = heldLength + got;
    uint32_t keep = all < 8 ? all : 8;
    memcpy(held, out + all - keep, keep);
    heldLength = keep;
    rc = fresh.append(nb, out, all - keep);
    plainLength += all - keep;
    at = old.advance(at, k);
    done += k;
  }
  if (!rc) {
    // The last byte gives the pad length, 1 to 8, and each pad byte must repeat it. A pad of 8
    // means that the held block carries no data at all.
    uint32_t pad = heldLength == 8 ? held[7] : 0;
    if (pad < 1 || pad > 8) rc = -1;
    for (uint32_t i = 0; !rc && i < pad; i++)
      if (held[7 - i] != pad) rc = -1;
    if (!rc) {
      rc = fresh.append(nb, held, 8 - pad);
      plainLength += 8 - pad;
    }
  }
  if (!rc && plainLength < 4) rc = -1;
  // Puts the real length into the last segment. If the plain text needs only one segment, this
  // replaces the 0xFFFF in the DSS header itself.
  if (!rc) rc = fresh.close(nb);
  // The later DSSs move up directly behind the plain one, which is shorter by the pad and
  // sometimes by a continuation header.
  if (!rc && oldEnd < current->totalLength()) rc = nb->copy(oldEnd, current, current->totalLength() - oldEnd);
  ramFree(in);
  ramFree(out);
  if (rc) {
    delete nb;
    return rc < 0 ? protocolError() : 1;
  }
  nb->socket = current->socket;
  // Deletes the old buffer, so it comes after the last read from it and after its socket has been
  // handed on.
  replaceCurrent(nb);
  current->position = headerStart + 6;
  // 32768 encrypted bytes with a pad of 7 give 32761 plain ones. These fill one segment exactly,
  // so dssLength becomes 32767 and the DSS is no longer continued.
  continuation = plainLength > drda::kFirstPayload;
  dssLength = continuation ? 0xFFFF : static_cast<uint16_t>(plainLength + 6);
  return 0;
}

// Moves a walk one segment on; walk->end is where the next continuation header starts. The read
// position and segmentEnd stay untouched, so callers can look ahead. With end at 32767 and a
// header of 7241, end becomes 40008 and more is cleared.
int DrdaNetReadBuffer::nextSegment(SegmentWalk* walk) {
  if (!walk->more) return 1;
  unsigned char c[2];
  if (current->read(walk->end, c, 2)) return 1;
  uint16_t v = drdaGetU16(c);
  if (v != 0xFFFF && v < 2) return 1;
  uint32_t len = v == 0xFFFF ? drda::kSegment : v;
  if (static_cast<uint64_t>(walk->end) + len > current->totalLength()) return 1;
  walk->end += len;
  walk->more = v == 0xFFFF;
  return 0;
}

// Finds where n data bytes from a position end, stepping over continuation headers, and copies
// them when out is given. It fails when the DSS ends before the data does.
int DrdaNetReadBuffer::walkData(uint32_t from, uint64_t n, SegmentWalk* walk, uint32_t* to, unsigned char* out) {
  // More data than the reply holds cannot lie in it, whatever the layout.
  if (n > current->totalLength()) return 1;
  // For 10 bytes from 32760 with the segment ending at 32767, 7 are taken, the 2-byte header is
  // skipped, and the last 3 end at 32772. Data that ends exactly at a segment's end does not go on
  // to the next header.
  while (from + n > walk->end) {
    if (from > walk->end) return 1;
    uint32_t k = walk->end - from;
    if (out && k) {
      if (current->read(from, out, k)) return 1;
      out += k;
    }
    n -= k;
    uint32_t header = walk->end;
    // Past the last segment the data would run into the next DSS.
    if (nextSegment(walk)) return 1;
    from = header + 2;
  }
  if (out && n && current->read(from, out, static_cast<uint32_t>(n))) return 1;
  *to = static_cast<uint32_t>(from + n);
  return 0;
}

// Reads the length and code point at the read position and works out where the object ends,
// checking that it lies within its DSS. The read position ends at the first data byte. With
// consume 0 the segment state stays as it was, and the caller restores the position.
int DrdaNetReadBuffer::parseObjectHeader(CodePoint* point, int consume) {
  uint32_t start = current->position;
  uint32_t total = current->totalLength();
  SegmentWalk walk = {current->segmentEnd, continuation != 0};
  unsigned char* p = nullptr;
  uint32_t available = 0;
  // 12 bytes cover the 4-byte header and the longest extended length of 8, so one check allows
  // both to be read through the pointer.
  bool inPlace = !current->tmpPointer(start, &p, &available, 0) && available >= 12;
  // A header that a segment end splits is joined across the continuation
  // header first; the read position then goes on behind that header.
  unsigned char joined[4];
  const unsigned char* h = p;
  uint32_t at = start + 4;
  if (!inPlace || static_cast<uint64_t>(start) + 4 > walk.end) {
    if (walkData(start, 4, &walk, &at, joined)) return protocolError();
    inPlace = inPlace && at == start + 4;
    h = joined;
  }
  uint16_t ll = drdaGetU16(h);
  point->codePoint = drdaGetU16(h + 2);
  point->correlationId = correlationId;
  point->endOffset = start;
  point->extended = 0;
  point->extendedLength = 0;
  point->streamed = 0;
  uint32_t dataStart = at;
  // Two walks from here on: walk stays in the segment where the data starts, while end goes on to
  // the segment where it stops.
  SegmentWalk end = walk;
  if ((ll & 0x8000) && (ll & 0x0008)) {
    // The low part counts the 4 header bytes and the length field: 0x8008 has a field of 4 bytes,
    // 0x800C one of 8.
    uint32_t k = (ll & 0x7FFFu) - 4;
    if (k != 2 && k != 4 && k != 8) return protocolError();
    unsigned char f[8];
    const unsigned char* field = p + 4;
    if (!inPlace || static_cast<uint64_t>(at) + k > walk.end) {
      if (walkData(at, k, &walk, &dataStart, f)) return protocolError();
      inPlace = inPlace && dataStart == at + k;
      field = f;
    } else {
      dataStart = at + k;
    }
    uint64_t ext = k == 2 ? drdaGetU16(field) : k == 8 ? drdaGetU64(field) : drdaGetU32(field);
    point->length = static_cast<uint16_t>(total - dataStart + 4);
    point->extendedLength = ext;
    point->extended = 1;
    // An extended object ends at its data length.
    end = walk;
    if (walkData(dataStart, ext, &end, &point->endOffset, nullptr)) return protocolError();
    // Data that lies in the current segment with its header in place needs no special treatment,
    // so the object is presented as a plain one: 100 data bytes give length 104 and extended 0.
    if (inPlace && dataStart + ext <= walk.end && ext + 4 < point->length) {
      point->length = static_cast<uint16_t>(ext + 4);
      point->extended = 0;
    }
  } else if (ll == drda::kStreamLength) {
    // The data runs to the end of the DSS: to the end of its last segment.
    uint64_t data = walk.end - at;
    while (end.more) {
      uint32_t header = end.end;
      if (nextSegment(&end)) return protocolError();
      // Leaves out each continuation header. In a DSS at 0 with segments of 32767 and 7241 bytes,
      // the object's data starts at 10: 32757 + 7239 = 39996 bytes.
      data += end.end - header - 2;
    }
    point->length = static_cast<uint16_t>(walk.end - at + 4);
    point->endOffset = end.end;
    point->extendedLength = data;
    point->streamed = 1;
    if (!inPlace && data > drda::kFirstPayload - 4) point->extended = 1;
  } else {
    // An object shorter than its header, or past its DSS, is not one.
    if (ll < 4 || walkData(at, ll - 4u, &end, &point->endOffset, nullptr)) return protocolError();
    point->length = ll;
  }
  current->position = dataStart;
  // The header itself crossed into another segment, so the buffer's segment state has to follow,
  // or the next read would take data for a continuation header.
  if (consume && walk.end != current->segmentEnd) {
    current->segmentEnd = walk.end;
    continuation = walk.more ? 1 : 0;
    if (!walk.more) counting = 0;
  }
  return 0;
}

// Moves to the next object, entering a further segment or DSS when the current one is used up.
// Callers leave the read position at the object's end before they ask for the next one.
int DrdaNetReadBuffer::readCodePoint(CodePoint* point) {
  if (!current) return 1;
  if (unusable) return protocolError();
  // An empty DSS holds no object: go on to the next header.
  while (current->position == 0 || current->position >= current->segmentEnd)
    if (processDSSHeader()) return 1;
  return parseObjectHeader(point, 1);
}

// Describes the next object and leaves the read position where it was. On failure the code point
// is 0 and the result 1.
int DrdaNetReadBuffer::peekCodePoint(CodePoint* point) {
  point->codePoint = 0;
  if (!current) return 1;
  uint32_t keep = current->position;
  // Looks only inside the current segment: at its end the result is 1, even if another segment or
  // DSS follows.
  if (keep == 0 || keep >= current->segmentEnd || current->totalLength() - keep < 4) return 1;
  uint32_t keepUnusable = unusable;
  int rc = parseObjectHeader(point, 0);
  current->position = keep;
  if (rc) {
    // A peek reports; it does not condemn the stream.
    unusable = keepUnusable;
    // Takes back the error that protocolError posted, so a failed peek leaves nothing behind for
    // the application.
    ZuErrorKeeper::clearLastError();
    point->codePoint = 0;
  }
  return rc;
}

// Expects the read position at a DSS header, and describes the first object behind it without
// entering that DSS.
int DrdaNetReadBuffer::peekDSSCodePoint(CodePoint* point) {
  point->codePoint = 0;
  if (!current) return 1;
  uint32_t keep = current->position;
  uint32_t total = current->totalLength();
  if (total < keep || total - keep < 11) return 1;
  unsigned char h[2];
  if (current->read(keep, h, 2)) return 1;
  uint16_t len = drdaGetU16(h);
  if (len != 0xFFFF && len < 6) return 1;
  // The object is described within that DSS's own segments.
  uint32_t keepEnd = current->segmentEnd, keepContinuation = continuation, keepUnusable = unusable;
  uint64_t segment = static_cast<uint64_t>(keep) + (len == 0xFFFF ? drda::kSegment : len);
  // The three values are borrowed for parseObjectHeader, which takes the segment bounds from them,
  // and are put back whether it succeeds or not.
  current->position = keep + 6;
  current->segmentEnd = segment < total ? static_cast<uint32_t>(segment) : total;
  continuation = len == 0xFFFF;
  int rc = parseObjectHeader(point, 0);
  current->position = keep;
  current->segmentEnd = keepEnd;
  continuation = keepContinuation;
  if (rc) {
    unusable = keepUnusable;
    ZuErrorKeeper::clearLastError();
    point->codePoint = 0;
  }
  return rc;
}

// ---- Values ------------------------------------------------------------------

int DrdaNetReadBuffer::readBytes(unsigned char* out, uint32_t n) {
  // The position moves only after a successful read. The bytes are taken as they lie in the
  // buffer; no continuation header is skipped here.
  if (!current || current->read(current->position, out, n)) return 1;
  current->position += n;
  return 0;
}

int DrdaNetReadBuffer::readNumber(uint64_t* v, int n, int bigEndian) {
  unsigned char b[8];
  if (readBytes(b, static_cast<uint32_t>(n))) return 1;
  uint64_t r = 0;
  // The bytes 01 02 give 0x0102 = 258 in big-endian order and 0x0201 = 513 otherwise. n is at most
  // 8, the size of b.
  for (int i = 0; i < n; i++) r |= static_cast<uint64_t>(b[i]) << (bigEndian ? 8 * (n - 1 - i) : 8 * i);
  *v = r;
  return 0;
}

int DrdaNetReadBuffer::readU16(uint16_t* v) {
  uint64_t r;
  if (readNumber(&r, 2, 1)) return 1;
  *v = static_cast<uint16_t>(r);
  return 0;
}
int DrdaNetReadBuffer::readS16(int16_t* v) {
  uint16_t u;
  if (readU16(&u)) return 1;
  *v = static_cast<int16_t>(u);
  return 0;
}
int DrdaNetReadBuffer::readU32(uint32_t* v) {
  uint64_t r;
  if (readNumber(&r, 4, 1)) return 1;
  *v = static_cast<uint32_t>(r);
  return 0;
}
int DrdaNetReadBuffer::readS32(int32_t* v) {
  uint32_t u;
  if (readU32(&u)) return 1;
  *v = static_cast<int32_t>(u);
  return 0;
}
int DrdaNetReadBuffer::readS64(int64_t* v) {
  uint64_t r;
  if (readNumber(&r, 8, 1)) return 1;
  *v = static_cast<int64_t>(r);
  return 0;
}
// The readHost methods follow the server's byte order in serverBigEndian, while readU16, readU32
// and their signed forms read big-endian whatever the server is.
int DrdaNetReadBuffer::readHostU16(uint16_t* v) {
  uint64_t r;
  if (readNumber(&r, 2, serverBigEndian)) return 1;
  *v = static_cast<uint16_t>(r);
  return 0;
}
int DrdaNetReadBuffer::readHostS32(int32_t* v) {
  uint64_t r;
  if (readNumber(&r, 4, serverBigEndian)) return 1;
  *v = static_cast<int32_t>(static_cast<uint32_t>(r));
  return 0;
}
int DrdaNetReadBuffer::readHostS64(int64_t* v) {
  uint64_t r;
  if (readNumber(&r, 8, serverBigEndian)) return 1;
  *v = static_cast<int64_t>(r);
  return 0;
}

// The convert methods work on bytes already in memory and move the caller's pointer on. They check
// no bounds, so the caller must know that the bytes are there.
void DrdaNetReadBuffer::convertU16(uint16_t* v, const unsigned char** p) {
  *v = drdaGetU16(*p);
  *p += 2;
}

void DrdaNetReadBuffer::convertHostS32(int32_t* v, const unsigned char** p) {
  const unsigned char* b = *p;
  uint32_t u = serverBigEndian ? drdaGetU32(b)
                               : (static_cast<uint32_t>(b[3]) << 24) | (static_cast<uint32_t>(b[2]) << 16) |
                                     (static_cast<uint32_t>(b[1]) << 8) | b[0];
  *v = static_cast<int32_t>(u);
  *p += 4;
}

int DrdaNetReadBuffer::readF32(float* v) {
  uint64_t r;
  if (readNumber(&r, 4, serverBigEndian)) return 1;
  // The same 4 bytes mean different values in the two formats, so the flag decides before the bits
  // are read as an IEEE number.
  if (hexFloat) {
    *v = static_cast<float>(::hexFloat(r, 24));
    return 0;
  }
  uint32_t bits = static_cast<uint32_t>(r);
  memcpy(v, &bits, 4);
  return 0;
}

int DrdaNetReadBuffer::readF64(double* v) {
  uint64_t r;
  if (readNumber(&r, 8, serverBigEndian)) return 1;
  if (hexFloat) {
    *v = ::hexFloat(r, 56);
    return 0;
  }
  memcpy(v, &r, 8);
  return 0;
}

// Converts n bytes at the read position into target, by copy, table or converter, whichever fits
// the CCSID pair. On failure the read position does not move and outLength is 0.
int DrdaNetReadBuffer::readString(uint16_t fromCcsid, uint16_t toCcsid, unsigned char* target, uint32_t n,
                                  uint32_t targetSize, uint32_t* outLength) {
  *outLength = 0;
  if (!current || static_cast<uint64_t>(current->position) + n > current->totalLength()) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_RES_READ_BEYOND);
    return 1;
  }
  unsigned char* src = nullptr;
  uint32_t available = 0;
  unsigned char stackArea[512];
  unsigned char* heap = nullptr;
  // The buffer is paged, so the text may not lie in one piece. Only then is it copied first, on
  // the stack up to 512 bytes and on the heap beyond that.
  if (n && (current->tmpPointer(current->position, &src, &available, 0) || available < n)) {
    src = n <= sizeof stackArea ? stackArea : (heap = static_cast<unsigned char*>(ramMalloc(n + 1)));
    if (!src) {
      ramAddMemoryError();
      return 1;
    }
    if (current->read(current->position, src, n)) {
      ramFree(heap);
      return 1;
    }
  }
  int rc = 0;
  bool cut = false;
  uint32_t out = 0;
  const unsigned char* table = nullptr;
  // CCSID 0xFFFF marks data that is not to be converted, so it is copied unchanged whatever the
  // target.
  if ((fromCcsid == toCcsid && !isUtf16(fromCcsid)) || fromCcsid == 0xFFFF) {
    out = n < targetSize ? n : targetSize;
    cut = out < n;
    if (out) memcpy(target, src, out);
  } else if (fromCcsid == 500 && toCcsid == 1252) {
    const unsigned char* a = tableA();
    out = n < targetSize ? n : targetSize;
    cut = out < n;
    for (uint32_t i = 0; i < out; i++) target[i] = a[src[i]];
  } else if ((fromCcsid == 500 || fromCcsid == 37) && toCcsid == 1208) {
    table = fromCcsid == 500 ? tableB() : tableC();
    for (uint32_t i = 0; i < n; i++) {
      unsigned char v = table[src[i]];
      // Values from 0x80 take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9. The room is checked for
      // the whole character, so a cut does not split one.
      uint32_t need = v < 0x80 ? 1 : 2;
      if (out + need > targetSize) {
        cut = true;
        break;
      }
      if (need == 1) {
        target[out++] = v;
      } else {
        target[out++] = static_cast<unsigned char>(0xC0 | (v >> 6));
        target[out++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      }
    }
  } else if (!converter) {
    rc = 1;
  } else {
    ZUSIZE_T written = 0, consumed = 0;
    // The converter stops at targetSize and posts its own 01004.
    rc = n ? converter->uxCpgToCpg(target, targetSize, src, n, &written, &consumed, drdaCcsidToCodePage(fromCcsid),
                                   drdaCcsidToCodePage(toCcsid))
           : 0;
    out = written > targetSize ? targetSize : written;
  }
  ramFree(heap);
  if (rc) return 1;
  if (cut) addOdbcWarning(kStringTruncated);
  // Moves past all n source bytes even when the result was cut, so the next read starts behind the
  // string.
  current->position += n;
  *outLength = out;
  // A result that fills the target completely has no terminator; callers have to go by outLength,
  // which does not count it.
  if (out < targetSize) target[out] = 0;
  return 0;
}

// n counts bytes, not double-byte characters, since readString takes it as the source length.
int DrdaNetReadBuffer::readDBCString(uint16_t toCcsid, unsigned char* target, uint32_t n, uint32_t targetSize,
                                     uint32_t* outLength) {
  return readString(dbcsCcsid, toCcsid, target, n, targetSize, outLength);
}

int DrdaNetReadBuffer::readErrorString(unsigned char* target, uint32_t mixedLength, uint32_t singleLength,
                                       uint32_t targetSize, uint16_t toCcsid, uint32_t* outLength) {
  *outLength = 0;
  if (!current) return 1;
  // The 2 extra bytes are the field between the mixed and the single-byte text, present here only
  // when there is mixed text. With lengths 10 and 0 the span is 12.
  uint32_t span = mixedLength + singleLength + (mixedLength ? 2 : 0);
  if (static_cast<uint64_t>(current->position) + span > current->totalLength()) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_RES_READ_BEYOND);
    return 1;
  }
  // The token separator 0xFF would not survive conversion: 0x0B stands in.
  uint32_t at = current->position, left = mixedLength + singleLength + (mixedLength ? 2 : 0);
  // Goes window by window because the text may cross pages. The change is made in the buffer
  // itself, before readString picks up its source.
  while (left) {
    unsigned char* p;
    uint32_t k;
    if (current->tmpPointer(at, &p, &k, 1)) return 1;
    if (k > left) k = left;
    for (uint32_t i = 0; i < k; i++)
      if (p[i] == 0xFF) p[i] = 0x0B;
    at += k;
    left -= k;
  }
  int rc;
  if (mixedLength) {
    rc = readString(mbcsCcsid, toCcsid, target, mixedLength, targetSize, outLength);
    // Only one of the two texts is delivered, and the mixed one comes first. The 2-byte field and
    // the single-byte text are skipped so that the position ends behind both.
    current->position += 2 + singleLength;
  } else {
    rc = readString(sbcsCcsid, toCcsid, target, singleLength, targetSize, outLength);
  }
  if (rc) return 1;
  uint32_t limit = mixedLength + singleLength;
  // Puts the separators back into the converted text, so callers can split the tokens at 0xFF
  // again.
  for (uint32_t i = 0; i < *outLength && i < limit; i++)
    if (target[i] == 0x0B) target[i] = 0xFF;
  return 0;
}
