// Streaming character converters over a UTF-16 pivot.
//
// The pivot is either our own buffer or, for a UTF-16 source, the source
// piece itself. Its units are in host (little-endian) order when an ICU
// converter encodes them, and in the source's order when the target is
// UTF-16 too (they are then copied or swapped into the output). A lead
// surrogate at the pivot's end is held back while more input follows, so an
// encoder never starts a space in the middle of a character.
#include "zucharstream.h"

#include <cstring>
#include <utility>

#include "zuchar.h"
#include "zucodepage.h"
#include "zuerror.h"
#include "zuleadbyte.h"
#include "zumemory.h"
#include "zustreamutil.h"

namespace {

const ZUSIZE_T kPivotUnits = ZU_CHAR_PIVOT_BYTES / 2;

// Results of the steps below: ok, posted failure, failure kept in stickyError.
enum : int { STEP_OK = 0, STEP_FAILED = 1, STEP_STICKY = 2 };

void* allocBytes(size_t size) {
  void* p = ramMalloc(size);
  if (!p) ramAddMemoryError();
  return p;
}

inline uint16_t unitAt(const unsigned char* p, bool be) {
  return static_cast<uint16_t>(be ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8));
}
inline void putUnit(unsigned char* p, uint32_t u, bool be) {
  p[be ? 0 : 1] = static_cast<unsigned char>(u >> 8);
  p[be ? 1 : 0] = static_cast<unsigned char>(u);
}
inline bool aligned2(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 1) == 0; }

// Swaps the two bytes of every unit of an even byte count; in place allowed.
// Longer runs go 4 bytes at a time once the target is 4-byte aligned.
void swapUnits(unsigned char* dst, const unsigned char* src, size_t bytes) {
  if (bytes >= 16) {
    if ((reinterpret_cast<uintptr_t>(dst) & 3) == 2) {
      unsigned char a = src[0], b = src[1];
      dst[0] = b;
      dst[1] = a;
      dst += 2;
      src += 2;
      bytes -= 2;
    }
    for (; bytes >= 4; bytes -= 4, dst += 4, src += 4) {
      uint32_t w;
      memcpy(&w, src, 4);
      w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
      memcpy(dst, &w, 4);
    }
  }
  for (; bytes >= 2; bytes -= 2, dst += 2, src += 2) {
    unsigned char a = src[0], b = src[1];
    dst[0] = b;
    dst[1] = a;
  }
}

// A failure kept from an earlier step, posted again. Statuses that
// checkICUreturn reads as warnings still stopped the conversion here.
int postSticky(uint32_t sticky) {
  UErrorCode status = static_cast<UErrorCode>(sticky);
  if (status == U_ILLEGAL_CHAR_FOUND || status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status))
    return zuStreamFailed();
  return checkICUreturn(status);
}

}  // namespace

ZUSIZE_T zuIncompleteTail(int32_t codePage, const unsigned char* text, ZUSIZE_T length, int minCharSize,
                          int maxCharSize, UConverter* converter, unsigned char* scratch, UErrorCode* status) {
  *status = U_ZERO_ERROR;
  if (!length) return 0;
  if (codePage == 1013 || codePage == 1014) {
    const bool be = codePage == 1013;
    ZUSIZE_T cut = length & 1;
    ZUSIZE_T whole = length - cut;
    if (whole >= 2 && zuIsLeadSurrogate(unitAt(text + whole - 2, be))) cut += 2;
    return cut;
  }
  if (codePage == 106) return length - getCountOfUTF8Bytes(text, length);
  if (minCharSize > 0 && minCharSize == maxCharSize) return length % static_cast<ZUSIZE_T>(minCharSize);
  if (!converter || !scratch) return 0;
  // Decode without flushing; what the converter then holds is the tail.
  const char* s = reinterpret_cast<const char*>(text);
  const char* end = s + length;
  UChar* buffer = reinterpret_cast<UChar*>(scratch);
  for (;;) {
    UChar* t = buffer;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &t, buffer + ZU_CHAR_SCRATCH_BYTES / 2, &s, end, nullptr, false, &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(st)) {
      ucnv_resetToUnicode(converter);
      if (st < U_INVALID_CHAR_FOUND || st > U_ILLEGAL_CHAR_FOUND) *status = st;
      return 0;
    }
    break;
  }
  UErrorCode st = U_ZERO_ERROR;
  int32_t pending = ucnv_toUCountPending(converter, &st);
  ucnv_resetToUnicode(converter);
  if (U_FAILURE(st) || pending <= 0 || static_cast<ZUSIZE_T>(pending) > length) return 0;
  return static_cast<ZUSIZE_T>(pending);
}

namespace {
// zuIncompleteTail of the output [start, end), the scratch buffer of a
// converter's scan allocated on first need; 1 when that fails.
int spaceTail(int32_t codePage, const unsigned char* start, const unsigned char* end, int minCharSize,
              int maxCharSize, UConverter* converter, unsigned char** scratch, ZUSIZE_T* tail, UErrorCode* status) {
  if (converter && !*scratch) {
    *scratch = static_cast<unsigned char*>(allocBytes(ZU_CHAR_SCRATCH_BYTES));
    if (!*scratch) return 1;
  }
  *tail = zuIncompleteTail(codePage, start, static_cast<ZUSIZE_T>(end - start), minCharSize, maxCharSize, converter,
                           *scratch, status);
  return 0;
}
}  // namespace

// ================================================================ engine

ZuCharStreamConverter::ZuCharStreamConverter(ZuDataConvertType t, bool input, ZuDataSource* s, ZuDataSink* k,
                                             int32_t sourcePage, int32_t targetPage, ReportCodePageErrors mode)
    : ZuCharStreamConverter(t, input) {
  source = s;
  sink = k;
  sourceCodePage = sourcePage;
  targetCodePage = targetPage;
  substitution.mode = mode;
}

ZuCharStreamConverter::~ZuCharStreamConverter() {
  giveBackAll();
  ramFree(pivot);
  ramFree(ownBuffer);
  ramFree(scratch);
}

int ZuCharStreamConverter::prepareToCache() {
  giveBackAll();
  toUnicodeActive = fromUnicodeActive = 0;
  return 0;
}

int ZuCharStreamConverter::takeConverter(int32_t codePage, bool target, UConverter** converter,
                                         ICUSubstitutionErrorInfo** record) {
  *converter = nullptr;
  *record = nullptr;
  if (handleCache) {
    ICUSubstitutionErrorInfo* r = nullptr;
    UConverter* c = handleCache->getHandleForKey(codePage, &r);
    if (!c) return 1;
    *converter = c;
    *record = r;
    return 0;
  }
  UConverter* c = zuOpenCodePageConverter(codePage, 0, nullptr);
  if (!c) return 1;
  if (target && substitution.mode != 0) {
    substitution.seen = 0;
    if (zuSetSubstitutionCallback(c, &substitution)) {
      ucnv_close(c);
      return 1;
    }
    *record = &substitution;
  }
  *converter = c;
  return 0;
}

