/*
 * Keeps one run of bytes split at fileLength: older bytes lie in a temporary file, newer ones in a
 * memory window that begins where the file ends, and total covers both. Appends fill the window,
 * enlarge it up to growthLimit and then spill it to the file, so offsets already given out stay
 * valid. Reads and overwrites split their range at the same border and use two caches for the file
 * part. Changes made through a raw pointer wait in the pointer cache until a flush. initialize has
 * to succeed before the first append, which fails without a window.
 */
#include "drdapagedbuffer.h"

#include <cstring>
#include <initializer_list>

#include "baseerr.h"
#include "baseodbc.h"
#include "bosfile.h"
#include "drdacrypto.h"
#include "but.h"
#include "zudeadline.h"
#include "zumemory.h"
#include "zusock.h"

namespace {
const uint32_t kPathSize = 1025;
// "The data is too large: sizes and offsets ... cannot pass 4 GB."
const uint16_t kTooLarge = 2725;
const uint32_t kPiece = 8192;

void copyBytes(unsigned char* to, const unsigned char* from, uint32_t n) {
  if (n >= 16)
    fastMemCopy(to, from, n);
  else
    for (uint32_t i = 0; i < n; i++) to[i] = from[i];
}

// The overlap of [a, a+an) and [b, b+bn), as a start and a length.
bool overlap(uint32_t a, uint32_t an, uint32_t b, uint32_t bn, uint32_t* start, uint32_t* length) {
  // Ends are computed in 64 bits because an offset plus a length can pass 32 bits. For [100, 150)
  // and [120, 200) the result is start 120, length 30.
  uint64_t s = a > b ? a : b;
  uint64_t e = static_cast<uint64_t>(a) + an;
  uint64_t e2 = static_cast<uint64_t>(b) + bn;
  if (e2 < e) e = e2;
  // Ranges that only touch, and empty ones, count as not overlapping.
  if (s >= e) return false;
  *start = static_cast<uint32_t>(s);
  *length = static_cast<uint32_t>(e - s);
  return true;
}
}  // namespace

// A capacity of 0 becomes 1, since grow multiplies and could not leave 0. growthLimit is computed
// from capacity, which the class declares first: a window of 0x10000 may grow to 0x400000 bytes.
BufferTmpFile::BufferTmpFile(uint32_t windowCapacity)
    : capacity(windowCapacity ? windowCapacity : 1), growthLimit(capacity * 64) {}

BufferTmpFile::~BufferTmpFile() {
  ramFree(window);
  ramFree(pointerCache.data);
  ramFree(readCache.data);
  // filePath is set only while a spill file is owned. The name is freed last because the delete
  // needs it.
  if (filePath) {
    if (fileHandle >= 0) bosFileClose(fileHandle);
    bosFileDelete(filePath);
    ramFree(filePath);
  }
}

int BufferTmpFile::initialize(uint16_t mode) {
  integerMode = mode;
  // Any non-zero mode puts the high byte of an integer first, zero puts the low byte first.
  bigEndian = mode != 0;
  ramFree(window);
  window = static_cast<unsigned char*>(ramMalloc(capacity));
  if (!window) {
    ramAddMemoryError();
    return 1;
  }
  windowLength = 0;
  return 0;
}

void BufferTmpFile::clear() {
  // The file is not truncated: with fileLength back at 0, the next spill overwrites it from its
  // start.
  windowStart = windowLength = fileLength = total = position = segmentEnd = 0;
  pointerCache.length = pointerCache.offset = 0;
  readCache.length = readCache.offset = 0;
  pointerDirty = 0;
}

void BufferTmpFile::wipe() {
  // The whole capacity is wiped rather than windowLength bytes, because an earlier spill or clear
  // leaves old bytes beyond that length.
  drdaWipe(window, window ? capacity : 0);
  for (Cache* c : {&pointerCache, &readCache})
    if (c->data) drdaWipe(c->data, ramSize(c->data));
  clear();
}

