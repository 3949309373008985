// Binary converters: bytes to text (hexadecimal, 8-bit or UTF-16) and back.
#include "zubinconv.h"

#include <cstring>

#include "zuerror.h"
#include "zuhex.h"
#include "zumemory.h"
#include "zustreamutil.h"

namespace {

// 2708 with 22018 for text that is not hexadecimal.
int notHexadecimal() {
  addError(ZU_ERR_NOT_HEX);
  setInvalidHexadecimal();
  return 1;
}

// n bytes into 4n bytes of UTF-16LE digits; in place allowed (from the back,
// so every byte is read before its place is written).
void wideExpand(unsigned char* out, const unsigned char* in, ZUSIZE_T n) {
  for (ZUSIZE_T i = n; i-- > 0;) {
    unsigned char b = in[i];
    unsigned char* t = out + 4 * static_cast<size_t>(i);
    t[0] = HEXDIGIT[b >> 4];
    t[1] = 0;
    t[2] = HEXDIGIT[b & 0xF];
    t[3] = 0;
  }
}

// count UTF-16LE units (any alignment) in pairs to count / 2 bytes. Every
// unit must be a digit: a zero unit inside a value is not skipped, since that
// would shift every later digit pair.
int wideDecode(unsigned char* out, const unsigned char* in, ZUSIZE_T units) {
  for (ZUSIZE_T i = 0; i + 1 < units; i += 2) {
    const unsigned char* u = in + 2 * static_cast<size_t>(i);
    int hi = zuHexDigitValue(static_cast<unsigned>(u[0] | u[1] << 8));
    int lo = zuHexDigitValue(static_cast<unsigned>(u[2] | u[3] << 8));
    if (hi < 0 || lo < 0) return notHexadecimal();
    *out++ = static_cast<unsigned char>(hi << 4 | lo);
  }
  return 0;
}

// Even n digits to n / 2 bytes.
int narrowDecode(unsigned char* out, const unsigned char* in, ZUSIZE_T n) {
  if (dehexify(out, in, n)) {
    setInvalidHexadecimal();
    return 1;
  }
  return 0;
}

}  // namespace

void setInvalidHexadecimal() {
  zuSetState(ZuErrorKeeper::getLastError(), "22018", 41);
}

// ---------------------------------------------------------------- shared part

ZuBinaryStreamConverter::~ZuBinaryStreamConverter() { ramFree(ownBuffer); }

int ZuBinaryStreamConverter::takeSpace(bool wantBuffer) {
  if (!sink) {
    outStart = outPos = nullptr;
    outSpace = 0;
    sinkMore = 0;
    return 0;
  }
  if (sinkDirect) {
    if (zuTakeSinkSpace(sink, &outStart, &outSpace, &sinkMore)) return 1;
    outPos = outStart;
    return 0;
  }
  sinkMore = 1;
  if (!ownBuffer && wantBuffer) {
    ownBuffer = static_cast<unsigned char*>(ramMalloc(ZU_BINARY_BUFFER_SIZE));
    if (!ownBuffer) {
      ramAddMemoryError();
      return 1;
    }
  }
  outStart = outPos = ownBuffer;
  outSpace = ownBuffer ? ZU_BINARY_BUFFER_SIZE : 0;
  return 0;
}

int ZuBinaryStreamConverter::nextPiece() {
  if (zuTakePiece(source, &inPos, &inAvail, &sourceMore)) return 1;
  pointerForm_ = true;
  return 0;
}

int ZuBinaryStreamConverter::refill(bool* end) {
  if (inAvail) return 0;
  if (sourceMore && nextPiece()) return 1;
  *end = !inAvail;
  return 0;
}

void ZuBinaryStreamConverter::clearStream() {
  inPos = nullptr;
  inAvail = 0;
  sourceMore = 1;
  pointerForm_ = bufferForm_ = ended_ = false;
  textCarryCount_ = 0;
}

// ---------------------------------------------------------------- ZuBinaryConverter

int ZuBinaryConverter::reset(ZuDataSource* s, ZuDataSink* k, BinaryType t, int nt) {
  bindSource(s, 0);
  bindSink(k);
  binaryType = t;
  clearStream();
  lastPiece = 0;
  ownerData = 0;
  sinkDirect = sink ? sink->directBuffer : 0;
  // No terminator goes through writeData.
  nullTerminate = sinkDirect ? nt : 0;
  return resetSink();
}