void ZuCharStreamConverter::giveBack(int32_t codePage, UConverter** converter, ICUSubstitutionErrorInfo** record,
                                     int active, bool toUnicodeSide) {
  if (!*converter) return;
  if (active) {
    if (toUnicodeSide)
      ucnv_resetToUnicode(*converter);
    else
      ucnv_resetFromUnicode(*converter);
  }
  if (handleCache)
    handleCache->addAssoc(codePage, *converter, *record);
  else
    ucnv_close(*converter);
  *converter = nullptr;
  *record = nullptr;
}

void ZuCharStreamConverter::giveBackAll() {
  giveBack(heldSourcePage_, &toUnicodeConverter, &sourceRecord, toUnicodeActive, true);
  giveBack(heldTargetPage_, &fromUnicodeConverter, &targetRecord, fromUnicodeActive, false);
  toUnicodeActive = fromUnicodeActive = 0;
}

int ZuCharStreamConverter::bindCodePages(int32_t src, int32_t tgt, int terminate) {
  stickyError = 0;
  const bool equal = src == tgt;
  // Source side.
  const bool needSource = !isUTF16(src) && !equal;
  if (toUnicodeConverter && needSource && heldSourcePage_ == src) {
    if (toUnicodeActive) ucnv_resetToUnicode(toUnicodeConverter);
  } else {
    giveBack(heldSourcePage_, &toUnicodeConverter, &sourceRecord, toUnicodeActive, true);
  }
  toUnicodeActive = 0;
  if (!toUnicodeConverter && needSource) {
    if (takeConverter(src, false, &toUnicodeConverter, &sourceRecord)) {
      sourceCodePage = 0;
      return 1;
    }
    heldSourcePage_ = src;
  }
  sourceCodePage = src;

  // Target side: a converter to encode, or (equal pages, output with a
  // terminator) to learn the sizes and find character boundaries.
  bool needTarget = !isUTF16(tgt) && (!equal || (!input_ && terminate));
  const bool keepFixed = equal && terminate && nullTerminate && tgt == targetCodePage && !fromUnicodeConverter &&
                         minCharSize > 0 && minCharSize == maxCharSize;
  if (keepFixed) needTarget = false;
  if (fromUnicodeConverter && needTarget && heldTargetPage_ == tgt) {
    if (fromUnicodeActive) ucnv_resetFromUnicode(fromUnicodeConverter);
  } else {
    giveBack(heldTargetPage_, &fromUnicodeConverter, &targetRecord, fromUnicodeActive, false);
  }
  fromUnicodeActive = 0;
  if (isUTF16(tgt)) {
    maxCharSize = minCharSize = 2;
  } else if (needTarget) {
    if (!fromUnicodeConverter) {
      if (takeConverter(tgt, true, &fromUnicodeConverter, &targetRecord)) {
        targetCodePage = 0;
        return 1;
      }
      heldTargetPage_ = tgt;
    }
    minCharSize = static_cast<int16_t>(ucnv_getMinCharSize(fromUnicodeConverter));
    maxCharSize = static_cast<int16_t>(ucnv_getMaxCharSize(fromUnicodeConverter));
    // A fixed width finds its boundaries by itself.
    if (equal && minCharSize == maxCharSize)
      giveBack(heldTargetPage_, &fromUnicodeConverter, &targetRecord, 0, false);
  } else if (!keepFixed) {
    maxCharSize = minCharSize = 0;
  }
  targetCodePage = tgt;
  return 0;
}

int ZuCharStreamConverter::ensureBuffers() {
  if (!pivot) {
    pivot = static_cast<UChar*>(allocBytes(ZU_CHAR_PIVOT_BYTES));
    if (!pivot) return 1;
  }
  return 0;
}

int ZuCharStreamConverter::takeSpace() {
  if (!sink) {
    outStart = outPos = outLimit = outEnd_ = nullptr;
    outSize = 0;
    sinkMore = 0;
    return 0;
  }
  if (!sinkDirect) {
    if (!ownBuffer) {
      ownBuffer = static_cast<unsigned char*>(allocBytes(ZU_CHAR_BUFFER_SIZE));
      if (!ownBuffer) return 1;
    }
    outStart = outPos = ownBuffer;
    outSize = ZU_CHAR_BUFFER_SIZE;
    outLimit = outEnd_ = ownBuffer + ZU_CHAR_BUFFER_SIZE;
    sinkMore = 1;
    return 0;
  }
  if (zuTakeSinkSpace(sink, &outStart, &outSize, &sinkMore)) return 1;
  outPos = outStart;
  outEnd_ = outStart + outSize;
  spaceLead_ = 0;
  ZUSIZE_T usable = outSize;
  if (nullTerminate && !sinkMore) {
    const ZUSIZE_T reserve = terminatorWidth();
    usable = usable > reserve ? usable - reserve : 0;
  }
  // The last space takes whole UTF-16 units (after the rest of a split
  // one); a space with more to come is filled to its end.
  if (!sinkMore && isUTF16(targetCodePage) && !equalPages() && usable > (splitCount_ & 1))
    usable -= (usable - (splitCount_ & 1)) & 1;
  outLimit = outStart + usable;
  return 0;
}

int ZuCharStreamConverter::resetSink() { return takeSpace(); }

void ZuCharStreamConverter::clearPiece() {
  inPos = inLimit = nullptr;
  pivotPos = pivotLimit = reinterpret_cast<const unsigned char*>(pivot);
  haveOddByte_ = haveHeldLead_ = false;
  pointerForm_ = bufferForm_ = false;
  encodedCount_ = 0;
  splitCount_ = 0;
}

void ZuCharStreamConverter::resetActiveConverters() {
  if (toUnicodeConverter && toUnicodeActive) ucnv_resetToUnicode(toUnicodeConverter);
  if (fromUnicodeConverter && fromUnicodeActive) ucnv_resetFromUnicode(fromUnicodeConverter);
  toUnicodeActive = fromUnicodeActive = 0;
}

int ZuCharStreamConverter::stickyResult() { return postSticky(stickyError); }

void ZuCharStreamConverter::reportSubstitution() {
  ICUSubstitutionErrorInfo* record = targetRecord;
  if (record && record->seen) {
    record->seen = 0;
    zuPostConversionDiagnostic(ZU_ERR_CONV_SUBSTITUTED);
  }
}

