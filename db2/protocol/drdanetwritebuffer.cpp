/*
 * Builds a request chain in a paged buffer and sends it in one go. A DSS header and the objects
 * inside it go in with placeholder lengths; values follow, and the lengths are patched once the
 * content is there, inner objects before outer ones and the DSS last. The segment state keeps
 * track of the 2-byte continuation headers that split a long DSS, so that lengths and encryption
 * can leave them out. Errors are sticky: a failed write marks the whole request, and sendRequest
 * then sends nothing. Text passes through the converter into a heap block before it is appended.
 */
#include "drdanetwritebuffer.h"

#include <cstring>

#include "baseerr.h"
#include "drdacommunication.h"
#include "drdasocket.h"
#include "drdautil.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zusock.h"

namespace {
// Numbers of the converter, not CCSIDs. CCSIDs go through drdaCcsidToCodePage or drdaHostCodePage
// before they reach the converter, and the two kinds must not be mixed.
const int32_t kCp1252 = 2252;
const int32_t kCp500 = 2044;
// Encryption works on pieces of this many bytes (a multiple of 8), so that
// memory stays bounded however long the DSS is.
const uint32_t kCipherPiece = 262112;
// An encrypted single-segment payload may not exceed one segment.
const uint32_t kMaxSinglePayload = drda::kFirstPayload;

const uint16_t kCcsid835 = 835;
}  // namespace

// A CCSID of 0 means that there is none: writeDbcStringWithLength16 then fails, and writeVCMString
// falls back to the single-byte form.
DrdaNetWriteBuffer::DrdaNetWriteBuffer() {
  sbcsCcsid = 1252;
  mbcsCcsid = 0;
  dbcsCcsid = 0;
}

// Marks the request as broken and gives 1, so that a caller can return the result directly. The
// mark outlasts the call: even if a caller ignores the return value, sendRequest refuses the
// request. discardRequest clears it.
int DrdaNetWriteBuffer::fail() {
  writeFailed = 1;
  return 1;
}

// ---- Framing ---------------------------------------------------------------

uint32_t DrdaNetWriteBuffer::writePacketHeader(uint8_t type, uint8_t flags) {
  // The 0 returned on failure is also the offset of a first header, so the return value does not
  // tell the two apart; writeFailed does.
  if (!current) return fail(), 0;
  uint32_t offset = current->totalLength();
  unsigned char h[6] = {0xFF, 0xFF, drda::kMagic, static_cast<unsigned char>(type | flags), 0, 0};
  drdaPutU16(h + 4, correlationId);
  if (current->append(h, 6)) return fail(), 0;
  // The header itself goes straight to the buffer, because a new segment begins with it. From here
  // on appends have to go through segments, or continuation headers would be missed.
  segments.open(offset);
  // With kSameCorrelation the number stays, so the next DSS carries the same one as this DSS.
  if (!(flags & drda::kSameCorrelation)) correlationId++;
  return offset;
}

int DrdaNetWriteBuffer::writeHeaderLen(uint32_t offset, int) {
  if (!current) return fail();
  // Without an open segment the DSS is one plain run, and its length is everything from offset on,
  // the header included. Otherwise closing the segment state fills in the length.
  if (!segments.isOpen()) {
    unsigned char len[2];
    drdaPutU16(len, static_cast<uint16_t>(current->totalLength() - offset));
    return current->write(offset, len, 2) ? fail() : 0;
  }
  return segments.close(current) ? fail() : 0;
}

// Fills in a header whose space the caller has already put at offset. Four bytes are written:
// length, magic and type; the correlation id in the two bytes behind them is left as it stands.
// The length must fit one segment, as no continuation header is made here.
int DrdaNetWriteBuffer::writeNewPacketHeaderWithLen(uint32_t offset, uint8_t type, uint8_t flags) {
  if (!current) return fail();
  uint32_t n = current->totalLength() - offset;
  if (n > drda::kSegment) return fail();
  unsigned char h[4] = {0, 0, drda::kMagic, static_cast<unsigned char>(type | flags)};
  drdaPutU16(h, static_cast<uint16_t>(n));
  segments.closeState();
  return current->write(offset, h, 4) ? fail() : 0;
}

