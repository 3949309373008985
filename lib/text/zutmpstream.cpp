// Temporary-file sink and source, and the temporary-file code-page converter.
#include "zutmpstream.h"

#include <cstring>

#include "bosfile.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zustreamutil.h"
#include "zutmpfile.h"

static_assert(ZU_SPILL_NAME_SIZE >= BOS_NAME_SIZE, "the file layer writes names of BOS_NAME_SIZE bytes");

namespace {

const ZUSIZE_T kDefaultBuffer = 65536;
// Reading pivot: 4,100 bytes of UTF-16.
const ZUSIZE_T kPivotUnits = 2050;
// Output bytes per encoding round with character cutting (bounds `offsets`).
const ZUSIZE_T kCutRound = 65536;
// Local output buffer of the writing direction into a ZuTmpFile.
const ZUSIZE_T kWriteChunk = 2048;

// A private temporary file (exclusive, 0600, in ZU_TMPDIR) or, once named,
// the same file again for reading and writing.
int openNamedSpill(char* name, int* fd) {
  *fd = 0;
  if (!name[0]) {
    int h = 0;
    if (bosFileOpen(name, BOS_OPEN_TEMP | BOS_OPEN_READWRITE, &h)) {
      name[0] = 0;
      return 1;
    }
    *fd = h;
    return 0;
  }
  int h = 0;
  if (bosFileOpen(name, BOS_OPEN_READWRITE, &h)) return 1;
  *fd = h;
  return 0;
}

unsigned char* allocBuffer(ZUSIZE_T size) {
  unsigned char* p = static_cast<unsigned char*>(ramMalloc(size ? size : 1));
  if (!p) ramAddMemoryError();
  return p;
}

bool addWouldOverflow(ZUSIZE_T total, ZUSIZE_T length) {
  if (length <= 0xFFFFFFFFu - total) return false;
  addError(ZU_ERR_STORE_FULL);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- ZuTmpFileSink

ZuTmpFileSink::ZuTmpFileSink(ZUSIZE_T size) : ZuDataSink(ZU_SINK_TMPFILE, 1), bufferSize(size ? size : kDefaultBuffer) {}

ZuTmpFileSink::~ZuTmpFileSink() { ZuTmpFileSink::freeMemory(); }

int ZuTmpFileSink::openSpill() {
  if (spillHandle > 0) return 0;
  return openNamedSpill(spillName, &spillHandle);
}

int ZuTmpFileSink::spill(const void* data, ZUSIZE_T length) {
  if (openSpill()) return 1;
  // Explicit offsets: a reopened handle stands at the start, not at the end
  // of what this value already holds.
  if (length && bosFileWrite(spillHandle, fileBytes_, data, length)) return 1;
  fileBytes_ += length;
  return 0;
}

int ZuTmpFileSink::closeSpill() {
  int rc = 0;
  if (spillHandle > 0) rc = bosFileClose(spillHandle);
  spillHandle = 0;
  return rc;
}

int ZuTmpFileSink::emptySpill() {
  int rc = 0;
  if (spillHandle > 0) {
    rc = bosFileTruncate(spillHandle, 0);
    if (closeSpill()) rc = 1;
  } else if (spillName[0]) {
    rc = bosFileTruncate(spillName, 0);
  }
  fileBytes_ = 0;
  used = 0;
  total = 0;
  return rc;
}

void ZuTmpFileSink::freeMemory() {
  ramFree(buffer);
  buffer = nullptr;
  closeSpill();
  if (spillName[0]) bosFileDelete(spillName);
  spillName[0] = 0;
  fileBytes_ = used = total = 0;
}

int ZuTmpFileSink::init() {
  used = total = 0;
  return 0;
}

int ZuTmpFileSink::reset() { return emptySpill(); }

int ZuTmpFileSink::prepareToCache() { return emptySpill(); }

int ZuTmpFileSink::writeData(const void* data, ZUSIZE_T length, int more) {
  if (!buffer && !(buffer = allocBuffer(bufferSize))) return 1;
  if (addWouldOverflow(total, length)) return 1;
  total += length;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  ZUSIZE_T left = length;
  while (left > bufferSize - used) {
    if (used) {
      ZUSIZE_T n = bufferSize - used;
      memcpy(buffer + used, p, n);
      p += n;
      left -= n;
      used = bufferSize;
      if (spill(buffer, bufferSize)) return 1;
    } else {
      // Whole buffers go straight from the caller's data.
      if (spill(p, bufferSize)) return 1;
      p += bufferSize;
      left -= bufferSize;
    }
    used = 0;
  }
  bool spilling = fileBytes_ > 0;
  if (!spilling || more || used) {
    if (left) memcpy(buffer + used, p, left);
    used += left;
    if (more || !spilling) return 0;
    if (spill(buffer, used)) return 1;
  } else if (spill(p, left)) {
    return 1;
  }
  used = 0;
  return closeSpill();
}

int ZuTmpFileSink::getData(void** space, ZUSIZE_T* size, int* more) {
  *space = nullptr;
  *size = 0;
  *more = 0;
  if (buffer && used == bufferSize) {
    if (spill(buffer, bufferSize)) return 1;
    used = 0;
  }
  if (!buffer && !(buffer = allocBuffer(bufferSize))) return 1;
  *space = buffer + used;
  *size = bufferSize - used;
  *more = 1;
  return 0;
}

int ZuTmpFileSink::dataWritten(ZUSIZE_T length, int more) {
  if (length > bufferSize - used) length = bufferSize - used;
  if (addWouldOverflow(total, length)) return 1;
  used += length;
  total += length;
  if (!more && fileBytes_ > 0) {
    if (spill(buffer, used)) return 1;
    used = 0;
    return closeSpill();
  }
  return 0;
}

int ZuTmpFileSink::getDataSource(ZuTmpFileSource* source) {
  source->freeMemory();
  if (total > bufferSize) {
    // A writer that never sent its final piece left the tail in the buffer.
    if (used) {
      if (spill(buffer, used)) return 1;
      used = 0;
    }
    if (closeSpill()) return 1;
    int fd = 0;
    if (bosFileOpen(spillName, 0, &fd)) return 1;
    source->spillHandle = fd;
  } else {
    source->spillHandle = 0;
  }
  source->buffer = buffer;
  source->bufferSize = bufferSize;
  source->total = total;
  source->position = 0;
  source->pieceIndex = 0;
  source->spillName[0] = 0;
  source->borrowed = 1;
  source->loaded_ = 0xFFFFFFFFu;
  source->fileBytes_ = 0;
  return 0;
}

// ---------------------------------------------------------------- ZuTmpFileSource

ZuTmpFileSource::ZuTmpFileSource(ZUSIZE_T size)
    : ZuDataSource(ZU_SOURCE_TMPFILE), bufferSize(size ? size : kDefaultBuffer) {}

ZuTmpFileSource::~ZuTmpFileSource() { ZuTmpFileSource::freeMemory(); }

void ZuTmpFileSource::forget() {
  position = pieceIndex = total = 0;
  loaded_ = 0xFFFFFFFFu;
  fileBytes_ = 0;
}

void ZuTmpFileSource::freeMemory() {
  if (spillHandle > 0) bosFileClose(spillHandle);
  spillHandle = 0;
  if (borrowed) {
    // The buffer and the file are the sink's.
    buffer = nullptr;
    borrowed = 0;
  } else {
    ramFree(buffer);
    buffer = nullptr;
    if (spillName[0]) bosFileDelete(spillName);
    spillName[0] = 0;
  }
  forget();
}

int ZuTmpFileSource::init() {
  position = pieceIndex = 0;
  return 0;
}

int ZuTmpFileSource::reset() {
  position = pieceIndex = 0;
  if (!spilled()) return 0;
  ZUSIZE_T bytes;
  return loadChunk(0, &bytes);
}

int ZuTmpFileSource::prepareToCache() {
  freeMemory();
  return 0;
}

int ZuTmpFileSource::loadChunk(ZUSIZE_T chunk, ZUSIZE_T* bytes) {
  uint64_t start = uint64_t(chunk) * bufferSize;
  uint64_t left = total > start ? total - start : 0;
  *bytes = static_cast<ZUSIZE_T>(left < bufferSize ? left : bufferSize);
  if (loaded_ == chunk) return 0;
  if (spillHandle <= 0) {
    if (borrowed || !spillName[0]) {
      // Data past the buffer without a file: nothing can be read.
      addError(1507);
      return 1;
    }
    int fd = 0;
    if (bosFileOpen(spillName, BOS_OPEN_READWRITE, &fd)) return 1;
    spillHandle = fd;
  }
  loaded_ = 0xFFFFFFFFu;
  uint32_t got = 0;
  if (bosFileRead(spillHandle, static_cast<int64_t>(start), buffer, *bytes, &got)) return 1;
  if (got != *bytes) {
    // The file is shorter than the value it should hold.
    addError(1505);
    return 1;
  }
  loaded_ = chunk;
  return 0;
}

int ZuTmpFileSource::getData(const void** data, ZUSIZE_T* length, int* more) {
  *data = nullptr;
  *length = 0;
  *more = 0;
  if (uint64_t(pieceIndex) * bufferSize >= total) return 0;
  if (!spilled()) {
    *data = buffer;
    *length = total;
    pieceIndex++;
    return 0;
  }
  ZUSIZE_T bytes;
  if (loadChunk(pieceIndex, &bytes)) return 1;
  pieceIndex++;
  *data = buffer;
  *length = bytes;
  *more = uint64_t(pieceIndex) * bufferSize < total ? 1 : 0;
  return 0;
}

int ZuTmpFileSource::getData(void* buf, ZUSIZE_T size, ZUSIZE_T* got, int* more) {
  *got = 0;
  *more = 0;
  if (position >= total) return 0;
  ZUSIZE_T n = total - position < size ? total - position : size;
  unsigned char* out = static_cast<unsigned char*>(buf);
  if (!spilled()) {
    memcpy(out, buffer + position, n);
    position += n;
  } else {
    ZUSIZE_T left = n;
    while (left) {
      ZUSIZE_T bytes;
      if (loadChunk(position / bufferSize, &bytes)) {
        *more = 1;
        return 1;
      }
      ZUSIZE_T off = position % bufferSize;
      ZUSIZE_T step = bytes - off < left ? bytes - off : left;
      memcpy(out, buffer + off, step);
      out += step;
      left -= step;
      position += step;
      *got += step;
    }
  }
  *got = n;
  *more = position < total ? 1 : 0;
  return 0;
}

int ZuTmpFileSource::append(const void* data, ZUSIZE_T length) {
  // Appending fills a source of its own; a borrowed one is let go first.
  if (borrowed) freeMemory();
  if (!buffer && !(buffer = allocBuffer(bufferSize))) return 1;
  if (addWouldOverflow(total, length)) return 1;
  if (total == 0) {
    // A new value: whatever an earlier one left in the file is not read.
    position = pieceIndex = 0;
    fileBytes_ = 0;
  }
  total += length;
  loaded_ = 0xFFFFFFFFu;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  ZUSIZE_T left = length;
  while (left > bufferSize - position) {
    if (spillHandle <= 0 && openNamedSpill(spillName, &spillHandle)) return 1;
    if (position) {
      ZUSIZE_T n = bufferSize - position;
      memcpy(buffer + position, p, n);
      p += n;
      left -= n;
      if (bosFileWrite(spillHandle, fileBytes_, buffer, bufferSize)) return 1;
    } else {
      if (bosFileWrite(spillHandle, fileBytes_, p, bufferSize)) return 1;
      p += bufferSize;
      left -= bufferSize;
    }
    fileBytes_ += bufferSize;
    position = 0;
  }
  if (left) memcpy(buffer + position, p, left);
  position += left;
  return 0;
}

int ZuTmpFileSource::done() {
  if (fileBytes_ > 0 && position) {
    if (spillHandle <= 0 && openNamedSpill(spillName, &spillHandle)) return 1;
    if (bosFileWrite(spillHandle, fileBytes_, buffer, position)) return 1;
    fileBytes_ += position;
  }
  position = 0;
  loaded_ = 0xFFFFFFFFu;
  return 0;
}

// ---------------------------------------------------------------- ZuTmpFileConverter

ZuTmpFileConverter::ZuTmpFileConverter(ZuTmpFile* file, ZUSIZE_T len, int32_t source, int32_t target)
    : tmpFile(file), sourceCodePage(source), targetCodePage(target), length(len) {}

ZuTmpFileConverter::ZuTmpFileConverter(const unsigned char* data, ZUSIZE_T len, int32_t source, int32_t target)
    : memData(const_cast<unsigned char*>(data)), sourceCodePage(source), targetCodePage(target), length(len) {}

ZuTmpFileConverter::ZuTmpFileConverter(const MemFile* file, int32_t source, int32_t target)
    : memFile(file), sourceCodePage(source), targetCodePage(target), length(file ? file->length : 0) {}

ZuTmpFileConverter::ZuTmpFileConverter(int32_t source, int32_t target, ZuTmpFile* file)
    : tmpFile(file), sourceCodePage(source), targetCodePage(target), writing(1) {}

ZuTmpFileConverter::ZuTmpFileConverter(int32_t source, int32_t target, const unsigned char* memory, ZUSIZE_T size)
    : memData(const_cast<unsigned char*>(memory)), sourceCodePage(source), targetCodePage(target), length(size),
      writing(1) {}

ZuTmpFileConverter::~ZuTmpFileConverter() {
  if (toUnicodeConverter) ucnv_close(toUnicodeConverter);
  if (fromUnicodeConverter) ucnv_close(fromUnicodeConverter);
  ramFree(pivot);
  ramFree(offsets);
  ramFree(inBuf_);
}

int ZuTmpFileConverter::openConverters() {
  if (!toUnicodeConverter) {
    toUnicodeConverter = zuOpenCodePageConverter(sourceCodePage, 0, nullptr);
    if (!toUnicodeConverter) return 1;
  }
  if (!fromUnicodeConverter) {
    UConverter* c = zuOpenCodePageConverter(targetCodePage, 0, nullptr);
    if (!c) return 1;
    if (!writing && zuSetSubstitutionCallback(c, &substitution)) {
      ucnv_close(c);
      return 1;
    }
    fromUnicodeConverter = c;
    minCharSize = static_cast<int16_t>(ucnv_getMinCharSize(c));
  }
  if (!pivot) {
    pivot = static_cast<UChar*>(ramMalloc(kPivotUnits * sizeof(UChar)));
    if (!pivot) {
      ramAddMemoryError();
      return 1;
    }
    pivotPos = pivotLimit = pivot;
  }
  return 0;
}

void ZuTmpFileConverter::reset(ZUSIZE_T len) {
  length = len;
  if (writing && tmpFile) tmpFile->tmpTruncate(0);
  inputPos = inputLimit = nullptr;
  started_ = false;
  position = 0;
  pivotPos = pivotLimit = pivot;
  haveHeldLead_ = false;
  carryCount_ = 0;
  flushed_ = false;
  if (toUnicodeConverter) ucnv_reset(toUnicodeConverter);
  if (fromUnicodeConverter) ucnv_reset(fromUnicodeConverter);
  substitution.seen = 0;
}

// Takes the piece at position: to the end of its block (ZuTmpFile, MemFile)
// cut at length, or all of memory. No piece left: an empty one.
int ZuTmpFileConverter::nextPiece() {
  inputPos = inputLimit = nullptr;
  if (position >= length) return 0;
  ZUSIZE_T left = length - position;
  if (tmpFile) {
    ZUSIZE_T n = ZU_TMP_BLOCK - position % ZU_TMP_BLOCK;
    if (n > left) n = left;
    // A copy: the caller may use the store between two calls, and a
    // pointer into the window lives only until the next eviction.
    if (!inBuf_ && !(inBuf_ = allocBuffer(ZU_TMP_BLOCK))) return 1;
    if (tmpFile->tmpRead(position, inBuf_, n)) return 1;
    inputPos = reinterpret_cast<const char*>(inBuf_);
    inputLimit = inputPos + n;
    position += n;
  } else if (memFile) {
    void* p = nullptr;
    ZUSIZE_T n = 0;
    memFile->tmpPointer(position, &p, &n, 0);
    if (n > left) n = left;
    inputPos = static_cast<const char*>(p);
    inputLimit = inputPos + n;
    position += n;
  } else {
    inputPos = reinterpret_cast<const char*>(memData) + position;
    inputLimit = inputPos + left;
    position = length;
  }
  return 0;
}

// Decodes the rest of the piece into the empty pivot from its start.
int ZuTmpFileConverter::decodePiece() {
  pivotPos = pivotLimit = pivot;
  if (haveHeldLead_) {
    *pivotLimit++ = heldLead_;
    haveHeldLead_ = false;
  }
  if (!inputPos || inputPos == inputLimit) return 0;
  UErrorCode st = U_ZERO_ERROR;
  ucnv_toUnicode(toUnicodeConverter, &pivotLimit, pivot + kPivotUnits, &inputPos, inputLimit, nullptr, false, &st);
  if (U_FAILURE(st) && st != U_BUFFER_OVERFLOW_ERROR) return checkICUreturn(st);
  // A pair never spans two pivots: a cut at the end of the output finds
  // both halves of the character it cuts in the same pivot.
  bool moreFollows = st == U_BUFFER_OVERFLOW_ERROR || inputPos < inputLimit || position < length;
  if (moreFollows && pivotLimit > pivot && U16_IS_LEAD(pivotLimit[-1])) {
    heldLead_ = *--pivotLimit;
    haveHeldLead_ = true;
  }
  return 0;
}

// Encodes the pivot into [*out, outLimit) so that no character is cut: on a
// full output the bytes of the last, incomplete character are taken back and
// the pivot rewinds to it. *full: the output limit was reached.
int ZuTmpFileConverter::encodeCut(char** out, char* outLimit, bool* full) {
  *full = false;
  while (pivotPos < pivotLimit) {
    char* start = *out;
    ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - start);
    if (room == 0) {
      *full = true;
      return 0;
    }
    bool lastRound = room <= kCutRound;
    ZUSIZE_T n = lastRound ? room : kCutRound;
    if (offsetsCapacity < n) {
      int32_t* grown = static_cast<int32_t*>(ramRealloc(offsets, size_t(n) * sizeof(int32_t)));
      if (!grown) {
        ramAddMemoryError();
        return 1;
      }
      offsets = grown;
      offsetsCapacity = n;
    }
    const UChar* from = pivotPos;
    const UChar* src = pivotPos;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_fromUnicode(fromUnicodeConverter, out, start + n, &src, pivotLimit, offsets, false, &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
      // Does ICU hold bytes that did not fit? Drain them to find out.
      char held[64];
      char* heldEnd = held;
      const UChar* none = src;
      UErrorCode hs = U_ZERO_ERROR;
      ucnv_fromUnicode(fromUnicodeConverter, &heldEnd, held + sizeof held, &none, none, nullptr, false, &hs);
      const ZUSIZE_T heldBytes = static_cast<ZUSIZE_T>(heldEnd - held);
      if (heldEnd == held) {
        // The output ends after whole characters; the rest is still in the pivot.
        pivotPos = const_cast<UChar*>(src);
      } else if (!lastRound && static_cast<ZUSIZE_T>(outLimit - *out) >= heldBytes) {
        // Only a round ended: the character goes on in the output.
        memcpy(*out, held, heldBytes);
        *out += heldBytes;
        pivotPos = const_cast<UChar*>(src);
      } else {
        // The held bytes belong to the last character ICU consumed, at k:
        // its bytes in the output and the held ones start the next buffer.
        // The converter is not reset: its state goes on from there.
        ZUSIZE_T consumed = static_cast<ZUSIZE_T>(src - from);
        ZUSIZE_T k = consumed ? consumed - 1 : 0;
        if (k > 0 && U16_IS_TRAIL(from[k]) && U16_IS_LEAD(from[k - 1])) k--;
        ZUSIZE_T end = static_cast<ZUSIZE_T>(*out - start);
        ZUSIZE_T produced = end;
        while (produced > 0 && (offsets[produced - 1] < 0 || static_cast<ZUSIZE_T>(offsets[produced - 1]) >= k))
          produced--;
        const ZUSIZE_T cut = end - produced;
        if (carryCount_ + cut + heldBytes > sizeof carry_) {
          zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
          return 1;
        }
        memcpy(carry_ + carryCount_, start + produced, cut);
        memcpy(carry_ + carryCount_ + cut, held, heldBytes);
        carryCount_ += cut + heldBytes;
        *out = start + produced;
        pivotPos = const_cast<UChar*>(src);
        *full = true;
        return 0;
      }
      if (lastRound) {
        *full = true;
        return 0;
      }
      continue;
    }
    pivotPos = const_cast<UChar*>(src);
    if (U_FAILURE(st)) {
      ucnv_resetFromUnicode(fromUnicodeConverter);
      return checkICUreturn(st);
    }
  }
  return 0;
}

int ZuTmpFileConverter::convert(unsigned char* buffer, ZUSIZE_T size, int nullTerminate, ZUSSIZE_T* written,
                                int* more) {
  *written = 0;
  *more = 1;
  if (writing) {
    zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
    return 1;
  }
  if (openConverters()) return 1;
  if (!started_) {
    started_ = true;
    if (nextPiece() || decodePiece()) return 1;
  }
  // written is a signed 32-bit count.
  if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
  ZUSIZE_T term = nullTerminate ? static_cast<ZUSIZE_T>(minCharSize > 0 ? minCharSize : 1) : 0;
  if (size < term) {
    zuPostConversionDiagnostic(ZU_ERR_CONV_TRUNCATED);
    return 0;
  }
  char* out = reinterpret_cast<char*>(buffer);
  char* outLimit = out + (size - term);
  int rc = 0;
  for (;;) {
    if (carryCount_) {
      // With a terminator the carried bytes go in whole.
      out += zuEmitCarry(out, static_cast<ZUSIZE_T>(outLimit - out), carry_, &carryCount_, nullTerminate != 0);
      if (carryCount_) {
        if (nullTerminate) zuPostConversionDiagnostic(ZU_ERR_CONV_TRUNCATED);
        break;
      }
    }
    if (nullTerminate) {
      bool full;
      rc = encodeCut(&out, outLimit, &full);
      if (rc) break;
      if (full) {
        zuPostConversionDiagnostic(ZU_ERR_CONV_TRUNCATED);
        break;
      }
    } else {
      UErrorCode st = U_ZERO_ERROR;
      const UChar* src = pivotPos;
      ucnv_fromUnicode(fromUnicodeConverter, &out, outLimit, &src, pivotLimit, nullptr, false, &st);
      pivotPos = const_cast<UChar*>(src);
      // A full output: ICU keeps what did not fit for the next call.
      if (st == U_BUFFER_OVERFLOW_ERROR) break;
      if (U_FAILURE(st)) {
        rc = checkICUreturn(st);
        break;
      }
    }
    // The pivot is empty: decode more, taking pieces until one yields units.
    do {
      if ((!inputPos || inputPos == inputLimit) && nextPiece()) return 1;
      if ((rc = decodePiece()) != 0) break;
    } while (pivotPos == pivotLimit && position < length);
    if (rc) break;
    if (pivotPos == pivotLimit && (!inputPos || inputPos == inputLimit)) {
      if (!flushed_) {
        // The end of the value: what the target converter still holds (a
        // shift back to its initial state, pending bits) goes out too.
        flushed_ = true;
        char* t = carry_;
        const UChar* none = pivotPos;
        UErrorCode st = U_ZERO_ERROR;
        ucnv_fromUnicode(fromUnicodeConverter, &t, carry_ + sizeof carry_, &none, none, nullptr, true, &st);
        if (U_FAILURE(st)) {
          rc = checkICUreturn(st);
          break;
        }
        carryCount_ = static_cast<ZUSIZE_T>(t - carry_);
        if (carryCount_) continue;
      }
      *more = 0;
      break;
    }
  }
  if (nullTerminate && size > 0) memset(out, 0, term);
  *written = static_cast<ZUSSIZE_T>(out - reinterpret_cast<char*>(buffer));
  return rc;
}

int ZuTmpFileConverter::flushOut(const char* bytes, ZUSIZE_T n) {
  if (!n) return 0;
  if (addWouldOverflow(position, n)) return 1;
  if (tmpFile->tmpWrite(position, bytes, n)) return 1;
  position += n;
  return 0;
}

int ZuTmpFileConverter::convert(const unsigned char* data, ZUSIZE_T len, ZUSSIZE_T* total) {
  if (!writing) {
    *total = 0;
    zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
    return 1;
  }
  if (openConverters()) {
    *total = 0;
    return 1;
  }
  // The pivot is bounded and refilled until the piece is used up: a character
  // carried from the previous piece (or one byte decoding to a surrogate
  // pair) may need more units than this piece has bytes.
  const char* in = reinterpret_cast<const char*>(data);
  const char* inEnd = in + len;
  char local[kWriteChunk];
  for (;;) {
    UChar* pEnd = pivot;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_toUnicode(toUnicodeConverter, &pEnd, pivot + kPivotUnits, &in, inEnd, nullptr, false, &st);
    bool pivotFull = st == U_BUFFER_OVERFLOW_ERROR;
    if (U_FAILURE(st) && !pivotFull) {
      *total = 0;
      return checkICUreturn(st);
    }
    const UChar* src = pivot;
    if (tmpFile) {
      for (;;) {
        char* out = local;
        UErrorCode es = U_ZERO_ERROR;
        ucnv_fromUnicode(fromUnicodeConverter, &out, local + kWriteChunk, &src, pEnd, nullptr, false, &es);
        if (U_FAILURE(es) && es != U_BUFFER_OVERFLOW_ERROR) {
          *total = 0;
          return checkICUreturn(es);
        }
        if (flushOut(local, static_cast<ZUSIZE_T>(out - local))) return 1;
        if (es != U_BUFFER_OVERFLOW_ERROR && src == pEnd) break;
      }
    } else {
      char* base = reinterpret_cast<char*>(memData);
      char* out = base + position;
      UErrorCode es = U_ZERO_ERROR;
      ucnv_fromUnicode(fromUnicodeConverter, &out, base + length, &src, pEnd, nullptr, false, &es);
      position = static_cast<ZUSIZE_T>(out - base);
      if (es == U_BUFFER_OVERFLOW_ERROR) {
        *total = static_cast<ZUSSIZE_T>(position);
        checkICUreturn(es);
        return 1;
      }
      if (U_FAILURE(es)) {
        *total = 0;
        return checkICUreturn(es);
      }
    }
    if (!pivotFull && in == inEnd) break;
  }
  *total = static_cast<ZUSSIZE_T>(position);
  return 0;
}