void ZuCharStreamConverter::restartStream() {
  resetActiveConverters();
  clearPiece();
  carryCount = 0;
  heldSurrogate = 0;
  lastPiece = 0;
  substitution.seen = 0;
  if (targetRecord) targetRecord->seen = 0;
  sourceMore = 1;
  ended_ = false;
}

int ZuCharStreamConverter::bindStream(ZuDataSource* s, ZuDataSink* k, int32_t sourcePage, int32_t targetPage,
                                      int terminate) {
  if (ensureBuffers()) return 1;
  if (bindCodePages(sourcePage, targetPage, terminate)) return 1;
  bindSource(s, 0);
  bindSink(k);
  nullTerminate = terminate;
  lastPiece = 0;
  ownerData = 0;
  heldSurrogate = 0;
  carryCount = 0;
  clearPiece();
  sourceMore = 1;
  ended_ = false;
  sinkDirect = sink ? sink->directBuffer : 0;
  return takeSpace();
}

int ZuCharStreamConverter::initStream(int terminate) {
  lastPiece = 0;
  toUnicodeActive = fromUnicodeActive = 0;
  stickyError = 0;
  sourceMore = 1;
  ended_ = false;
  if (bindCodePages(sourceCodePage, targetCodePage, terminate)) return 1;
  if (ensureBuffers()) return 1;
  substitution.seen = 0;
  clearPiece();
  if (!sink) return 0;
  sinkDirect = sink->directBuffer;
  return takeSpace();
}

// One convert of either direction: a kept failure again, else the copy or
// the transcoding of the derived class; then the substitution warning.
template <class Derived>
int ZuCharStreamConverter::convertAs(Derived& self) {
  if (!source || !sink) return zuStreamFailed();
  if (!pivot && ensureBuffers()) return 1;
  int r;
  if (stickyError) {
    r = stickyResult();
  } else {
    r = equalPages() ? self.copy() : self.transcode();
    if (r == STEP_STICKY) r = stickyResult();
  }
  reportSubstitution();
  return r;
}

int ZuCharStreamConverter::reportSpace(int more) {
  const ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
  if (sink->dataWritten(length, more)) return 1;
  lowerRemaining(length);
  outStart = outPos;
  spaceLead_ = 0;
  return 0;
}

int ZuCharStreamConverter::writeOwnBuffer(int more) {
  const ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - ownBuffer);
  if (sink->writeData(ownBuffer, length, more)) return 1;
  lowerRemaining(length);
  outStart = outPos = ownBuffer;
  outLimit = outEnd_;
  if (!more) ended_ = true;
  return 0;
}

int ZuCharStreamConverter::readIntoLastSpace() {
  if (sinkMore) return zuStreamFailed();  // the source was read by buffer: stay with it
  ZUSIZE_T got = 0;
  const ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - outPos);
  sourceMore = 0;
  if (source->getData(outPos, room, &got, &sourceMore)) return 1;
  bufferForm_ = true;
  outPos += zuMinSize(got, room);
  return 0;
}

void ZuCharStreamConverter::copyFromPiece(ZUSIZE_T n) {
  // No room (a null buffer of length 0) copies nothing.
  if (n) memcpy(outPos, inPos, n);
  outPos += n;
  inPos += n;
}

void ZuCharStreamConverter::putTerminator() {
  zuPutTerminator(outPos, static_cast<ZUSIZE_T>(outEnd_ - outPos), terminatorWidth());
}

bool ZuCharStreamConverter::inputExhausted() const {
  return pieceUsed() && inputEnds() && !toUnicodeActive && !haveOddByte_ && !haveHeldLead_;
}

bool ZuCharStreamConverter::drained() const {
  if (!pivotEmpty() || heldSurrogate || encodedCount_ || splitCount_ || !inputExhausted()) return false;
  return !(fromUnicodeConverter && fromUnicodeActive && !isUTF16(targetCodePage));
}

int ZuCharStreamConverter::nextPiece() {
  ZUSIZE_T length = 0;
  if (zuTakePiece(source, &inPos, &length, &sourceMore)) return 1;
  pointerForm_ = true;
  inLimit = inPos + length;
  return 0;
}

// ---------------------------------------------------------------- decoding

namespace {
// Keeps a lead surrogate at the pivot's end back while more input follows.
inline void holdLead(const unsigned char*& pivotPos, const unsigned char*& pivotLimit, bool be, bool moreInput,
                     unsigned char* held, bool& haveHeld) {
  if (!moreInput || pivotLimit - pivotPos < 2) return;
  if (!zuIsLeadSurrogate(unitAt(pivotLimit - 2, be))) return;
  memcpy(held, pivotLimit - 2, 2);
  haveHeld = true;
  pivotLimit -= 2;
}
}  // namespace

int ZuCharStreamConverter::fillUTF16Pivot() {
  const bool sourceBE = sourceCodePage == 1013;
  // ICU encodes host-order units; UTF-16 output is swapped on the way out.
  const bool order = isUTF16(targetCodePage) ? sourceBE : false;
  const bool swap = sourceBE != order;
  if (pieceUsed() && inputEnds() && haveOddByte_) {
    // The value ends inside a unit.
    haveOddByte_ = false;
    stickyError = U_TRUNCATED_CHAR_FOUND;
    return STEP_STICKY;
  }
  ZUSIZE_T avail = static_cast<ZUSIZE_T>(inLimit - inPos);
  if (!avail && !haveHeldLead_) {
    pivotPos = pivotLimit = reinterpret_cast<const unsigned char*>(pivot);
  } else if (!haveOddByte_ && !haveHeldLead_ && !swap && (isUTF16(targetCodePage) || aligned2(inPos))) {
    // The piece itself is the pivot.
    ZUSIZE_T whole = avail & ~static_cast<ZUSIZE_T>(1);
    pivotPos = inPos;
    pivotLimit = inPos + whole;
    inPos += whole;
    if (inPos != inLimit) {
      oddByte_ = *inPos++;
      haveOddByte_ = true;
    }
  } else {
    unsigned char* p = reinterpret_cast<unsigned char*>(pivot);
    unsigned char* end = p + ZU_CHAR_PIVOT_BYTES;
    if (haveHeldLead_) {
      memcpy(p, heldLead_, 2);
      p += 2;
      haveHeldLead_ = false;
    }
    if (haveOddByte_ && inPos != inLimit) {
      unsigned char u[2] = {oddByte_, *inPos++};
      if (swap) std::swap(u[0], u[1]);
      memcpy(p, u, 2);
      p += 2;
      haveOddByte_ = false;
    }
    ZUSIZE_T n = zuMinSize(static_cast<ZUSIZE_T>(inLimit - inPos) & ~static_cast<ZUSIZE_T>(1),
                           static_cast<ZUSIZE_T>(end - p));
    if (n != 0) {  // an empty piece may have no buffer at all
      if (swap)
        swapUnits(p, inPos, n);
      else
        memcpy(p, inPos, n);
    }
    p += n;
    inPos += n;
    if (inLimit - inPos == 1 && !haveOddByte_) {
      oddByte_ = *inPos++;
      haveOddByte_ = true;
    }
    pivotPos = reinterpret_cast<const unsigned char*>(pivot);
    pivotLimit = p;
  }
  pivotBE_ = order;
  if (pieceUsed() && inputEnds() && haveOddByte_) {
    // Deliver what came before the broken unit first; the next step fails.
    if (pivotEmpty()) {
      haveOddByte_ = false;
      stickyError = U_TRUNCATED_CHAR_FOUND;
      return STEP_STICKY;
    }
  }
  const bool moreInput = !pieceUsed() || !inputEnds() || haveOddByte_;
  holdLead(pivotPos, pivotLimit, pivotBE_, moreInput, heldLead_, haveHeldLead_);
  return STEP_OK;
}