int ZuBinaryConverter::init() {
  clearStream();
  lastPiece = 0;
  if (sink) {
    sinkDirect = sink->directBuffer;
    if (!sinkDirect) {
      nullTerminate = 0;
      return takeSpace(true);
    }
  }
  return 0;
}

int ZuBinaryConverter::reset() {
  if (source && source->reset()) return 1;
  if (sink && sink->reset()) return 1;
  if (resetSink()) return 1;
  clearStream();
  lastPiece = 0;
  return 0;
}

int ZuBinaryConverter::resetSink() { return takeSpace(true); }

void ZuBinaryConverter::calculateSinkBytes(ZUSIZE_T sourceBytes, ZUSIZE_T) {
  if (sourceBytes == ZU_UNKNOWN_BYTES) {
    remainingBytes = ZU_UNKNOWN_BYTES;
    return;
  }
  // A text longer than a 32-bit count can hold is as good as unknown.
  uint64_t bytes = static_cast<uint64_t>(sourceBytes) * textWidth();
  remainingBytes = bytes < ZU_UNKNOWN_BYTES ? static_cast<uint32_t>(bytes) : ZU_UNKNOWN_BYTES;
}

int ZuBinaryConverter::calculateSinkBytes(ZuTmpFileSink* spill, ZuTmpFileSource* spillSource,
                                          ZuDataSource** oldSource) {
  const int savedTerminate = nullTerminate;
  const BinaryType savedType = binaryType;
  // The spill holds the bytes themselves; the text is made when reading it.
  return zuSpillDetour(
      *this, spill, spillSource, oldSource, static_cast<uint32_t>(textWidth()),
      [&]() {
        nullTerminate = 0;
        binaryType = ZU_BINARY_RAW;
        return takeSpace(true);
      },
      [&]() {
        nullTerminate = savedTerminate;
        binaryType = savedType;
      },
      [&](ZuDataSink* savedSink) { return reset(spillSource, savedSink, savedType, savedTerminate); });
}

int ZuBinaryConverter::convert() {
  if (!source || !sink) return zuStreamFailed();
  // The source is read once straight into the space when this is the last
  // space of the value's last piece; a source already read by pointer stays
  // with that form (the two forms need not share a cursor).
  if (sinkDirect && (bufferForm_ || (lastPiece && !sinkMore && !pointerForm_))) return convertOneRead();
  return convertPieces();
}

int ZuBinaryConverter::convertOneRead() {
  const ZUSIZE_T k = textWidth();
  for (;;) {
    const bool last = !sinkMore;
    ZUSIZE_T ask = outSpace;
    if (k == 2)
      ask = nullTerminate && last && outSpace > 0 ? (outSpace - 1) / 2 : outSpace / 2;
    else if (k == 4)
      ask = nullTerminate && last && outSpace >= 2 ? (outSpace - 2) / 4 : outSpace / 4;
    ZUSIZE_T got = 0;
    if (ended_ || !sourceMore) {
      sourceMore = 0;
    } else {
      sourceMore = 0;
      if (source->getData(outPos, ask, &got, &sourceMore)) return 1;
      bufferForm_ = true;
    }
    if (got > ask) got = ask;  // never trust a source past what was asked
    if (k == 2)
      hexify(outPos, outPos, got);
    else if (k == 4)
      wideExpand(outPos, outPos, got);
    const ZUSIZE_T text = got * k;
    outPos += text;
    outSpace -= text;
    lowerRemaining(text);
    if (!sourceMore) ended_ = true;
    if (!last && sourceMore && text == 0) return zuStreamFailed();  // a space too small to take anything
    if (nullTerminate && last) zuPutTerminator(outPos, outSpace, k == 4 ? 2 : 1);
    const ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
    if (sink->dataWritten(length, sourceMore)) return 1;
    outStart = outPos;
    if (last || !sourceMore) return 0;
    if (takeSpace(true)) return 1;
  }
}