uint32_t DrdaNetWriteBuffer::writeCodePoint(uint16_t codePoint) {
  if (!current) return fail(), 0;
  // A header that fits the segment and the window is stored in place.
  const uint32_t at = current->totalLength();
  // The 0xFFFF is a placeholder for the length, which writeCodePointLen stores at the returned
  // offset.
  if (unsigned char* p = room(4)) {
    p[0] = p[1] = 0xFF;
    drdaPutU16(p + 2, codePoint);
    return at;
  }
  // The continuation header goes first, so that the offset is the LL's.
  if (segments.breakIfFull(current)) return fail(), 0;
  uint32_t offset = current->totalLength();
  unsigned char h[4] = {0xFF, 0xFF, 0, 0};
  drdaPutU16(h + 2, codePoint);
  if (segments.append(current, h, 4)) return fail(), 0;
  return offset;
}

uint32_t DrdaNetWriteBuffer::writeExtendedCodePoint(uint16_t codePoint) {
  if (!current) return fail(), 0;
  if (segments.breakIfFull(current)) return fail(), 0;
  uint32_t offset = current->totalLength();
  unsigned char h[8] = {0x80, 0x08, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  drdaPutU16(h + 2, codePoint);
  if (segments.append(current, h, 8)) return fail(), 0;
  // The result is the place of the 4-byte length, not of the object's start, and belongs to
  // writeExtendedCodePointLen. It is found with advance because a continuation header may lie
  // inside the 8 header bytes.
  return segments.advance(offset, 4);
}

int DrdaNetWriteBuffer::writeExtendedCodePointLen(uint32_t offset) {
  if (!current) return fail();
  uint32_t end = current->totalLength();
  if (offset > end) return fail();
  // Counted from the length field itself, so its own 4 bytes come off below: with 100 data bytes
  // and no boundary, end - offset is 104 and 100 is stored. Each boundary in between takes off 2
  // more. Fewer than 4 bytes would make the subtraction wrap around.
  uint64_t logical = end - offset - 2ull * segments.boundariesBetween(offset, end);
  if (logical < 4) return fail();
  unsigned char len[4];
  drdaPutU32(len, static_cast<uint32_t>(logical - 4));
  return segments.patch(current, offset, len, 4) ? fail() : 0;
}

int DrdaNetWriteBuffer::writeCodePointLen(uint32_t offset, int stream) {
  if (!current) return fail();
  uint32_t end = current->totalLength();
  if (offset > end) return fail();
  // An object inside the current segment and the window: its length is
  // stored in place.
  if ((!segments.isOpen() || offset >= segments.segmentEnd - drda::kSegment + 2) && end - offset <= drda::kSegment) {
    // No continuation header can lie inside the object here, so the plain difference of the
    // offsets is its length, with the 4 header bytes counted.
    if (unsigned char* p = current->inWindow(offset, 2)) {
      uint16_t ll = static_cast<uint16_t>(end - offset);
      // The high bit marks data that runs on to the end of the DSS. An object with nothing but its
      // header so far has length 4 and gets 0x8004.
      if (stream) {
        ll |= 0x8000;
        continuation = 1;
      }
      drdaPutU16(p, ll);
      return 0;
    }
  }
  // Continuation headers inside the object do not count.
  uint32_t length = end - offset - 2 * segments.boundariesBetween(offset, end);
  // Must be tested before the cast to 16 bits, and before the high bit is used as the stream mark.
  if (length > drda::kSegment) return makeCodePointExtended(offset);
  uint16_t ll = static_cast<uint16_t>(length);
  if (stream) {
    ll |= 0x8000;
    continuation = 1;
  }
  unsigned char b[2];
  drdaPutU16(b, ll);
  return segments.patch(current, offset, b, 2) ? fail() : 0;
}

// An object that outgrew the 2-byte length: rewritten with 0x8008 and a
// 4-byte data length into a new paged buffer.
int DrdaNetWriteBuffer::makeCodePointExtended(uint32_t offset) {
  BufferTmpFile* old = current;
  DssSegments oldSegments = segments;
  uint32_t end = old->totalLength();
  uint32_t logical = end - offset - 2 * oldSegments.boundariesBetween(offset, end);
  unsigned char head[4];
  // The old length and code point may be split by a continuation header, which is why they are
  // gathered and not read in one piece.
  if (oldSegments.gather(old, offset, head, 4)) return fail();
  DrdaPagedBuffer* nb = new DrdaPagedBuffer(DrdaPagedBuffer::kDefaultWindow);
  if (!nb) return fail();
  if (nb->initialize(1) || nb->copy(0, old, offset)) {
    delete nb;
    return fail();
  }
  nb->socket = socket;
  // The headers before the object stay where they were.
  uint32_t before = oldSegments.boundariesBetween(oldSegments.start(), offset);
  // Sets the segment state back to the object's start. With one boundary before it, the object
  // begins in the second segment, which ends at start + 2 * kSegment.
  segments.segmentEnd = oldSegments.start() + drda::kSegment * (before + 1);
  segments.continuationCount = before;
  unsigned char h[8] = {0x80, 0x08, head[2], head[3], 0, 0, 0, 0};
  // The extended length leaves out the object's header: a logical length of 70004 with the old
  // 4-byte header is stored as 70000.
  drdaPutU32(h + 4, logical - 4);
  int rc = segments.append(nb, h, 8);
  uint32_t p = oldSegments.advance(offset, 4);
  while (!rc && p < end) {
    // Old continuation headers are dropped; appending to the new buffer puts in new ones where its
    // own segments end.
    if (oldSegments.isBoundary(p)) {
      p += 2;
      continue;
    }
    uint32_t stop = oldSegments.nextBoundary(p);
    if (stop > end) stop = end;
    unsigned char* piece;
    uint32_t available;
    if (old->tmpPointer(p, &piece, &available, 0)) {
      rc = 1;
      break;
    }
    // A piece ends at the next old boundary at the latest, or a continuation header would be
    // copied as data.
    if (available > stop - p) available = stop - p;
    rc = segments.append(nb, piece, available);
    p += available;
  }
  if (rc) {
    delete nb;
    segments = oldSegments;
    return fail();
  }
  // On success the new buffer takes the place of current. Until this point the old one is
  // untouched, so a failure above can put the old segment state back and leave it in use.
  replaceCurrent(nb);
  return 0;
}

// Encrypts everything from objectOffset to the end of the buffer in place, piece by piece.
// Continuation headers are left out of the count and stay in clear at their places. The padding
// makes the DSS longer, so the DSS length has to be written afterwards.
int DrdaNetWriteBuffer::encryptTail(uint32_t objectOffset, DrdaCommunication* comm) {
  if (!current || !comm) return fail();
  uint32_t end = current->totalLength();
  if (objectOffset > end) return fail();
  uint32_t n = end - objectOffset - 2 * segments.boundariesBetween(objectOffset, end);
  uint32_t work = n < kCipherPiece ? n : kCipherPiece;
  unsigned char* plain = static_cast<unsigned char*>(ramMalloc(work + 8));
  unsigned char* cipher = static_cast<unsigned char*>(ramMalloc(work + 8));
  if (!plain || !cipher) {
    ramFree(plain);
    ramFree(cipher);
    ramAddMemoryError();
    return fail();
  }
  DrdaCipher& c = comm->cipher;
  // Every DSS starts its chain from the connection's vector.
  c.EncryptionInit(c.dssInitVector(), 8);
  int rc = 0;
  uint32_t done = 0;
  uint32_t at = objectOffset;
  for (;;) {
    uint32_t k = n - done < kCipherPiece ? n - done : kCipherPiece;
    // 300000 bytes go as 262112 and then 37888, the second being the last. The loop also runs once
    // for n = 0, so that the cipher can finish with its padding.
    bool last = done + k == n;
    uint32_t out = 0;
    if (segments.gather(current, at, plain, k) ||
        c.getEncryptedDataUnpadded(plain, k, cipher, work + 8, &out, last ? 1 : 0)) {
      rc = 1;
      break;
    }
    // The first k bytes overwrite the plaintext; the pad bytes are new.
    if (segments.patch(current, at, cipher, k)) {
      rc = 1;
      break;
    }
    if (last) {
      rc = segments.append(current, cipher + k, out - k);
      break;
    }
    // advance steps over continuation headers inside the piece, so at can move on by more than k.
    at = segments.advance(at, k);
    done += k;
  }
  ramFree(plain);
  ramFree(cipher);
  return rc ? fail() : 0;
}

int DrdaNetWriteBuffer::writeHeaderLenEncrypted(uint32_t headerOffset, uint32_t objectOffset, DrdaCommunication* comm,
                                                int) {
  // For a DSS that fits one segment. All size checks come before encryptTail, because it
  // overwrites the plaintext and cannot be undone.
  if (!current || !segments.isOpen() || segments.continuationCount) return fail();
  uint32_t start = segments.start();
  uint32_t end = current->totalLength();
  if (objectOffset < start + 6 || objectOffset > end) return fail();
  // The bytes between the 6-byte header and the object stay in clear and count as they are; the
  // object counts with its padding.
  uint32_t payload = objectOffset - start - 6 + DrdaCipher::paddedLength(end - objectOffset);
  if (payload > kMaxSinglePayload) return fail();
  if (encryptTail(objectOffset, comm)) return 1;
  return writeHeaderLen(headerOffset);
}

int DrdaNetWriteBuffer::writeExtendedHeaderLenEncrypted(uint32_t headerOffset, uint32_t objectOffset,
                                                        DrdaCommunication* comm, int) {
  // One routine serves both sizes: it works piece by piece in any case.
  if (encryptTail(objectOffset, comm)) return 1;
  return writeHeaderLen(headerOffset);
}

int DrdaNetWriteBuffer::writeHugeExtendedHeaderLenEncrypted(uint32_t headerOffset, uint32_t objectOffset,
                                                            DrdaCommunication* comm, int unused) {
  return writeExtendedHeaderLenEncrypted(headerOffset, objectOffset, comm, unused);
}

int DrdaNetWriteBuffer::writeNewPacketHeaderWithLenEncrypted(DrdaCommunication* comm, uint32_t headerOffset,
                                                             uint32_t objectOffset, uint8_t type, uint8_t flags) {
  if (!current) return fail();
  uint32_t end = current->totalLength();
  if (objectOffset < headerOffset || objectOffset > end) return fail();
  // The header is written as one segment's: the result must fit one.
  if (objectOffset - headerOffset + DrdaCipher::paddedLength(end - objectOffset) > drda::kSegment) return fail();
  // The bytes are handled as one plain run, so the segment state is closed while they are
  // encrypted. It is put back even when encryption fails; on success the header routine closes it
  // for good.
  DssSegments keep = segments;
  segments.closeState();
  int rc = encryptTail(objectOffset, comm);
  segments = keep;
  if (rc) return 1;
  return writeNewPacketHeaderWithLen(headerOffset, type, flags);
}

int DrdaNetWriteBuffer::sendRequest(int restart, int, DrdaNetReadBuffer* replyBuffer) {
  // The ids of this request are already in its headers, so this numbers the next request from 1.
  if (restart) correlationId = 1;
  if (!socket) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_RES_NO_SOCKET);
    // The one way out that keeps the request in the buffer; all the others go through
    // discardRequest.
    return 1;
  }
  int rc = 1;
  // A reply still on the shared wire is drained before this request goes;
  // a deadline already passed sends nothing.
  bool wireFree = !wire || (!wire->beforeRequest() && wire->wireContentionCheck(replyBuffer, 0) == 0);
  if (current && !writeFailed && wireFree) {
    current->position = 0;
    continuation = 0;
    const int sent = current->writeToWire(0, socket, current->totalLength());
    rc = sent ? 1 : 0;
    if (sent == ZU_NET_TIMEOUT) {
      if (wire)
        wire->postExpiry();
      else
        addOdbcError(DRDA_ERR_TIMEOUT);
    }
    // Part of a request may have gone: the server waits for the rest.
    if (sent && wire) wire->markLost();
  }
  // Sent or not, the request is dropped and the failure mark cleared, so the next request starts
  // clean.
  discardRequest();
  return rc;
}

