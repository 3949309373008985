// Temporary file: window of 2048-byte blocks over a private spill file.
#include "zutmpfile.h"

#include <cstring>

#include "bosfile.h"
#include "zudatastream.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zustring.h"

static_assert(ZU_TMP_SPILL_NAME >= BOS_NAME_SIZE, "the file layer writes names of BOS_NAME_SIZE bytes");

int zuCreateSpillFile(char** name, int* fd) {
  char* buffer = static_cast<char*>(ramMalloc(ZU_TMP_SPILL_NAME));
  if (!buffer) {
    ramAddMemoryError();
    return 1;
  }
  buffer[0] = 0;
  int handle = 0;
  if (bosFileOpen(buffer, BOS_OPEN_TEMP | BOS_OPEN_READWRITE, &handle)) {
    ramFree(buffer);
    return 1;
  }
  *name = buffer;
  *fd = handle;
  return 0;
}

bool zuFitsAddressRange(uint64_t offset, uint64_t length) {
  if (offset + length <= 0x100000000ull) return true;
  addError(ZU_ERR_STORE_FULL);
  return false;
}

namespace {


// Frames of a window: a power of two, at least one. The mask b & (frames - 1)
// is only a set index for a power of two; fewer than one frame would make it
// all ones.
unsigned short effectiveSize(unsigned short memorySize) {
  ZUSIZE_T frames = memorySize / ZU_TMP_FRAME;
  ZUSIZE_T pow2 = 1;
  while (pow2 * 2 <= frames) pow2 *= 2;
  return static_cast<unsigned short>(pow2 * ZU_TMP_FRAME);
}


// length bytes in steps of ZU_TMP_HUGE_STEP, each a call of its own (and
// so under the lock on its own).
template <class Bytes, class Step>
int inHugeSteps(ZUSIZE_T offset, Bytes* p, ZUSIZE_T length, Step step) {
  while (length) {
    ZUSIZE_T n = length < ZU_TMP_HUGE_STEP ? length : ZU_TMP_HUGE_STEP;
    if (step(offset, p, n)) return 1;
    offset += n;
    p += n;
    length -= n;
  }
  return 0;
}

class Locked {
 public:
  explicit Locked(ZuCriticalSection& cs) : cs_(cs) {
    cs_.enter();
    cs_.held = cs_.disabled ? 0 : 1;
  }
  ~Locked() {
    cs_.held = 0;
    cs_.leave();
  }

 private:
  ZuCriticalSection& cs_;
};

}  // namespace

int TmpSpace::compare(const ZuObject* other) const {
  const TmpSpace* o = static_cast<const TmpSpace*>(other);
  return offset < o->offset ? -1 : offset > o->offset ? 1 : 0;
}

ZuTmpFile::ZuTmpFile(unsigned short size, unsigned int noLock) : memorySize(effectiveSize(size)) {
  lock.disabled = noLock ? 1 : 0;
}

ZuTmpFile::~ZuTmpFile() {
  truncateLocked(0);
  ZUSIZE_T n = freeList.getCount();
  for (ZUSIZE_T i = 0; i < n; i++) delete freeList.at(i);
  freeList.count = 0;
}

// ---------------------------------------------------------------- space

ZUSIZE_T ZuTmpFile::getContiguousSpace(ZUSIZE_T size) {
  Locked guard(lock);
  uint64_t offset = (uint64_t(endOffset) + 3) & ~uint64_t(3);
  if (ZU_TMP_BLOCK - (offset % ZU_TMP_BLOCK) < size && offset % ZU_TMP_BLOCK)
    offset = (offset / ZU_TMP_BLOCK + 1) * ZU_TMP_BLOCK;
  // Offset 0 is never handed out, so it tells a full store.
  if (offset + size > 0xFFFFFFFFu) {
    addError(ZU_ERR_STORE_FULL);
    return 0;
  }
  endOffset = static_cast<ZUSIZE_T>(offset + size);
  return static_cast<ZUSIZE_T>(offset);
}

