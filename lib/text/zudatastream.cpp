// Streaming model: base classes, the memory kinds, the empty source, MemFile.
#include "zudatastream.h"

#include <cstring>

#include "zuconvcache.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

// Blocks of this Part are never taken with size 0.
void* allocBlock(ZUSIZE_T size) {
  void* p = ramMalloc(size ? size : 1);
  if (!p) ramAddMemoryError();
  return p;
}

// Empties the list only; index, offset and total belong to the callers, which reset them
// themselves.
void freeBlocks(ZuArrayPVoid& blocks) {
  for (ZUSIZE_T i = 0; i < blocks.getCount(); i++) ramFree(blocks.blockAt(i));
  blocks.count = 0;
  blocks.shrink(0);
}

// The chunked fill shared by the multi-memory sink and source and MemFile:
// total 0 starts the first chunk; a full chunk gets its successor only when
// a further byte arrives, so exactly chunkSize bytes take one chunk.
// On failure the bytes copied so far stay and total counts only them.
int chunkedAppend(ZuArrayPVoid& chunks, ZUSIZE_T chunkSize, ZUSIZE_T& index, ZUSIZE_T& offset, ZUSIZE_T& total,
                  const void* data, ZUSIZE_T length) {
  // Subtracting on the right cannot wrap, as total + length could: with total 0xFFFFFFF0, 15 more
  // bytes pass and 16 are refused. The test precedes every copy, so a refused append changes
  // nothing.
  if (length > 0xFFFFFFFFu - total) {
    // A 32-bit total cannot count it.
    addError(ZU_ERR_STORE_FULL);
    return 1;
  }
  if (total == 0 || chunks.getCount() == 0) {
    // Chunks left from an earlier value would be read before the new data.
    freeBlocks(chunks);
    void* first = allocBlock(chunkSize);
    if (!first) return 1;
    // A nonzero answer means the list did not take the block, so it is still ours to free.
    if (chunks.addBlock(first)) {
      ramFree(first);
      return 1;
    }
    index = 0;
    offset = 0;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  ZUSIZE_T left = length;
  while (left) {
    // With chunkSize 4, six bytes put 4 in chunk 0, then take chunk 1 and end at index 1, offset
    // 2, total 6. index and offset move only once the new block is listed, so after a failure a
    // later append retries at the same place.
    if (offset == chunkSize) {
      void* next = allocBlock(chunkSize);
      if (!next) return 1;
      if (chunks.addBlock(next)) {
        ramFree(next);
        return 1;
      }
      index++;
      offset = 0;
    }
    ZUSIZE_T n = chunkSize - offset < left ? chunkSize - offset : left;
    memcpy(static_cast<unsigned char*>(chunks.blockAt(index)) + offset, p, n);
    offset += n;
    p += n;
    left -= n;
    total += n;
  }
  return 0;
}

// Copies from absolute position across chunks.
void chunkedRead(const ZuArrayPVoid& chunks, ZUSIZE_T chunkSize, ZUSIZE_T position, void* buffer, ZUSIZE_T n) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  // With chunkSize 4, position 6 and n 5, this starts in chunk 1 at offset 2, takes 2 bytes there
  // and 3 from chunk 2. Nothing is checked against the stored total here; the callers clamp n
  // first.
  ZUSIZE_T index = position / chunkSize;
  ZUSIZE_T offset = position % chunkSize;
  while (n) {
    ZUSIZE_T step = chunkSize - offset < n ? chunkSize - offset : n;
    memcpy(out, static_cast<const unsigned char*>(chunks.blockAt(index)) + offset, step);
    out += step;
    n -= step;
    index++;
    offset = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- bases

void ZuDataSource::freeMemory() {}
// Nothing to give up by default; the multi-memory kinds override this to release their chunks.
int ZuDataSource::prepareToCache() { return 0; }

void ZuDataSink::freeMemory() {}
int ZuDataSink::prepareToCache() { return 0; }

ZuDataConverter::~ZuDataConverter() {
  dropSource();
  dropSink();
}

void ZuDataConverter::calculateSinkBytes(ZUSIZE_T, ZUSIZE_T) {}

// The base cannot size a sink through temporary files, so a converter that does not override this
// form posts a diagnostic and fails.
int ZuDataConverter::calculateSinkBytes(ZuTmpFileSink*, ZuTmpFileSource*, ZuDataSource**) {
  zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
  return 1;
}

int ZuDataConverter::prepareToCache() { return 0; }

void ZuDataConverter::bindSource(ZuDataSource* s, int keep) {
  // Must run before keepSource is overwritten, since dropSource judges the old source by the old
  // flag. Binding the same source again only updates the flag; dropping it first could leave a
  // deleted object bound.
  if (s != source) dropSource();
  source = s;
  keepSource = keep;
}

void ZuDataConverter::bindSink(ZuDataSink* s) {
  if (s != sink) dropSink();
  sink = s;
}

void ZuDataConverter::dropSource() {
  // The shared empty source is static: destroying it would free what malloc
  // never gave, whoever forgot keepSource.
  if (source && !keepSource && source != getEmptyDataSource()) delete source;
  source = nullptr;
}

void ZuDataConverter::dropSink() {
  // Ownership is read from the sink itself, so even an external sink must still exist when it is
  // dropped or replaced.
  if (sink && !sink->external) delete sink;
  sink = nullptr;
}

// ---------------------------------------------------------------- ZuMemorySink

ZuMemorySink::~ZuMemorySink() { ZuMemorySink::freeMemory(); }

void ZuMemorySink::freeMemory() {
  if (ownsBuffer && buffer) ramFree(buffer);
  // A borrowed buffer keeps its pointer and size and can be filled again; after an owned one is
  // freed, size 0 leaves no room for later writes.
  if (ownsBuffer) {
    buffer = nullptr;
    size = 0;
  }
  used = 0;
}

int ZuMemorySink::init() {
  used = 0;
  truncated = 0;
  return 0;
}

int ZuMemorySink::reset() { return init(); }

// Overflow is not an error here: with size 10 and used 7, writing 5 bytes copies 3, sets truncated
// and still answers 0. The mark survives later writes until init() or dataWritten() sets it anew.
int ZuMemorySink::writeData(const void* data, ZUSIZE_T length, int) {
  ZUSIZE_T room = size - used;
  ZUSIZE_T n = length < room ? length : room;
  if (n) memcpy(buffer + used, data, n);
  used += n;
  if (n < length) truncated = 1;
  return 0;
}

int ZuMemorySink::getData(void** buf, ZUSIZE_T* sz, int* more) {
  *buf = buffer;
  *sz = size;
  *more = 0;
  return 0;
}

int ZuMemorySink::dataWritten(ZUSIZE_T length, int more) {
  // The writer fills the buffer from its start; never count past its end.
  used = length > size - used ? size : used + length;
  truncated = more;
  return 0;
}

// ---------------------------------------------------------------- ZuMemorySource

ZuMemorySource::~ZuMemorySource() { ZuMemorySource::freeMemory(); }

void ZuMemorySource::freeMemory() {
  if (ownsData && data) {
    ramFree(const_cast<unsigned char*>(data));
    data = nullptr;
    length = 0;
  }
  position = 0;
}

int ZuMemorySource::init() {
  position = 0;
  return 0;
}

int ZuMemorySource::reset() { return init(); }

// Lends the whole value without copying and leaves position alone, so repeated calls give the same
// answer.
int ZuMemorySource::getData(const void** d, ZUSIZE_T* len, int* more) {
  *d = data;
  *len = length;
  *more = 0;
  return 0;
}

// Copies piecewise from position: 10 bytes read with sz 4 arrive as 4, 4 and 2, with more 1, 1 and
// 0.
int ZuMemorySource::getData(void* buf, ZUSIZE_T sz, ZUSIZE_T* got, int* more) {
  ZUSIZE_T left = position < length ? length - position : 0;
  ZUSIZE_T n = sz < left ? sz : left;
  if (n) memcpy(buf, data + position, n);
  position += n;
  *got = n;
  *more = position < length ? 1 : 0;
  return 0;
}

namespace {
// Built before main, destroyed at exit; holds nothing to release.
ZuMemorySource AnEmptyDataSource;
}  // namespace

ZuDataSource* getEmptyDataSource() { return &AnEmptyDataSource; }

// ---------------------------------------------------------------- ZuMultiMemorySink

ZuMultiMemorySink::ZuMultiMemorySink(ZUSIZE_T chunk)
    : ZuDataSink(ZU_SINK_MULTI_MEMORY, 1), chunkSize(chunk ? chunk : 1048576) {}

ZuMultiMemorySink::~ZuMultiMemorySink() { ZuMultiMemorySink::freeMemory(); }

void ZuMultiMemorySink::freeMemory() {
  freeBlocks(chunks);
  chunkIndex = chunkOffset = total = 0;
}

int ZuMultiMemorySink::init() {
  // The chunks stay allocated; the next writeData sees total 0 and frees them before storing
  // anything.
  chunkIndex = chunkOffset = total = 0;
  return 0;
}

int ZuMultiMemorySink::reset() {
  freeMemory();
  return 0;
}

int ZuMultiMemorySink::writeData(const void* data, ZUSIZE_T length, int) {
  return chunkedAppend(chunks, chunkSize, chunkIndex, chunkOffset, total, data, length);
}

// Each call lists a fresh chunk for the caller to fill and then report through dataWritten.
// chunkIndex and chunkOffset, which writeData relies on, do not move, so one value must be filled
// by one way only.
int ZuMultiMemorySink::getData(void** buf, ZUSIZE_T* sz, int* more) {
  *buf = nullptr;
  *sz = 0;
  *more = 0;
  void* chunk = allocBlock(chunkSize);
  if (!chunk) return 1;
  if (chunks.addBlock(chunk)) {
    ramFree(chunk);
    return 1;
  }
  *buf = chunk;
  *sz = chunkSize;
  *more = 1;
  return 0;
}

int ZuMultiMemorySink::dataWritten(ZUSIZE_T length, int) {
  total += length;
  return 0;
}

int ZuMultiMemorySink::prepareToCache() {
  freeMemory();
  return 0;
}

// ---------------------------------------------------------------- ZuMultiMemorySource

ZuMultiMemorySource::ZuMultiMemorySource(ZUSIZE_T chunk)
    : ZuDataSource(ZU_SOURCE_MULTI_MEMORY), chunkSize(chunk ? chunk : 1048576) {}

ZuMultiMemorySource::~ZuMultiMemorySource() { ZuMultiMemorySource::freeMemory(); }

// While filling, chunkIndex and position mark the write place inside the last chunk; while
// reading, they are read cursors. Hence reset() has to come between the last append and the first
// getData.
int ZuMultiMemorySource::append(const void* data, ZUSIZE_T length) {
  return chunkedAppend(chunks, chunkSize, chunkIndex, position, total, data, length);
}

void ZuMultiMemorySource::freeMemory() {
  freeBlocks(chunks);
  chunkIndex = position = total = 0;
}

int ZuMultiMemorySource::init() {
  // Zeroing total discards the value, whereas reset() keeps total and only rewinds for another
  // reading.
  chunkIndex = position = total = 0;
  return 0;
}

int ZuMultiMemorySource::reset() {
  chunkIndex = position = 0;
  return 0;
}

int ZuMultiMemorySource::getData(const void** d, ZUSIZE_T* len, int* more) {
  ZUSIZE_T count = chunks.getCount();
  // After init() old chunks may still be listed; the test of total keeps them from being handed
  // out.
  if (chunkIndex >= count || total == 0) {
    *d = nullptr;
    *len = 0;
    *more = 0;
    return 0;
  }
  *d = chunks.blockAt(chunkIndex);
  chunkIndex++;
  // Every chunk but the last is full, so total 10 in chunks of 4 is lent as 4, 4 and 2.
  if (chunkIndex < count) {
    *len = chunkSize;
    *more = 1;
  } else {
    *len = total - (count - 1) * chunkSize;
    *more = 0;
  }
  return 0;
}

int ZuMultiMemorySource::getData(void* buf, ZUSIZE_T sz, ZUSIZE_T* got, int* more) {
  // Here position is an absolute byte offset into the value, independent of the chunkIndex that
  // the lending form advances.
  ZUSIZE_T left = position < total ? total - position : 0;
  ZUSIZE_T n = sz < left ? sz : left;
  if (n) chunkedRead(chunks, chunkSize, position, buf, n);
  position += n;
  *got = n;
  *more = position < total ? 1 : 0;
  return 0;
}

int ZuMultiMemorySource::prepareToCache() {
  freeMemory();
  return 0;
}

// ---------------------------------------------------------------- MemFile

MemFile::MemFile(ZUSIZE_T size) : blockSize(size ? size : 4096) {}

MemFile::~MemFile() { clear(); }

int MemFile::append(const void* data, ZUSIZE_T len) {
  // blockIndex and blockOffset serve appending alone; readers pass their own offset, so reads and
  // appends can alternate.
  return chunkedAppend(blocks, blockSize, blockIndex, blockOffset, length, data, len);
}

int MemFile::read(ZUSIZE_T offset, void* buffer, ZUSIZE_T len) const {
  // Reading at or past the end, or a shortened read, also answers 0 and the count is not reported;
  // the caller has to compare with length.
  if (offset >= length) return 0;
  ZUSIZE_T n = length - offset < len ? length - offset : len;
  chunkedRead(blocks, blockSize, offset, buffer, n);
  return 0;
}

int MemFile::tmpPointer(ZUSIZE_T offset, void** pointer, ZUSIZE_T* bytes, unsigned short) const {
  if (offset >= length) {
    *pointer = nullptr;
    *bytes = 0;
    return 0;
  }
  // The run ends at the block or the data, whichever is nearer: with blockSize 4 and length 10,
  // offset 6 gives 2 bytes and offset 9 gives 1. The pointer leads into the block itself and dies
  // with clear().
  ZUSIZE_T inBlock = offset % blockSize;
  ZUSIZE_T toBlockEnd = blockSize - inBlock;
  ZUSIZE_T toDataEnd = length - offset;
  *pointer = static_cast<unsigned char*>(blocks.blockAt(offset / blockSize)) + inBlock;
  *bytes = toBlockEnd < toDataEnd ? toBlockEnd : toDataEnd;
  return 0;
}

void MemFile::clear() {
  freeBlocks(blocks);
  blockIndex = blockOffset = length = 0;
}