int ZuCharStreamConverter::decodeStep(bool intoOutput, bool* full) {
  if (pieceUsed() && sourceMore) {
    if (nextPiece()) return STEP_FAILED;
  }
  if (isUTF16(sourceCodePage)) return fillUTF16Pivot();
  if (pieceUsed() && !toUnicodeActive && !haveHeldLead_) return STEP_OK;
  const bool flush = inputEnds();
  static const char kEmpty[1] = {0};
  const char* s = inPos ? reinterpret_cast<const char*>(inPos) : kEmpty;
  const char* sLimit = inPos ? reinterpret_cast<const char*>(inLimit) : kEmpty;
  UErrorCode status = U_ZERO_ERROR;
  // The final flush goes through the pivot: decoding it straight into a full
  // output would report the output as cut although everything is there.
  const bool direct = intoOutput && isUTF16(targetCodePage) && aligned2(outPos) && pivotEmpty() && !heldSurrogate &&
                      !haveHeldLead_ && !splitCount_ && !(pieceUsed() && flush);
  if (direct) {
    // Straight into the UTF-16 output.
    ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - outPos) & ~static_cast<ZUSIZE_T>(1);
    if (room < 2) {
      *full = true;
      return STEP_OK;
    }
    UChar* start = reinterpret_cast<UChar*>(outPos);
    UChar* t = start;
    ucnv_toUnicode(toUnicodeConverter, &t, start + room / 2, &s, sLimit, nullptr, flush, &status);
    if (inPos) inPos = reinterpret_cast<const unsigned char*>(s);
    unsigned char* produced = reinterpret_cast<unsigned char*>(t);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      toUnicodeActive = 1;
      *full = true;
      // A last space is filled to its last whole unit: the halves of a pair
      // may part there as UTF-16 units do, the trail starting the next.
    } else if (U_FAILURE(status)) {
      ucnv_resetToUnicode(toUnicodeConverter);
      toUnicodeActive = 0;
      stickyError = status;
      return STEP_STICKY;
    } else {
      toUnicodeActive = !flush;
    }
    if (targetCodePage == 1013) swapUnits(outPos, outPos, static_cast<size_t>(produced - outPos));
    outPos = produced;
    return STEP_OK;
  }
  // Into the pivot.
  UChar* base = pivot;
  if (haveHeldLead_) {
    memcpy(base, heldLead_, 2);
    base++;
    haveHeldLead_ = false;
  }
  UChar* t = base;
  ucnv_toUnicode(toUnicodeConverter, &t, pivot + kPivotUnits, &s, sLimit, nullptr, flush, &status);
  if (inPos) inPos = reinterpret_cast<const unsigned char*>(s);
  pivotPos = reinterpret_cast<const unsigned char*>(pivot);
  pivotLimit = reinterpret_cast<const unsigned char*>(t);
  pivotBE_ = false;
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    toUnicodeActive = 1;
  } else if (U_FAILURE(status)) {
    ucnv_resetToUnicode(toUnicodeConverter);
    toUnicodeActive = 0;
    pivotPos = pivotLimit;
    stickyError = status;
    return STEP_STICKY;
  } else {
    toUnicodeActive = !flush;
  }
  const bool moreInput = !pieceUsed() || !inputEnds() || toUnicodeActive;
  holdLead(pivotPos, pivotLimit, false, moreInput, heldLead_, haveHeldLead_);
  return STEP_OK;
}

// ---------------------------------------------------------------- encoding

int ZuCharStreamConverter::encodeStep(bool* full) {
  if (isUTF16(targetCodePage)) return encodeUTF16(full);
  if (lastSpaceWithTerminator()) return encodeICUTail(full);
  return encodeICU(full);
}

int ZuCharStreamConverter::encodeICU(bool* full) {
  if (encodedCount_ && !emitEncoded(false)) {
    *full = true;
    return STEP_OK;
  }
  const bool flush = inputExhausted();
  if (pivotEmpty() && !(fromUnicodeActive && flush)) return STEP_OK;
  const UChar* s = reinterpret_cast<const UChar*>(pivotPos);
  char* t = reinterpret_cast<char*>(outPos);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(fromUnicodeConverter, &t, reinterpret_cast<char*>(outLimit), &s,
                   reinterpret_cast<const UChar*>(pivotLimit), nullptr, flush, &status);
  outPos = reinterpret_cast<unsigned char*>(t);
  pivotPos = reinterpret_cast<const unsigned char*>(s);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    fromUnicodeActive = 1;
    *full = true;
    return STEP_OK;
  }
  if (U_FAILURE(status)) {
    ucnv_resetFromUnicode(fromUnicodeConverter);
    fromUnicodeActive = 0;
    stickyError = status;
    return STEP_STICKY;
  }
  fromUnicodeActive = !flush;
  return STEP_OK;
}

bool ZuCharStreamConverter::emitEncoded(bool whole) {
  outPos += zuEmitCarry(outPos, static_cast<ZUSIZE_T>(outLimit - outPos), scratch, &encodedCount_, whole);
  return encodedCount_ == 0;
}