int ZuBinaryConverter::convertPieces() {
  const ZUSIZE_T k = textWidth();
  if (ended_ && !sinkDirect) return 0;  // the final piece is delivered already
  for (;;) {
    bool full = false;
    bool ended = ended_;
    const bool last = !sinkMore;
    // Room kept for the terminator in the last space.
    ZUSIZE_T reserve = 0;
    if (nullTerminate && sinkDirect && last) reserve = k == 2 ? 1 : k == 4 ? 2 : 0;
    if (textCarryCount_) {
      // The rest of a split group first; whole in a last space with a terminator.
      const ZUSIZE_T room = outSpace > reserve ? outSpace - reserve : 0;
      const ZUSIZE_T n = zuEmitCarry(outPos, room, textCarry_, &textCarryCount_, reserve != 0);
      outPos += n;
      outSpace -= n;
      lowerRemaining(n);
      if (textCarryCount_) full = true;
    }
    while (!full && !ended) {
      if (refill(&ended)) return 1;
      if (ended) break;
      const ZUSIZE_T room = outSpace > reserve ? outSpace - reserve : 0;
      const ZUSIZE_T n = zuMinSize(inAvail, room / k);
      if (n < inAvail) full = true;
      if (k == 1) {
        if (n) memcpy(outPos, inPos, n);
      } else if (k == 2) {
        hexify(outPos, inPos, n);
      } else {
        wideExpand(outPos, inPos, n);
      }
      outPos += n * k;
      outSpace -= n * k;
      inPos += n;
      inAvail -= n;
      lowerRemaining(n * k);
      if (full && k > 1 && sinkDirect && !last && outSpace > 0) {
        // A space with more to come is filled to its end: the first bytes
        // of the next group end it, the rest starts the next space.
        unsigned char group[4];
        if (k == 2)
          hexify(group, inPos, 1);
        else
          wideExpand(group, inPos, 1);
        memcpy(outPos, group, outSpace);
        textCarryCount_ = static_cast<uint32_t>(k - outSpace);
        memcpy(textCarry_, group + outSpace, textCarryCount_);
        lowerRemaining(outSpace);
        outPos += outSpace;
        outSpace = 0;
        inPos++;
        inAvail--;
      }
      // The value's last piece goes out at once, room left or not.
      if (!inAvail && !sourceMore && !textCarryCount_) ended = true;
    }
    const ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
    if (ended) ended_ = true;
    if (!sinkDirect) {
      if (sink->writeData(ownBuffer, length, ended ? 0 : 1)) return 1;
      outStart = outPos = ownBuffer;
      outSpace = ZU_BINARY_BUFFER_SIZE;
      if (ended) return 0;
      continue;
    }
    if (!ended && !last && length == 0) return zuStreamFailed();  // a space too small to take anything
    if (nullTerminate && last) zuPutTerminator(outPos, outSpace, k == 4 ? 2 : 1);
    if (sink->dataWritten(length, ended ? 0 : 1)) return 1;
    outStart = outPos;
    if (ended || last) return 0;
    if (takeSpace(true)) return 1;
  }
}

// ---------------------------------------------------------------- ZuBinaryConverterInput

int ZuBinaryConverterInput::reset(ZuDataSource* s, ZuDataSink* k, BinaryType t) {
  bindSource(s, 0);
  bindSink(k);
  binaryType = t;
  pendingCount = 0;
  clearStream();
  lastPiece = 0;
  ownerData = 0;
  sinkDirect = sink ? sink->directBuffer : 0;
  return resetSink();
}

int ZuBinaryConverterInput::init() {
  clearStream();
  lastPiece = 0;
  if (sink) sinkDirect = sink->directBuffer;
  return 0;
}

int ZuBinaryConverterInput::reset() {
  if (source && source->reset()) return 1;
  if (resetSource()) return 1;
  if (sink && sink->reset()) return 1;
  if (resetSink()) return 1;
  clearStream();
  pendingCount = 0;
  lastPiece = 0;
  return 0;
}

int ZuBinaryConverterInput::resetSource() {
  inPos = nullptr;
  inAvail = 0;
  sourceMore = 1;
  pointerForm_ = bufferForm_ = false;
  ended_ = false;
  return source ? source->reset() : 0;
}

// Type 0 passes pieces straight through a sink without a direct buffer.
int ZuBinaryConverterInput::resetSink() { return takeSpace(binaryType != ZU_BINARY_RAW); }

int ZuBinaryConverterInput::deliverFinal() {
  ended_ = true;
  if (sinkDirect) {
    ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
    outStart = outPos;
    return sink->dataWritten(length, 0);
  }
  if (binaryType == ZU_BINARY_RAW) return sink->writeData(nullptr, 0, 0);
  ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - ownBuffer);
  outStart = outPos = ownBuffer;
  outSpace = ownBuffer ? ZU_BINARY_BUFFER_SIZE : 0;
  return sink->writeData(ownBuffer, length, 0);
}

int ZuBinaryConverterInput::flushSink() {
  if (!sink) return zuStreamFailed();
  if (ended_ || lastPiece) return 0;
  if (pendingCount) {
    // The value ends inside a digit group: the bytes would be short.
    pendingCount = 0;
    return notHexadecimal();
  }
  return deliverFinal();
}