// Enlarges by factors of 4 until need fits or growthLimit is reached: 65536 with a need of 300000
// becomes 1048576. It also returns 0 when the limit leaves the window smaller than need, so
// callers must look at the room again.
int BufferTmpFile::grow(uint32_t need) {
  uint32_t size = capacity;
  while (size < need && size < growthLimit) size *= 4;
  if (size > growthLimit) size = growthLimit;
  if (size <= capacity) return 0;
  void* block = ramRealloc(window, size);
  // The second attempt copies from the old window, which is released only afterwards. If it fails
  // too, window and capacity are unchanged.
  if (!block) {
    block = ramMalloc(size);
    if (!block) {
      ramAddMemoryError();
      return 1;
    }
    if (windowLength) copyBytes(static_cast<unsigned char*>(block), window, windowLength);
    ramFree(window);
  }
  window = static_cast<unsigned char*>(block);
  capacity = size;
  return 0;
}

int BufferTmpFile::spill() {
  if (!filePath) {
    filePath = static_cast<char*>(ramMalloc(kPathSize));
    if (!filePath) {
      ramAddMemoryError();
      return 1;
    }
    filePath[0] = 0;
    // A new private file (exclusive, mode 0600) named into filePath.
    if (bosFileOpen(filePath, BOS_OPEN_TEMP | BOS_OPEN_READWRITE, &fileHandle)) {
      // Without a name the destructor has no file to close or delete, and the next spill tries to
      // open one again.
      ramFree(filePath);
      filePath = nullptr;
      fileHandle = -1;
      return 1;
    }
  }
  // The counters move only after the write has succeeded, so a failed write leaves the bytes in
  // the window where their offsets still find them.
  if (windowLength && bosFileWrite(fileHandle, fileLength, window, windowLength)) return 1;
  fileLength += windowLength;
  windowStart = fileLength;
  windowLength = 0;
  return 0;
}

int BufferTmpFile::makeRoom(uint32_t wanted) {
  if (windowLength < capacity) return 0;
  // The room gained can be less than wanted when growthLimit cuts it, which is why appendFromWire
  // asks again on each turn.
  if (capacity < growthLimit) return grow(windowLength + wanted);
  return spill();
}

int BufferTmpFile::pastLimit(uint64_t n) {
  if (total + n <= kMaxBytes) return 0;
  addOdbcError(BASE_ERR_GENERAL, kTooLarge);
  return 1;
}

int BufferTmpFile::append(const unsigned char* bytes, uint32_t n) {
  if (!window) return 1;
  if (pastLimit(n)) return 1;
  // left counts the bytes not yet added to total. The break below leaves it at the size of the
  // last piece, which the lines after the loop add.
  uint32_t left = n;
  while (left) {
    if (static_cast<uint64_t>(windowLength) + left <= capacity) {
      copyBytes(window + windowLength, bytes, left);
      windowLength += left;
      break;
    }
    // The largest window could not hold both, so the held bytes go to the file first. With a limit
    // of 4 MB, 3 MB held and 2 MB to add, the 3 MB are spilled and the next turn copies the 2 MB
    // into the empty window.
    if (static_cast<uint64_t>(windowLength) + left > growthLimit) {
      if (windowLength) {
        if (spill()) return 1;
        continue;
      }
      // More than the limit at once: fill a window of the largest size,
      // which the next turn spills.
      if (grow(growthLimit)) return 1;
      copyBytes(window, bytes, capacity);
      windowLength = capacity;
      bytes += capacity;
      left -= capacity;
      total += capacity;
      position += capacity;
      continue;
    }
    // The sum is within growthLimit here, so grow reaches it and the next turn takes the copying
    // branch.
    if (grow(windowLength + left)) return 1;
  }
  total += left;
  position += left;
  return 0;
}

int BufferTmpFile::appendInt8(uint8_t v) {
  if (window && windowLength < capacity && total < kMaxBytes) {
    window[windowLength++] = v;
    total++;
    position++;
    return 0;
  }
  return append(&v, 1);
}