// correlationId is not touched: numbering goes on from request to request unless sendRequest is
// told to restart it.
void DrdaNetWriteBuffer::discardRequest() {
  dssType = 0;
  segments.closeState();
  writeFailed = 0;
  continuation = 0;
  if (current) current->clear();
}

// ---- Values ----------------------------------------------------------------

int DrdaNetWriteBuffer::append(const unsigned char* bytes, uint32_t n) {
  // Short values (decimals, dates, indicators) as the numbers go.
  if (n <= 32) {
    if (unsigned char* p = room(n)) {
      for (uint32_t i = 0; i < n; i++) p[i] = bytes[i];
      return 0;
    }
  }
  if (!current) return fail();
  return segments.append(current, bytes, n) ? fail() : 0;
}

int DrdaNetWriteBuffer::appendNumber(uint64_t v, int n, int bigEndian) {
  unsigned char b[8];
  // For v = 0x1234 and n = 2, big-endian gives 0x12 0x34 and little-endian 0x34 0x12. n may be 8
  // at most, the size of b.
  for (int i = 0; i < n; i++) b[i] = static_cast<unsigned char>(v >> (bigEndian ? 8 * (n - 1 - i) : 8 * i));
  // A value that crosses the segment end gets the continuation header inside.
  return append(b, static_cast<uint32_t>(n));
}

