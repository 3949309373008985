// What the request and reply buffers share: the DSS layout, the buffer's
// CCSIDs and byte order, its paged buffer and socket.
#pragma once
#include <cstdint>

#include "drdapagedbuffer.h"
#include "zuobject.h"

class CharacterConverter;
class DrdaCommunication;
class DrdaSocket;
class ZuSock;

namespace drda {
const uint32_t kSegment = 32767;       // a DSS segment with its header
const uint32_t kFirstPayload = 32761;  // after the 6-byte DSS header
const uint32_t kMorePayload = 32765;   // after a 2-byte continuation header
const uint8_t kMagic = 0xD0;
const uint8_t kChained = 0x40;
const uint8_t kSameCorrelation = 0x10;
const uint8_t kTypeRequest = 1;
const uint8_t kTypeObject = 3;
const uint8_t kTypeEncrypted = 4;
const uint8_t kTypeNoReply = 5;
const uint16_t kLongLength = 0x8008;    // 4-byte length follows the code point
const uint16_t kStreamLength = 0x8004;  // data runs to the end of the DSS
const uint16_t kQRYDTA = 0x241B;
const uint16_t kEXTDTA = 0x146C;
}  // namespace drda

// The segments of one DSS in a paged buffer: a continuation header every
// 32767 bytes from the DSS header. Offsets are positions in the buffer;
// "logical" bytes are those that are not continuation headers.
struct DssSegments {
  bool isOpen() const { return segmentEnd != 0; }
  uint32_t start() const { return segmentEnd - drda::kSegment * (continuationCount + 1); }
  void open(uint32_t dssStart) {
    segmentEnd = dssStart + drda::kSegment;
    continuationCount = 0;
  }
  void closeState() { segmentEnd = continuationCount = 0; }
  // A continuation header starts at p.
  bool isBoundary(uint32_t p) const;
  // Continuation headers that start in (from, to).
  uint32_t boundariesBetween(uint32_t from, uint32_t to) const;
  // Appends, starting a continuation header wherever a segment is full.
  int append(BufferTmpFile* buf, const unsigned char* bytes, uint32_t n);
  // A continuation header now when the current segment is full.
  int breakIfFull(BufferTmpFile* buf);
  // Logical bytes from offset, skipping continuation headers.
  int patch(BufferTmpFile* buf, uint32_t offset, const unsigned char* bytes, uint32_t n) const;
  int gather(BufferTmpFile* buf, uint32_t offset, unsigned char* out, uint32_t n) const;
  // The first continuation header after offset; UINT32_MAX when none.
  uint32_t nextBoundary(uint32_t offset) const;
  // The offset that lies n logical bytes after offset.
  uint32_t advance(uint32_t offset, uint32_t n) const;
  // Writes the last segment's length (the DSS header's when it has one).
  int close(BufferTmpFile* buf);

  uint32_t segmentEnd = 0;
  uint32_t continuationCount = 0;

 private:
  template <typename Step>
  int eachRun(uint32_t offset, uint32_t n, Step step) const;
};

class DrdaNetBuffer : public ZuObject {
 public:
  DrdaNetBuffer() = default;
  ~DrdaNetBuffer() override;
  DrdaNetBuffer(const DrdaNetBuffer&) = delete;
  DrdaNetBuffer& operator=(const DrdaNetBuffer&) = delete;

  // Makes the own paged buffer: a 65536-byte window, or (size + 32769)
  // rounded down to 32768 for a non-zero size. 1 when memory runs out.
  int initialize(uint32_t size = 0);
  // Frees the paged buffers; the framing state starts over.
  void reset();

  uint32_t clientCodePage = 1252;
  uint32_t serverBigEndian = 1;
  uint32_t continuation = 0;
  CharacterConverter* converter = nullptr;
  BufferTmpFile* current = nullptr;
  BufferTmpFile* own = nullptr;
  uint16_t correlationId = 1;
  DrdaCommunication* communication = nullptr;
  ZuSock* socket = nullptr;
  // The shared connection whose pending-reply owner this buffer respects;
  // null for a socket of its own.
  DrdaSocket* wire = nullptr;
  uint16_t dssLength = 0;
  uint8_t dssMagic = drda::kMagic;
  uint8_t dssFlags = 0;
  uint8_t dssType = 1;
  uint16_t sbcsCcsid = 0;
  uint16_t mbcsCcsid = 0;
  uint16_t dbcsCcsid = 0;
  uint32_t hexFloat = 0;
  uint32_t requestedSize = 0;

 protected:
  // Replaces the current paged buffer (and the own one when it was that).
  void replaceCurrent(BufferTmpFile* with);
};