int ZuBinaryConverterInput::convert() {
  if (!source || !sink) return zuStreamFailed();
  if (ended_) return 0;
  if (binaryType != ZU_BINARY_RAW) return convertHex();
  return sinkDirect ? convertRawDirect() : convertRawPieces();
}

int ZuBinaryConverterInput::convertRawPieces() {
  for (;;) {
    if (!sourceMore) {
      if (lastPiece) return deliverFinal();
      return 0;
    }
    if (nextPiece()) return 1;
    const int more = sourceMore || !lastPiece;
    if (!inAvail) {
      // An empty last piece still has to end the value.
      if (!more) return deliverFinal();
      return 0;
    }
    if (sink->writeData(inPos, inAvail, more)) return 1;
    lowerRemaining(inAvail);
    inAvail = 0;
    if (!more) {
      ended_ = true;
      return 0;
    }
    if (!sourceMore) return 0;
  }
}

int ZuBinaryConverterInput::convertRawDirect() {
  for (;;) {
    if (!outSpace && sourceMore) {
      // Space used up with the piece not: hand it over and ask for more.
      ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
      if (sink->dataWritten(length, 1)) return 1;
      outStart = outPos;
      if (!sinkMore) return 0;
      if (takeSpace(false)) return 1;
      if (!outSpace) return 0;
    }
    if (sourceMore) {
      ZUSIZE_T got = 0;
      sourceMore = 0;
      if (source->getData(outPos, outSpace, &got, &sourceMore)) return 1;
      bufferForm_ = true;
      if (got > outSpace) got = outSpace;
      outPos += got;
      outSpace -= got;
      lowerRemaining(got);
      if (sourceMore) continue;
    }
    // This piece is in; the value goes on with the next one unless it was the last.
    if (lastPiece) return deliverFinal();
    return 0;
  }
}

int ZuBinaryConverterInput::convertHex() {
  const ZUSIZE_T g = groupWidth();
  for (;;) {
    bool full = false;
    bool piecesDone = false;
    while (!full) {
      if (refill(&piecesDone)) return 1;
      if (piecesDone) break;
      if (pendingCount) {
        // A digit group split by the piece boundary.
        while (pendingCount < g && inAvail) {
          pending[pendingCount++] = *inPos++;
          inAvail--;
        }
        if (pendingCount < g) continue;
        if (!outSpace) {
          full = true;
          break;
        }
        if (g == 2 ? narrowDecode(outPos, pending, 2) : wideDecode(outPos, pending, 2)) return 1;
        pendingCount = 0;
        outPos++;
        outSpace--;
        lowerRemaining(1);
      }
      uint64_t fit = static_cast<uint64_t>(outSpace) * g;
      ZUSIZE_T n = fit < inAvail ? static_cast<ZUSIZE_T>(fit) : inAvail;
      ZUSIZE_T held = 0;
      if (n == inAvail) {
        held = n % g;
        n -= held;
      } else {
        full = true;
      }
      if (n && (g == 2 ? narrowDecode(outPos, inPos, n) : wideDecode(outPos, inPos, n / 2))) return 1;
      outPos += n / g;
      outSpace -= n / g;
      lowerRemaining(n / g);
      inPos += n;
      inAvail -= n;
      if (held) {
        memcpy(pending, inPos, held);
        pendingCount = static_cast<uint32_t>(held);
        inPos += held;
        inAvail = 0;
      }
    }
    if (piecesDone) {
      // With lastPiece clear the output stays: the next piece follows through
      // resetSource and convert, the end through flushSink.
      if (!lastPiece) return 0;
      if (pendingCount) {
        pendingCount = 0;
        return notHexadecimal();
      }
      return deliverFinal();
    }
    const int left = inAvail || sourceMore || pendingCount || !lastPiece;
    if (!sinkDirect) {
      ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - ownBuffer);
      if (sink->writeData(ownBuffer, length, left)) return 1;
      outStart = outPos = ownBuffer;
      outSpace = ZU_BINARY_BUFFER_SIZE;
      if (!left) {
        ended_ = true;
        return 0;
      }
      continue;
    }
    // A direct sink records the cut when it has no more space.
    ZUSIZE_T length = static_cast<ZUSIZE_T>(outPos - outStart);
    if (sink->dataWritten(length, left)) return 1;
    outStart = outPos;
    if (!left) {
      ended_ = true;
      return 0;
    }
    if (!sinkMore) return 0;
    if (takeSpace(true)) return 1;
    if (!outSpace) return 0;
  }
}