int ZuTmpFile::tmpFindSpace(ZUSIZE_T size, ZUSIZE_T* offset) {
  Locked guard(lock);
  if (makeWindow()) return 1;
  if (size == 0xFFFFFFFFu) {
    *offset = endOffset;
    endOffset = 0xFFFFFFFFu;
    return 0;
  }
  ZUSIZE_T n = freeList.getCount();
  for (ZUSIZE_T i = 0; i < n; i++) {
    TmpSpace* s = static_cast<TmpSpace*>(freeList.at(i));
    if (s->size < size) continue;
    *offset = s->offset;
    if (s->size - size < ZU_TMP_MIN_EXTENT) {
      freeList.removeAtIndex(i);
      delete s;
    } else {
      // The order by offset stays: the extent still lies before its successor.
      s->offset += size;
      s->size -= size;
    }
    return 0;
  }
  uint64_t end = uint64_t(endOffset) + size;
  if (end > 0xFFFFFFFFu) {
    addError(ZU_ERR_STORE_FULL);
    return 1;
  }
  *offset = endOffset;
  endOffset = static_cast<ZUSIZE_T>(end);
  return 0;
}

void ZuTmpFile::tmpFreeSpace(ZUSIZE_T offset, ZUSIZE_T size) {
  Locked guard(lock);
  if (size == 0xFFFFFFFFu || uint64_t(offset) + size == endOffset) {
    endOffset = offset;
  } else if (size >= ZU_TMP_MIN_EXTENT) {
    // A record that cannot be kept is lost space, not a failure: take back
    // exactly what the attempt posted, nothing that was there before.
    ZuErrorList* list = ZuErrorKeeper::getErrorList();
    bool wasPending = list && list->isMemoryPending();
    ZUSIZE_T before = list ? list->getCount() : 0;
    TmpSpace* s = new TmpSpace(offset, size);
    bool kept = false;
    if (s) {
      // Insert after every extent with an offset not above this one.
      ZUSIZE_T at = freeList.getCount();
      while (at > 0 && static_cast<TmpSpace*>(freeList.at(at - 1))->offset > offset) at--;
      kept = freeList.addAtIndex(s, at) == 0;
      if (!kept) delete s;
    }
    if (!kept && list) {
      if (!wasPending) list->listFlags &= ~ZuErrorList::MemoryPending;
      while (list->getCount() > before) ZuErrorKeeper::clearLastError();
    }
  } else {
    return;
  }
  coalesce();
}

void ZuTmpFile::coalesce() {
  // A lowered end takes the extents above it with it; handing them out
  // again would overlap space that the end hands out.
  while (freeList.getCount()) {
    ZUSIZE_T last = freeList.getCount() - 1;
    TmpSpace* s = static_cast<TmpSpace*>(freeList.at(last));
    if (s->offset < endOffset) {
      if (uint64_t(s->offset) + s->size > endOffset) s->size = endOffset - s->offset;
      break;
    }
    freeList.removeAtIndex(last);
    delete s;
  }
  ZUSIZE_T i = 0;
  while (i + 1 < freeList.getCount()) {
    TmpSpace* a = static_cast<TmpSpace*>(freeList.at(i));
    TmpSpace* b = static_cast<TmpSpace*>(freeList.at(i + 1));
    if (uint64_t(a->offset) + a->size == b->offset) {
      a->size += b->size;
      freeList.removeAtIndex(i + 1);
      delete b;
    } else {
      i++;
    }
  }
  // Extents that reach the end go back to it (a freed end can expose the next).
  while (freeList.getCount()) {
    ZUSIZE_T last = freeList.getCount() - 1;
    TmpSpace* s = static_cast<TmpSpace*>(freeList.at(last));
    if (uint64_t(s->offset) + s->size != endOffset) break;
    endOffset = s->offset;
    freeList.removeAtIndex(last);
    delete s;
  }
}

// ---------------------------------------------------------------- window and residency