int DrdaNetWriteBuffer::writeF32(float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return appendInt32(bits);
}

// Converts into a fresh heap block; the two converter forms share it.
template <typename Convert>
int DrdaNetWriteBuffer::convertWith(uint32_t length, unsigned char** out, uint32_t* outLength, Convert run) {
  *out = nullptr;
  *outLength = 0;
  if (!converter) return fail();
  // No character grows beyond 4 bytes in any of the server's encodings.
  uint64_t bound = static_cast<uint64_t>(length) * 4 + 8;
  // The result length is kept in 32 bits, so the longest input that passes is 1073741821 bytes.
  if (bound > UINT32_MAX) return fail();
  unsigned char* block = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(bound)));
  if (!block) {
    ramAddMemoryError();
    return fail();
  }
  ZUSIZE_T written = 0, consumed = 0;
  // Empty input skips the converter but still yields a block, with length 0. On success the caller
  // owns the block and releases it with ramFree; on failure *out stays null.
  if (length && run(block, static_cast<ZUSIZE_T>(bound), &written, &consumed)) {
    ramFree(block);
    return fail();
  }
  *out = block;
  *outLength = written;
  return 0;
}

int DrdaNetWriteBuffer::convert(const unsigned char* data, uint32_t length, int32_t fromCp, int32_t toCp,
                                unsigned char** out, uint32_t* outLength) {
  return convertWith(length, out, outLength, [&](unsigned char* block, ZUSIZE_T size, ZUSIZE_T* w, ZUSIZE_T* used) {
    return converter->uxCpgToCpg(block, size, data, length, w, used, fromCp, toCp);
  });
}