// Encodes units (none: the closing flush) into scratch, to go out by
// emitEncoded. No flush in between: a stateful target keeps its state from
// character to character, and a byte-order mark is written once.
int ZuCharStreamConverter::encodeIntoScratch(const UChar* s, ZUSIZE_T units, bool flush) {
  if (!scratch && !(scratch = static_cast<unsigned char*>(allocBytes(ZU_CHAR_SCRATCH_BYTES)))) return STEP_FAILED;
  char* t = reinterpret_cast<char*>(scratch);
  const UChar* from = s;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(fromUnicodeConverter, &t, reinterpret_cast<char*>(scratch) + ZU_CHAR_SCRATCH_BYTES, &s,
                   from + units, nullptr, flush, &status);
  fromUnicodeActive = !flush;
  if (U_FAILURE(status)) {
    // A character of more than the scratch buffer is as broken as any.
    ucnv_resetFromUnicode(fromUnicodeConverter);
    fromUnicodeActive = 0;
    stickyError = static_cast<uint32_t>(status == U_BUFFER_OVERFLOW_ERROR ? U_INTERNAL_PROGRAM_ERROR : status);
    return STEP_STICKY;
  }
  pivotPos = reinterpret_cast<const unsigned char*>(s);
  encodedCount_ = static_cast<ZUSIZE_T>(t - reinterpret_cast<char*>(scratch));
  return STEP_OK;
}

// The last space with a terminator: in bulk while a generous reserve is
// left, then one character at a time, so that the space ends after a whole
// character. A character that does not fit is kept encoded and starts the
// next space.
int ZuCharStreamConverter::encodeICUTail(bool* full) {
  const ZUSIZE_T reserve = 32 + 2 * static_cast<ZUSIZE_T>(maxCharSize > 4 ? maxCharSize : 4);
  for (;;) {
    if (encodedCount_ && !emitEncoded(true)) {
      *full = true;
      return STEP_OK;
    }
    const bool exhausted = inputExhausted();
    if (pivotEmpty()) {
      if (!(fromUnicodeActive && exhausted)) return STEP_OK;
      // End of the value: what the converter still holds (a shift back).
      int r = encodeIntoScratch(reinterpret_cast<const UChar*>(pivotPos), 0, true);
      if (r || !encodedCount_) return r;
      continue;
    }
    const ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - outPos);
    const UChar* s = reinterpret_cast<const UChar*>(pivotPos);
    const UChar* sLimit = reinterpret_cast<const UChar*>(pivotLimit);
    UErrorCode status = U_ZERO_ERROR;
    if (room > reserve) {
      char* t = reinterpret_cast<char*>(outPos);
      ucnv_fromUnicode(fromUnicodeConverter, &t, reinterpret_cast<char*>(outLimit - reserve), &s, sLimit, nullptr,
                       exhausted, &status);
      pivotPos = reinterpret_cast<const unsigned char*>(s);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        // The converter keeps the rest of a split character; the reserve
        // takes it.
        status = U_ZERO_ERROR;
        ucnv_fromUnicode(fromUnicodeConverter, &t, reinterpret_cast<char*>(outLimit), &s, s, nullptr, false, &status);
        fromUnicodeActive = 1;
      } else {
        fromUnicodeActive = !exhausted;
      }
      outPos = reinterpret_cast<unsigned char*>(t);
      if (U_FAILURE(status)) {
        ucnv_resetFromUnicode(fromUnicodeConverter);
        fromUnicodeActive = 0;
        stickyError = status;
        return STEP_STICKY;
      }
      continue;
    }
    ZUSIZE_T units = static_cast<ZUSIZE_T>(sLimit - s);
    ZUSIZE_T length = zuIsLeadSurrogate(s[0]) && units >= 2 && zuIsTrailSurrogate(s[1]) ? 2 : 1;
    int r = encodeIntoScratch(s, length, false);
    if (r) return r;
  }
}

bool ZuCharStreamConverter::emitSplitCarry(bool whole) {
  const ZUSIZE_T n = zuEmitCarry(outPos, static_cast<ZUSIZE_T>(outLimit - outPos), splitCarry_, &splitCount_, whole);
  if (outPos == outStart) spaceLead_ = n;
  outPos += n;
  return splitCount_ == 0;
}

int ZuCharStreamConverter::encodeUTF16(bool* full) {
  const bool targetBE = targetCodePage == 1013;
  if (splitCount_ && !emitSplitCarry(lastSpaceWithTerminator())) {
    *full = true;
    return STEP_OK;
  }
  if (heldSurrogate) {
    // In a last space the pair goes in whole or not at all.
    if (outLimit - outPos < (lastSpaceWithTerminator() ? 4 : 2)) {
      *full = true;
      return STEP_OK;
    }
    putUnit(outPos, heldSurrogate, targetBE);
    outPos += 2;
    heldSurrogate = 0;
  }
  if (pivotEmpty()) return STEP_OK;
  const ZUSIZE_T bytes = static_cast<ZUSIZE_T>(pivotLimit - pivotPos);
  const ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - outPos) & ~static_cast<ZUSIZE_T>(1);
  const ZUSIZE_T n = zuMinSize(bytes, room);
  if (n && pivotBE_ == targetBE)
    memcpy(outPos, pivotPos, n);
  else if (n)
    swapUnits(outPos, pivotPos, n);
  outPos += n;
  pivotPos += n;
  // A last space is filled to its last whole unit (see decodeStep).
  if (n < bytes) *full = true;
  return STEP_OK;
}

// Fills the current space until it is full, the value is drained, or (input
// direction) the piece is used up while the value goes on.
int ZuCharStreamConverter::fillSpace(bool* full) {
  const bool intoOutput = isUTF16(targetCodePage) && !isUTF16(sourceCodePage);
  for (;;) {
    int r = encodeStep(full);
    if (r) return r;
    if (*full) return splitAtEnd(full);
    if (drained()) return STEP_OK;
    if (pieceUsed() && !sourceMore && !inputEnds() && pivotEmpty()) return STEP_OK;
    r = decodeStep(intoOutput, full);
    if (r) return r;
    if (*full) return splitAtEnd(full);
  }
}

int ZuCharStreamConverter::splitAtEnd(bool* full) {
  if (!sinkDirect || !sinkMore || outLimit - outPos != 1 || !isUTF16(targetCodePage)) return STEP_OK;
  if (heldSurrogate) {
    // Back into the pivot, where its trail follows it.
    putUnit(heldLead_, heldSurrogate, false);
    haveHeldLead_ = true;
    heldSurrogate = 0;
  }
  while (pivotEmpty()) {
    const bool stalled = pieceUsed() && !sourceMore;
    bool ignored = false;
    int r = decodeStep(false, &ignored);
    if (r) return r;
    if (pivotEmpty() && stalled) {
      // No unit before the next piece: the space stays open for it.
      *full = false;
      return STEP_OK;
    }
  }
  const bool targetBE = targetCodePage == 1013;
  unsigned char bytes[4];
  const uint16_t unit = unitAt(pivotPos, pivotBE_);
  putUnit(bytes, unit, targetBE);
  ZUSIZE_T take = 2;
  // A pair travels together, so that a last space can take its rest whole.
  if (zuIsLeadSurrogate(unit) && pivotLimit - pivotPos >= 4 && zuIsTrailSurrogate(unitAt(pivotPos + 2, pivotBE_))) {
    putUnit(bytes + 2, unitAt(pivotPos + 2, pivotBE_), targetBE);
    take = 4;
  }
  pivotPos += take;
  *outPos++ = bytes[0];
  memcpy(splitCarry_, bytes + 1, take - 1);
  splitCount_ = static_cast<uint32_t>(take - 1);
  return STEP_OK;
}