int ZuTmpFile::makeWindow() {
  // tmpTruncate(1) keeps the window but not the table.
  if (window && frameTable) return 0;
  unsigned char* w = window;
  if (!w) {
    w = static_cast<unsigned char*>(ramMalloc(memorySize ? memorySize : 1));
    if (!w) {
      ramAddMemoryError();
      return 1;
    }
  }
  ZUSIZE_T frames = frameCount();
  ZuTmpFrame* table = static_cast<ZuTmpFrame*>(ramCalloc(frames ? frames : 1, sizeof(ZuTmpFrame)));
  if (!table) {
    if (w != window) ramFree(w);
    ramAddMemoryError();
    return 1;
  }
  window = w;
  frameTable = table;
  return 0;
}

int ZuTmpFile::openSpill() {
  if (spillHandle > 0) return 0;
  if (!spillName) {
    if (zuCreateSpillFile(&spillName, &spillHandle)) return 1;
  } else {
    int fd = 0;
    if (bosFileOpen(spillName, BOS_OPEN_READWRITE, &fd)) return 1;
    spillHandle = fd;
  }
  filePos_ = 0;
  return 0;
}

int ZuTmpFile::spillBlock(ZUSIZE_T block, const unsigned char* half) {
  if (openSpill()) return 1;
  int64_t at = int64_t(block) * ZU_TMP_BLOCK;
  // A sequential stream evicts consecutive blocks: skip the seek then.
  if (bosFileWrite(spillHandle, at == filePos_ ? -1 : at, half, ZU_TMP_BLOCK)) {
    filePos_ = -1;
    return 1;
  }
  filePos_ = at + ZU_TMP_BLOCK;
  if (block > highestSpilledBlock) highestSpilledBlock = block;
  if (block + 1 > spillBlockCount) spillBlockCount = block + 1;
  return 0;
}

int ZuTmpFile::loadBlock(ZUSIZE_T block, unsigned char* half) {
  // Nothing spilled yet (spillBlockCount 0) means block 0 too was never
  // written out: there is no file to read it from.
  if (block >= spillBlockCount) return 0;
  if (openSpill()) return 1;
  int64_t at = int64_t(block) * ZU_TMP_BLOCK;
  uint32_t got = 0;
  if (bosFileRead(spillHandle, at == filePos_ ? -1 : at, half, ZU_TMP_BLOCK, &got)) {
    filePos_ = -1;
    return 1;
  }
  filePos_ = at + got;
  // A block inside the file's range that was never spilled reads short.
  if (got < ZU_TMP_BLOCK) memset(half + got, 0, ZU_TMP_BLOCK - got);
  return 0;
}

bool ZuTmpFile::isResident(ZUSIZE_T block) const {
  const ZuTmpFrame& d = frameTable[block & (frameCount() - 1)];
  return d.block0 == block || d.block1 == block;
}

bool ZuTmpFile::victimIsDirty(ZUSIZE_T block) const {
  const ZuTmpFrame& d = frameTable[block & (frameCount() - 1)];
  return (d.flags & Recent1) ? (d.flags & Dirty0) != 0 : (d.flags & Dirty1) != 0;
}

int ZuTmpFile::writeRun(ZUSIZE_T first, ZUSIZE_T count, const unsigned char* data) {
  if (openSpill()) return 1;
  int64_t at = int64_t(first) * ZU_TMP_BLOCK;
  // count blocks never pass the 32-bit length of the request they come from.
  uint64_t want = uint64_t(count) * ZU_TMP_BLOCK;
  if (bosFileWrite(spillHandle, at == filePos_ ? -1 : at, data, static_cast<uint32_t>(want))) {
    filePos_ = -1;
    return 1;
  }
  filePos_ = at + int64_t(want);
  ZUSIZE_T last = first + count - 1;
  if (last > highestSpilledBlock) highestSpilledBlock = last;
  if (last + 1 > spillBlockCount) spillBlockCount = last + 1;
  return 0;
}