int DrdaNetWriteBuffer::convertNamed(const unsigned char* data, uint32_t length, const char* from, const char* to,
                                     unsigned char** out, uint32_t* outLength) {
  return convertWith(length, out, outLength, [&](unsigned char* block, ZUSIZE_T size, ZUSIZE_T* w, ZUSIZE_T* used) {
    return converter->uxCpgToCpg(block, size, data, length, w, used, from, to);
  });
}

// A width of 0 means neither cut nor padding. With width 8, "ABC" becomes C1 C2 C3 and five blanks
// of 0x40.
int DrdaNetWriteBuffer::writeEBCDICText(const char* text, uint32_t width, int noSub) {
  unsigned char* out;
  uint32_t n;
  if (convert(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(strlen(text)), kCp1252, kCp500, &out,
              &n))
    return 1;
  // 0x3F is the EBCDIC substitute character, which stands for text that has no counterpart in the
  // target; here it becomes a zero byte.
  if (noSub)
    for (uint32_t i = 0; i < n; i++)
      if (out[i] == 0x3F) out[i] = 0;
  if (width && n > width) n = width;
  int rc = append(out, n);
  ramFree(out);
  for (uint32_t i = n; !rc && i < width; i++) rc = appendInt8(0x40);
  return rc;
}

int DrdaNetWriteBuffer::writeEBCDIC(const char* text) { return writeEBCDICText(text, 0, 0); }
int DrdaNetWriteBuffer::writeEBCIDICNoSub(const char* text) { return writeEBCDICText(text, 0, 1); }
// Padded with EBCDIC blanks to width; a longer text is cut.
int DrdaNetWriteBuffer::writeFixedEBCDIC(const char* text, uint32_t width) {
  // Width 0 has to be caught here, since writeEBCDICText would take it as no limit and write the
  // whole text.
  return width ? writeEBCDICText(text, width, 0) : 0;
}

