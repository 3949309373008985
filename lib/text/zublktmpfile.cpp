/*
 * Stores a growing run of bytes whose front lies in a spill file and whose tail lies in two memory
 * blocks. In offset order come the file bytes below spilled, then the other block when it holds
 * data, then the current block, which takes the appends. When the current block cannot hold what
 * comes, the other block goes to the file and the two swap roles. Reads and overwrites are split
 * along these borders. File bytes can also sit in a read cache and, newer than the file, in a
 * pointer buffer, so paths through the file respect both. initialize has to succeed before data is
 * added.
 */
#include "zublktmpfile.h"

#include <cstring>

#include "bosfile.h"
#include "but.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zusock.h"
#include "zutmpfile.h"

namespace {
const uint16_t ErrFileOperation = 1505;

// At least one argument has to fit in 32 bits, as the result is cut to that width without a check.
inline uint32_t smaller(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

// Copies below 16 bytes go byte by byte.
inline void copyBytes(unsigned char* to, const unsigned char* from, uint32_t n) {
  if (n < 16) {
    for (uint32_t i = 0; i < n; i++) to[i] = from[i];
  } else {
    BUTMEMCP(to, from, n);
  }
}

// The part of [offset, offset + n) inside [start, start + size), as a range of offsets.
inline bool overlap(uint32_t offset, uint32_t n, uint32_t start, uint32_t size, uint32_t* from, uint32_t* to) {
  uint64_t a = offset > start ? offset : start;
  // The ends are added in 64 bits because offset + n may pass 4 GiB and would wrap to a small
  // number. With offset 100, n 50, start 120 and size 100 the result is 120 to 150.
  uint64_t b = uint64_t(offset) + n < uint64_t(start) + size ? uint64_t(offset) + n : uint64_t(start) + size;
  // Ranges that merely touch, and empty ranges, do not overlap.
  if (a >= b) return false;
  *from = static_cast<uint32_t>(a);
  *to = static_cast<uint32_t>(b);
  return true;
}
}  // namespace

BlkTmpFile::BlkTmpFile(unsigned long size) : blockSize(static_cast<uint32_t>(size)) {}

BlkTmpFile::~BlkTmpFile() {
  ramFree(pointerBuffer);
  ramFree(readCache);
  ramFree(blocks[0].data);
  ramFree(blocks[1].data);
  // The file is closed first, as some platforms refuse to delete an open file.
  if (spillHandle > 0) bosFileClose(spillHandle);
  if (spillName) {
    bosFileDelete(spillName);
    ramFree(spillName);
  }
}

int BlkTmpFile::initialize(unsigned short order) {
  byteOrderArg = order;
  bigEndian = order ? 1 : 0;
  currentBlock = 0;
  // With a block size of 0 the loop in append would find no room in any block and never end.
  if (!blockSize) blockSize = 1;
  return allocateBuffer(&blocks[0].data) || allocateBuffer(&blocks[1].data) ? 1 : 0;
}

int BlkTmpFile::allocateBuffer(unsigned char** buffer) {
  if (*buffer) return 0;
  *buffer = static_cast<unsigned char*>(ramMalloc(blockSize));
  if (*buffer) return 0;
  ramAddMemoryError();
  return 1;
}

// Keeps the buffers and the spill file for reuse; with spilled at 0 the next spill overwrites the
// file from its start. Changes made through a pointer handed out for writing and not yet written
// back are dropped.
void BlkTmpFile::clear() {
  for (Block& b : blocks) b.used = b.start = 0;
  currentBlock = 0;
  spilled = length = cursor = 0;
  pointerBytes = pointerOffset = 0;
  readCacheBytes = readCacheOffset = 0;
  pointerWritable = 0;
}

// ---------------------------------------------------------------- file

int BlkTmpFile::readFile(uint32_t offset, void* buffer, uint32_t n) {
  uint32_t got = 0;
  if (bosFileRead(spillHandle, offset, buffer, n, &got)) return 1;
  if (got != n) {
    addError(ErrFileOperation);
    return 1;
  }
  return 0;
}

int BlkTmpFile::writeFile(uint32_t offset, const void* data, uint32_t n) {
  if (bosFileWrite(spillHandle, offset, data, n)) return 1;
  // The read cache and a pointer buffer out for writing keep the file's bytes.
  const unsigned char* src = static_cast<const unsigned char*>(data);
  uint32_t a, b;
  if (readCacheBytes && overlap(offset, n, readCacheOffset, readCacheBytes, &a, &b))
    memcpy(readCache + (a - readCacheOffset), src + (a - offset), b - a);
  if (pointerWritable && pointerBytes && overlap(offset, n, pointerOffset, pointerBytes, &a, &b) &&
      data != pointerBuffer)
    memcpy(pointerBuffer + (a - pointerOffset), src + (a - offset), b - a);
  return 0;
}

int BlkTmpFile::spillOther() {
  // The file is made at the first overflow, even though the other block is still empty then.
  if (!spillName && zuCreateSpillFile(&spillName, &spillHandle)) return 1;
  Block& o = other();
  if (o.used) {
    if (writeFile(spilled, o.data, o.used)) return 1;
    // Counted only after the write succeeded, so on failure the block in memory remains the valid
    // copy of these bytes.
    spilled += o.used;
    o.used = 0;
  }
  return 0;
}

void BlkTmpFile::swapBlocks() {
  Block& o = other();
  // Valid only when the current block is full and the other one was spilled, since used = 0
  // forgets its content. With 4096-byte blocks the successor of the block at 4096 starts at 8192.
  o.start = current().start + blockSize;
  o.used = 0;
  currentBlock = 1 - currentBlock;
}

int BlkTmpFile::fillReadCache(uint32_t offset) {
  if (allocateBuffer(&readCache)) return 1;
  // offset has to be below spilled, otherwise the subtraction wraps.
  uint32_t n = smaller(spilled - offset, blockSize);
  // Marks the cache empty first, so a failed read cannot leave old offsets describing
  // half-replaced bytes.
  readCacheBytes = 0;
  if (readFile(offset, readCache, n)) return 1;
  readCacheOffset = offset;
  readCacheBytes = n;
  overlayPointer(offset, readCache, n);
  return 0;
}

void BlkTmpFile::overlayPointer(uint32_t offset, unsigned char* buffer, uint32_t n) const {
  uint32_t a, b;
  if (pointerWritable && pointerBytes && buffer != pointerBuffer &&
      overlap(offset, n, pointerOffset, pointerBytes, &a, &b))
    memcpy(buffer + (a - offset), pointerBuffer + (a - pointerOffset), b - a);
}

// The other block comes first because its bytes precede those of the current one. take is called
// at most once for each block, and a nonzero result from it ends the walk as a failure.
template <class Take>
int BlkTmpFile::memoryPart(uint32_t at, uint32_t left, Take take) {
  Block& o = other();
  if (left && o.used && at >= o.start && at < o.start + o.used) {
    uint32_t k = smaller(left, o.start + o.used - at);
    if (take(o.data + (at - o.start), k)) return 1;
    at += k;
    left -= k;
  }
  if (!left) return 0;
  Block& c = current();
  // What is left has to lie wholly in the current block; a range outside it is an error and not a
  // short result.
  if (at < c.start || uint64_t(at) + left > uint64_t(c.start) + c.used) {
    addError(ErrFileOperation);
    return 1;
  }
  return take(c.data + (at - c.start), left);
}

// ---------------------------------------------------------------- bytes

int BlkTmpFile::append(const void* data, unsigned long n) {
  if (!zuFitsAddressRange(length, n)) return 1;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  uint32_t left = static_cast<uint32_t>(n);
  // A piece that exactly fills the block does not enter the loop, so a full block is swapped out
  // only when more bytes arrive. With 4096-byte blocks, 4000 used and 200 to add, 96 bytes fill
  // the block and 104 start the next one.
  while (left > blockSize - current().used) {
    if (spillOther()) return 1;
    Block& c = current();
    uint32_t room = blockSize - c.used;
    copyBytes(c.data + c.used, src, room);
    c.used += room;
    length += room;
    cursor += room;
    src += room;
    left -= room;
    swapBlocks();
  }
  Block& c = current();
  copyBytes(c.data + c.used, src, left);
  c.used += left;
  length += left;
  cursor += left;
  return 0;
}

// Overwrites existing bytes and may run past the end, which extends the data. The range is handled
// in offset order: file, other block, current block, each part moving at, src and left on to the
// next.
int BlkTmpFile::write(unsigned long offset, const void* data, unsigned long n) {
  Block& c = current();
  uint64_t end = uint64_t(c.start) + c.used;
  if (offset == end) return append(data, n);
  if (offset > end) {
    // Writes land inside the data or at its end.
    addError(ErrFileOperation);
    return 1;
  }
  if (!zuFitsAddressRange(offset, n)) return 1;
  uint32_t at = static_cast<uint32_t>(offset);
  const unsigned char* src = static_cast<const unsigned char*>(data);
  uint32_t left = static_cast<uint32_t>(n);
  if (spilled && at <= spilled) {
    uint32_t k = smaller(left, spilled - at);
    if (k) {
      int r = writeFile(at, src, k);
      if (r || k == left) return r;
      at += k;
      src += k;
      left -= k;
    }
  }
  Block& o = other();
  if (o.used && at >= o.start && at < o.start + blockSize) {
    uint32_t in = at - o.start;
    if (uint64_t(in) + left <= blockSize) {
      memcpy(o.data + in, src, left);
      if (in + left > o.used) {
        length += in + left - o.used;
        o.used = in + left;
      }
      return 0;
    }
    // The range crosses from the other block into the current one. With 4096-byte blocks and the
    // other block at 4096, writing 200 bytes at 8100 puts 92 here and leaves 108 for offset 8192.
    uint32_t k = o.used > in ? o.used - in : 0;
    memcpy(o.data + in, src, k);
    at += k;
    src += k;
    left -= k;
  }
  if (at < c.start) return 0;
  uint32_t in = at - c.start;
  // Only the bytes already present are overwritten here; append takes the rest because it can
  // spill and swap. With 4096-byte blocks, 4000 used, in 3900 and left 500, 100 bytes are replaced
  // and 400 appended.
  if (uint64_t(in) + left > blockSize) {
    uint32_t k = c.used - in;
    memcpy(c.data + in, src, k);
    return append(src + k, left - k);
  }
  memcpy(c.data + in, src, left);
  if (in + left > c.used) {
    length += in + left - c.used;
    c.used = in + left;
  }
  return 0;
}

int BlkTmpFile::read(unsigned long offset, void* buffer, unsigned long n) {
  // The first test keeps the sum in the second from being reached with an offset beyond the data.
  if (offset > length || uint64_t(offset) + n > length) {
    addError(ErrFileOperation);
    return 1;
  }
  uint32_t at = static_cast<uint32_t>(offset);
  unsigned char* dst = static_cast<unsigned char*>(buffer);
  uint32_t left = static_cast<uint32_t>(n);
  if (left && at < spilled) {
    uint32_t k = smaller(left, spilled - at);
    uint32_t a, b;
    // A pointer buffer out for writing that covers the whole part is the newest copy, so neither
    // cache nor file is needed.
    if (pointerWritable && pointerBytes && overlap(at, k, pointerOffset, pointerBytes, &a, &b) && a == at &&
        b == at + k) {
      memcpy(dst, pointerBuffer + (at - pointerOffset), k);
    } else {
      if (readCacheBytes && overlap(at, k, readCacheOffset, readCacheBytes, &a, &b) && a == at && b == at + k) {
        // The cache is filled only when the request ends inside the file part and fits a block;
        // longer reads go straight to the caller's buffer.
        memcpy(dst, readCache + (at - readCacheOffset), k);
      } else if (k == left && k <= blockSize) {
        if (fillReadCache(at)) return 1;
        memcpy(dst, readCache, k);
      } else if (readFile(at, dst, k)) {
        return 1;
      }
      // Needed even after a cache hit, since the caller may have changed the pointer buffer after
      // the cache was filled.
      overlayPointer(at, dst, k);
    }
    at += k;
    dst += k;
    left -= k;
  }
  return memoryPart(at, left, [&dst](const unsigned char* p, uint32_t k) {
    memcpy(dst, p, k);
    dst += k;
    return 0;
  });
}

// Lends out a contiguous run from offset on, at most one block long. File bytes are lent as a copy
// in pointerBuffer, and changes to it reach the file at the next call of this method, which also
// reuses the buffer. Bytes in memory are lent in place, so changes there take effect at once.
int BlkTmpFile::tmpPointer(unsigned long offset, void** pointer, unsigned long* bytes, unsigned short forWrite) {
  *pointer = nullptr;
  *bytes = 0;
  if (pointerWritable && pointerBytes) {
    pointerWritable = 0;  // the write-back leaves the buffer as it is
    if (writeFile(pointerOffset, pointerBuffer, pointerBytes)) return 1;
  }
  pointerWritable = forWrite;
  // Larger offsets are clamped and not cut, as cutting would turn them into small valid ones.
  uint32_t at = offset > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(offset);
  if (at < spilled) {
    if (allocateBuffer(&pointerBuffer)) return 1;
    uint32_t n = smaller(spilled - at, blockSize);
    pointerBytes = 0;
    if (readFile(at, pointerBuffer, n)) return 1;
    pointerBytes = n;
    pointerOffset = at;
    *pointer = pointerBuffer;
    *bytes = n;
    return 0;
  }
  pointerBytes = pointerOffset = 0;
  Block& o = other();
  Block& b = o.used && at >= o.start && at < o.start + o.used ? o : current();
  uint32_t in = at >= b.start ? at - b.start : 0;
  // An offset at or past the end yields zero bytes and no error; copy relies on that to notice a
  // source that is too short.
  if (in > b.used) in = b.used;
  *pointer = b.data + in;
  *bytes = b.used - in;
  return 0;
}

int BlkTmpFile::copy(unsigned long offset, BlkTmpFile* source, unsigned long n) {
  while (n) {
    void* p;
    unsigned long got;
    // This may replace the source's pointer buffer, so a pointer taken earlier from the source
    // must not be used after a copy.
    if (source->tmpPointer(offset, &p, &got, 0)) return 1;
    if (!got) {
      addError(ErrFileOperation);
      return 1;
    }
    uint32_t k = smaller(got, n);
    Block& c = current();
    if (blockSize - c.used >= k && zuFitsAddressRange(length, k)) {
      memcpy(c.data + c.used, p, k);
      c.used += k;
      length += k;
      cursor += k;
    } else if (append(p, k)) {
      return 1;
    }
    offset += k;
    n -= k;
  }
  return 0;
}

// ---------------------------------------------------------------- typed values

int BlkTmpFile::appendValue(const unsigned char* v, uint32_t n) {
  unsigned char bytes[8];
  // Host order is least significant first.
  for (uint32_t i = 0; i < n; i++) bytes[i] = bigEndian ? v[n - 1 - i] : v[i];
  // A value that fits the block is stored directly; one that straddles two blocks goes through
  // append, which splits it.
  Block& c = current();
  if (blockSize - c.used >= n && zuFitsAddressRange(length, n)) {
    for (uint32_t i = 0; i < n; i++) c.data[c.used + i] = bytes[i];
    c.used += n;
    length += n;
    cursor += n;
    return 0;
  }
  return append(bytes, n);
}

int BlkTmpFile::appendInt8(unsigned char v) { return appendValue(&v, 1); }
int BlkTmpFile::appendInt16(unsigned short v) {
  uint16_t x = v;
  return appendValue(reinterpret_cast<unsigned char*>(&x), 2);
}
int BlkTmpFile::appendInt32(unsigned long v) {
  uint32_t x = static_cast<uint32_t>(v);
  return appendValue(reinterpret_cast<unsigned char*>(&x), 4);
}
int BlkTmpFile::appendInt64(unsigned long long v) {
  uint64_t x = v;
  return appendValue(reinterpret_cast<unsigned char*>(&x), 8);
}

// Reads at the cursor, which the append methods move as well. To read back what was just appended,
// the cursor has to be set back first.
int BlkTmpFile::readValue(void* v, uint32_t n, bool reverse) {
  unsigned char bytes[8];
  uint32_t at = cursor;
  cursor += n;
  if (read(at, bytes, n)) return 1;
  unsigned char* out = static_cast<unsigned char*>(v);
  for (uint32_t i = 0; i < n; i++) out[i] = reverse ? bytes[n - 1 - i] : bytes[i];
  return 0;
}

int BlkTmpFile::readInt16(void* v) { return readValue(v, 2, bigEndian); }
int BlkTmpFile::readInt32(void* v) { return readValue(v, 4, bigEndian); }
int BlkTmpFile::readInt64(void* v) { return readValue(v, 8, bigEndian); }
// The three readBE methods reverse exactly when readInt16, readInt32 and readInt64 do not: with an
// order argument of 0 the bytes are swapped, otherwise they are taken as stored.
int BlkTmpFile::readBEInt16(void* v) { return readValue(v, 2, byteOrderArg == 0); }
int BlkTmpFile::readBEInt32(void* v) { return readValue(v, 4, byteOrderArg == 0); }
int BlkTmpFile::readBEInt64(void* v) { return readValue(v, 8, byteOrderArg == 0); }

// ---------------------------------------------------------------- wire

int BlkTmpFile::receive(ZuSock* socket, uint32_t ask, uint32_t* got, int shortWait, int* noData, bool* ended) {
  Block& c = current();
  uint32_t n = 0;
  int r;
  // Timeouts are not passed on; the read is repeated until it gives another result.
  do {
    r = socket->readPipe(c.data + c.used, ask, &n, shortWait);
  } while (r == ZU_NET_TIMEOUT);
  // A short wait ends the transfer. With noData given, it counts as success and is reported there;
  // without it the call fails. Bytes stored earlier stay in the block.
  if (r == ZU_NET_SHORTWAIT) {
    *ended = true;
    if (noData) {
      *noData = 1;
      return 0;
    }
    return 1;
  }
  if (r) return 1;
  if (n > ask) n = ask;
  c.used += n;
  length += n;
  *got += n;
  return 0;
}

// Returns once at least want bytes or WireStep bytes have arrived. Each request is sized by the
// free space and not by want, so more than want may be appended; the caller can tell from length.
int BlkTmpFile::appendFromWire(ZuSock* socket, unsigned long want, int, int shortWait, int* noData) {
  if (noData) *noData = 0;
  // The amount is not known beforehand, so room for the largest possible step is checked.
  if (!zuFitsAddressRange(length, WireStep)) return 1;
  uint32_t step = WireStep, got = 0;
  bool ended = false;
  auto done = [&]() { return ended || got >= want || got >= step; };
  // Runs while the rest of the step might not fit the current block. The other block is spilled
  // before receiving, so that a full block can be swapped at once.
  while (!done() && step - got > blockSize - current().used) {
    if (spillOther()) return 1;
    while (!done() && current().used < blockSize) {
      uint32_t ask = smaller(step - got, blockSize - current().used);
      if (receive(socket, ask, &got, shortWait, noData, &ended)) return 1;
    }
    if (ended) return 0;
    if (current().used == blockSize) swapBlocks();
  }
  while (!done()) {
    uint32_t ask = smaller(step - got, blockSize - current().used);
    if (receive(socket, ask, &got, shortWait, noData, &ended)) return 1;
  }
  if (ended) return 0;
  cursor += got;
  return 0;
}

int BlkTmpFile::writeToWire(unsigned long offset, ZuSock* socket, unsigned long n, int) {
  if (offset > length || uint64_t(offset) + n > length) {
    addError(ErrFileOperation);
    return 1;
  }
  uint32_t at = static_cast<uint32_t>(offset);
  uint32_t left = static_cast<uint32_t>(n);
  auto send = [&](const unsigned char* p, uint32_t k) { return socket->writePipe(p, k, 0) ? 1 : 0; };
  uint32_t a, b;
  if (left && pointerWritable && pointerBytes && overlap(at, left, pointerOffset, pointerBytes, &a, &b) && a == at &&
      b == at + left)
    return send(pointerBuffer + (at - pointerOffset), left);
  // Cached bytes may be older than a pointer buffer out for writing, so any overlap with it rules
  // out this shortcut. The loop below then refills the cache with the newer bytes laid over it.
  if (left && readCacheBytes && overlap(at, left, readCacheOffset, readCacheBytes, &a, &b) && a == at &&
      b == at + left && !(pointerWritable && pointerBytes && overlap(at, left, pointerOffset, pointerBytes, &a, &b)))
    return send(readCache + (at - readCacheOffset), left);
  while (left && at < spilled) {
    if (fillReadCache(at)) return 1;
    uint32_t k = smaller(left, readCacheBytes);
    if (send(readCache, k)) return 1;
    at += k;
    left -= k;
  }
  return memoryPart(at, left, send);
}
