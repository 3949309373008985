// Steps the streaming converters share (binary and character, both
// directions): taking output space and source pieces, terminators, and the
// spill detour that learns a converted length. Internal to lib/text.
#pragma once
#include <cstdint>
#include <cstring>

#include "zuconvcache.h"
#include "zudatastream.h"
#include "zutmpstream.h"
#include "zutypes.h"

// Error 2737 (HY000): a conversion that cannot go on. Returns 1.
inline int zuStreamFailed() {
  zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
  return 1;
}

inline ZUSIZE_T zuMinSize(ZUSIZE_T a, ZUSIZE_T b) { return a < b ? a : b; }

// The next space of a direct sink. An empty space cannot be filled: it
// counts as the last one, so that a writer never asks again and again for
// nothing.
inline int zuTakeSinkSpace(ZuDataSink* sink, unsigned char** start, ZUSIZE_T* size, int* more) {
  void* space = nullptr;
  ZUSIZE_T n = 0;
  int m = 0;
  if (sink->getData(&space, &n, &m)) return 1;
  *start = static_cast<unsigned char*>(space);
  *size = space ? n : 0;
  *more = *size ? m : 0;
  return 0;
}

// The next piece by pointer. An empty piece ends the value: null, 0, more 0.
inline int zuTakePiece(ZuDataSource* source, const unsigned char** data, ZUSIZE_T* length, int* more) {
  const void* d = nullptr;
  ZUSIZE_T n = 0;
  int m = 0;
  if (source->getData(&d, &n, &m)) return 1;
  if (!d) n = 0;
  *data = n ? static_cast<const unsigned char*>(d) : nullptr;
  *length = n;
  *more = n ? m : 0;
  return 0;
}

// Bytes held back from an earlier space go out first: all of them when room
// takes them; otherwise none when whole, else as many as fit. The rest moves
// to the front of carry. Returns the bytes put at out.
inline ZUSIZE_T zuEmitCarry(void* out, ZUSIZE_T room, void* carry, uint32_t* count, bool whole) {
  const ZUSIZE_T n = *count <= room ? *count : whole ? 0 : room;
  if (n) memcpy(out, carry, n);
  *count -= n;
  if (*count) memmove(carry, static_cast<unsigned char*>(carry) + n, *count);
  return n;
}

// width NUL bytes at `at`, only where room remains.
inline void zuPutTerminator(unsigned char* at, ZUSIZE_T room, ZUSIZE_T width) {
  for (ZUSIZE_T i = 0; i < width && i < room; i++) at[i] = 0;
}

// calculateSinkBytes(spill, spillSource, &oldSource) of a converter c:
// detour() switches off what must not reach the spill (the terminator, a
// text form) and takes spill's space; c.convert() then converts the whole
// source into spill, whose data goes over to spillSource; rebind(savedSink)
// binds spillSource as the new source in front of the saved sink.
// remainingBytes becomes spill's byte count times scale. A failure before
// the hand-over calls restore() and puts the saved sink back. *oldSource
// names what the caller must destroy afterwards.
template <class Converter, class Detour, class Restore, class Rebind>
int zuSpillDetour(Converter& c, ZuTmpFileSink* spill, ZuTmpFileSource* spillSource, ZuDataSource** oldSource,
                  uint32_t scale, Detour detour, Restore restore, Rebind rebind) {
  if (!spill || !spillSource || !oldSource || !c.source) return zuStreamFailed();
  *oldSource = spillSource;
  ZuDataSink* savedSink = c.sink;
  auto bindSaved = [&]() {
    c.sink = savedSink;
    c.sinkDirect = savedSink ? savedSink->directBuffer : 0;
  };
  // Bound without bindSink: the saved sink must survive the detour.
  c.sink = spill;
  c.sinkDirect = spill->directBuffer;
  if (detour() || c.convert()) {
    restore();
    bindSaved();
    return 1;
  }
  const uint64_t bytes = static_cast<uint64_t>(spill->total) * scale;
  if (spill->getDataSource(spillSource)) {
    restore();
    bindSaved();
    return 1;
  }
  *oldSource = c.source;
  c.source = nullptr;
  bindSaved();
  if (rebind(savedSink)) {
    if (!c.source) c.source = spillSource;
    return 1;
  }
  c.remainingBytes = bytes < ZU_UNKNOWN_BYTES ? static_cast<uint32_t>(bytes) : ZU_UNKNOWN_BYTES;
  return 0;
}