// 835 has no converter number: its text goes through the converter names.
int DrdaNetWriteBuffer::convertCcsid(const unsigned char* data, uint32_t length, uint16_t fromCcsid, uint16_t toCcsid,
                                     unsigned char** out, uint32_t* outLength) {
  // The source is read as UTF-16 here whatever fromCcsid says, so the data must be UTF-16.
  if (toCcsid == kCcsid835) return convertNamed(data, length, "UTF16", "cp835", out, outLength);
  return convert(data, length, drdaHostCodePage(fromCcsid), drdaCcsidToCodePage(toCcsid), out, outLength);
}

// The target's blank: 0x20 of code page 1252 converted.
int DrdaNetWriteBuffer::blankOf(uint16_t toCcsid, unsigned char** out, uint32_t* outLength) {
  if (toCcsid == kCcsid835) {
    static const unsigned short blank = 0x20;
    return convertNamed(reinterpret_cast<const unsigned char*>(&blank), 2, "UTF16", "cp835", out, outLength);
  }
  return convert(reinterpret_cast<const unsigned char*>(" "), 1, kCp1252, drdaCcsidToCodePage(toCcsid), out,
                 outLength);
}

int DrdaNetWriteBuffer::writeFixedLengthEncodedString(const unsigned char* data, uint32_t length, uint32_t width,
                                                      uint16_t fromCcsid, uint16_t toCcsid) {
  if (!fromCcsid) fromCcsid = sbcsCcsid;
  // An odd last byte is half a UTF-16 unit and is dropped: 7 bytes become 6.
  if (fromCcsid == 1200) length &= ~1u;
  unsigned char* out;
  uint32_t n;
  if (convertCcsid(data, length, fromCcsid, toCcsid, &out, &n)) return 1;
  int rc = append(out, n);
  ramFree(out);
  if (rc) return 1;
  uint32_t chars = drdaIsUtf16Ccsid(toCcsid) ? n / 2 : n;
  // width counts characters, not bytes. Three characters in UTF-16 with width 5 are 6 bytes plus
  // two blanks of 2 bytes. Text longer than width has already gone out whole; it is not cut.
  if (chars >= width) return 0;
  unsigned char* blank;
  uint32_t blankLength;
  if (blankOf(toCcsid, &blank, &blankLength)) return 1;
  for (uint32_t i = chars; !rc && i < width; i++) rc = append(blank, blankLength);
  ramFree(blank);
  return rc;
}

// Converts zero-terminated text into a field the caller provides. The target needs 2 * width bytes
// for UTF-16, width + 1 for CCSIDs 500 and 37, whose field is closed with a zero byte, and width
// for the others, which get no terminator.
int DrdaNetWriteBuffer::writeFixedLengthEncodedStringInBuffer(const unsigned char* data, unsigned char* target,
                                                              uint32_t width, uint16_t fromCcsid, uint16_t toCcsid) {
  bool utf16 = drdaIsUtf16Ccsid(toCcsid);
  uint32_t room = utf16 ? 2 * width : width;
  if (toCcsid == 500 || toCcsid == 37) {
    memset(target, 0x40, width);
    target[width] = 0;
  }
  uint32_t length = 0;
  if (drdaIsUtf16Ccsid(fromCcsid)) {
    // Code units up to a zero unit, read bytewise: the source need not be aligned.
    while (data[2 * length] || data[2 * length + 1]) length++;
    length *= 2;
  } else {
    length = static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(data)));
  }
  unsigned char* out;
  uint32_t n;
  if (convertCcsid(data, length, fromCcsid, toCcsid, &out, &n)) return 1;
  // The field holds width characters and no more: a longer text is cut, at
  // a whole unit for UTF-16.
  if (n > room) n = utf16 ? room & ~1u : room;
  memcpy(target, out, n);
  ramFree(out);
  // The field was filled with blanks before the text was copied in, so nothing is left to pad.
  if (toCcsid == 500) return 0;
  uint32_t chars = utf16 ? n / 2 : n;
  if (chars >= width) return 0;
  unsigned char* blank;
  uint32_t blankLength;
  if (blankOf(toCcsid, &blank, &blankLength)) return 1;
  // Both limits count: the field is full at width characters, and a blank that would reach beyond
  // room is not written. UTF-16 "AB" with width 4 has n = 4 and room = 8, so blanks go to 4 and 6.
  for (uint32_t at = n; chars < width && at + blankLength <= room; chars++, at += blankLength)
    memcpy(target + at, blank, blankLength);
  ramFree(blank);
  return 0;
}