// ================================================================ ZuCharConverter

ZuCharConverter::ZuCharConverter(ZuDataSource* s, ZuDataSink* k, int32_t sourcePage, int32_t targetPage, int nt,
                                 ReportCodePageErrors mode)
    : ZuCharStreamConverter(ZU_CONVERT_CHAR, false, s, k, sourcePage, targetPage, mode) {
  nullTerminate = nt;
}

int ZuCharConverter::reset(ZuDataSource* s, ZuDataSink* k, int32_t sourcePage, int32_t targetPage, int nt) {
  if (bindStream(s, k, sourcePage, targetPage, nt)) return 1;
  return preFetch();
}

int ZuCharConverter::init() {
  if (initStream(nullTerminate)) return 1;
  return source ? preFetch() : 0;
}

int ZuCharConverter::reset() {
  if (source && source->reset()) return 1;
  if (sink && sink->reset()) return 1;
  if (resetSink()) return 1;
  restartStream();
  return 0;
}

int ZuCharConverter::preFetch() {
  // The first piece goes into the pivot only: the output space may still be
  // replaced before the first convert.
  if (equalPages() || !source || !pivot) return 0;
  bool full = false;
  int r = decodeStep(false, &full);
  return r == STEP_FAILED ? 1 : 0;
}

void ZuCharConverter::calculateSinkBytes(ZUSIZE_T sourceBytes, ZUSIZE_T sourceChars) {
  remainingBytes = ZU_UNKNOWN_BYTES;
  if (sourceBytes == ZU_UNKNOWN_BYTES && sourceChars == ZU_UNKNOWN_BYTES) return;
  auto sizesOf = [this](int32_t cp, UConverter* held, int32_t* maximum, int32_t* minimum) {
    if (cp >= 1013 && cp <= 1015) {
      *maximum = *minimum = 2;
    } else if (held) {
      *maximum = ucnv_getMaxCharSize(held);
      *minimum = ucnv_getMinCharSize(held);
    } else if (handleCache) {
      handleCache->getCharSizes(cp, maximum, minimum);
    } else {
      UConverter* c = zuOpenCodePageConverter(cp, 0, nullptr);
      if (!c) {
        *maximum = *minimum = 0;
        return;
      }
      *maximum = ucnv_getMaxCharSize(c);
      *minimum = ucnv_getMinCharSize(c);
      ucnv_close(c);
    }
  };
  auto times = [](ZUSIZE_T count, int32_t width) -> uint32_t {
    uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(width > 0 ? width : 1);
    return bytes < ZU_UNKNOWN_BYTES ? static_cast<uint32_t>(bytes) : ZU_UNKNOWN_BYTES;
  };
  int32_t tmax = maxCharSize, tmin = minCharSize;
  if (tmax == 0) sizesOf(targetCodePage, fromUnicodeConverter, &tmax, &tmin);
  if (equalPages()) {
    if (sourceBytes != ZU_UNKNOWN_BYTES)
      remainingBytes = sourceBytes;
    else if (tmax > 0 && tmax == tmin)
      remainingBytes = times(sourceChars, tmax);
    return;
  }
  ZUSIZE_T count = sourceChars;
  if (count == ZU_UNKNOWN_BYTES) {
    int32_t smax = 0, smin = 0;
    sizesOf(sourceCodePage, toUnicodeConverter, &smax, &smin);
    if (sourceCodePage >= 1013 && sourceCodePage <= 1015)
      count = sourceBytes / 2;
    else if (smax > 0 && smax == smin)
      count = sourceBytes / static_cast<ZUSIZE_T>(smax);
    else
      return;
  }
  if (tmax > 0 && tmax == tmin) remainingBytes = times(count, tmax);
}

int ZuCharConverter::calculateSinkBytes(ZuTmpFileSink* spill, ZuTmpFileSource* spillSource,
                                        ZuDataSource** oldSource) {
  const int savedTerminate = nullTerminate;
  // The terminator stays off through the rebinding: the copy's sizes are
  // taken afresh.
  return zuSpillDetour(
      *this, spill, spillSource, oldSource, 1,
      [&]() {
        nullTerminate = 0;
        return takeSpace();
      },
      [&]() { nullTerminate = savedTerminate; },
      [&](ZuDataSink* savedSink) {
        return reset(spillSource, savedSink, targetCodePage, targetCodePage, savedTerminate);
      });
}

int ZuCharConverter::convert() { return convertAs(*this); }

int ZuCharConverter::transcode() {
  if (ended_ && !sinkDirect) return 0;
  for (;;) {
    bool full = false;
    int r = fillSpace(&full);
    if (r) return r;
    const int left = drained() ? 0 : 1;
    if (!left && loneLeadAtEnd()) return STEP_STICKY;
    if (!sinkDirect) {
      if (writeOwnBuffer(left)) return 1;
      if (!left) return 0;
      continue;
    }
    const bool last = !sinkMore;
    if (left && !last && outPos == outStart) return zuStreamFailed();  // a space too small to take a character
    if (!left) ended_ = true;
    if (nullTerminate && last) putTerminator();
    if (reportSpace(left)) return 1;
    if (!left || last) return 0;
    if (takeSpace()) return 1;
  }
}

// The value ends in the last space with a terminator on a high surrogate
// that no low one can follow any more: a broken character, not text.
bool ZuCharConverter::loneLeadAtEnd() {
  if (!isUTF16(targetCodePage) || !lastSpaceWithTerminator()) return false;
  ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
  if (length < spaceLead_ + 2) return false;
  length -= spaceLead_;  // the rest of a unit split off the space before
  if ((length & 1) || !zuIsLeadSurrogate(unitAt(outPos - 2, targetCodePage == 1013))) return false;
  stickyError = U_TRUNCATED_CHAR_FOUND;
  return true;
}