// The byte order follows bigEndian, not the name: 0x1234 with n = 2 is stored as 12 34 when it is
// set and as 34 12 otherwise. n is at most 8.
int BufferTmpFile::appendBE(uint64_t v, int n) {
  unsigned char b[8];
  for (int i = 0; i < n; i++) {
    int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
    b[i] = static_cast<unsigned char>(v >> shift);
  }
  // The test keeps 8 bytes clear of the limit whatever n is; closer to it, append makes the exact
  // check.
  if (window && windowLength + n <= capacity && total <= kMaxBytes - 8) {
    for (int i = 0; i < n; i++) window[windowLength + i] = b[i];
    windowLength += n;
    total += n;
    position += n;
    return 0;
  }
  return append(b, n);
}

int BufferTmpFile::appendInt16(uint16_t v) { return appendBE(v, 2); }
int BufferTmpFile::appendInt32(uint32_t v) { return appendBE(v, 4); }
int BufferTmpFile::appendInt64(uint64_t v) { return appendBE(v, 8); }

int BufferTmpFile::cacheBuffer(Cache* cache) {
  // Caches are window-sized; the window may have grown since.
  if (cache->data && ramSize(cache->data) >= capacity) return 0;
  // The old contents are dropped, so a changed pointer cache must be flushed before it gets here,
  // as tmpPointer does.
  ramFree(cache->data);
  cache->data = static_cast<unsigned char*>(ramMalloc(capacity));
  cache->length = cache->offset = 0;
  if (!cache->data) {
    ramAddMemoryError();
    return 1;
  }
  return 0;
}

int BufferTmpFile::readFile(uint32_t offset, unsigned char* bytes, uint32_t n) {
  uint32_t got = 0;
  if (bosFileRead(fileHandle, offset, bytes, n, &got)) return 1;
  // Callers ask only for ranges below fileLength, so a short read is a failure and not an end of
  // file.
  return got == n ? 0 : 1;
}

int BufferTmpFile::flushPointerCache() {
  // pointerDirty stays set after a flush: the caller may still hold the pointer and change more
  // bytes, which a later flush must write again.
  if (!pointerDirty || !pointerCache.length) return 0;
  if (bosFileWrite(fileHandle, pointerCache.offset, pointerCache.data, pointerCache.length)) return 1;
  // The read cache must not keep the bytes from before the change.
  uint32_t s, l;
  if (readCache.length &&
      overlap(readCache.offset, readCache.length, pointerCache.offset, pointerCache.length, &s, &l))
    readCache.length = 0;
  return 0;
}

int BufferTmpFile::fillCache(Cache* cache, uint32_t offset) {
  if (cacheBuffer(cache)) return 1;
  // offset must be below fileLength, or the subtraction wraps.
  uint32_t n = fileLength - offset;
  if (n > capacity) n = capacity;
  // Emptied before the read, so a failed read cannot leave half-replaced bytes that pass for valid
  // ones.
  cache->length = 0;
  if (readFile(offset, cache->data, n)) return 1;
  cache->offset = offset;
  cache->length = n;
  return 0;
}

int BufferTmpFile::write(uint32_t offset, const unsigned char* bytes, uint32_t n) {
  if (offset == total) return append(bytes, n);
  // A gap past the end is refused without a message.
  if (offset > total) return 1;
  // Only the bytes past the end add to the data.
  if (static_cast<uint64_t>(offset) + n > total && pastLimit(static_cast<uint64_t>(offset) + n - total)) return 1;
  if (offset < fileLength) {
    uint32_t inFile = fileLength - offset;
    if (inFile > n) inFile = n;
    if (bosFileWrite(fileHandle, offset, bytes, inFile)) return 1;
    // Keep both caches as the file now is.
    Cache* caches[2] = {&pointerCache, &readCache};
    // A dirty pointer cache is later written back whole; left unpatched, it would put the old
    // bytes over this write.
    for (Cache* c : caches) {
      uint32_t s, l;
      if (c->length && overlap(c->offset, c->length, offset, inFile, &s, &l))
        copyBytes(c->data + (s - c->offset), bytes + (s - offset), l);
    }
    offset += inFile;
    bytes += inFile;
    n -= inFile;
    if (!n) return 0;
  }
  if (offset < windowStart || offset >= windowStart + windowLength) return 1;
  uint32_t at = offset - windowStart;
  uint32_t inside = windowLength - at;
  if (inside > n) inside = n;
  copyBytes(window + at, bytes, inside);
  if (n > inside) {
    // Past the end: the data grows by exactly the excess.
    uint32_t keep = position;
    if (append(bytes + inside, n - inside)) return 1;
    // append advanced position, so it is put back. Only a write that starts exactly at total moves
    // the cursor.
    position = keep;
  }
  return 0;
}