int ZuTmpFile::readRun(ZUSIZE_T first, ZUSIZE_T count, unsigned char* buffer) {
  if (openSpill()) return 1;
  int64_t at = int64_t(first) * ZU_TMP_BLOCK;
  uint64_t want = uint64_t(count) * ZU_TMP_BLOCK;
  uint64_t done = 0;
  while (done < want) {
    uint64_t chunk = want - done;
    if (chunk > 0x40000000u) chunk = 0x40000000u;
    int64_t pos = at + int64_t(done);
    uint32_t got = 0;
    if (bosFileRead(spillHandle, pos == filePos_ ? -1 : pos, buffer + done, static_cast<uint32_t>(chunk), &got)) {
      filePos_ = -1;
      return 1;
    }
    filePos_ = pos + got;
    if (got == 0) {
      // Every block below spillBlockCount lies wholly inside the file.
      filePos_ = -1;
      addError(1505);
      return 1;
    }
    done += got;
  }
  return 0;
}

unsigned char* ZuTmpFile::resident(ZUSIZE_T block, int mode, int dirty, int fullWrite) {
  ZUSIZE_T f = block & (frameCount() - 1);
  ZuTmpFrame& d = frameTable[f];
  unsigned char* frame = window + size_t(f) * ZU_TMP_FRAME;
  if (d.block0 == block) {
    d.flags &= ~Recent1;
    if (dirty) d.flags |= Dirty0;
    return frame;
  }
  if (d.block1 == block) {
    d.flags |= Recent1;
    if (dirty) d.flags |= Dirty1;
    return frame + ZU_TMP_BLOCK;
  }
  int victim = (d.flags & Recent1) ? 0 : 1;
  uint8_t dirtyBit = victim ? Dirty1 : Dirty0;
  unsigned char* half = frame + (victim ? ZU_TMP_BLOCK : 0);
  uint32_t& held = victim ? d.block1 : d.block0;
  if (d.flags & dirtyBit) {
    // A failed write-back keeps the victim resident and dirty.
    if (spillBlock(held, half)) return nullptr;
    d.flags &= ~dirtyBit;
  }
  if (!fullWrite && loadBlock(block, half)) {
    // The half's bytes are no longer the victim's; claim nothing.
    held = 0xFFFFFFFFu;
    return nullptr;
  }
  held = block;
  if (victim)
    d.flags |= Recent1;
  else
    d.flags &= ~Recent1;
  if (mode != 0 && dirty) d.flags |= dirtyBit;
  return half;
}

// ---------------------------------------------------------------- transfers

// Writes (Write) or reads length bytes at offset through the window. Runs of
// two or more whole blocks that are not resident bypass it in one transfer
// and leave the window to the blocks in use: a write when their frames would
// first have to spill a dirty block (through the window each would cost a
// copy and a one-block write), a read because the file holds their only copy.
template <bool Write, class Bytes>
int ZuTmpFile::transferLocked(ZUSIZE_T offset, Bytes* data, ZUSIZE_T length) {
  // Reading before anything was written finds an empty window.
  if (makeWindow()) return 1;
  if (!zuFitsAddressRange(offset, length)) return 1;
  ZUSIZE_T left = length;
  ZUSIZE_T at = offset;
  while (left) {
    ZUSIZE_T in = at % ZU_TMP_BLOCK;
    if (in == 0 && left >= 2 * ZU_TMP_BLOCK) {
      ZUSIZE_T first = at / ZU_TMP_BLOCK;
      ZUSIZE_T maxRun = left / ZU_TMP_BLOCK;
      ZUSIZE_T run = 0;
      while (run < maxRun && (Write ? victimIsDirty(first + run) : first + run < spillBlockCount) &&
             !isResident(first + run))
        run++;
      if (run >= 2) {
        int failed;
        if constexpr (Write)
          failed = writeRun(first, run, data);
        else
          failed = readRun(first, run, data);
        if (failed) return 1;
        ZUSIZE_T n = run * ZU_TMP_BLOCK;
        data += n;
        left -= n;
        at += n;
        continue;
      }
    }
    ZUSIZE_T n = ZU_TMP_BLOCK - in < left ? ZU_TMP_BLOCK - in : left;
    // A whole block that is overwritten: its old bytes are never read.
    unsigned char* half = resident(at / ZU_TMP_BLOCK, Write, Write, Write && n == ZU_TMP_BLOCK);
    if (!half) return 1;
    if constexpr (Write)
      memcpy(half + in, data, n);
    else
      memcpy(data, half + in, n);
    data += n;
    left -= n;
    at += n;
  }
  if constexpr (Write) {
    uint64_t end = uint64_t(offset) + length;
    if (end > endOffset) endOffset = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ZUSIZE_T>(end);
  }
  return 0;
}