int DrdaNetWriteBuffer::writeEncodedStringWithLength16(const unsigned char* data, uint32_t length, uint16_t fromCcsid,
                                                       uint16_t toCcsid, uint32_t* outLength) {
  *outLength = 0;
  if (!length) return appendInt16(0);
  unsigned char* out;
  uint32_t n;
  if (convertCcsid(data, length, fromCcsid, toCcsid, &out, &n)) return 1;
  // The length field counts converted bytes, so it can be written only after the conversion. 40000
  // single-byte characters become 80000 bytes in UTF-16 and fail, although the source length would
  // have fitted.
  int rc = n > 0xFFFF ? fail() : (appendInt16(static_cast<uint16_t>(n)) || append(out, n));
  ramFree(out);
  if (!rc) *outLength = n;
  return rc;
}

int DrdaNetWriteBuffer::writeEncodedStringWithLength32(const unsigned char* data, uint32_t length, uint16_t fromCcsid,
                                                       uint16_t toCcsid, uint32_t* outLength) {
  *outLength = 0;
  unsigned char* out;
  uint32_t n;
  if (convertCcsid(data, length, fromCcsid, toCcsid, &out, &n)) return 1;
  // No range check is needed, as the converted length is held in 32 bits already. Empty text
  // writes a zero length and no data.
  int rc = appendInt32(n) || append(out, n);
  ramFree(out);
  if (!rc) *outLength = n;
  return rc;
}

int DrdaNetWriteBuffer::writeDbcStringWithLength16(const unsigned char* data, uint32_t length, uint16_t fromCcsid,
                                                   uint32_t* outChars) {
  *outChars = 0;
  if (!fromCcsid) fromCcsid = sbcsCcsid;
  // Without a double-byte CCSID there is nothing to convert into.
  if (!dbcsCcsid) return fail();
  unsigned char* out;
  uint32_t n;
  if (convertCcsid(data, length, fromCcsid, dbcsCcsid, &out, &n)) return 1;
  // Here the length field counts characters: ten UTF-16 units take 20 bytes but are announced as
  // 10.
  uint32_t chars = drdaIsUtf16Ccsid(dbcsCcsid) ? n / 2 : n;
  int rc = chars > 0xFFFF ? fail() : (appendInt16(static_cast<uint16_t>(chars)) || append(out, n));
  ramFree(out);
  if (!rc) *outChars = chars;
  return rc;
}

// Writes two length fields, one for mixed-byte and one for single-byte text, and the unused one is
// 0. For two converted bytes that is 2, text, 0 with a mixed-byte CCSID, and 0, 2, text without
// one. The reader needs both fields in this order, so neither may be left out for empty text.
int DrdaNetWriteBuffer::writeVCMString(const unsigned char* data, uint32_t length, uint16_t fromCcsid) {
  uint16_t target = mbcsCcsid ? mbcsCcsid : sbcsCcsid;
  unsigned char* out;
  uint32_t n;
  if (convertCcsid(data, length, fromCcsid, target, &out, &n)) return 1;
  int rc;
  if (n > 0xFFFF)
    rc = fail();
  else if (mbcsCcsid)
    rc = appendInt16(static_cast<uint16_t>(n)) || append(out, n) || appendInt16(0);
  else
    rc = appendInt16(0) || appendInt16(static_cast<uint16_t>(n)) || append(out, n);
  ramFree(out);
  return rc;
}