int BufferTmpFile::read(uint32_t offset, unsigned char* bytes, uint32_t n) {
  if (static_cast<uint64_t>(offset) + n > total) return 1;
  if (offset < fileLength) {
    // Flushed first, so that direct reads and cache refills below see the changes made through a
    // pointer.
    if (flushPointerCache()) return 1;
    uint32_t inFile = fileLength - offset;
    if (inFile > n) inFile = n;
    uint32_t done = 0;
    while (done < inFile) {
      uint32_t at = offset + done;
      uint32_t want = inFile - done;
      Cache* hit = nullptr;
      if (pointerDirty && pointerCache.length && at >= pointerCache.offset &&
          at < pointerCache.offset + pointerCache.length)
        hit = &pointerCache;
      else if (readCache.length && at >= readCache.offset && at < readCache.offset + readCache.length)
        hit = &readCache;
      if (hit) {
        uint32_t k = hit->offset + hit->length - at;
        if (k > want) k = want;
        copyBytes(bytes + done, hit->data + (at - hit->offset), k);
        done += k;
        continue;
      }
      // A request larger than a cache goes straight into the caller's buffer; a smaller one fills
      // the read cache, which then serves its neighbours.
      if (want > capacity) {
        if (readFile(at, bytes + done, want)) return 1;
        done += want;
        continue;
      }
      if (fillCache(&readCache, at)) return 1;
    }
    offset += inFile;
    bytes += inFile;
    n -= inFile;
  }
  if (n) copyBytes(bytes, window + (offset - windowStart), n);
  return 0;
}

int BufferTmpFile::readSwap(uint32_t offset, unsigned char* bytes, uint32_t n) {
  if (read(offset, bytes, n)) return 1;
  // Other lengths are returned in stored order. Four bytes 01 02 03 04 come back as 04 03 02 01.
  if (n == 2 || n == 4 || n == 8)
    for (uint32_t i = 0; i < n / 2; i++) {
      unsigned char t = bytes[i];
      bytes[i] = bytes[n - 1 - i];
      bytes[n - 1 - i] = t;
    }
  return 0;
}

int BufferTmpFile::readBE(uint64_t* out, int n, int big) {
  unsigned char b[8];
  const unsigned char* p = b;
  // A number wholly in the window is decoded in place; one in the file, or across the border, goes
  // through read. position advances only on success.
  if (position >= windowStart && static_cast<uint64_t>(position) + n <= windowStart + windowLength)
    p = window + (position - windowStart);
  else if (read(position, b, n))
    return 1;
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(p[i]) << (big ? 8 * (n - 1 - i) : 8 * i);
  *out = v;
  position += n;
  return 0;
}

int BufferTmpFile::readInt16(uint16_t* out) {
  uint64_t v;
  if (readBE(&v, 2, bigEndian)) return 1;
  *out = static_cast<uint16_t>(v);
  return 0;
}
int BufferTmpFile::readInt32(uint32_t* out) {
  uint64_t v;
  if (readBE(&v, 4, bigEndian)) return 1;
  *out = static_cast<uint32_t>(v);
  return 0;
}
int BufferTmpFile::readInt64(uint64_t* out) { return readBE(out, 8, bigEndian); }
int BufferTmpFile::readBEInt16(uint16_t* out) {
  uint64_t v;
  if (readBE(&v, 2, 1)) return 1;
  *out = static_cast<uint16_t>(v);
  return 0;
}
int BufferTmpFile::readBEInt32(uint32_t* out) {
  uint64_t v;
  if (readBE(&v, 4, 1)) return 1;
  *out = static_cast<uint32_t>(v);
  return 0;
}
int BufferTmpFile::readBEInt64(uint64_t* out) { return readBE(out, 8, 1); }