int ZuCharConverter::copyBoundary(ZUSIZE_T* cut) {
  *cut = 0;
  // UTF-16 ends on the last whole unit: a pair may part between spaces.
  if (isUTF16(targetCodePage)) {
    *cut = static_cast<ZUSIZE_T>(outPos - outStart) & 1;
    return 0;
  }
  UErrorCode status = U_ZERO_ERROR;
  ZUSIZE_T n = 0;
  if (spaceTail(targetCodePage, outStart, outPos, minCharSize, maxCharSize, fromUnicodeConverter, &scratch, &n,
                &status))
    return 1;
  if (U_FAILURE(status)) {
    stickyError = status;
    return STEP_STICKY;
  }
  *cut = n <= sizeof carry ? n : 0;
  return 0;
}

// Ends a space of the copy: with a terminator and data left, the bytes of
// a cut character move to carry; then the terminator and dataWritten.
int ZuCharConverter::finishCopySpace(int more) {
  if (!more && loneLeadAtEnd()) return STEP_STICKY;
  const bool last = !sinkMore;
  if (more && nullTerminate && last) {
    ZUSIZE_T cut = 0;
    int r = copyBoundary(&cut);
    if (r) return r;
    if (cut) {
      // Carried bytes ahead of the piece's rest keep their order.
      memmove(carry + cut, carry, carryCount);
      memcpy(carry, outPos - cut, cut);
      carryCount += static_cast<uint32_t>(cut);
      outPos -= cut;
    }
  }
  if (nullTerminate && last) putTerminator();
  if (!more) ended_ = true;
  return reportSpace(more);
}

int ZuCharConverter::copy() {
  if (!sinkDirect) {
    if (ended_) return 0;
    for (;;) {
      if (nextPiece()) return 1;
      const ZUSIZE_T length = static_cast<ZUSIZE_T>(inLimit - inPos);
      // An empty last piece still ends the value.
      if (sink->writeData(inPos, length, sourceMore)) return 1;
      lowerRemaining(length);
      inPos = inLimit;
      if (!sourceMore) {
        ended_ = true;
        return 0;
      }
    }
  }
  if (carryCount) {
    if (static_cast<ZUSIZE_T>(outLimit - outPos) < carryCount) return finishCopySpace(1);
    memcpy(outPos, carry, carryCount);
    outPos += carryCount;
    carryCount = 0;
  }
  for (;;) {
    if (pieceUsed() && sourceMore && !ended_) {
      if (readsLastSpace()) {
        // The last space of the last piece: read straight into it.
        if (readIntoLastSpace()) return 1;
        return finishCopySpace(sourceMore);
      }
      if (nextPiece()) return 1;
    }
    if (pieceUsed() && (!sourceMore || ended_)) return finishCopySpace(0);
    const ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - outPos);
    const ZUSIZE_T avail = static_cast<ZUSIZE_T>(inLimit - inPos);
    if (avail > room) {
      copyFromPiece(room);
      if (!sinkMore) return finishCopySpace(1);
      if (outPos == outStart) return zuStreamFailed();  // a space that takes nothing
      if (reportSpace(1) || takeSpace()) return 1;
      continue;
    }
    copyFromPiece(avail);
  }
}

// ================================================================ ZuCharConverterInput

ZuCharConverterInput::ZuCharConverterInput(ZuDataSource* s, ZuDataSink* k, int32_t sourcePage, int32_t targetPage,
                                           ReportCodePageErrors mode)
    : ZuCharStreamConverter(ZU_CONVERT_CHAR_INPUT, true, s, k, sourcePage, targetPage, mode) {}

// Parameter data never ends with a terminator.
int ZuCharConverterInput::reset(ZuDataSource* s, ZuDataSink* k, int32_t sourcePage, int32_t targetPage) {
  nullTerminate = 0;
  return bindStream(s, k, sourcePage, targetPage, 0);
}

int ZuCharConverterInput::init() {
  nullTerminate = 0;
  return initStream(0);
}

int ZuCharConverterInput::reset() {
  if (source && source->reset()) return 1;
  if (resetSource()) return 1;
  if (sink && sink->reset()) return 1;
  if (resetSink()) return 1;
  restartStream();
  return 0;
}

int ZuCharConverterInput::resetSource() {
  sourceMore = 1;
  // A pivot that is the piece itself goes with it.
  const uintptr_t own = reinterpret_cast<uintptr_t>(pivot);
  const uintptr_t at = reinterpret_cast<uintptr_t>(pivotPos);
  if (at < own || at > own + ZU_CHAR_PIVOT_BYTES) pivotPos = pivotLimit = reinterpret_cast<unsigned char*>(pivot);
  inPos = inLimit = nullptr;
  pointerForm_ = bufferForm_ = false;
  ended_ = false;
  return source ? source->reset() : 0;
}

int ZuCharConverterInput::flushSink() {
  if (!sink) return zuStreamFailed();
  if (ended_ || lastPiece) return 0;
  // Ending the value flushes what the converters hold and sends the rest.
  lastPiece = 1;
  return convert();
}

int ZuCharConverterInput::convert() { return convertAs(*this); }

int ZuCharConverterInput::transcode() {
  if (ended_) return 0;
  for (;;) {
    bool full = false;
    int r = fillSpace(&full);
    if (r) return r;
    const bool done = drained();
    // The piece is used up and the value goes on: the output stays.
    if (!full && !done) return 0;
    const int more = done ? 0 : 1;
    if (!sinkDirect) {
      if (writeOwnBuffer(more)) return 1;
      if (done) return 0;
      continue;
    }
    if (!done && sinkMore && outPos == outStart) return zuStreamFailed();  // a space too small to take a character
    // Without more space the sink records the cut.
    if (reportSpace(more)) return 1;
    if (done) {
      ended_ = true;
      return 0;
    }
    if (!sinkMore) return 0;
    if (takeSpace()) return 1;
  }
}

