// The request buffer: DSS chains built in a paged buffer, lengths patched
// in afterwards, the whole chain sent with one write.
#pragma once
#include <cstdint>

#include "drdanetbuffer.h"
#include "drdapagedbuffer.h"

class DrdaNetReadBuffer;

// Driver resource texts the writer posts.
const uint16_t DRDA_RES_NO_SOCKET = 1208;

class DrdaNetWriteBuffer : public DrdaNetBuffer {
 public:
  DrdaNetWriteBuffer();

  // Framing. Offsets are positions in the current paged buffer.
  uint32_t writePacketHeader(uint8_t type, uint8_t flags);
  int writeHeaderLen(uint32_t offset, int unused = 0);
  int writeNewPacketHeaderWithLen(uint32_t offset, uint8_t type, uint8_t flags);
  // The object's offset (where its LL goes), 0 on failure.
  uint32_t writeCodePoint(uint16_t codePoint);
  // The offset of the 4-byte length field, 0 on failure.
  uint32_t writeExtendedCodePoint(uint16_t codePoint);
  int writeCodePointLen(uint32_t offset, int stream);
  int writeExtendedCodePointLen(uint32_t offset);
  // Encrypted DSSs: the bytes from objectOffset to the end are padded and
  // encrypted from the connection's vector, then the DSS is closed.
  int writeHeaderLenEncrypted(uint32_t headerOffset, uint32_t objectOffset, DrdaCommunication* comm, int unused = 0);
  int writeExtendedHeaderLenEncrypted(uint32_t headerOffset, uint32_t objectOffset, DrdaCommunication* comm,
                                      int unused = 0);
  int writeHugeExtendedHeaderLenEncrypted(uint32_t headerOffset, uint32_t objectOffset, DrdaCommunication* comm,
                                          int unused = 0);
  int writeNewPacketHeaderWithLenEncrypted(DrdaCommunication* comm, uint32_t headerOffset, uint32_t objectOffset,
                                           uint8_t type, uint8_t flags);
  // Sends the chain with one write and empties the buffer; restart = 1
  // numbers the next chain from 1 again.
  int sendRequest(int restart, int unused = 0, DrdaNetReadBuffer* replyBuffer = nullptr);

  // Values. Fixed-size ones go straight into the window while they end
  // before the segment does; the rest take the general path.
  int append(const unsigned char* bytes, uint32_t n);
  int appendInt8(uint8_t v) {
    if (unsigned char* p = room(1)) {
      p[0] = v;
      return 0;
    }
    return append(&v, 1);
  }
  int appendInt16(uint16_t v) { return putNumber<2>(v, 1); }
  int appendInt32(uint32_t v) { return putNumber<4>(v, 1); }
  int appendInt64(uint64_t v) { return putNumber<8>(v, 1); }
  int writeHostU16(uint16_t v) { return putNumber<2>(v, serverBigEndian); }
  int writeHostU32(uint32_t v) { return putNumber<4>(v, serverBigEndian); }
  int writeHostU64(uint64_t v) { return putNumber<8>(v, serverBigEndian); }
  int writeF32(float v);
  int writeEBCDIC(const char* text);
  int writeEBCIDICNoSub(const char* text);
  int writeFixedEBCDIC(const char* text, uint32_t width);
  int writeFixedLengthEncodedString(const unsigned char* data, uint32_t length, uint32_t width, uint16_t fromCcsid,
                                    uint16_t toCcsid);
  // Into a field of width characters at target (2 bytes each for UTF-16
  // targets) and one byte more: for targets 500 and 37 blanks and a NUL
  // after the width first; a longer text is cut at the width.
  int writeFixedLengthEncodedStringInBuffer(const unsigned char* data, unsigned char* target, uint32_t width,
                                            uint16_t fromCcsid, uint16_t toCcsid);
  int writeEncodedStringWithLength16(const unsigned char* data, uint32_t length, uint16_t fromCcsid, uint16_t toCcsid,
                                     uint32_t* outLength);
  int writeEncodedStringWithLength32(const unsigned char* data, uint32_t length, uint16_t fromCcsid, uint16_t toCcsid,
                                     uint32_t* outLength);
  // The 2-byte length counts characters of the double-byte CCSID.
  int writeDbcStringWithLength16(const unsigned char* data, uint32_t length, uint16_t fromCcsid, uint32_t* outChars);
  int writeVCMString(const unsigned char* data, uint32_t length, uint16_t fromCcsid);

  uint16_t utf8Ccsid = 1208;
  DssSegments segments;  // of the DSS being written
  // Set by any failed write of the chain; sendRequest then refuses it.
  int writeFailed = 0;
  // Drops a chain that failed before it was sent, so that the next one
  // starts clean.
  void discardRequest();

 private:
  int fail();
  int appendNumber(uint64_t v, int n, int bigEndian);
  // n bytes of the current buffer when they need no continuation header
  // and fit the window, else null.
  unsigned char* room(uint32_t n) {
    if (!current) return nullptr;
    if (segments.isOpen() && (current->totalLength() >= segments.segmentEnd ||
                              n > segments.segmentEnd - current->totalLength()))
      return nullptr;
    return current->claimInWindow(n);
  }
  template <int N>
  int putNumber(uint64_t v, int bigEndian) {
    unsigned char* p = room(N);
    if (!p) return appendNumber(v, N, bigEndian);
    if (bigEndian)
      for (int i = 0; i < N; i++) p[i] = static_cast<unsigned char>(v >> (8 * (N - 1 - i)));
    else
      for (int i = 0; i < N; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
    return 0;
  }
  // Converts into a fresh heap block (ramFree); 0 or 1 (error posted).
  int convert(const unsigned char* data, uint32_t length, int32_t fromCp, int32_t toCp, unsigned char** out,
              uint32_t* outLength);
  int convertNamed(const unsigned char* data, uint32_t length, const char* from, const char* to, unsigned char** out,
                   uint32_t* outLength);
  template <typename Convert>
  int convertWith(uint32_t length, unsigned char** out, uint32_t* outLength, Convert run);
  // Source text in memory (host order), target text as sent.
  int convertCcsid(const unsigned char* data, uint32_t length, uint16_t fromCcsid, uint16_t toCcsid,
                   unsigned char** out, uint32_t* outLength);
  int blankOf(uint16_t toCcsid, unsigned char** out, uint32_t* outLength);
  // Text from 1252 to CCSID 500; width > 0 pads with 0x40 or cuts.
  int writeEBCDICText(const char* text, uint32_t width, int noSub);
  int makeCodePointExtended(uint32_t offset);
  int encryptTail(uint32_t objectOffset, DrdaCommunication* comm);
};
