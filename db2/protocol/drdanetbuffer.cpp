/*
 * Keeps the segment layout of a DSS that outgrows 32767 bytes and owns the paged buffer behind a
 * request or reply. append fills segments and starts a continuation header where one is full;
 * close then writes the real length of the last one. patch, gather and advance share eachRun,
 * which cuts a logical range into the runs between those headers. Every position derives from
 * segmentEnd and continuationCount, so open has to come first, and close ends the layout.
 */
#include "drdanetbuffer.h"

#include "drdautil.h"

bool DssSegments::isBoundary(uint32_t p) const {
  if (!isOpen()) return false;
  uint32_t s = start();
  if (p <= s || (p - s) % drda::kSegment) return false;
  return (p - s) / drda::kSegment <= continuationCount;
}

uint32_t DssSegments::boundariesBetween(uint32_t from, uint32_t to) const {
  if (!isOpen() || to <= from + 1) return 0;
  uint32_t s = start();
  // k runs over the headers at s + k * 32767, 1 <= k <= continuationCount.
  uint64_t first = from < s ? 1 : (static_cast<uint64_t>(from - s) / drda::kSegment) + 1;
  if (first < 1) first = 1;
  // Has to come before the next line: for a range that ends at or before the DSS start, to - 1 - s
  // would wrap around.
  if (to <= s) return 0;
  uint64_t last = (static_cast<uint64_t>(to - 1 - s)) / drda::kSegment;
  if (last > continuationCount) last = continuationCount;
  return last >= first ? static_cast<uint32_t>(last - first + 1) : 0;
}

// append calls this just before it places bytes, so data that exactly fills a segment gets no
// empty segment behind it. The 0xFFFF says that a further segment follows; in the last segment
// close overwrites it.
int DssSegments::breakIfFull(BufferTmpFile* buf) {
  if (!isOpen() || buf->totalLength() < segmentEnd) return 0;
  if (buf->appendInt16(0xFFFF)) return 1;
  segmentEnd += drda::kSegment;
  continuationCount++;
  return 0;
}

int DssSegments::append(BufferTmpFile* buf, const unsigned char* bytes, uint32_t n) {
  if (!isOpen()) return buf->append(bytes, n);
  while (n) {
    if (breakIfFull(buf)) return 1;
    uint32_t room = segmentEnd - buf->totalLength();
    uint32_t k = n < room ? n : room;
    if (buf->append(bytes, k)) return 1;
    bytes += k;
    n -= k;
  }
  return 0;
}

uint32_t DssSegments::nextBoundary(uint32_t offset) const {
  if (!isOpen()) return UINT32_MAX;
  uint32_t s = start();
  uint64_t k = offset < s ? 1 : (offset - s) / drda::kSegment + 1;
  if (k > continuationCount) return UINT32_MAX;
  return static_cast<uint32_t>(s + k * drda::kSegment);
}

// Calls step(offset, k, done) for each run of logical bytes between
// continuation headers; stops at the first non-zero result.
template <typename Step>
int DssSegments::eachRun(uint32_t offset, uint32_t n, Step step) const {
  uint32_t done = 0;
  while (done < n) {
    // With a DSS at 0, 10 bytes from 32760 become 7 bytes at 32760 and, behind the header at
    // 32767, 3 bytes at 32769.
    if (isBoundary(offset)) offset += 2;
    uint32_t k = nextBoundary(offset) - offset;
    if (k > n - done) k = n - done;
    if (step(offset, k, done)) return 1;
    offset += k;
    done += k;
  }
  return 0;
}

uint32_t DssSegments::advance(uint32_t offset, uint32_t n) const {
  uint32_t end = offset;
  eachRun(offset, n, [&](uint32_t at, uint32_t k, uint32_t) {
    end = at + k;
    return 0;
  });
  return end;
}

int DssSegments::patch(BufferTmpFile* buf, uint32_t offset, const unsigned char* bytes, uint32_t n) const {
  return eachRun(offset, n, [&](uint32_t at, uint32_t k, uint32_t done) { return buf->write(at, bytes + done, k); });
}

int DssSegments::gather(BufferTmpFile* buf, uint32_t offset, unsigned char* out, uint32_t n) const {
  return eachRun(offset, n, [&](uint32_t at, uint32_t k, uint32_t done) { return buf->read(at, out + done, k); });
}

int DssSegments::close(BufferTmpFile* buf) {
  if (!isOpen()) return 0;
  uint32_t s = segmentEnd - drda::kSegment;
  unsigned char len[2];
  drdaPutU16(len, static_cast<uint16_t>(buf->totalLength() - s));
  closeState();
  return buf->write(s, len, 2);
}

DrdaNetBuffer::~DrdaNetBuffer() { reset(); }

int DrdaNetBuffer::initialize(uint32_t size) {
  requestedSize = size;
  if (current) return 0;
  uint32_t window = DrdaPagedBuffer::kDefaultWindow;
  if (size) window = static_cast<uint32_t>((static_cast<uint64_t>(size) + 32769) / 32768 * 32768);
  DrdaPagedBuffer* b = new DrdaPagedBuffer(window);
  if (!b) return 1;
  if (b->initialize(1)) {
    delete b;
    return 1;
  }
  b->socket = socket;
  current = own = b;
  return 0;
}

void DrdaNetBuffer::reset() {
  if (current != own) delete current;
  delete own;
  current = own = nullptr;
  dssLength = 0;
  dssMagic = drda::kMagic;
  dssType = 1;
  correlationId = 1;
}

// Takes ownership of the new buffer. own has to follow it, or reset would delete the old one a
// second time.
void DrdaNetBuffer::replaceCurrent(BufferTmpFile* with) {
  if (current == own) own = with;
  delete current;
  current = with;
}