int ZuCharConverterInput::copy() {
  if (ended_) return 0;
  if (!sinkDirect) {
    for (;;) {
      if (pieceUsed()) {
        if (!sourceMore) {
          if (!lastPiece) return 0;
          ended_ = true;
          return sink->writeData(nullptr, 0, 0);
        }
        if (nextPiece()) return 1;
      }
      const ZUSIZE_T length = static_cast<ZUSIZE_T>(inLimit - inPos);
      const int more = sourceMore || !lastPiece;
      if (length || !more) {
        if (sink->writeData(inPos, length, more)) return 1;
        lowerRemaining(length);
      }
      inPos = inLimit;
      if (!more) {
        ended_ = true;
        return 0;
      }
      if (!sourceMore) return 0;
    }
  }
  for (;;) {
    if (pieceUsed() && sourceMore) {
      if (readsLastSpace()) {
        // The last space of the last piece: read straight into it.
        if (readIntoLastSpace()) return 1;
        if (!sourceMore) ended_ = true;
        return reportSpace(sourceMore);
      }
      if (nextPiece()) return 1;
    }
    if (pieceUsed() && !sourceMore) {
      if (!lastPiece) return 0;  // the output stays for the next piece
      ended_ = true;
      return reportSpace(0);
    }
    const ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - outPos);
    const ZUSIZE_T avail = static_cast<ZUSIZE_T>(inLimit - inPos);
    if (avail > room) {
      copyFromPiece(room);
      if (outPos == outStart && sinkMore) return zuStreamFailed();
      if (reportSpace(1)) return 1;
      if (!sinkMore) return 0;
      if (takeSpace()) return 1;
      continue;
    }
    copyFromPiece(avail);
  }
}

// ================================================================ ZuSimpleCharConverter

ZuSimpleCharConverter::~ZuSimpleCharConverter() {
  giveBack();
  ramFree(scratch);
}

void ZuSimpleCharConverter::giveBack() {
  if (!boundaryConverter) return;
  if (toUnicodeActive) ucnv_resetToUnicode(boundaryConverter);
  if (handleCache)
    handleCache->addAssoc(codePage, boundaryConverter, boundaryRecord);
  else
    ucnv_close(boundaryConverter);
  boundaryConverter = nullptr;
  boundaryRecord = nullptr;
  toUnicodeActive = 0;
}

int ZuSimpleCharConverter::setSizes(int32_t cp, int terminate) {
  if (boundaryConverter && cp == codePage) {
    if (toUnicodeActive) ucnv_resetToUnicode(boundaryConverter);
    toUnicodeActive = 0;
    return 0;
  }
  giveBack();
  if (cp == 1013 || cp == 1014) {
    maxCharSize = minCharSize = 2;
  } else if (terminate) {
    UConverter* c = nullptr;
    ICUSubstitutionErrorInfo* record = nullptr;
    if (handleCache) {
      c = handleCache->getHandleForKey(cp, &record);
    } else {
      c = zuOpenCodePageConverter(cp, 0, nullptr);
    }
    if (!c) return 1;
    boundaryConverter = c;
    boundaryRecord = record;
    codePage = cp;
    maxCharSize = static_cast<int16_t>(ucnv_getMaxCharSize(c));
    minCharSize = static_cast<int16_t>(ucnv_getMinCharSize(c));
    // UTF-8 and fixed widths find their boundaries without it.
    if (minCharSize == maxCharSize || cp == 106) giveBack();
  } else {
    maxCharSize = minCharSize = 0;
  }
  return 0;
}

int ZuSimpleCharConverter::takeSpace() {
  if (!sink || sink->type != ZU_SINK_MEMORY) return zuStreamFailed();
  int more = 0;
  if (zuTakeSinkSpace(sink, &outStart, &outSize, &more)) return 1;
  outPos = outStart;
  ZUSIZE_T usable = outSize;
  if (nullTerminate) {
    ZUSIZE_T reserve = minCharSize > 0 ? static_cast<ZUSIZE_T>(minCharSize) : 1;
    usable = usable > reserve ? usable - reserve : 0;
  }
  outLimit = outStart + usable;
  return 0;
}

int ZuSimpleCharConverter::reset(const unsigned char* data, ZUSIZE_T length, ZuDataSink* k, int32_t cp, int nt) {
  stickyError = 0;
  const bool fixed = minCharSize > 0 && minCharSize == maxCharSize;
  if (!(sized_ && cp == codePage && nt == nullTerminate && nt && fixed)) {
    if (setSizes(cp, nt)) return 1;
  }
  sized_ = true;
  codePage = cp;
  nullTerminate = nt;
  bindSink(k);
  lastPiece = 0;
  ownerData = 0;
  inPos = data;
  inLimit = data ? data + length : data;
  return takeSpace();
}

int ZuSimpleCharConverter::init() {
  lastPiece = 0;
  toUnicodeActive = 0;
  stickyError = 0;
  substitution.seen = 0;
  if (setSizes(codePage, nullTerminate)) return 1;
  sized_ = true;
  return 0;
}

int ZuSimpleCharConverter::reset() { return zuStreamFailed(); }

int ZuSimpleCharConverter::resetSink() { return takeSpace(); }

void ZuSimpleCharConverter::calculateSinkBytes(ZUSIZE_T sourceBytes, ZUSIZE_T) { remainingBytes = sourceBytes; }

int ZuSimpleCharConverter::calculateSinkBytes(ZuTmpFileSink*, ZuTmpFileSource*, ZuDataSource**) {
  return zuStreamFailed();
}

int ZuSimpleCharConverter::prepareToCache() {
  giveBack();
  return 0;
}

int ZuSimpleCharConverter::convert() {
  if (stickyError) return postSticky(stickyError);
  if (!sink || sink->type != ZU_SINK_MEMORY) return zuStreamFailed();
  ZuMemorySink* memory = static_cast<ZuMemorySink*>(sink);
  const ZUSIZE_T n = static_cast<ZUSIZE_T>(inLimit - inPos);
  const ZUSIZE_T room = static_cast<ZUSIZE_T>(outLimit - outPos);
  unsigned char* end = outStart + outSize;
  auto terminate = [&]() {
    zuPutTerminator(outPos, static_cast<ZUSIZE_T>(end - outPos), minCharSize > 0 ? static_cast<ZUSIZE_T>(minCharSize) : 1);
  };
  auto account = [&](int truncated) {
    ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
    ZUSIZE_T free = memory->size > memory->used ? memory->size - memory->used : 0;
    memory->used += length < free ? length : free;
    memory->truncated = truncated;
    outStart = outPos;
    return length;
  };
  if (n <= room) {
    if (n) memcpy(outPos, inPos, n);
    outPos += n;
    inPos += n;
    if (nullTerminate) terminate();
    account(0);
    remainingBytes = 0;
    return 0;
  }
  if (room) memcpy(outPos, inPos, room);
  outPos += room;
  inPos += room;
  if (nullTerminate) {
    UErrorCode status = U_ZERO_ERROR;
    ZUSIZE_T cut = 0;
    if (spaceTail(codePage, outStart, outPos, minCharSize, maxCharSize, boundaryConverter, &scratch, &cut, &status))
      return 1;
    if (U_FAILURE(status)) {
      stickyError = status;
      return postSticky(stickyError);
    }
    outPos -= cut;
    inPos -= cut;
    if (outSize > 0) terminate();
  }
  lowerRemaining(account(1));
  return 0;
}