// The stretch may be shorter than the caller needs, so callers loop as copy does. The pointer
// holds until the window is grown or spilled, or the pointer cache is refilled.
int BufferTmpFile::tmpPointer(uint32_t offset, unsigned char** pointer, uint32_t* available, int writable) {
  *pointer = nullptr;
  *available = 0;
  if (offset >= total) return 1;
  if (offset >= windowStart) {
    *pointer = window + (offset - windowStart);
    *available = windowLength - (offset - windowStart);
    return 0;
  }
  if (flushPointerCache()) return 1;
  // Cleared before the refill, so that a failed read leaves nothing marked for writing back.
  pointerDirty = 0;
  if (fillCache(&pointerCache, offset)) return 1;
  pointerDirty = writable ? 1 : 0;
  *pointer = pointerCache.data;
  *available = pointerCache.length;
  return 0;
}

int BufferTmpFile::copy(uint32_t offset, BufferTmpFile* source, uint32_t n) {
  while (n) {
    unsigned char* p;
    uint32_t k;
    // source must be another buffer, because append may move or spill the window that p points
    // into.
    if (source->tmpPointer(offset, &p, &k, 0)) return 1;
    if (k > n) k = n;
    if (append(p, k)) return 1;
    offset += k;
    n -= k;
  }
  return 0;
}

int BufferTmpFile::appendFromWire(ZuSock* sock, uint32_t n, int wait, int* pending) {
  if (!window || !sock) return 1;
  if (pastLimit(n)) return 1;
  socket = sock;
  uint32_t piece = kPiece;
  // Half the socket's receive buffer is asked for at a time when that buffer is large: 65536 gives
  // pieces of 32768.
  if (ZuTCPIP* tcp = dynamic_cast<ZuTCPIP*>(sock))
    if (tcp->receiveBufferSize > 16384) piece = static_cast<uint32_t>(tcp->receiveBufferSize) / 2;
  uint32_t got = 0;
  while (got < n) {
    if (makeRoom(n - got)) return 1;
    uint32_t room = capacity - windowLength;
    uint32_t ask = room < piece ? room : piece;
    // Read-ahead stays within the limit as well.
    if (ask > kMaxBytes - total) ask = kMaxBytes - total;
    uint32_t received = 0;
    int rc = sock->readPipe(window + windowLength, ask, &received, wait);
    if (rc == ZU_NET_TIMEOUT) {
      // The socket's own read time-out only makes the reader look again.
      if (zuDeadlinePassed(sock->deadlineMs)) return DRDA_WIRE_DEADLINE;
      continue;
    }
    // Without a pending flag the caller could not tell a partial result from a complete one, so
    // the short wait is then a failure.
    if (rc == ZU_NET_SHORTWAIT) {
      if (!pending) return 1;
      *pending = 1;
      return 0;
    }
    if (rc != ZU_NET_OK) return 1;
    if (received > ask) return 1;
    windowLength += received;
    total += received;
    position += received;
    got += received;
  }
  return 0;
}

int BufferTmpFile::writeToWire(uint32_t offset, ZuSock* sock, uint32_t n) {
  if (!sock || static_cast<uint64_t>(offset) + n > total) return 1;
  while (n && offset < fileLength) {
    // This comes before the cache test because a flush may empty the read cache.
    if (flushPointerCache()) return 1;
    if (!(readCache.length && offset >= readCache.offset && offset < readCache.offset + readCache.length))
      if (fillCache(&readCache, offset)) return 1;
    uint32_t k = readCache.offset + readCache.length - offset;
    if (k > n) k = n;
    const int rc = sock->writePipe(readCache.data + (offset - readCache.offset), k, 0);
    if (rc != ZU_NET_OK) return rc;
    offset += k;
    n -= k;
  }
  return n ? sock->writePipe(window + (offset - windowStart), n, 0) : 0;
}