int ZuTmpFile::tmpWrite(ZUSIZE_T offset, const void* data, ZUSIZE_T length) {
  Locked guard(lock);
  return transferLocked<true>(offset, static_cast<const unsigned char*>(data), length);
}

int ZuTmpFile::tmpRead(ZUSIZE_T offset, void* buffer, ZUSIZE_T length) {
  Locked guard(lock);
  return transferLocked<false>(offset, static_cast<unsigned char*>(buffer), length);
}

int ZuTmpFile::tmpPointer(ZUSIZE_T offset, void** pointer, unsigned short* bytes, unsigned short forWrite) {
  Locked guard(lock);
  *pointer = nullptr;
  *bytes = 0;
  if (makeWindow()) return 1;
  unsigned char* half = resident(offset / ZU_TMP_BLOCK, 2, forWrite ? 1 : 0, 0);
  if (!half) return 1;
  ZUSIZE_T in = offset % ZU_TMP_BLOCK;
  *pointer = half + in;
  *bytes = static_cast<unsigned short>(ZU_TMP_BLOCK - in);
  return 0;
}

int ZuTmpFile::readHuge(ZUSIZE_T offset, void* buffer, ZUSIZE_T length) {
  return inHugeSteps(offset, static_cast<unsigned char*>(buffer), length,
                     [this](ZUSIZE_T at, unsigned char* p, ZUSIZE_T n) { return tmpRead(at, p, n); });
}

int ZuTmpFile::writeHuge(ZUSIZE_T offset, const void* data, ZUSIZE_T length) {
  return inHugeSteps(offset, static_cast<const unsigned char*>(data), length,
                     [this](ZUSIZE_T at, const unsigned char* p, ZUSIZE_T n) { return tmpWrite(at, p, n); });
}

int ZuTmpFile::read(ZUSIZE_T offset, ZuString* text, ZUSIZE_T length) {
  uint64_t needed = uint64_t(length) + text->length + 1;
  if (needed > 0xFFFFFFFFu) {
    addError(ZU_ERR_STORE_FULL);
    return 1;
  }
  if (text->ensure(static_cast<ZUSIZE_T>(needed))) return 1;
  if (tmpRead(offset, text->data, length)) return 1;
  text->length = length;
  return 0;
}

// ---------------------------------------------------------------- lifecycle

void ZuTmpFile::truncateLocked(unsigned int keepMemory) {
  ramFree(frameTable);
  frameTable = nullptr;
  if (!keepMemory) {
    ramFree(window);
    window = nullptr;
  }
  ZUSIZE_T n = freeList.getCount();
  for (ZUSIZE_T i = 0; i < n; i++) delete freeList.at(i);
  freeList.count = 0;
  if (spillHandle > 0) bosFileClose(spillHandle);
  spillHandle = 0;
  if (spillName) {
    bosFileDelete(spillName);
    ramFree(spillName);
    spillName = nullptr;
  }
  filePos_ = -1;
  endOffset = 1;
  highestSpilledBlock = 0;
  spillBlockCount = 0;
}

void ZuTmpFile::tmpTruncate(unsigned int keepMemory) {
  Locked guard(lock);
  truncateLocked(keepMemory);
}

void ZuTmpFile::tmpLoseFocus() {
  Locked guard(lock);
  if (spillHandle > 0) bosFileClose(spillHandle);
  spillHandle = 0;
  filePos_ = -1;
}
